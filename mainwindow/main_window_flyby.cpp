// The document's flyby applied from the editors and files, the 3D flight
// scene with its CPU and GPU frames, and the three editor windows opened on
// the document (flyby path, script, depth model).
#include "mainwindow/main_window.h"

#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "animation/flyby_path.h"
#include "animation/gpu_flight_renderer.h"
#include "app/dialogs.h"
#include "app/gpu_choice.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "editors/depth_editor_window.h"
#include "editors/flyby_editor.h"
#include "editors/flyby_script_file.h"
#include "editors/script_editor.h"
#include "engine/color_post.h"
#include "stars/catalog_star_depths.h"
#include "stars/star_depth_model.h"
#include "mainwindow/modal_progress.h"
#include "windows/live_view_window.h"
#include "windows/scc_dialog.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// Holds the document's one flyby script and moves it between a path editor, a script editor, files
// and playback. Text from any source passes through setDocumentScript, which stores it and tells
// the open editors, with suppressFlybyApply keeping their echoes from being applied as edits. For
// a 3D flight, ensureFlightScene builds a point cloud under a key made of its inputs; the
// processor renders frames from it, or gpuSceneReady uploads it once per key. The depth editor
// feeds its model back into the document, which empties the depth key. The editor windows are
// created on first use and then reused.
bool actionOn(const QAction* a) { return a && a->isChecked(); }
// Positions in toolWindows. The accessors below and the code that creates each window must use the
// same slot, or the cast finds the wrong type and yields null.
constexpr int kFlybySlot = 0, kScriptSlot = 1, kDepthSlot = 2;
}  // namespace

// Null until openFlybyEditor has filled the slot, so callers test the result, and mostly its
// visibility too, before they use it.
FlybyEditor* MainWindow::flybyEditorWindow() const { return qobject_cast<FlybyEditor*>(toolWindows[kFlybySlot]); }
ScriptEditor* MainWindow::scriptEditorWindow() const { return qobject_cast<ScriptEditor*>(toolWindows[kScriptSlot]); }
DepthEditorWindow* MainWindow::depthEditorWindow() const {
    return qobject_cast<DepthEditorWindow*>(toolWindows[kDepthSlot]);
}

// ---------------------------------------------------------------- 3D flight scene

QString MainWindow::scene3DKey() const {
    // Anything here that changes gives a new key and so a new cloud. Most floats are written with
    // 'g' and precision -1, the shortest form that reads back exactly, so even a tiny change
    // counts; the convergence is cut to 7 digits.
    const qve::CompiledFlight& f = play.compiledFlight;
    // The floor (the darkest pixels left out of the cloud) ends the key.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|sd%8|%9|%10|%11|c%12|fl%13")
        .arg(img.depthKey)
        .arg(documentGeneration)
        .arg(img.starsKey)
        .arg(img.stars.size())
        .arg(double(f.scene.depthScale), 0, 'g', -1)
        .arg(double(f.scene.starDepthScale), 0, 'g', -1)
        .arg(f.scene.particles)
        .arg(doc.params.starDepthModel)
        .arg(double(f.stars.plane), 0, 'g', -1)
        .arg(double(f.stars.range), 0, 'g', -1)
        .arg(double(f.stars.floatation), 0, 'g', -1)
        .arg(play.sceneConvergence, 0, 'g', 7)
        .arg(double(f.scene.floor), 0, 'g', -1);
}

// Builds the point cloud for the compiled flight, or returns at once when the one in play already
// has the current key. force builds it for a caller that needs the scene while no 3D flyby is
// loaded. With an empty image or no playback depth, the old scene and key stay as they are.
void MainWindow::ensureFlightScene(bool force) {
    const qve::Image& w = img.workingImage;
    if ((!flybyIs3D && !force) || w.width <= 0 || w.height <= 0 || w.channels <= 0 || img.playbackDepth.empty()) return;
    const QString k = scene3DKey();
    // The key alone is not enough: a cloud with no points is built again even when its key
    // matches.
    if (k == play.flightSceneKey && !play.flightScene.points.empty()) return;
    // The flight places the stars by its own plane, spread and floatation
    // over the playback depth; synthetic stars keep the depths they came with.
    std::vector<qve::Star> stars = img.stars;
    // The stars are a copy, so the depths given here belong to the flight alone and img.stars
    // keeps its own.
    if (!stars.empty() && !img.syntheticStarsInUse) {
        const qve::FlightStarSettings& own = play.compiledFlight.stars;
        qve::StarDepthSettings depth;
        depth.mode = doc.params.starDepthModel;
        depth.plane = own.plane;
        depth.range = own.range;
        depth.floatation = own.floatation;
        depth.nearPull = foregroundPop();
        depth.keepTop = doc.params.starMaxRendered;
        bool placed = false;
        // Catalog depths need all three: model 3, a valid sky position solution for the source and
        // a loaded catalog. ensureCatalogLoaded comes last so that the catalog is not asked for
        // when the first two already rule it out.
        if (doc.params.starDepthModel == 3 && img.sourceWcs.valid && ensureCatalogLoaded()) {
            const qve::CatalogDepthSettings options = catalogDepthSettings();
            qve::CatalogDepthFit scratch;
            placed = qve::assignCatalogStarDepths(img.playbackDepth, stars, depth, options, img.sourceWcs, catalogSet,
                                                  2016.0, &scratch, &img.catalogMatch);
        }
        // Fallback for the other models, and for a catalog placement that was not possible or
        // reported failure.
        if (!placed) qve::assignStarDepths(img.playbackDepth, stars, depth);
    }
    qve::FlightSceneSettings settings = play.compiledFlight.scene;
    // The flight turns on the scene's convergence depth, held to 0..1; a convergence of 1.2 gives
    // a pivot of 1.0.
    settings.pivotDepth = float(std::clamp(play.sceneConvergence, 0.0, 1.0));
    qve::buildPointCloud(w, img.playbackDepth, stars, settings, play.flightScene);
    // Stored after the build, so the key names the cloud that is really in flightScene.
    // gpuSceneReady compares it with the key of its last upload.
    play.flightSceneKey = k;
    ++play.flightSceneBuilds;
}

// Clears the cloud and its key together, so the next ensureFlightScene builds afresh. The graphics
// copy is left alone; gpuSceneReady refuses it while there are no points and can reuse it once a
// scene with the same key is back.
void MainWindow::dropFlightScene() {
    play.flightScene = qve::FlightScene();
    play.flightSceneKey.clear();
}

// Renders one compiled pose on the processor, then applies the document's colour settings. A bad
// index, an empty cloud or a failed render returns without reporting it, so the caller has to
// judge by out. ensureFlightScene must have run first, since this const method builds nothing.
void MainWindow::render3DFlightFrame(int index, int width, int height, qve::Image& out) const {
    if (index < 0 || index >= int(play.compiledFlight.frames.size()) || play.flightScene.points.empty()) return;
    qve::FlightRenderSettings settings = play.compiledFlight.render;
    // Zero or less keeps the compiled flight's own size, for width and height separately.
    if (width > 0) settings.width = width;
    if (height > 0) settings.height = height;
    if (!qve::renderFlightFrame(play.flightScene, play.compiledFlight.frames[size_t(index)], settings, out)) return;
    qve::applyColorPost(out, doc.params);
}

// Shifts a camera sideways for one eye of a stereo pair. Only the position moves: the look point
// stays, so both eyes aim at the same spot. eye is signed, and opposite signs give equal shifts to
// opposite sides; 0 returns the pose unchanged.
qve::Camera3D eyePose(const qve::Camera3D& pose, int height, double eye, double parallaxAmount, double refDist) {
    qve::Camera3D c = pose;
    double fx = c.lookX - c.posX, fy = c.lookY - c.posY, fz = c.lookZ - c.posZ;
    const double fl = std::sqrt(fx * fx + fy * fy + fz * fz);
    // Position and look point coincide, so there is no direction to normalise; straight ahead
    // along +z avoids a division by zero.
    if (fl < 1e-12) {
        fx = 0;
        fy = 0;
        fz = 1;
    } else {
        fx /= fl;
        fy /= fl;
        fz /= fl;
    }
    double rx = 1, ry = 0, rz = 0;
    // The right vector is level, taken from the forward direction's x and z. Looking along +z
    // gives (1, 0, 0). Looking straight up or down leaves rl near zero, and the default (1, 0, 0)
    // stands.
    const double rl = std::sqrt(fz * fz + fx * fx);
    if (rl >= 1e-9) {
        rx = fz / rl;
        rz = -fx / rl;
    }
    // Roll turns the right vector about the view axis, so the eyes separate along the tilted
    // horizon. Looking along +z with a roll of 90 degrees, (1, 0, 0) becomes (0, -1, 0). Its
    // length stays 1 because it is perpendicular to the forward direction.
    if (c.roll != 0.0) {
        const double a = c.roll * M_PI / 180.0;
        // r x f
        const double cx = ry * fz - rz * fy, cy = rz * fx - rx * fz, cz = rx * fy - ry * fx;
        rx = rx * std::cos(a) + cx * std::sin(a);
        ry = ry * std::cos(a) + cy * std::sin(a);
        rz = rz * std::cos(a) + cz * std::sin(a);
    }
    // Focal length in pixels from the vertical field of view; dividing by 360 halves the angle as
    // it turns degrees into radians. A height of 1080 and 60 degrees give 540 / tan(30) = about
    // 935.
    const double focal = std::max(1.0, 0.5 * height / std::tan(c.fov * M_PI / 360.0));
    const double r = refDist <= 0.001 ? 0.96 : refDist;
    // Turns a parallax in pixels into a distance in the scene, half of it for each eye. With
    // parallaxAmount 2, r 0.96, focal 935 and eye 1, d is 2 * 0.96 / 935 * -0.5, about -0.001; eye
    // -1 gives the same shift the other way.
    const double d = parallaxAmount * r / focal * (-0.5 * eye);
    c.posX += d * rx;
    c.posY += d * ry;
    c.posZ += d * rz;
    return c;
}

// As render3DFlightFrame, but from the pose of one eye. Width and height are used as given, with
// no fallback to the compiled size, so they must be positive.
void MainWindow::render3DEyeFrame(int index, int width, int height, double eye, qve::Image& out) const {
    if (index < 0 || index >= int(play.compiledFlight.frames.size()) || play.flightScene.points.empty()) return;
    // The pose takes the same height the frame is rendered at, because the parallax is measured in
    // that frame's pixels.
    const qve::Camera3D pose = eyePose(play.compiledFlight.frames[size_t(index)], height, eye,
                                       double(doc.params.parallaxAmount), double(play.compiledFlight.scene.refDist));
    qve::FlightRenderSettings settings = play.compiledFlight.render;
    settings.width = width;
    settings.height = height;
    if (!qve::renderFlightFrame(play.flightScene, pose, settings, out)) return;
    qve::applyColorPost(out, doc.params);
}

// Creates the renderer on first use and keeps it in play. A failed init is remembered in
// gpuFailed, so later calls return null at once instead of trying again and repeating the message
// for every frame.
qve::GpuFlightRenderer* MainWindow::gpuRenderer() {
    if (play.gpu) return play.gpu.get();
    if (play.gpuFailed) return nullptr;
    auto renderer = std::make_shared<qve::GpuFlightRenderer>();
    QString error;
    if (renderer->init(&error)) {
        play.gpu = std::move(renderer);
        return play.gpu.get();
    }
    play.gpuFailed = true;
    statusBar()->showMessage(
        QStringLiteral("GPU preview unavailable (%1) - 3D flights use the pre-rendered path.").arg(error), 8000);
    return nullptr;
}

// True when the graphics card holds the current cloud, uploading it if need be. It does not build
// the cloud, so ensureFlightScene has to come first.
bool MainWindow::gpuSceneReady(bool force) {
    // force: the live view, which needs OpenGL even where the flight
    // preview leaves a software driver's default to the processor.
    const bool allowed = force ? gpuFlightChoice().liveView : gpu3dPreview();
    if (!allowed || (!flybyIs3D && !force) || play.flightScene.points.empty()) return false;
    qve::GpuFlightRenderer* r = gpuRenderer();
    if (!r) return false;
    // The upload is skipped only if the keys match, the key is not empty and the renderer really
    // holds points.
    if (play.gpuSceneKey == play.flightSceneKey && !play.gpuSceneKey.isEmpty() && r->pointCount() > 0) return true;
    // A failed upload leaves gpuSceneKey untouched, so the next call tries again.
    if (!r->uploadScene(play.flightScene)) return false;
    play.gpuSceneKey = play.flightSceneKey;
    return true;
}

// ---------------------------------------------------------------- applying text

void MainWindow::takeScriptImageSize() {
    // The script's coordinates are read against the source image's size. A blank script or a
    // missing image leaves the earlier reference size in force.
    if (hasImage() && !doc.flybyScript.trimmed().isEmpty())
        setFlybyReferenceSize(img.sourceImagePixels.width, img.sourceImagePixels.height);
}

// Stores the script and passes it on to the open editors. source names the editor it came from, so
// that the flyby editor is not handed its own text back; fromText is passed through to that
// editor.
void MainWindow::setDocumentScript(const QString& text, ScriptSource source, bool fromText) {
    // A new script is an unsaved change; an entry path that brings its own
    // document sets the flag for it afterwards.
    if (text != doc.flybyScript) modified = true;
    doc.flybyScript = text;
    showDocumentScriptInEditors(source, fromText);
}

// Pushes the stored script into the editors and tells a visible live view that the scene changed.
// A hidden flyby editor is skipped, since openFlybyEditor fills it when it is shown again; the
// script editor is told whenever it exists.
void MainWindow::showDocumentScriptInEditors(ScriptSource source, bool fromText) {
    // What comes back from an editor while it is being told is no edit.
    const bool wasSuppressing = suppressFlybyApply;
    // The earlier value is put back at the end, not plain false, so a call made while applying is
    // already suppressed does not lift that suppression too soon.
    suppressFlybyApply = true;
    FlybyEditor* flyby = flybyEditorWindow();
    if (flyby && flyby->isVisible() && source != ScriptSource::FlybyEditor) {
        const int w = img.sourceImagePixels.width, h = img.sourceImagePixels.height;
        // Another image first (its points scaled as setBackdrop does), then
        // the script, which replaces them.
        const FlybyCanvas* canvas = flyby->canvas();
        const QImage& picture = sourcePicture();
        // The size alone cannot tell two images of equal dimensions apart, so the cache key is
        // compared as well. A match skips the backdrop and the scaling of points that goes with
        // it.
        if (!picture.isNull() && (canvas->imageWidth() != w || canvas->imageHeight() != h ||
                                  canvas->image().cacheKey() != picture.cacheKey()))
            flyby->setBackdrop(picture, w, h);
        flyby->setScriptText(doc.flybyScript, fromText);
    }
    if (ScriptEditor* script = scriptEditorWindow()) script->setScript(doc.flybyScript);
    suppressFlybyApply = wasSuppressing;
    if (LiveViewWindow* live = liveViewWindow(); live && live->isVisible()) live->sceneChanged();
}

// Brings a visible flyby editor up to date after the image changed. It does nothing when the
// canvas already shows this picture at this size, so the editor's text is not set again without
// need.
void MainWindow::showNewImageInFlybyEditor() {
    FlybyEditor* flyby = flybyEditorWindow();
    if (!flyby || !flyby->isVisible()) return;
    const FlybyCanvas* canvas = flyby->canvas();
    if (canvas->imageWidth() == img.sourceImagePixels.width && canvas->imageHeight() == img.sourceImagePixels.height &&
        canvas->image().cacheKey() == sourcePicture().cacheKey())
        return;
    showDocumentScriptInEditors(ScriptSource::Elsewhere, flyby->document().fromText);
}

void MainWindow::applyFlybyScript(const QString& script, bool playNow) {
    applyFlybyScriptFrom(script, playNow, ScriptSource::Elsewhere);
}

// Takes a script from an editor or another caller into the document and, on request, plays it.
// Calls made while the editors are being filled are dropped at the first line.
void MainWindow::applyFlybyScriptFrom(const QString& script, bool playNow, ScriptSource source) {
    if (suppressFlybyApply) return;
    // Unchanged text with no wish to play is no edit: the modified flag, the reference size and
    // the running playback stay as they are.
    if (!playNow && script == doc.flybyScript) {
        if (scriptEditorWindow()) scriptEditorWindow()->setScript(script);
        return;
    }
    // A preview from a point runs on its own script and start, so it ends before the document's
    // script takes over.
    play.pointPreviewActive = false;
    modified = true;
    setDocumentScript(script, source, source == ScriptSource::ScriptEditor);
    takeScriptImageSize();
    if (playNow) {
        if (!hasImage()) return;
        if (actionOn(playWiggleAction)) playWiggleAction->setChecked(false);
        // A checkable action sends no toggled signal when set to the state it already has.
        // Switching off first makes the next line a real change, so a flyby that is already
        // running starts again with the new script.
        if (actionOn(playFlybyAction)) playFlybyAction->setChecked(false);
        playFlybyAction->setChecked(true);
        raise();
        activateWindow();
        return;
    }
    if (actionOn(playFlybyAction) && hasImage()) busyCall([this] { rebuildFlybyProgram(); });
    statusBar()->showMessage(QStringLiteral("Flyby path applied."));
}

// Plays a script from a chosen point without storing it: the text is kept in
// play.pointPreviewScript, and the document and its modified flag are untouched.
void MainWindow::previewFlybyFromHere(const QString& script, int point) {
    if (!hasImage()) return;
    play.pointPreviewActive = true;
    play.pointPreviewScript = script;
    // Points count from 0 here and from 1 in the status message; -1 is raised to 0 and reported as
    // point 1.
    play.pointPreviewStart = std::max(0, point);
    // startFlybyFrames takes no arguments, so the preview's script and start have to be in play
    // before it is called.
    const bool ok = startFlybyFrames();
    if (!ok) {
        play.pointPreviewActive = false;
        if (actionOn(playFlybyAction)) playFlybyAction->setChecked(false);
        if (!play.flightError.isEmpty())
            statusBar()->showMessage(QStringLiteral("Flyby not played. ") + flightNotCompiledText(play.flightError));
        return;
    }
    play.frame = 0;
    if (!actionOn(playFlybyAction)) {
        // The frames are already prepared, so the action is ticked silently; its toggled signal
        // would otherwise reach the handlers that react to a start.
        const QSignalBlocker block(playFlybyAction);
        playFlybyAction->setChecked(true);
    }
    const int fps = playbackFps();
    // Whole milliseconds per frame: 24 fps gives 41. Rates below 2, zero included, give 1000,
    // which also avoids a division by zero.
    play.frameIntervalMs = 1000 / (fps < 2 ? 1 : fps);
    animTimer->start(play.frameIntervalMs);
    setTransportVisible(true, QStringLiteral("flyby"));
    statusBar()->showMessage(
        playbackCacheNote(QStringLiteral("Flyby playing from point %1...").arg(play.pointPreviewStart + 1)));
    raise();
    activateWindow();
}

// Loads a path file that must be a 3D flight and starts it. Reading, the 3D check and a trial
// compile all come before the document is touched, so a refused file leaves the current script and
// playback as they were.
void MainWindow::loadFlight3DPath() {
    if (!hasImage()) {
        Dialogs::information(this, QStringLiteral("3D flight"), QStringLiteral("Load an image first."));
        return;
    }
    const QString start = dialogStartPath(QStringLiteral("lastScriptPath"), QString(), 0);
    const QString path = Dialogs::getOpenFileName(this, QStringLiteral("Load 3D flight path"), start,
                                                  QStringLiteral("3D flight path (*.qvsc);;All files (*)"));
    if (path.isEmpty()) return;
    rememberDialogPath(QStringLiteral("lastScriptPath"), path);
    QString text;
    QString refusal;
    if (!readFlybyScriptFile(path, text, &refusal)) {
        Dialogs::warning(this, QStringLiteral("3D flight"),
                         refusal.isEmpty() ? QStringLiteral("Could not read that file.") : refusal);
        return;
    }
    if (!qve::isFlight3DScript(text.toStdString())) {
        Dialogs::warning(this, QStringLiteral("3D flight"),
                         QStringLiteral("That script is not a 3D flight path - its path_start line has no mode=3d.\n\n"
                                        "Ordinary flyby paths load from the Flyby editor."));
        return;
    }
    // The compiler's frame cap refuses a path too long to play before any
    // slot is allocated for it.
    qve::CompiledFlight scratch;
    std::string error;
    if (!qve::compileFlightPath(text.toStdString(), scratch, &error)) {
        Dialogs::warning(this, QStringLiteral("3D flight"),
                         QStringLiteral("This path could not be compiled.\n\n%1").arg(QString::fromStdString(error)));
        return;
    }
    // Edits not yet applied are settled before the text is replaced; a false result abandons the
    // load with the document unchanged.
    if (!settleUnappliedWork(UnappliedWork::ScriptText)) return;
    setDocumentScript(text, ScriptSource::Elsewhere, true);
    play.pointPreviewActive = false;
    if (actionOn(playWiggleAction)) playWiggleAction->setChecked(false);
    // With the flyby already on, ticking the action again would signal nothing, so the scene, the
    // program and the frames are rebuilt in place, in that order, as each step uses what the one
    // before it made.
    if (actionOn(playFlybyAction)) {
        bool ok = false;
        busyCall([&] {
            recomputePlaybackScene();
            rebuildFlybyProgram();
            ok = buildFrameCache(true);
        });
        if (ok) {
            play.frame = 0;
            animTimer->start(play.frameIntervalMs);
        } else {
            // Without frames the flight cannot go on, so the 3D state is dropped and the action
            // unticked. The loaded script stays in the document.
            clearFlight3DPath();
        }
        return;
    }
    playFlybyAction->setChecked(true);
}

// Leaves 3D mode by emptying the compiled frames and the cloud, after which the frame renderers
// return early. An ordinary flyby is only switched off. The document's script is kept in both
// cases.
void MainWindow::clearFlight3DPath() {
    if (flybyIs3D) {
        flybyIs3D = false;
        // Must go with the cloud: a frame index is checked against this list before anything is
        // drawn.
        play.compiledFlight.frames.clear();
        dropFlightScene();
    }
    if (actionOn(playFlybyAction)) playFlybyAction->setChecked(false);
}

void MainWindow::loadFlybyScript() {
    const QString start = dialogStartPath(QStringLiteral("lastScriptPath"), QString(), 0);
    const QString path =
        Dialogs::getOpenFileName(this, QStringLiteral("Load flyby script"), start,
                                 QStringLiteral("Quarvel script (*.qvsc);;Flyby script (*.txt *.flyby);;All files (*)"));
    if (path.isEmpty()) return;
    rememberDialogPath(QStringLiteral("lastScriptPath"), path);
    loadFlybyScriptFile(path);
}

// Reads a script file into the document and shows it in the script editor. A refused file or a
// declined settle returns before anything is changed. Unlike loadFlight3DPath it neither compiles
// nor plays the text.
void MainWindow::loadFlybyScriptFile(const QString& path) {
    // The editors' own reader: a binary or oversized file is refused.
    QString text;
    QString refusal;
    if (!readFlybyScriptFile(path, text, &refusal)) {
        Dialogs::warning(this, QStringLiteral("Open Flyby Script"),
                         refusal.isEmpty() ? QStringLiteral("Could not read:\n") + path : refusal);
        return;
    }
    if (!settleUnappliedWork(UnappliedWork::ScriptText)) return;
    // The text stays in its file: loading it is no unsaved change.
    const bool wasModified = modified;
    setDocumentScript(text, ScriptSource::Elsewhere, true);
    modified = wasModified;
    play.pointPreviewActive = false;
    takeScriptImageSize();
    addRecentFile(path);
    // The file's text is the document's now; the flyby editor, told of it,
    // is not asked to write it out again.
    showScriptEditor();
    statusBar()->showMessage(QStringLiteral("Loaded flyby script: ") + QFileInfo(path).fileName());
}

// ---------------------------------------------------------------- editors

void MainWindow::openScriptEditor() {
    if (FlybyEditor* flyby = flybyEditorWindow(); flyby && flyby->isVisible())
        setDocumentScript(flyby->scriptForEditor(), ScriptSource::FlybyEditor, false);
    showScriptEditor();
}

// Shows the document's script as it stands and hides the flyby editor, so the two are not open on
// the same text together.
void MainWindow::showScriptEditor() {
    if (FlybyEditor* flyby = flybyEditorWindow()) flyby->hide();
    if (!scriptEditorWindow()) {
        auto* editor = new ScriptEditor(nullptr);
        // A window without a parent would count towards the last open window and keep the program
        // running after the main one is closed.
        editor->setAttribute(Qt::WA_QuitOnClose, false);
        toolWindows[kScriptSlot] = editor;
        connect(editor, &ScriptEditor::applyRequested, this, [this](const QString& script, bool playNow) {
            applyFlybyScriptFrom(script, playNow, ScriptSource::ScriptEditor);
        });
        connect(editor, &ScriptEditor::fileUsed, this, &MainWindow::addRecentFile);
        connect(editor, &ScriptEditor::switchToFlybyRequested, this, &MainWindow::openFlybyEditor);
    }
    ScriptEditor* editor = scriptEditorWindow();
    // Filling the editor may make it ask for an apply, which would come back here as a user's
    // edit.
    suppressFlybyApply = true;
    editor->setImageSize(img.sourceImagePixels.width, img.sourceImagePixels.height,
                         doc.params.wiggleFps > 0 ? doc.params.wiggleFps : 24);
    editor->showDocumentScript(doc.flybyScript);
    suppressFlybyApply = false;
    editor->show();
    editor->raise();
    editor->activateWindow();
}

// Opens the path editor on the document's script. A visible script editor hands its text over and
// is hidden, the window is made and connected on first use, and then it is filled, shown and given
// its depth display.
void MainWindow::openFlybyEditor() {
    if (sourcePicture().isNull()) {
        statusBar()->showMessage(QStringLiteral("Open an image before authoring a flyby path."));
        return;
    }
    bool fromScript = false;
    // The script editor's text goes into the document before the path editor is filled from it, so
    // typing not yet applied is not lost.
    if (ScriptEditor* script = scriptEditorWindow(); script && script->isVisible()) {
        setDocumentScript(script->script(), ScriptSource::ScriptEditor, true);
        script->hide();
        fromScript = true;
    }
    // The signals are connected only on creation; connecting at each opening would run every
    // handler several times.
    if (!flybyEditorWindow()) {
        auto* editor = new FlybyEditor(nullptr);
        editor->setAttribute(Qt::WA_QuitOnClose, false);
        toolWindows[kFlybySlot] = editor;
        connect(editor, &FlybyEditor::applyRequested, this, [this](const QString& script, bool playNow) {
            applyFlybyScriptFrom(script, playNow, ScriptSource::FlybyEditor);
        });
        connect(editor, &FlybyEditor::previewFromHereRequested, this, &MainWindow::previewFlybyFromHere);
        connect(editor, &FlybyEditor::sccRequested, this, &MainWindow::rescaleFlybyScript);
        connect(editor, &FlybyEditor::switchToScriptRequested, this, &MainWindow::openScriptEditor);
        connect(editor, &FlybyEditor::pauseRequested, this, &MainWindow::onPauseClicked);
        connect(editor, &FlybyEditor::stopRequested, this, &MainWindow::onStopClicked);
        connect(editor, &FlybyEditor::previewScaleChanged, this, &MainWindow::setFlybyPreviewScalePercent);
        connect(editor, &FlybyEditor::fileUsed, this, &MainWindow::addRecentFile);
        connect(editor, &FlybyEditor::exportRequested, this, &MainWindow::exportFlyby);
        connect(editor, &FlybyEditor::loopToggled, this, [this](bool on) {
            flybyContinuousLoopOn = on;
            setFlybyContinuousLoop(on);
        });
        connect(editor, &FlybyEditor::ongoingWiggleToggled, this, [this](bool on) {
            ongoingWiggleOn = on;
            setOngoingWiggle(on);
            // The ongoing wiggle is part of the motion, so a flyby that is on needs its playback
            // refreshed; otherwise the setting is only kept.
            if (actionOn(playFlybyAction) && hasImage()) busyCall([this] { refreshPlayback(); });
        });
        // The editor is the context object, so Qt drops the connection when the editor is
        // destroyed.
        connect(this, &MainWindow::documentChanged, editor, [editor](DocumentChanges what) {
            if (what & DocumentChange::Units) editor->refreshUnits();
        });
        connect(editor, &FlybyEditor::convertToScriptRequested, this, [this](const QString& text) {
            modified = true;
            setDocumentScript(text, ScriptSource::FlybyEditor, false);
            showScriptEditor();
        });
    }
    FlybyEditor* editor = flybyEditorWindow();
    // Step times go to stderr only when this environment variable is set and not empty.
    const bool timing = !qEnvironmentVariableIsEmpty("QVS_TIME_FLYBYOPEN");
    QElapsedTimer clock;
    clock.start();
    const auto mark = [&](const char* step) {
        // restart returns the time since the last mark and begins anew, so each line shows one
        // step, not the total.
        if (timing) std::fprintf(stderr, "    [flybyopen] %-26s %6lld ms\n", step, qint64(clock.restart()));
    };
    suppressFlybyApply = true;
    // The backdrop precedes the script: setting it scales the points already in the editor, and
    // the script then replaces them with the document's own coordinates.
    editor->setBackdrop(sourcePicture(), img.sourceImagePixels.width, img.sourceImagePixels.height);
    mark("setBackdrop");
    editor->setScriptText(doc.flybyScript, fromScript);
    mark("setScriptText");
    editor->setFrameSize(doc.params.flybyFrameW, doc.params.flybyFrameH);
    editor->setOngoingWiggle(ongoingWiggleOn);
    editor->setWiggle(double(doc.params.wigglePathAngle), double(doc.params.wiggleAmplitude), ongoingWiggleOn);
    editor->setContinuousLoop(flybyContinuousLoopOn);
    suppressFlybyApply = false;
    mark("setFrame/wiggle/loop");
    editor->show();
    editor->raise();
    editor->activateWindow();
    mark("show/raise/activate");
    if (depthIsCurrent()) {
        syncFlybyOccupancy();
        mark("syncFlybyOccupancy");
        return;
    }
    // The depth map may take a while: built behind a progress window once
    // the editor is on screen.
    QTimer::singleShot(0, this, [this] {
        FlybyEditor* shown = flybyEditorWindow();
        // The timer fires after control has returned to the event loop, and the window may have
        // been closed by then.
        if (!shown || !shown->isVisible()) return;
        ModalProgress progress(shown, QStringLiteral("Preparing the depth view"));
        progress.step(5, QStringLiteral("Building depth map..."));
        // The callback holds a reference to the local progress window, so it has to be cleared
        // before that window goes out of scope.
        renderProgress = [&progress](int percent, const QString& text) { progress.step(percent, text); };
        syncFlybyOccupancy();
        renderProgress = nullptr;
    });
}

// Gives the flyby editor the spread of depths in the image and among its stars. The depth
// histogram is kept under a key and worked out again only when that changes; the star counts are
// made on each call.
void MainWindow::syncFlybyOccupancy() {
    FlybyEditor* editor = flybyEditorWindow();
    if (!editor || !editor->isVisible()) return;
    const qve::Image& d = hasImage() ? cachedDepth() : img.playbackDepth;
    // The distance and anchor settings are added to the depth key, so changing one of them renews
    // the stored structure depth as well as the histogram.
    const QString k = depthCacheKey(true, true) + QStringLiteral("|a%1|%2|%3")
                                                       .arg(doc.params.resolveDistance ? 1 : 0)
                                                       .arg(doc.params.objectFit)
                                                       .arg(double(doc.params.manualAnchorDepth), 0, 'g', 7);
    if (d.empty() || k != occupancyKey) {
        occupancyStructureDepth = structureDepthMarker();
        depthMapHistogram(occupancyHistogram, 64);
        // An empty depth stores an empty key, so the result is not taken for a finished one once a
        // depth map exists.
        occupancyKey = d.empty() ? QString() : k;
    }
    FlybyOccupancy occupancy;
    std::vector<float> bins(64, 0.0f);
    int count = 0;
    for (const qve::Star& s : img.stars) {
        // Stars with a negative depth are left out of both the bins and the count.
        if (s.depth < 0) continue;
        // 64 equal bins over 0..1: a depth of 0.5 falls in bin 32, and 1.0 would give 64 and is
        // held to 63, the last one.
        bins[size_t(std::clamp(int(s.depth * 64), 0, 63))] += 1.0f;
        ++count;
    }
    if (count > 0) {
        const float top = *std::max_element(bins.begin(), bins.end());
        // Scaled so that the fullest bin is 1: with a peak of 10 stars, a bin of 5 becomes 0.5. At
        // least one star was counted, so top is never zero here.
        for (float& b : bins) b /= top;
        occupancy.starDepths = bins;
    }
    occupancy.depthHistogram = occupancyHistogram;
    occupancy.starCount = count;
    occupancy.structureDepth = occupancyStructureDepth;
    editor->setOccupancy(occupancy);
}

// Converts the script's coordinates from one image size to another. The text comes from the
// visible flyby editor, edits not yet applied included, or else from the document.
void MainWindow::rescaleFlybyScript() {
    FlybyEditor* flyby = flybyEditorWindow();
    const bool fromEditor = flyby && flyby->isVisible();
    const QString text = fromEditor ? flyby->scriptForEditor() : doc.flybyScript;
    if (text.trimmed().isEmpty()) {
        Dialogs::information(this, QStringLiteral("Script Coordinates Converter"),
                             QStringLiteral("There is no flyby path to rescale yet. Author a path first (Flyby editor)."));
        return;
    }
    int w = hasImage() ? img.sourceImagePixels.width : doc.flybyRefW;
    int h = hasImage() ? img.sourceImagePixels.height : doc.flybyRefH;
    // Without an image or a stored reference size the dialog starts from 1000 for that side.
    if (w < 1) w = 1000;
    if (h < 1) h = 1000;
    SccDialog dialog(w, h, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const int sw = dialog.scriptWidth(), sh = dialog.scriptHeight(), nw = dialog.newWidth(), nh = dialog.newHeight();
    // Sizes that are not positive would divide by zero or collapse the path, and equal sizes
    // change nothing.
    if (sw <= 0 || sh <= 0 || nw <= 0 || nh <= 0 || (nw == sw && nh == sh)) return;
    // Each axis has its own factor: 1000x1000 to 1500x2000 scales x by 1.5 and y by 2. The cast
    // keeps the fraction, where whole numbers would give 1 for x.
    const QString scaled = QString::fromStdString(
        qve::scaleFlybyScriptCoordinates(text.toStdString(), double(nw) / sw, double(nh) / sh));
    setFlybyReferenceSize(nw, nh);
    // Marked as coming from elsewhere even if the flyby editor supplied the text, so that this
    // editor receives the scaled version.
    setDocumentScript(scaled, ScriptSource::Elsewhere, true);
    statusBar()->showMessage(QStringLiteral("Flyby coordinates rescaled %1x%2 -> %3x%4.").arg(sw).arg(sh).arg(nw).arg(nh));
}

// Creates and connects the depth editor without showing it, since restoreDepthModel needs it for
// loading while no window is wanted.
void MainWindow::ensureDepthEditor() {
    if (depthEditorWindow()) return;
    auto* editor = new DepthEditorWindow(nullptr);
    editor->setAttribute(Qt::WA_QuitOnClose, false);
    toolWindows[kDepthSlot] = editor;
    connect(editor, &DepthEditorWindow::depthModelUpdated, this, [this] {
        tied.depthActions = depthEditorWindow()->depthModel();
        // The applied model is the document's from now on: no stored blob
        // that could not be read stands in for it any more.
        tied.projectData.depthModel.clear();
        // The new revision and the emptied depth key mark the present depth as out of date. Both
        // come before onParamChanged, so whatever it sets off meets the new state.
        ++depthModelRevision;
        img.depthKey.clear();
        refreshDepthModelLabel();
        onParamChanged();
    });
    connect(editor, &DepthEditorWindow::sourceUnderlayChanged, this, [this](bool on, double opacity) {
        doc.params.depthEditShowSource = on;
        doc.params.depthEditSourceOpacity = float(opacity);
        // How the source shows through is saved with the document, so it counts as a change, but
        // it leaves the depth alone and nothing is rebuilt.
        modified = true;
    });
    connect(editor, &DepthEditorWindow::resetFromCuesRequested, this, [this] {
        qve::Image base;
        computeDepthInputs(base);
        depthEditorWindow()->resetDepth(base);
    });
}

// Opens the depth editor on a freshly computed base depth with the document's regions applied to
// it.
void MainWindow::openDepthEditor() {
    if (!hasImage()) {
        statusBar()->showMessage(QStringLiteral("Open an image first, then edit the depth map."));
        return;
    }
    prepareStars();
    ensureDepthEditor();
    qve::Image base;
    computeDepthInputs(base);
    DepthEditorWindow* editor = depthEditorWindow();
    editor->open(base, starlessLuminance(), tied.depthActions);
    editor->setSourceImage(sourcePicture());
    editor->setSourceUnderlay(doc.params.depthEditShowSource, double(doc.params.depthEditSourceOpacity));
    // Records which depth inputs the editor was opened on.
    depthEditorKey = depthCacheKey(false, true);
}

// Hands a visible editor a new base depth. A hidden one is skipped, because openDepthEditor
// computes the base anew when it is next opened.
void MainWindow::refreshDepthEditorInput() {
    DepthEditorWindow* editor = depthEditorWindow();
    if (!editor || !editor->isVisible() || !hasImage()) return;
    qve::Image base;
    computeDepthInputs(base);
    editor->refreshInputDepth(base);
}


// Loads a stored depth model through the depth editor, which need not be visible. An empty blob or
// no image means there is nothing to restore and counts as success; false means the model could
// not be read whole, and the document's regions are then left as they were.
bool MainWindow::restoreDepthModel(const QByteArray& blob, const QString& title) {
    if (blob.isEmpty() || !hasImage()) return true;
    prepareStars();
    ensureDepthEditor();
    DepthEditorWindow* editor = depthEditorWindow();
    qve::Image base;
    computeDepthInputs(base);
    const std::vector<uint8_t> bytes(blob.begin(), blob.end());
    int recovered = 0;
    bool ok = false;
    {
        // Restoring is no edit: the document stays unmodified.
        const QSignalBlocker quiet(editor);
        ok = editor->loadDepthModel(base, starlessLuminance(), bytes, &recovered);
    }
    if (!ok) {
        // The stored blob stays in the record until the user applies the
        // editor, so a save does not lose the regions that could not be read.
        Dialogs::warning(this, title,
                         QStringLiteral("The depth model could not be read whole; %1 region(s) were recovered.\n\n"
                                        "The stored model is kept until you apply the depth editor.")
                             .arg(recovered));
        return false;
    }
    tied.depthActions = editor->depthModel();
    ++depthModelRevision;
    img.depthKey.clear();
    refreshDepthModelLabel();
    return true;
}

// Empties the editor for a document that is going away but keeps the window and its connections
// for the next one.
void MainWindow::clearDepthEditor() {
    if (DepthEditorWindow* editor = depthEditorWindow()) {
        editor->hide();
        editor->clearDocument();
    }
}
