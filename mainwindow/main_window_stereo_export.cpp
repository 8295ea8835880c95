// Full-resolution side-by-side stereo files that headsets and phones take
// for 3D: VR180 stills and videos and Apple spatial videos, each marked by
// its metadata after encoding. A file whose metadata could not be written
// stays, and the user is told why.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "engine/stereo_frames.h"
#include "files/safe_save.h"
#include "files/stereo_mp4_metadata.h"
#include "files/stereo_still_xmp.h"
#include "mainwindow/export_dialog.h"
#include "mainwindow/export_progress.h"
#include "mainwindow/pframe_job.h"
#include "mainwindow/video_export.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QVector>

#include <algorithm>

namespace {

// Encodes a temporary still as a 3-second loop into a temporary beside the
// target and renames it over the target; false with ffmpeg's error tail.
bool encodeStill(const QString& ffmpeg, const QImage& frame, const QString& tempTemplate, bool vr180,
                 const QString& target, QString* error, bool* tempFailed) {
    *tempFailed = false;
    // The template starts with a slash and is appended straight to the temp folder, for example
    // "/qvvr_XXXXXX.jpg". Qt replaces the X's with characters that make the name unique and keeps
    // the suffix.
    QTemporaryFile still(QDir::tempPath() + tempTemplate);
    // The file has to survive until ffmpeg has read it by name, so this function removes it
    // itself: below when writing fails, and after the encoder is done.
    still.setAutoRemove(false);
    // The still goes in at the size the video keeps: a pair wider than a
    // JPEG may be (65 535 pixels) still makes a video, and ffmpeg does not
    // decode pixels it would drop.
    const QSize fit = h264LevelFit(frame.size());
    // The aspect ratio is ignored so that the result has exactly the size h264LevelFit returned.
    // RGB888 has no alpha channel, which a JPEG could not keep.
    const QImage picture = (fit == frame.size() ? frame : frame.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                               .convertToFormat(QImage::Format_RGB888);
    // The flush puts the last buffered bytes into the file before another process reads it, and
    // lets a late write error count as a failure here.
    if (!still.open() || !picture.save(&still, "JPEG", 95) || !still.flush()) {
        // The name is empty when the file was never created. This exit leaves *error untouched;
        // the caller tells it apart by *tempFailed.
        if (!still.fileName().isEmpty()) QFile::remove(still.fileName());
        *tempFailed = true;
        return false;
    }
    const QString stillPath = QFileInfo(still.fileName()).absoluteFilePath();
    still.close();
    // The encoder writes here and not to the target, so an existing file under the target's name
    // stays intact until a complete video is ready to replace it.
    const QString temporary = temporaryBeside(target);
    QProcess process;
    bool ok = false;
    // The size passed on is that of the scaled picture, not of the frame, because ffmpeg reads the
    // scaled JPEG. If the encoder does not start, ok stays false and the failure is reported at
    // the end.
    if (!temporary.isEmpty() && startEncoder(process, ffmpeg, stillVideoArguments(stillPath, vr180, temporary, picture.size()))) {
        // ffmpeg reads the picture from its file, so nothing is sent through the pipe, and closing
        // it gives the process an end of input.
        process.closeWriteChannel();
        // Wait as long as the encoder needs, with the window painting.
        while (!process.waitForFinished(15) && process.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Both tests are needed: a crash shows in the exit status, an error that ffmpeg reports
        // itself in a non-zero exit code.
        ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QFile::remove(stillPath);
    if (temporary.isEmpty()) {
        // ffmpeg never ran: the folder would not take the file.
        *error = QStringLiteral("Could not write:\n") + target;
        return false;
    }
    // Keeps the encoder's result apart from that of the replacement, so the message names the step
    // that failed. With exit code 0 and a failed rename, encoded is true and ok is false, which
    // gives "Could not write".
    const bool encoded = ok;
    if (ok) ok = replaceWithTemporary(temporary, target);
    if (!ok) {
        discardTemporary(temporary);
        *error = encoded ? QStringLiteral("Could not write:\n") + target
                         : QStringLiteral("ffmpeg failed:\n") + stderrTail(process.readAllStandardError());
    }
    return ok;
}

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Places the labels by treating the still as a one-frame flyby that looks at the middle of the
// depth map at zoom 1, so stills and flights share drawFrameLabels. Without labels enabled, a
// picture or a depth map, the image is left as it is.
void MainWindow::drawStillLabels(QImage& image, int packing) {
    if (!labelOpts.enabled || image.isNull() || img.workingImage.empty()) return;
    const qve::Image depth = cachedDepth();
    if (depth.empty()) return;
    FlybyFrame centred;
    // The camera position is in depth-map pixels: a map of 4000 x 3000 gives the centre 2000,
    // 1500. The labels are scaled to the same map size below.
    centred.x = depth.width * 0.5;
    centred.y = depth.height * 0.5;
    centred.zoom = 1.0;
    const std::vector<FlybyFrame> frames{centred};
    drawFrameLabels(image, 0, packing, labelsScaledTo(depth.width, depth.height), depth, doc.params, frames, false,
                    doc.convergenceDepth);
}

// Renders the frames in batches into ffmpeg's input and moves the finished temporary over the
// target. True means the target was replaced. False with an empty error means the user cancelled,
// and callers rely on that to stay silent, so every real failure has to set a reason.
bool MainWindow::encodeStereoVideo(const QString& ffmpeg, const QString& outputPath, bool flyby,
                                   const QStringList& extraArguments, QString* error) {
    QString scratchError;
    // A null error is allowed; the messages then go into the local string and are dropped.
    QString& reason = error ? *error : scratchError;
    reason.clear();
    prepareStars();
    // A frame count below 1 in the record means 30. With the fallback rate of 20 frames per second
    // chosen further down, that is a loop of 1.5 seconds.
    int frames = doc.params.wiggleFrames < 1 ? 30 : doc.params.wiggleFrames;
    QSize scene(img.sourceImagePixels.width, img.sourceImagePixels.height);
    // For a flyby the count is not known yet, so the job starts with 0 and is completed by
    // takeFlybyFrames.
    ParallaxFrameJob job = takeParallaxJob(Stereo3dFormat::SideBySideFull, 1, scene, flyby ? 0 : frames);
    if (flyby) {
        // takeFlybyFrames sets the number of frames and may change the job's scene size. The scene
        // is therefore read back from the job and used as the eye size, before the encoder's input
        // size is derived from it.
        frames = takeFlybyFrames(job);
        job.total = frames;
        scene = job.scene;
        job.eye = scene;
    }
    // Only a flyby can arrive here with 0, since the parallax count is at least 1. An error in the
    // flight script is the more exact reason and is preferred to the general text.
    if (frames == 0) {
        reason = flyby && !play.flightError.isEmpty() ? flightNotCompiledText(play.flightError)
                                                      : QStringLiteral("No flyby frames to export.");
        return false;
    }
    const int fps = flyby ? std::max(1, playbackFps()) : (doc.params.wiggleFps < 1 ? 20 : doc.params.wiggleFps);
    // Each eye keeps its full width, so a scene of 1920 x 1080 becomes an input of 3840 x 1080. It
    // must match the frames that the job renders, because it is the size given to the encoder.
    const QSize input(scene.width() * 2, scene.height());
    const QString target = QFileInfo(outputPath).absoluteFilePath();
    const QString temporary = temporaryBeside(target);
    if (temporary.isEmpty()) {
        reason = QStringLiteral("Could not write:\n") + target;
        return false;
    }
    QProcess process;
    if (!startEncoder(process, ffmpeg, stereoVideoArguments(input, fps, extraArguments, temporary))) {
        discardTemporary(temporary);
        reason = QStringLiteral("Could not launch ffmpeg:\n") + ffmpeg;
        return false;
    }
    ExportProgressDialog progress(this, QStringLiteral("Exporting stereo video"),
                                  flyby ? QStringLiteral("Encoding stereo flyby...")
                                        : QStringLiteral("Encoding stereo parallax motion..."),
                                  frames);
    progress.show();
    // Three bytes per pixel: 3840 x 1080 takes 12,441,600 bytes. Starting the product as a double
    // matters for large pairs; 40,000 x 20,000 needs 2.4 billion bytes, more than an int holds.
    const double frameBytes = double(input.width()) * input.height() * 3;
    // Estimates the working memory as six packed frames plus two buffers of 12 bytes per pixel at
    // the working size. With the 3840 x 1080 input and a working size of 1920 x 1080, that is
    // 74,649,600 + 49,766,400 = 124,416,000 bytes.
    const double scratch = 6 * frameBytes + 2 * (double(job.working.width) * job.working.height * 3 * 4);
    const EncodeBudget budget = encodeBudget(frameBytes, scratch, frames, [this] { giveBackKeptPlanes(); });
    // The render callback holds the job by reference, so the job has to stay alive and unchanged
    // until the batched encode returns.
    const EncodeOutcome outcome =
        runBatchedEncode(process, frames, budget, [&job](int frame) { return job.render(frame); }, progress);
    progress.hide();
    switch (outcome.end) {
    case EncodeEnd::Finished:
        // The target is touched only here, once all the frames are encoded. The other endings
        // handled below discard the temporary and leave an earlier file in place.
        if (replaceWithTemporary(temporary, target)) return true;
        discardTemporary(temporary);
        reason = QStringLiteral("Could not write:\n") + target;
        return false;
    // The reason was cleared at the start and stays empty here, which is how the callers recognise
    // a cancel.
    case EncodeEnd::Cancelled: discardTemporary(temporary); return false;
    case EncodeEnd::FrameFailed:
        discardTemporary(temporary);
        // failedFrame counts from zero, so a failure at index 0 of 30 reads "Frame 1 of 30".
        reason = QStringLiteral("Frame %1 of %2 could not be rendered; nothing was written.")
                     .arg(outcome.failedFrame + 1)
                     .arg(frames);
        return false;
    case EncodeEnd::EncoderDied:
    case EncodeEnd::EncoderFailed:
        discardTemporary(temporary);
        reason = QStringLiteral("ffmpeg failed:\n") + outcome.stderrText;
        return false;
    }
    return false;
}

namespace {

enum class StereoForm { Cancelled, Still, Parallax };

void reportMissingMetadata(QWidget* parent, const QString& title, const QString& path, const std::string& why) {
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a "%2" inside the path would be taken for a place to fill.
    Dialogs::warningPlainText(parent, title,
                              QStringLiteral("The file was saved without its stereo metadata:\n%1\n\n%2")
                                  .arg(path, fromStd(why)));
}

// The status line after a saved file's metadata step ("<what> saved: ..."),
// and the warning with the reason when its metadata could not be written.
void reportSaved(QWidget* parent, QStatusBar* status, bool injected, const QString& what, const QString& missing,
                 const QString& failedTitle, const QString& path, const std::string& why) {
    if (injected) {
        status->showMessage(what + QStringLiteral(" saved: ") + path);
        return;
    }
    // The path is appended after the placeholders are filled, so percent signs in a file name stay
    // as they are. A still reads "VR180 image saved (metadata not injected): " followed by its
    // path.
    status->showMessage(QStringLiteral("%1 saved (%2 not injected): ").arg(what, missing) + path);
    reportMissingMetadata(parent, failedTitle, path, why);
}

// The still's 3-second loop as the file; on failure the user is told why.
bool encodeStillOrReport(QWidget* parent, QStatusBar* status, const QString& ffmpeg, const QImage& picture,
                         const QString& tempTemplate, bool vr180, const QString& path, const QString& exportName,
                         const QString& failedTitle) {
    QString error;
    bool tempFailed = false;
    if (encodeStill(ffmpeg, picture, tempTemplate, vr180, path, &error, &tempFailed)) return true;
    status->clearMessage();  // the "Rendering ..." line is over
    // A failed temporary frame comes without an error text, so it gets a line in the status bar
    // instead of an empty dialog.
    if (tempFailed)
        status->showMessage(exportName + QStringLiteral(": could not create a temp frame."));
    else
        Dialogs::warningPlainText(parent, failedTitle, error);
    return false;
}

// Tells that stereo video needs ffmpeg and where to set it.
// True when the user asked for the preferences, where ffmpeg is set.
bool askForFfmpeg(QWidget* parent, const QString& text, const QString& informative) {
    // choose returns the position of the pressed button in the list, so 0 is "Open Preferences..."
    // and any other result means the user declined.
    return Dialogs::choose(parent, QMessageBox::Warning, QStringLiteral("ffmpeg required"), text, informative,
                           {Dialogs::Choice{QStringLiteral("Open Preferences..."), QMessageBox::ActionRole},
                            Dialogs::Choice{QString(), QMessageBox::RejectRole, QMessageBox::Cancel}},
                           0) == 0;
}

}  // namespace

// Asks for everything first (content, format, file name) and renders only afterwards, so
// cancelling a question costs no rendering. Videos go through encodeStereoVideo, the MP4 still
// through encodeStillOrReport, and PNG and JPEG are written directly. Metadata is added last, to
// the finished file.
void MainWindow::exportVR180() {
    if (!hasImage()) {
        statusBar()->showMessage(QStringLiteral("Open an image first."));
        return;
    }
    haltPlaybackForExport(QStringLiteral("VR180 export"));
    const bool flybyOffered = !doc.flybyScript.trimmed().isEmpty();
    // The order of the buttons defines the form number used throughout: 0 still, 1 parallax, 2
    // flyby. Cancel comes last, so it is 2 without a flyby and 3 with one.
    QVector<Dialogs::Choice> choices{Dialogs::Choice{QStringLiteral("Still stereo pair"), QMessageBox::AcceptRole},
                                     Dialogs::Choice{QStringLiteral("Parallax motion video"), QMessageBox::AcceptRole}};
    if (flybyOffered) choices.append(Dialogs::Choice{QStringLiteral("Flyby / 3D flight video"), QMessageBox::AcceptRole});
    choices.append(Dialogs::Choice{QString(), QMessageBox::RejectRole, QMessageBox::Cancel});
    const int form = Dialogs::choose(this, QMessageBox::Question, QStringLiteral("Export VR180"),
                                     QStringLiteral("What should the VR180 export contain?"),
                                     QStringLiteral("All forms are full side-by-side stereo with VR180 metadata."),
                                     choices, 0);
    // A 2 counts as the flyby only if that button was shown; otherwise it is Cancel.
    if (form != 0 && form != 1 && !(flybyOffered && form == 2)) return;
    // The values follow the order of the buttons in the format question below, and both must
    // change together. Cancel is 3 there and falls outside the range check.
    enum { Png, Jpeg, Mp4 };
    int still = Mp4;
    if (form == 0) {
        still = Dialogs::choose(this, QMessageBox::Question, QStringLiteral("Export VR180"),
                                QStringLiteral("Export a full-resolution side-by-side (SBS) VR180 stereo pair."),
                                QStringLiteral("Choose the output format:"),
                                {Dialogs::Choice{QStringLiteral("Lossless PNG"), QMessageBox::AcceptRole},
                                 Dialogs::Choice{QStringLiteral("JPEG"), QMessageBox::AcceptRole},
                                 Dialogs::Choice{QStringLiteral("MP4 (3s video)"), QMessageBox::AcceptRole},
                                 Dialogs::Choice{QString(), QMessageBox::RejectRole, QMessageBox::Cancel}},
                                0);
        if (still < Png || still > Mp4) return;
    }
    const bool video = form >= 1 || still == Mp4;
    const QString ffmpeg = ffmpegPath();
    // Only video forms stop here; PNG and JPEG stills go on without ffmpeg. After a visit to the
    // preferences the user has to start the export again.
    if (video && ffmpeg.isEmpty()) {
        if (askForFfmpeg(this, QStringLiteral("VR180 video needs ffmpeg, which is not configured."),
                     QStringLiteral("Set its location in Edit > Preferences, or export a PNG/JPEG still instead.")))
            openPreferences();
        return;
    }
    const QString name = form == 2   ? QStringLiteral("VR180_SBS_flyby")
                         : form == 1 ? QStringLiteral("VR180_SBS_parallax")
                                     : QStringLiteral("VR180_SBS");
    const QString extension = video ? QStringLiteral("mp4") : (still == Png ? QStringLiteral("png") : QStringLiteral("jpg"));
    const QString filter = video ? QStringLiteral("VR180 SBS MP4 (*.mp4)")
                                 : (still == Png ? QStringLiteral("VR180 SBS PNG (*.png)")
                                                 : QStringLiteral("VR180 SBS JPEG (*.jpg)"));
    const QString chosen = Dialogs::getSaveFileName(this, QStringLiteral("Export VR180"),
                                                    exportFilePath(QStringLiteral("%1.%2").arg(name, extension)), filter);
    if (chosen.isEmpty()) return;
    const QString path = QFileInfo(chosen).absoluteFilePath();
    rememberExportDir(path);
    const QString failedTitle = QStringLiteral("VR180 export failed");

    // Works on the file already saved under path, so it may be called only after an encode has
    // succeeded. A failure here is reported but does not undo the export.
    const auto injectVideo = [&] {
        std::string why;
        const bool injected = injectVr180Metadata(QFile::encodeName(path).toStdString(), &why);
        reportSaved(this, statusBar(), injected, QStringLiteral("VR180 MP4"), QStringLiteral("spatial metadata"),
                    failedTitle, path, why);
    };

    if (form >= 1) {
        QString error;
        // The extra arguments tag the first video stream as left-right stereo while ffmpeg writes
        // it. The spatial metadata is a separate step that follows.
        if (encodeStereoVideo(ffmpeg, path, form == 2,
                              {QStringLiteral("-metadata:s:v:0"), QStringLiteral("stereo_mode=left_right")},
                              &error)) {
            injectVideo();
        } else if (!error.isEmpty()) {
            Dialogs::warningPlainText(this, failedTitle, error);
        }
        return;
    }

    QImage picture = renderSideBySideStill(QStringLiteral("Rendering VR180 stereo pair..."));

    if (still == Mp4) {
        if (encodeStillOrReport(this, statusBar(), ffmpeg, picture, QStringLiteral("/qvvr_XXXXXX.jpg"), true, path,
                                QStringLiteral("VR180"), failedTitle))
            injectVideo();
        return;
    }
    const bool png = still == Png;
    // JPEG has no alpha channel, so the picture is reduced to RGB for it, while the PNG gets the
    // picture as rendered.
    const QImage toWrite = png ? picture : picture.convertToFormat(QImage::Format_RGB888);
    // The device carries no file suffix to go by, so the format is named explicitly. A false from
    // the writer has to end as something other than Saved, which leads to the warning.
    const bool written = saveFileAtomically(path, [&](QIODevice& device) {
                             return png ? toWrite.save(&device, "PNG") : toWrite.save(&device, "JPEG", 95);
                         }) == SaveOutcome::Saved;
    if (!written) {
        statusBar()->clearMessage();
        Dialogs::warning(this, failedTitle, QStringLiteral("Could not write:\n") + path);
        return;
    }
    std::string why;
    const std::string file = QFile::encodeName(path).toStdString();
    // The metadata gets the size of the whole pair as written, both eyes together, not that of one
    // eye.
    const bool injected = png ? injectPngXmp(file, toWrite.width(), toWrite.height(), &why)
                              : injectJpegXmp(file, toWrite.width(), toWrite.height(), &why);
    reportSaved(this, statusBar(), injected, QStringLiteral("VR180 image"), QStringLiteral("metadata"), failedTitle, path,
                why);
}

// Renders both eyes into one picture and draws the labels on it. The status line set here stays up
// after the return, so each caller has to replace or clear it when the export ends.
QImage MainWindow::renderSideBySideStill(const QString& status) {
    busyStatus(status);
    prepareStars();
    const qve::Image depth = cachedDepth();
    qve::Image pair;
    // The renderer takes the stars by pointer, and null stands for an image without any.
    qve::renderSideBySide(img.workingImage, depth, doc.params, pair, img.stars.empty() ? nullptr : &img.stars, {},
                          nullptr, nullptr);
    QImage picture = qve::toQImage(pair);
    drawStillLabels(picture, 1);
    return picture;
}

// Every form here is a video, so ffmpeg is required before the first question is asked. The rest
// follows the VR180 export: choose the content, choose the file, encode, then add the metadata.
void MainWindow::exportAppleSpatial() {
    if (!hasImage()) {
        statusBar()->showMessage(QStringLiteral("Open an image first."));
        return;
    }
    const QString ffmpeg = ffmpegPath();
    if (ffmpeg.isEmpty()) {
        if (askForFfmpeg(this, QStringLiteral("Apple Spatial export needs ffmpeg, which is not configured."),
                     QStringLiteral("Set its location in Edit > Preferences.")))
            openPreferences();
        return;
    }
    haltPlaybackForExport(QStringLiteral("Apple Spatial export"));
    const bool flybyOffered = !doc.flybyScript.trimmed().isEmpty();
    QVector<Dialogs::Choice> choices{Dialogs::Choice{QStringLiteral("Still (3s loop)"), QMessageBox::AcceptRole},
                                     Dialogs::Choice{QStringLiteral("Parallax motion"), QMessageBox::AcceptRole}};
    if (flybyOffered) choices.append(Dialogs::Choice{QStringLiteral("Flyby / 3D flight"), QMessageBox::AcceptRole});
    choices.append(Dialogs::Choice{QString(), QMessageBox::RejectRole, QMessageBox::Cancel});
    const int form = Dialogs::choose(this, QMessageBox::Question, QStringLiteral("Export Apple Spatial"),
                                     QStringLiteral("What should the spatial video contain?"), QString(), choices, 0);
    // The numbering is that of the VR180 question: without a flyby script, 2 is Cancel and ends
    // the export.
    if (form != 0 && form != 1 && !(flybyOffered && form == 2)) return;
    const QString name = form == 2   ? QStringLiteral("AppleSpatial_SBS_flyby")
                         : form == 1 ? QStringLiteral("AppleSpatial_SBS_parallax")
                                     : QStringLiteral("AppleSpatial_SBS");
    const QString chosen = Dialogs::getSaveFileName(this, QStringLiteral("Export Apple Spatial"),
                                                    exportFilePath(name + QStringLiteral(".mp4")),
                                                    QStringLiteral("Apple Spatial SBS MP4 (*.mp4)"));
    if (chosen.isEmpty()) return;
    const QString path = QFileInfo(chosen).absoluteFilePath();
    rememberExportDir(path);
    const QString failedTitle = QStringLiteral("Apple Spatial export failed");
    const auto inject = [&] {
        std::string why;
        // The same fixed values are written for all three forms, whatever the size of the picture.
        const bool injected = injectAppleSpatialMetadata(QFile::encodeName(path).toStdString(), 90.0, 63.0, true, &why);
        reportSaved(this, statusBar(), injected, QStringLiteral("Apple Spatial MP4"), QStringLiteral("spatial metadata"),
                    failedTitle, path, why);
    };
    if (form >= 1) {
        QString error;
        // No extra stream arguments are passed, unlike for VR180. An empty error means a cancel
        // and shows no dialog.
        if (encodeStereoVideo(ffmpeg, path, form == 2, {}, &error)) inject();
        else if (!error.isEmpty()) Dialogs::warningPlainText(this, failedTitle, error);
        return;
    }
    QImage picture = renderSideBySideStill(QStringLiteral("Rendering stereo pair..."));
    if (encodeStillOrReport(this, statusBar(), ffmpeg, picture, QStringLiteral("/qvasp_XXXXXX.jpg"), false, path,
                            QStringLiteral("Apple Spatial"), failedTitle))
        inject();
}
