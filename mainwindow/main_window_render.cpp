// The render road: control changes restart a short single-shot timer, and
// its render copies the state of the document into the current view.
#include "mainwindow/main_window.h"

#include "app/preview_view.h"
#include "app/settings.h"
#include "engine/plane_store.h"
#include "engine/stereo_frames.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_layers.h"
#include "stars/classical_detection.h"
#include "stars/star_sprites.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Every sprite at its own position: no parallax, no zoom, no occlusion.
void paintStarsInPlace(const std::vector<qve::Star>& stars, qve::Image& target, double convergence) {
    qve::paintStarSprites(stars, target, 0.0, convergence, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
}

// A view's picture, written into the storage of the picture it replaces
// where it can be.
QImage screenPicture(PreviewView& view, const qve::Image& image) {
    QImage shown = view.takeSpareImage();
    qve::toScreenImage(image, shown);
    return shown;
}

// Colours are 0xRRGGBB without alpha; renderStarOverlayImage adds the opaque alpha byte when it
// builds its pen.
constexpr uint32_t kHipparcosColour = 0x00D9FF;
constexpr uint32_t kGaiaColour = 0x1AFF33;
constexpr uint32_t kUnmatchedColour = 0xFF9900;

}  // namespace

// Starting a running timer restarts it, so a slider that reports a change every 30 ms causes one
// render, 120 ms after its last change. While suspendParamChanges is set, a change neither marks
// the document modified nor asks for a render.
void MainWindow::onParamChanged() {
    if (suspendParamChanges) return;
    modified = true;
    statusBar()->showMessage(QStringLiteral("Updating..."));
    renderTimer->start(120);
}

void MainWindow::onRenderTimer() {
    // An entry path renders the document it brings itself; a render asked
    // for before it began waits for it to end.
    if (documentBusy()) {
        // start() without an argument keeps the timer's current interval, so this asks again after
        // the same delay until the document is no longer busy.
        renderTimer->start();
        return;
    }
    // The timer can fire while a progress window of a running render pumps
    // events; rendering inside it would rebuild from half-made state, so it
    // waits for that render to end.
    if (busy) {
        // A flag is set here instead of restarting the timer, so the timer stays quiet for the
        // rest of the running render.
        renderDeferred_ = true;
        return;
    }
    renderNow();
}

// Renders without the timer's delay. The tests for documentBusy() and busy are made in
// onRenderTimer, not here, so a direct caller gets no such waiting from this method.
void MainWindow::renderNow() {
    busyCall([this] { renderBody(); });
}

// Reads the controls, then either hands over to playback or prepares stars and depth, draws the
// view and refreshes the windows that depend on them. The controls must be read first, because the
// depth key and the stages below work from doc.params.
void MainWindow::renderBody() {
    ++renderCount_;
    syncParamsFromUi();
    const bool playing = (playWiggleAction && playWiggleAction->isChecked()) ||
                         (playFlybyAction && playFlybyAction->isChecked());
    // While a wiggle or flyby plays, playback draws the picture, so the still view and the
    // dependent windows below are left alone.
    if (playing) {
        refreshPlayback();
        return;
    }

    // Only the costly colour-depth build gets a window of its own, and never
    // while a slider is being dragged.
    bool ownProgress = false;
    if (ui.colorDepthGroup && ui.colorDepthGroup->isChecked() && doc.params.colorDepthWeight > 0 &&
        QApplication::mouseButtons() == Qt::NoButton) {
        // The window appears for four or more ticked rows, and only if the key shows that the map
        // is out of date. Three ticked rows, or five with an unchanged key, render without it.
        int checked = 0;
        for (const ColorDepthRowWidgets& row : ui.colorDepthRows)
            if (row.enabled && row.enabled->isChecked()) ++checked;
        ownProgress = checked >= 4 && depthCacheKey(true, true) != img.depthKey;
    }
    // Stars are prepared before the depth map, the same order updatePreview uses. The map is built
    // here only if the current view needs one, so a change of a depth control costs nothing on the
    // source view.
    const auto prepare = [this] {
        if (hasImage()) {
            prepareStars();
            if (depthInUse()) cachedDepth();
        }
        updatePreview();
    };
    if (ownProgress) {
        ModalProgress progress(this, QStringLiteral("Updating depth map"));
        progress.step(0, QStringLiteral("Building depth map..."));
        renderProgress = [&progress](int percent, const QString& text) { progress.step(percent, text); };
        prepare();
        // The callback refers to the local progress window, so it is cleared before that window
        // goes out of scope. A leftover callback would also make giveBackKeptPlanes return without
        // freeing anything.
        renderProgress = nullptr;
    } else {
        prepare();
    }
    refreshColorDepthApplyState();
    refreshDepthEditorInput();
    syncFlybyOccupancy();
    updateSddWindow();
    refreshStarTableWindow(false);
}

void MainWindow::lendEyeViews() {
    // The right view first; the left last: a colour anaglyph draws its
    // left eye into the output itself.
    qve::lendStorage(lentPlanes, {&stereoViews.right, &stereoViews.leftDepth, &stereoViews.rightDepth,
                                  &stereoViews.left});
}

// Must follow each stereo render that began with lendEyeViews, so that stereoViews has its storage
// again for the next one.
void MainWindow::takeBackEyeViews() {
    qve::takeBackStorage(lentPlanes, {&stereoViews.left, &stereoViews.right, &stereoViews.leftDepth,
                                      &stereoViews.rightDepth});
}

// Drops what keptPlaneBytes counts: results and scratch planes kept so that the next render can
// reuse their storage. A plane added to one of the two methods belongs in the other as well, or
// the count and the memory given back no longer agree.
void MainWindow::giveBackKeptPlanes() {
    // A stage reports progress through a window that pumps events, and a
    // budget reached from there would free planes the stage holds.
    if (renderProgress) return;
    stereoOutput = qve::Image();
    stereoViews = {};
    detectScratch = {};
    cueScratch = {};
    spareWorking = qve::Image();
    // The revision describes the image dropped just above, so the two are cleared together.
    spareWorkingRevision = 0;
    lentPlanes = {};
}

// Expects the new photograph to be in img already, since its sample count is the measure. An image
// of 6000 x 4000 with three channels has 72 million samples, so the planes are given back when
// less than 288,000,000 bytes are free.
void MainWindow::makeRoomForNewPhotograph() {
    // What the old photograph's render kept (and its pixels' storage, just
    // handed back) is the first memory given back when what is free would
    // not hold another copy of the new photograph, as its render makes.
    if (effectiveFreeMemory() < uint64_t(img.sourceImagePixels.samples.size()) * sizeof(float)) giveBackKeptPlanes();
}

// Counts capacity, not size, because a vector that was emptied or shrunk still holds its
// allocation. sizeof does not evaluate samples[0], so an empty vector is fine here, and the
// element size follows the type of each vector.
uint64_t MainWindow::keptPlaneBytes() const {
    uint64_t bytes = 0;
    const auto add = [&bytes](const auto& samples) { bytes += uint64_t(samples.capacity()) * sizeof(samples[0]); };
    for (const qve::Image* image :
         {&stereoOutput, &stereoViews.left, &stereoViews.right, &stereoViews.leftDepth, &stereoViews.rightDepth,
          &detectScratch.background, &cueScratch.lightness, &cueScratch.lightnessSeen, &cueScratch.blurred,
          &cueScratch.filter.meanI, &cueScratch.filter.corrI, &cueScratch.filter.meanP, &cueScratch.filter.work1,
          &cueScratch.filter.work2, &spareWorking})
        add(image->samples);
    add(detectScratch.residual);
    add(detectScratch.visited);
    for (const std::vector<float>& plane : lentPlanes.free) add(plane);
    return bytes;
}

// Draws one view and returns: the star overlay goes before the output mode, then the flat views,
// then those that need a depth map. A view passes its picture to setPreviewImage and then writes
// its own status line.
void MainWindow::updatePreview() {
    if (!hasImage()) return;
    if (starOverlayShown) {
        renderStarOverlay();
        return;
    }
    const int mode = currentOutputMode();
    if (mode == OutputMode::Source) {
        syncParamsFromUi();
        const QImage& picture = sourcePicture();
        setPreviewImage(picture);
        statusBar()->showMessage(
            QStringLiteral("Source  -  %1 x %2").arg(img.sourceImagePixels.width).arg(img.sourceImagePixels.height));
        return;
    }
    if (mode == OutputMode::StarlessSynthetic) {
        prepareStars();
        // A copy, because the sprites are painted into it and the working image must stay free of
        // them for later views.
        qve::Image composed = img.workingImage;
        paintStarsInPlace(img.stars, composed, doc.params.convergence);
        setPreviewImage(screenPicture(*previewView, composed));
        statusBar()->showMessage(QStringLiteral("Starless + synthetic stars  -  %1 stars").arg(img.stars.size()));
        return;
    }
    if (mode == OutputMode::Starless || mode == OutputMode::StarsOnly) {
        qve::Image layer;
        QString status;
        // When the layer cannot be built, the picture and the status line already on screen stay
        // as they are.
        if (!buildLayerView(mode, layer, &status)) return;
        setPreviewImage(screenPicture(*previewView, layer));
        statusBar()->showMessage(status);
        return;
    }

    QElapsedTimer clock;
    clock.start();
    // The clock was started before the stars and the depth, so the time shown includes building
    // them when they were out of date.
    prepareStars();
    const qve::Image& depth = cachedDepth();
    std::function<void(double)> progress;
    if (renderProgress) {
        progress = [this](double f) {
            // The stereo stage fills the range from 90 to 99 percent: a fraction of 0 gives 90,
            // 0.5 gives 94.5 and is cut to 94, and 1 gives 99.
            renderProgress(int(std::trunc(90.0 + 9.0 * f)), QStringLiteral("Rendering stereo view..."));
        };
    }
    // An image without stars is passed on as a null pointer, not as an empty list.
    const std::vector<qve::Star>* starInput = img.stars.empty() ? nullptr : &img.stars;
    const QString starsNote = img.stars.empty() ? QString() : QStringLiteral("  -  stars");

    if (mode == OutputMode::DepthMap) {
        const QImage shown = screenPicture(*previewView, depth);
        setPreviewImage(shown);
        statusBar()->showMessage(QStringLiteral("Depth map  -  %1 x %2  -  built in %3 ms")
                                     .arg(shown.width())
                                     .arg(shown.height())
                                     .arg(clock.elapsed()));
        return;
    }
    // The output is a member, so its storage outlives this call and the next stereo render can
    // write into it again.
    qve::Image& out = stereoOutput;
    if (mode == OutputMode::SideBySide) {
        if (progress) progress(0.0);
        // The eye planes of the previous render are lent for this one and taken back right after
        // it. Nothing may use stereoViews as a finished picture between the two calls.
        lendEyeViews();
        qve::renderSideBySide(img.workingImage, depth, doc.params, out, starInput, progress, nullptr, nullptr,
                              &stereoViews);
        takeBackEyeViews();
        if (progress) progress(1.0);
        const QImage shown = screenPicture(*previewView, out);
        setPreviewImage(shown);
        statusBar()->showMessage(QStringLiteral("Side-by-side  -  %1 x %2  -  %3 ms%4")
                                     .arg(shown.width())
                                     .arg(shown.height())
                                     .arg(clock.elapsed())
                                     .arg(starsNote));
        return;
    }
    double red = 1.0, green = 1.0, blue = 1.0;
    anaglyphGains(red, green, blue);
    if (progress) progress(0.0);
    lendEyeViews();
    qve::renderAnaglyph(img.workingImage, depth, doc.params, out, starInput, progress, nullptr, nullptr, red, green,
                        blue, &stereoViews);
    takeBackEyeViews();
    if (progress) progress(1.0);
    const QImage shown = screenPicture(*previewView, out);
    setPreviewImage(shown);
    statusBar()->showMessage(QStringLiteral("Red/cyan anaglyph  -  %1 x %2  -  %3 px  -  %4 stars%5  -  %6 ms")
                                 .arg(shown.width())
                                 .arg(shown.height())
                                 .arg(double(doc.params.parallaxAmount), 0, 'f', 1)
                                 .arg(img.stars.size())
                                 .arg(starsNote)
                                 .arg(clock.elapsed()));
}

// Tries three sources in order: the synthetic star field, the layers of a starless and stars pair,
// then a separation by AI or by classical detection. False means there is no picture to show;
// status may be null.
bool MainWindow::buildLayerView(int mode, qve::Image& out, QString* status) {
    if (!hasImage()) return false;
    syncParamsFromUi();
    const bool starlessView = mode == OutputMode::Starless;
    const auto say = [status](const QString& text) {
        if (status) *status = text;
    };

    // The tests run from left to right, so the catalogue is asked for only if synthetic stars are
    // switched on and the image has valid sky coordinates.
    if (doc.params.syntheticStarsEnabled && img.sourceWcs.valid && ensureCatalogLoaded()) {
        prepareStars();
        if (starlessView) {
            out = img.workingImage;
            say(QStringLiteral("Starless image  -  synthetic-stars base"));
        } else {
            out = qve::Image(img.workingImage.width, img.workingImage.height, 3, 1);
            paintStarsInPlace(img.stars, out, doc.params.convergence);
            say(QStringLiteral("Stars only  -  %1 synthetic stars").arg(img.stars.size()));
        }
        return true;
    }
    if (img.pairMode && !img.starlessLayer.empty()) {
        out = starlessView ? img.starlessLayer : img.starsLayer;
        say(starlessView ? QStringLiteral("De-starred base  -  project starless")
                         : QStringLiteral("Detected stars  -  project stars layer"));
        // The test above covers the starless layer alone, so a project without a stars layer ends
        // here with false in the stars view.
        return !out.empty();
    }

    const bool ai = ensureAiStarless();
    if (!ai) {
        const qve::StarDetectParams settings = starDetectParamsFromControls();
        // The key holds the document generation beside the detection settings. The same settings
        // on another document therefore give another key and a new detection, while switching
        // between the two layer views reuses the stored result.
        const QString key = QStringLiteral("v%1|%2|%3|%4|%5")
                                .arg(documentGeneration)
                                .arg(keyNumber(settings.bgScale), keyNumber(settings.threshold),
                                     keyNumber(settings.minBrightness))
                                .arg(settings.maxStarRadius);
        if (key != img.layerDetectionKey || img.layerStarless.empty()) {
            img.layerStars.clear();
            qve::detectStars(img.sourceImagePixels, img.layerStars, img.layerStarless, settings, nullptr);
            // Counts detections that really ran; a view served from the stored layer leaves the
            // number alone.
            ++buildCounts.detection;
            img.layerDetectionKey = key;
        }
        if (img.layerStarless.empty()) return false;
    } else if (img.aiStarless.empty()) {
        return false;
    }

    if (starlessView) {
        out = ai ? img.aiStarless : img.layerStarless;
        say(ai ? QStringLiteral("Starless image  -  AI star separation")
               : QStringLiteral("Starless image  -  %1 stars removed").arg(img.layerStars.size()));
        return true;
    }
    if (ai) {
        prepareStars();
        // The count below reads the depth of the stars, so the depth stage runs before it.
        cachedDepth();
        out = qve::Image(img.sourceImagePixels.width, img.sourceImagePixels.height, 3, 1);
        paintStarsInPlace(img.stars, out, doc.params.convergence);
        // A negative depth marks a star that is left out. With 500 stars of which 120 are
        // negative, the message reads "380 of 500 stars (Max stars)".
        const size_t n = size_t(std::count_if(img.stars.begin(), img.stars.end(), [](const qve::Star& s) { return s.depth >= 0; }));
        say(n == img.stars.size() ? QStringLiteral("Stars only  -  AI star separation, %1 stars").arg(n)
                              : QStringLiteral("Stars only  -  AI star separation, %1 of %2 stars (Max stars)")
                                    .arg(n)
                                    .arg(img.stars.size()));
        return true;
    }
    const qve::Image& source = img.sourceImagePixels;
    out = qve::Image(source.width, source.height, 3, 1);
    // Limits the loop to channels that both images have and that fit the three planes of the
    // output. The sample count comes from the source, so the starless layer, detected from that
    // same source, must have equal dimensions.
    const int planes = std::min({source.channels, img.layerStarless.channels, 3});
    const size_t count = source.planeSize();
    for (int c = 0; c < planes; ++c) {
        const float* a = source.plane(c);
        const float* b = img.layerStarless.plane(c);
        float* dst = out.plane(c);
        // What the separation removed is the star light. A source value of 0.80 over a starless
        // 0.35 leaves 0.45, while 0.30 over 0.35 would be negative and becomes 0.
        for (size_t i = 0; i < count; ++i) dst[i] = std::max(0.0f, a[i] - b[i]);
    }
    say(QStringLiteral("Stars only  -  %1 found").arg(img.layerStars.size()));
    return true;
}

// Shared by the overlay on screen and the one drawn into an image. Returns -1 when there are no
// stars at all, which differs from 0, where stars exist but the filter or their depth hides them.
int MainWindow::collectStarMarkers(std::vector<StarMarker>& markers) {
    markers.clear();
    if (img.stars.empty()) return -1;
    const std::vector<uint8_t>& codes = img.catalogMatch.source;
    // The match codes are paired with the stars by index, so a list of another length is ignored
    // and the stars are treated as having no catalogue data.
    const bool realDepth = doc.params.starDepthModel == 3 && codes.size() == img.stars.size();
    for (size_t i = 0; i < img.stars.size(); ++i) {
        const qve::Star& star = img.stars[i];
        uint32_t colour = kUnmatchedColour;
        if (realDepth) {
            const uint8_t code = codes[i];
            const bool matched = code != 0;
            // Code 0 is an unmatched star and 2 a Hipparcos match; other codes take the Gaia
            // colour.
            const uint32_t matchColour = code == 2 ? kHipparcosColour : kGaiaColour;
            if (starOverlayFilter == 1) {
                // Filter 1 keeps matched stars with a usable depth, filter 2 keeps the unmatched
                // ones whatever their depth, and the remaining case keeps both groups. The counts
                // of filters 1 and 2 therefore add up to that of the full view, which
                // selftestOccupancy checks.
                if (!matched || star.depth < 0) continue;
                colour = matchColour;
            } else if (starOverlayFilter == 2) {
                if (matched) continue;
            } else {
                if (matched && star.depth < 0) continue;
                if (matched) colour = matchColour;
            }
        } else if (star.depth < 0) {
            continue;
        }
        StarMarker marker;
        marker.x = float(star.x);
        marker.y = float(star.y);
        // Half the longer side of the star's box plus a margin of 2 pixels: a box of 10 x 6 gives
        // a radius of 7.
        marker.radius = float(std::max(star.boxW, star.boxH) * 0.5 + 2.0);
        marker.color = colour;
        markers.push_back(marker);
    }
    return int(markers.size());
}

void MainWindow::renderStarOverlay() {
    prepareStars();
    cachedDepth();
    std::vector<StarMarker> markers;
    const int count = collectStarMarkers(markers);
    // setPreviewImage clears the rings, so the new ones are set after it. With no stars the plain
    // source picture stays without rings.
    setPreviewImage(sourcePicture());
    if (count < 0) {
        statusBar()->showMessage(QStringLiteral("Star overlay: no detected stars to show (turn on Star separation)."));
        return;
    }
    previewView->setStarRings(markers);
    const std::vector<uint8_t>& codes = img.catalogMatch.source;
    // The same condition that selects catalogue colours in collectStarMarkers. The numbers are
    // taken over all stars, so the active filter does not change them, and a matched star with
    // negative depth is in none of the three.
    if (doc.params.starDepthModel == 3 && codes.size() == img.stars.size()) {
        int gaia = 0, hipparcos = 0, unmatched = 0;
        for (size_t i = 0; i < img.stars.size(); ++i) {
            if (codes[i] == 1 && img.stars[i].depth >= 0) ++gaia;
            else if (codes[i] == 2 && img.stars[i].depth >= 0) ++hipparcos;
            else if (codes[i] == 0) ++unmatched;
        }
        statusBar()->showMessage(QStringLiteral("Real-depth star overlay  -  %1 Gaia-based, %2 Hipparcos, %3 unmatched")
                                     .arg(gaia)
                                     .arg(hipparcos)
                                     .arg(unmatched));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Star overlay  -  %1 detected star%2")
                                 .arg(count)
                                 .arg(count == 1 ? QString() : QStringLiteral("s")));
}

// Draws the rings into a picture of its own instead of the view. It uses the stars as they stand,
// without preparing them, and returns -1 with out untouched if there are no stars or no source
// picture.
int MainWindow::renderStarOverlayImage(QImage& out) {
    std::vector<StarMarker> markers;
    const int count = collectStarMarkers(markers);
    if (count < 0) return -1;
    QImage image = qve::toQImage(img.sourceImagePixels);
    if (image.isNull()) return -1;
    // The longer side is limited to 1800 pixels and a smaller picture is never enlarged: 6000 x
    // 4000 gives 0.3 and becomes 1800 x 1200.
    const double s = std::min(1.0, 1800.0 / double(std::max(image.width(), image.height())));
    if (s < 1.0)
        image = image.scaled(std::max(1, int(std::trunc(image.width() * s))),
                             std::max(1, int(std::trunc(image.height() * s))), Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    // QPainter cannot draw on every image format, indexed ones among them, so formats other than
    // these two are converted first.
    if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    // Ring sizes follow the scaled picture, so they stay visible at any size. At 1800 x 1200 the
    // smallest radius is 9, the pen is 3 wide and the largest radius is 300.
    const double minRadius = std::max(4, w / 200);
    const int penWidth = std::max(2, w / 600);
    const double maxRadius = std::max(w, h) / 6.0;
    {
        // The block ends the painter before the finished image is assigned to out.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(0.6);
        painter.setBrush(Qt::NoBrush);
        for (const StarMarker& m : markers) {
            // Positions and radii are in source pixels and need the same scale as the picture. A
            // radius of 7 at a scale of 0.3 is 2.1, which the lower limit raises to 9.
            const double r = std::min(std::max(minRadius, double(m.radius) * s), maxRadius);
            painter.setPen(QPen(QColor::fromRgb(QRgb(0xFF000000u | m.color)), penWidth, Qt::SolidLine));
            painter.drawEllipse(QPointF(m.x * s, m.y * s), r, r);
        }
    }
    out = image;
    return count;
}

// The still views of updatePreview go through here. Rings belong to the picture they were set on,
// so they are cleared before the new one is shown; a caller that wants rings sets them afterwards.
void MainWindow::setPreviewImage(const QImage& image) {
    lastPreviewImage = image;
    previewView->clearStarRings();
    previewView->setSideBySide(currentOutputMode() == OutputMode::SideBySide);
    previewView->setImage(image);
    updateStatusPanel();
}

// The export text is refreshed before the suspend test, so it follows the mode even when code, not
// the user, changed it.
void MainWindow::onOutputModeChanged() {
    refreshExportViewAction();
    if (suspendParamChanges) return;
    updateStarSeparationControls();
    if (playWiggleAction && playWiggleAction->isChecked()) {
        // Playback is stopped through its own action, and the slot returns without starting a
        // render itself.
        playWiggleAction->setChecked(false);
        return;
    }
    if (playFlybyAction && playFlybyAction->isChecked()) {
        playFlybyAction->setChecked(false);
        return;
    }
    renderNow();
}

// The ampersand marks the menu shortcut and is left out of the tooltip. The overlay counts as the
// current view as soon as its action is checked, even if starOverlayShown is not set yet.
void MainWindow::refreshExportViewAction() {
    if (!exportViewAction) return;
    if (!hasImage()) {
        exportViewAction->setText(QStringLiteral("&Export Current View..."));
        if (exportViewButton) exportViewButton->setToolTip(QStringLiteral("Export current view..."));
        return;
    }
    const QString name =
        viewDescription(currentOutputMode(), starOverlayShown || (starOverlayAction && starOverlayAction->isChecked()));
    exportViewAction->setText(QStringLiteral("&Export ") + name + QStringLiteral("..."));
    if (exportViewButton)
        exportViewButton->setToolTip(QStringLiteral("Export ") + name + QStringLiteral("... (full resolution)"));
}
