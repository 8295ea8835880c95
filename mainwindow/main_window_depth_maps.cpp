// Outside inputs of the depth build: external depth maps (load with the
// size question, view, clear, the section's label) and colour-depth
// profiles (load into and save from the parameter record).
#include "mainwindow/main_window.h"

#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "files/color_depth_profile.h"
#include "mainwindow/image_suffixes.h"
#include "mainwindow/recent_files.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {


}  // namespace

// Brings depth maps and colour-depth profiles into the open document and writes profiles back out.
// Each load has two steps: one method asks for a path, and a second, which takes the path, does
// the work. A depth map lives in doc as pixels, name and path, which are set and cleared together;
// a profile goes straight into doc.params, so the controls are synced to the record before a
// profile is read or written. Changes to the document end in onParamChanged, while a cancelled
// dialog leaves the document as it was.
void MainWindow::loadDepthMap() {
    QStringList patterns;
    // XISF is left out of the patterns because the map is read with QImageReader, not with the
    // XISF decoder that decodeImageFile uses. "All files" still lets one be picked.
    for (const QString& suffix : imageFileSuffixes())
        if (suffix.compare(QLatin1String("xisf"), Qt::CaseInsensitive) != 0) patterns << QStringLiteral("*.") + suffix;
    const QString filter = QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) +
                           QStringLiteral(");;All files (*)");
    const QString start = dialogStartPath(QStringLiteral("lastDepthMapPath"), QString(), 0);
    const QString path = Dialogs::getOpenFileName(this, QStringLiteral("Load Depth Map"), start, filter);
    if (path.isEmpty()) return;
    // Remembered before the load, so a file that turns out unreadable still sets where the dialog
    // starts next time.
    rememberDialogPath(QStringLiteral("lastDepthMapPath"), path);
    loadDepthMapFile(path);
}

// Replaces the external depth map with the picture at path. Every refusal returns before doc is
// touched, so a failed or declined load keeps the previous map.
void MainWindow::loadDepthMapFile(const QString& path) {
    QFile file(path);
    QImageReader reader;
    QString refusal;
    if (!openImageFile(file, reader, &refusal)) {
        Dialogs::warning(this, QStringLiteral("Depth Map"), refusal);
        return;
    }
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    // Besides reporting the failure, this keeps a zero height out of the ratio below.
    if (image.isNull()) {
        Dialogs::warning(this, QStringLiteral("Depth Map"), QStringLiteral("Could not load:\n") + path);
        return;
    }
    // With no image open there is nothing to compare with, so a map of any size is taken without a
    // question.
    if (hasImage() && (image.width() != img.sourceImagePixels.width || image.height() != img.sourceImagePixels.height)) {
        const double rm = double(image.width()) / double(image.height());
        const double ri = double(img.sourceImagePixels.width) / double(img.sourceImagePixels.height);
        QString text = QStringLiteral("The depth map is %1 x %2 px; the image is %3 x %4 px.\n\n")
                           .arg(image.width())
                           .arg(image.height())
                           .arg(img.sourceImagePixels.width)
                           .arg(img.sourceImagePixels.height);
        // Proportions match when the ratios differ by at most 1% of the larger one. A 3000 x 2000
        // map on a 6000 x 4000 image gives 1.5 twice and matches; a 1920 x 1080 map on it gives
        // 1.778 against 1.5, and 0.278 is far above the 0.018 allowed.
        if (std::max(rm, ri) * 0.01 >= std::fabs(ri - rm))
            text += QStringLiteral("The proportions match, so it will be rescaled to the image with no distortion - "
                                   "only its own resolution limits the detail it can add.");
        else
            text += QStringLiteral("The proportions DO NOT match (%1 vs %2), so it will be stretched to fill the image "
                                   "and its features will land in the wrong places, increasingly so away from the "
                                   "center.\n\nCrop the map to the image's proportions first for a correct result.")
                        .arg(rm, 0, 'f', 3)
                        .arg(ri, 0, 'f', 3);
        text += QStringLiteral("\n\nUse it rescaled anyway?");
        const QVector<Dialogs::Choice> choices = {
            {QStringLiteral("Use rescaled"), QMessageBox::AcceptRole, QMessageBox::NoButton},
            {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
        };
        // The result is an index into choices: only 0, "Use rescaled", goes on.
        if (Dialogs::choose(this, QMessageBox::Warning, QStringLiteral("Depth Map"), text, QString(), choices, 0) != 0)
            return;
    }
    qve::Image converted = qve::fromQImage(image);
    if (converted.empty()) {
        Dialogs::warning(this, QStringLiteral("Depth Map"), QStringLiteral("Could not load:\n") + path);
        return;
    }
    // The map is stored at its own size; agreeing to the rescale changes no pixels here.
    doc.externalDepth = std::move(converted);
    doc.externalDepthName = QFileInfo(path).fileName();
    doc.externalDepthPath = path;
    ++documentGeneration;
    refreshDepthMapLabel();
    if (ui.depthMapSection) ui.depthMapSection->setChecked(true);
    rememberRecentDepthMap(path);
    buildRecentMenu();
    onParamChanged();
}

// Shows the stored map in a modal dialog; without a map it does nothing.
void MainWindow::viewDepthMap() {
    if (doc.externalDepth.empty()) return;
    QImage picture = qve::toQImage(doc.externalDepth);
    if (picture.isNull()) return;
    // Only the displayed copy shrinks, to fit 1600 x 1600 with its proportions kept: 4000 x 3000
    // is shown as 1600 x 1200.
    if (std::max(picture.width(), picture.height()) > 1600)
        picture = picture.scaled(1600, 1600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The dialog lives on the stack and owns the widgets created below, so they are destroyed with
    // it when the method returns.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("externalDepthView"));
    dialog.setWindowTitle(doc.externalDepthName.isEmpty()
                              ? QStringLiteral("External depth map")
                              : QStringLiteral("External depth map  -  %1").arg(doc.externalDepthName));
    auto* column = new QVBoxLayout(&dialog);
    auto* shown = new QLabel(&dialog);
    shown->setObjectName(QStringLiteral("picture"));
    shown->setPixmap(QPixmap::fromImage(picture));
    shown->setAlignment(Qt::AlignCenter);
    column->addWidget(shown);
    // Taken from the stored map, since picture may have been scaled down by now.
    auto* size = new QLabel(QStringLiteral("%1 x %2 px").arg(doc.externalDepth.width).arg(doc.externalDepth.height), &dialog);
    size->setObjectName(QStringLiteral("size"));
    applyMutedStyle(size, 0);
    column->addWidget(size);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    column->addWidget(buttons);
    dialog.exec();
}

// Drops the map with its name and path, so that the label and viewDepthMap no longer find one. The
// counter is raised as it is on a load.
void MainWindow::clearDepthMap() {
    doc.externalDepth = qve::Image();
    doc.externalDepthName.clear();
    doc.externalDepthPath.clear();
    ++documentGeneration;
    refreshDepthMapLabel();
    onParamChanged();
}

void MainWindow::loadColorDepthProfile() {
    QSettings settings;
    const QString start = settings.value(QStringLiteral("lastColorDepthPath")).toString();
    const QString path = Dialogs::getOpenFileName(this, QStringLiteral("Load Color Depth Profile"), start,
                                                  QStringLiteral("Quarvel color depth profile (*.qvcol *.qvcolor)"));
    if (path.isEmpty()) return;
    loadColorDepthProfileFile(path);
}

void MainWindow::loadColorDepthProfileFile(const QString& path) {
    // Controls changed since the last render must survive the rewrite of
    // the controls from the record below.
    syncParamsFromUi();
    QString error;
    if (!readColorDepthProfile(path, &doc.params, &error)) {
        Dialogs::warning(this, QStringLiteral("Load Color Depth Profile"), QStringLiteral("Could not load:\n") + error);
        return;
    }
    // Set after the read, so a loaded profile is switched on whatever the flag was before.
    doc.params.colorDepthEnabled = true;
    // The controls must take the loaded values now: a later syncParamsFromUi, such as the one in
    // saveColorDepthProfile, would otherwise write their old values back over the profile.
    syncUiFromParams();
    onParamChanged();
    QSettings settings;
    // Unlike the depth map's path, this one is remembered only once the file has loaded, and also
    // when the caller supplied the path without a dialog.
    settings.setValue(QStringLiteral("lastColorDepthPath"), path);
    rememberRecentFile(path);
    buildRecentMenu();
    statusBar()->showMessage(QStringLiteral("Loaded color depth profile: ") + QFileInfo(path).fileName());
}

void MainWindow::saveColorDepthProfile() {
    // The file is written from doc.params, so control changes not yet in the record must be
    // brought in first.
    syncParamsFromUi();
    QSettings settings;
    const QString start = settings.value(QStringLiteral("lastColorDepthPath")).toString();
    QString path = Dialogs::getSaveFileName(this, QStringLiteral("Save Color Depth Profile"), start,
                                            QStringLiteral("Quarvel color depth profile (*.qvcol)"));
    if (path.isEmpty()) return;
    // The suffix is appended, never substituted: "m31" becomes "m31.qvcol" and "m31.v2" becomes
    // "m31.v2.qvcol", while "m31.QVCOL" stays as typed.
    if (QFileInfo(path).suffix().compare(QLatin1String("qvcol"), Qt::CaseInsensitive) != 0)
        path += QStringLiteral(".qvcol");
    QString error;
    if (!writeColorDepthProfile(path, &doc.params, &error)) {
        Dialogs::warning(this, QStringLiteral("Save Color Depth Profile"), QStringLiteral("Could not save:\n") + error);
        return;
    }
    // From here on path includes any appended suffix, so the settings and the recent list name the
    // file that was written.
    settings.setValue(QStringLiteral("lastColorDepthPath"), path);
    rememberRecentFile(path);
    buildRecentMenu();
    statusBar()->showMessage(QStringLiteral("Saved color depth profile: ") + QFileInfo(path).fileName());
}
