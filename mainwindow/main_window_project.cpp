// Projects: Save Project (As), Open Project and the command-line project,
// and the slim session snapshot that autosave writes and recovery puts
// back. Every save starts from the window's copy of the last saved or
// loaded record, so entries the window does not manage survive unchanged.
#include "mainwindow/main_window.h"

#include "engine/depth_action_blob.h"
#include "mainwindow/recent_files.h"

#include "app/dialogs.h"
#include "app/outside_text.h"
#include "app/settings.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/project_view.h"
#include "mainwindow/slider_row_rules.h"
#include "mainwindow/star_layers.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QString kProjectFilter = QStringLiteral("Quarvel project (*.qvproj)");
// Shown by loadProjectFile after the rest of the project is in place, so it can state as fact that
// everything except the depth model is open.
const QString kDepthModelLostText = QStringLiteral(
    "Project loaded, but its depth model could not be read: the file ends inside it or is damaged.\n\n"
    "The rest of the project is open. Saving now writes the project without the depth model.");

// Turns an image into XISF bytes in memory, with the plate solution embedded when wcs is not null.
// On failure the result is false and out keeps what it held, so a caller can go on using its
// earlier bytes.
bool encodeXisf(const qve::Image& image, const qve::Wcs* wcs, QByteArray& out) {
    std::vector<uint8_t> bytes;
    bool ok = false;
    try {
        ok = writeXisf(image, bytes, wcs);
    } catch (const std::exception&) {
        ok = false;  // an allocation that fails is an encoding that fails
    }
    if (!ok) return false;
    out = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return true;
}

// Returns the first entry with this id, or null. The pointer points into record.images, so adding
// or removing an entry can leave it dangling; use it before the list changes again.
ProjectImage* entryWithId(ProjectData& record, const QString& id) {
    for (ProjectImage& entry : record.images)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Replaces the entry with this id in place, or appends a new one, so saving repeatedly does not
// pile up duplicates. It leaves the roles table alone: the caller has to point a role at the id,
// or imageByRole has nothing to follow to this entry.
void putEntry(ProjectData& record, const QString& id, const QByteArray& data, int width, int height, bool hasWcs) {
    ProjectImage* entry = entryWithId(record, id);
    if (!entry) {
        record.images.append(ProjectImage{});
        entry = &record.images.last();
        entry->id = id;
    }
    entry->data = data;
    entry->width = width;
    entry->height = height;
    entry->hasWcs = hasWcs;
}

// Removes one entry at most and returns at once, because the indexes after it have shifted. Roles
// that still name the id are not cleaned up here; callers redirect or remove them themselves.
void removeFirstEntry(ProjectData& record, const QString& id) {
    for (qsizetype i = 0; i < record.images.size(); ++i) {
        if (record.images[i].id == id) {
            record.images.removeAt(i);
            return;
        }
    }
}

// Samples are stored plane after plane, so the first channel is simply the first width * height
// values: for a 100 x 50 image with three channels, the first 5000 of 15000 samples. An image with
// one channel or none comes back as an unchanged copy.
qve::Image firstChannel(const qve::Image& image) {
    if (image.channels <= 1) return image;
    qve::Image single(image.width, image.height, 1, 0);
    const size_t plane = size_t(image.width) * size_t(image.height);
    std::copy(image.samples.begin(), image.samples.begin() + qsizetype(plane), single.samples.begin());
    return single;
}

// Controls that shape the picture but have no field in the parameter
// record: a project and an autosave keep them as extra parameter lines,
// which readers without them carry through untouched.
struct PanelOnlyLine {
    const char* key;
    QSlider* ControlPanelWidgets::*slider;
    double scale;
};

// Both directions, withPanelOnlyLines and takePanelOnlyLines, walk this table, so a new row is
// saved and restored without further code. Changing a key or a scale alters the meaning of lines
// in projects already saved.
const PanelOnlyLine kPanelOnlyLines[] = {
    {"starDetectThreshold", &ControlPanelWidgets::threshold, 0.1},
    {"starDetectMinBrightness", &ControlPanelWidgets::minBrightness, 0.01},
    {"starDetectMaxRadius", &ControlPanelWidgets::maxStarRadius, 1.0},
    {"starDetectBackgroundScale", &ControlPanelWidgets::backgroundScale, 0.1},
    {"foregroundPop", &ControlPanelWidgets::foregroundPop, 0.01},
};

// Finds the table row for a "key=value" line, or null if the line belongs to someone else. A line
// without '=' (index -1) or with nothing before it (index 0) is never ours. The key has to match
// exactly, including case and spaces, so "foregroundPop=0.5" is recognised and "
// foregroundPop=0.5" is passed through as foreign.
const PanelOnlyLine* panelOnlyLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) return nullptr;
    const QStringView key = QStringView(line).left(eq);
    for (const PanelOnlyLine& row : kPanelOnlyLines)
        if (key == QLatin1String(row.key)) return &row;
    return nullptr;
}

// Looks at the text after the last dot and ignores case, so "m31.final.QVPROJ" counts as a project
// and "m31.qvproj.bak" does not.
bool isProjectSuffix(const QString& path) {
    return QFileInfo(path).suffix().compare(QLatin1String("qvproj"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Makes this map the document's external depth. Besides storing it, the document generation has to
// move on and the depth key has to be emptied, so that depth worked out before the change is not
// taken as current.
void MainWindow::setExternalDepthMap(const qve::Image& depth, const QString& name, const QString& path) {
    doc.externalDepth = depth;
    doc.externalDepthName = name;
    doc.externalDepthPath = path;
    ++documentGeneration;
    img.depthKey.clear();
    refreshDepthMapLabel();
}

// Builds the extra parameter lines for a save or an autosave: foreign lines first, in their old
// order, then one fresh line per slider. Old copies of our own keys are filtered out first;
// otherwise each save would add a second line for the same key.
QStringList MainWindow::withPanelOnlyLines(const QStringList& foreign) const {
    QStringList lines;
    for (const QString& line : foreign)
        if (!panelOnlyLine(line)) lines << line;
    for (const PanelOnlyLine& row : kPanelOnlyLines)
        if (const QSlider* slider = ui.*row.slider)
            lines << QStringLiteral("%1=%2").arg(QLatin1String(row.key), QString::number(slider->value() * row.scale, 'g', 9));
    return lines;
}

// The counterpart of withPanelOnlyLines: moves the sliders to the stored values and strips those
// lines from the list, leaving the foreign ones. Lines with an unreadable value are stripped too,
// since the next save writes the key anew from the slider.
void MainWindow::takePanelOnlyLines(QStringList& foreign) {
    // Setting a slider would otherwise count as an edit by the user. The earlier state is put back
    // at the end instead of plain false, so a caller that had already suspended changes stays
    // suspended.
    const bool wasSuspended = suspendParamChanges;
    suspendParamChanges = true;
    // Running backwards keeps the indexes still to be visited valid when a line is removed. It
    // also means that with duplicate keys the line nearest the start is applied last and wins:
    // "foregroundPop=0.2" followed by "foregroundPop=0.8" ends at 0.2.
    for (qsizetype i = foreign.size() - 1; i >= 0; --i) {
        const PanelOnlyLine* row = panelOnlyLine(foreign[i]);
        if (!row) continue;
        bool ok = false;
        const double value = foreign[i].mid(foreign[i].indexOf(QLatin1Char('=')) + 1).trimmed().toDouble(&ok);
        // The slider holds the value inside its range; what it cannot hold
        // at all leaves it as it is.
        if (ok && std::isfinite(value)) setSliderFromValue(ui.*row->slider, value, row->scale);
        foreign.removeAt(i);
    }
    suspendParamChanges = wasSuspended;
}

void MainWindow::setSaveProjectAction(QAction* action) {
    saveProjectAction = action;
    refreshSaveProjectAction();
    if (saveProjectAction) saveProjectAction->setEnabled(hasImage());
}

// The dots in the menu text promise a file dialog, so they have to follow the same test that
// saveProjectDirect makes: without a project path the action asks, with one it writes straight
// over that file. Call this whenever tied.projectPath changes.
void MainWindow::refreshSaveProjectAction() {
    if (!saveProjectAction) return;
    if (tied.projectPath.isEmpty()) {
        saveProjectAction->setText(QStringLiteral("Save Pro&ject..."));
        saveProjectAction->setToolTip(QStringLiteral("No project file yet - this will ask where to save it."));
    } else {
        saveProjectAction->setText(QStringLiteral("Save Pro&ject"));
        saveProjectAction->setToolTip(
            plainToolTip(QStringLiteral("Save over %1.").arg(QFileInfo(tied.projectPath).fileName())));
    }
}

// Always asks for a file name, also when the project already has one. The suggestion is taken from
// the first that exists: the current project path, the path left by a recovery, or a name built
// from the source image.
void MainWindow::saveProject() {
    if (!hasImage()) {
        Dialogs::information(this, QStringLiteral("Save Project"),
                             QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    QString suggested = tied.projectPath;
    if (suggested.isEmpty()) suggested = recoverySavePath;
    int mode = 0;
    if (suggested.isEmpty() && !img.sourcePath.isEmpty()) {
        const QFileInfo source(img.sourcePath);
        // completeBaseName drops just the last suffix, so a source "/sky/m31.stack.xisf" suggests
        // "/sky/m31.stack.qvproj" in the same folder. Mode 1 tells dialogStartPath that this
        // suggestion is derived from the image and is not a project path already in use.
        suggested = source.absolutePath() + QLatin1Char('/') + source.completeBaseName() + QStringLiteral(".qvproj");
        mode = 1;
    }
    const QString start = dialogStartPath(QStringLiteral("lastProjectPath"), suggested, mode);
    QString path = Dialogs::getSaveFileName(this, QStringLiteral("Save Quarvel Project"), start, kProjectFilter);
    if (path.isEmpty()) return;
    // A different suffix is kept and extended, not replaced: "m31.v2" becomes "m31.v2.qvproj", so
    // a dot inside a name does not cost the user part of it.
    if (!isProjectSuffix(path)) path += QStringLiteral(".qvproj");
    doSaveProject(path);
}

// Saves without asking once the document has a project path, and falls back to the dialog before
// that. The path is tested first, so without one saveProject gives its own message about a missing
// image.
void MainWindow::saveProjectDirect() {
    if (tied.projectPath.isEmpty()) {
        saveProject();
        return;
    }
    if (!hasImage()) {
        Dialogs::information(this, QStringLiteral("Save Project"),
                             QStringLiteral("Nothing to save yet - open an image first."));
        return;
    }
    doSaveProject(tied.projectPath);
}

// Stores one star layer under a name that serves as both entry id and role. Bytes handed in are
// stored as they are, and the pixels are encoded when the bytes are empty. A caller that passes
// bytes together with wcsWanted must therefore make sure they already contain the current
// solution, because the entry is marked as having one.
void MainWindow::storeLayerImage(ProjectData& record, const QString& name, const qve::Image& layer,
                                 const QByteArray& bytes, bool wcsWanted) {
    const bool withWcs = wcsWanted && img.sourceWcs.valid;
    QByteArray data = bytes;
    if (data.isEmpty() && !encodeXisf(layer, withWcs ? &img.sourceWcs : nullptr, data)) return;
    putEntry(record, name, data, layer.width, layer.height, withWcs);
    record.roles.insert(name, name);
}

// Builds the complete record in a local copy, writes it, and then takes it over into the window.
// The copy starts from tied.projectData; parameters, script, depth and source or star layers are
// replaced in it, and whatever else the record held goes back to the file.
void MainWindow::doSaveProject(const QString& path) {
    ModalProgress progress(this, QStringLiteral("Saving project"));
    progress.step(10, QStringLiteral("Preparing parameters..."));
    // Has to come before doc.params is copied below, otherwise values still sitting in the
    // controls would be missing from the file.
    syncParamsFromUi();

    ProjectData record = tied.projectData;
    record.params = doc.params;
    record.flybyScript = doc.flybyScript;
    record.unknownParams = withPanelOnlyLines(record.unknownParams);

    const QString depthRole = QStringLiteral("depthmap");
    const QString depthNameKey = QStringLiteral("standalone.depthMapName");
    if (doc.externalDepth.empty()) {
        // The depth map may sit under an id other than "depthmap" in a loaded project, so the id
        // is looked up through the role. Entry, role and name are dropped together; a role left
        // behind would point at nothing.
        const QString id = record.roles.value(depthRole);
        if (!id.isEmpty()) removeFirstEntry(record, id);
        record.roles.remove(depthRole);
        record.manifest.remove(depthNameKey);
    } else {
        progress.step(25, QStringLiteral("Serializing depth map..."));
        // An id the project already uses is kept, so the new map replaces the old entry instead of
        // standing beside it. Role and name are written after the encoding succeeds, so they do
        // not describe a map that was not stored.
        QString id = record.roles.value(depthRole);
        if (id.isEmpty()) id = depthRole;
        const qve::Image single = firstChannel(doc.externalDepth);
        QByteArray data;
        if (encodeXisf(single, nullptr, data)) {
            putEntry(record, id, data, single.width, single.height, false);
            record.roles.insert(depthRole, id);
            if (doc.externalDepthName.isEmpty())
                record.manifest.remove(depthNameKey);
            else
                record.manifest.insert(depthNameKey, doc.externalDepthName);
        }
    }

    record.depthModel = documentDepthModel();

    // Output modes without a branch here leave the value from the loaded record untouched. The
    // numbers match what restoredProjectView reads back: 0 for the depth map, 1 for side by side,
    // 2 for anaglyph.
    const int mode = currentOutputMode();
    if (mode == OutputMode::DepthMap)
        record.outputMode = 0;
    else if (mode == OutputMode::Anaglyph)
        record.outputMode = 2;
    else if (mode == OutputMode::SideBySide)
        record.outputMode = 1;
    record.previewView = mode == OutputMode::SideBySide ? OutputMode::Anaglyph : mode;

    // Pair mode counts when both layers hold pixels. Otherwise the document is saved as a single
    // source image.
    const bool pair = img.pairMode && !img.starlessLayer.empty() && !img.starsLayer.empty();
    // Fresh encodings are committed to the window only after the file is
    // written, so a failed save leaves the window as it was.
    QString newSourceLayerId = img.sourceLayerId;
    QByteArray newRawBytes = img.rawSourceBytes;
    bool newCarry = img.wcsInRawBytes;
    QByteArray newStarlessBytes = img.starlessLayerBytes;
    // A pair needs no composite of its own in the file, since loading composes it from the two
    // layers. The source role is pointed at the starless layer and the old source entry is
    // removed, unless another role still names it: if "source" and "depthmap" both point to one
    // id, that entry stays.
    if (pair) {
        const QString old = record.roles.value(QStringLiteral("source"));
        if (!old.isEmpty() && old != QLatin1String("starless")) {
            bool shared = false;
            for (auto it = record.roles.cbegin(); it != record.roles.cend(); ++it)
                if (it.key() != QLatin1String("source") && it.value() == old) shared = true;
            if (!shared) removeFirstEntry(record, old);
        }
        record.roles.insert(QStringLiteral("source"), QStringLiteral("starless"));
        newSourceLayerId = QStringLiteral("starless");
    }

    const QString sourceId = newSourceLayerId.isEmpty() ? QStringLiteral("source") : newSourceLayerId;
    if (!pair) {
        // The original file bytes are reused when they exist and need no new solution, which
        // spares an encoding and keeps the source byte for byte. If a valid solution is not yet
        // inside them, the pixels are encoded again so that the solution ends up in the file.
        if (img.rawSourceBytes.isEmpty() || (img.sourceWcs.valid && !img.wcsInRawBytes)) {
            progress.step(35, QStringLiteral("Serializing source image..."));
            QByteArray data;
            if (!encodeXisf(img.sourceImagePixels, img.sourceWcs.valid ? &img.sourceWcs : nullptr, data)) {
                progress.hide();
                        Dialogs::warning(this, QStringLiteral("Save Project"),
                                 QStringLiteral("Could not serialize the source image."));
                return;
            }
            putEntry(record, sourceId, data, img.sourceImagePixels.width, img.sourceImagePixels.height, img.sourceWcs.valid);
            newRawBytes = data;
            newCarry = img.sourceWcs.valid;
        } else {
            progress.step(35, QStringLiteral("Preparing source image..."));
            putEntry(record, sourceId, img.rawSourceBytes, img.sourceImagePixels.width, img.sourceImagePixels.height,
                     img.sourceWcs.valid);
        }
    }
    record.roles.insert(QStringLiteral("source"), sourceId);

    // A plate solve since the last save is stored with the starless layer,
    // which carries the pair's solution.
    const bool solutionNotStored = img.sourceWcs.valid && !img.wcsInRawBytes;
    // Existing layer entries are kept when nothing about them has changed. They are written again
    // if the layers are new, if a solution is waiting to be stored, or if either role has no entry
    // in the record.
    if (pair && (img.pairLayersNew || solutionNotStored || !record.imageByRole(QStringLiteral("starless")) ||
                 !record.imageByRole(QStringLiteral("stars")))) {
        progress.step(45, QStringLiteral("Serializing starless layer..."));
        // Passing an empty array forces storeLayerImage to encode. That is wanted when a valid
        // solution is not in the cached bytes; without a solution, or with one already inside, the
        // cached bytes can go out unchanged.
        const QByteArray starlessBytes = (img.wcsInRawBytes || !img.sourceWcs.valid) ? img.starlessLayerBytes : QByteArray();
        storeLayerImage(record, QStringLiteral("starless"), img.starlessLayer, starlessBytes, true);
        progress.step(50, QStringLiteral("Serializing stars layer..."));
        storeLayerImage(record, QStringLiteral("stars"), img.starsLayer, img.starsLayerBytes, false);
        // The starless layer was encoded just now, so its new bytes and the fact that they carry
        // the solution are noted for the commit below. The next save can then skip the encoding.
        if (starlessBytes.isEmpty()) {
            if (const ProjectImage* entry = record.imageByRole(QStringLiteral("starless"))) {
                newStarlessBytes = entry->data;
                newCarry = img.sourceWcs.valid;
            }
        }
    }

    progress.step(60, QStringLiteral("Writing project file..."));
    QString error;
    const bool written = writeProjectFile(path, record, &error, [&progress](double x) {
        // Writing takes the last 40 percent of the bar: x = 0.5 gives 60 + 20 = 80. The clamp
        // keeps a fraction slightly outside 0 to 1 from leaving the range of the bar.
        progress.step(std::clamp(int(std::trunc(60.0 + 40.0 * x)), 0, 100), QStringLiteral("Writing project file..."));
    });
    if (!written) {
        progress.hide();
        Dialogs::warning(this, QStringLiteral("Save Project"), QStringLiteral("Could not save project:\n") + error);
        return;
    }

    // From here on the file exists, so the window may take over the new state. The record kept in
    // tied.projectData is the base of the next save and has to match the file just written.
    img.sourceLayerId = newSourceLayerId;
    img.rawSourceBytes = newRawBytes;
    img.wcsInRawBytes = newCarry;
    img.starlessLayerBytes = newStarlessBytes;
    tied.projectData = record;
    img.pairLayersNew = false;
    rememberRecentFile(path);
    buildRecentMenu();
    setProjectPath(path);
    // Clears the unsaved state as a whole: the modified flag, the path suggested after a recovery,
    // and the autosave, which has nothing left to protect once the file is written.
    modified = false;
    recoverySavePath.clear();
    resetAutosave();
    statusBar()->showMessage(QStringLiteral("Project saved: ") + QFileInfo(path).fileName());
}

// maybeSave comes before the file dialog, and when it returns false the current document stays
// open.
void MainWindow::openProject() {
    if (!maybeSave()) return;
    const QString start = QSettings().value(QStringLiteral("lastProjectPath")).toString();
    const QString path = Dialogs::getOpenFileName(this, QStringLiteral("Open Quarvel Project"), start, kProjectFilter);
    if (path.isEmpty()) return;
    loadProjectFile(path);
}

// Opens a project named on the command line. A path that is not an existing file with the project
// suffix is ignored without a message. The absolute path is passed on so that the remembered
// project path does not depend on the working directory.
void MainWindow::openProjectArgument(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !isProjectSuffix(path)) return;
    loadProjectFile(info.absoluteFilePath());
}

// Decodes one embedded image by way of a temporary file. A null entry, empty data, a short write
// or an exception from the reader all give false, so callers can pass the result of imageByRole
// unchecked. They test for an empty image as well, since true from the reader is not taken as
// proof of pixels.
bool MainWindow::decodeProjectImage(const ProjectImage* entry, qve::Image& image, qve::Wcs& wcs) {
    if (!entry || entry->data.isEmpty()) return false;
    // The reader reads files. The name keeps its recognisable prefix but is
    // unique and created exclusively, readable by the owner only.
    static QAtomicInt counter(0);
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/qvproj_blob_%1_%2_XXXXXX.xisf")
                                               .arg(QCoreApplication::applicationPid())
                                               .arg(counter.fetchAndAddRelaxed(1)));
    if (!file.open()) return false;
    // The write is checked for its full length and flushed before the file is closed, so the
    // reader does not meet half an image. Closing does not delete a QTemporaryFile; it goes when
    // the object is destroyed on return, after loadXisf has finished.
    const bool complete = file.write(entry->data) == entry->data.size() && file.flush();
    file.close();
    if (!complete) return false;
    std::string reason;
    try {
        return loadXisf(file.fileName().toStdString(), image, wcs, &reason);
    } catch (const std::exception&) {
        return false;
    }
}

// Replaces the document with the project at path. The file is read into a local record first, so
// an unreadable file leaves the current document alone. After startDocument there is no way back:
// an image that cannot be decoded still gives an open project, just without a picture.
void MainWindow::loadProjectFile(const QString& path) {
    const DocumentReplacement replacing(*this);
    if (!replacing) return;
    ModalProgress progress(this, QStringLiteral("Opening project"));
    progress.step(5, QStringLiteral("Reading project file..."));
    ProjectData record;
    QString error;
    if (!readProjectFile(path, record, &error)) {
        progress.hide();
        Dialogs::warning(this, QStringLiteral("Open Project"), QStringLiteral("Could not load project:\n") + error);
        return;
    }

    progress.step(15, QStringLiteral("Reading parameters..."));
    // Playback is stopped and tool windows are closed before the document is replaced, so no timer
    // tick or open tool works on an image that is being taken away.
    if (playWiggleAction && playWiggleAction->isChecked()) playWiggleAction->setChecked(false);
    if (playFlybyAction && playFlybyAction->isChecked()) playFlybyAction->setChecked(false);
    if (animTimer) animTimer->stop();
    closeToolWindows();

    const ProjectImage* sourceEntry = record.imageByRole(QStringLiteral("source"));
    // A record without a source role falls back to its first image. A role that is present but
    // leads to no entry does not, and then the warning about the source image follows. The entry
    // pointers taken here stay valid because record is not changed below.
    if (!record.roles.contains(QStringLiteral("source")) && !record.images.isEmpty()) sourceEntry = &record.images.first();

    startDocument(DocumentStart::Replace);

    qve::Image decoded;
    qve::Wcs wcs;
    bool sourceOk = false;
    const ProjectImage* starlessEntry = record.imageByRole(QStringLiteral("starless"));
    const ProjectImage* starsEntry = record.imageByRole(QStringLiteral("stars"));
    // With both star layers present the picture is composed from them, and the solution comes from
    // the starless one. The img fields are set after everything succeeded, so a half decoded pair
    // does not switch pair mode on.
    if (starlessEntry && starsEntry) {
        progress.step(25, QStringLiteral("Decoding starless image..."));
        qve::Image starlessPixels, starsPixels;
        qve::Wcs starlessWcs, starsWcs;
        const bool starlessOk = decodeProjectImage(starlessEntry, starlessPixels, starlessWcs) && !starlessPixels.empty();
        progress.step(50, QStringLiteral("Decoding stars image..."));
        const bool starsOk =
            starlessOk && decodeProjectImage(starsEntry, starsPixels, starsWcs) && !starsPixels.empty();
        if (starlessOk && starsOk) {
            progress.step(65, QStringLiteral("Compositing source..."));
            decoded = composeStarLayers(starlessPixels, starsPixels);
            wcs = starlessWcs;
            sourceOk = !decoded.empty();
            if (sourceOk) {
                img.starlessLayer = std::move(starlessPixels);
                img.starsLayer = std::move(starsPixels);
                img.starlessLayerBytes = starlessEntry->data;
                img.starsLayerBytes = starsEntry->data;
                img.pairMode = true;
            }
        }
    }
    // Reached without a pair or when a layer failed. Pixels and solution are reset first so that
    // nothing from the failed attempt mixes with the plain source entry.
    if (!sourceOk) {
        progress.step(50, QStringLiteral("Decoding source image..."));
        decoded = qve::Image();
        wcs = qve::Wcs();
        sourceOk = decodeProjectImage(sourceEntry, decoded, wcs) && !decoded.empty();
    }
    QImage shown;
    if (sourceOk) shown = qve::toQImage(decoded);
    const bool shownOk = sourceOk && !shown.isNull();
    // Also covers pixels that decoded but could not be turned into a QImage. Resetting the whole
    // image record drops star layers set above, which would otherwise stay behind without a
    // picture. The progress window is hidden while the warning is open.
    if (!shownOk) {
        img = ImageRecord();
        progress.hide();
        Dialogs::warning(this, QStringLiteral("Open Project"),
                         QStringLiteral("Project loaded, but its source image could not be decoded."));
        progress.show();
    }
    const QByteArray rawBytes = sourceEntry ? sourceEntry->data : QByteArray();
    const QString entryId = sourceEntry && !sourceEntry->id.isEmpty() ? sourceEntry->id : QStringLiteral("source");

    tied.projectData = record;
    // Works on the window's copy, so the slider lines disappear from tied.projectData while the
    // local record stays as read. Later saves add the lines again from the sliders.
    takePanelOnlyLines(tied.projectData.unknownParams);
    doc.params = record.params;
    setDocumentScript(record.flybyScript, ScriptSource::Elsewhere, false);
    // Set after the possible reset of img and even when decoding failed, so the id of the
    // project's source entry is still known.
    img.sourceLayerId = entryId;

    if (shownOk) {
        img.sourceImagePixels = std::move(decoded);
        // Runs after the decoded pixels have been moved into place and before the new revision is
        // assigned. The working image and the star list are emptied below because they were
        // derived from the previous picture.
        makeRoomForNewPhotograph();
        img.sourceRevision = freshRecordRevision();
        img.sourceWcs = wcs;
        img.sourceImage = shown;
        img.rawSourceBytes = rawBytes;
        img.wcsInRawBytes = img.sourceWcs.valid;
        img.workingImage = qve::Image();
        img.stars.clear();
        ++documentGeneration;
        // A script's coordinates need the size of the picture they refer to. A script of nothing
        // but white space sets no reference size.
        if (!doc.flybyScript.trimmed().isEmpty()) {
            doc.flybyRefW = img.sourceImagePixels.width;
            doc.flybyRefH = img.sourceImagePixels.height;
        }
    } else {
        // The previous image must not stay under this project's path: a
        // later save would write it over the project's own source entry.
        setPreviewImage(QImage());
    }

    // The previous document's depth map is cleared before the new one is tried, so a project
    // without a map, or with one that cannot be decoded, does not inherit the old one.
    doc.externalDepth = qve::Image();
    doc.externalDepthName.clear();
    doc.externalDepthPath.clear();
    ++documentGeneration;
    if (const ProjectImage* depthEntry = tied.projectData.imageByRole(QStringLiteral("depthmap"))) {
        progress.step(55, QStringLiteral("Decoding depth map..."));
        qve::Image depth;
        qve::Wcs unused;
        if (decodeProjectImage(depthEntry, depth, unused) && !depth.empty()) {
            doc.externalDepth = std::move(depth);
            doc.externalDepthName = tied.projectData.manifest.value(QStringLiteral("standalone.depthMapName"));
            // Without a stored name the entry id stands in, so the label has something to show for
            // a map that is loaded.
            if (doc.externalDepthName.isEmpty()) doc.externalDepthName = depthEntry->id;
        }
    }
    refreshDepthMapLabel();

    progress.step(60, QStringLiteral("Updating controls..."));
    // Controls are filled from doc.params before the render, which must see the project's
    // settings. The output mode is checked afterwards, from the stored view.
    syncUiFromParams();
    if (outputModeGroup) {
        if (QAction* action = outputModeAction(restoredProjectView(tied.projectData))) action->setChecked(true);
    }
    // A pair project turns the AI separation box off before the render
    // reads it.
    updateStarSeparationControls();

    // The callback holds a reference to the local progress object. It has to be emptied before
    // this function returns, or a later render would call into a destroyed window.
    renderProgress = [&progress](int percent, const QString& text) { progress.step(percent, text); };
    tied.depthActions.clear();
    ++depthModelRevision;
    img.depthKey.clear();
    // If restoring fails, the list is cleared again so no partly read model is rendered. The blob
    // itself stays in tied.projectData, and documentDepthModel hands it to the next save
    // unchanged.
    if (!restoreDepthModel(tied.projectData.depthModel, QStringLiteral("Open Project")))
        tied.depthActions.clear();

    rememberRecentFile(path);
    buildRecentMenu();
    setProjectPath(path);
    autoFillObjectName();
    if (hasImage()) renderNow();
    renderProgress = nullptr;

    QString status = QStringLiteral("Project loaded: %1").arg(QFileInfo(path).fileName());
    if (img.sourceWcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(img.sourceWcs.resolutionArcsec, 0, 'f', 3);
    // The reader opens a file whose depth model is cut without one and
    // without an error; the user must hear that the sculpt is gone before
    // a save writes the project without it.
    const bool depthModelLost = projectDepthModelUnread(record);
    if (depthModelLost) status += QStringLiteral("  -  its depth model could not be read");
    statusBar()->showMessage(status);
    if (depthModelLost) {
        progress.hide();
        // Lets the window repaint the loaded picture before the warning covers it, while clicks
        // and keys are held back because the load has not finished.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Dialogs::warning(this, QStringLiteral("Open Project"), kDepthModelLostText);
    }

    // Comes last because filling controls and rendering can mark the document as changed, and a
    // project just opened has no edits. The image paths are emptied since the pixels now come from
    // the project, so saveProject no longer derives a name from an older source file.
    modified = false;
    img.sourcePath.clear();
    img.starlessPath.clear();
    img.starsPath.clear();
    recoverySavePath.clear();
    resetAutosave();
    setImageControlsEnabled(hasImage());
    updateStarSeparationControls();
    updateCatalogDepthStatus();
    if (hasImage())
        showPreviewView();
    else
        showWelcomeView();
}

QByteArray MainWindow::documentDepthModel() const {
    // One model belongs to the document: its action list, which every
    // render applies. The record holds a blob of its own only while no
    // list stands for it (a model that could not be read, or one waiting
    // for its image), so that a save does not lose it.
    if (tied.depthActions.empty() || !hasImage()) return tied.projectData.depthModel;
    // The masks are written for the size of the source image, so the actions and
    // img.sourceImagePixels have to belong together when this is called.
    const std::vector<uint8_t> blob =
        qve::writeDepthActions(tied.depthActions, img.sourceImagePixels.width, img.sourceImagePixels.height);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// Carries the depth actions along when the image changes size. Each action is scaled, then the
// list is written and read back once. If reading back fails, the scaled list stays in use at full
// precision; either way the revision moves on so that depth from the old size is not reused.
void MainWindow::rescaleDepthModel(int width, int height, double factor) {
    if (tied.depthActions.empty()) return;
    for (qve::DepthAction& action : tied.depthActions) qve::scaleDepthAction(action, width, height, factor);
    // The resampled masks are taken at the precision the file keeps them
    // in, so the depth shown now is the depth the saved project gives.
    const std::vector<uint8_t> blob = qve::writeDepthActions(tied.depthActions, width, height);
    std::vector<qve::DepthAction> kept;
    if (qve::readDepthActions(blob.data(), blob.size(), width, height, kept)) tied.depthActions = std::move(kept);
    ++depthModelRevision;
}

// Fills a record for autosave without image data: pictures are represented by their file paths,
// which keeps the snapshot small but means recovery has to read those files again. Parameters are
// taken from the controls first, as in a save.
void MainWindow::buildSessionState(ProjectData& state) {
    state = ProjectData();
    syncParamsFromUi();
    state.params = doc.params;
    state.flybyScript = doc.flybyScript;
    state.unknownParams = withPanelOnlyLines(tied.projectData.unknownParams);
    state.outputMode = tied.projectData.outputMode;
    state.previewView = currentOutputMode();
    // The applied model the document renders, as a save stores it: regions
    // still being edited are the depth editor's until Apply.
    state.depthModel = documentDepthModel();
    state.manifest.insert(QStringLiteral("standalone.autosave.slim"), QStringLiteral("1"));
    state.manifest.insert(QStringLiteral("standalone.autosave.time"),
                          QDateTime::currentDateTime().toString(Qt::ISODate));
    // A recovered document that has not been saved yet has no project path of its own. The path it
    // was recovered with is carried forward, so a second crash does not lose the link to the
    // project.
    state.manifest.insert(QStringLiteral("standalone.autosave.projectPath"),
                          tied.projectPath.isEmpty() ? tied.recoveredProjectPath : tied.projectPath);
    state.manifest.insert(QStringLiteral("standalone.autosave.sourcePath"), img.sourcePath);
    state.manifest.insert(QStringLiteral("standalone.autosave.starlessPath"), img.starlessPath);
    state.manifest.insert(QStringLiteral("standalone.autosave.starsPath"), img.starsPath);
    state.manifest.insert(QStringLiteral("standalone.autosave.depthMapPath"), doc.externalDepthPath);
    if (!doc.externalDepthName.isEmpty()) state.manifest.insert(QStringLiteral("standalone.depthMapName"), doc.externalDepthName);
}

// Puts a snapshot's parameters, script, slider lines and depth model back into the window. It
// loads no images, so those are up to the caller, and a model that has to wait for its image stays
// in the record until then.
void MainWindow::applySessionState(const ProjectData& state) {
    doc.params = state.params;
    setDocumentScript(state.flybyScript, ScriptSource::Elsewhere, false);
    tied.projectData.unknownParams = state.unknownParams;
    takePanelOnlyLines(tied.projectData.unknownParams);
    syncUiFromParams();
    // The old list has to go before the new blob is tried. documentDepthModel prefers a list over
    // the blob, so leftover actions would be saved in place of the recovered model.
    tied.depthActions.clear();
    ++depthModelRevision;
    // Without a depth editor in the window the blob cannot be turned back
    // into regions here; it is kept in the record so the next save and
    // autosave carry it instead of losing it.
    tied.projectData.depthModel = state.depthModel;
    if (!state.depthModel.isEmpty()) restoreDepthModel(state.depthModel, QStringLiteral("Recover Unsaved Work"));
    refreshDepthModelLabel();
}

// Chooses the view from the most specific information present: the stored view, then the older
// depth map flag, then the output mode. The first key found decides, even with a bad value: a
// "preview.view" of "7" or "abc" gives anaglyph and does not fall through to the others.
int restoredProjectView(const ProjectData& record) {
    const auto view = record.manifest.constFind(QStringLiteral("preview.view"));
    if (view != record.manifest.constEnd()) {
        bool ok = false;
        const int value = view->trimmed().toInt(&ok);
        return ok && value >= 0 && value <= 5 ? value : int(OutputMode::Anaglyph);
    }
    const auto depth = record.manifest.constFind(QStringLiteral("preview.depthMap"));
    if (depth != record.manifest.constEnd())
        return depth->trimmed().toInt() != 0 ? int(OutputMode::DepthMap) : int(OutputMode::Anaglyph);
    if (record.outputMode == 0) return OutputMode::DepthMap;
    if (record.outputMode == 1 || record.outputMode == 3) return OutputMode::SideBySide;
    return OutputMode::Anaglyph;
}
