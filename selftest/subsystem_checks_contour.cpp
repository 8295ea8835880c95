// "--selftest-contour": the depth editor's Contour effect (a ramp along the
// region's outline from its distance field) and Posterize, through the
// engine, the project blob and the effect panel of a depth editor that is
// built and never shown.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "editors/depth_editor_window.h"
#include "engine/depth_action_blob.h"
#include "engine/depth_actions.h"
#include "engine/mask_filters.h"

#include <algorithm>
#include <cmath>

namespace {

// Images in these checks are 201 pixels square, so coordinates run 0..200, pixel 100 is the exact
// middle and x / 200.0 spans exactly 0 to 1. valueAt uses this constant as the row stride, so it
// works only on images of this width.
constexpr int kSize = 201;

QString num(double v) { return QString::number(v, 'g', 4); }

// There is no bounds check, so callers must stay within 0..200. Pixel (70, 100) is read from index
// 100 * 201 + 70 = 20170.
float valueAt(const qve::Image& image, int x, int y) {
    return image.plane(0)[std::size_t(y) * kSize + std::size_t(x)];
}

// The mask is strictly 0 or 1 with no soft edge, so a threshold of 0.5 splits it exactly along the
// shape given by the predicate.
qve::Image region(const std::function<bool(int x, int y)>& inside) {
    qve::Image mask(kSize, kSize, 1, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) mask.plane(0)[std::size_t(y) * kSize + std::size_t(x)] = inside(x, y) ? 1.0f : 0.0f;
    return mask;
}

// Adds up the absolute second differences along row 100. A straight slope adds nothing and a kink
// adds its change of slope: 0.1, 0.2, 0.2 gives |0.1 - 0.4 + 0.2| = 0.1. The span reads x from 43
// to 154, inside the disc's 40..160, so the jump at the rim stays out of the sum.
double roughness(const qve::Image& depth) {
    double sum = 0.0;
    for (int i = 44; i <= 153; ++i)
        sum += std::fabs(double(valueAt(depth, i - 1, 100)) - 2.0 * valueAt(depth, i, 100) + valueAt(depth, i + 1, 100));
    return sum;
}

}  // namespace

// Binds the check to the real engine. contourCheck reaches the engine and the panel through these
// four callbacks alone, so other implementations can be put in their place.
ContourSubjects realContourSubjects() {
    ContourSubjects s;
    s.distanceField = [](const qve::Image& mask, float threshold, qve::Image& out) { qve::distanceField(mask, threshold, out); };
    s.apply = [](qve::Image& depth, const qve::DepthAction& action) {
        // The mask is derived from the action itself, so the action's cover must be set before
        // apply is called.
        qve::Image mask;
        action.selectionMask(mask);
        qve::applyDepthAction(depth, action, mask, qve::Image{});
    };
    s.roundTrip = [](const std::vector<qve::DepthAction>& actions, std::vector<qve::DepthAction>& back) {
        // Writing and reading must be given the same image size, here kSize both ways.
        const std::vector<uint8_t> blob = qve::writeDepthActions(actions, kSize, kSize);
        return qve::readDepthActions(blob.data(), blob.size(), kSize, kSize, back);
    };
    s.panel = [](QString* report) {
        // The window lives just for this call, so the panel's result has to leave through the
        // return value and the report text.
        DepthEditorWindow window(nullptr);
        return window.selftestEffectsCombo(report);
    };
    return s;
}

// Returns the number of failures. The numbered blocks do not stop at a failure, so one run reports
// as much as it can. Details go to err and the one-line summary to out.
int contourCheck(const ContourSubjects& s, CheckOutput* output) {
    int failures = 0;
    const auto fail = [&](const QString& message) {
        output->err += QStringLiteral("  ") + message + QLatin1Char('\n');
        ++failures;
    };
    // The disc has radius 60, so on row 100 it covers x 40..160. The band is 11 rows high and
    // about 6 pixels deep at its middle. The rows region spans the full width, which leaves a
    // whole image row inside it.
    const qve::Image disc = region([](int x, int y) { return std::hypot(x - 100.0, y - 100.0) <= 60.0; });
    const qve::Image band = region([](int x, int y) { return y >= 95 && y <= 105 && x >= 20 && x <= 179; });
    const qve::Image rows = region([](int, int y) { return y >= 20 && y <= 180; });
    // Starts from a constant depth, so a difference between two pixels of the result can come only
    // from the action.
    const auto contourRun = [&](double base, double strength, double width, double smoothing, int pinch,
                                const qve::Image& cover) {
        qve::DepthAction action;
        action.cover = cover;
        action.type = qve::kDepthContour;
        action.p1 = strength, action.p2 = width, action.p3 = pinch, action.p4 = smoothing;
        qve::Image depth(kSize, kSize, 1, 0);
        std::fill(depth.samples.begin(), depth.samples.end(), float(base));
        s.apply(depth, action);
        return depth;
    };
    // 1
    {
        qve::Image d;
        s.distanceField(disc, 0.5f, d);
        double worst = 0.0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double r = std::hypot(x - 100.0, y - 100.0);
                // The exact distance to the rim is 60 - r, for example 60 at the center. Pixels
                // within one of the rim are left out, because their value depends on where inside
                // a pixel the edge is taken to lie.
                if (r <= 59.0) worst = std::max(worst, std::fabs(valueAt(d, x, y) - (60.0 - r)));
            }
        if (worst > 1.5) fail(QStringLiteral("disc distance is off by up to %1 px (expect < 1.5)").arg(num(worst)));
        // Both points lie almost equally deep: (70, 100) is 30 from the center and (79, 79) is
        // 29.7, so the distances should be near 30 and 30.3. A metric that treats diagonal steps
        // differently from straight ones would split them.
        const double axis = valueAt(d, 70, 100), diagonal = valueAt(d, 79, 79);
        if (std::fabs(axis - diagonal) > 2)
            fail(QStringLiteral("contours are not round: %1 px on the axis, %2 on the diagonal").arg(num(axis), num(diagonal)));
        if (valueAt(d, 0, 0) != 0.0f) fail(QStringLiteral("distance is non-zero outside the region"));
    }
    // 2
    {
        // The disc is 60 deep and the ramp 20 wide, so the center lies beyond the ramp's end and
        // must carry the full strength: 0.25 + 0.5 = 0.75.
        const qve::Image r = contourRun(0.25, 0.5, 20, 0, 0, disc);
        if (std::fabs(valueAt(r, 0, 0) - 0.25) > 1e-6) fail(QStringLiteral("depth outside the region changed"));
        const double centre = valueAt(r, 100, 100);
        if (std::fabs(centre - 0.75) > 1e-4) fail(QStringLiteral("center is %1, expected %2").arg(num(centre), num(0.75)));
        bool monotonic = true, stepped = false;
        // Walks from the rim to the center. The first pixel has no inner predecessor to compare
        // with, hence the x > 41 test. A hard edge would jump from 0.25 to 0.75 and leave stepped
        // false.
        for (int x = 41; x <= 100; ++x) {
            const double v = valueAt(r, x, 100);
            if (x > 41 && v < valueAt(r, x - 1, 100) - 1e-6) monotonic = false;
            if (v > 0.250001 && v < 0.749999) stepped = true;
        }
        if (!monotonic) fail(QStringLiteral("the ramp is not monotonic from the rim inwards"));
        if (!stepped) fail(QStringLiteral("the ramp has no intermediate steps - it is a hard edge"));
        // Next to the rim the ramp has hardly begun; 0.3 allows a tenth of the 0.5 rise.
        if (valueAt(r, 41, 100) > 0.3)
            fail(QStringLiteral("the outermost contour is already raised to %1").arg(num(valueAt(r, 41, 100))));
    }
    // 3
    {
        // A base of 0.5 leaves room for 0.3 in both directions, 0.8 up and 0.2 down, so clipping
        // to 0..1 cannot disturb the symmetry. The two offsets must cancel to zero.
        const double up = valueAt(contourRun(0.5, 0.3, 20, 0, 0, disc), 100, 100);
        const double down = valueAt(contourRun(0.5, 0.3, 20, 0, 1, disc), 100, 100);
        if (std::fabs((up - 0.5) + (down - 0.5)) > 1e-4)
            fail(QStringLiteral("pinch is not the mirror of bulge: %1 up, %2 down").arg(num(up), num(down)));
    }
    // 4
    {
        // The band is about 6 pixels deep against a ramp of 20, so its middle should reach about 6
        // / 20 = 0.3 of the strength. Scaling the ramp to the region's own depth would give 1 and
        // break the upper limit.
        const double rise = valueAt(contourRun(0.25, 1, 20, 0, 0, band), 100, 100) - 0.25;
        if (rise > 0.45)
            fail(QStringLiteral("a thin region reached %1 of full strength; it cannot exceed its half-width / peak steps").arg(num(rise)));
        if (rise < 0.15) fail(QStringLiteral("a thin region reached only %1; expected about 0.3").arg(num(rise)));
    }
    // 5
    {
        // The two runs differ in p4 alone, so a lower roughness must come from the smoothing.
        const qve::Image sharp = contourRun(0.25, 0.5, 30, 0, 0, disc);
        const qve::Image smooth = contourRun(0.25, 0.5, 30, 1, 0, disc);
        if (std::fabs(valueAt(smooth, 0, 0) - 0.25) > 1e-6) fail(QStringLiteral("smoothing leaked outside the region"));
        // Written as a negated less-than, so a NaN in either sum counts as a failure too.
        if (!(roughness(smooth) < roughness(sharp)))
            fail(QStringLiteral("smoothing did not round the profile: %1 vs %2").arg(num(roughness(smooth)), num(roughness(sharp))));
    }
    // 6
    {
        qve::DepthAction action;
        action.cover = disc;
        action.feather = 2.0f, action.grow = -1;
        action.type = qve::kDepthContour;
        action.p1 = 0.62, action.p2 = 37, action.p3 = 1, action.p4 = 0.8;
        std::vector<qve::DepthAction> back;
        // The order of the tests matters: back is looked at only after a successful read, and
        // back.front() needs the size to be exactly 1.
        if (!s.roundTrip({action}, back) || back.size() != 1) {
            fail(QStringLiteral("a Contour action does not round-trip through the project blob"));
        } else {
            const qve::DepthAction& b = back.front();
            if (b.type != qve::kDepthContour)
                fail(QStringLiteral("saved effect %1 reloaded as %2").arg(int(qve::kDepthContour)).arg(b.type));
            if (std::fabs(b.p1 - 0.62) > 1e-9 || std::fabs(b.p2 - 37) > 1e-9 || std::fabs(b.p4 - 0.8) > 1e-9 || b.p3 != 1)
                fail(QStringLiteral("parameters did not survive the round trip: %1 / %2 / %3 / %4")
                         .arg(num(b.p1), num(b.p2), num(b.p4)).arg(b.p3));
        }
    }
    // 7
    for (int levels : {2, 5, 12}) {
        qve::DepthAction action;
        action.cover = rows;
        action.type = qve::kDepthPosterize;
        action.p1 = levels;
        // The ramp runs from 0 at the left to 1 at the right in each row, so row 100, which lies
        // wholly inside the region, offers the full depth range to quantize.
        qve::Image ramp(kSize, kSize, 1, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) ramp.plane(0)[std::size_t(y) * kSize + std::size_t(x)] = float(x / 200.0);
        qve::Image depth = ramp;
        s.apply(depth, action);
        std::vector<double> row;
        for (int x = 0; x < kSize; ++x) row.push_back(valueAt(depth, x, 100));
        // The sort is needed because the count below compares a value with the last one kept.
        // Values less than 1e-6 above that one are taken as the same level, so rounding noise adds
        // no levels.
        std::sort(row.begin(), row.end());
        std::vector<double> distinct;
        for (double v : row)
            if (distinct.empty() || v - distinct.back() >= 1e-6) distinct.push_back(v);
        if (int(distinct.size()) != levels)
            fail(QStringLiteral("posterize to %1 levels produced %2 distinct depths").arg(levels).arg(distinct.size()));
        // After the sort, front and back are the minimum and maximum. Levels placed at bin centers
        // would fail here: two levels would give 0.25 and 0.75 instead of values near 0 and 1.
        if (row.front() > 0.02 || row.back() < 0.98)
            fail(QStringLiteral("posterize moved the range to %1..%2; the endpoints should survive").arg(num(row.front()), num(row.back())));
        // Row 2 lies above the region, which starts at row 20, so the ramp's 0.5 at x = 100 must
        // come through unchanged.
        if (std::fabs(double(valueAt(depth, 100, 2)) - valueAt(ramp, 100, 2)) > 1e-9)
            fail(QStringLiteral("posterize changed depth outside the region"));
    }
    // 8
    {
        QString report;
        // The panel returns its own failure count, which is added as it stands. Its report is
        // passed on only when something failed.
        const int panelFailures = s.panel(&report);
        if (panelFailures != 0) {
            output->err += report;
            failures += panelFailures;
        }
    }
    output->out += QStringLiteral("contour: distance field / ramp / pinch / thin / smoothing / save / panel %1\n")
                       .arg(failures == 0 ? QStringLiteral("OK") : QStringLiteral("FAILED"));
    return failures;
}

// The failure count is reduced to 0 or 1 for the exit code. The command line arguments are not
// used.
int runContourCheck(const QStringList&) {
    CheckOutput output;
    const int failures = contourCheck(realContourSubjects(), &output);
    printToStderr(output.err);
    printToStdout(output.out);
    return failures == 0 ? 0 : 1;
}
