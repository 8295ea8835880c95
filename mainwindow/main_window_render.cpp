// The render road: control changes restart a short single-shot timer, and
// its render copies the state of the document into the current view.
#include "mainwindow/main_window.h"

#include "app/preview_view.h"
#include "mainwindow/output_mode.h"

#include <QAction>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

namespace {

QString viewName(int mode, bool starOverlay) {
    if (starOverlay) return QStringLiteral("star overlay");
    switch (mode) {
    case OutputMode::Source: return QStringLiteral("source image");
    case OutputMode::DepthMap: return QStringLiteral("depth map");
    case OutputMode::SideBySide: return QStringLiteral("stereo pair");
    case OutputMode::Starless: return QStringLiteral("starless");
    case OutputMode::StarsOnly: return QStringLiteral("stars only");
    case OutputMode::StarlessSynthetic: return QStringLiteral("starless + synthetic stars");
    default: return QStringLiteral("anaglyph");
    }
}

}  // namespace

void MainWindow::onParamChanged() {
    if (suspendParamChanges) return;
    modified = true;
    statusBar()->showMessage(QStringLiteral("Updating..."));
    renderTimer->start(120);
}

void MainWindow::onRenderTimer() {
    // The timer can fire while a progress window of a running render pumps
    // events; rendering inside it would rebuild from half-made state, so it
    // waits for that render to end.
    if (busy) {
        renderDeferred_ = true;
        return;
    }
    renderNow();
}

void MainWindow::renderNow() {
    busyCall([this] { renderBody(); });
}

void MainWindow::renderBody() {
    ++renderCount_;
    syncParamsFromUi();
    const bool playing = (playWiggleAction && playWiggleAction->isChecked()) ||
                         (playFlybyAction && playFlybyAction->isChecked());
    if (playing) return;
    // A render that needs depth asks for it with the colour-depth controls
    // as they are now, so from here on the depth map reflects them.
    if (hasImage() && depthInUse()) colorDepthAppliedKey = colorDepthSettingsKey();
    updatePreview();
    refreshColorDepthApplyState();
}

void MainWindow::updatePreview() {
    if (!hasImage()) return;
    if (currentOutputMode() == OutputMode::Source) {
        setPreviewImage(sourceImage);
        statusBar()->showMessage(QStringLiteral("Source  -  %1 x %2").arg(sourceImage.width()).arg(sourceImage.height()));
        return;
    }
    // The stereo, depth and layer views are drawn from the stars and the
    // depth map of the document; until those are built the photograph
    // itself stands in every view.
    setPreviewImage(sourceImage);
}

void MainWindow::setPreviewImage(const QImage& image) {
    lastPreviewImage = image;
    previewView->clearStarRings();
    previewView->setSideBySide(currentOutputMode() == OutputMode::SideBySide);
    previewView->setImage(image);
    updateStatusPanel();
}

void MainWindow::onOutputModeChanged() {
    refreshExportViewAction();
    if (suspendParamChanges) return;
    updateStarSeparationControls();
    if (playWiggleAction && playWiggleAction->isChecked()) {
        playWiggleAction->setChecked(false);
        return;
    }
    if (playFlybyAction && playFlybyAction->isChecked()) {
        playFlybyAction->setChecked(false);
        return;
    }
    renderNow();
}

void MainWindow::refreshExportViewAction() {
    if (!exportViewAction) return;
    if (!hasImage()) {
        exportViewAction->setText(QStringLiteral("&Export Current View..."));
        if (exportViewButton) exportViewButton->setToolTip(QStringLiteral("Export current view..."));
        return;
    }
    const QString name = viewName(currentOutputMode(), starOverlayAction && starOverlayAction->isChecked());
    exportViewAction->setText(QStringLiteral("&Export ") + name + QStringLiteral("..."));
    if (exportViewButton)
        exportViewButton->setToolTip(QStringLiteral("Export ") + name + QStringLiteral("... (full resolution)"));
}
