// The stars of the document: where the star list and the starless working
// image come from (synthetic catalogue stars, a stars + starless pair, AI
// separation or classical detection), each cached under a key of its
// inputs, the masked sprite update after erasure edits, the Real depth
// catalogue and the star depths given after every depth build.
#include "mainwindow/main_window.h"

#include "app/settings.h"
#include "engine/plane_store.h"
#include "mainwindow/long_wait_hint.h"
#include "mainwindow/star_layers.h"
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"
#include "stars/star_depth_model.h"
#include "stars/star_sprites.h"
#include "stars/starless_ai.h"
#include "stars/synthetic_stars.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The shortest text that reads back as the same float.
QString shortest(float v) {
    // The text goes into the synthetic star key, so two different floats must never print alike; a
    // fixed number of digits could merge close slider values. to_chars writes no terminating zero,
    // so the length comes from result.ptr. The value 0.1f gives "0.1", and no float needs anywhere
    // near 32 characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// All five fields are compared exactly. An erasure that was moved or resized therefore counts as
// one removed and one added, and tryIncrementalErasureUpdate needs that to read both the old and
// the new place again.
bool sameErasure(const qve::StarErasure& a, const qve::StarErasure& b) {
    return a.x == b.x && a.y == b.y && a.radius == b.radius && a.feather == b.feather && a.mode == b.mode;
}

bool contains(const std::vector<qve::StarErasure>& list, const qve::StarErasure& e) {
    return std::any_of(list.begin(), list.end(), [&](const qve::StarErasure& o) { return sameErasure(o, e); });
}

// Bit for bit the same picture (a NaN equals itself here).
bool samePicture(const qve::Image& a, const qve::Image& b) {
    // Shape and sample count are compared first, so memcmp never reads past the end of b. Empty
    // pictures skip memcmp, because data() of an empty vector may be null. As bytes are compared,
    // 0.0 and -0.0 count as different.
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.color == b.color &&
           a.samples.size() == b.samples.size() &&
           (a.samples.empty() || std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0);
}

}  // namespace

bool MainWindow::starSeparationOn() const {
    // Without the panel's check box the parameter record decides.
    if (ui.starSeparation) return ui.starSeparation->isChecked();
    return doc.params.starSeparationEnabled;
}

bool MainWindow::aiStarSeparationChecked() const { return ui.aiStarSeparation && ui.aiStarSeparation->isChecked(); }

// Only reports a separation that has already finished and never starts one, unlike
// ensureAiStarless. The stars-only layer is tested as well because it stays empty when the
// starless result had another size than the source.
bool MainWindow::aiStarsInUse() const {
    return aiStarSeparationChecked() && StarlessAI::available() && img.aiSeparationDone && !img.aiStarsOnly.empty();
}

void MainWindow::showSyntheticStatus(const QString& text) {
    img.syntheticStatus = text;
    if (ui.syntheticStatus) ui.syntheticStatus->setText(text);
}

// The order of the tests matters: opening the catalogue is the costly step, so it comes last and
// is skipped when synthetic stars are off, the image has no solution or there is no image.
bool MainWindow::syntheticWanted() {
    return doc.params.syntheticStarsEnabled && img.sourceWcs.valid && hasImage() && ensureCatalogLoaded();
}

// Settles img.stars, img.workingImage and starlessInUse for the render. The first case that fits
// wins and returns: separation off, synthetic stars, a loaded pair, no image, then AI or classical
// detection. Since the cases share img.stars, each one clears the keys of others whose stars it
// replaces; a key left standing would let a later call take foreign stars for its own.
void MainWindow::prepareStars() {
    syncParamsFromUi();
    // Any branch below may give the working image other samples, so it
    // takes a fresh revision; only a branch that finds the samples as they
    // were gives the old one back (the depth built from them then stands).
    const quint64 revisionBefore = img.workingRevision;
    img.workingRevision = freshRecordRevision();
    const std::vector<qve::StarErasure>& erasures = doc.params.starErasures;
    // Detection gets a null pointer instead of an empty list when there is nothing to erase.
    const std::vector<qve::StarErasure>* erasureList = erasures.empty() ? nullptr : &erasures;
    const bool trueColor = starsTrueColor();

    if (!starSeparationOn()) {
        img.syntheticStarsInUse = false;
        // With both keys empty, switching separation on again cannot match an old key, so the star
        // list cleared below is built anew.
        img.syntheticStarsKey.clear();
        img.starsKey.clear();
        img.stars.clear();
        // Comparing the samples costs less than a new depth build. If the working image already
        // equals the source, the old revision returns and the depth made from it stays valid.
        if (samePicture(img.workingImage, img.sourceImagePixels)) img.workingRevision = revisionBefore;
        else img.workingImage = img.sourceImagePixels;
        doc.params.starlessInUse = false;
        img.pairStarsCached = false;
        updateMaxStarsRange();
        return;
    }

    // Pair mode without a starless layer does not count as a pair; such a document goes on to the
    // single-image cases.
    const bool pairUsable = img.pairMode && !img.starlessLayer.empty();

    if (syntheticWanted()) {
        if (pairUsable) {
            img.workingImage = img.starlessLayer;
        } else if (ensureAiStarless()) {
            img.workingImage = img.aiStarless;
        } else {
            reportRenderProgress(64, QStringLiteral("Removing stars..."));
            // Only the starless picture is wanted here, as catalogue stars take the place of the
            // detected ones. The null list means the user's erasures have no part in it.
            std::vector<qve::Star> discarded;
            qve::detectStars(img.sourceImagePixels, discarded, img.workingImage, starDetectParamsFromControls(), nullptr);
            ++buildCounts.detection;
        }
        doc.params.starlessInUse = true;

        // Holds each adjustable setting copied into SyntheticStarSettings below, plus the picture
        // size and documentGeneration. A setting added there must be added here too, or changing
        // it would leave the old stars in place. installPlateSolution raises documentGeneration,
        // so a new solution also gives a new key.
        const QString key = QStringLiteral("v%1|%2x%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13")
                                .arg(documentGeneration)
                                .arg(img.workingImage.width)
                                .arg(img.workingImage.height)
                                .arg(shortest(doc.params.starLimitMag), shortest(doc.params.starBrightness),
                                     shortest(doc.params.starFwhm), shortest(doc.params.starPlane),
                                     shortest(doc.params.starDepthRange), shortest(doc.params.starDepthExaggeration))
                                .arg(doc.params.starDepthScale)
                                .arg(shortest(doc.params.starAbsNearPc), shortest(doc.params.starAbsFarPc),
                                     shortest(doc.params.starFaintBoost));
        // An empty list is generated again even under an unchanged key.
        if (key != img.syntheticStarsKey || img.stars.empty()) {
            img.stars.clear();
            double ra = 0.0, dec = 0.0;
            if (img.sourceWcs.center(&ra, &dec)) {
                // The cone reaches 5% past the search radius and never falls below 0.05 degrees. A
                // radius of 0.5 becomes 0.525, while 0.02 would give 0.021 and is raised to 0.05.
                const double radius = std::max(1.05 * img.sourceWcs.searchRadiusDeg(), 0.05);
                reportRenderProgress(64, QStringLiteral("Generating synthetic stars..."));
                std::vector<qve::CatalogStar> found;
                std::string error;
                qve::queryCatalogSetCone(catalogSet, ra, dec, radius, doc.params.starLimitMag, &found, &error);
                qve::SyntheticStarSettings settings;
                settings.limitMag = doc.params.starLimitMag;
                settings.brightness = doc.params.starBrightness;
                settings.fwhm = doc.params.starFwhm;
                settings.plane = doc.params.starPlane;
                settings.range = doc.params.starDepthRange;
                settings.exaggeration = doc.params.starDepthExaggeration;
                settings.depthScale = doc.params.starDepthScale;
                settings.absNearPc = doc.params.starAbsNearPc;
                settings.absFarPc = doc.params.starAbsFarPc;
                // The same epoch, 2016.0, is passed to assignCatalogStarDepths for real stars, so
                // both uses of the catalogue refer to one date.
                settings.epoch = 2016.0f;
                settings.faintBoost = doc.params.starFaintBoost;
                // Pictures with one or two channels get single-channel stars, those with three or
                // more get three channels.
                qve::collectSkyStars(found, img.sourceWcs, img.workingImage.width, img.workingImage.height,
                                     img.workingImage.channels < 3 ? 1 : 3, settings, img.stars);
            }
            // The key is stored even if the solution gave no centre and nothing was queried; the
            // status then reports 0 stars.
            img.syntheticStarsKey = key;
            showSyntheticStatus(QStringLiteral("%1 synthetic stars generated.").arg(img.stars.size()));
        }
        img.syntheticStarsInUse = true;
        // img.stars now holds synthetic stars. Without these two resets a return to detected or
        // pair stars could find its old key unchanged and show the synthetic ones.
        img.starsKey.clear();
        img.pairStarsCached = false;
        updateMaxStarsRange();
        return;
    }

    // The reverse of the resets above: the list is about to hold detected stars, so the synthetic
    // key must not match later.
    img.syntheticStarsInUse = false;
    img.syntheticStarsKey.clear();
    // This point is reached only when synthetic stars are off or cannot be made. The first case
    // clears the label, the second tells the user why detected stars appear.
    showSyntheticStatus(doc.params.syntheticStarsEnabled
                            ? QStringLiteral("Needs the image located in the sky and the Real depth stars catalog - "
                                             "using detected stars for now.")
                            : QString());

    if (pairUsable) {
        img.workingImage = img.starlessLayer;
        doc.params.starlessInUse = true;

        // The stars layer of a pair is already separated, so scale, threshold, brightness and
        // radius are fixed here instead of coming from the sliders. starControls disables those
        // slider rows for a pair to match.
        qve::StarDetectParams settings;
        settings.bgScale = 6.0f;
        settings.threshold = 3.0f;
        settings.minBrightness = 0.02f;
        settings.maxStarRadius = 100000;
        settings.companionWipe = doc.params.starCompanionWipe;
        settings.splitPersistence = doc.params.starClusterSplit ? 0.6f : 0.0f;
        settings.softEdges = doc.params.starSoftEdges;
        settings.edgeGlow = doc.params.starEdgeGlow;
        settings.edgeSoftness = doc.params.starEdgeSoftness;

        // Lists only the settings that can vary; the fixed ones above need no place. Neither the
        // layers nor the document are part of it, so a cached result holds only while the layers
        // stay the same, and pairStarsCached has to be false after they change.
        const QString pairKey = QStringLiteral("%1|%2|%3|tc%4|cs%5|cw%6")
                                    .arg(settings.softEdges ? 1 : 0)
                                    .arg(keyNumber(settings.edgeGlow), keyNumber(settings.edgeSoftness))
                                    .arg(trueColor ? 1 : 0)
                                    .arg(QString::number(settings.splitPersistence, 'g', 3),
                                         QString::number(settings.companionWipe, 'g', 4));
        // Two keys tell two kinds of change apart. If the full key matches, the stars are reused
        // as they are; if only the erasure part differs, a masked update may do; if the detection
        // part differs, the layer is read in full.
        const QString fullKey = pairKey + QLatin1Char('|') + erasureKey(erasures);
        bool reused = false;
        bool done = false;
        if (img.pairStarsCached) {
            if (fullKey == img.pairStarsKey) {
                reused = true;
                done = true;
            } else if (pairKey == img.pairDetectionKey) {
                done = tryIncrementalErasureUpdate(img.starsLayer, &img.starlessLayer, settings, trueColor);
            }
        }
        // Also reached when the masked update refused, for example because the list was empty. A
        // missing stars layer leaves the list empty, yet that result is marked as cached, so it is
        // not tried again on each render.
        if (!done) {
            img.stars.clear();
            img.backgroundLight = qve::Image();
            if (!img.starsLayer.empty()) {
                reportRenderProgress(64, QStringLiteral("Reading stars layer..."));
                qve::detectStarsFromResidual(img.starsLayer, img.stars, settings, &img.starlessLayer, erasureList,
                                             &img.backgroundLight, nullptr);
                if (trueColor) qve::recolorStarSprites(img.stars, img.sourceImagePixels);
                ++buildCounts.detection;
            }
            // Remembers which erasures the list reflects. tryIncrementalErasureUpdate compares the
            // next record against this copy, so it must be set whenever a detection has used the
            // list.
            img.appliedErasures = erasures;
            img.pairStarsCached = true;
        }
        if (!reused) {
            img.pairStarsKey = fullKey;
            img.pairDetectionKey = pairKey;
        }
        // The working image was set back to the bare starless layer at the top of this case, so
        // the light is added exactly once per call. Without that reset it would grow brighter with
        // each render.
        addImageClamped(img.workingImage, img.backgroundLight);
        img.starsKey.clear();
        updateMaxStarsRange();
        return;
    }

    // Tested only after the pair case, so a usable pair has already returned. With nothing to
    // separate, stars, key and background light are emptied together.
    if (!hasImage()) {
        img.stars.clear();
        img.starsKey.clear();
        img.backgroundLight = qve::Image();
        img.workingImage = img.sourceImagePixels;
        doc.params.starlessInUse = false;
        updateMaxStarsRange();
        return;
    }

    // Both tests are needed: ensureAiStarless returns true even when the result had another size
    // and no stars-only layer could be made. Classical detection then takes over.
    const bool ai = ensureAiStarless() && !img.aiStarsOnly.empty();
    if (ai) {
        img.workingImage = img.aiStarless;
        doc.params.starlessInUse = true;
    }
    const qve::StarDetectParams settings = starDetectParamsFromControls();
    // The "ai" or "cl" mark keeps the two routes apart, so switching the AI box never reuses the
    // other route's sprites. Every setting that shapes a sprite belongs here; tc is included
    // because recolouring happens only in the branches that run on a key change.
    const QString detection = QStringLiteral("v%1|%2|%3|%4|%5|%6|%7|%8|%9")
                                  .arg(documentGeneration)
                                  .arg(ai ? QStringLiteral("ai") : QStringLiteral("cl"))
                                  .arg(keyNumber(settings.bgScale), keyNumber(settings.threshold),
                                       keyNumber(settings.minBrightness))
                                  .arg(settings.maxStarRadius)
                                  .arg(settings.softEdges ? 1 : 0)
                                  .arg(keyNumber(settings.edgeGlow), keyNumber(settings.edgeSoftness)) +
                              QStringLiteral("|tc%1|sp%2|fc%3")
                                  .arg(trueColor ? 1 : 0)
                                  .arg(settings.glowMarginMax)
                                  .arg(QString::number(settings.companionWipe, 'g', 4)) +
                              QStringLiteral("|cs") + QString::number(settings.splitPersistence, 'g', 3);
    const QString fullKey = detection + QLatin1Char('|') + erasureKey(erasures);

    if (fullKey == img.starsKey) {
        // Nothing to detect; the classical starless image of that detection
        // is still the working image. An image without stars counts as
        // detected too, or every render would search it again.
        if (!ai) img.workingRevision = revisionBefore;
    } else if (ai && !img.stars.empty() && detection == img.detectionKey &&
               tryIncrementalErasureUpdate(img.aiStarsOnly, &img.aiStarless, settings, trueColor)) {
        // Only the AI route can take this short cut, since it has a stars-only layer to read again
        // under a mask. The classical route detects afresh after every erasure edit.
        img.starsKey = fullKey;
        img.detectionKey = detection;
    } else {
        // Emptied on both routes, though only the AI route fills it again. Light left over from an
        // earlier AI pass must not outlive the stars it came with.
        img.backgroundLight = qve::Image();
        if (ai) {
            reportRenderProgress(64, QStringLiteral("Locating stars (AI)..."));
            qve::detectStarsFromResidual(img.aiStarsOnly, img.stars, settings, &img.aiStarless, erasureList, &img.backgroundLight,
                                         nullptr);
            img.starsFromAi = true;
            img.starsDetector = QStringLiteral("AI");
        } else {
            reportRenderProgress(64, QStringLiteral("Detecting stars..."));
            // The background of the source (and the residual above it)
            // stays in the scratch from the second detection in the same
            // pixels on (a new threshold, say); a first detection only
            // borrows their storage, which the later stages of the render
            // take in turn.
            const bool again = img.sourceRevision != 0 && detectScratch.keptRevision == img.sourceRevision;
            detectScratch.sourceRevision = img.sourceRevision;
            // Only planes without samples borrow storage; a plane still holding the background or
            // residual of the same pixels keeps its contents for this detection.
            if (detectScratch.background.samples.empty()) qve::lendStorage(lentPlanes, {&detectScratch.background});
            if (detectScratch.residual.empty()) qve::lendStorage(lentPlanes, {&detectScratch.residual});
            if (img.workingImage.samples.empty()) {
                // A new photograph's working image has nothing to compare:
                // the detection writes straight into it (into the storage
                // one of its size handed on), and the spare waits.
                qve::detectStars(img.sourceImagePixels, img.stars, img.workingImage, settings, erasureList,
                                 detectScratch);
            } else {
                // Into the spare: a starless image equal to the working one
                // leaves it and its revision standing. Either way the spare
                // then holds the picture of revisionBefore.
                spareWorkingRevision = 0;
                qve::detectStars(img.sourceImagePixels, img.stars, spareWorking, settings, erasureList,
                                 detectScratch);
                if (samePicture(spareWorking, img.workingImage)) img.workingRevision = revisionBefore;
                else std::swap(img.workingImage, spareWorking);
                spareWorkingRevision = revisionBefore;
            }
            if (!again) {
                qve::takeBackStorage(lentPlanes, {&detectScratch.background});
                qve::takeBackStorage(lentPlanes, {&detectScratch.residual});
            }
            doc.params.starlessInUse = true;
            img.starsFromAi = false;
            img.starsDetector = QStringLiteral("classical");
        }
        // Colours are taken from the source picture, not from the starless or stars-only one, and
        // are set before the keys below declare the list complete.
        if (trueColor) qve::recolorStarSprites(img.stars, img.sourceImagePixels);
        ++buildCounts.detection;
        img.appliedErasures = erasures;
        img.starsKey = fullKey;
        img.detectionKey = detection;
    }
    // The AI working image is assigned afresh on every call, even when the stars are reused, so
    // its light has to be added again each time. The classical one is kept between calls, and
    // adding there would pile up.
    if (ai) addImageClamped(img.workingImage, img.backgroundLight);
    updateMaxStarsRange();
}

// Returns true once img.aiStarless holds a finished separation. The model runs on the first call
// that needs it and the result is kept while aiSeparationDone stays set; a failed run leaves the
// flag unset, so the next call tries again. The caller waits here until the model is done.
bool MainWindow::ensureAiStarless() {
    // A loaded pair brings its own starless layer, so the model is not run for it.
    if (img.pairMode && !img.starlessLayer.empty()) return false;
    if (!aiStarSeparationChecked() || !StarlessAI::available()) return false;
    if (img.aiSeparationDone) return true;

    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("AI Star separation"));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(18, 16, 18, 14);
    column->setSpacing(10);
    auto* row = new QHBoxLayout();
    LongWaitHint hint(&dialog, row);
    row->addWidget(new QLabel(QStringLiteral("Separating stars from the image"), &dialog));
    row->addStretch(1);
    column->addLayout(row);
    auto* bar = new QProgressBar(&dialog);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setMinimumWidth(300);
    column->addWidget(bar);
    dialog.show();

    std::string reason;
    const bool ok = StarlessAI::run(
        img.sourceImagePixels, img.aiStarless, &reason,
        [&](int done, int total) {
            // A total of 0 would divide by zero, so the bar stays put. Adding 0.5 before
            // truncating rounds to the nearest percent: 1 of 3 gives 33, 2 of 3 gives 67.
            if (total > 0) {
                bar->setValue(int(std::trunc(double(done) * 100.0 / double(total) + 0.5)));
                hint.tick(done, total);
            }
            // The model runs inside this call, so without this the dialog would not repaint. The
            // dialog is application-modal, which keeps user input away from the main window while
            // events are handled here.
            QCoreApplication::processEvents();
        },
        512, 64);
    if (ok) {
        const qve::Image& source = img.sourceImagePixels;
        // Layers of different size cannot be subtracted pixel by pixel. The stars-only layer is
        // then left empty, but the separation still counts as done, so it is not repeated on each
        // render.
        if (img.aiStarless.width == source.width && img.aiStarless.height == source.height) {
            img.aiStarsOnly = qve::Image(source.width, source.height, img.aiStarless.channels, img.aiStarless.color);
            const size_t n = source.planeSize();
            for (int c = 0; c < img.aiStarless.channels; ++c) {
                // A source with fewer channels than the result lends its first plane to the
                // missing ones: with a mono source, c = 1 and c = 2 read plane 0.
                const float* src = source.plane(source.channels > c ? c : 0);
                const float* less = img.aiStarless.plane(c);
                float* dst = img.aiStarsOnly.plane(c);
                // The stars are what the model took away. Source 0.8 over starless 0.3 leaves 0.5;
                // where the model made a pixel brighter, such as 0.20 to 0.25, the difference is
                // negative and becomes 0.
                for (size_t i = 0; i < n; ++i) dst[i] = std::clamp(src[i] - less[i], 0.0f, 1.0f);
            }
        } else {
            img.aiStarsOnly = qve::Image();
        }
        img.aiSeparationDone = true;
    } else {
        // A failed run may have left something in the output, so it is dropped and cannot pass for
        // a result.
        img.aiStarless = qve::Image();
        statusBar()->showMessage(QStringLiteral("AI star separation failed: %1").arg(QString::fromStdString(reason)));
    }
    dialog.close();
    return img.aiSeparationDone;
}

// Reads only the areas touched by erasure edits again and merges the sprites into img.stars. The
// caller must have checked that the list came from this layer with the same settings, as only the
// erasures are compared here. On false nothing has been changed and a full detection has to
// follow; on true the stars, the background light and appliedErasures all match the record.
bool MainWindow::tryIncrementalErasureUpdate(const qve::Image& starLayer, const qve::Image* starless,
                                             const qve::StarDetectParams& settings, bool trueColor) {
    if (img.stars.empty() || starLayer.empty()) return false;
    const std::vector<qve::StarErasure>& record = doc.params.starErasures;

    // Collects the erasures found in just one of the two lists. With A and B applied and A and C
    // in the record, C is new and B was withdrawn; B's area must be read as well, or its stars
    // would not come back.
    std::vector<qve::StarErasure> changed;
    for (const qve::StarErasure& e : record)
        if (!contains(img.appliedErasures, e)) changed.push_back(e);
    for (const qve::StarErasure& e : img.appliedErasures)
        if (!contains(record, e)) changed.push_back(e);
    // Light of to-background erasures is rebuilt from nothing on every
    // update, so their areas must be read again each time.
    for (const qve::StarErasure& e : record)
        if (e.mode == qve::EraseToBackground) changed.push_back(e);
    // Reached only when both lists agree and the record has no to-background erasure, so the stars
    // and the light already fit.
    if (changed.empty()) {
        img.appliedErasures = record;
        return true;
    }

    const int w = starLayer.width;
    const int h = starLayer.height;
    // One byte per pixel of the star layer, row by row; 1 marks a pixel to read again.
    std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
    for (const qve::StarErasure& e : changed) {
        // Erasures survive image loads unscaled, so a reach may lie partly
        // or wholly outside this image: clamp in floating point before any
        // conversion, and skip what touches no pixel.
        const double r = e.radius + e.feather;
        if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(r) || r < 0.0) continue;
        // The box is widened to whole pixels around the reach. With x = 10.4 and r = 3, left is 7
        // and right is 13 + 1 = 14.
        const double left = std::trunc(e.x - r), right = std::trunc(e.x + r) + 1.0;
        const double top = std::trunc(e.y - r), bottom = std::trunc(e.y + r) + 1.0;
        // Beyond saving work, this test guarantees x0 <= x1 and y0 <= y1 after the clamping, so
        // the fill below never gets a reversed range.
        if (right < 0.0 || left > double(w - 1) || bottom < 0.0 || top > double(h - 1)) continue;
        const int x0 = int(std::max(0.0, left));
        const int x1 = int(std::min(double(w - 1), right));
        const int y0 = int(std::max(0.0, top));
        const int y1 = int(std::min(double(h - 1), bottom));
        // Rows and columns run to y1 and x1 inclusive; the + 1 is there because std::fill stops
        // before its end.
        for (int y = y0; y <= y1; ++y)
            std::fill(mask.begin() + std::ptrdiff_t(size_t(y) * size_t(w) + size_t(x0)),
                      mask.begin() + std::ptrdiff_t(size_t(y) * size_t(w) + size_t(x1) + 1), uint8_t(1));
    }

    reportRenderProgress(64, QStringLiteral("Updating edited sprites..."));
    // The light is collected anew, not amended, which is why every to-background erasure was added
    // to the mask above.
    img.backgroundLight = qve::Image();
    std::vector<qve::Star> fresh;
    // The whole record is passed, not just the changes, because an older erasure may overlap a
    // masked area and must still act there.
    qve::detectStarsFromResidual(starLayer, fresh, settings, starless, record.empty() ? nullptr : &record,
                                 &img.backgroundLight, &mask);
    if (trueColor) qve::recolorStarSprites(fresh, img.sourceImagePixels);
    // The fresh list comes from a masked read, so it is merged into the existing stars; assigning
    // it would lose those outside the mask.
    qve::updateMatchedStars(img.stars, fresh);
    ++buildCounts.incremental;
    img.appliedErasures = record;
    return true;
}

// Opens the catalogue set once per pair of file path and pack directory. Both are stored before
// opening, so a failed attempt is remembered too and is not repeated on every render; later calls
// answer by whether the set holds any catalogue.
bool MainWindow::ensureCatalogLoaded() {
    const QString path = gaiaCatalogPath();
    // Forgetting the path means that the same file, once set again, is opened anew.
    if (path.isEmpty()) {
        catalogPath.clear();
        return false;
    }
    const QString packs = starPackDir();
    if (path == catalogPath && packs == catalogPackDir) return !catalogSet.catalogs.empty();

    catalogPath = path;
    catalogPackDir = packs;
    std::string error;
    const bool ok = qve::openCatalogSet(catalogSet, path.toStdString(), true, &error, packs.toStdString());
    catalogNote.clear();
    // The star count is noted only for a set of two or more catalogues. 12,345,678 rows read as
    // "12.3M stars".
    if (ok && catalogSet.catalogs.size() >= 2) {
        catalogNote = QStringLiteral("%1M stars").arg(double(qve::catalogSetRowCount(catalogSet)) / 1000000.0, 0, 'f', 1);
        const QString message = QStringLiteral("Extended star catalog: %1 - %2.")
                                    .arg(QFileInfo(path).fileName(), catalogNote);
        // The message waits until control is back in the event loop and then stays for six
        // seconds. With the window as context object, Qt drops the call if the window is destroyed
        // first.
        QTimer::singleShot(0, this, [this, message] { statusBar()->showMessage(message, 6000); });
    }
    // Tested apart from ok, so any text the opening returned is kept; it follows the star count
    // after a semicolon.
    if (!error.empty()) {
        if (!catalogNote.isEmpty()) catalogNote += QStringLiteral("; ");
        catalogNote += QString::fromStdString(error);
    }
    return ok;
}


// The Real-depth catalogue assignment as the parameters set it; the
// document's stars and a flight's own star placement both read it.
qve::CatalogDepthSettings MainWindow::catalogDepthSettings() const {
    qve::CatalogDepthSettings options;
    options.unmatched = doc.params.starCatalogUnmatched;
    options.keepBright = doc.params.starCatalogKeepBright ? 1 : 0;
    options.keepPick = doc.params.starCatalogKeepPick;
    options.keepMetric = doc.params.starCatalogKeepMetric;
    options.keepPercent = doc.params.starCatalogKeepPercent;
    options.keepCount = doc.params.starCatalogKeepCount;
    options.depthScale = doc.params.starDepthScale;
    options.exaggeration = doc.params.starDepthExaggeration;
    options.absNearPc = doc.params.starAbsNearPc;
    options.absFarPc = doc.params.starAbsFarPc;
    // Fixed here, whereas synthetic stars take their limit from starLimitMag.
    options.limitMag = 18.0f;
    return options;
}

// Has to run after the depth build, since the star depths are read against img.depthPlane().
// Synthetic stars are left alone: their depth settings already went into collectSkyStars. Wherever
// the catalogue is not used, catalogFit is reset so that the status panel shows no old match
// count.
void MainWindow::assignDocumentStarDepths() {
    if (img.syntheticStarsInUse) {
        img.catalogFit = qve::CatalogDepthFit();
        return;
    }
    qve::StarDepthSettings depth;
    depth.mode = doc.params.starDepthModel;
    depth.plane = doc.params.starPlane;
    depth.range = doc.params.starDepthRange;
    depth.floatation = doc.params.starFloatation;
    depth.nearPull = foregroundPop();
    depth.keepTop = doc.params.starMaxRendered;

    if (doc.params.starDepthModel != 3) {
        img.catalogFit = qve::CatalogDepthFit();
        qve::assignStarDepths(img.depthPlane(), img.stars, depth);
        return;
    }
    // The fallback when real distances cannot be had: the same settings with mode 2, which the
    // status panel calls "Scattered". It works on a copy, so depth keeps the chosen model.
    const auto scattered = [&] {
        qve::StarDepthSettings spread = depth;
        spread.mode = 2;
        qve::assignStarDepths(img.depthPlane(), img.stars, spread);
    };
    if (img.sourceWcs.valid && ensureCatalogLoaded()) {
        reportRenderProgress(90, QStringLiteral("Reading Real depth star catalog..."));
        const qve::CatalogDepthSettings options = catalogDepthSettings();
        qve::CatalogDepthFit fit;
        // The match is kept in img.catalogMatch from one call to the next. It depends on the plate
        // solution, so installPlateSolution resets it.
        if (qve::assignCatalogStarDepths(img.depthPlane(), img.stars, depth, options, img.sourceWcs, catalogSet, 2016.0, &fit,
                                         &img.catalogMatch)) {
            img.catalogFit = fit;
            img.realDepthStatus = QString::fromStdString(fit.description) +
                              QStringLiteral("; %1 to %2 pc")
                                  .arg(fit.nearestPc, 0, 'f', 0)
                                  .arg(fit.farthestPc, 0, 'f', 0);
        } else {
            img.catalogFit = qve::CatalogDepthFit();
            img.realDepthStatus = QStringLiteral("Real depth unavailable (no match / no catalog); using random spread");
            scattered();
        }
        // Added after success and failure alike, so a catalogue problem stays visible beside the
        // fallback message.
        if (!catalogNote.isEmpty()) img.realDepthStatus += QStringLiteral("  (") + catalogNote + QStringLiteral(")");
    } else {
        img.catalogFit = qve::CatalogDepthFit();
        // Tells apart the two ways to get here: a solved image without a usable catalogue, and an
        // image without a solution.
        img.realDepthStatus = img.sourceWcs.valid
                              ? QStringLiteral("Real depth: no Star catalog found; using random spread")
                              : QStringLiteral("Real depth: image has no astrometric solution; using random spread");
        scattered();
    }
}

// Everything derived from the old solution is dropped before the signal goes out, so receivers
// never see the new solution beside the old star match. The raised documentGeneration is part of
// the synthetic and detection keys and forces those stars to be made again.
void MainWindow::installPlateSolution(const qve::Wcs& wcs) {
    img.sourceWcs = wcs;
    img.wcsInRawBytes = false;
    img.catalogMatch = qve::StarCatalogMatch();
    img.depthKey.clear();
    modified = true;
    ++documentGeneration;
    emit documentChanged(DocumentChange::Solution);
}

void MainWindow::onStarOverlayToggled(bool on) {
    starOverlayShown = on;
    refreshExportViewAction();
    if (on) {
        // The overlay and the wiggle or flyby playback exclude each other, so playback is switched
        // off before the overlay is rendered.
        if (playWiggleAction && playWiggleAction->isChecked()) playWiggleAction->setChecked(false);
        if (playFlybyAction && playFlybyAction->isChecked()) playFlybyAction->setChecked(false);
    }
    renderNow();
}

// The argument is ignored because both calls end up reading the check box itself. The controls are
// updated first, so they already fit the new state when the parameter change is handled.
void MainWindow::onStarSeparationToggled(bool) {
    updateStarSeparationControls();
    onParamChanged();
}
