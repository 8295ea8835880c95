// Placing the open image in the sky ("Locate in the Sky") and naming the
// imaged object: the name field fills from a solved image, typed names are
// looked up in the built-in tables and, last, through the name resolver
// (which owns the query to the outside service), and a distance found
// places the structure depth or marks the object on the distance chart.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "astrometry/label_catalog.h"
#include "astrometry/name_resolver.h"
#include "astrometry/object_table.h"
#include "astrometry/plate_solver.h"
#include "astrometry/star_catalog.h"
#include "editors/sdd_window.h"
#include "mainwindow/distance_text.h"
#include "mainwindow/object_label_texts.h"
#include "stars/classical_detection.h"
#include "windows/solve_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <memory>

namespace {

// Shown when there is no name to look up, and again after resetObjectName.
const char* const kObjectHint = "Type an object name (or plate-solve the image to auto-fill it).";
const QString kSolveDocumentChanged =
    QStringLiteral("Another document was opened meanwhile; close this dialog and locate that one.");

// The solve's own detection: faint stars too, no size limit, no cap that
// matters; the panel's star settings are for the picture, not the solver.
qve::StarDetectParams solveDetectParams() {
    qve::StarDetectParams p;
    p.bgScale = 6.0f;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 100000;
    p.companionWipe = 0.0f;
    p.peakSeparation = 3;
    p.minProminence = 0.02f;
    p.splitPersistence = 0.0f;
    p.glowMarginMax = 8;
    p.maxStars = 2000000;
    p.softEdges = true;
    p.edgeGlow = 1.0f;
    p.edgeSoftness = 1.0f;
    return p;
}

}  // namespace

// Detects the stars once, then leaves the rest to a modal dialog whose solve request may come
// several times, each with new field values. A solve that succeeds is installed from inside the
// handler, while the dialog is still open.
void MainWindow::plateSolveImage() {
    const QString title = QStringLiteral("Locate in the Sky");
    if (!hasImage()) {
        statusBar()->showMessage(QStringLiteral("Open an image first, then locate it in the sky."));
        return;
    }
    // Checked before the detection, so a missing catalog is reported without the wait for the
    // stars.
    const QString catalogue = solveCatalogPath();
    if (catalogue.isEmpty()) {
        Dialogs::warning(this, title,
                         QStringLiteral("No solving catalog found. Download one with Help > Extended Star Catalog, "
                                        "or set one in Edit > Preferences (Solving catalog)."));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Detecting stars for the solve..."));
    // Detection runs in this thread and blocks it, so the message has to be painted first.
    QCoreApplication::processEvents();

    // The handler holds its own share of this list, so every request from the dialog reuses the
    // one detection.
    auto solveStars = std::make_shared<std::vector<qve::SolveStar>>();
    {
        std::vector<qve::Star> detected;
        // detectStars fills this as well, but only the star list is used here.
        qve::Image starless;
        qve::detectStars(img.sourceImagePixels, detected, starless, solveDetectParams(), nullptr);
        solveStars->reserve(detected.size());
        // The third value is box area times brightness: a 4 by 5 box at 0.5 gives 10. The area
        // counts as at least 1, so a star with an empty box still weighs its brightness.
        for (const qve::Star& s : detected)
            solveStars->push_back(
                {s.x, s.y, std::max(1.0, double(s.boxW) * double(s.boxH)) * double(s.brightness)});
    }

    double hintRa = 0.0, hintDec = 0.0;
    bool hinted = false;
    // An earlier solution gives the dialog its starting position. If its centre cannot be found,
    // both values go back to 0, in case one was already written, and hinted stays false.
    if (img.sourceWcs.valid) hinted = img.sourceWcs.center(&hintRa, &hintDec);
    if (!hinted) hintRa = hintDec = 0.0;

    const int width = img.sourceImagePixels.width;
    const int height = img.sourceImagePixels.height;
    SolveDialog dialog(width, height, hintRa, hintDec, hinted, this);
    // The request is only noted here and acted on after exec() returns, so the manual window does
    // not open on top of a running modal dialog.
    bool manualAsked = false;
    connect(&dialog, &SolveDialog::manualSolveRequested, this, [&manualAsked] { manualAsked = true; });
    SolveDialog* shown = &dialog;
    // The count of started documents at this moment. The handler compares it before and after the
    // solve to tell whether the image is still the one whose stars were detected.
    const int askedFor = documentStarts;
    connect(&dialog, &SolveDialog::solveRequested, this, [this, shown, catalogue, solveStars, width, height, askedFor] {
        const double ra = shown->raDegrees();
        const double dec = shown->decDegrees();
        const double scale = shown->scaleArcsecPerPixel();
        if (askedFor != documentStarts) {
            shown->finishSolve(false, kSolveDocumentChanged);
            return;
        }
        // RA takes 0 but not 360, which is the same direction; Dec takes both poles. The negated
        // hemisphere is valid, so -90 itself passes.
        if (ra < 0.0 || ra >= 360.0 || dec < -90.0 || dec > 90.0) {
            shown->finishSolve(false, QStringLiteral("Enter a valid RA (0-360) and Dec (-90..90) in decimal degrees."));
            return;
        }
        // Opened for each request and local to the handler, so it is released on every way out.
        qve::StarCatalog opened;
        std::string error;
        if (!qve::openCatalog(opened, catalogue.toStdString(), &error)) {
            shown->finishSolve(false, QStringLiteral("Cannot open the solving catalog: %1").arg(QString::fromStdString(error)));
            return;
        }
        shown->beginSolve();
        const qve::SolveHint hint{width, height, ra, dec, scale};
        qve::Wcs wcs;
        // The progress callback handles pending events, which keeps the dialog painted during the
        // solve but also lets other actions run. That is why documentStarts is compared again once
        // the solver returns.
        const qve::SolveResult result =
            qve::plateSolve(hint, *solveStars, opened, &wcs, [this, shown](const std::string& stage, double fraction) {
                const QString text = QString::fromStdString(stage);
                shown->setStatusText(text);
                shown->setProgress(fraction);
                statusBar()->showMessage(QStringLiteral("Locating in the sky: ") + text);
                QCoreApplication::processEvents();
                return true;
            });
        const QString message = QString::fromStdString(result.message);
        // Tested before the result is looked at, so a solution for the old image is never
        // installed in a newer document. Until then it exists only in the local wcs.
        if (askedFor != documentStarts) {
            shown->finishSolve(false, kSolveDocumentChanged);
            return;
        }
        if (!result.ok) {
            shown->finishSolve(false, message);
            statusBar()->showMessage(QStringLiteral("Could not locate in the sky: ") + message);
            return;
        }
        // This has to come before autoFillObjectName, which reads the image centre from
        // img.sourceWcs.
        installPlateSolution(wcs);
        const QString report =
            QStringLiteral("Solved: center RA=%1 Dec=%2, %3\"/px, rotation %4 deg%5, %6 stars, RMS %7\".")
                .arg(result.centerRA, 0, 'f', 4)
                .arg(result.centerDec, 0, 'f', 4)
                .arg(result.scaleArcsec, 0, 'f', 3)
                .arg(result.rotationDeg, 0, 'f', 1)
                .arg(result.flipped ? QStringLiteral(" (flipped)") : QString())
                .arg(result.matchedStars)
                .arg(result.rmsArcsec, 0, 'f', 2);
        shown->finishSolve(true, report);
        statusBar()->showMessage(report);
        autoFillObjectName();
        updateCatalogDepthStatus();
        renderNow();
    });
    dialog.exec();
    if (manualAsked) openManualSolve();
}

// Fills the name only while the field is blank, counting spaces as blank, so a typed name is never
// overwritten. Without a valid sky position nothing happens.
void MainWindow::autoFillObjectName() {
    if (!ui.objectName || !img.sourceWcs.valid || !ui.objectName->text().trimmed().isEmpty()) return;
    double ra = 0.0, dec = 0.0;
    if (!img.sourceWcs.center(&ra, &dec)) return;
    // A search radius of zero or less is replaced by half a degree, so the search still covers
    // some sky.
    const double searched = img.sourceWcs.searchRadiusDeg();
    const double radius = searched > 0.0 ? searched : 0.5;
    const int row = qve::nearestObject(ra, dec, radius, nullptr);
    if (row >= 0) ui.objectName->setText(skyObjectName(row));
}

// Returns true only for a distance above zero. Otherwise failure tells why: 1 for no matching
// object, 2 for an object in the table without a distance, and in that second case displayName is
// still set. distancePc is written only on success. Every output pointer may be null.
bool MainWindow::lookupObjectDistance(const QString& name, double* distancePc, QString* displayName, int* failure) {
    if (failure) *failure = 0;
    QString shownName = name;
    double distance = 0.0;
    // Kept in a variable because both lookups below read from its buffer.
    const QByteArray utf8 = name.toUtf8();
    int row = qve::findObject(utf8.constData(), nullptr);
    if (row < 0) {
        double ra = 0.0, dec = 0.0;
        bool placed = qvlabel::lookupUtf8(utf8.constData(), &ra, &dec) >= 0;
        // The resolver is asked only when neither built-in table knows the name, since its answer
        // may have to come over the network.
        if (!placed) placed = qve::resolveSkyTarget(name, &ra, &dec) != qve::SkyTargetFailed;
        // A position alone carries no distance, so the nearest table object within 0.75 degrees
        // stands in for it. The name shown is then that object's, which can differ from the one
        // typed.
        if (placed) row = qve::nearestObject(ra, dec, 0.75, nullptr);
    }
    if (row >= 0) {
        shownName = skyObjectName(row);
        distance = double(qve::objectTable[row].distancePc);
    }
    if (distance > 0.0) {
        if (distancePc) *distancePc = distance;
        if (displayName) *displayName = shownName;
        return true;
    }
    if (failure) *failure = row >= 0 ? 2 : 1;
    if (row >= 0 && displayName) *displayName = shownName;
    return false;
}

void MainWindow::matchObjectDistance() {
    QLabel* status = ui.objectStatus;
    if (!status) return;
    QString name = ui.objectName ? ui.objectName->text().trimmed() : QString();
    // A blank field gets one try at being filled from the solved image and is then read again. If
    // it is still blank, the hint is shown and nothing is looked up.
    if (name.isEmpty()) {
        autoFillObjectName();
        name = ui.objectName ? ui.objectName->text().trimmed() : QString();
    }
    if (name.isEmpty()) {
        applyMutedStyle(status, 11);
        status->setText(QString::fromLatin1(kObjectHint));
        return;
    }
    applyMutedStyle(status, 11);
    status->setText(QStringLiteral("Looking up \"%1\"...").arg(name));
    // The lookup may wait on the network: the text must be on screen first.
    status->repaint();
    statusBar()->repaint();

    double distance = 0.0;
    QString shownName;
    // The name service is waited for in a loop that takes user input: a
    // document started meanwhile is not the one this answer was asked for,
    // and a name asked for meanwhile is the one the field now shows.
    const AnswerTurns::Ticket asked = objectMatchTurns.ask(documentStarts);
    // No failure code is asked for: an unknown name and an object without a distance get the same
    // message here, while lookupSddObject tells them apart.
    const bool found = lookupObjectDistance(name, &distance, &shownName, nullptr);
    if (!objectMatchTurns.counts(asked, documentStarts)) return;
    if (!found) {
        status->setStyleSheet(QStringLiteral("color:#b04040; font-size:11px;"));
        status->setText(QStringLiteral("No cataloged distance for \"%1\".").arg(name));
        return;
    }
    double depth = 0.5;
    QString method;
    distanceToDepth(distance, &depth, &method);
    if (ui.structureDepthGroup && !ui.structureDepthGroup->isChecked()) ui.structureDepthGroup->setChecked(true);
    // Only a fit of 0 is raised to 100; any other value the user has set stays.
    if (ui.objectFit && ui.objectFit->value() == 0) ui.objectFit->setValue(100);
    // The slider counts in hundredths, and adding 0.5 rounds to the nearest: 0.376 becomes 38.1
    // and is cut to 38, 0.374 becomes 37.9 and is cut to 37.
    if (ui.anchorDepth) ui.anchorDepth->setValue(int(depth * 100.0 + 0.5));
    status->setStyleSheet(QStringLiteral("color:#2a8a2a; font-size:11px;"));
    status->setText(QStringLiteral("%1: %2 -> depth %3 (%4)")
                        .arg(shownName, formatDistance(distance))
                        .arg(depth, 0, 'f', 2)
                        .arg(method));
    updateSddWindow();
}

// The chart's own lookup. It takes its tickets from chartLookupTurns, not objectMatchTurns, so a
// lookup here and one from the name field do not cancel each other.
void MainWindow::lookupSddObject(const QString& name) {
    const QString typed = name.trimmed();
    SddWindow* window = sddWindow();
    if (typed.isEmpty() || !window) return;
    // Cleared before the wait, so the mark of the previous object does not stand beside the new
    // name while the lookup runs.
    window->resetObjectMarker();
    double distance = 0.0;
    QString shownName;
    int failure = 0;
    const AnswerTurns::Ticket asked = chartLookupTurns.ask(documentStarts);
    const bool found = lookupObjectDistance(typed, &distance, &shownName, &failure);
    // Dropped when a document started or another object was asked for
    // while the service was asked; the window itself may have gone with it.
    if (!chartLookupTurns.counts(asked, documentStarts) || window != sddWindow()) return;
    if (found) {
        img.resolvedObjectPc = distance;
        img.resolvedObjectName = shownName;
        window->setLookupResult(QStringLiteral("%1: %2").arg(shownName, formatDistance(distance)), true);
    } else {
        // A failed lookup also clears the stored object, so the chart does not go on showing the
        // one found before.
        img.resolvedObjectPc = 0.0;
        img.resolvedObjectName.clear();
        const QString text =
            failure == 2
                ? QStringLiteral("%1 is in the catalog, but with no distance on file.")
                      .arg(shownName.isEmpty() ? typed : shownName)
                : QStringLiteral("\"%1\" is not in the object catalog - try another designation (NGC / IC / M / Sh2 / "
                                 "B).")
                      .arg(typed);
        window->setLookupResult(text, false);
    }
    updateSddWindow();
}

// Clears the name field, the chart's lookup and the stored object together. The chart is updated
// last, once the values are empty.
void MainWindow::resetObjectName() {
    if (ui.objectName) ui.objectName->clear();
    // The chart's own object box and its lookup mark belong to the old
    // document too.
    if (SddWindow* window = sddWindow()) window->clearObjectLookup();
    // Zero and an empty name are the same state that a failed chart lookup leaves behind.
    img.resolvedObjectPc = 0.0;
    img.resolvedObjectName.clear();
    if (ui.objectStatus) {
        applyMutedStyle(ui.objectStatus, 11);
        ui.objectStatus->setText(QString::fromLatin1(kObjectHint));
    }
    updateSddWindow();
}
