// "--selftest-flybyframe": a 2.5D flyby shows a window of the output
// frame's size onto the image, not a squeezed copy of the whole image, and
// the compiler keeps the centres a framed view allows.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "animation/flyby_renderer.h"
#include "animation/flyby_script.h"
#include "engine/params.h"

#include <algorithm>
#include <cmath>

namespace {

// Out-of-range reads and empty images give -1, which lies outside the source's 0..1 values. A
// render that is missing or too small therefore fails the comparisons below instead of reading
// past the buffer.
float sampleAt(const qve::Image& image, int x, int y) {
    if (image.empty() || x < 0 || y < 0 || x >= image.width || y >= image.height) return -1.0f;
    return image.plane(0)[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
}

}  // namespace

FlybyFrameSubjects realFlybyFrameSubjects() {
    FlybyFrameSubjects subjects;
    subjects.render = [](const qve::Image& source, const qve::Image& depth, const FlybyFrame& frame,
                         const qve::QVParams& params, qve::Image& out) {
        // The last two size arguments are 0, so the output size is steered by flybyFrameW and
        // flybyFrameH in the params alone.
        qve::renderFlybyFrame(source, depth, frame, false, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, 0, 0);
    };
    subjects.compile = [](const std::string& text, int w, int h, int frameW, int frameH) {
        // The error list is dropped here; the caller judges a compile by the program's ok flag and
        // its frames.
        std::vector<qve::QVFlybyError> errors;
        return qve::QVFlybyScript::Compile(text, w, h, 24, errors, 12, -1.0, frameW, frameH);
    };
    return subjects;
}

int flybyFrameCheck(const FlybyFrameSubjects& subjects, QString* output) {
    qve::Image source(300, 200, 3, 1);
    qve::Image depth(300, 200, 1, 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const std::size_t i = std::size_t(y) * 300 + std::size_t(x);
            // Plane 0 stores the column and plane 1 the row, so a rendered sample tells where it
            // came from: a plane 0 value of 0.25 means source column 75.
            source.plane(0)[i] = float(x) / 300.0f;
            source.plane(1)[i] = float(y) / 200.0f;
            source.plane(2)[i] = 0.5f;
            depth.plane(0)[i] = 0.5f;
        }
    qve::QVParams params;
    // Post-processing, parallax and wiggle are switched off so that the output is a plain crop.
    // Otherwise a sample could no longer be traced back to its source column.
    params.postEnabled = false;
    params.parallaxAmount = 0.0f;
    params.wiggleAmplitude = 0.0f;
    FlybyFrame frame;
    frame.x = 150, frame.y = 100, frame.zoom = 1;
    // Works on a copy of the params, so a frame size set for one render does not carry over to the
    // next. A size of 0 x 0 stands for no frame.
    const auto render = [&](const FlybyFrame& f, int w, int h) {
        qve::QVParams p = params;
        p.flybyFrameW = w;
        p.flybyFrameH = h;
        qve::Image out;
        subjects.render(source, depth, f, p, out);
        return out;
    };
    int failures = 0;
    const auto fail = [&](const QString& line) {
        *output += line;
        ++failures;
    };
    const qve::Image unframed = render(frame, 0, 0);
    const qve::Image full = render(frame, 300, 200);
    const qve::Image window = render(frame, 150, 100);
    if (unframed.width != 300 || unframed.height != 200)
        fail(QString::asprintf("  FAIL no frame -> %dx%d, want %dx%d\n", unframed.width, unframed.height, 300, 200));
    if (window.width != 150 || window.height != 100)
        fail(QString::asprintf("  FAIL frame 150x100 -> %dx%d\n", window.width, window.height));
    {
        double sum = 0.0;
        // The shapes are compared first because the loop below indexes both images by the unframed
        // plane size. A mismatch gets a huge sum, so it fails without touching the pixels.
        if (full.width != unframed.width || full.height != unframed.height || full.channels < 3 ||
            unframed.channels < 3) {
            sum = 1e30;
        } else {
            for (int c = 0; c < 3; ++c)
                for (std::size_t i = 0; i < unframed.planeSize(); ++i)
                    sum += std::fabs(double(full.plane(c)[i]) - double(unframed.plane(c)[i]));
        }
        if (sum > 1e-9) fail(QString::asprintf("  FAIL frame == image size differs from no frame (sum %.3g)\n", sum));
    }
    {
        // A 150-wide window around x = 150 starts at column 75. With the half-pixel offset the
        // left edge reads 75.5 / 300 = 0.2516667 and output column 75 reads 150.5 / 300 =
        // 0.5016667. The tolerance of 0.01 is three source columns.
        const double left = sampleAt(window, 0, 50);
        const double centre = sampleAt(window, 75, 50);
        *output += QString::asprintf("  window: left edge %.4f (want %.4f), center %.4f (want %.4f)\n", left,
                                     0.2516667, centre, 0.5016667);
        if (std::fabs(left - 0.2516667) > 0.01) fail("  FAIL the frame is not a window onto the image\n");
        if (std::fabs(centre - 0.5016667) > 0.01) fail("  FAIL the framed view is not centered where the camera is\n");
        // Squeezing the whole image would put source column 0 at the left edge, 0.5 / 300 =
        // 0.0016667. The first comparison would fail as well; this one names the cause.
        if (std::fabs(left - 0.0016667) < 0.01)
            fail("  FAIL tripwire: the frame squeezed the whole image instead of windowing\n");
    }
    {
        // Zoom 2 halves the 150-wide window to 75 source columns, so it starts at 150 - 37.5 =
        // 112.5, and 112.5 / 300 = 0.375. The output must stay 150 x 100, since zoom changes what
        // is seen and not how many pixels are drawn.
        FlybyFrame zoomed = frame;
        zoomed.zoom = 2;
        const qve::Image z = render(zoomed, 150, 100);
        const double left = sampleAt(z, 0, 50);
        *output += QString::asprintf("  zoom 2: left edge %.4f (want %.4f)\n", left, 0.375);
        if (std::fabs(left - 0.375) > 0.015) fail("  FAIL zoom does not compound from the frame\n");
        if (z.width != 150 || z.height != 100) fail("  FAIL zoom changed the output size\n");
    }
    {
        // Centered on x = 0, the window would start at column -75. It has to be pushed back to
        // start at column 0, which again reads 0.0016667.
        FlybyFrame corner = frame;
        corner.x = 0, corner.y = 0;
        const double left = sampleAt(render(corner, 150, 100), 0, 10);
        *output += QString::asprintf("  edge waypoint: left edge %.4f (want %.4f)\n", left, 0.0016667);
        if (std::fabs(left - 0.0016667) > 0.01) fail("  FAIL the window did not clamp inside the image\n");
    }
    {
        const std::string script = "moveto: 1500 1096 2\nmoveto: 4500 1096 2\n";
        // For a program without frames this returns 1e300 and -1e300, so callers must test for
        // empty frames before they use or print the two values.
        const auto span = [](const qve::QVFlybyProgram& program) {
            double lo = 1e300, hi = -1e300;
            for (const FlybyFrame& f : program.frames) lo = std::min(lo, f.x), hi = std::max(hi, f.x);
            return std::pair{lo, hi};
        };
        const qve::QVFlybyProgram framed = subjects.compile(script, 6000, 2192, 1920, 1080);
        if (!framed.ok || framed.frames.empty()) {
            fail("  FAIL framed path did not compile\n");
        } else {
            const auto [lo, hi] = span(framed);
            *output += QString::asprintf("  compiler: cx spans %.0f..%.0f (authored 1500..4500)\n", lo, hi);
            // Both ends of the path must survive to within a pixel; a camera held further inside
            // the image would shrink the span from one or both sides.
            if (std::fabs(lo - 1500) > 1 || std::fabs(hi - 4500) > 1)
                fail("  FAIL the compiler moved the authored centers\n");
            // The control run: the same script without a frame size must collapse to a span of at
            // most one pixel. This shows that the wide span above is owed to the frame and not to
            // the script.
            const qve::QVFlybyProgram pinned = subjects.compile(script, 6000, 2192, 0, 0);
            const auto [plo, phi] = span(pinned);
            *output += QString::asprintf("  tripwire: no frame -> cx spans %.0f..%.0f (pinned to the center)\n",
                                         pinned.frames.empty() ? 0.0 : plo, pinned.frames.empty() ? 0.0 : phi);
            if (!pinned.frames.empty() && phi - plo > 1)
                fail("  FAIL tripwire: the unframed path was NOT pinned, so this test proves nothing\n");
        }
    }
    *output += failures == 0 ? QStringLiteral("flybyframe: OK\n") : QStringLiteral("flybyframe: FAIL\n");
    return failures;
}

// The report goes to stdout whether the check passed or not, and the failure count becomes an exit
// code of 0 or 1.
int runFlybyFrameCheck(const QStringList&) {
    QString output;
    const int failures = flybyFrameCheck(realFlybyFrameSubjects(), &output);
    printToStdout(output);
    return failures == 0 ? 0 : 1;
}
