// Exports of the open document: the current view at full resolution as an
// image file, and parallax motion as MP4 or GIF through ffmpeg. Every file
// is written beside its target under a temporary name and renamed over it
// only when complete.
#include "mainwindow/main_window.h"

#include "animation/gpu_flight_renderer.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "animation/flight_renderer.h"
#include "animation/flyby_renderer.h"
#include "engine/color_post.h"
#include "engine/eye_renderer.h"
#include "files/safe_save.h"
#include "files/xisf_writer.h"
#include "mainwindow/export_dialog.h"
#include "mainwindow/export_progress.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/playback_cache.h"
#include "mainwindow/pframe_job.h"
#include "mainwindow/video_export.h"
#include "stars/star_sprites.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>

#include <cmath>

// Draws one eye of one frame in whichever of three modes the job holds: parallax wiggle, 3D flight
// or 2D flyby. An offset of 0 is the single mono view, and 1 and -1 are the two stereo eyes. When
// a frame cannot be drawn, out stays as the caller passed it, so callers must pass an empty image
// and test it afterwards.
void ParallaxFrameJob::renderEye(int frame, double eyeOffset, qve::Image& out) const {
    const std::vector<qve::Star>* starInput = stars.empty() ? nullptr : &stars;
    if (!flyby) {
        qve::renderWiggleFrame(working, depth, frame, total, amplitude, convergence, params, out, starInput, nullptr,
                               nullptr, eyeOffset);
        return;
    }
    if (flight3D) {
        // The flight branch checks its own frame list, because job.total is not consulted here.
        // With 240 compiled frames, the valid indices are 0 to 239, and 240 returns with out still
        // empty.
        if (!flightScene || frame < 0 || frame >= int(flight.frames.size())) return;
        // The settings are copied because the job is const and may be rendering other frames at
        // the same time. Only the size is replaced, with the scene size chosen for the export.
        qve::FlightRenderSettings settings = flight.render;
        settings.width = scene.width();
        settings.height = scene.height();
        const qve::Camera3D& pose = flight.frames[size_t(frame)];
        // The exact comparison with 0.0 works because render() passes the literals 0.0, 1.0 and
        // -1.0. A mono frame thus uses the compiled pose unchanged, and only stereo frames derive
        // a shifted one.
        const qve::Camera3D camera =
            eyeOffset == 0.0 ? pose
                             : eyePose(pose, scene.height(), eyeOffset, double(params.parallaxAmount),
                                       double(flight.scene.refDist));
        if (!qve::renderFlightFrame(*flightScene, camera, settings, out)) return;
        // renderFlightFrame is not given params, so the colour settings are applied to its result
        // here. The wiggle and flyby renderers receive params directly and need no such step.
        qve::applyColorPost(out, params);
        return;
    }
    if (frame < 0 || frame >= int(flybyFrames.size())) return;
    qve::renderFlybyFrame(working, depth, flybyFrames[size_t(frame)], ongoing, convergence, params, out, starInput,
                          nullptr, nullptr, eyeOffset, scene.width(), scene.height());
}

// Returns a finished frame, or a null QImage when an eye or the composed picture is missing.
// Encoder workers call this on a shared job, so it must stay const and keep its images local.
QImage ParallaxFrameJob::render(int frame) const {
    qve::Image out;
    if (stereo3d == Stereo3dFormat::Mono) {
        renderEye(frame, 0.0, out);
    } else {
        qve::Image plus, minus;
        renderEye(frame, 1.0, plus);
        renderEye(frame, -1.0, minus);
        // One missing eye fails the whole frame, since composing with an empty image would give a
        // damaged stereo picture.
        if (plus.empty() || minus.empty()) return {};
        // The plus eye is the left one unless params.swapEyes is set. Swapping references here
        // exchanges the eyes for anaglyph and packed formats alike, without rendering or copying
        // anything again.
        const qve::Image& left = params.swapEyes ? minus : plus;
        const qve::Image& right = params.swapEyes ? plus : minus;
        // Anaglyph merges both eyes into one picture. The other formats place them next to each
        // other at the job's eye size, which is why encodeVideo must set job.eye before the first
        // frame is rendered. The flag passed to assembleStereoPair is false only for TopBottom.
        if (stereo3d == Stereo3dFormat::Anaglyph)
            qve::composeAnaglyph(left, right, out, params.anaglyphMode, 1.0, 1.0, 1.0);
        else
            qve::assembleStereoPair(left, right, out, stereo3d != Stereo3dFormat::TopBottom, eye.width(), eye.height());
    }
    if (out.empty()) return {};
    return finish(qve::toQImage(out), frame);
}

// Last step shared by the CPU and GPU paths, so both give the same pixel format and the same
// labels. RGB888 is 3 bytes per pixel, which the frame size estimate in encodeVideo also assumes.
QImage ParallaxFrameJob::finish(QImage frame, int index) const {
    if (frame.isNull()) return {};
    QImage image = frame.convertToFormat(QImage::Format_RGB888);
    // Labels are drawn on the converted picture, after stereo packing, so packing is passed along
    // to place them. A job without a window yields unlabelled frames, and parallax motion always
    // counts as ongoing.
    if (window)
        window->drawFrameLabels(image, index, packing, labels, depth, params, labelFrames, flyby ? ongoing : true,
                                convergence);
    return image;
}

// Chooses the folder in order: the last export folder if it still exists, then the project's
// folder, then the home folder. The existence test keeps a deleted or unmounted folder from being
// proposed.
QString MainWindow::exportFilePath(const QString& fileName) const {
    const QString last = QSettings().value(QStringLiteral("export/lastDir")).toString();
    QString folder;
    if (!last.isEmpty() && QFileInfo(last).isDir()) folder = last;
    else if (!tied.projectPath.isEmpty()) folder = QFileInfo(tied.projectPath).absolutePath();
    else folder = QDir::homePath();
    return QDir(folder).filePath(fileName);
}

// Each side is decided separately: the document's value counts only when it is between 1 and the
// source size, otherwise the source side is used. For a 6000 x 4000 source with a width of 1920
// and a height of 0, the result is 1920 x 4000. The floor of 16 comes last, so a 10 pixel side
// becomes 16. Without an image the size is invalid.
QSize MainWindow::flybyOutputSize() const {
    if (!hasImage()) return {};
    const int sw = img.sourceImagePixels.width, sh = img.sourceImagePixels.height;
    const int w = doc.params.flybyFrameW > 0 && doc.params.flybyFrameW <= sw ? doc.params.flybyFrameW : sw;
    const int h = doc.params.flybyFrameH > 0 && doc.params.flybyFrameH <= sh ? doc.params.flybyFrameH : sh;
    return {std::max(16, w), std::max(16, h)};
}

void MainWindow::haltPlaybackForExport(const QString& what) { stopPlaybackFor(what); }

// Turns a job from takeParallaxJob into a flyby job and returns its frame count. Zero means there
// is nothing to export; the caller reads play.flightError to tell a script that did not compile
// from an empty flyby.
int MainWindow::takeFlybyFrames(ParallaxFrameJob& job) {
    // The whole script is exported, never the stretch a point preview plays.
    play.pointPreviewActive = false;
    // The playback scene is rebuilt when it has no depth or belongs to an older document
    // generation. This must come before the program is rebuilt, so that the frames are not made
    // against the previous document's scene.
    if (img.playbackDepth.empty() || play.sceneGeneration != documentGeneration) recomputePlaybackScene();
    rebuildFlybyProgram();
    // A flight that does not compile exports nothing, not the last flyby.
    if (!play.flightError.isEmpty()) return 0;
    job.flyby = true;
    job.ongoing = ongoingWiggleOn;
    job.flight3D = flybyIs3D;
    job.labelFrames.clear();
    if (flybyIs3D) {
        ensureFlightScene(false);
        if (play.flightScene.points.empty()) return 0;
        job.flight = play.compiledFlight;
        // The job gets its own immutable copy of the scene, so later changes to play.flightScene
        // cannot reach frames being rendered. Copies of the job share it through the pointer
        // instead of duplicating the points.
        job.flightScene = std::make_shared<const qve::FlightScene>(play.flightScene);
        // A 3D flight is exported at the source size; the frame size from flybyOutputSize applies
        // only to the 2D flyby below.
        job.scene = QSize(img.sourceImagePixels.width, img.sourceImagePixels.height);
        return int(job.flight.frames.size());
    }
    job.flybyFrames = play.flybyFrames;
    // Labels follow the flyby's own camera frames, one entry per exported frame. A 3D flight
    // leaves this list empty.
    if (labelOpts.enabled) job.labelFrames = job.flybyFrames;
    const QSize out = flybyOutputSize();
    job.scene = out.isValid() ? out : QSize(job.working.width, job.working.height);
    return int(job.flybyFrames.size());
}

// Renders what the window shows into imageOut and, where the view has one, into floatOut. The
// caller may use floatOut only when hasFloat is true. A false return means nothing usable was
// produced, even if an output was partly assigned.
bool MainWindow::renderCurrentView(qve::Image* floatOut, QImage* imageOut, bool* hasFloat) {
    *hasFloat = false;
    const qve::Image& source = img.sourceImagePixels;
    if (source.width < 1 || source.height < 1 || source.channels < 1) return false;
    prepareStars();
    // The star overlay takes precedence over the output mode and exists only as a QImage, so
    // hasFloat stays false. A negative result from renderStarOverlayImage means failure.
    if (starOverlayShown || (starOverlayAction && starOverlayAction->isChecked()))
        return renderStarOverlayImage(*imageOut) >= 0;

    const std::vector<qve::Star>* starInput = img.stars.empty() ? nullptr : &img.stars;
    qve::Image result;
    switch (currentOutputMode()) {
    case OutputMode::DepthMap: {
        *floatOut = cachedDepth();
        *hasFloat = !floatOut->empty();
        *imageOut = qve::toQImage(*floatOut);
        return *hasFloat;
    }
    // The stereo views fill only imageOut. Because hasFloat stays false, saveImage does not offer
    // them as XISF.
    case OutputMode::Anaglyph:
    case OutputMode::SideBySide: {
        const qve::Image& depth = cachedDepth();
        // The glasses tint belongs to the screen, never to a file.
        if (currentOutputMode() == OutputMode::Anaglyph)
            qve::renderAnaglyph(img.workingImage, depth, doc.params, result, starInput, {}, nullptr, nullptr, 1.0, 1.0,
                                1.0);
        else
            qve::renderSideBySide(img.workingImage, depth, doc.params, result, starInput, {}, nullptr, nullptr);
        *imageOut = qve::toQImage(result);
        return !imageOut->isNull();
    }
    case OutputMode::Starless:
    case OutputMode::StarsOnly:
        if (!buildLayerView(currentOutputMode(), result, nullptr)) return false;
        break;
    case OutputMode::StarlessSynthetic:
        // The working image is copied first because the sprites are painted into result, and
        // painting into img.workingImage would change the open document.
        result = img.workingImage;
        qve::paintStarSprites(img.stars, result, 0.0, doc.params.convergence, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr,
                              0.0f);
        break;
    // The remaining modes export the source pixels themselves, not the working image.
    default: result = source; break;
    }
    // Catches an empty result from any mode that reached this point, before it is reported as a
    // valid float image.
    if (result.width < 1 || result.height < 1 || result.channels < 1) return false;
    *floatOut = result;
    *hasFloat = true;
    *imageOut = qve::toQImage(result);
    return true;
}

// Renders first and asks for the path afterwards, because the formats offered and the suggested
// extension depend on whether the view produced float data. Cancelling the dialog therefore
// discards a finished render.
void MainWindow::saveImage() {
    if (!hasImage()) {
        statusBar()->showMessage(QStringLiteral("Nothing to save yet - open an image first."));
        return;
    }
    const int mode = currentOutputMode();
    // The same overlay test as in renderCurrentView. The two must agree, or the description and
    // the offered formats would not match the picture that is written.
    const bool overlay = starOverlayShown || (starOverlayAction && starOverlayAction->isChecked());
    const QString description = viewDescription(mode, overlay);
    busyStatus(QStringLiteral("Rendering ") + description + QStringLiteral(" at full resolution..."));
    qve::Image floatImage;
    QImage picture;
    bool hasFloat = false;
    if (!renderCurrentView(&floatImage, &picture, &hasFloat)) {
        Dialogs::warning(this, QStringLiteral("Export"), QStringLiteral("Could not render the ") + description +
                                                             QStringLiteral("."));
        return;
    }
    const bool xisf = viewOffersXisf(mode, overlay) && hasFloat;
    const QString base =
        tied.projectPath.isEmpty() ? QStringLiteral("quarvel") : QFileInfo(tied.projectPath).completeBaseName();
    // Spaces in the description become underscores. For a project named m31 and a description
    // "depth map" with float data, the suggestion is m31_depth_map.xisf.
    const QString suggested = exportFilePath(base + QStringLiteral("_") + QString(description).replace(' ', '_') +
                                             (xisf ? QStringLiteral(".xisf") : QStringLiteral(".png")));
    const QString filter = xisf ? QStringLiteral("XISF 32-bit (*.xisf);;TIFF (*.tif);;PNG (*.png);;JPEG (*.jpg)")
                                : QStringLiteral("PNG (*.png);;TIFF (*.tif);;JPEG (*.jpg)");
    const QString path =
        Dialogs::getSaveFileName(this, QStringLiteral("Export ") + description, suggested, filter);
    if (path.isEmpty()) return;
    rememberExportDir(path);
    busyStatus(QStringLiteral("Writing ") + description + QStringLiteral("..."));

    bool written = false;
    QSize size = picture.size();
    // The extension of the chosen path decides the writer, not the filter picked in the dialog. A
    // typed .xisf on a view without float data leaves written false and ends in the warning below.
    if (path.endsWith(QStringLiteral(".xisf"), Qt::CaseInsensitive)) {
        if (hasFloat) {
            // A depth map is no picture of the sky: it never carries a WCS.
            const bool withWcs = img.sourceWcs.valid && mode != OutputMode::DepthMap;
            std::vector<uint8_t> bytes;
            if (writeXisf(floatImage, bytes, withWcs ? &img.sourceWcs : nullptr)) {
                written = saveBytesAtomically(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                               qsizetype(bytes.size()))) == SaveOutcome::Saved;
                size = QSize(floatImage.width, floatImage.height);
            }
        }
    } else {
        // A path without an extension, or with one Qt cannot write, skips the save and is reported
        // as not written. The format is passed on explicitly because the save goes to a device,
        // which has no file name to deduce it from.
        const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
        if (!format.isEmpty() && QImageWriter::supportedImageFormats().contains(format)) {
            const bool jpeg = format == "jpg" || format == "jpeg";
            // JPEG stores neither alpha nor more than 8 bits per channel, so the picture is
            // reduced to RGB888 first. Other formats receive it as rendered.
            const QImage toWrite = jpeg ? picture.convertToFormat(QImage::Format_RGB888) : picture;
            written = saveFileAtomically(path, [&](QIODevice& device) {
                          return toWrite.save(&device, format.constData());
                      }) == SaveOutcome::Saved;
        }
    }
    if (!written) {
        Dialogs::warning(this, QStringLiteral("Export"), QStringLiteral("Could not write:\n") + path);
        return;
    }
    addRecentFile(QFileInfo(path).absoluteFilePath());
    statusBar()->showMessage(QStringLiteral("Exported %1: %2 (%3 x %4)")
                                 .arg(description, path)
                                 .arg(size.width())
                                 .arg(size.height()));
}

// Collects everything a frame needs, so that rendering works from the job and not from the
// document. The label frames number exactly the frames argument, and eye may still be empty if it
// is set before rendering.
ParallaxFrameJob MainWindow::takeParallaxJob(int stereo3d, int packing, QSize eye, int frames) {
    ParallaxFrameJob job;
    job.window = this;
    job.working = img.workingImage;
    job.depth = cachedDepth();
    job.stars = img.stars;
    job.params = doc.params;
    // Automatic convergence is resolved once, from the median of the job's depth, so the frames
    // share one value and the zero plane does not drift during the motion.
    job.convergence = doc.params.autoConvergence ? qve::medianDepth(job.depth) : double(doc.params.convergence);
    job.amplitude = doc.params.wiggleAmplitude;
    job.total = frames;
    job.stereo3d = stereo3d;
    job.packing = packing;
    job.eye = eye;
    if (labelOpts.enabled) {
        job.labels = labelsScaledTo(job.working.width, job.working.height);
        // Parallax motion does not pan or zoom, so each label frame is the same centred view. A
        // 1000 x 600 depth map gives x 500, y 300 and zoom 1.
        FlybyFrame centred;
        centred.x = job.depth.width * 0.5;
        centred.y = job.depth.height * 0.5;
        centred.zoom = 1.0;
        job.labelFrames.assign(size_t(frames), centred);
    }
    return job;
}

namespace {

// The "ffmpeg required" box; true when the user asked for the preferences.
bool askForFfmpeg(QWidget* parent, const QString& text, const QString& informative) {
    const int choice = Dialogs::choose(parent, QMessageBox::Warning, QStringLiteral("ffmpeg required"), text, informative,
                                       {Dialogs::Choice{QStringLiteral("Open Preferences..."), QMessageBox::ActionRole},
                                        Dialogs::Choice{QString(), QMessageBox::RejectRole, QMessageBox::Cancel}},
                                       0);
    // The result is the index in the list of choices: 0 is "Open Preferences...", and anything
    // else counts as a refusal.
    return choice == 0;
}

}  // namespace

void MainWindow::exportAnimation() { encodeVideo(false); }

void MainWindow::exportFlyby() { encodeVideo(true); }

// Runs one export from dialog to finished file for both kinds of motion. Everything that can be
// refused or cancelled is settled before the temporary file is made; after that, each way out must
// either rename the file or discard it.
void MainWindow::encodeVideo(bool flyby) {
    if (!hasImage()) {
        statusBar()->showMessage(QStringLiteral("Open an image first."));
        return;
    }
    const QString ffmpeg = ffmpegPath();
    if (ffmpeg.isEmpty()) {
        if (askForFfmpeg(this, QStringLiteral("Video export needs ffmpeg, which is not configured."),
                         QStringLiteral("Set its location in Edit > Preferences.")))
            openPreferences();
        return;
    }
    // Playback stops only after the image and ffmpeg checks, so an export that cannot start does
    // not interrupt it.
    haltPlaybackForExport();

    // A flyby's export starts at the rate its preview plays at.
    int defaultFps = flyby ? (scriptFps() >= 1 ? scriptFps() : playbackFps()) : 0;
    // A rate below 1 counts as unset and falls through to the next source. A flyby with no script,
    // playback or wiggle rate starts at 24, and parallax motion without a wiggle rate at 20.
    if (defaultFps < 1) defaultFps = doc.params.wiggleFps;
    if (defaultFps < 1) defaultFps = flyby ? 24 : 20;
    const double aspect = img.sourceImagePixels.height >= 1
                              ? double(img.sourceImagePixels.width) / img.sourceImagePixels.height
                              : 0.0;
    ExportDialog dialog(flyby, defaultFps, aspect, this);
    if (!dialog.run() || !dialog.accepted) return;
    const bool gif = dialog.format == 1;
    int stereo3d = dialog.stereo3d;
    // A GIF is limited to mono or anaglyph, so packed stereo choices become anaglyph. This runs
    // before the file name suffix, packing and frame sizes are derived, so that they all follow
    // the format really used. It relies on packed formats being numbered from SideBySideFull
    // upward.
    if (gif && stereo3d >= Stereo3dFormat::SideBySideFull) stereo3d = Stereo3dFormat::Anaglyph;

    const QString base = !tied.projectPath.isEmpty() ? QFileInfo(tied.projectPath).completeBaseName()
                                                     : (flyby ? QStringLiteral("flyby") : QStringLiteral("parallax"));
    const QString proposed =
        exportFilePath(base + stereo3dSuffix(stereo3d) + (gif ? QStringLiteral(".gif") : QStringLiteral(".mp4")));
    const QString chosen = Dialogs::getSaveFileName(
        this, flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"), proposed,
        gif ? QStringLiteral("Animated GIF (*.gif)") : QStringLiteral("MP4 video (*.mp4)"));
    if (chosen.isEmpty()) return;
    const QString path = QFileInfo(chosen).absoluteFilePath();
    rememberExportDir(path);
    // Stars must be ready before the job copies img.stars and before the filter is built from
    // whether that list is empty.
    prepareStars();

    // TopBottom is tested first, so it gets 2 wherever it stands in the numbering; the side by
    // side formats get 1, and mono and anaglyph 0.
    const int packing = stereo3d == Stereo3dFormat::TopBottom ? 2 : (stereo3d >= Stereo3dFormat::SideBySideFull ? 1 : 0);
    int frames = doc.params.wiggleFrames < 1 ? 30 : doc.params.wiggleFrames;
    // A flyby passes 0 frames because its length is known only after takeFlybyFrames, which also
    // supplies its scene size and label frames.
    ParallaxFrameJob job = takeParallaxJob(stereo3d, packing, QSize(), flyby ? 0 : frames);
    QSize scene(img.sourceImagePixels.width, img.sourceImagePixels.height);
    if (flyby) {
        frames = takeFlybyFrames(job);
        job.total = frames;
        scene = job.scene;
    }
    if (frames == 0 && flyby && !play.flightError.isEmpty()) {
        const QString why = flightNotCompiledText(play.flightError);
        statusBar()->showMessage(QStringLiteral("Nothing exported. ") + why);
        // The compiler's message quotes the script: shown as written.
        Dialogs::warningPlainText(this, QStringLiteral("Export Flyby"), why + QStringLiteral("\n\nNothing was exported."));
        return;
    }
    if (frames == 0) {
        statusBar()->showMessage(QStringLiteral("No flyby frames to export."));
        return;
    }
    // The eye size depends on the final scene, which a flyby may have replaced above, so it cannot
    // be given to takeParallaxJob.
    job.eye = encodeEyeSize(scene, stereo3d);

    // This is the size of the frames handed to ffmpeg. The encoder arguments and the memory
    // estimate must both use it, or ffmpeg would split the byte stream at the wrong places.
    const QSize input = encodeInputSize(scene, stereo3d);
    const QSize box = encodeOutputBox(dialog.width, dialog.height, stereo3d);
    const QString filter = encodeFilter(input, box, !img.stars.empty(), stereo3d);
    const QString temporary = temporaryBeside(path);
    if (temporary.isEmpty()) {
        Dialogs::warning(this, QStringLiteral("Export failed"), QStringLiteral("Could not write:\n") + path);
        return;
    }

    QProcess process;
    if (!startEncoder(process, ffmpeg, videoArguments(input, dialog.fps, gif, filter, temporary, encodeFilteredSize(input, box)))) {
        discardTemporary(temporary);
        Dialogs::warning(this, QStringLiteral("Export failed"), QStringLiteral("Could not launch ffmpeg:\n") + ffmpeg);
        return;
    }

    const QString what = flyby ? QStringLiteral("flyby") : QStringLiteral("parallax motion");
    ExportProgressDialog progress(this, QStringLiteral("Exporting video"), QStringLiteral("Encoding ") + what +
                                                                              QStringLiteral("..."),
                                  frames);
    progress.show();
    // The products are taken as doubles because an int would overflow for very large frames. A
    // 1920 x 1080 frame is 6,220,800 bytes.
    const double frameBytes = double(input.width()) * input.height() * 3;
    // Three float channels of 4 bytes each: a 6000 x 4000 working image counts as 288,000,000
    // bytes.
    const double workingBytes = double(job.working.width) * job.working.height * 3 * 4;
    // Estimated memory for one frame in progress. With the two sizes above, mono needs 2 frames
    // and 1 working image, 300,441,600 bytes; stereo needs 6 frames and 2 working images,
    // 613,324,800 bytes.
    const double scratch = 2 * frameBytes + (stereo3d != Stereo3dFormat::Mono ? 2 * workingBytes + 4 * frameBytes
                                                                                 : workingBytes);
    const EncodeBudget budget = encodeBudget(frameBytes, scratch, frames, [this] { giveBackKeptPlanes(); });
    // No more threads can be busy than there are frames in the window: a window of 4 with 8
    // workers is reported as 4 threads.
    const int threads = std::min(budget.window, budget.workers);
    const QString saving = QStringLiteral("Saving %1 using %2 thread%3...")
                               .arg(what)
                               .arg(threads)
                               .arg(threads == 1 ? QString() : QStringLiteral("s"));
    progress.setLabel(saving);
    statusBar()->showMessage(saving);

    // A 3D flight with the GPU preview on: the GUI thread, which owns the
    // GL context, draws frames from the workers' counter as the frame cache
    // does; a frame the GPU cannot draw is rendered on the CPU.
    FrameRenderer gpuFrame;
    if (flyby && job.flight3D && stereo3d == Stereo3dFormat::Mono && gpuSceneReady(false)) {
        // Both frame functions hold the job by reference, so it must stay alive and unchanged
        // until runBatchedEncode returns. GPU frames go through job.finish, and the fallback
        // through job.render, so either kind can follow the other in one video.
        gpuFrame = [this, &job](int frame) {
            qve::FlightRenderSettings settings = job.flight.render;
            settings.width = job.scene.width();
            settings.height = job.scene.height();
            QImage drawn;
            if (play.gpu && frame >= 0 && frame < int(job.flight.frames.size()) &&
                play.gpu->renderToQImage(job.flight.frames[size_t(frame)], settings, drawn, &job.params))
                return job.finish(drawn, frame);
            return job.render(frame);
        };
    }
    const EncodeOutcome outcome =
        runBatchedEncode(process, frames, budget, [&job](int frame) { return job.render(frame); }, progress,
                         gpuFrame ? &gpuFrame : nullptr);
    lastExportGpuFrames = outcome.guiFrames;
    progress.hide();
    switch (outcome.end) {
    case EncodeEnd::Finished:
        // The target is replaced only once encoding has finished. If the rename fails, the
        // complete video is discarded with the temporary file and the export is reported as
        // failed.
        if (!replaceWithTemporary(temporary, path)) {
            discardTemporary(temporary);
            Dialogs::warning(this, QStringLiteral("Export failed"), QStringLiteral("Could not write:\n") + path);
            return;
        }
        statusBar()->showMessage(QStringLiteral("Exported %1 frames -> %2").arg(frames).arg(path));
        return;
    case EncodeEnd::Cancelled:
        discardTemporary(temporary);
        statusBar()->showMessage(QStringLiteral("Export canceled."));
        return;
    case EncodeEnd::FrameFailed:
        discardTemporary(temporary);
        statusBar()->showMessage(QStringLiteral("Export failed."));
        Dialogs::warning(this, QStringLiteral("Export failed"),
                         QStringLiteral("Frame %1 of %2 could not be rendered; nothing was written.")
                             .arg(outcome.failedFrame + 1)
                             .arg(frames));
        return;
    case EncodeEnd::EncoderDied:
    case EncodeEnd::EncoderFailed:
        discardTemporary(temporary);
        statusBar()->showMessage(QStringLiteral("Export failed."));
        // ffmpeg's error output can contain characters that look like markup, so it is shown as
        // plain text.
        Dialogs::warningPlainText(this, QStringLiteral("Export failed"),
                                  QStringLiteral("ffmpeg exited with code %1.\n\n%2")
                                      .arg(outcome.exitCode)
                                      .arg(outcome.stderrText));
        return;
    }
}
