// How a document comes into the main window and leaves it: Open Image, the
// decoders, the carry-over question, the flyby rescale offer, the save
// prompt and New.
#include "mainwindow/main_window.h"

#include "animation/flyby_path.h"
#include "animation/flight_path.h"
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/splash_screen.h"
#include "editors/depth_editor_window.h"
#include "editors/script_editor.h"
#include "engine/image_ops.h"
#include "files/named_file.h"
#include "files/xisf_format.h"
#include "files/xisf_reader.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/image_suffixes.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/output_mode.h"
#include "windows/live_view_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QString kAnotherDocumentOpening =
    QStringLiteral("Another document is still opening; open this one when it is open.");

// The file's bytes, within the bound of an XISF file. Storage of the stated
// size is laid out untouched first, so that a large file's fresh pages come
// as huge pages (see adviseHugePages) rather than being grown into.
bool readWholeFile(QFile& file, const QString& path, QByteArray& bytes, QString* refusal) {
    const qint64 size = file.size();
    if (size > 0) {
        bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
        qve::adviseHugePages(bytes.data(), std::size_t(size));
        const qint64 got = file.read(bytes.data(), size);
        bytes.truncate(got > 0 ? qsizetype(got) : 0);
        if (got != size) return true;
    }
    // A file that grew meanwhile: the rest, still within the bound.
    return readOpenedNamedFile(file, path, kXisfFileKind, bytes, refusal);
}

bool isTwoDimensionalFlyby(const QString& script) {
    const QString trimmed = script.trimmed();
    return !trimmed.isEmpty() && !qve::isFlight3DScript(trimmed.toStdString());
}

// "1 region", "3 regions".
QString countedNoun(int n, const char* noun) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? QString() : QStringLiteral("s"));
}

bool isFlight(const QString& script) {
    const QString trimmed = script.trimmed();
    return !trimmed.isEmpty() && qve::isFlight3DScript(trimmed.toStdString());
}

}  // namespace

bool MainWindow::hasImage() const { return !img.sourceImagePixels.empty(); }

const QImage& MainWindow::sourcePicture() {
    // The pixels are never changed in place, so the picture made once stands
    // for the document's life; a picture the toolkit cannot hold stays null.
    if (img.sourceImage.isNull() && !img.sourceImagePixels.empty()) img.sourceImage = qve::toQImage(img.sourceImagePixels);
    return img.sourceImage;
}

MainWindow::DocumentReplacement::DocumentReplacement(MainWindow& window) : window_(window) {
    if (window_.documentReplacing > 0 && !window_.replacementHandedOver) {
        window_.statusBar()->showMessage(kAnotherDocumentOpening);
        return;
    }
    // Only the first entry of a handed-over step runs inside.
    window_.replacementHandedOver = false;
    ++window_.documentReplacing;
    granted_ = true;
}

MainWindow::DocumentReplacement::~DocumentReplacement() {
    if (!granted_ || --window_.documentReplacing > 0) return;
    // The live view refused its frames meanwhile; it draws the new document.
    if (LiveViewWindow* live = window_.liveViewWindow()) live->sceneChanged();
}

void MainWindow::openImage() {
    if (!maybeSave()) return;
    QSettings settings;
    const QString start = settings.value(QStringLiteral("lastImagePath")).toString();
    const QString filter = QStringLiteral("Images (") + imageFilterPatterns(true) +
                           QStringLiteral(");;XISF (*.xisf);;All files (*)");
    const QString path = Dialogs::getOpenFileName(this, QStringLiteral("Open Image"), start, filter);
    if (path.isEmpty()) return;
    settings.setValue(QStringLiteral("lastImagePath"), path);
    loadImageFromPath(path);
}

bool MainWindow::decodeImageFile(const QString& path, QImage& image, qve::Image& pixels,
                                 qve::Wcs* wcs, QByteArray* rawBytes, QString* error) {
    const bool xisf = QFileInfo(path).suffix().compare(QLatin1String("xisf"), Qt::CaseInsensitive) == 0;
    if (!xisf) {
        QFile file(path);
        QImageReader reader;
        QString refusal;
        if (!openImageFile(file, reader, &refusal)) {
            if (error) *error = QStringLiteral("Could not load image:\n%1").arg(refusal);
            return false;
        }
        reader.setAutoTransform(true);
        QImage read = reader.read();
        if (read.isNull()) {
            if (error) *error = QStringLiteral("Could not load image:\n%1").arg(reader.errorString());
            return false;
        }
        // An empty image's storage takes the pixels.
        qve::Image converted;
        if (pixels.empty()) converted.samples.swap(pixels.samples);
        try {
            qve::fromQImageKeepingDepth(read, converted);
        } catch (const std::exception&) {
            converted = qve::Image();
        }
        if (converted.empty()) {
            if (error) *error = QStringLiteral("Could not load image:\n%1").arg(QStringLiteral("Not enough memory"));
            return false;
        }
        image = std::move(read);
        pixels = std::move(converted);
        return true;
    }

    // The file is read once: its bytes are decoded and also kept as the
    // document's raw source bytes.
    QByteArray whole;
    bool wholeRead = false;
    {
        QFile file(path);
        QString refusal;
        if (openNamedFile(file, kXisfFileKind, &refusal)) {
            // Only an XISF file is read whole: other bytes of any size end
            // at the signature.
            const QByteArray signature = file.peek(8);
            wholeRead = signature != QByteArray(kXisfSignature, 8) || readWholeFile(file, path, whole, &refusal);
        }
        if (!refusal.isEmpty()) {
            if (error) *error = QStringLiteral("Could not load XISF:\n%1").arg(refusal);
            return false;
        }
    }
    // An empty image's storage is decoded into (see loadXisfBytes).
    qve::Image decoded;
    if (pixels.empty()) decoded.samples.swap(pixels.samples);
    qve::Wcs solution;
    std::string reason;
    bool ok = false;
    try {
        ok = wholeRead ? loadXisfBytes(reinterpret_cast<const uint8_t*>(whole.constData()), size_t(whole.size()),
                                       path.toStdString(), decoded, solution, &reason)
                       : loadXisf(path.toStdString(), decoded, solution, &reason);
    } catch (const std::exception& e) {
        // Sizes a header claims are allocated before any sample is read; an
        // impossible one must end as a refusal, not as the end of the program.
        ok = false;
        reason = e.what();
    }
    if (!ok) {
        if (error) *error = QStringLiteral("Could not load XISF:\n%1").arg(QString::fromStdString(reason));
        return false;
    }
    // The picture to show is made from the pixels when a view first asks
    // (see sourcePicture): most opens never show the source.
    image = QImage();
    pixels = std::move(decoded);
    if (wcs) *wcs = solution;
    if (rawBytes) *rawBytes = std::move(whole);
    return true;
}

void MainWindow::loadImageFromPath(const QString& path) {
    const DocumentReplacement replacing(*this);
    if (!replacing) return;
    ModalProgress progress(this, QStringLiteral("Opening image"));
    progress.step(5, QStringLiteral("Loading image..."));

    QImage image;
    qve::Image pixels;
    qve::Wcs wcs;
    QByteArray raw;
    QString error;
    // The picture is decoded into storage the last render handed back, and
    // the old picture's storage takes its place when the new one stands:
    // the old document stays whole meanwhile, and no fresh memory is
    // touched for the pixels.
    qve::lendStorage(lentPlanes, {&pixels});
    if (!decodeImageFile(path, image, pixels, &wcs, &raw, &error)) {
        qve::takeBackStorage(lentPlanes, {&pixels});
        progress.hide();
        Dialogs::warning(this, QStringLiteral("Open Image"), error);
        return;
    }

    progress.step(30, QStringLiteral("Preparing image..."));
    const int oldWidth = img.sourceImagePixels.width;
    const int oldHeight = img.sourceImagePixels.height;

    progress.hide();
    const int carry = askCarryOver(pixels.width, pixels.height);
    progress.show();
    if (carry == 2) {
        qve::takeBackStorage(lentPlanes, {&pixels});
        return;
    }

    offerFlybyRescale(pixels.width, pixels.height, [&progress] { progress.hide(); },
                      [&progress] { progress.show(); }, carry == 0);

    // A depth model recovered without its image waits for the image the
    // recovery warning asks the user to open again.
    const QByteArray waitingModel = hasImage() ? QByteArray() : tied.projectData.depthModel;
    stopPlaybackFor(QStringLiteral("loading an image"));
    clearDepthEditor();
    startDocument(carry == 0 ? DocumentStart::CarryOver : DocumentStart::FreshImage,
                  QSize(pixels.width, pixels.height), &lentPlanes);
    if (!waitingModel.isEmpty()) tied.projectData.depthModel = waitingModel;
    img.sourceImage = image;
    img.sourceImagePixels = std::move(pixels);
    makeRoomForNewPhotograph();
    img.sourceRevision = freshRecordRevision();
    img.sourceWcs = wcs;
    updateCatalogDepthStatus();
    img.rawSourceBytes = raw;
    img.wcsInRawBytes = img.sourceWcs.valid;
    showNewImageInFlybyEditor();

    if (carry == 1) {
        doc.params.flybyFrameW = 0;
        doc.params.flybyFrameH = 0;
    } else {
        rescaleCarriedOver(oldWidth, oldHeight, img.sourceImagePixels.width, img.sourceImagePixels.height);
    }
    // The waiting model comes into force with its image: what renders is
    // what a save writes.
    if (!waitingModel.isEmpty()) restoreDepthModel(waitingModel, QStringLiteral("Open Image"));
    refreshDepthModelLabel();

    progress.step(40, QStringLiteral("Rendering..."));
    renderProgress = [&progress](int percent, const QString& text) { progress.step(percent, text); };
    renderNow();
    renderProgress = nullptr;

    QString status = QStringLiteral("%1  -  %2 x %3")
                         .arg(QFileInfo(path).fileName())
                         .arg(img.sourceImagePixels.width)
                         .arg(img.sourceImagePixels.height);
    if (img.sourceWcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(img.sourceWcs.resolutionArcsec, 0, 'f', 3);
    statusBar()->showMessage(status);

    modified = (carry == 0);
    img.sourcePath = path;
    img.starlessPath.clear();
    img.starsPath.clear();

    resetAutosave();
    setImageControlsEnabled(true);
    refreshFlybyControls();
    updateStarSeparationControls();
    updateCatalogDepthStatus();
    showPreviewView();
    addRecentFile(path);
}

void MainWindow::dropPairEntries(ProjectData& record) {
    QStringList ids;
    for (const QString& role : {QStringLiteral("starless"), QStringLiteral("stars")}) {
        const QString id = record.roles.take(role);
        if (!id.isEmpty()) ids << id;
    }
    // A pair project's source role names its starless layer.
    if (ids.contains(record.roles.value(QStringLiteral("source")))) record.roles.remove(QStringLiteral("source"));
    for (const QString& id : ids) {
        bool stillUsed = false;
        for (auto it = record.roles.cbegin(); it != record.roles.cend(); ++it)
            if (it.value() == id) stillUsed = true;
        if (stillUsed) continue;
        for (int i = 0; i < record.images.size(); ++i) {
            if (record.images[i].id == id) {
                record.images.removeAt(i);
                break;
            }
        }
    }
}

quint64 freshRecordRevision() {
    static quint64 last = 0;
    return ++last;
}

void handOnPlaneStorage(ImageRecord& from, ImageRecord& to) {
    qve::Image ImageRecord::* const planes[] = {
        &ImageRecord::workingImage, &ImageRecord::backgroundLight, &ImageRecord::aiStarless,
        &ImageRecord::aiStarsOnly,  &ImageRecord::layerStarless,   &ImageRecord::cueDepth,
        &ImageRecord::structureDepth, &ImageRecord::depthMap,      &ImageRecord::aiDepthMap,
        &ImageRecord::playbackDepth};
    for (qve::Image ImageRecord::* plane : planes) {
        // to's plane is empty: from is left with its (empty) storage.
        std::vector<float>& storage = (to.*plane).samples;
        storage.swap((from.*plane).samples);
        storage.clear();
    }
}

void MainWindow::startDocument(DocumentStart how, QSize nextSize, qve::PlaneStore* sourceStorageTo) {
    // The one table of what each entry keeps (document_records.h). A
    // photograph of the old one's size takes over the storage of its
    // working planes (fresh memory is slow to touch: several times so on a
    // virtual machine that hands freed memory back to its host); what they
    // held is never taken.
    ImageRecord next;
    if (nextSize.isValid() && nextSize == QSize(img.sourceImagePixels.width, img.sourceImagePixels.height))
        handOnPlaneStorage(img, next);
    if (sourceStorageTo) qve::takeBackStorage(*sourceStorageTo, {&img.sourceImagePixels});
    img = std::move(next);
    showSyntheticStatus(QString());
    if (how == DocumentStart::CarryOver) {
        // The layers belonged to the old pixels: a save must not bring the
        // old pair back over the new image.
        dropPairEntries(tied.projectData);
    } else {
        tied = TiedEdits();
    }
    if (how == DocumentStart::Blank || how == DocumentStart::Replace) doc = startupDocument;
    // Sprite erasures are pixel positions on the old image: a fresh start
    // drops them with the other tied edits (a carry-over rescales them).
    if (how == DocumentStart::FreshImage) doc.params.starErasures.clear();
    ++documentGeneration;
    ++documentStarts;
    ++depthModelRevision;
    // Scaled copies and compiled frames belonged to the old document.
    clearScaledScene();
    play.flybyFrames.clear();
    play.pointPreviewActive = false;
    resetObjectName();
    setProjectPath(tied.projectPath);
    refreshDepthMapLabel();
    refreshDepthModelLabel();
    // A recording was flown over the old document's image and depth; every
    // entry path named what of it was unsent before it came here.
    if (LiveViewWindow* live = liveViewWindow()) live->discardRecording();
    emit documentChanged(DocumentChange::Image | DocumentChange::Params | DocumentChange::Solution |
                         DocumentChange::Stars | DocumentChange::Erasures);
}

int MainWindow::askCarryOver(int newWidth, int newHeight) {
    const int oldWidth = img.sourceImagePixels.width;
    const int oldHeight = img.sourceImagePixels.height;
    if (!hasImage() || newWidth < 1 || newHeight < 1) return 1;
    if (newWidth == oldWidth && newHeight == oldHeight) return 1;
    const double sx = double(newWidth) / double(oldWidth);
    const double sy = double(newHeight) / double(oldHeight);
    if (std::fabs(sx - sy) > 0.01 * std::max(sx, sy)) return 1;

    QStringList items;
    if (!tied.depthActions.empty())
        items << QStringLiteral("the Depth Modeling sculpt (%1), rescaled")
                     .arg(countedNoun(int(tied.depthActions.size()), "action"));
    if (!doc.params.starErasures.empty())
        items << QStringLiteral("the sprite erasures (%1), rescaled")
                     .arg(countedNoun(int(doc.params.starErasures.size()), "erasure"));
    if (!doc.externalDepth.empty()) items << QStringLiteral("the external depth map, resampled");
    if (isTwoDimensionalFlyby(doc.flybyScript)) items << QStringLiteral("the flyby path, rescaled to the new pixel size");
    if (!tied.projectPath.isEmpty()) items << QStringLiteral("the link to %1").arg(QFileInfo(tied.projectPath).fileName());
    const bool flight = isFlight(doc.flybyScript);
    if (items.isEmpty() && !flight) return 1;

    const QString text =
        QStringLiteral("The new images are %1 x %2 px, the same proportions as the current %3 x %4 px at %5x the scale.")
            .arg(newWidth)
            .arg(newHeight)
            .arg(oldWidth)
            .arg(oldHeight)
            .arg(sy, 0, 'g', 3);
    QString informative;
    if (!items.isEmpty()) {
        informative = QStringLiteral("Carry over:\n");
        for (const QString& item : items) informative += QStringLiteral("    - ") + item + QLatin1Char('\n');
    }
    if (flight)
        informative += QStringLiteral("%1The 3D flight is kept either way: its coordinates are world units, independent of image size.")
                           .arg(items.isEmpty() ? QString() : QStringLiteral("\n"));
    informative = informative.trimmed();

    const QVector<Dialogs::Choice> choices = {
        {QStringLiteral("Carry over"), QMessageBox::AcceptRole, QMessageBox::NoButton},
        {QStringLiteral("Start fresh"), QMessageBox::DestructiveRole, QMessageBox::NoButton},
        {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
    };
    const int chosen = Dialogs::choose(this, QMessageBox::Question, QStringLiteral("Quarvel"), text,
                                       informative, choices, 0);
    if (chosen == 0) return 0;
    if (chosen == 1) return 1;
    return 2;
}

void MainWindow::rescaleCarriedOver(int oldWidth, int oldHeight, int newWidth, int newHeight) {
    if (oldWidth < 1 || oldHeight < 1 || newWidth < 1 || newHeight < 1) return;
    const double fx = double(newWidth) / double(oldWidth);
    const double fy = double(newHeight) / double(oldHeight);
    // Capped in floating point first: a frame size read from a file may be
    // any int, and its scaled value must not overflow the conversion.
    const auto scaled = [](double factor, int size, int limit) {
        return std::max(16, int(std::min(double(limit), std::trunc(factor * size + 0.5))));
    };
    if (doc.params.flybyFrameW > 0) doc.params.flybyFrameW = scaled(fx, doc.params.flybyFrameW, newWidth);
    if (doc.params.flybyFrameH > 0) doc.params.flybyFrameH = scaled(fy, doc.params.flybyFrameH, newHeight);
    for (ManualSolvePoint& point : tied.manualPoints) {
        point.x *= fx;
        point.y *= fy;
    }
    // Erasures follow the stars they cover, sizes with the image scale.
    for (qve::StarErasure& erasure : doc.params.starErasures) {
        erasure.x *= fx;
        erasure.y *= fy;
        erasure.radius *= fy;
        erasure.feather *= fy;
    }
    if (!doc.params.starErasures.empty()) emit documentChanged(DocumentChange::Erasures);
    rescaleDepthModel(newWidth, newHeight, fy);
    if (!doc.externalDepth.empty() && (doc.externalDepth.width != newWidth || doc.externalDepth.height != newHeight)) {
        qve::Image resized;
        qve::resizeImage(doc.externalDepth, newWidth, newHeight, resized);
        doc.externalDepth = std::move(resized);
    }
    img.depthKey.clear();
}

void MainWindow::offerFlybyRescale(int newWidth, int newHeight, const std::function<void()>& beforePrompt,
                                   const std::function<void()>& afterPrompt, bool withoutAsking) {
    if (doc.flybyScript.trimmed().isEmpty() || isFlight(doc.flybyScript)) return;
    if (doc.flybyRefW > 0 && doc.flybyRefH > 0 && (doc.flybyRefW != newWidth || doc.flybyRefH != newHeight)) {
        bool rescale = true;
        if (!withoutAsking) {
            if (beforePrompt) beforePrompt();
            const QString text =
                QStringLiteral("The image is now %1 x %2 px, but the flyby path was built for a %3 x %4 px image.\n\n"
                               "Rescale the path (and script) to the new image size?")
                    .arg(newWidth)
                    .arg(newHeight)
                    .arg(doc.flybyRefW)
                    .arg(doc.flybyRefH);
            const auto answer = Dialogs::question(this, QStringLiteral("Quarvel - Flyby"), text,
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (afterPrompt) afterPrompt();
            rescale = answer == QMessageBox::Yes;
        }
        if (rescale) {
            setDocumentScript(QString::fromStdString(qve::scaleFlybyScriptCoordinates(
                                  doc.flybyScript.toStdString(), double(newWidth) / doc.flybyRefW,
                                  double(newHeight) / doc.flybyRefH)),
                              ScriptSource::Elsewhere, true);
        }
    }
    doc.flybyRefW = newWidth;
    doc.flybyRefH = newHeight;
}

std::vector<MainWindow::UnappliedWork> MainWindow::unappliedWork(unsigned kinds) const {
    std::vector<UnappliedWork> out;
    if (kinds & UnappliedWork::ScriptText) {
        if (const ScriptEditor* script = scriptEditorWindow(); script && script->hasUnappliedText())
            out.push_back({UnappliedWork::ScriptText, QStringLiteral("the script typed in the Flyby Script Editor")});
    }
    if (kinds & UnappliedWork::DepthRegions) {
        if (const DepthEditorWindow* depth = depthEditorWindow(); depth && depth->hasUnappliedEdits())
            out.push_back({UnappliedWork::DepthRegions,
                           QStringLiteral("the regions edited in the Depth Modeling Editor (%1 now)")
                               .arg(countedNoun(int(depth->regions().size()), "region"))});
    }
    if (kinds & UnappliedWork::LiveRecording) {
        if (const LiveViewWindow* live = liveViewWindow()) {
            QStringList lists;
            if (const int n = live->unsentCount(LiveViewWindow::ParallaxFlyby)) lists << countedNoun(n, "framing");
            if (const int n = live->unsentCount(LiveViewWindow::Flight3D)) lists << countedNoun(n, "pose");
            if (!lists.isEmpty())
                out.push_back({UnappliedWork::LiveRecording,
                               lists.join(QStringLiteral(" and ")) +
                                   QStringLiteral(" recorded in the Live View, not sent to the flyby path")});
        }
    }
    return out;
}

bool MainWindow::settleUnappliedWork(unsigned kinds) {
    const std::vector<UnappliedWork> work = unappliedWork(kinds);
    if (work.empty()) return true;
    QString informative = QStringLiteral("Not applied yet:\n");
    for (const UnappliedWork& item : work) informative += QStringLiteral("    - ") + item.text + QLatin1Char('\n');
    informative += QStringLiteral("\nApply makes it part of the document; Discard drops it.");
    const int chosen = Dialogs::chooseApplyOrDiscard(
        this, QStringLiteral("Quarvel"), QStringLiteral("Some of your work is not part of the document yet."),
        informative);
    if (chosen != 0 && chosen != 1) return false;
    const bool apply = chosen == 0;
    for (const UnappliedWork& item : work) {
        switch (item.kind) {
        case UnappliedWork::ScriptText:
            if (ScriptEditor* script = scriptEditorWindow()) {
                // As the editor's own Apply button does.
                if (apply)
                    script->onApply();
                else
                    script->discardUnappliedText();
            }
            break;
        case UnappliedWork::DepthRegions:
            if (apply) {
                if (DepthEditorWindow* depth = depthEditorWindow()) depth->apply();
            } else {
                clearDepthEditor();
            }
            break;
        case UnappliedWork::LiveRecording:
            if (LiveViewWindow* live = liveViewWindow()) {
                // A single framing is no path: it goes with the recording.
                for (const int list : {int(LiveViewWindow::ParallaxFlyby), int(LiveViewWindow::Flight3D)})
                    if (apply && live->unsentCount(list) >= 2 && !live->sendRecording(list)) return false;
                if (!apply) live->discardRecording();
            }
            break;
        default:
            break;
        }
    }
    // Whatever could not be applied keeps the caller from going on.
    return !apply || unappliedWork(kinds & ~unsigned(UnappliedWork::LiveRecording)).empty();
}

bool MainWindow::maybeSave() {
    if (!settleUnappliedWork(UnappliedWork::Everything)) return false;
    if (!modified || !hasImage()) return true;
    const QString name = tied.projectPath.isEmpty() ? QStringLiteral("the current work") : QFileInfo(tied.projectPath).fileName();
    const QVector<Dialogs::Choice> choices = {
        {QString(), QMessageBox::AcceptRole, QMessageBox::Save},
        {QString(), QMessageBox::DestructiveRole, QMessageBox::Discard},
        {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
    };
    const int chosen = Dialogs::choose(this, QMessageBox::Question, QStringLiteral("Quarvel"),
                                       QStringLiteral("Save changes to %1?").arg(name),
                                       QStringLiteral("Your changes will be lost if you don't save them."),
                                       choices, 0);
    if (chosen == 1) return true;
    if (chosen != 0) return false;
    if (tied.projectPath.isEmpty())
        saveProject();
    else
        doSaveProject(tied.projectPath);
    // A cancelled or failed save keeps the caller from going on.
    return !modified;
}

void MainWindow::newDocument() {
    const DocumentReplacement replacing(*this);
    if (!replacing || !maybeSave()) return;
    if (playWiggleAction && playWiggleAction->isChecked()) playWiggleAction->setChecked(false);
    if (playFlybyAction && playFlybyAction->isChecked()) playFlybyAction->setChecked(false);
    animTimer->stop();
    closeToolWindows();

    startDocument(DocumentStart::Blank);
    showDocumentScriptInEditors(ScriptSource::Elsewhere, false);   // the script editor empties too
    stereoOutput = qve::Image();
    stereoViews = {};
    lentPlanes = {};
    setPreviewImage(QImage());
    syncUiFromParams();
    if (QAction* anaglyph = outputModeAction(OutputMode::Anaglyph)) anaglyph->setChecked(true);

    showWelcomeView();
    setImageControlsEnabled(false);
    refreshDepthModelLabel();
    updateCatalogDepthStatus();
    updateStarSeparationControls();
    updateStatusPanel();
    modified = false;
    statusBar()->showMessage(QStringLiteral("New. Open an image to begin."));
}

void MainWindow::setProjectPath(const QString& path) {
    tied.projectPath = path;
    refreshSaveProjectAction();
    if (saveProjectAction) saveProjectAction->setEnabled(hasImage());
    if (!path.isEmpty()) {
        QSettings settings;
        settings.setValue(QStringLiteral("lastProjectPath"), path);
    }
    setWindowTitle(path.isEmpty() ? QStringLiteral("Quarvel Studio")
                                  : QFileInfo(path).completeBaseName() + QStringLiteral(" - Quarvel Studio"));
}

void MainWindow::setImageControlsEnabled(bool enabled) {
    for (QWidget* control : imageControls) control->setEnabled(enabled);
    updatePostControls();
    if (saveProjectAction) saveProjectAction->setEnabled(enabled);
}
