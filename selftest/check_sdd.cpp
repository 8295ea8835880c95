/*
 * Takes one image through star detection, depth map and catalogue matching, then draws the outcome
 * in a window that is grabbed without being shown. The star vector carries the data: detection
 * fills it, the assign step gives the stars depths, and the fit reads them back. The returns of
 * the check go through finishSdd, so the report is written on failures too. Both pictures come
 * from the same window, so the first grab has to come before the checkbox is switched.
 */
#include "selftest/check_sdd.h"

#include "editors/sdd_window.h"
#include "engine/depth_cues.h"
#include "engine/params.h"
#include "files/xisf_reader.h"
#include "selftest/check_harness.h"
#include "stars/classical_detection.h"

#include <QCheckBox>
#include <QPixmap>

CatalogDepthStep programCatalogDepthStep() {
    return [](const qve::Image& depthMap, std::vector<qve::Star>& stars, const qve::StarDepthSettings& depth,
              const qve::CatalogDepthSettings& settings, const qve::Wcs& wcs, const qve::StarCatalogSet& set,
              double epoch, qve::CatalogDepthFit* report) {
        return qve::assignCatalogStarDepths(depthMap, stars, depth, settings, wcs, set, epoch, report, nullptr);
    };
}

namespace {

// Early exits pass true for picturesSaved, since no picture was tried yet. The report is written
// before the two flags are joined, so a failed picture cannot stop it.
int finishSdd(const QString& reportPath, const QString& report, int code, bool picturesSaved) {
    const bool written = writeReportFile(reportPath, report);
    return exitCodeAfterWrite(code, written && picturesSaved);
}

}  // namespace

int runSddSelfTest(const QString& cataloguePath, const QString& imagePath, const QString& prefix,
                   const CatalogDepthStep& assign) {
    const QString reportPath = prefix + QStringLiteral(".txt");
    QString report;

    qve::Image image;
    qve::Wcs wcs;
    std::string error;
    if (!loadXisf(imagePath.toStdString(), image, wcs, &error)) {
        report += QStringLiteral("FAIL load: %1\n").arg(QString::fromStdString(error));
        return finishSdd(reportPath, report, 2, true);
    }
    qve::StarCatalogSet catalogs;
    if (!qve::openCatalogSet(catalogs, cataloguePath.toStdString(), true, &error, "")) {
        report += QStringLiteral("FAIL catalog: %1\n").arg(QString::fromStdString(error));
        return finishSdd(reportPath, report, 2, true);
    }

    qve::StarDetectParams detect;
    detect.bgScale = 6.0f;
    detect.threshold = 3.0f;
    detect.minBrightness = 0.02f;
    detect.maxStarRadius = 100000;
    std::vector<qve::Star> stars;
    qve::Image starless;
    qve::detectStars(image, stars, starless, detect, nullptr);
    // Detection can leave the starless image empty; the depth map is then built from the loaded
    // image, stars included.
    const bool starlessUsable = starless.width >= 1 && starless.height >= 1 && starless.channels >= 1;
    qve::Image depthMap;
    qve::buildDepthMap(starlessUsable ? starless : image, qve::QVParams{}, qve::DepthInputs{}, depthMap);

    qve::StarDepthSettings depth;
    depth.mode = 3;
    depth.plane = 0.9f;
    depth.range = 0.6f;
    depth.floatation = 1.0f;
    depth.nearPull = 0.0f;
    depth.keepTop = 0;
    qve::CatalogDepthSettings settings;
    settings.unmatched = 0;
    settings.keepBright = 1;
    settings.keepPick = 0;
    settings.keepMetric = 1;
    settings.keepPercent = 1.0f;
    settings.keepCount = 50;
    settings.depthScale = 0;
    settings.exaggeration = 1.0f;
    settings.absNearPc = 3.0f;
    settings.absFarPc = 5000.0f;
    settings.limitMag = 18.0f;
    qve::CatalogDepthFit fit;
    if (!assign(depthMap, stars, depth, settings, wcs, catalogs, 2016.0, &fit)) {
        report += QStringLiteral("FAIL match (no usable catalog depth)\n");
        return finishSdd(reportPath, report, 1, true);
    }

    // Both lists grow together, so an index means the same star in each; stars with a negative
    // depth go into neither. Depths 0.4, -1, 0.7 with sources 1, 1, 0 give painted {0.4, 0.7} and
    // distances {the first star's, 0.0}, where 0.0 marks a star without a match.
    std::vector<float> painted;
    std::vector<double> distances;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        if (stars[i].depth < 0.0f) continue;
        painted.push_back(stars[i].depth);
        const bool matched = i < fit.source.size() && fit.source[i] != 0 && i < fit.distances.size();
        distances.push_back(matched ? fit.distances[i] : 0.0);
    }

    // The fit is a line through log10 of the distance: slope -2 and intercept 3 put depth 0.5 at
    // 10^2 = 100 pc. A failed fit is reported and handed to the window as not valid, but the check
    // goes on.
    double slope = 0.0, intercept = 0.0, minDepth = 0.0, maxDepth = 0.0, nearPc = 0.0, farPc = 0.0;
    const bool fitValid = qve::catalogDepthFit(stars, fit, &slope, &intercept, &minDepth, &maxDepth, &nearPc, &farPc);
    report += QStringLiteral("  depth->distance fit: ") + (fitValid ? "OK" : "FAIL");
    if (fitValid)
        report += QStringLiteral("  log10(pc)=%1*depth+%2  depth[%3..%4]")
                      .arg(slope, 0, 'f', 3).arg(intercept, 0, 'f', 3).arg(minDepth, 0, 'f', 2).arg(maxDepth, 0, 'f', 2);
    report += '\n';

    SddWindow window(nullptr);
    window.resize(720, 380);
    window.setData(painted, 0.5, 0.6, distances, fitValid, slope, intercept, -1.0, QString(), -1.0);
    const QString depthPicture = prefix + QStringLiteral("_depth.png");
    const QString distPicture = prefix + QStringLiteral("_dist.png");
    bool saved = saveCheckImage(window.grab(), depthPicture);
    int switched = 0;
    // The box is found by its visible text, so a new label there leaves switched at 0. A disabled
    // box is left alone: setChecked would work on it too and show a mode the user cannot reach.
    for (QCheckBox* box : window.findChildren<QCheckBox*>()) {
        if (!box->text().contains(QStringLiteral("Real distance"))) continue;
        report += QStringLiteral("  Real-distance toggle: %1\n").arg(box->isEnabled() ? "enabled" : "DISABLED");
        if (box->isEnabled()) {
            box->setChecked(true);
            ++switched;
        }
    }
    // The save stands left of && so that the second picture is written even when the first one
    // failed.
    saved = saveCheckImage(window.grab(), distPicture) && saved;

    report += QStringLiteral("  painted stars: %1  matched: %2  dist span: %3..%4 pc\n")
                  .arg(painted.size()).arg(fit.matchedCount)
                  .arg(QString::number(fit.nearestPc, 'g', 6), QString::number(fit.farthestPc, 'g', 6));
    report += QStringLiteral("  grabbed: %1_depth.png and _dist.png (%2)\n")
                  .arg(prefix, switched ? "distance mode on" : "distance mode UNAVAILABLE");
    report += switched ? QStringLiteral("DONE\n") : QStringLiteral("DONE (distance toggle not available!)\n");
    return finishSdd(reportPath, report, 0, saved);
}
