// The live view on the document: one window kept between documents, fed
// only through the callbacks installed when it is created (each captures
// the window alone) and sending recorded routes back as the flyby path.
#include "mainwindow/main_window.h"

#include "animation/flight_path.h"
#include "animation/flyby_path.h"
#include "animation/flyby_renderer.h"
#include "animation/gpu_flight_renderer.h"
#include "app/dialogs.h"
#include "app/gpu_choice.h"
#include "app/settings.h"
#include "engine/image.h"
#include "windows/live_view_window.h"

#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {

// Index into toolWindows. It must agree with the place of liveViewAction in the list of
// syncWindowActions, or the menu would show the state of another window.
constexpr int kLiveViewSlot = 4;
constexpr int kShownErrors = 6;
const QString kSendTitle = QStringLiteral("Send to flyby path");
const QString kOpeningText = QStringLiteral("Opening the document...");

}  // namespace

// Null until the window is first opened. The cast is unchecked, so this slot must hold nothing but
// a LiveViewWindow.
LiveViewWindow* MainWindow::liveViewWindow() const {
    return static_cast<LiveViewWindow*>(toolWindows[kLiveViewSlot]);
}

// Creates the window and its callbacks on the first call only; each call then refreshes the
// settings, scene, start camera and image before showing it, so reopening after a document change
// shows the new document.
void MainWindow::openLiveViewWindow() {
    LiveViewWindow* window = liveViewWindow();
    if (!window) {
        window = new LiveViewWindow(nullptr);
        // The window has no parent, so Qt would count it among those that keep the application
        // running; without this, leaving it open would stop the program from ending when the main
        // window closes.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        toolWindows[kLiveViewSlot] = window;
        // The callbacks read img, play and doc when they run rather than holding copies, which is
        // why they need no reinstalling when another document is opened.
        window->setFlightRenderer(
            [this](const qve::Camera3D& camera, int width, int height, int samples, double surface) {
                return liveFlightFrame(camera, width, height, samples, surface);
            },
            [this](QString* why) { return liveFlightReady(why); });
        window->setFlightSamples(play.compiledFlight.render.samples);
        window->onLabelOptionsChanged = [this](const qvlabel::Options& options) { takeLiveLabelOptions(options); };
        // This callback also captures the live view itself, because whether a frame is wanted in
        // full detail is asked at the moment of drawing.
        window->setFlybyRenderer(
            [this, window](const LiveFlybyCam& camera, int width, int height, double detailScale, bool parallaxOn,
                           const qvlabel::Options& labels) {
                return liveFlybyFrame(camera, width, height, detailScale, parallaxOn, labels,
                                      window->fullDetailFrame());
            },
            [this](QString* why) { return liveFlybyReady(why); });
        window->setFlybyPoseSink([this](const std::vector<LiveFlybyCam>& framings, int framesPerLeg) {
            return sendLiveFramings(framings, framesPerLeg);
        });
        window->setFlightPoseSink([this](const std::vector<qve::Camera3D>& poses, int framesPerLeg) {
            return sendLivePoses(poses, framesPerLeg);
        });
    }
    // A live 3D flight over a 2.5D document starts from a new flight's settings.
    if (!flybyIs3D) {
        qve::setNewFlightDefaults(play.compiledFlight.render, play.compiledFlight.scene);
        // The settings have just changed, so the key of a scene built from the earlier ones must
        // not stand.
        play.flightSceneKey.clear();
    }
    // Repeated outside the creation branch because a window that already exists has to follow the
    // current document, and the defaults above may have replaced the sample count.
    window->setFlightSamples(play.compiledFlight.render.samples);
    window->setSurface(double(play.compiledFlight.render.structure3d));
    // A playback scene counts as current only if it has depth and was built for this document
    // generation; a leftover from the previous document is rebuilt here.
    if (hasImage() && (img.playbackDepth.empty() || play.sceneGeneration != documentGeneration))
        busyCall([this] { recomputePlaybackScene(); });

    const std::vector<qve::Camera3D>& poses = play.compiledFlight.frames;
    // A 3D flight starts from its middle pose, for example index 150 of 300. Otherwise the camera
    // stands at the reference distance on the negative z side and looks at the origin.
    qve::Camera3D start;
    if (flybyIs3D && !poses.empty()) {
        start = poses[poses.size() / 2];
    } else {
        start.posX = 0.0;
        start.posY = 0.0;
        start.posZ = -double(play.compiledFlight.scene.refDist);
        start.lookX = start.lookY = start.lookZ = 0.0;
        start.roll = 0.0;
        start.fov = 55.0;
    }
    window->setStartCamera(start);

    syncLiveViewImage();
    syncLabelOptionControls();
    window->sceneChanged();
    window->show();
    window->raise();
    window->activateWindow();
}

// Gives the window the image size and the shape of the exported frame. Called on opening and again
// from liveFlybyReady when the document has changed since.
void MainWindow::syncLiveViewImage() {
    LiveViewWindow* window = liveViewWindow();
    const qve::Image& w = img.workingImage;
    // Leaving early also leaves the stamp as it was, so liveFlybyReady tries again on a later
    // call.
    if (!window || w.width <= 0 || w.height <= 0 || w.channels <= 0) return;
    // A frame size of zero means the full image, and a larger one is cut to the image. A 6000 x
    // 4000 image with a 1920 x 1080 frame gives an aspect, height over width, of 0.5625.
    const int outW = doc.params.flybyFrameW > 0 ? std::min(w.width, doc.params.flybyFrameW) : w.width;
    const int outH = doc.params.flybyFrameH > 0 ? std::min(w.height, doc.params.flybyFrameH) : w.height;
    const double aspect = outW > 0 ? double(outH) / double(outW) : 0.0;
    window->setImageSize(w.width, w.height, aspect);
    window->setParallaxMotion(double(doc.params.wiggleAmplitude), 0.18);
    liveViewStamp = documentGeneration;
}

QImage MainWindow::liveFlightFrame(const qve::Camera3D& camera, int width, int height, int samples,
                                   double surface) {
    if (!play.gpu) return QImage();
    // A copy, so the size, sample count and surface of the live view never reach the settings the
    // document's own flight is rendered with.
    qve::FlightRenderSettings settings = play.compiledFlight.render;
    settings.width = width;
    settings.height = height;
    settings.samples = samples;
    settings.structure3d = float(surface);
    QImage out;
    if (!play.gpu->renderToQImage(camera, settings, out, &doc.params)) return QImage();
    return out;
}

// Tests the cheap conditions first, then builds the particle scene, and uploads it last because
// the upload needs the particles. The first failure puts its text in why, which may be null.
bool MainWindow::liveFlightReady(QString* why) {
    const auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (documentBusy()) return fail(kOpeningText);
    if (!hasImage()) return fail(QStringLiteral("Open an image to fly it."));
    if (!gpuFlightChoice().liveView)
        return fail(QStringLiteral("The GPU preview is turned off in Preferences. The live view needs it; the "
                                   "pre-rendered flight path does not."));
    if (img.playbackDepth.empty())
        return fail(QStringLiteral("No depth map could be built for this image. Check the Depth tab: with no "
                                   "depth there is nothing to fly."));
    ensureFlightScene(true);
    if (play.flightScene.points.empty())
        return fail(QStringLiteral("The depth map produced no particles. A floor level that rejects the whole "
                                   "image will do that."));
    // On failure, gpuFailed separates a renderer that cannot be used at all from a scene that did
    // not reach the GPU.
    if (gpuSceneReady(true)) return true;
    return fail(play.gpuFailed ? QStringLiteral("The GPU renderer is unavailable on this machine.")
                               : QStringLiteral("The 3D scene could not be uploaded to the GPU."));
}

// The options are stored first, because the controls and the redraws that follow are meant to show
// the new values.
void MainWindow::takeLiveLabelOptions(const qvlabel::Options& options) {
    labelOpts = options;
    syncLabelOptionControls();
    // Seeking to the frame already shown redraws it with the new labels; with no cached frames
    // there is nothing to redraw.
    if (!play.cache.frames.empty()) onTimelineSeek(play.frame);
    if (LiveViewWindow* window = liveViewWindow()) window->sceneChanged();
}

// Draws one 2.5D frame at the wanted size and returns a null image if no usable bucket exists or
// the renderer gives nothing.
QImage MainWindow::liveFlybyFrame(const LiveFlybyCam& camera, int width, int height, double detailScale,
                                  bool parallaxOn, const qvlabel::Options& labels, bool fullDetail) {
    // A moving frame needs the source only at the density of its own
    // pixels and only where it looks: the warp then costs what the frame
    // shows, not what the photograph holds. The reduced copies stay in the
    // buckets, which are kept until the document changes.
    double scale = detailScale;
    // The density can only lower the requested detail: 1.0 with a density of 0.3 asks for 0.3,
    // while a request of 0.2 stays at 0.2.
    if (!fullDetail)
        scale = std::min(scale, qve::flybyOutputDensityScale(camera.toFlybyFrame(1.0, 24), doc.params,
                                                             img.playbackDepth.width, img.playbackDepth.height,
                                                             width, height));
    const std::shared_ptr<ScaleBucket> bucket = bucketForScale(scale);
    if (!bucket || bucket->working.empty()) return QImage();
    // Uses the scale of the bucket received, not the one asked for, since the two may differ; the
    // frame has to match the pixels it is drawn from.
    const FlybyFrame frame = camera.toFlybyFrame(bucket->scale, 24);
    qve::Image out;
    if (fullDetail)
        qve::renderFlybyFrame(bucket->working, bucket->depth, frame, parallaxOn, play.sceneConvergence,
                              bucket->params, out, &bucket->stars, nullptr, nullptr, 0.0, width, height,
                              &play.flybyViews);
    else
        qve::renderFlybyRegion(bucket->working, bucket->depth, frame, parallaxOn, play.sceneConvergence,
                               bucket->params, out, &bucket->stars, width, height, liveRegionScratch);
    if (out.empty()) return QImage();
    QImage image = qve::toQImage(out);
    if (labels.enabled) {
        // The cached labels are in working-image pixels, so a copy is brought to the bucket's
        // scale: at 0.5, x = 3000 becomes 1500. Leaving this out would set the labels apart from
        // their objects.
        QList<qvlabel::Label> scaled = labelsForImage(labels.catalogs);
        for (qvlabel::Label& label : scaled) {
            label.x *= bucket->scale;
            label.y *= bucket->scale;
        }
        const auto placed = qvlabel::place(scaled, bucket->depth, frame, bucket->params, parallaxOn,
                                           play.sceneConvergence, image.width(), image.height(), labels);
        qvlabel::draw(image, placed, labels);
    }
    return image;
}

bool MainWindow::liveFlybyReady(QString* why) {
    // A tick from inside an entry's progress steps would build the scene
    // from a half-replaced document and copy the old controls over it.
    if (documentBusy()) {
        // The same text as in liveFlightReady, so both kinds of flight explain the wait alike.
        if (why) *why = kOpeningText;
        return false;
    }
    if (!hasImage()) {
        if (why) *why = QStringLiteral("Open an image to fly it.");
        return false;
    }
    // Rebuilding can still leave the depth empty, so it is tested again below before the view is
    // called ready.
    if (img.playbackDepth.empty() || play.sceneGeneration != documentGeneration) recomputePlaybackScene();
    if (documentGeneration != liveViewStamp) syncLiveViewImage();
    if (!img.playbackDepth.empty()) return true;
    if (why)
        *why = QStringLiteral("No depth map could be built for this image. Check the Depth tab: with no depth "
                              "there is no parallax.");
    return false;
}

// Never below 1, so a path is not written with a zero rate; 24 stands in when the control does not
// exist.
int MainWindow::liveRecordingFps() const {
    return ui.wiggleFps ? std::max(1, ui.wiggleFps->value()) : 24;
}

// Returns true only when the recording may replace the path. It may ask the user up to two things,
// so both senders call it before they build anything.
bool MainWindow::confirmLiveReplace(const QString& text) {
    // A recording is flown over the open image: without one it has nothing
    // to become a path of.
    if (!hasImage()) {
        Dialogs::warning(liveViewWindow(), kSendTitle,
                         QStringLiteral("Open an image first: a recording becomes a flyby path over it."));
        return false;
    }
    // Script text typed and not applied is settled before it is replaced.
    if (!settleUnappliedWork(UnappliedWork::ScriptText)) return false;
    // An empty path loses nothing by being replaced, so no question is asked. Otherwise Cancel is
    // the default button, and pressing Enter by habit keeps the path.
    if (doc.flybyScript.trimmed().isEmpty()) return true;
    return Dialogs::warning(liveViewWindow(), kSendTitle, text, QMessageBox::Yes | QMessageBox::Cancel,
                            QMessageBox::Cancel) == QMessageBox::Yes;
}

// Turns recorded framings into a 2.5D path and returns true only once it is applied. One framing
// makes no leg, so fewer than two are refused without a message.
bool MainWindow::sendLiveFramings(const std::vector<LiveFlybyCam>& framings, int framesPerLeg) {
    if (framings.size() < 2) return false;
    const int n = int(framings.size());
    // Framings are image pixels: one outside this image was made on another.
    const int width = img.sourceImagePixels.width, height = img.sourceImagePixels.height;
    // The negated test also catches NaN centres, and the image edges count as inside. One framing
    // outside refuses the whole recording.
    const bool outside = std::any_of(framings.begin(), framings.end(), [&](const LiveFlybyCam& f) {
        return !(f.centerX >= 0.0 && f.centerX <= width && f.centerY >= 0.0 && f.centerY <= height);
    });
    // With no image open this is passed over, so that confirmLiveReplace gives the fitting message
    // instead.
    if (hasImage() && outside) {
        Dialogs::warning(liveViewWindow(), kSendTitle,
                         QStringLiteral("The recorded framings lie outside this %1 x %2 px image: they were recorded "
                                        "on another one. Clear the recording and record again.")
                             .arg(width)
                             .arg(height));
        return false;
    }
    if (!confirmLiveReplace(
            QStringLiteral("This replaces the flyby path you have now with the %1 framings recorded here.\n\nContinue?")
                .arg(n)))
        return false;
    // The first framing becomes the start and each later one ends a leg: 5 framings at 48 frames
    // per leg make 4 points and 192 frames.
    qve::FlybyPathPoint start;
    start.x = framings[0].centerX;
    start.y = framings[0].centerY;
    start.zoom = framings[0].zoom;
    start.ease = qve::FlybyEaseLinear;
    std::vector<qve::FlybyPathPoint> points;
    // A fly-to keeps the zoom in force; a framing that changed the zoom is
    // flown in, so the path passes through it as recorded (the canvas turns
    // a fly-to into a fly-in the same way when its zoom is dragged).
    double zoomInForce = start.zoom;
    // Zoom is compared with the last one written, not with the previous framing, so slow drift
    // adds up. From 1.0, a framing at 1.00003 stays a fly-to, and the next at 1.00006 is 0.00006
    // away and becomes a fly-in.
    for (size_t i = 1; i < framings.size(); ++i) {
        qve::FlybyPathPoint p;
        p.x = framings[i].centerX;
        p.y = framings[i].centerY;
        p.zoom = framings[i].zoom;
        const bool zooms = std::abs(p.zoom - zoomInForce) > 0.5e-4;   // the path form keeps 4 decimals
        p.move = zooms ? qve::FlybyFlyIn : qve::FlybyFlyTo;
        if (zooms) zoomInForce = p.zoom;
        p.frames = framesPerLeg;
        // Turns a fraction into a whole percent, rounded to nearest: 0.256 gives 26.
        p.warp = int(framings[i].warp * 100.0 + 0.5);
        p.ease = qve::FlybyEaseLinear;
        p.hold = 0;
        points.push_back(p);
    }
    const std::string text = qve::writeFlybyPath(liveRecordingFps(), start, points);
    std::string expanded;
    std::vector<qve::QVFlybyError> errors;
    // The written text is expanded only as a check, and the result is dropped. The document is
    // touched only if this succeeds, so a refused recording leaves the old path in place.
    if (qve::expandPathForm(text, expanded, errors, nullptr)) {
        applyFlybyScript(QString::fromStdString(text), false);
        statusBar()->showMessage(QStringLiteral("Recorded %1 framings into the flyby path.").arg(n), 6000);
        return true;
    }
    QString message = QStringLiteral("The recorded path could not be written as a flyby:\n");
    for (size_t i = 0; i < errors.size() && i < size_t(kShownErrors); ++i)
        message += QStringLiteral("\n  ") + QString::fromStdString(errors[i].message);
    Dialogs::warning(liveViewWindow(), kSendTitle, message, QMessageBox::Ok);
    return false;
}

// The 3D counterpart of sendLiveFramings. Poses carry no image pixels, so there is no test against
// the image bounds.
bool MainWindow::sendLivePoses(const std::vector<qve::Camera3D>& poses, int framesPerLeg) {
    if (poses.size() < 2) return false;
    const int n = int(poses.size());
    if (!confirmLiveReplace(
            QStringLiteral("This replaces the flyby path you have now with the %1 poses recorded here.\n\nContinue?")
                .arg(n)))
        return false;
    qve::FlightPath path;
    path.scene = play.compiledFlight.scene;
    path.render = play.compiledFlight.render;
    // The surface value set in the live view overrides the document's, so the saved flight looks
    // as it did while being recorded.
    if (LiveViewWindow* window = liveViewWindow()) path.render.structure3d = float(window->surface());
    path.fps = liveRecordingFps();
    qve::framesToFlightPath(poses, framesPerLeg, path);
    // An empty list means the path is good. It is checked before anything is applied, so a path
    // with problems changes nothing.
    const std::vector<std::string> problems = qve::checkFlight3DPath(path);
    if (problems.empty()) {
        applyFlybyScript(QString::fromStdString(qve::writeFlightPath(path)), false);
        statusBar()->showMessage(QStringLiteral("Recorded %1 poses into the flyby path.").arg(n), 6000);
        return true;
    }
    QString message = QStringLiteral("The recorded path has problems:\n");
    for (size_t i = 0; i < problems.size() && i < size_t(kShownErrors); ++i)
        message += QStringLiteral("\n  ") + QString::fromStdString(problems[i]);
    Dialogs::warning(liveViewWindow(), kSendTitle, message, QMessageBox::Ok);
    return false;
}
