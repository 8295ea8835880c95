/*
 * Builds small star fields from formulas, runs star detectors handed in as function objects over
 * them, and turns the star lists into tab-separated text or judged items. The table and the
 * parameter-text report print values without judging them, while the stability check counts
 * failures. That check is one chain: full detection gives a pristine and an erased list, depth
 * assignment works on a copy, and a masked detection is spliced into the pristine list and
 * compared with the erased one. It picks stars by list index, so list order matters.
 */
#include "selftest/check_erasures.h"

#include "engine/param_text.h"
#include "selftest/check_harness.h"
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"
#include "stars/star_depth_model.h"
#include "stars/star_sprites.h"

#include <QMap>

#include <algorithm>
#include <cmath>

ErasureEngine programErasureEngine() {
    ErasureEngine e;
    e.detectResidual = [](const qve::Image& residual, std::vector<qve::Star>& stars, const qve::StarDetectParams& p,
                          const qve::Image* starless, const std::vector<qve::StarErasure>* erasures,
                          qve::Image* restore, const std::vector<uint8_t>* mask) {
        qve::detectStarsFromResidual(residual, stars, p, starless, erasures, restore, mask);
    };
    e.detectClassical = [](const qve::Image& source, std::vector<qve::Star>& stars, qve::Image& starless,
                           const qve::StarDetectParams& p, const std::vector<qve::StarErasure>* erasures) {
        qve::detectStars(source, stars, starless, p, erasures);
    };
    e.assignDepths = [](const qve::Image& depth, std::vector<qve::Star>& stars, const qve::StarDepthSettings& s) {
        qve::assignStarDepths(depth, stars, s);
    };
    e.splice = [](std::vector<qve::Star>& current, std::vector<qve::Star>& fresh) {
        return qve::updateMatchedStars(current, fresh);
    };
    return e;
}

ParamTextEngine programParamText() {
    ParamTextEngine t;
    t.write = [](const qve::QVParams& p, const QStringList& foreign) { return paramsToText(p, 0, {}, foreign); };
    t.read = [](const QString& text, qve::QVParams& p, QStringList* foreign) {
        int mode = 0;
        paramsFromText(text, p, &mode, foreign);
    };
    return t;
}

namespace {

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Half-open test: a box at 34 of width 9 holds x 34 to 42, and a box of width 0 holds nothing.
bool boxHolds(const qve::Star& s, int x, int y) {
    return x >= s.boxX && y >= s.boxY && x < s.boxX + s.boxW && y < s.boxY + s.boxH;
}

// Row-major lookup inside the box: with a box at (34, 28) of width 9, pixel (38, 32) is index 4 *
// 9 + 4 = 40. Call boxHolds first, because a negative offset becomes a huge index. A short or
// empty buffer reads as transparent.
float alphaAt(const qve::Star& s, int x, int y) {
    const std::size_t i = std::size_t(y - s.boxY) * std::size_t(s.boxW) + std::size_t(x - s.boxX);
    return i < s.alpha.size() ? s.alpha[i] : 0.0f;
}

double largestAlphaAt(const std::vector<qve::Star>& stars, int x, int y) {
    double best = 0.0;
    for (const qve::Star& s : stars)
        if (boxHolds(s, x, y)) best = std::max(best, double(alphaAt(s, x, y)));
    return best;
}

// Starts from 0 rather than from the first sample, so the result is 0 unless a sprite holds
// negative alpha.
double smallestAlpha(const std::vector<qve::Star>& stars) {
    double lowest = 0.0;
    for (const qve::Star& s : stars)
        for (float a : s.alpha) lowest = std::min(lowest, double(a));
    return lowest;
}

// Returns the first channel of the first star in list order whose alpha here exceeds 0.01.
// Overlapping sprites are not compared, so a changed list order can change the value. -1 means no
// such sprite, or a pixel buffer that is too short.
double patchAt(const std::vector<qve::Star>& stars, int x, int y) {
    for (const qve::Star& s : stars) {
        if (!boxHolds(s, x, y) || alphaAt(s, x, y) <= 0.01f) continue;
        const std::size_t i = (std::size_t(y - s.boxY) * std::size_t(s.boxW) + std::size_t(x - s.boxX)) *
                              std::size_t(std::max(1, s.channels));
        return i < s.pixels.size() ? double(s.pixels[i]) : -1.0;
    }
    return -1.0;
}

qve::Image eraserScene(bool halo) {
    qve::Image scene(64, 64, 1, 0);
    float* p = scene.plane(0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double r1 = double((x - 26) * (x - 26) + (y - 32) * (y - 32));
            const double r2 = double((x - 38) * (x - 38) + (y - 32) * (y - 32));
            // Gaussians of the form exp(-r²/(2s²)): 9.68 means s = 2.2, 5.12 means 1.6 and 128
            // means 8. At the companion, 12 pixels from the primary, the plain scene is 0.60 and
            // the glow adds 0.35 * exp(-144 / 128), about 0.11. At the primary's centre the glow
            // would give 1.30, which the clamp cuts to 1.
            double v = 0.9 * std::exp(-r1 / 9.68) + 0.05 + 0.55 * std::exp(-r2 / 5.12);
            if (halo) v += 0.35 * std::exp(-r1 / 128.0);
            p[y * 64 + x] = float(std::min(1.0, v));
        }
    return scene;
}

qve::Image residualOf(const qve::Image& scene) {
    qve::Image r = scene;
    for (float& v : r.samples) v = std::max(0.0f, v - 0.05f);
    return r;
}

qve::StarDetectParams eraserParams() {
    qve::StarDetectParams p;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    return p;
}

}  // namespace

qve::Image makeEraserScene() { return eraserScene(false); }
qve::Image makeEraserHaloScene() { return eraserScene(true); }

QString eraserTable(const ErasureEngine& engine) {
    // kMx mirrors the companion about the primary: 26 - 12 = 14. Primary and glow are symmetric,
    // so the scene there shows what the companion's pixel would hold without the companion.
    // kCompanion is a plane index for an image 64 pixels wide.
    constexpr int kCx = 38, kCy = 32, kMx = 14;
    constexpr std::size_t kCompanion = 32 * 64 + 38;
    const qve::Image plain = makeEraserScene();
    const qve::Image halo = makeEraserHaloScene();
    const qve::StarDetectParams params = eraserParams();
    // Fields are x, y, radius, feather and mode. Radius plus feather spans x 32.5 to 43.5, which
    // covers the companion's core and stays 6.5 pixels short of the primary's centre.
    const std::vector<qve::StarErasure> remove{{38, 32, 4, 1.5, 0}};
    const std::vector<qve::StarErasure> keep{{38, 32, 4, 1.5, 1}};
    const std::vector<qve::StarErasure> blend{{38, 32, 4, 1.5, 2}};
    const std::vector<qve::StarErasure> overlap{{38, 32, 4, 1.5, 0}, {39.5, 33, 4, 1.5, 0}};

    QString out = QStringLiteral("case\tstars\tspriteAlphaAtComp\tbaseAtComp\tkeepBackAtComp\tminAlpha\tpatchAtComp\tpatchAtMirror\n");
    auto row = [&](const char* name, const std::vector<qve::Star>& stars, const QStringList& cells) {
        out += QString::fromUtf8(name) + '\t' + QString::number(stars.size());
        for (const QString& cell : cells) out += '\t' + cell;
        out += '\n';
    };
    auto classical = [&](const char* name, const qve::Image& scene, const std::vector<qve::StarErasure>* list,
                         bool haloCells) {
        std::vector<qve::Star> stars;
        qve::Image starless;
        engine.detectClassical(scene, stars, starless, params, list);
        QStringList cells{fixed(largestAlphaAt(stars, kCx, kCy), 4)};
        // Halo rows put dashes in the base and keep-back columns and fill the two patch columns;
        // other rows stop after minAlpha.
        if (haloCells) {
            cells << "-" << "-" << fixed(smallestAlpha(stars), 4) << fixed(patchAt(stars, kCx, kCy), 4)
                  << fixed(patchAt(stars, kMx, kCy), 4);
        } else {
            // The detector decides the size of the starless image, so it is tested before
            // indexing; -1 marks an empty or too small one.
            const double base = starless.empty() || starless.planeSize() <= kCompanion ? -1.0 : starless.plane(0)[kCompanion];
            cells << fixed(base, 4) << "-" << fixed(smallestAlpha(stars), 4);
        }
        row(name, stars, cells);
    };
    // Lives across rows: pass1 finds it empty and pass2 receives what pass1 left, so the two rows
    // show whether repeating a detection changes the kept-back value. Those two calls must stay in
    // this order. Rows that pass null use a buffer of their own.
    qve::Image sharedKeepBack;
    auto residual = [&](const char* name, const qve::Image& scene, const std::vector<qve::StarErasure>* list,
                        bool haloCells, qve::Image* keepBack) {
        std::vector<qve::Star> stars;
        qve::Image ownKeepBack;
        qve::Image* back = keepBack ? keepBack : &ownKeepBack;
        engine.detectResidual(residualOf(scene), stars, params, nullptr, list, back, nullptr);
        QStringList cells{fixed(largestAlphaAt(stars, kCx, kCy), 4)};
        if (haloCells) {
            cells << "-" << "-" << fixed(smallestAlpha(stars), 4) << fixed(patchAt(stars, kCx, kCy), 4)
                  << fixed(patchAt(stars, kMx, kCy), 4);
        } else {
            const bool sized = back->width == scene.width && back->height == scene.height && !back->empty();
            cells << "-" << fixed(sized ? back->plane(0)[kCompanion] : -1.0, 4) << fixed(smallestAlpha(stars), 4);
        }
        row(name, stars, cells);
    };

    classical("classical_none", plain, nullptr, false);
    classical("classical_remove", plain, &remove, false);
    classical("classical_keep", plain, &keep, false);
    residual("ai_none", plain, nullptr, false, nullptr);
    residual("ai_remove", plain, &remove, false, nullptr);
    residual("ai_keep", plain, &keep, false, nullptr);
    residual("ai_keep_pass1", plain, &keep, false, &sharedKeepBack);
    residual("ai_keep_pass2", plain, &keep, false, &sharedKeepBack);
    residual("halo_none", halo, nullptr, true, nullptr);
    residual("halo_blend", halo, &blend, true, nullptr);
    classical("halo_none_classical", halo, nullptr, true);
    classical("halo_blend_classical", halo, &blend, true);
    classical("classical_overlap", plain, &overlap, false);
    return out;
}

int runEraserSelfTest(const QString& reportPath, const ErasureEngine& engine) {
    return exitCodeAfterWrite(0, writeReportFile(reportPath, eraserTable(engine)));
}

namespace {

// Five Gaussians on zero background at x = 20, 50, 80, 110 and 140, with peaks from 0.50 to 0.82.
// The factor 0.125 is 1 / (2 * 2²), so neighbours 30 pixels apart are 15 widths apart and do not
// overlap.
qve::Image stableResidual() {
    qve::Image r(160, 64, 1, 0);
    float* p = r.plane(0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 160; ++x) {
            double v = 0.0;
            for (int k = 0; k < 5; ++k) {
                const double xk = 20.0 + 30.0 * k;
                v += (0.5 + 0.08 * k) * std::exp(-((x - xk) * (x - xk) + (y - 32.0) * (y - 32.0)) * 0.125);
            }
            p[y * 160 + x] = float(std::min(1.0, v));
        }
    return r;
}

// Marks a square reaching radius plus feather around each erasure, clipped to the image. {80, 32,
// 13, 3} marks x 64 to 96 and y 16 to 48; {142, 32, 1.5, 0.5} marks x 140 to 144 and y 30 to 34.
// An erasure wholly outside marks nothing.
std::vector<uint8_t> erasureSquares(const std::vector<qve::StarErasure>& erasures, int w, int h) {
    std::vector<uint8_t> mask(std::size_t(w) * std::size_t(h), 0);
    for (const qve::StarErasure& e : erasures) {
        const double half = e.radius + e.feather;
        const int y0 = std::max(0, int(std::floor(e.y - half))), y1 = std::min(h - 1, int(std::floor(e.y + half)));
        const int x0 = std::max(0, int(std::floor(e.x - half))), x1 = std::min(w - 1, int(std::floor(e.x + half)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) mask[std::size_t(y) * w + x] = 1;
    }
    return mask;
}

// Exact sample equality; a NaN never equals anything.
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool sameSprite(const qve::Star& a, const qve::Star& b) {
    return sameSamples(a.pixels, b.pixels) && sameSamples(a.alpha, b.alpha);
}

// A fully erased star stays in the list as a placeholder, so later indices do not shift. The four
// conditions are required together.
bool fullyErased(const qve::Star& s) { return s.hidden && s.depth < 0.0f && s.pixels.empty() && s.alpha.empty(); }

}  // namespace

int eraseStableItems(QString* report, const ErasureEngine& engine) {
    int failures = 0;
    const CheckContext c{report, &failures};
    const qve::Image residual = stableResidual();
    const qve::StarDetectParams params;
    // The first erasure is centred on the star at 80 and its radius is over six widths, so it
    // takes the whole sprite. The second reaches 2 pixels from 142, just to the centre of the star
    // at 140, which must survive.
    const std::vector<qve::StarErasure> erasures{{80, 32, 13, 3, 0}, {142, 32, 1.5, 0.5, 0}};

    std::vector<qve::Star> pristine;
    engine.detectResidual(residual, pristine, params, nullptr, nullptr, nullptr, nullptr);
    appendReportLine(report, QStringLiteral("pristineCount\t%1").arg(pristine.size()));
    recordItem(c, "fiveDetected", pristine.size() == 5);

    std::vector<qve::Star> erased;
    engine.detectResidual(residual, erased, params, nullptr, &erasures, nullptr, nullptr);
    recordItem(c, "countStable", erased.size() == pristine.size());
    bool order = erased.size() == pristine.size();
    for (std::size_t i = 0; order && i < erased.size(); ++i)
        order = std::fabs(erased[i].x - pristine[i].x) <= 1e-9 && std::fabs(erased[i].y - pristine[i].y) <= 1e-9;
    recordItem(c, "orderStable", order);
    // The items below read fixed indices: 2 is taken as the star at 80 and 4 as the one at 140.
    // Testing this flag first makes a list of another length record failures instead of being
    // indexed.
    const bool five = erased.size() == 5;
    if (five) {
        const qve::Star& s = erased[2];
        float peak = 0.0f;
        for (float a : s.alpha) peak = std::max(peak, a);
        appendReportLine(report, QStringLiteral("star2Box\t%1,%2 %3x%4\tmaxAlpha\t%5")
                                     .arg(s.boxX).arg(s.boxY).arg(s.boxW).arg(s.boxH)
                                     .arg(QString::number(peak, 'g', 3)));
    }
    recordItem(c, "fullyErasedFlagged", five && fullyErased(erased[2]));
    recordItem(c, "partialNotFlagged", five && !erased[4].hidden);
    bool untouched = five && pristine.size() == 5;
    for (int i : {0, 1, 3})
        untouched = untouched && !erased[i].hidden && sameSprite(erased[i], pristine[i]);
    recordItem(c, "othersUntouched", untouched);

    qve::Image depthMap(160, 64, 1, 0);
    std::fill(depthMap.samples.begin(), depthMap.samples.end(), 0.5f);
    qve::StarDepthSettings depth;
    // Five stars less the erased one leave four, exactly this cap. If the erased star used up a
    // place, a live one would go without, and capIgnoresErased expects a depth of at least 0 for
    // all four. A copy is painted because the erased list is compared again below.
    depth.keepTop = 4;
    std::vector<qve::Star> painted = erased;
    engine.assignDepths(depthMap, painted, depth);
    recordItem(c, "erasedNotPainted", painted.size() == 5 && painted[2].depth < 0.0f);
    bool capIgnores = painted.size() == 5;
    for (int i : {0, 1, 3, 4}) capIgnores = capIgnores && painted[i].depth >= 0.0f;
    recordItem(c, "capIgnoresErased", capIgnores);

    const std::vector<uint8_t> mask = erasureSquares(erasures, 160, 64);
    std::vector<qve::Star> fresh;
    // The same erasures, limited to the marked squares. These touch the stars at 80 and 140, so
    // two stars are expected. They are counted before the splice, which may change this list.
    engine.detectResidual(residual, fresh, params, nullptr, &erasures, nullptr, &mask);
    appendReportLine(report, QStringLiteral("freshCount\t%1").arg(fresh.size()));
    recordItem(c, "roiSkipsUntouchedBlobs", fresh.size() == 2);

    // Splicing the fresh stars into the pristine list must give what full detection with erasures
    // gave: same length, hidden flags, samples and x. Redoing just the edited region depends on
    // this equality.
    std::vector<qve::Star> spliced = pristine;
    recordItem(c, "splicedBoth", engine.splice(spliced, fresh) == 2);
    bool equal = spliced.size() == erased.size();
    for (std::size_t i = 0; equal && i < spliced.size(); ++i)
        equal = spliced[i].hidden == erased[i].hidden && sameSprite(spliced[i], erased[i]) &&
                std::fabs(spliced[i].x - erased[i].x) < 1e-9;
    recordItem(c, "incrementalEqualsFull", equal);

    qve::Image classicalImage = residual;
    for (float& v : classicalImage.samples) v += 0.05f;
    std::vector<qve::Star> before, after;
    qve::Image starless;
    engine.detectClassical(classicalImage, before, starless, params, nullptr);
    engine.detectClassical(classicalImage, after, starless, params, &erasures);
    appendReportLine(report, QStringLiteral("classicalCounts\t%1\t%2").arg(before.size()).arg(after.size()));
    // The empty test matters because two detections that found nothing would also have equal
    // counts.
    recordItem(c, "classicalCountStable", !before.empty() && before.size() == after.size());
    recordItem(c, "classicalFullyErasedFlagged", std::any_of(after.begin(), after.end(), fullyErased));
    return failures;
}

int runEraseStableSelfTest(const QString& reportPath, const ErasureEngine& engine) {
    return runPatternedCheck(PrintPattern::ReportFile, reportPath, "erasestable", nullptr,
                             [&](QString* report) { return eraseStableItems(report, engine); });
}

QString eraseIoReport(const ParamTextEngine& text) {
    QString report;
    auto line = [&](const char* key, const QString& value) { appendReportLine(&report, QString::fromUtf8(key) + '\t' + value); };
    auto flag = [](bool b) { return QString(b ? "1" : "0"); };

    qve::QVParams written;
    written.anchorDistancePc = 1686.31f;
    written.anchorDistanceUnit = 2;
    written.starCatalogKeepBright = false;
    written.starCatalogKeepPick = 1;
    written.starCatalogKeepMetric = 0;
    written.starCatalogKeepPercent = 2.5f;
    written.starCatalogKeepCount = 125;
    // One record for each of the modes 0, 1 and 2. Values such as 3999.875 are exact binary
    // fractions, so the round trip can be compared with ==; the anchor distance 1686.31 has no
    // exact float and gets a tolerance of 0.01.
    written.starErasures = {{1234.5, 987.25, 4.5, 1.5, 0}, {12.125, 3999.875, 2.25, 0.75, 1}, {7.0, 8.0, 3.0, 1.5, 2}};
    const QString foreignLine = QStringLiteral("someForeignKey=42");

    const QString t = text.write(written, QStringList{foreignLine});
    qve::QVParams back;
    QStringList foreign;
    text.read(t, back, &foreign);

    line("wroteKey", flag(t.contains(QStringLiteral("starErasures="))));
    line("onOneLine", flag(t.count(QStringLiteral("starErasures=")) == 1));
    line("count", QString::number(back.starErasures.size()));
    line("foreignKept", flag(foreign.contains(foreignLine, Qt::CaseSensitive)));

    appendReportLine(&report, QStringLiteral("idx\tx\ty\tradius\tfeather\tmode\texact"));
    // Walks the records that came back: a surplus one has no partner and shows exact 0, while a
    // lost one shows in the count line.
    for (std::size_t i = 0; i < back.starErasures.size(); ++i) {
        const qve::StarErasure& e = back.starErasures[i];
        bool exact = false;
        if (i < written.starErasures.size()) {
            const qve::StarErasure& w = written.starErasures[i];
            exact = e.x == w.x && e.y == w.y && e.radius == w.radius && e.feather == w.feather && e.mode == w.mode;
        }
        appendReportLine(&report, QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                                      .arg(i).arg(fixed(e.x, 6), fixed(e.y, 6), fixed(e.radius, 6), fixed(e.feather, 6))
                                      .arg(e.mode).arg(exact ? 1 : 0));
    }
    line("emptyOmitsKey", flag(!text.write(qve::QVParams{}, {}).contains(QStringLiteral("starErasures"))));
    line("anchorDistRt", flag(std::fabs(double(back.anchorDistancePc) - 1686.31) <= 0.01 && back.anchorDistanceUnit == 2));
    line("keepBrightRt", flag(!back.starCatalogKeepBright && back.starCatalogKeepPick == 1 &&
                              back.starCatalogKeepMetric == 0 &&
                              std::fabs(double(back.starCatalogKeepPercent) - 2.5) <= 1e-6 &&
                              back.starCatalogKeepCount == 125));

    qve::QVParams bad;
    // Four records: a good one, one with two fields instead of five, one with radius 0 and one
    // with mode 99. The first and last are expected to survive, so the count below is of records
    // kept and should read 2, the second with mode 0.
    text.read(QStringLiteral("starErasures=1,2,3,4,0;9,9;0,0,0,1,0;5,6,7,8,99\n"), bad, nullptr);
    line("badRecordsSkipped", QString::number(bad.starErasures.size()));
    line("zeroRadiusRejected", flag(std::none_of(bad.starErasures.begin(), bad.starErasures.end(),
                                                 [](const qve::StarErasure& e) { return e.radius <= 0.0; })));
    line("unknownModeIsRemove", flag(bad.starErasures.size() == 2 && bad.starErasures[1].mode == 0));
    return report;
}

int runEraseIoSelfTest(const QString& reportPath, const ParamTextEngine& text) {
    return exitCodeAfterWrite(0, writeReportFile(reportPath, eraseIoReport(text)));
}
