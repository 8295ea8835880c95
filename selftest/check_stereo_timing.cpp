/*
 * Holds two checks that build their text and failure count in an items function, while a thin
 * runner prints the text and folds the count into 0 or 1. The warp check first proves its speck
 * detector on a striped image, then warps a synthetic scene under several depth settings. The
 * wiggle check compiles pairs of scripts that should move alike and compares their phases frame by
 * frame. The code under test arrives as function objects.
 */
#include "selftest/check_stereo_timing.h"

#include "animation/flyby_script.h"
#include "engine/eye_renderer.h"
#include "engine/image_ops.h"
#include "selftest/check_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// Only strength, eye, zoom gain and splat vary between cases; the other renderer arguments are
// pinned here.
WarpRenderer programWarpRenderer() {
    return [](const qve::Image& source, const qve::Image& depth, qve::Image& out, const WarpView& v) {
        qve::renderEyeView(source, depth, out, v.strength, 0.5, v.eye, 0.0, 0.0, v.zoomGain, -1.0, -1.0, v.splat,
                           nullptr);
    };
}

// Counts samples, not blobs, in the first channel. With reach 4 a bright run three wide between
// dark samples counts three times, one seven wide once at its centre, and one eight wide not at
// all. Columns closer than reach to the left or right edge are skipped, which keeps the lookups
// inside the row.
long countSpecks(const qve::Image& view, int reach) {
    if (view.empty()) return 0;
    long count = 0;
    const float* p = view.plane(0);
    for (int y = 0; y < view.height; ++y) {
        const float* row = p + std::size_t(y) * std::size_t(view.width);
        for (int x = reach; x < view.width - reach; ++x) {
            if (!(row[x] > 0.6f)) continue;
            bool darkLeft = false, darkRight = false;
            for (int k = 1; k <= reach; ++k) {
                darkLeft = darkLeft || row[x - k] < 0.4f;
                darkRight = darkRight || row[x + k] < 0.4f;
            }
            count += darkLeft && darkRight;
        }
    }
    return count;
}

namespace {

// levels 0 leaves the depth unquantised and smoothing 0 leaves it unblurred.
struct WarpCase {
    const char* label;
    double parallax;
    double eye;
    int levels;
    float smoothing;
    bool flat;
    bool splat;
};

constexpr WarpCase kWarpCases[] = {
    {"control: parallax 0", 0, +1, 0, 0, false, false},
    {"control: flat depth", 40, +1, 0, 0, true, false},
    {"SMOOTH depth, par 40", 40, -1, 0, 0, false, false},
    {"SMOOTH depth, par 80", 80, -1, 0, 0, false, false},
    {"8-bit depth (1/255), par 20", 20, -1, 255, 0, false, false},
    {"8-bit depth (1/255), par 40", 40, -1, 255, 0, false, false},
    {"8-bit depth (1/255), par 80", 80, -1, 255, 0, false, false},
    {"6-bit depth (1/64),  par 40", 40, -1, 64, 0, false, false},
    {"8-bit + Smoothness 2px, par 40", 40, -1, 255, 2, false, false},
    {"8-bit + Smoothness 5px, par 40", 40, -1, 255, 5, false, false},
    {"8-bit + SPLAT (no smoothing), par 40", 40, -1, 255, 0, false, true},
};

QString printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output is cut at 511 characters. The format attribute on the declaration lets the compiler check
// the arguments against the format.
QString printed(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return QString::fromLatin1(line);
}

void warpScene(const WarpCase& c, qve::Image& image, qve::Image& depth) {
    constexpr int W = 800, H = 400;
    image.allocate(W, H, 1, 0);
    depth.allocate(W, H, 1, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The edges of a slanted band 220 samples wide, shifting 0.12 sample per row so that
            // they meet the sample grid at varying offsets.
            const double a = 300.0 + 0.12 * y, b = 520.0 + 0.12 * y;
            // Climbs from 0 to 1 over 30 samples inwards from each edge. In row 0, x = 315 gives
            // 0.5 and stays bright, x = 316 turns dark, and the dark part ends at 504. The
            // unwarped scene therefore holds no specks for countSpecks.
            const double t = std::clamp(std::min((b - x) / 30.0, (x - a) / 30.0), 0.0, 1.0);
            image.plane(0)[y * W + x] = t > 0.5 ? 0.2f : 0.9f;
            double d = c.flat ? 0.95 : 0.15 + t * (0.95 - 0.15);
            // Rounds to the nearest step: with 255 levels, 0.15 becomes 38 / 255, about 0.149.
            if (c.levels > 0) d = std::floor(c.levels * d + 0.5) / c.levels;
            depth.plane(0)[y * W + x] = float(d);
        }
    // Blurring follows the quantising, so it softens the steps; done earlier, the steps would be
    // cut again.
    if (c.smoothing > 0) qve::gaussianBlur(depth, c.smoothing, 0.01f);
}

}  // namespace

int warpCombItems(QString* out, const WarpRenderer& render, const SpeckCounter& specks) {
    int failures = 0;
    qve::Image control(800, 400, 1, 0);
    // One bright column in five leaves dark neighbours on both sides. With reach 4, countSpecks
    // sees columns 5 to 795, which is 159 * 400 = 63600 specks and clear of the limit.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 800; ++x) control.plane(0)[y * 800 + x] = x % 5 == 0 ? 0.9f : 0.2f;
    const long found = specks(control, 4);
    const bool detectorOk = found > 56880;
    *out += printed("  detector positive control: %ld specks (~%d injected)  %s\n", found, 63200,
                    detectorOk ? "OK" : "DETECTOR BROKEN");
    // The cases still run after a failed detector, so their figures are printed either way.
    if (!detectorOk) ++failures;
    *out += printed("\n  %-38s %8s\n", "case", "specks");
    for (const WarpCase& c : kWarpCases) {
        qve::Image image, depth;
        warpScene(c, image, depth);
        qve::Image view(800, 400, 1, 0);
        render(image, depth, view, WarpView{c.parallax, c.eye, c.splat ? 0.35 : 0.0, c.splat});
        const long n = specks(view, 4);
        *out += printed("  %-38s %8ld\n", c.label, n);
        // Only the zero-parallax and flat-depth cases are judged, since neither should tear the
        // picture. Counts of the other cases are printed as measurements and cannot fail the
        // check.
        if ((c.parallax == 0 || c.flat) && n != 0) {
            printToStderr(QStringLiteral("  FAIL: a control reported specks\n"));
            ++failures;
        }
    }
    *out += printed("warpcomb: %s\n", failures ? "DETECTOR BROKEN" : "measured");
    return failures;
}

int runWarpCombSelfTest(const WarpRenderer& render, const SpeckCounter& specks) {
    QString out;
    const int failures = warpCombItems(&out, render, specks);
    printToStdout(out);
    return failures ? 1 : 0;
}

FlybyCompiler programFlybyCompiler() {
    return [](const std::string& script, int fps, std::vector<qve::QVFlybyError>& errors) {
        return qve::QVFlybyScript::Compile(script, 2000, 1500, fps, errors, 12, -1.0, 0, 0);
    };
}

namespace {

// The first frame whose phase drops below the one before, which is the cycle length in frames when
// the phase starts at its low end. A phase that never falls gives -1.
int firstWrap(const qve::QVFlybyProgram& p) {
    for (std::size_t i = 1; i < p.frames.size(); ++i)
        if (p.frames[i].phase < p.frames[i - 1].phase) return int(i);
    return -1;
}

// equivalent is the period in video frames, period * video / wiggle: 20 * 30 / 10 = 60 in the
// first case and 40 * 60 / 120 = 20 in the third.
struct WiggleCase {
    const char* label;
    int video, wiggle, period, equivalent;
};

constexpr WiggleCase kWiggleCases[] = {
    {"wiggle 10 in a 30 fps clip", 30, 10, 20, 60},
    {"wiggle 30 in a 30 fps clip", 30, 30, 20, 20},
    {"wiggle 120 in a 60 fps clip", 60, 120, 40, 20},
    {"wiggle 15 in a 60 fps clip", 60, 15, 12, 48},
};

}  // namespace

int wiggleFpsItems(QString* out, const FlybyCompiler& compile) {
    int failures = 0;
    for (const WiggleCase& c : kWiggleCases) {
        std::vector<qve::QVFlybyError> errorsA, errorsB;
        const std::string a = printed("videofps: %d\nsetfps: %d\namp: 5\nperiod: %d\nhold: 400\n", c.video, c.wiggle,
                                      c.period).toStdString();
        // The twin script leaves out setfps and states the converted period, with the same
        // amplitude and hold.
        const std::string b = printed("videofps: %d\namp: 5\nperiod: %d\nhold: 400\n", c.video, c.equivalent).toStdString();
        const qve::QVFlybyProgram pa = compile(a, c.video, errorsA);
        const qve::QVFlybyProgram pb = compile(b, c.video, errorsB);
        // Equal frame counts are required before the loop below, which indexes both programs with
        // one counter.
        if (!errorsA.empty() || !errorsB.empty() || pa.frames.size() != pb.frames.size()) {
            *out += printed("FAIL  %-30s compile mismatch\n", c.label);
            ++failures;
            continue;
        }
        // Phases are compared as they stand, not modulo a cycle, so a wrap that comes one frame
        // early shows up as a large difference.
        double worst = 0.0;
        for (std::size_t i = 0; i < pa.frames.size(); ++i)
            worst = std::max(worst, std::fabs(pa.frames[i].phase - pb.frames[i].phase));
        const int cycleA = firstWrap(pa), cycleB = firstWrap(pb);
        const bool pass = worst < 1e-12 && cycleA == cycleB;
        if (!pass) ++failures;
        *out += printed("%s  %-30s period %2d @ %3d fps == period %2d @ %d fps  (cycle %d, max phase diff %.2g)\n",
                        pass ? "ok  " : "FAIL", c.label, c.period, c.wiggle, c.equivalent, c.video, cycleA, worst);
    }
    // The pairs above show only that two scripts agree. These cases pin the cycle to a fixed
    // number, so an error that shifts both scripts alike is still caught.
    for (int period : {12, 20, 40}) {
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p =
            compile(printed("amp: 5\nperiod: %d\nhold: 400\n", period).toStdString(), 30, errors);
        const int cycle = firstWrap(p);
        const bool pass = errors.empty() && cycle == period;
        if (!pass) ++failures;
        *out += printed("%s  no wiggle fps, period %-2d          cycle = %d real frames (want %d)\n",
                        pass ? "ok  " : "FAIL", period, cycle, period);
    }
    *out += printed("\n%d failure(s)\n", failures);
    return failures;
}

int runWiggleFpsSelfTest(const FlybyCompiler& compile) {
    QString out;
    const int failures = wiggleFpsItems(&out, compile);
    printToStdout(out);
    return failures ? 1 : 0;
}
