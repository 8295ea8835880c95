// Stars + starless pairs: two files opened as one document (their composite
// is the source image, the layers feed the star pipeline), the two
// confirmations before a pair replaces the open image, and the blend back
// into a single image.
#include "mainwindow/main_window.h"

#include "animation/flight_path.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/recent_files.h"
#include "mainwindow/star_layers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

namespace {

// Shared by both confirmations and the load warnings, so the boxes of one pair load carry the same
// title; the blend uses its own.
const QString kPairTitle = QStringLiteral("Load Stars + Starless");

}  // namespace

// Asked when the pair has exactly the open image's width and height, the one case where nothing
// needs rescaling. Returns true without a box once the notice has been hidden, so the caller can't
// tell a click on OK from a skipped question.
bool MainWindow::confirmPairReplace() {
    if (pairReplaceHidden()) return true;
    QMessageBox box(QMessageBox::Information, kPairTitle,
                    QStringLiteral("The current image will be replaced by this stars + starless pair."),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("pairReplaceNotice"));
    box.setInformativeText(QStringLiteral("Same size, so your session is kept: flyby, settings and edits all stay. "
                                          "Only the pixels change."));
    // The box owns the checkbox and lives on the stack: its state can be read after exec(), but
    // not beyond this method.
    auto* hide = new QCheckBox(QStringLiteral("Do not show this again"), &box);
    box.setCheckBox(hide);
    box.setDefaultButton(QMessageBox::Ok);
    const bool ok = box.exec() == QMessageBox::Ok;
    // The choice is stored only together with OK. Ticking the box and then cancelling keeps the
    // notice, so a refusal doesn't silence later ones.
    if (ok && hide->isChecked()) setPairReplaceHidden(true);
    return ok;
}

// Lists what a fresh start would cost and asks; it changes nothing itself. Returns true without a
// box when nothing is tied to the old pixels and there is no flyby script.
bool MainWindow::confirmPairFreshStart(int newWidth, int newHeight) {
    QStringList items;
    if (!tied.projectPath.isEmpty())
        items << QStringLiteral("the link to %1 - the file stays on disk, but Save will ask for a new name")
                     .arg(QFileInfo(tied.projectPath).fileName());
    if (!tied.depthActions.empty()) {
        const int n = int(tied.depthActions.size());
        // The plural is built by hand: 1 gives "1 action", 3 gives "3 actions".
        items << QStringLiteral("the Depth Modeling sculpt (%1 action%2)").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    }
    if (!doc.externalDepth.empty()) items << QStringLiteral("the external depth map");
    // Trimmed so that a script of blanks and line breaks counts as none; then both flags below are
    // false. For any other script exactly one of them is true.
    const QString script = doc.flybyScript.trimmed();
    const bool flight = !script.isEmpty() && qve::isFlight3DScript(script.toStdString());
    const bool path2d = !script.isEmpty() && !flight;
    // A script alone still brings up the box although nothing is dropped, because the user should
    // learn what happens to the path.
    if (items.isEmpty() && script.isEmpty()) return true;

    QString informative;
    if (!items.isEmpty()) {
        informative = QStringLiteral("These are tied to the old pixels and will be dropped:\n");
        for (const QString& item : items) informative += QStringLiteral("    - ") + item + QLatin1Char('\n');
    }
    // Each list entry ends with a line break, so one more leaves a blank line between the list and
    // the flyby sentence. Without a list the sentence starts the text and needs no lead.
    const QString lead = items.isEmpty() ? QString() : QStringLiteral("\n");
    if (path2d)
        informative += QStringLiteral("%1The flyby path is in image pixels, so you will be asked whether to rescale it.").arg(lead);
    else if (flight)
        informative += QStringLiteral("%1The 3D flight is kept as it is: its coordinates are world units, independent of "
                                      "the image size, so there is nothing to rescale.")
                           .arg(lead);
    // Removes the line break left after the last entry when no flyby sentence follows.
    informative = informative.trimmed();

    // The order counts: the result is compared with 0, the accepting entry, and any other index is
    // a refusal.
    const QVector<Dialogs::Choice> choices = {
        {QString(), QMessageBox::AcceptRole, QMessageBox::Ok},
        {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
    };
    const int chosen = Dialogs::choose(this, QMessageBox::Warning, kPairTitle,
                                       QStringLiteral("This pair is %1 x %2 px; the current image is %3 x %4 px.")
                                           .arg(newWidth)
                                           .arg(newHeight)
                                           .arg(img.sourceImagePixels.width)
                                           .arg(img.sourceImagePixels.height),
                                       informative, choices, 1);
    return chosen == 0;
}

// Decodes both files, composites them and asks the questions using local variables, and only then
// fills the document. A file that can't be read therefore leaves the open image in place.
void MainWindow::loadStarlessStarsPair(const QString& starlessFile, const QString& starsFile) {
    // Held until the method returns, so it also spans the dialogs and the event pumping below. If
    // it tests false, nothing is read.
    const DocumentReplacement replacing(*this);
    if (!replacing) return;
    ModalProgress progress(this, QStringLiteral("Loading stars + starless"));
    progress.step(5, QStringLiteral("Loading starless image..."));
    QImage starlessShown, starsShown;
    qve::Image starlessPixels, starsPixels;
    qve::Wcs starlessWcs, starsWcs;
    QByteArray starlessRaw, starsRaw;
    QString error;
    if (!decodeImageFile(starlessFile, starlessShown, starlessPixels, &starlessWcs, &starlessRaw, &error)) {
        progress.hide();
        Dialogs::warning(this, kPairTitle, QStringLiteral("Starless image:\n") + error);
        return;
    }
    progress.step(40, QStringLiteral("Loading stars image..."));
    if (!decodeImageFile(starsFile, starsShown, starsPixels, &starsWcs, &starsRaw, &error)) {
        progress.hide();
        Dialogs::warning(this, kPairTitle, QStringLiteral("Stars only image:\n") + error);
        return;
    }
    progress.step(60, QStringLiteral("Compositing..."));
    qve::Image composite = composeStarLayers(starlessPixels, starsPixels);
    QImage compositeShown = qve::toQImage(composite);
    // Checked before the questions, so nobody is asked to give up work for a picture that can't be
    // shown.
    if (compositeShown.isNull()) {
        progress.hide();
        Dialogs::warning(this, kPairTitle,
                         QStringLiteral("Starless image:\n") +
                             QStringLiteral("Could not load image:\n%1").arg(QStringLiteral("the image is too large to display")));
        return;
    }

    progress.hide();
    // Lets the hidden progress window disappear before a question opens. User input stays queued,
    // so a click can't start another action halfway through the load.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Taken now because img is overwritten further down, while the carry-over still needs the old
    // size to work out its factors.
    const int oldWidth = img.sourceImagePixels.width;
    const int oldHeight = img.sourceImagePixels.height;
    enum { CarryOver, SameSize, Fresh } decision = Fresh;
    bool proceed = false;
    // Both sides must match: 6000 x 4000 over 6000 x 4000 is SameSize, but 6000 x 4001 goes to the
    // carry-over question, as does a load with no image open.
    if (hasImage() && composite.width == oldWidth && composite.height == oldHeight) {
        decision = SameSize;
        // A refused notice short-circuits, so the question about unapplied work isn't reached.
        proceed = confirmPairReplace() && settleUnappliedWork(UnappliedWork::Everything);
    } else {
        // 2 abandons the load, 0 carries the session over, and any other answer starts fresh.
        const int carry = askCarryOver(composite.width, composite.height);
        if (carry == 2) {
            progress.show();
            return;
        }
        if (carry == 0) {
            decision = CarryOver;
            proceed = settleUnappliedWork(UnappliedWork::Everything);
        } else {
            decision = Fresh;
            // The losses are confirmed first; someone who backs out there isn't asked about
            // saving.
            proceed = confirmPairFreshStart(composite.width, composite.height) && maybeSave();
        }
    }
    progress.show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!proceed) return;

    // SameSize is passed as CarryOver too, since both keep the session. The size has to be read
    // here, before starlessPixels is moved away.
    startDocument(decision == Fresh ? DocumentStart::FreshImage : DocumentStart::CarryOver,
                  QSize(starlessPixels.width, starlessPixels.height));
    img.pairMode = true;
    img.starlessLayer = std::move(starlessPixels);
    img.starsLayer = std::move(starsPixels);
    img.starlessLayerBytes = starlessRaw;
    img.starsLayerBytes = starsRaw;
    img.pairLayersNew = true;
    img.sourceImage = compositeShown;
    // After this move composite is empty; later code reads the size from img.sourceImagePixels.
    img.sourceImagePixels = std::move(composite);
    makeRoomForNewPhotograph();
    img.sourceRevision = freshRecordRevision();
    // The starless file supplies the WCS for the whole pair, and the flag below records whether
    // its raw bytes brought a valid one.
    img.sourceWcs = starlessWcs;
    updateCatalogDepthStatus();
    img.wcsInRawBytes = starlessWcs.valid;
    img.starlessPath = starlessFile;
    img.starsPath = starsFile;
    showNewImageInFlybyEditor();

    if (decision == CarryOver) {
        // Rescale first, then offer the flyby question with the progress window out of its way.
        rescaleCarriedOver(oldWidth, oldHeight, img.sourceImagePixels.width, img.sourceImagePixels.height);
        progress.hide();
        offerFlybyRescale(img.sourceImagePixels.width, img.sourceImagePixels.height, {}, {}, true);
        progress.show();
        modified = true;
    } else if (decision == SameSize) {
        // The sizes are equal, so the path coordinates still fit and only the reference size is
        // noted.
        doc.flybyRefW = img.sourceImagePixels.width;
        doc.flybyRefH = img.sourceImagePixels.height;
    } else {
        // A fresh pair also drops the external depth map: it was tied to
        // the old pixels.
        doc.externalDepth = qve::Image();
        // Name and path go with the pixels, before the label is refreshed, or it would still show
        // a map that is gone.
        doc.externalDepthName.clear();
        doc.externalDepthPath.clear();
        refreshDepthMapLabel();
        progress.hide();
        offerFlybyRescale(img.sourceImagePixels.width, img.sourceImagePixels.height, {}, {}, false);
        progress.show();
    }
    refreshDepthModelLabel();

    pushRecentPair(starlessFile, starsFile);
    buildRecentMenu();

    progress.step(75, QStringLiteral("Rendering..."));
    // The callback refers to the local progress object, so it must be cleared before this method
    // returns; a later render would otherwise call into a destroyed window.
    renderProgress = [&progress](int percent, const QString& text) { progress.step(percent, text); };
    renderNow();
    renderProgress = nullptr;

    QString status = QStringLiteral("Loaded stars + starless: %1 + %2")
                         .arg(QFileInfo(starlessFile).fileName(), QFileInfo(starsFile).fileName());
    if (img.sourceWcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(img.sourceWcs.resolutionArcsec, 0, 'f', 3);
    statusBar()->showMessage(status);
    modified = true;
    setImageControlsEnabled(true);
    refreshFlybyControls();
    updateStarSeparationControls();
    updateCatalogDepthStatus();
    showPreviewView();
}

// Turns the pair into an ordinary image by resetting the image record and putting back only what
// the composite needs.
void MainWindow::blendStarlessStars() {
    if (!img.pairMode || !hasImage()) return;
    const QVector<Dialogs::Choice> choices = {
        {QStringLiteral("Blend"), QMessageBox::AcceptRole, QMessageBox::NoButton},
        {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
    };
    const int chosen = Dialogs::choose(
        this, QMessageBox::Warning, QStringLiteral("Blend starless + stars"),
        QStringLiteral("Merge the starless and stars layers into a single image?"),
        QStringLiteral("This cannot be undone: the separate starless and stars layers are discarded. To get them "
                       "back, load them again."),
        choices, 1);
    // Escape and closing the box count as Cancel.
    if (chosen != 0) return;

    // The composite stays the source; everything derived from the layers
    // goes with them.
    QImage composite = img.sourceImage;
    // Saved before the reset. The pixels are moved to avoid a second full-size buffer, and the
    // QImage copy merely shares its data.
    qve::Image compositePixels = std::move(img.sourceImagePixels);
    const qve::Wcs wcs = img.sourceWcs;
    const QString sourceFile = img.sourcePath;
    // One assignment clears pair mode, the layers, their bytes and results derived from them. A
    // new ImageRecord member that must survive a blend has to be saved above and restored below.
    img = ImageRecord();
    img.sourceImage = std::move(composite);
    img.sourceImagePixels = std::move(compositePixels);
    img.sourceRevision = freshRecordRevision();
    img.sourceWcs = wcs;
    img.sourcePath = sourceFile;
    // The raw bytes were the starless layer's: the composite is encoded anew
    // as the project's source, and the layers leave the project, or a reopen
    // would add the stars a second time.
    img.wcsInRawBytes = false;
    dropPairEntries(tied.projectData);
    // Frame cache keys and scale buckets include this number, so playback data made from the pair
    // no longer matches.
    ++documentGeneration;

    // The control values must be in the parameters before onParamChanged() acts on them.
    syncParamsFromUi();
    updateStarSeparationControls();
    updateStatusPanel();
    modified = true;
    onParamChanged();
    statusBar()->showMessage(QStringLiteral("Blended into a single image - star controls are available again."), 6000);
}
