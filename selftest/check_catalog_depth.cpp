/*
 * Checks the catalogue star depths by comparing runs with each other, not with stored numbers.
 * Both image checks fill one scene in a fixed order: settings, image with its solution, catalogue
 * set, detection with the depth map, then an assignment that writes depths into the scene's stars.
 * The first check repeats that assignment without and with a match cache and compares signatures
 * of the depths, while the second draws the matches as rings. The table check reads no input
 * files: it builds stars and a match by hand and returns the table text without judging it.
 */
#include "selftest/check_catalog_depth.h"

#include "astrometry/catalog_set.h"
#include "astrometry/manual_solve.h"
#include "astrometry/wcs_handle.h"
#include "engine/depth_cues.h"
#include "engine/image.h"
#include "engine/params.h"
#include "files/xisf_reader.h"
#include "selftest/check_harness.h"
#include "stars/catalog_star_depths.h"
#include "stars/classical_detection.h"
#include "windows/star_table_rows.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// What both image checks prepare: the image, its solution, the set, the
// stars, the depth map and the first assignment.
struct DepthScene {
    qve::Image image;
    qve::Wcs wcs;
    qve::StarCatalogSet set;
    std::vector<qve::Star> stars;
    qve::Image depth;
    qve::StarDepthSettings depthSettings;
    qve::CatalogDepthSettings catalogSettings;
};

constexpr double kEpoch = 2016.0;

void prepareSettings(DepthScene& scene) {
    scene.depthSettings.mode = 3;
    scene.depthSettings.plane = 0.9f;
    scene.depthSettings.range = 0.6f;
    scene.depthSettings.floatation = 1.0f;
    scene.depthSettings.nearPull = 0.0f;
    scene.depthSettings.keepTop = 0;
    qve::CatalogDepthSettings& c = scene.catalogSettings;
    c.unmatched = 0;
    c.keepBright = 1;
    c.keepPick = 0;
    c.keepMetric = 1;
    c.keepPercent = 1.0f;
    c.keepCount = 50;
    c.depthScale = 0;
    c.exaggeration = 1.0f;
    c.absNearPc = 3.0f;
    c.absFarPc = 5000.0f;
    c.limitMag = 18.0f;
}

// Needs the image loaded. It fills the star list and the depth map that the assignment reads, so
// it has to run before the first assign.
void detectAndMap(DepthScene& scene) {
    qve::StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.maxStarRadius = 100000;
    qve::Image starless;
    qve::detectStars(scene.image, scene.stars, starless, params, nullptr);
    const qve::QVParams defaults;
    // Detection can leave no starless image; the full image then stands in, so a depth map is
    // still built.
    qve::buildDepthMap(starless.empty() ? scene.image : starless, defaults, qve::DepthInputs{}, scene.depth);
}

// Depths are written into scene.stars in place, so each call replaces what the last one left; take
// a signature before calling again.
bool assign(DepthScene& scene, qve::CatalogDepthFit* fit, qve::StarCatalogMatch* cache,
            CatalogDepthAssigner assigner = &qve::assignCatalogStarDepths) {
    return assigner(scene.depth, scene.stars, scene.depthSettings, scene.catalogSettings,
                                        scene.wcs, scene.set, kEpoch, fit, cache);
}

// Condenses the painted depths into text that can be compared. Each depth is weighted by its
// position, so two stars trading depths changes the sum: depths 0.5, -1, 0.25 give painted=2 and
// 1*0.5 + 3*0.25 = 1.250.
QString starDepthSignature(const std::vector<qve::Star>& stars) {
    int painted = 0;
    double fp = 0.0;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        if (stars[i].depth < 0.0f) continue;
        ++painted;
        fp += double(i + 1) * double(stars[i].depth);
    }
    return QStringLiteral("painted=%1 fp=%2").arg(painted).arg(fp, 0, 'f', 3);
}

}  // namespace

DepthCheckOutcome runCatDepthSelfTest(const QString& catalogPath, const QString& imagePath,
                                      CatalogDepthAssigner assigner) {
    DepthCheckOutcome outcome;
    QTextStream out(&outcome.report);
    DepthScene scene;
    prepareSettings(scene);
    std::string error;
    if (!loadXisf(imagePath.toStdString(), scene.image, scene.wcs, &error)) {
        out << "FAIL load image: " << QString::fromStdString(error) << "\n";
        outcome.code = 2;
        return outcome;
    }
    out << "image: " << imagePath << "  " << scene.image.width << "x" << scene.image.height
        << " ch=" << scene.image.channels << "  wcs=" << (scene.wcs.valid ? "YES" : "NO") << "\n";
    double ra = 0.0, dec = 0.0;
    if (scene.wcs.valid && scene.wcs.center(&ra, &dec))
        out << "  field center: ra=" << ra << " dec=" << dec << "  searchRadius=" << scene.wcs.searchRadiusDeg()
            << " deg\n";
    std::string messages;
    if (!qve::openCatalogSet(scene.set, catalogPath.toStdString(), true, &messages, std::string())) {
        out << "FAIL open catalog: " << QString::fromStdString(messages) << "\n";
        outcome.code = 2;
        return outcome;
    }
    detectAndMap(scene);
    out << "  detected stars: " << qsizetype(scene.stars.size()) << "\n";
    qve::CatalogDepthFit fit;
    const bool ok = assign(scene, &fit, nullptr, assigner);
    // The baseline from a run without a cache, taken before the later assignments overwrite the
    // depths.
    const QString s0 = starDepthSignature(scene.stars);
    out << "  assignCatalogStarDepths: " << (ok ? "OK" : "fell back (unusable)") << "\n";
    if (ok) {
        out << "  matched: " << fit.matchedCount << " of " << fit.starCount << "  (+" << fit.brightInField
            << " Hipparcos bright in frame)\n";
        out << "  real distance span: " << fit.nearestPc << " .. " << fit.farthestPc << " pc\n";
        out << "  Hipparcos matches: " << qsizetype(std::count(fit.source.begin(), fit.source.end(), uint8_t(2))) << "\n";
        int k = 0;
        float lo = 0.0f, hi = 0.0f;
        for (const qve::Star& s : scene.stars) {
            if (s.depth < 0.0f) continue;
            // The first painted star seeds both ends, so the initial 0 does not slip into the
            // range; with none painted it reads 0 .. 0.
            lo = k == 0 ? s.depth : std::min(lo, s.depth);
            hi = k == 0 ? s.depth : std::max(hi, s.depth);
            ++k;
        }
        out << "  sprite depth range: " << lo << " .. " << hi << "  (" << k << " painted, "
            << (int(scene.stars.size()) - k) << " culled/omitted)\n";
        out << "  status: " << QString::fromStdString(fit.description) << "\n";

        // Starts out empty: the first assignment below fills it, the second reuses it, and both
        // must give the baseline signature.
        qve::StarCatalogMatch match;
        qve::CatalogDepthFit scratch;
        assign(scene, &scratch, &match, assigner);
        const QString s1 = starDepthSignature(scene.stars);
        assign(scene, &scratch, &match, assigner);
        const QString s2 = starDepthSignature(scene.stars);
        out << "  cache: no-cache [" << s0 << "]  populate [" << s1 << "]  reuse [" << s2 << "]\n";
        out << (s0 == s1 && s1 == s2 ? "  PASS cache reuse is identical to a fresh match\n"
                                     : "  FAIL cache reuse diverged\n");
        const std::string key = match.key;
        // Exaggeration belongs to the mapping, not to the match. The depths must therefore change
        // while the cache key stays the same; either one alone is a failure.
        scene.catalogSettings.exaggeration = 3.0f;
        assign(scene, &scratch, &match, assigner);
        const QString s3 = starDepthSignature(scene.stars);
        const bool keyKept = match.key == key;
        out << "  remap (exaggeration 1->3): [" << s3 << "]  matchSigUnchanged=" << (keyKept ? "yes" : "no") << "\n";
        out << (s3 != s2 && keyKept ? "  PASS mapping change re-maps on the cached match\n"
                                    : "  FAIL mapping change did not behave as expected\n");
    }
    out << (ok ? "DONE\n" : "DONE (graceful fallback)\n");
    outcome.code = 0;
    return outcome;
}

// The check itself returns 0 even when a comparison failed, so callers need this step. The search
// relies on the line break and two-space indent in front of FAIL; changing that layout in the
// report would turn a failure into a pass.
int catDepthExitCode(const DepthCheckOutcome& outcome) {
    if (outcome.code != 0) return outcome.code;
    // The cache and remap comparisons write their verdict as a line only; a
    // failed one is no pass.
    return outcome.report.contains(QStringLiteral("\n  FAIL ")) ? 1 : 0;
}

// Returns 2 when the image or the set cannot be opened, 1 when the assignment falls back, else 0.
// A picture that could not be saved shows only in the written flag, not in the code.
DepthCheckOutcome runOverlaySelfTest(const QString& catalogPath, const QString& imagePath, const QString& picturePath) {
    DepthCheckOutcome outcome;
    DepthScene scene;
    prepareSettings(scene);
    std::string error;
    if (!loadXisf(imagePath.toStdString(), scene.image, scene.wcs, &error) ||
        !qve::openCatalogSet(scene.set, catalogPath.toStdString(), true, &error, std::string())) {
        printToStderr(QStringLiteral("overlay: %1\n").arg(QString::fromStdString(error)));
        outcome.code = 2;
        return outcome;
    }
    detectAndMap(scene);
    qve::CatalogDepthFit fit;
    if (!assign(scene, &fit, nullptr)) {
        outcome.code = 1;
        return outcome;
    }
    QImage picture = qve::toQImage(scene.image);
    const int W = picture.width(), H = picture.height();
    // Shrinks so that the longer side is at most 1800 and never enlarges: 3600x2400 gives 0.5 and
    // 1800x1200. Star positions and boxes are in full-size pixels and need the same factor when
    // drawn.
    const double d = std::min(1.0, 1800.0 / double(std::max(W, H)));
    if (d < 1.0)
        picture = picture.scaled(int(W * d), int(H * d), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The rings are told apart by colour, so a picture in another format, such as greyscale, is
    // converted first.
    if (picture.format() != QImage::Format_RGB888 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = picture.width(), h = picture.height();
    int gaia = 0, hip = 0, unmatched = 0;
    {
        // The enclosing block ends the painter before the picture is copied and saved.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(0.6);
        painter.setBrush(Qt::NoBrush);
        const double floorRadius = std::max(w / 200, 4);
        const int penWidth = std::max(w / 600, 2);
        for (std::size_t i = 0; i < scene.stars.size(); ++i) {
            const qve::Star& star = scene.stars[i];
            // A star beyond the end of the source list counts as unmatched instead of reading past
            // it.
            const int s = i < fit.source.size() ? fit.source[i] : 0;
            QColor colour;
            // A matched star without a depth is neither drawn nor counted, while an unmatched one
            // is drawn whatever its depth. The three counts can thus add up to less than the star
            // total.
            if (s != 0 && star.depth < 0.0f) continue;
            if (s == 2) {
                colour = QColor(0, 217, 255);
                ++hip;
            } else if (s != 0) {
                colour = QColor(26, 255, 51);
                ++gaia;
            } else {
                colour = QColor(255, 153, 0);
                ++unmatched;
            }
            // Half the longer box side, scaled, plus 2 pixels, then held between the floor and a
            // sixth of the longer picture side. At 1800x1200 and factor 0.5 a 40-pixel box gives
            // 12, and a 10-pixel box gives 4.5, raised to 9.
            double r = std::max(star.boxW, star.boxH) * 0.5 * d + 2.0;
            r = std::min(std::max(r, floorRadius), std::max(w, h) / 6.0);
            painter.setPen(QPen(colour, penWidth));
            painter.drawEllipse(QPointF(star.x * d, star.y * d), r, r);
        }
    }
    // Cuts a window of at most 1100x850 from the middle: a width of 1800 gives left = 900 - 550 =
    // 350. The ring counts still cover the whole scaled picture.
    const int cw = std::min(w, 1100), ch = std::min(h, 850);
    const int left = cw / 2 >= w / 2 ? 0 : w / 2 - cw / 2;
    const int top = ch / 2 >= h / 2 ? 0 : h / 2 - ch / 2;
    outcome.written = saveCheckImage(picture.copy(left, top, cw, ch), picturePath);
    outcome.report = QStringLiteral("overlay full %1x%2 -> capped %3x%4  gaia=%5 hip=%6 unmatched=%7\n")
                         .arg(W).arg(H).arg(w).arg(h).arg(gaia).arg(hip).arg(unmatched);
    outcome.code = 0;
    return outcome;
}

namespace {

// The box is 2 by 2, so alpha takes 4 values and pixels 4 per channel, 12 for a three-channel
// star.
qve::Star makeTableStar(double x, double y, float depth, int channels, std::vector<float> pixels,
                        std::vector<float> alpha) {
    qve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.channels = channels;
    s.boxX = 0;
    s.boxY = 0;
    s.boxW = 2;
    s.boxH = 2;
    s.brightness = 0.0f;
    s.pixels = std::move(pixels);
    s.alpha = std::move(alpha);
    return s;
}

// Restores the default locale however the check leaves.
class DefaultLocaleScope {
public:
    // The old default has to be read before the body replaces it; the initialiser list runs first.
    explicit DefaultLocaleScope(const QLocale& locale) : previous_(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocaleScope() { QLocale::setDefault(previous_); }
    // A copy would restore the locale a second time when it ends.
    DefaultLocaleScope(const DefaultLocaleScope&) = delete;
    DefaultLocaleScope& operator=(const DefaultLocaleScope&) = delete;

private:
    QLocale previous_;
};

}  // namespace

DepthCheckOutcome runStarTableSelfTest() {
    // German writes a decimal comma, so formatting that follows the default locale shows in the
    // table. The object must outlive the building of both the rows and the text.
    const DefaultLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<qve::Star> stars = {
        makeTableStar(10, 20, 0.25f, 1, {1, 2, 3, 4}, {1, 0.5f, 0, 1}),
        makeTableStar(30.5, 40.5, 0.5f, 3, {5, 1, 2, 3, 9, 4, 1, 0, 0, 7, 2, 6}, {1, 0.5f, 1, 0}),
        makeTableStar(50, 60, -1.0f, 1, {1, 1, 1, 1}, {1, 1, 1, 1}),
        makeTableStar(70, 80, 0.9f, 1, {2, 2, 2, 2}, {0.5f, 0.5f, 0.5f, 0.5f}),
    };
    // This star has no match below but carries a distance of its own.
    stars[3].distancePc = 250.0f;
    qve::StarCatalogMatch match;
    // These lists run parallel to the stars, one entry each in the same order; NaN stands for the
    // values an unmatched star lacks.
    match.source = {1, 2, 0, 0};
    match.logDistances = {0, 0, 0, 0};
    match.distances = {100, 25, 0, 0};
    match.raDeg = {123.456789, 200, nan, nan};
    match.decDeg = {-12.345678, 45, nan, nan};
    match.magnitudes = {14.5f, 3.25f, float(nan), float(nan)};
    qve::Wcs wcs;
    qve::solveFromReferencePoints({{100, 100, 10, 20}, {3900, 100, 10.5, 20}, {100, 2900, 10, 19.6},
                                   {3900, 2900, 10.5, 19.6}},
                                  4000, 3000, &wcs);
    const std::vector<StarTableRow> rows = buildStarTableRows(stars, match, wcs, nullptr);
    // One source entry fewer than there are stars, as when the star list changed after matching.
    // The rows that still claim a match are counted for the report.
    qve::StarCatalogMatch stale = match;
    stale.source.pop_back();
    int staleMatched = 0;
    for (const StarTableRow& row : buildStarTableRows(stars, stale, wcs, nullptr))
        if (row.source == 1 || row.source == 2) ++staleMatched;
    DepthCheckOutcome outcome;
    QTextStream out(&outcome.report);
    out << "wcsValid\t" << (wcs.valid ? 1 : 0) << "\n";
    out << "rows\t" << qsizetype(rows.size()) << "\n";
    out << "staleRowsMatched\t" << staleMatched << "\n";
    out << "---\n";
    out << starTableToText(rows);
    outcome.code = 0;
    return outcome;
}
