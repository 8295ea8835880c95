// "--selftest-labels": the object-label chain end to end without a window:
// table, lookup and names, field search, life cycle, placement on a flyby
// frame, star depth, colours and drawing.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "animation/flyby_renderer.h"
#include "astrometry/object_labels.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The category numbers are those the color checks below rely on: 0 Messier, 1 NGC, 2 IC and 3
// named stars. display is decoded as UTF-8, name as Latin-1.
struct NameCase {
    const char* name;
    int category;
    const char* display;
};

// Deep-sky objects must show their common name followed by the designation in brackets, while a
// star shows its plain name.
constexpr std::array<NameCase, 6> kNames{{
    {"M42", 0, "Great Orion Nebula (M42)"},
    {"M31", 0, "Andromeda Galaxy (M31)"},
    {"NGC7000", 1, "North America Nebula (NGC7000)"},
    {"NGC2237", 1, "Rosette Nebula (NGC2237)"},
    {"Vega", 3, "Vega"},
    {"Achernar", 3, "Achernar"},
}};

}  // namespace

// The check reaches the label code through these members, so a single stage can be swapped for
// another implementation without changing the check.
LabelSubjects realLabelSubjects() {
    LabelSubjects s;
    s.objectCount = qvlabel::objectCount;
    s.lookup = [](const QString& name, double* ra, double* dec) { return qvlabel::lookup(name, ra, dec); };
    s.category = qvlabel::category;
    s.displayName = qvlabel::displayName;
    s.inField = qvlabel::inField;
    s.inFieldProjected = qvlabel::inFieldProjected;
    s.fadeAlpha = qvlabel::fadeAlpha;
    s.place = qvlabel::place;
    s.categoryColor = qvlabel::categoryColor;
    s.draw = qvlabel::draw;
    s.project = [](const qve::Image& depth, const FlybyFrame& frame, const qve::QVParams& params, bool motion,
                   double convergence, int w, int h, double x, double y, double& px, double& py, double depthValue) {
        return flybyProject(depth, frame, params, motion, convergence, w, h, x, y, px, py, depthValue);
    };
    return s;
}

// The blocks must stay in this order, since later ones reuse earlier results: the catalog filter
// from 4 serves 5 and 7, and the labels, depth, frame and options from 7 serve 8, 10 and 11.
// recordCheck is handed the same counter that fail raises, so both add to one total.
int objectLabelCheck(const LabelSubjects& s, QString* report) {
    int failures = 0;
    const CheckContext ctx{report, &failures};
    const auto line = [&](const QString& text) { appendReportLine(report, text); };
    const auto fail = [&](const QString& text) {
        line(text);
        ++failures;
    };
    // 1
    const int count = s.objectCount();
    line(QStringLiteral("  embedded objects: %1").arg(count));
    recordCheck(ctx, count > 10000, "the name table looks absent or truncated");
    // 2
    for (const NameCase& c : kNames) {
        const QString name = QString::fromLatin1(c.name);
        // The coordinates are not needed here, so both pointers are null. A negative index means
        // not found, and the loop moves on so that it is not passed to category or displayName.
        const int object = s.lookup(name, nullptr, nullptr);
        if (object < 0) {
            fail(QStringLiteral("  FAILED: %1 does not resolve").arg(name));
            continue;
        }
        const int category = s.category(object);
        if (category != c.category)
            fail(QStringLiteral("  FAILED: %1 classified as %2, wanted %3").arg(name).arg(category).arg(c.category));
        const QString display = s.displayName(object);
        if (display != QString::fromUtf8(c.display))
            fail(QStringLiteral("  FAILED: %1 displays as '%2', wanted '%3'").arg(name, display, QString::fromUtf8(c.display)));
    }
    // 3
    if (s.lookup(QStringLiteral("IC349"), nullptr, nullptr) < 0) {
        // Without IC349 the scan is skipped and noted in the report, but it does not count as a
        // failure.
        line(QStringLiteral("  (IC349 does not resolve here; the name-only case was not exercised)"));
    } else {
        // Matches letters directly followed by digits and nothing else. "IC349" matches, while
        // "Vega" and "Great Orion Nebula (M42)" do not. A named star whose display text has this
        // form has no name at all.
        static const QRegularExpression bare(QStringLiteral("^[A-Za-z]+[0-9]+$"));
        int misfiled = 0;
        for (int object = 0; object < count; ++object) {
            if (s.category(object) != 3) continue;
            const QString display = s.displayName(object);
            if (!bare.match(display).hasMatch()) continue;
            // Just the first offender is quoted, to keep the report short. The others are counted,
            // and together they add a single failure below.
            if (misfiled++ == 0) line(QStringLiteral("  FAILED: '%1' is classified as a named star").arg(display));
        }
        line(QStringLiteral("  bare designations misfiled as stars: %1").arg(misfiled));
        if (misfiled > 0) ++failures;
    }
    // 4
    qvlabel::Catalogs messierNgc;
    // The five flags are set explicitly, so the result does not hang on the struct's defaults. The
    // filters further down start from copies of this one or set their own flags.
    messierNgc.messier = true, messierNgc.ngc = true, messierNgc.ic = false, messierNgc.named = false;
    messierNgc.other = false;
    // A default-constructed solution holds no sky position, so the only right answer is an empty
    // list.
    recordCheck(ctx, s.inField(qve::Wcs{}, 4000, 3000, messierNgc, 50).isEmpty(), "an unsolved image produced labels");
    // 5
    double ra0 = 0, dec0 = 0;
    // This lookup also fills in the position, in degrees. It becomes the center of an artificial
    // field, which makes M42 itself land on pixel (2000, 1500).
    if (s.lookup(QStringLiteral("M42"), &ra0, &dec0) < 0) {
        fail(QStringLiteral("  FAILED: M42 does not resolve, so no field can be built"));
    } else {
        // 4 arcsec per pixel, east to the left and north up; the gnomonic
        // offsets (radians) become pixels through degrees.
        constexpr double k = 0.017453292519943295;
        // 4 / 3600 of a degree per pixel. The 4000 x 3000 image therefore covers about 4.4 by 3.3
        // degrees.
        constexpr double scaleDeg = 0.0011111111111111111;
        const double a0 = ra0 * k, d0 = dec0 * k;
        const qvlabel::SkyProjection project = [=](double ra, double dec, double* x, double* y) {
            const double a = ra * k, d = dec * k;
            // h is the cosine of the angle between the point and the field center. At 90 degrees
            // or more it is zero or negative and the point has no image on the tangent plane.
            // Returning false there also keeps the divisions below away from zero.
            const double h = std::cos(d0) * std::cos(d) * std::cos(a - a0) + std::sin(d0) * std::sin(d);
            if (h <= 0) return false;
            *x = 2000 - (std::sin(a - a0) * std::cos(d) / h) / k / scaleDeg;
            *y = 1500 - ((std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a - a0)) / h) / k / scaleDeg;
            return true;
        };
        qvlabel::Catalogs messierOnly = messierNgc;
        messierOnly.ngc = false;
        const QList<qvlabel::Label> m = s.inFieldProjected(project, 4000, 3000, messierOnly, 200);
        // The same field with a wider filter must find at least as many labels, because the
        // Messier objects still pass it.
        const QList<qvlabel::Label> mn = s.inFieldProjected(project, 4000, 3000, messierNgc, 200);
        line(QStringLiteral("  Orion field: Messier %1, Messier+NGC %2").arg(m.size()).arg(mn.size()));
        recordCheck(ctx, !m.isEmpty(), "a Messier-only Orion field found nothing");
        recordCheck(ctx, mn.size() >= m.size(), "adding NGC produced FEWER labels than Messier alone");
        for (const qvlabel::Label& label : m) {
            if (label.category != 0) {
                fail(QStringLiteral("  FAILED: a non-Messier label passed a Messier-only filter"));
                break;
            }
            // The upper limits are exclusive, so x = 4000 is already outside. The negated form
            // also rejects a NaN coordinate, which would slip through a test for being too small
            // or too large.
            if (!(label.x >= 0 && label.x < 4000 && label.y >= 0 && label.y < 3000)) {
                fail(QStringLiteral("  FAILED: a label landed outside the image"));
                break;
            }
        }
        // Squared distances from the center pixel keep the same order as the distances themselves,
        // so no root is needed. previous starts at -1, which lets the first label pass whatever
        // its distance is.
        bool ordered = true;
        double previous = -1.0;
        for (const qvlabel::Label& label : mn) {
            const double d2 = (label.x - 2000) * (label.x - 2000) + (label.y - 1500) * (label.y - 1500);
            if (d2 < previous - 1e-6) ordered = false;
            previous = d2;
        }
        recordCheck(ctx, ordered, "labels are not ordered nearest-center-first");
        // The cap is 3, so 3 labels are still right and 4 are too many.
        recordCheck(ctx, s.inFieldProjected(project, 4000, 3000, messierNgc, 3).size() < 4, "the label cap was exceeded");
        qvlabel::Catalogs none;
        // With all flags off the list must be empty; treating "nothing selected" as "no filter"
        // would fail here.
        none.messier = none.ngc = none.ic = none.named = none.other = false;
        recordCheck(ctx, s.inFieldProjected(project, 4000, 3000, none, 200).isEmpty(),
                    "all catalogs off still produced labels");
    }
    // 6
    {
        // A fade-in of 8 frames, a hold of 48 and a fade-out of 12 make T = 68. Full opacity is
        // expected from frame 8 to frame 55, and zero again at frame 68.
        const qvlabel::FadeEnvelope fade{8, 48, 12, 24};
        const int T = fade.fadeIn + fade.hold + fade.fadeOut;
        const auto alpha = [&](int frame) { return s.fadeAlpha(frame, fade); };
        recordCheck(ctx, alpha(-1) == 0, "a label was visible before it appeared");
        recordCheck(ctx, alpha(0) == 0, "the fade did not start from invisible");
        recordCheck(ctx, nearlyEqual(alpha(fade.fadeIn), 1, 1e-12), "the fade-in did not reach full");
        recordCheck(ctx, nearlyEqual(alpha(fade.fadeIn + fade.hold - 1), 1, 1e-12), "the hold is not fully opaque");
        recordCheck(ctx, alpha(T) == 0, "the label did not fade out");
        recordCheck(ctx, alpha(T + 1000) == 0, "a faded label came back");
        bool rising = true, falling = true, inRange = true;
        // Both ramps are compared frame by frame with the one before, the rise over frames 0..8
        // and the fall over 56..68. The tolerance of 1e-12 forgives rounding but no visible step
        // back.
        for (int f = 1; f <= fade.fadeIn; ++f)
            if (alpha(f) < alpha(f - 1) - 1e-12) rising = false;
        for (int f = fade.fadeIn + fade.hold + 1; f <= T; ++f)
            if (alpha(f) > alpha(f - 1) + 1e-12) falling = false;
        // Runs from five frames before the label appears to twenty after it has gone, so values
        // outside the envelope are tested for range as well.
        for (int f = -5; f <= T + 20; ++f)
            if (alpha(f) < -1e-12 || alpha(f) > 1.000000000001) inRange = false;
        recordCheck(ctx, rising, "the fade-in is not monotonic");
        recordCheck(ctx, falling, "the fade-out is not monotonic");
        recordCheck(ctx, inRange, "alpha left the 0..1 range");
        // With both ramps zero frames long, a plain division by the ramp length would divide by
        // zero. The label must be fully visible at frame 0 and gone at frame 48, right after the
        // hold.
        const qvlabel::FadeEnvelope sharp{0, 48, 0, 24};
        recordCheck(ctx, nearlyEqual(s.fadeAlpha(0, sharp), 1, 1e-12), "a zero-length fade-in did not appear instantly");
        recordCheck(ctx, s.fadeAlpha(sharp.hold, sharp) == 0, "a zero-length fade-out did not disappear instantly");
    }
    // 7
    QList<qvlabel::Label> labels;
    // Four labels at x = 300, 500, 700 and 900 on the middle row of the 1200 x 800 source, spread
    // evenly about the camera at (600, 400).
    for (int i = 0; i < 4; ++i) {
        qvlabel::Label label;
        label.text = QStringLiteral("T%1").arg(i);
        label.category = 4;
        label.x = 300 + 200 * i;
        label.y = 400;
        labels << label;
    }
    // The depth is 0.5 everywhere, so labels that take their depth from the map are treated alike
    // wherever they sit.
    qve::Image flat(1200, 800, 1, 0);
    std::fill(flat.samples.begin(), flat.samples.end(), 0.5f);
    FlybyFrame frame;
    frame.x = 600, frame.y = 400, frame.zoom = 1;
    const qve::QVParams defaults;
    qvlabel::Options options;
    options.enabled = true;
    options.catalogs = messierNgc;
    options.fade = {8, 48, 12, 24};
    options.showDistance = true;
    options.maxLabels = 24;
    options.textScale = 1.0;
    // The result is kept for the drawing check at the end. How many of the four land on screen is
    // reported but not fixed; at least one must, and positions have to lie within 640 x 480.
    const QList<qvlabel::PlacedLabel> placed = s.place(labels, flat, frame, defaults, 0, 0.5, 640, 480, options);
    line(QStringLiteral("  place(): %1 of %2 landed on screen").arg(placed.size()).arg(labels.size()));
    recordCheck(ctx, !placed.isEmpty(), "place() returned nothing for labels inside the frame");
    for (const qvlabel::PlacedLabel& p : placed)
        if (!(p.x >= 0 && p.x < 640 && p.y >= 0 && p.y < 480)) {
            fail(QStringLiteral("  FAILED: place() returned an off-screen position"));
            break;
        }
    // 8
    {
        qve::QVParams sweep;
        sweep.parallaxAmount = 150.0f;
        sweep.wiggleAmplitude = 1.0f;
        sweep.maxDisparity = 0.0f;
        FlybyFrame swaying = frame;
        swaying.phase = 1.5;
        double mx = 0, my = 0, sx = 0, sy = 0;
        // A depth of -1 takes the value from the map, 0.5 here, while 0.9 overrides it. The map's
        // value equals the convergence of 0.5, so the first position does not sway and the second
        // should be more than 5 pixels away.
        const bool onMap = s.project(flat, swaying, sweep, true, 0.5, 640, 480, 600, 400, mx, my, -1.0);
        const bool onStar = s.project(flat, swaying, sweep, true, 0.5, 640, 480, 600, 400, sx, sy, 0.9);
        recordCheck(ctx, onMap && onStar, "the star-depth projection failed outright");
        const double apart = std::hypot(sx - mx, sy - my);
        line(QStringLiteral("  star depth vs map depth: %1 px apart").arg(apart, 0, 'f', 1));
        recordCheck(ctx, apart > 5, "a star's own depth displaced the label no differently from the map");
        // At a depth equal to the convergence, parallax is zero in any phase. Phases 0 and 1.5
        // must therefore give the same position to within a hundredth of a pixel.
        FlybyFrame still = frame;
        still.phase = 0.0;
        double ax = 0, ay = 0, bx = 0, by = 0;
        s.project(flat, still, sweep, true, 0.5, 640, 480, 600, 400, ax, ay, 0.5);
        s.project(flat, swaying, sweep, true, 0.5, 640, 480, 600, 400, bx, by, 0.5);
        recordCheck(ctx, nearlyEqual(ax, bx, 0.01) && nearlyEqual(ay, by, 0.01),
                    "a label at the convergence plane moved with the sweep");
    }
    // 9
    {
        std::vector<QRgb> seen;
        bool shared = false;
        for (int category : {3, 0, 1, 2, 4}) {
            // An invalid color is reported and skipped, so it is neither compared with the others
            // nor tested for brightness.
            const QColor colour = s.categoryColor(category);
            if (!colour.isValid()) {
                fail(QStringLiteral("  FAILED: a catalog has no color"));
                continue;
            }
            // Dropping the alpha byte means that two colors differing in opacity alone count as
            // the same.
            const QRgb rgb = colour.rgb() & 0xffffffu;
            // The flag limits this to one message, even if several catalogs share a color.
            if (!shared && std::find(seen.begin(), seen.end(), rgb) != seen.end()) {
                fail(QStringLiteral("  FAILED: two catalogs share a color"));
                shared = true;
            }
            seen.push_back(rgb);
            // HSL lightness runs from 0 to 255, and a fully saturated color reaches only about
            // half of it: pure yellow has 127 and would fail. The label colors have to be mixed
            // with some white to pass 140.
            if (colour.lightness() < 140)
                fail(QStringLiteral("  FAILED: a catalog color is too dark (lightness %1)").arg(colour.lightness()));
        }
        const auto hueWithin = [&](int category, int lo, int hi) {
            // Hue is in degrees and is -1 for white, gray and black, so a colorless result fails
            // each of these ranges. That is why Messier, which should be white, is tested by its
            // low saturation instead.
            const int hue = s.categoryColor(category).hue();
            return hue >= lo && hue <= hi;
        };
        recordCheck(ctx, s.categoryColor(0).hsvSaturation() < 20, "Messier is not white");
        recordCheck(ctx, hueWithin(3, 40, 65), "stars are not yellow");
        recordCheck(ctx, hueWithin(1, 170, 200), "NGC is not cyan");
        recordCheck(ctx, hueWithin(2, 100, 150), "IC is not green");
    }
    // 10
    {
        // Everything but the enabled flag matches the call that returned labels above, so an empty
        // list can be put down to the flag.
        qvlabel::Options disabled = options;
        disabled.enabled = false;
        recordCheck(ctx, s.place(labels, flat, frame, defaults, 0, 0.5, 640, 480, disabled).isEmpty(),
                    "place() returned labels while disabled");
    }
    // 11
    if (!placed.isEmpty()) {
        // front() needs a non-empty list, hence the test around this block. An empty list has
        // already been counted as a failure in step 7.
        recordCheck(ctx, placed.front().alpha > 0, "a placed label has alpha 0");
        QImage picture(640, 480, QImage::Format_RGB888);
        picture.fill(Qt::black);
        s.draw(picture, placed, options);
        bool lit = false;
        for (int y = 0; y < picture.height() && !lit; ++y)
            for (int x = 0; x < picture.width() && !lit; ++x) {
                const QRgb p = picture.pixel(x, y);
                // A weighted brightness in which green counts most: pure green of 100 gives 16 *
                // 100 / 32 = 50 and passes. On a picture filled with black, one pixel above 40 is
                // enough to show that something was drawn, and both loops stop there.
                if ((11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) / 32 > 40) lit = true;
            }
        recordCheck(ctx, lit, "draw() left the frame untouched");
    }
    if (failures != 0)
        line(QStringLiteral("  %1 check(s) failed").arg(failures));
    else
        line(QStringLiteral("  labels: table present, classification, display names, unsolved yields none, field "
                            "filter, order, cap, lifecycle alpha"));
    return failures;
}

// Shared by the label checks that write a report file. The check gets an empty string to fill and
// returns its failure count, from which the verdict and the exit code are made.
int runLabelReportCheck(const QString& reportPath, const char* checkName,
                        const std::function<int(QString* report)>& check) {
    // Comes before the check runs, so a refused path costs no work and the file already there is
    // not overwritten. The exit code 2 sets this case apart from a failed check, which gives 1.
    if (!refuseExistingReport(reportPath, checkName)) return 2;
    QString report;
    const int failures = check(&report);
    const QString verdict = failures == 0 ? QStringLiteral("ALL PASS\n") : QStringLiteral("FAIL\n");
    // The verdict line goes into the file alone; stdout gets the report without it. The outcome of
    // the write is passed on, so that it can affect the exit code as well.
    const bool written = writeReportFile(reportPath, report + verdict);
    printToStdout(report);
    return exitCodeAfterWrite(failures == 0 ? 0 : 1, written);
}

// The list must hold at least three entries, since the report path is read from index 2 without a
// test.
int runObjectLabelCheck(const QStringList& arguments) {
    return runLabelReportCheck(arguments.at(2), "labels",
                               [](QString* report) { return objectLabelCheck(realLabelSubjects(), report); });
}
