// The depth map of the document in three cached stages (cues, structure,
// depth model), each kept under a text key of what went into it, and the
// small services around it: whether a view needs depth, the histogram, the
// distance-to-depth mapping, the manual distance, the structure marker, the
// luminance guide and the colour-depth settings key.
#include "mainwindow/main_window.h"

#include "engine/ai_depth.h"
#include "engine/eye_renderer.h"
#include "engine/plane_store.h"
#include "mainwindow/distance_text.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_layers.h"
#include "stars/starless_ai.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {


}  // namespace

// Full key for one stage, detector settings included. The three stages ask with (false, false),
// (false, true) and (true, true), so each later key holds every part of the one before it.
QString MainWindow::depthCacheKey(bool withModel, bool withStructure) const {
    return depthKeyText(withModel, withStructure, true);
}

// Writes down whatever can change a stage's pixels, and leaves out settings that are switched off
// or weigh nothing, so moving an idle slider rebuilds nothing. A new input to a depth stage must
// be added here, or the cached plane outlives the change. Without withDetection the classical
// detector's settings drop out, which depthStageInputsOf relies on.
QString MainWindow::depthKeyText(bool withModel, bool withStructure, bool withDetection) const {
    const qve::QVParams& p = doc.params;
    QStringList t;
    // Every key opens with the document generation, so a plane built for one generation can't
    // match a key of another, even with identical settings.
    t << QStringLiteral("v") << QString::number(documentGeneration);
    const bool separated = starSeparationOn() || (p.syntheticStarsEnabled && img.sourceWcs.valid);
    t << (separated ? QStringLiteral("c1") : QStringLiteral("c0"));
    // The structure and AI weights count only while luminance is enabled. With no cue active, the
    // detector, pair and erasure details stay out of the key and can change without a rebuild.
    const bool cues = (p.luminanceEnabled && (p.luminanceWeight > 0 || p.structureWeight > 0 || p.aiDepthWeight > 0)) ||
                      (p.narrowbandEnabled && p.narrowbandWeight > 0) ||
                      (p.colorDepthEnabled && p.colorDepthWeight > 0);
    if (separated && cues) {
        const bool ai = aiStarsInUse();
        const bool pair = img.pairMode && !img.starlessLayer.empty();
        // Detector settings matter only where the classical detection made the starless image, not
        // with AI stars in use or a loaded starless and stars pair.
        if (!ai && !pair && withDetection) {
            const qve::StarDetectParams d = starDetectParamsFromControls();
            t << keyNumber(d.bgScale) << keyNumber(d.threshold) << keyNumber(d.minBrightness)
              << QString::number(d.maxStarRadius);
        }
        t << (ai ? QStringLiteral("ai1") : QStringLiteral("ai0"));
        t << (pair ? QStringLiteral("ps1") : QStringLiteral("ps0"));
        // Erasures change the working image the cues are read from (the
        // classical starless output, the light handed back to the
        // background), so they belong to the cue key whenever there are any,
        // unless synthetic stars really replace the detection: that needs
        // the catalogue as well, and without it detection runs with them.
        const bool syntheticInEffect = p.syntheticStarsEnabled && img.sourceWcs.valid && !catalogSet.catalogs.empty();
        if (!syntheticInEffect && !p.starErasures.empty()) t << erasureKey(p.starErasures);
    }
    if (p.luminanceEnabled) {
        t << QStringLiteral("L") << keyNumber(p.luminanceWeight) << keyNumber(p.structureWeight);
        // The AI part needs the model to be present as well as a weight, so a model that appears
        // or goes away changes the key.
        if (p.aiDepthWeight > 0 && AiDepth::modelExists()) t << QStringLiteral("A") << keyNumber(p.aiDepthWeight);
    }
    if (p.narrowbandEnabled && p.narrowbandWeight > 0)
        t << QStringLiteral("N") << keyNumber(p.narrowbandWeight) << QString::number(p.nearChannel)
          << QString::number(p.farChannel);
    if (p.colorDepthEnabled && p.colorDepthWeight > 0)
        t << QStringLiteral("C") << keyNumber(p.colorDepthWeight) << keyNumber(p.colorDepthGamma)
          << keyNumber(p.colorDepthSmoothness) << keyNumber(p.colorDepthGaussian)
          << QString::fromStdString(p.colorDepthEntries);
    // Only the settings of the external map are in the key, not its pixels. Putting another map in
    // place under the same generation and settings needs the stored keys cleared, or the old depth
    // stays.
    if (p.depthMapEnabled && p.depthMapBlend > 0 && !doc.externalDepth.empty())
        t << QStringLiteral("D") << keyNumber(p.depthMapBlend) << QString::number(p.depthMapMode)
          << keyNumber(p.paintedSmoothness) << keyNumber(p.paintedGamma);
    // The depth actions are represented by depthModelRevision alone, so an edit to
    // tied.depthActions must also change that number to be seen here.
    if (withModel && p.depthModelEnabled && p.depthModelBlend > 0 && !tied.depthActions.empty())
        t << QStringLiteral("M") << keyNumber(p.depthModelBlend) << QString::number(p.depthModelMode)
          << QString::number(depthModelRevision);
    // Kept out of the cue key, so moving the fit, anchor, thickness or floor reuses the cue plane
    // and starts again from the structure stage.
    if (withStructure && p.resolveDistance && p.objectFit > 0)
        t << QStringLiteral("O") << keyNumber(p.objectFit) << keyNumber(p.manualAnchorDepth)
          << keyNumber(p.objectThickness) << (p.floorAuto ? QStringLiteral("fa") : QStringLiteral("fm"))
          << keyNumber(p.backgroundFloor);
    // Written whatever is switched on, so a change to one of these rebuilds all three stages.
    t << QStringLiteral("G") << keyNumber(p.structureScale)
      << (p.invertDepth ? QStringLiteral("1") : QStringLiteral("0")) << keyNumber(p.smoothness)
      << keyNumber(p.edgePreservation) << keyNumber(p.depthGamma);
    // The separator keeps neighbouring numbers apart: 1 then 23 and 12 then 3 would otherwise both
    // read 123. A key for generation 7 without star separation begins v|7|c0.
    return t.join(QLatin1Char('|'));
}

// The result points into doc and img and owns nothing, so it must not outlive those images or be
// kept while they are replaced. An empty image leaves its field unset.
qve::DepthInputs MainWindow::depthInputs() const {
    qve::DepthInputs inputs;
    if (!doc.externalDepth.empty()) inputs.externalDepth = &doc.externalDepth;
    if (!img.aiDepthMap.empty()) inputs.aiDepth = &img.aiDepthMap;
    return inputs;
}

// Keeps img.aiDepthMap in step with the working image, running the model only when its own key
// changes. When the map isn't wanted or can't be made, it is dropped together with its key.
void MainWindow::ensureAiDepth() {
    if (!doc.params.luminanceEnabled || !(doc.params.aiDepthWeight > 0) || !AiDepth::modelExists() || img.workingImage.empty()) {
        img.aiDepthMap = qve::Image();
        img.aiDepthKey.clear();
        return;
    }
    // The weight is left out on purpose: it changes how the cues use the map, not the map, so
    // moving it rebuilds the cues without another model run.
    QString key = QStringLiteral("v%1|%2x%3").arg(documentGeneration).arg(img.workingImage.width).arg(img.workingImage.height);
    const bool separated = starSeparationOn() || (doc.params.syntheticStarsEnabled && img.sourceWcs.valid);
    if (separated) {
        const bool ai = aiStarSeparationChecked() && StarlessAI::available() && img.aiSeparationDone;
        key += QStringLiteral("|c1") + (ai ? QStringLiteral("|ai1") : QStringLiteral("|ai0"));
    } else {
        key += QStringLiteral("|c0");
    }
    key += QStringLiteral("|dk") + img.starsKey;
    if (key == img.aiDepthKey && !img.aiDepthMap.empty()) return;

    busyStatus(QStringLiteral("Running AI depth..."));
    qve::Image result;
    std::string reason;
    ++buildCounts.aiDepth;
    // The model writes into a local image, and img.aiDepthMap takes it over only on success, so a
    // partly written result is never cached.
    if (AiDepth::run(img.workingImage, img.workingImage.width, img.workingImage.height, result, &reason)) {
        img.aiDepthMap = std::move(result);
        img.aiDepthKey = key;
    } else {
        // With the map emptied, depthInputs leaves aiDepth unset and the cue build goes on without
        // it.
        img.aiDepthMap = qve::Image();
        img.aiDepthKey.clear();
        statusBar()->showMessage(QStringLiteral("AI depth failed: %1").arg(QString::fromStdString(reason)));
    }
}

// Pairs a stage's full key with a second text in which the working image's revision takes the
// place of the detector settings that produced it. Call it right after a build, so the revision
// recorded is the one the stage was built from.
DepthStageInputs MainWindow::depthStageInputsOf(const QString& key, bool withModel, bool withStructure) const {
    return {key, depthKeyText(withModel, withStructure, false) + QStringLiteral("|w") +
                     QString::number(img.workingRevision)};
}

// Tells whether a stage may be kept, and may update its records while doing so. Example: the
// detection threshold changes, detection runs again and the working revision stays at 12. The full
// keys differ, but both second texts end in w12, so the stage holds; at revision 13 it is rebuilt.
// It doesn't look at the pixels, so callers also test the plane for being empty.
bool MainWindow::depthStageHolds(const QString& key, QString& storedKey, DepthStageInputs& stage, bool withModel,
                                 bool withStructure) {
    if (key == storedKey) return true;
    // The detection's settings stand for the working image the detection
    // made; where a new detection gave that image again (its revision
    // kept), the stage's inputs did not change. Only a key this record
    // confirmed counts: one reset or replaced from outside does not.
    if (storedKey.isEmpty() || storedKey != stage.key || img.workingRevision == 0) return false;
    if (depthStageInputsOf(key, withModel, withStructure).sameWorking != stage.sameWorking) return false;
    // Adopting the new key in both places lets the next call match at once, and keeps storedKey
    // equal to stage.key, without which this path would refuse the stage from then on.
    storedKey = key;
    stage.key = key;
    return true;
}

// Brings the first two stages up to date in order, since the structure fit reads the cue plane.
// Both callbacks may be empty.
void MainWindow::updateCueAndStructureStages(const std::function<void(double)>& progress,
                                             const std::function<void(const std::string&)>& stage) {
    // Must come before the cue build, because depthInputs hands over whatever AI map is in img at
    // that moment.
    ensureAiDepth();
    const QString cueKey = depthCacheKey(false, false);
    if (!depthStageHolds(cueKey, img.cueDepthKey, img.cueStage, false, false) || img.cueDepth.empty()) {
        // A render without a progress window reports in the status bar;
        // the depth editor's quiet request reports nothing.
        if (stage && !renderProgress) busyStatus(QStringLiteral("Building depth map..."));
        // Tells the scratch which working image this build reads, so that what it keeps between
        // calls can be matched to a revision.
        cueScratch.sourceRevision = img.workingRevision;
        // The spare holds an earlier working picture: the lightness goes
        // by it rather than by a copy of its own.
        cueScratch.priorSource = &spareWorking;
        cueScratch.priorRevision = spareWorkingRevision;
        // The smoothing's three working planes hold nothing between calls
        // (its guide statistics stay in the scratch): lent for the call.
        qve::GuidedFilterScratch& filter = cueScratch.filter;
        qve::lendStorage(lentPlanes, {&filter.meanP, &filter.work1, &filter.work2});
        qve::buildDepthCues(img.workingImage, doc.params, depthInputs(), img.cueDepth, progress, stage,
                            &cueScratch);
        // The same three planes go back as soon as the build returns; the guide statistics stay
        // behind in cueScratch.
        qve::takeBackStorage(lentPlanes, {&filter.meanP, &filter.work1, &filter.work2});
        ++buildCounts.cue;
        // Key and record are written only after the plane is built, so they describe finished
        // pixels.
        img.cueDepthKey = cueKey;
        img.cueStage = depthStageInputsOf(cueKey, false, false);
    }
    // This is the cue key plus the fit's part, so whatever changes the cue key changes this one
    // too, while a change to the fit alone gets here with the cue plane intact.
    const QString structureKey = depthCacheKey(false, true);
    if (!depthStageHolds(structureKey, img.structureDepthKey, img.structureStage, false, true) ||
        img.structurePlane().empty()) {
        // Without a fit the stage is the cue plane itself: no copy, and no
        // fresh plane on a photograph's first render. The plane's storage
        // stays for a later fit.
        img.structureIsCue = !qve::objectFitActs(doc.params);
        if (img.structureIsCue) qve::emptyKeepingStorage(img.structureDepth);
        else qve::applyObjectFit(img.cueDepth, doc.params, img.structureDepth);
        ++buildCounts.structure;
        img.structureDepthKey = structureKey;
        img.structureStage = depthStageInputsOf(structureKey, false, true);
    }
}

// Copies out the depth before the depth model is blended in. Empty callbacks keep the cue build
// silent, though ensureAiDepth still reports a model run.
void MainWindow::computeDepthInputs(qve::Image& out) {
    updateCueAndStructureStages({}, {});
    out = img.structurePlane();
}

// Brings all three stages up to date and returns the final plane by reference. The plane belongs
// to img, so a caller that needs it past the next rebuild must copy it.
const qve::Image& MainWindow::cachedDepth() {
    // Progress of the cue build: into an open progress window (72 to 90),
    // else into the status bar.
    std::function<void(double)> progress;
    std::function<void(const std::string&)> stage;
    if (renderProgress) {
        // Shared by both callbacks: stage changes the wording and progress repeats the latest one,
        // so the window keeps naming the current step as the number moves.
        auto text = std::make_shared<QString>(QStringLiteral("Building depth map..."));
        // The build's fraction is mapped onto 72 to 90, so 0.5 shows as 81.
        progress = [this, text](double f) { renderProgress(int(std::trunc(72.0 + 18.0 * f)), *text); };
        stage = [this, text](const std::string& name) {
            *text = QStringLiteral("Building depth map: %1...").arg(QString::fromStdString(name));
            renderProgress(72, *text);
        };
    } else {
        stage = [this](const std::string& name) {
            busyStatus(QStringLiteral("Building depth map: %1...").arg(QString::fromStdString(name)));
        };
    }
    updateCueAndStructureStages(progress, stage);

    const QString fullKey = depthCacheKey(true, true);
    if (!depthStageHolds(fullKey, img.depthKey, img.modelStage, true, true) || img.depthPlane().empty()) {
        qve::DepthInputs inputs = depthInputs();
        qve::Image model;
        // The same conditions as the model part of the key, so the actions are applied only when
        // the key says they count.
        if (doc.params.depthModelEnabled && doc.params.depthModelBlend > 0 && !tied.depthActions.empty()) {
            const qve::Image guide = starlessLuminance();
            qve::applyDepthActions(img.structurePlane(), tied.depthActions, guide, model);
            // Points at a local image, so inputs is good only inside this block and the blend has
            // to happen before it ends.
            inputs.depthModel = &model;
        }
        // When the model doesn't act, the structure plane serves as the final depth and
        // img.depthMap is emptied with its storage kept, as in the structure stage.
        img.depthIsStructure = !qve::depthModelActs(doc.params, inputs);
        if (img.depthIsStructure) qve::emptyKeepingStorage(img.depthMap);
        else qve::blendDepthModel(img.structurePlane(), doc.params, inputs, img.depthMap);
        ++buildCounts.model;
        img.depthKey = fullKey;
        img.modelStage = depthStageInputsOf(fullKey, true, true);
    }

    // From here on the steps run on every call, even when all three stages were kept.
    colorDepthAppliedKey = colorDepthSettingsKey();
    assignDocumentStarDepths();
    // The match count, the detector and the Real depth line just changed.
    updateCatalogDepthStatus();
    return img.depthPlane();
}

// Builds nothing and compares full keys only. After a detector change it answers false until
// cachedDepth has confirmed that the stage still holds, even if the pixels are the same.
bool MainWindow::depthIsCurrent() const { return !img.depthPlane().empty() && img.depthKey == depthCacheKey(true, true); }

// Answers whether something on screen or in playback needs depth, without building it.
bool MainWindow::depthInUse() const {
    // While the star overlay is shown the output mode isn't asked; only star depth model 3 counts.
    // Otherwise the playback and window tests below still decide.
    if (starOverlayShown) {
        if (doc.params.starDepthModel == 3) return true;
    } else {
        const int mode = currentOutputMode();
        if (mode == OutputMode::DepthMap || mode == OutputMode::Anaglyph || mode == OutputMode::SideBySide) return true;
    }
    if ((playWiggleAction && playWiggleAction->isChecked()) || (playFlybyAction && playFlybyAction->isChecked()))
        return true;
    // The flyby editor, depth editor, star distance and star table windows
    // (slots 0, 2, 3 and 5) show depth while they are visible.
    for (const size_t slot : {size_t(0), size_t(2), size_t(3), size_t(5)})
        if (toolWindows[slot] && toolWindows[slot]->isVisible()) return true;
    return false;
}

// Fills out with bar heights from 0 to 1 for the given number of bins. It stays empty when there
// is no depth plane or fewer than two bins, so callers must expect that.
void MainWindow::depthMapHistogram(std::vector<float>& out, int bins) const {
    out.clear();
    const qve::Image& source = !img.depthPlane().empty() ? img.depthPlane() : img.playbackDepth;
    if (source.empty() || bins < 2) return;
    std::vector<double> counts(size_t(bins), 0.0);
    const float* plane = source.plane(0);
    const size_t n = source.planeSize();
    for (size_t i = 0; i < n; ++i) {
        // With 64 bins a depth of 0.5 lands in bin 32. A depth of 1.0 gives 64, one past the end,
        // and is held to bin 63; negative depths go to bin 0.
        const double scaled = std::trunc(double(bins) * double(plane[i]));
        // NaN samples land in the first bin rather than nowhere.
        const int bin = scaled >= double(bins - 1) ? bins - 1 : (scaled > 0.0 ? int(scaled) : 0);
        counts[size_t(bin)] += 1.0;
    }
    const double peak = *std::max_element(counts.begin(), counts.end());
    out.resize(size_t(bins));
    // Heights are relative to the fullest bin, and the square root lifts the small ones: a bin
    // with a quarter of the peak count is drawn at half height.
    for (int b = 0; b < bins; ++b) out[size_t(b)] = float(std::sqrt(peak > 0 ? counts[size_t(b)] / peak : 0.0));
}

// Places a distance on the 0 to 1 depth scale using the document's stars where a fit is possible,
// else a fixed logarithmic scale. It fails only for a distance that isn't above zero, NaN
// included, and then leaves both outputs untouched.
bool MainWindow::distanceToDepth(double parsecs, double* depth, QString* method) const {
    if (!(parsecs > 0)) return false;
    const double logDistance = std::log10(parsecs);
    double d = 0.0;
    QString how;
    bool found = false;
    // The fit's lists run parallel to img.stars; if the lengths differ they belong to another star
    // list and must not be used.
    const bool catalogueLists = doc.params.starDepthModel == 3 && img.catalogFit.source.size() == img.stars.size() &&
                                img.catalogFit.distances.size() == img.stars.size();
    if (catalogueLists) {
        double slope = 0.0, intercept = 0.0, minDepth = 0.0, maxDepth = 0.0, nearPc = 0.0, farPc = 0.0;
        if (qve::catalogDepthFit(img.stars, img.catalogFit, &slope, &intercept, &minDepth, &maxDepth, &nearPc, &farPc) &&
            slope != 0.0) {
            // The fit gives log distance as slope times depth plus intercept, and this solves it
            // for depth, hence the test for a zero slope. If the catalogue fit fails, the
            // synthetic stars aren't tried and the fixed scale takes over.
            d = (logDistance - intercept) / slope;
            how = QStringLiteral("Real depth stars catalog fit");
            found = true;
        }
    } else if (img.syntheticStarsInUse) {
        // Sums for a least-squares line of log distance over depth. Stars at depth 0.2 and 100 pc,
        // and at 0.8 and 10000 pc, give slope 3.33 and intercept 1.33, which puts 1000 pc at depth
        // 0.5.
        double n = 0, sd = 0, sdd = 0, sl = 0, sdl = 0;
        for (const qve::Star& s : img.stars) {
            // Written as negated tests so that NaN is skipped along with negative depths and
            // missing distances.
            if (!(s.depth >= 0) || !(s.distancePc > 0)) continue;
            const double x = s.depth;
            const double l = std::log10(double(s.distancePc));
            n += 1;
            sd += x;
            sdd += x * x;
            sl += l;
            sdl += x * l;
        }
        // Zero when all the stars share one depth; no line can be fitted then, and dividing by it
        // would spoil the result.
        const double denominator = n * sdd - sd * sd;
        if (n > 1 && std::fabs(denominator) > 1e-12) {
            const double slope = (n * sdl - sl * sd) / denominator;
            const double intercept = (sl - slope * sd) / n;
            if (slope != 0.0) {
                d = (logDistance - intercept) / slope;
                how = QStringLiteral("Real depth stars catalog fit");
                found = true;
            }
        }
    }
    if (!found) {
        // Runs from 10 pc at depth 0 to 20 million pc at depth 1 in equal logarithmic steps, so
        // about 14,100 pc lies at 0.5.
        d = (logDistance - 1.0) / (std::log10(2e7) - 1.0);
        how = QStringLiteral("distance scale");
    }
    // Distances beyond either end are held at 0 or 1, and the return value is still true.
    if (depth) *depth = std::clamp(d, 0.0, 1.0);
    if (method) *method = how;
    return true;
}

// Turns the typed distance into an anchor depth, sets the controls to match and reports the
// outcome in the status label. Nothing is changed until the distance has been placed.
void MainWindow::applyManualDistance() {
    QLabel* status = ui.objectStatus;
    QDoubleSpinBox* spin = ui.anchorDistance;
    QComboBox* unitBox = ui.anchorDistanceUnit;
    if (!status || !spin || !unitBox) return;

    const double value = spin->value();
    if (!(value > 0)) {
        applyMutedStyle(status, 11);
        status->setText(QStringLiteral("Type a distance greater than zero, then click \"Use this distance\"."));
        return;
    }
    int unit = unitBox->currentIndex();
    // An index of -1, meaning no selection, or one past the list falls back to entry 1, so the
    // table is read only at 0 to 4.
    if (unit < 0 || unit > 4) unit = 1;
    const double parsecs = value * kParsecsPerDistanceUnit[unit];
    double depth = 0.5;
    QString method;
    if (!distanceToDepth(parsecs, &depth, &method)) {
        status->setStyleSheet(QStringLiteral("color:#b04040; font-size:11px;"));
        status->setText(QStringLiteral("%1 could not be placed.").arg(formatDistance(parsecs)));
        return;
    }
    if (ui.structureDepthGroup && !ui.structureDepthGroup->isChecked()) ui.structureDepthGroup->setChecked(true);
    // The fit acts only above zero, as depthKeyText and structureDepthMarker test it, so a zero is
    // raised to 100; a strength already chosen is kept.
    if (ui.objectFit && ui.objectFit->value() == 0) ui.objectFit->setValue(100);
    // The control holds whole percent, rounded to the nearest: 0.567 becomes 57.
    if (ui.anchorDepth) ui.anchorDepth->setValue(int(std::trunc(depth * 100.0 + 0.5)));
    doc.params.anchorDistancePc = float(parsecs);
    doc.params.anchorDistanceUnit = unit;
    modified = true;
    // distanceToDepth has already clamped the value, so sitting at an end is the only sign left
    // here that the distance lay outside.
    const bool clamped = depth <= 0.0 || depth >= 1.0;
    status->setStyleSheet(clamped ? QStringLiteral("color:#b07030; font-size:11px;")
                                  : QStringLiteral("color:#2a8a2a; font-size:11px;"));
    status->setText(QStringLiteral("Manual: %1 -> depth %2 (%3)%4")
                        .arg(formatDistance(parsecs))
                        .arg(depth, 0, 'f', 2)
                        .arg(method)
                        .arg(clamped ? QStringLiteral(" - outside the fitted range, clamped") : QString()));
    updateSddWindow();
}

// Reports the depth at which to mark the structure: the manual anchor while the fit acts, else the
// 80th percentile of the current plane, else that of the playback depth. It builds nothing, and -1
// means there is no depth to read.
double MainWindow::structureDepthMarker() const {
    if (doc.params.resolveDistance && doc.params.objectFit > 0) return doc.params.manualAnchorDepth;
    if (!img.depthPlane().empty()) return qve::depthPercentile(img.depthPlane(), 0.8);
    if (!img.playbackDepth.empty()) return qve::depthPercentile(img.playbackDepth, 0.8);
    return -1.0;
}

// Makes the one-channel guide that cachedDepth passes to the depth actions. It falls back to the
// source pixels while there is no working image, and is empty when neither exists.
qve::Image MainWindow::starlessLuminance() const {
    const qve::Image& source = !img.workingImage.empty() ? img.workingImage : img.sourceImagePixels;
    if (source.empty()) return qve::Image();
    qve::Image out(source.width, source.height, 1, 0);
    const size_t n = source.planeSize();
    float* dst = out.plane(0);
    // With fewer than three channels the first one is taken as the luminance unchanged.
    if (source.channels < 3) {
        std::copy(source.plane(0), source.plane(0) + n, dst);
        return out;
    }
    const float* r = source.plane(0);
    const float* g = source.plane(1);
    const float* b = source.plane(2);
    // Rec. 709 weights, which add up to 1, so a grey pixel keeps its value; red 1, green 0.5 and
    // blue 0 give 0.5702.
    for (size_t i = 0; i < n; ++i) dst[i] = float(0.2126 * r[i] + 0.7152 * g[i] + 0.0722 * b[i]);
    return out;
}

