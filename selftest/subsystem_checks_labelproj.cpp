// "--selftest-labelproj": label positions are computed, not rendered; this
// proves the flyby projections agree with what the renderer draws, by
// rendering a bright 3 x 3 marker and finding it.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "animation/flyby_renderer.h"
#include "engine/params.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace {

// Test empty before using x and y. An image that is dark throughout still leaves a position here,
// because its first pixel beats the starting value of -1.
struct Brightest {
    int x = -1, y = -1;
    bool empty = true;
};

// Row by row, left to right, the first pixel strictly above the best so
// far (from -1): ties keep the earliest. A peak of 0.05 or less is nothing.
Brightest brightestMarker(const qve::Image& image) {
    Brightest b;
    if (image.empty()) return b;
    float best = -1.0f;
    const float* p = image.plane(0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float v = p[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
            if (v > best) best = v, b.x = x, b.y = y;
        }
    b.empty = !(best > 0.05f);
    return b;
}

// Paints the block white in three planes, so it can be found in plane 0. Parts beyond the border
// are skipped, so a marker at the edge is cut off rather than written outside the buffer.
qve::Image markerImage(int mx, int my) {
    qve::Image image(1200, 800, 3, 1);
    for (int y = my - 1; y <= my + 1; ++y)
        for (int x = mx - 1; x <= mx + 1; ++x) {
            if (x < 0 || y < 0 || x >= 1200 || y >= 800) continue;
            for (int c = 0; c < 3; ++c) image.plane(c)[std::size_t(y) * 1200 + std::size_t(x)] = 1.0f;
        }
    return image;
}

// cx and cy place the camera and mx and my the marker, both in pixels of the 1200 x 800 source and
// not of the output.
struct ProjectionCase {
    double cx, cy, zoom, roll;
    int mx, my;
    const char* name;
};

// A marker at the camera's center hides errors in scale and rotation, so the other cases put it
// elsewhere. The last two differ in roll alone: if just the rolled one fails, the rotation is at
// fault.
constexpr std::array<ProjectionCase, 5> kCases{{
    {600, 400, 1, 0, 600, 400, "center, zoom 1"},
    {600, 400, 1, 0, 300, 200, "off-center, zoom 1"},
    {400, 300, 3, 0, 420, 310, "zoomed in"},
    {600, 400, 2, 0, 650, 360, "zoom 2"},
    {600, 400, 2, 15, 650, 360, "zoom 2, rolled 15"},
}};

}  // namespace

// The renderer and flybyProject are given the same fixed 0.5. With different values they would
// disagree even if both were correct.
LabelProjectionSubjects realLabelProjectionSubjects() {
    LabelProjectionSubjects s;
    s.render = [](const qve::Image& source, const qve::Image& depth, const FlybyFrame& frame, bool motion,
                  const qve::QVParams& params, int w, int h, qve::Image& out) {
        qve::renderFlybyFrame(source, depth, frame, motion, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, w, h);
    };
    s.projectFlat = [](const FlybyFrame& frame, const qve::QVParams& params, int sw, int sh, int w, int h, double x,
                       double y, double& px, double& py) {
        return qve::flybyProjectNoParallax(frame, params, sw, sh, w, h, x, y, px, py);
    };
    s.projectWarped = [](const qve::Image& depth, const FlybyFrame& frame, const qve::QVParams& params, bool motion,
                         int w, int h, double x, double y, double& px, double& py, double depthValue) {
        return flybyProject(depth, frame, params, motion, 0.5, w, h, x, y, px, py, depthValue);
    };
    return s;
}

// Returns the number of failures and writes the measured distances to the report even when they
// pass, so a drift below the limit can be seen.
int labelProjectionCheck(const LabelProjectionSubjects& s, QString* report) {
    int failures = 0;
    const auto line = [&](const QString& text) { appendReportLine(report, text); };
    const auto fail = [&](const QString& text) {
        line(text);
        ++failures;
    };
    const qve::QVParams flatParams;
    qve::QVParams sweepParams;
    // With these values the depth map shifts pixels as the phase changes. The flat cases use the
    // default params instead.
    sweepParams.parallaxAmount = 150.0f;
    sweepParams.wiggleAmplitude = 1.0f;
    sweepParams.maxDisparity = 0.0f;
    qve::Image flat(1200, 800, 1, 0);
    std::fill(flat.samples.begin(), flat.samples.end(), 0.5f);
    // Depth rises from 0.2 at the left to just under 0.8 at the right. At the sweep marker's x =
    // 1100 it is 0.2 + 0.6 * 1100 / 1200 = 0.75, well away from 0.5, so the warp has something to
    // move.
    qve::Image ramp(1200, 800, 1, 0);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1200; ++x)
            ramp.plane(0)[std::size_t(y) * 1200 + std::size_t(x)] = float(0.2 + 0.6 * x / 1200.0);

    for (const ProjectionCase& c : kCases) {
        FlybyFrame frame;
        frame.x = c.cx, frame.y = c.cy, frame.zoom = c.zoom, frame.roll = c.roll;
        qve::Image out;
        // The source is 3:2 and the output 4:3, so the projection must also match how the renderer
        // fits one into the other.
        s.render(markerImage(c.mx, c.my), flat, frame, false, flatParams, 640, 480, out);
        const Brightest b = brightestMarker(out);
        double px = 0, py = 0;
        const bool on = s.projectFlat(frame, flatParams, 1200, 800, 640, 480, c.mx, c.my, px, py);
        const QString name = QString::fromLatin1(c.name);
        // The two answers give four outcomes. Nothing drawn and nothing predicted counts as
        // agreement and passes silently; when one side alone sees the marker, the case fails.
        if (b.empty) {
            if (on) fail(QStringLiteral("  FAILED: %1: predicted on-screen, rendered nothing").arg(name));
        } else if (on) {
            // The prediction is fractional while the found position is a whole pixel. A magnified
            // marker may also have several equally bright pixels, of which the first is taken, so
            // an offset of up to 2.5 pixels is accepted.
            const double d = std::hypot(px - b.x, py - b.y);
            line(QStringLiteral("  %1: rendered %2,%3  predicted %4,%5  off by %6 px")
                     .arg(name).arg(b.x).arg(b.y).arg(px, 0, 'f', 1).arg(py, 0, 'f', 1).arg(d, 0, 'f', 2));
            if (d > 2.5) fail(QStringLiteral("  FAILED: %1: prediction is %2 px out").arg(name).arg(d, 0, 'f', 2));
        } else {
            fail(QStringLiteral("  FAILED: %1: rendered at %2,%3 but predicted off-screen").arg(name).arg(b.x).arg(b.y));
        }
    }

    // The marker sits near the right edge, where the ramp is deep into its upper half, so some
    // phases may carry it out of view.
    const qve::Image sweepMarker = markerImage(1100, 400);
    // The marker's depth is the map's (-1), as a label without its own depth.
    constexpr double kMapDepth = -1.0;
    int counted = 0;
    double worst = 0.0;
    for (double phase : {0.0, 1.0, 2.0, 3.5, 5.0}) {
        FlybyFrame frame;
        frame.x = 600, frame.y = 400, frame.zoom = 1, frame.phase = phase;
        qve::Image out;
        s.render(sweepMarker, ramp, frame, true, sweepParams, 600, 400, out);
        const Brightest b = brightestMarker(out);
        // A phase that pushes the marker off screen is skipped, not failed. The counter makes sure
        // that enough phases remain: at least three of the five must be compared.
        if (b.empty) continue;
        double px = 0, py = 0;
        const QString p = QString::number(phase, 'g', QLocale::FloatingPointShortest);
        if (s.projectWarped(ramp, frame, sweepParams, true, 600, 400, 1100, 400, px, py, kMapDepth)) {
            ++counted;
            const double d = std::hypot(px - b.x, py - b.y);
            worst = std::max(worst, d);
            if (d > 2.5) fail(QStringLiteral("  FAILED: phase %1: warped prediction is %2 px out").arg(p).arg(d, 0, 'f', 2));
        } else {
            fail(QStringLiteral("  FAILED: phase %1: rendered but predicted off-screen").arg(p));
        }
    }
    line(QStringLiteral("  sweep running, %1 phases: worst error %2 px").arg(counted).arg(worst, 0, 'f', 2));
    if (counted < 3) fail(QStringLiteral("  FAILED: too few phases stayed on screen to prove anything"));

    {
        // Guards the sweep against passing for nothing. The limit there is 2.5 pixels, so if
        // warped and unwarped positions lie at least 3 apart, a projection that ignored the warp
        // would be noticed. If neither call wrote its coordinates, both would stay at 0 and the
        // distance of 0 would fail.
        FlybyFrame frame;
        frame.x = 600, frame.y = 400, frame.zoom = 1, frame.phase = 2.0;
        double ux = 0, uy = 0, wx = 0, wy = 0;
        s.projectFlat(frame, sweepParams, 1200, 800, 600, 400, 1100, 400, ux, uy);
        s.projectWarped(ramp, frame, sweepParams, true, 600, 400, 1100, 400, wx, wy, kMapDepth);
        const double apart = std::hypot(wx - ux, wy - uy);
        line(QStringLiteral("  unwarped vs warped at that phase: %1 px apart").arg(apart, 0, 'f', 1));
        if (apart < 3) fail(QStringLiteral("  FAILED: the warp moves the label so little that this proves nothing"));
    }
    if (failures != 0)
        line(QStringLiteral("  %1 check(s) failed").arg(failures));
    else
        line(QStringLiteral("  flybyProject agrees with the renderer: crop, roll, and the parallax sweep"));
    return failures;
}

// The report path is the third argument, so the list must hold at least three entries. The shared
// report runner writes the file and works out the exit code.
int runLabelProjectionCheck(const QStringList& arguments) {
    return runLabelReportCheck(arguments.at(2), "labelproj", [](QString* report) {
        return labelProjectionCheck(realLabelProjectionSubjects(), report);
    });
}
