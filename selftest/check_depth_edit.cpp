/*
 * Puts depth actions through their whole life: applied to an image, packed into bytes and read
 * back, restored in the editor window, and opened there at reduced working scales. The inputs are
 * computed ramps, two-tone guides and rectangular covers, so the expected change is known without
 * any files. The code under check is reached through callables that a caller can replace. The item
 * functions append lines to a report and return a failure count, which the run functions turn into
 * exit code 0 or 1.
 */
#include "selftest/check_depth_edit.h"

#include "editors/depth_editor_window.h"
#include "engine/depth_action_blob.h"
#include "selftest/check_harness.h"

#include <cmath>
#include <cstdio>

// Binds the checks to the real functions. The editor entry creates a widget, so a QApplication
// must exist before it is called.
DepthEditSubject programDepthEditSubject() {
    DepthEditSubject s;
    s.apply = [](qve::Image& depth, const qve::DepthAction& a, const qve::Image& mask, const qve::Image& guide) {
        qve::applyDepthAction(depth, a, mask, guide);
    };
    s.write = [](const std::vector<qve::DepthAction>& actions, int32_t w, int32_t h) {
        return qve::writeDepthActions(actions, w, h);
    };
    s.read = [](const uint8_t* data, std::size_t size, int32_t w, int32_t h, std::vector<qve::DepthAction>& out) {
        return qve::readDepthActions(data, size, w, h, out);
    };
    s.loadEditor = [](const qve::Image& depth, const qve::Image& base, const std::vector<uint8_t>& blob,
                      QPixmap* picture, std::vector<uint8_t>* remodel) {
        DepthEditorWindow editor(nullptr);
        // The grab has the size of the window, so fixing it here fixes the size of the picture.
        editor.resize(900, 640);
        editor.loadDepthModel(depth, base, blob);
        if (picture) *picture = editor.grab();
        // Serialised straight after loading with no edit in between, so the result should describe
        // the same actions as the blob that went in.
        if (remodel) *remodel = editor.serializeModel();
        return int(editor.regions().size());
    };
    return s;
}

namespace {

constexpr int kW = 240, kH = 180;
// Indexed by action type, so the order must follow the type numbers, and a longer loop over the
// types needs more labels first.
const char* const kEffectLabels[] = {"Offset", "Blur", "Spherize", "BumpDark", "Flatten", "Gradient"};

// Rises from 0 at the left edge to 1 at column 239; that divisor is kW - 1 and has to follow a
// change of the width.
qve::Image editRamp() {
    qve::Image img(kW, kH, 1, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) img.plane(0)[y * kW + x] = float(x) / 239.0f;
    return img;
}

// The step at column 120 lies in the middle of the covered rectangle, so an effect that reads the
// guide meets both tones there.
qve::Image editBase() {
    qve::Image img(kW, kH, 1, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) img.plane(0)[y * kW + x] = x < 120 ? 0.1f : 0.8f;
    return img;
}

// Covers columns 60 to 179 and rows 40 to 139, which is 120 * 100 = 12000 pixels. The statistics
// below repeat these bounds and that count, so they must change together.
qve::Image editCover() {
    qve::Image img(kW, kH, 1, 0);
    for (int y = 40; y <= 139; ++y)
        for (int x = 60; x <= 179; ++x) img.plane(0)[y * kW + x] = 1.0f;
    return img;
}

// Population variance from the deviations, so a flat rectangle reads 0
// and not a rounding below it.
void rectangleStats(const qve::Image& img, double* mean, double* variance) {
    double sum = 0.0;
    for (int y = 40; y <= 139; ++y)
        for (int x = 60; x <= 179; ++x) sum += img.plane(0)[y * kW + x];
    *mean = sum / 12000.0;
    double squares = 0.0;
    for (int y = 40; y <= 139; ++y)
        for (int x = 60; x <= 179; ++x) {
            const double d = img.plane(0)[y * kW + x] - *mean;
            squares += d * d;
        }
    *variance = squares / 12000.0;
}

}  // namespace

// Appends to the report, which must not be null, and carries on after a failure so that one run
// shows the result of each item.
int depthEditItems(const QString& prefix, QString* report, const DepthEditSubject& subject) {
    int failures = 0;
    const qve::Image ramp = editRamp();
    const qve::Image base = editBase();
    const qve::Image cover = editCover();
    auto write = [&](const QString& text) { *report += text; };

    for (int t = 0; t <= 5; ++t) {
        // Each effect starts from an untouched ramp, so no result depends on the effect before it.
        qve::Image copy = ramp;
        qve::DepthAction a;
        a.type = t;
        a.feather = 0;
        a.grow = 0;
        a.p1 = 0.3;
        a.p2 = 0.5;
        a.p3 = 0;
        a.cover = cover;
        qve::Image mask;
        a.selectionMask(mask);
        double meanBefore, varBefore, meanAfter, varAfter;
        rectangleStats(copy, &meanBefore, &varBefore);
        subject.apply(copy, a, mask, base);
        rectangleStats(copy, &meanAfter, &varAfter);
        bool pass = copy.samples.size() == ramp.samples.size();
        // A NaN fails here too, since both comparisons are false for it.
        for (float v : copy.samples) pass = pass && v >= 0.0f && v <= 1.0f;
        // Only types 0 and 4 have a measured effect; the others are held to size and range. On the
        // ramp the rectangle's mean starts at 119.5 / 239 = 0.5, so type 0 must end above 0.7. The
        // variance starts near 0.021, so type 4 must at least halve it.
        if (t == 0) pass = pass && meanAfter > meanBefore + 0.2;
        if (t == 4) pass = pass && varAfter < 0.5 * varBefore;
        write(QStringLiteral("  %1: meanBefore=%2 meanAfter=%3 var %4->%5  %6\n")
                  .arg(QLatin1String(kEffectLabels[t]), QString::number(meanBefore, 'f', 3),
                       QString::number(meanAfter, 'f', 3), QString::number(varBefore, 'f', 4),
                       QString::number(varAfter, 'f', 4), pass ? "OK" : "FAIL"));
        if (!pass) ++failures;
    }

    // The fields differ from action to action, so mixed-up entries show. For k = 1 this gives type
    // 2, p1 0.1, p2 0.3, feather 3, grow 0 and amount 0.75; grow also takes a negative value at k
    // = 0.
    std::vector<qve::DepthAction> three(3);
    for (int k = 0; k < 3; ++k) {
        qve::DepthAction& a = three[k];
        a.type = 2 * k;
        a.p1 = 0.1 * k;
        a.p2 = 0.1 * k + 0.2;
        a.p3 = k;
        a.feather = float(3 * k);
        a.grow = k - 1;
        a.amount = 1.0 - 0.25 * k;
        a.cover = cover;
    }
    const std::vector<uint8_t> blob = subject.write(three, kW, kH);
    // The size test comes first so that a short blob is not indexed past its end.
    const bool magic = blob.size() > 3 && blob[0] == 'V' && blob[1] == 'Q' && blob[2] == 'D' &&
                       blob[3] == 'M';
    std::vector<qve::DepthAction> back;
    bool roundTrip = subject.read(blob.data(), blob.size(), kW, kH, back) && back.size() == 3;
    for (std::size_t k = 0; roundTrip && k < 3; ++k) {
        const qve::DepthAction& a = back[k];
        const qve::DepthAction& w = three[k];
        // Feather can be compared exactly because 0, 3 and 6 have exact float values; p1 and
        // amount get a tolerance.
        roundTrip = a.type == w.type && std::fabs(a.p1 - w.p1) < 1e-9 && a.grow == w.grow && a.feather == w.feather &&
                    std::fabs(a.amount - w.amount) < 1e-9 && a.cover.width == kW && a.cover.height == kH;
    }
    write(QStringLiteral("  QVDM blob: %1 B  magic=%2  round-trip %3\n")
              .arg(blob.size()).arg(magic ? "VQDM" : "BAD", roundTrip ? "OK" : "FAIL"));
    if (!magic || !roundTrip) ++failures;

    // The amounts sit at the end of the blob: 8 bytes plus 8 per action, 32 for three. Cutting
    // them off leaves a blob without amounts, and a change to that tail has to be followed here.
    constexpr std::size_t kAmountTrailer = 8 + 8 * 3;
    // A blob no longer than the trailer yields an empty one instead of stepping back before its
    // start.
    const std::vector<uint8_t> preAmount(blob.begin(), blob.size() > kAmountTrailer ? blob.end() - kAmountTrailer
                                                                                    : blob.begin());
    std::vector<qve::DepthAction> old;
    bool opens = subject.read(preAmount.data(), preAmount.size(), kW, kH, old) && old.size() == 3;
    // The actions were written with amounts 1, 0.75 and 0.5, so reading 1 for all three shows that
    // the default is used when the trailer is absent.
    for (std::size_t k = 0; opens && k < 3; ++k)
        opens = std::fabs(old[k].amount - 1.0) < 1e-12 && std::fabs(old[k].p1 - three[k].p1) < 1e-9;
    write(QStringLiteral("  pre-Amount blob: %1 B  opens fully applied %2\n")
              .arg(preAmount.size()).arg(opens ? "OK" : "FAIL"));
    if (!opens) ++failures;

    std::vector<qve::DepthAction> two(2);
    two[0].type = 0, two[0].feather = 6, two[0].grow = 0, two[0].p1 = 0.35, two[0].p2 = 0.5, two[0].p3 = 0;
    two[1].type = 2, two[1].feather = 0, two[1].grow = 0, two[1].p1 = 0.6, two[1].p2 = 0.5, two[1].p3 = 0;
    two[0].cover = cover;
    two[1].cover = cover;
    QPixmap picture;
    std::vector<uint8_t> remodel;
    // The count tells whether the editor took in both actions; the picture and the editor's own
    // blob are judged separately below.
    const int regions = subject.loadEditor(ramp, base, subject.write(two, kW, kH), &picture, &remodel);
    const QString picturePath = prefix + QStringLiteral("_editor.png");
    const bool saved = !picture.isNull() && saveCheckImage(picture, picturePath);
    write(QStringLiteral("  editor grab: %1\n")
              .arg(regions == 2 ? QStringLiteral("2 actions restored")
                                : regions == 0 ? QStringLiteral("NO actions!")
                                               : QStringLiteral("%1 actions restored, expected 2").arg(regions)));
    if (regions != 2) ++failures;
    // The picture is there to be looked at: a lost one is noted (and said
    // on standard error) but is no failure of the depth actions.
    if (!saved) write(QStringLiteral("  editor picture: NOT SAVED to %1\n").arg(picturePath));
    // The editor hands the same two regions back as its own blob.
    std::vector<qve::DepthAction> handed;
    // The reader must accept the editor's blob and find both actions in their original order, with
    // type and p1 unchanged.
    bool handedBack = subject.read(remodel.data(), remodel.size(), kW, kH, handed) && handed.size() == 2;
    for (std::size_t k = 0; handedBack && k < 2; ++k)
        handedBack = handed[k].type == two[k].type && std::fabs(handed[k].p1 - two[k].p1) < 1e-9;
    write(QStringLiteral("  editor model: %1\n").arg(handedBack ? "2 actions handed back OK" : "FAIL"));
    if (!handedBack) ++failures;

    write(failures == 0 ? QStringLiteral("ALL PASS\n") : QStringLiteral("%1 FAILURES\n").arg(failures));
    return failures;
}

// The prefix is the start of a file name, not a folder: out/a gives out/a_editor.png and
// out/a.txt.
int runDepthEditSelfTest(const QString& prefix, const DepthEditSubject& subject) {
    QString report;
    const int failures = depthEditItems(prefix, &report, subject);
    // The verdict is the depth actions'; a report that could not be written
    // says so on standard error and leaves it as it is.
    writeReportFile(prefix + QStringLiteral(".txt"), report);
    return failures == 0 ? 0 : 1;
}

DepthResEditor programDepthResEditor() {
    return [](double scale, const qve::Image& depth, const qve::Image& base,
              const std::vector<qve::DepthAction>& regions) {
        // A fresh window for each call keeps the state of one scale out of the next. The scale is
        // set before the depth is opened, and the canvas and regions are read only afterwards.
        DepthEditorWindow editor(nullptr);
        editor.setWorkingScale(scale);
        editor.open(depth, base, regions);
        DepthResOutcome out;
        out.canvasWidth = editor.baseDepth().width;
        out.canvasHeight = editor.baseDepth().height;
        out.regions = editor.depthModel();
        return out;
    };
}

int depthResItems(QString* out, const DepthResEditor& editor) {
    constexpr int W = 800, H = 600;
    qve::Image ramp(W, H, 1, 0), base(W, H, 1, 0), cover(W, H, 1, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ramp.plane(0)[y * W + x] = float(x) / 799.0f;
            base.plane(0)[y * W + x] = x < 400 ? 0.15f : 0.85f;
            // A centred rectangle of 400 by 300 pixels, with the guide's step at column 400
            // running through its middle.
            cover.plane(0)[y * W + x] = (x >= 200 && x <= 599 && y >= 150 && y <= 449) ? 1.0f : 0.0f;
        }
    qve::DepthAction action;
    action.type = 0;
    action.cover = cover;
    action.feather = 12;
    action.grow = 8;
    action.p1 = 0.3;
    action.p2 = 0.5;
    action.p3 = 0;
    const std::vector<qve::DepthAction> list{action};
    qve::Image reference;
    // The yardstick: the action applied at full size without passing through the editor. Each
    // scale is measured against it.
    qve::applyDepthActions(ramp, list, base, reference);

    int failing = 0;
    for (double scale : {1.0, 0.5, 0.25}) {
        const DepthResOutcome got = editor(scale, ramp, base, list);
        // The expected canvas width, rounded: 800, 400 and 200 for the three scales.
        const int wanted = scale >= 0.999 ? W : int(std::lround(scale * W));
        const bool coverFull = !got.regions.empty() && got.regions[0].cover.width == W && got.regions[0].cover.height == H;
        // The feather must come back in full-size pixels. One left at half scale would return as
        // 6, a ratio of 0.5, outside the accepted 0.85 to 1.18. With no regions the ratio is a
        // neutral 1, but coverFull is then false and the scale still fails.
        const double ratio = got.regions.empty() ? 1.0 : got.regions[0].feather / 12.0;
        qve::Image applied;
        qve::applyDepthActions(ramp, got.regions, base, applied);
        double sum = 0.0, worst = 0.0;
        // Guards the loop against reading past a result of another size; the mean is then set to
        // 1, which fails the limit below.
        const bool sized = applied.planeSize() == reference.planeSize() && !applied.empty();
        for (std::size_t i = 0; sized && i < reference.planeSize(); ++i) {
            const double d = std::fabs(double(applied.plane(0)[i]) - double(reference.plane(0)[i]));
            sum += d;
            worst = std::max(worst, d);
        }
        const double meanD = sized ? sum / double(reference.planeSize()) : 1.0;
        // The mean limit of 0.01 over 480000 pixels allows a summed difference below 4800. The
        // worst single pixel is printed but not judged.
        const bool pass = got.canvasWidth == wanted && coverFull && meanD < 0.01 && ratio > 0.85 && ratio < 1.18;
        if (!pass) ++failing;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s  scale %.2f  canvas %dx%d (want %d wide)  cover back %s  feather x%.2f  mean dR %.5f  worst %.3f\n",
                      pass ? "ok  " : "FAIL", scale, got.canvasWidth, got.canvasHeight, wanted,
                      coverFull ? "full" : "WRONG", ratio, meanD, worst);
        *out += QString::fromLatin1(line);
    }
    *out += QStringLiteral("\n%1 failure(s)\n").arg(failing);
    return failing;
}

// The report goes to standard output, not to a file, and any failing scale makes the exit code 1.
int runDepthResSelfTest(const DepthResEditor& editor) {
    QString out;
    const int failing = depthResItems(&out, editor);
    printToStdout(out);
    return failing == 0 ? 0 : 1;
}
