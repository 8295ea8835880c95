// The tool windows and dialogs the main window opens on the document: the
// star distance chart and the detected-stars table (kept between opens,
// hidden between documents), the manual solve, Preferences, the extended
// star catalogue, the percent display and the ffmpeg reminder. The windows
// report through signals; the window pushes state into them by calls.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/preferences_dialog.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "astrometry/manual_solve.h"
#include "editors/depth_editor_window.h"
#include "editors/sdd_window.h"
#include "engine/ai_depth.h"
#include "engine/eye_renderer.h"
#include "mainwindow/star_layers.h"
#include "online/star_pack_dialog.h"
#include "stars/starless_ai.h"
#include "windows/load_starless_stars_dialog.h"
#include "windows/manual_solve_canvas.h"
#include "windows/manual_solve_window.h"
#include "windows/star_table_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>

#include <cmath>

namespace {

// Slots of the tool-window table, in Window-menu order.
constexpr int kSddSlot = 3;
// The accessors below cast a slot's pointer without a check, so each slot may hold only the window
// type that its accessor names.
constexpr int kStarTableSlot = 5;
// Typed size_t because closeToolWindows compares it with its loop index; that comparison keeps
// this one window open when the document changes.
constexpr size_t kLiveViewSlot = 4;

// A null pointer counts as not visible, so the refresh methods can pass a slot that has not been
// filled yet.
bool visible(const QWidget* window) { return window && window->isVisible(); }

// The plate solution as the star table's RA/Dec columns depend on it: a
// new solution of an image whose stars stay cached (a pair) still refills.
QString solutionKey(const qve::Wcs& wcs) {
    double ra = 0.0, dec = 0.0, angle = 0.0;
    bool flipped = false;
    // An invalid solution and one whose centre cannot be computed share the key w0, so going from
    // one to the other is no change for the table.
    if (!wcs.valid || !wcs.center(&ra, &dec)) return QStringLiteral("w0");
    wcs.rotation(&angle, &flipped);
    // Seventeen significant digits tell any two different doubles apart, so the smallest shift of
    // centre, scale or angle gives a new key. The flip is a trailing letter: an angle of 90 ends
    // in "90" unflipped and in "90f" flipped.
    return QStringLiteral("w%1,%2,%3,%4%5")
        .arg(ra, 0, 'g', 17)
        .arg(dec, 0, 'g', 17)
        .arg(wcs.resolutionArcsec, 0, 'g', 17)
        .arg(angle, 0, 'g', 17)
        .arg(flipped ? QStringLiteral("f") : QString());
}

}  // namespace

// Null means openSddWindow has yet to create the window, so callers test the result.
SddWindow* MainWindow::sddWindow() const { return static_cast<SddWindow*>(toolWindows[kSddSlot]); }

StarTableWindow* MainWindow::starTableWindow() const {
    return static_cast<StarTableWindow*>(toolWindows[kStarTableSlot]);
}

// Actions and widgets that do not exist are passed over. This is to be called once per window: a
// second call would connect the same signals again, and each click would then act twice.
void MainWindow::connectToolCommands() {
    const auto windowCommand = [this](QAction* action, void (MainWindow::*open)()) {
        if (!action) return;
        // The member pointer is captured by value because the connection outlives this call.
        // syncWindowActions runs after the open so that it sees the window's new visibility.
        connect(action, &QAction::triggered, this, [this, open] {
            (this->*open)();
            syncWindowActions();
        });
    };
    windowCommand(sddAction, &MainWindow::openSddWindow);
    windowCommand(starTableAction, &MainWindow::openStarTableWindow);
    windowCommand(liveViewAction, &MainWindow::openLiveViewWindow);
    if (manualSolveAction) connect(manualSolveAction, &QAction::triggered, this, &MainWindow::openManualSolve);
    if (ui.locateInSky) connect(ui.locateInSky, &QPushButton::clicked, this, &MainWindow::plateSolveImage);
    if (ui.matchObject) connect(ui.matchObject, &QPushButton::clicked, this, &MainWindow::matchObjectDistance);
    if (ui.objectName) {
        connect(ui.objectName, &QLineEdit::returnPressed, this, &MainWindow::matchObjectDistance);
        // A new name forgets the chart's object until it is looked up.
        connect(ui.objectName, &QLineEdit::textEdited, this, [this] {
            // Zero parsecs stands for no object, and updateSddWindow then passes an object depth
            // of -1. textEdited is sent for the user's typing but not for setText, so a name
            // filled in by the program does not throw away its distance.
            img.resolvedObjectPc = 0.0;
            img.resolvedObjectName.clear();
            updateSddWindow();
        });
    }
}

// The windows are hidden, not deleted, so their connections stay in place and the next open finds
// them in their slots.
void MainWindow::closeToolWindows() {
    // Every tool window but the live view belongs to the document; so do
    // the depth editor's regions and history (its undo would otherwise
    // reach into the replaced document).
    if (DepthEditorWindow* editor = depthEditorWindow()) editor->clearDocument();
    for (size_t slot = 0; slot < toolWindows.size(); ++slot)
        if (slot != kLiveViewSlot && toolWindows[slot]) toolWindows[slot]->hide();
    // With both keys empty the next refresh matches neither and builds the rows in full, even if
    // the new document happens to give the same text as the old one.
    starTableSignature.clear();
    starTableListKey.clear();
    syncWindowActions();
}

// ---- Star distance distribution ------------------------------------------

void MainWindow::openSddWindow() {
    // The first open creates the window and later ones reuse it. The order at the end matters:
    // stars and depth are prepared first, and the window is shown before updateSddWindow, which
    // returns at once for a hidden window.
    SddWindow* window = sddWindow();
    if (!window) {
        window = new SddWindow(nullptr);
        toolWindows[kSddSlot] = window;
        // The sliders move after the chart's own mouse handling returns.
        connect(
            window, &SddWindow::convergenceChanged, this,
            [this](double depth) {
                // updateSddWindow takes the level from params.convergence only while
                // autoConvergence is off, so the automatic mode is unchecked before the dragged
                // value is set.
                if (ui.autoConvergence && ui.autoConvergence->isChecked()) ui.autoConvergence->setChecked(false);
                // The control counts in hundredths of a depth. Rounding is needed because 0.29 *
                // 100.0 comes out just below 29, and a plain cast would make it 28.
                if (ui.convergence) ui.convergence->setValue(int(std::lround(depth * 100.0)));
                onParamChanged();
            },
            Qt::QueuedConnection);
        connect(
            window, &SddWindow::structureChanged, this,
            [this](double depth) {
                // The chart takes its structure level from the manual anchor only when
                // resolveDistance is on and objectFit is above zero. The drag therefore switches
                // the group on and raises the fit as well as setting the anchor.
                if (ui.structureDepthGroup && !ui.structureDepthGroup->isChecked())
                    ui.structureDepthGroup->setChecked(true);
                if (ui.objectFit) ui.objectFit->setValue(ui.objectFit->maximum());
                if (ui.anchorDepth) ui.anchorDepth->setValue(int(std::lround(depth * 100.0)));
                onParamChanged();
            },
            Qt::QueuedConnection);
        connect(window, &SddWindow::updateRequested, this, &MainWindow::updateSddWindow);
        connect(window, &SddWindow::objectLookupRequested, this, &MainWindow::lookupSddObject);
        // A name typed before the window existed is handed over once, here at creation; a name of
        // blanks counts as none.
        if (ui.objectName && !ui.objectName->text().trimmed().isEmpty())
            window->setObjectQuery(ui.objectName->text().trimmed());
    }
    if (hasImage()) {
        // Both calls are made for what they leave in img, and the depth returned is not used.
        // updateSddWindow reads the stars and the depth image from there and computes neither.
        prepareStars();
        cachedDepth();
    }
    // show() does nothing for a window that is already visible; hiding it first makes it appear
    // anew.
    window->hide();
    window->show();
    window->raise();
    updateSddWindow();
}

// Works out the whole state of the chart from img and doc and pushes it across. Nothing is kept
// between calls, so it can be called after any change, and while the window is hidden it costs
// nothing.
void MainWindow::updateSddWindow() {
    SddWindow* window = sddWindow();
    if (!visible(window)) return;
    const std::vector<qve::Star>& stars = img.stars;
    const size_t n = stars.size();
    // The fit's arrays are read with the star's index, so both must be exactly as long as
    // img.stars. A fit that belongs to a list of another length is ignored instead of being read
    // out of range.
    const bool catalogueMode = doc.params.starDepthModel == 3 && img.catalogFit.source.size() == n &&
                               img.catalogFit.distances.size() == n;
    // One source of distances is used at a time, and the catalogue goes first. With neither,
    // distances stays empty while depths is still filled.
    const bool ownMode = !catalogueMode && img.syntheticStarsInUse;

    std::vector<float> depths;
    std::vector<double> distances;
    for (size_t i = 0; i < n; ++i) {
        // Stars with a negative depth are left out of both lists, so that depths[i] and
        // distances[i] go on describing the same star.
        if (stars[i].depth < 0.0f) continue;
        depths.push_back(stars[i].depth);
        // A star the catalogue gave no distance is entered as 0.0, not skipped, because skipping
        // it would shift every later distance against its depth.
        if (catalogueMode)
            distances.push_back(img.catalogFit.source[i] ? img.catalogFit.distances[i] : 0.0);
        else if (ownMode)
            distances.push_back(double(stars[i].distancePc));
    }

    // An empty depth plane falls back to the playback depth. If that is empty too, the levels
    // derived from the image stay at -1.
    const qve::Image& depthImage = !img.depthPlane().empty() ? img.depthPlane() : img.playbackDepth;
    double convergenceLevel = depthImage.empty() ? -1.0 : qve::medianDepth(depthImage);
    double structureLevel = -1.0;
    // A manual anchor that is in use gives the structure level directly; otherwise the 0.8
    // percentile of the depth image stands in for it.
    if (doc.params.resolveDistance && doc.params.objectFit > 0)
        structureLevel = doc.params.manualAnchorDepth;
    else if (!depthImage.empty())
        structureLevel = qve::depthPercentile(depthImage, 0.8);
    // A convergence set by hand replaces the median, and does so even when there is no depth
    // image.
    if (!doc.params.autoConvergence) convergenceLevel = doc.params.convergence;

    bool hasFit = false;
    double slope = 0.0, intercept = 0.0;
    if (catalogueMode) {
        hasFit = qve::catalogDepthFit(stars, img.catalogFit, &slope, &intercept, nullptr, nullptr, nullptr, nullptr);
        // The chart gets zeros after a failed fit, whatever the call left in the two variables.
        if (!hasFit) slope = intercept = 0.0;
    } else if (ownMode) {
        // Least squares for log10(distance) = slope * depth + intercept. With 100 pc at depth 0
        // and 1000 pc at depth 1 the sums are count 2, sw 1, sww 1, sv 5 and svw 3. The
        // denominator is 1, the slope 6 - 5 = 1 and the intercept (5 - 1) / 2 = 2, which gives
        // back 100 pc at depth 0.
        double count = 0.0, sv = 0.0, sw = 0.0, sww = 0.0, svw = 0.0;
        for (size_t i = 0; i < depths.size(); ++i) {
            // The negated form skips NaN as well as zero and negative distances; their logarithm
            // would spoil every sum.
            if (!(distances[i] > 0.0)) continue;
            const double v = std::log10(distances[i]);
            const double w = depths[i];
            count += 1.0;
            sv += v;
            sw += w;
            sww += w * w;
            svw += v * w;
        }
        const double denominator = count * sww - sw * sw;
        // A single star, or several at one depth, define no line. Two stars at depth 0.5 give 2 *
        // 0.5 - 1 * 1 = 0, and the division would fail.
        if (count >= 2.0 && std::fabs(denominator) > 1e-12) {
            hasFit = true;
            slope = (count * svw - sv * sw) / denominator;
            intercept = (sv - slope * sw) / count;
        }
    }

    // -1 means there is no object to mark. If the distance cannot be turned into a depth, the 0.5
    // that depth starts with is dropped and not drawn.
    double objectDepth = -1.0;
    if (img.resolvedObjectPc > 0.0) {
        double depth = 0.5;
        if (distanceToDepth(img.resolvedObjectPc, &depth, nullptr)) objectDepth = depth;
    }

    std::vector<float> histogram;
    depthMapHistogram(histogram, 64);
    window->setDepthValues(histogram);
    // The chart can rely on distances being either empty or exactly as long as depths.
    window->setData(depths, convergenceLevel, structureLevel, distances, hasFit, slope, intercept, objectDepth,
                    img.resolvedObjectName, img.resolvedObjectPc);
}

// ---- Detected stars table ------------------------------------------------

void MainWindow::openStarTableWindow() {
    // The erasures are handed over before the rows are built. The forced refresh has to follow
    // show(), since a refresh of a hidden window returns at once; forcing it rebuilds the rows
    // even if neither key has changed.
    StarTableWindow* window = starTableWindow();
    if (!window) {
        window = new StarTableWindow(nullptr);
        // Takes the table out of Qt's count of windows that keep the program running, so a table
        // left open does not stop it from ending with the main window.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        toolWindows[kStarTableSlot] = window;
        connect(window, &StarTableWindow::locateRequested, this, [this](double x, double y) {
            if (!previewView) return;
            previewView->centerOnImagePoint(x, y, 1.0);
            previewView->setFocus();
        });
        connect(window, &StarTableWindow::erasuresChanged, this, [this](std::vector<qve::StarErasure> list) {
            // An edit made in the table goes straight into the document. No Erasures change is
            // emitted at this point, since that would hand the list back to the table and restart
            // its history.
            doc.params.starErasures = std::move(list);
            modified = true;
            onParamChanged();
        });
        // Erasures replaced by the document (a new image, a carry-over)
        // start the table's list and history afresh.
        connect(this, &MainWindow::documentChanged, window, [this, window](DocumentChanges what) {
            // One emission can carry several flags. The table is the context object of this
            // connection, so the captured pointer is not used after the table is deleted.
            if (what & DocumentChange::Erasures) window->setStarErasures(doc.params.starErasures);
            if (what & (DocumentChange::Solution | DocumentChange::Stars | DocumentChange::Erasures))
                refreshStarTableWindow();
        });
    }
    window->setStarErasures(doc.params.starErasures);
    window->show();
    refreshStarTableWindow(true);
    window->raise();
    window->activateWindow();
}

// There are three outcomes. An unchanged signature does nothing; a changed signature with an
// unchanged list key, as when only depths moved, restamps the existing rows; a changed list key,
// or force, builds the rows again.
void MainWindow::refreshStarTableWindow(bool force) {
    StarTableWindow* window = starTableWindow();
    if (!visible(window)) return;
    double checksum = 0.0;
    // The weight by position makes an exchange of two depths show: 0.2 and 0.6 give 0.2 + 1.2 =
    // 1.4, while 0.6 and 0.2 give 0.6 + 0.4 = 1.0.
    for (size_t i = 0; i < img.stars.size(); ++i) checksum += double(i + 1) * double(img.stars[i].depth);
    const QString signature = img.starsKey + QLatin1Char('|') + QString::number(img.stars.size()) +
                              QLatin1Char('|') + QString::fromStdString(img.catalogMatch.key) + QLatin1Char('|') +
                              QString::number(checksum, 'g', 17) + QLatin1Char('|') +
                              erasureKey(doc.params.starErasures) + QLatin1Char('|') + solutionKey(img.sourceWcs);
    if (!force && signature == starTableSignature) return;
    starTableSignature = signature;
    // Counts the refreshes that got past the signature, restamps as well as rebuilds.
    ++starTableFills;
    // What the table's thumbnails and the rows' sprite and erasure scans
    // depend on; the boxes guard against a list replaced under an unchanged
    // key.
    double boxes = 0.0;
    for (size_t i = 0; i < img.stars.size(); ++i) {
        const qve::Star& s = img.stars[i];
        // The differing weights keep exchanged values apart: x 10 and y 20 add 70, x 20 and y 10
        // add 50. The pixel count makes a star whose stored pixels appear or go away count as
        // changed.
        boxes += double(i + 1) * (s.x + 3.0 * s.y + 5.0 * s.boxX + 7.0 * s.boxY + 11.0 * s.boxW + 13.0 * s.boxH +
                                  17.0 * double(s.pixels.size()));
    }
    // The depths are left out of this key on purpose: they change the values in a row, not which
    // star the row belongs to.
    const QString listKey = img.starsKey + QLatin1Char('|') + img.syntheticStarsKey + QLatin1Char('|') +
                            QString::number(img.syntheticStarsInUse ? 1 : 0) + QLatin1Char('|') +
                            QString::number(img.stars.size()) + QLatin1Char('|') +
                            QString::fromStdString(img.catalogMatch.key) + QLatin1Char('|') +
                            erasureKey(doc.params.starErasures) + QLatin1Char('|') + solutionKey(img.sourceWcs) +
                            QLatin1Char('|') + QString::number(boxes, 'g', 17);
    const bool sameList = !force && !starTableListKey.isEmpty() && listKey == starTableListKey;
    if (!sameList) {
        starTableListKey = listKey;
        // The table reads the document's own list when it draws a sprite,
        // never a copy: whatever the list holds by then is checked against
        // the row, so a detection that replaced it before this refresh
        // shows no other star's sprite. img.stars keeps its address for the
        // window's life, and the table is deleted first.
        window->setStarSource(starSourceOver(&img.stars), buildStarTableRows(img.stars, img.catalogMatch,
                                                                           img.sourceWcs, &doc.params.starErasures));
        return;
    }
    // The rows the window already has are brought up to date from the current stars, and its star
    // source stays as it was set by the last rebuild.
    window->restampRows(restampStarTableRows(window->starRows(), img.stars, img.catalogMatch, img.sourceWcs,
                                             &doc.params.starErasures));
}

// ---- Manual solve --------------------------------------------------------

void MainWindow::openManualSolve() {
    // The work goes in stages: confirm, place points, keep the points, solve, install. Every
    // return before installPlateSolution leaves the image's present solution as it was.
    const QString title = QStringLiteral("Manual solve");
    if (!hasImage()) {
        Dialogs::information(this, title, QStringLiteral("Open an image first."));
        return;
    }
    // Anything but a plain Yes keeps the solution, and No is the preselected button.
    if (img.sourceWcs.valid) {
        const auto answer = Dialogs::question(
            this, title,
            QStringLiteral("This image already has a sky location.\n\nA manual solve replaces it. Discard the current "
                           "solution and solve manually?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            statusBar()->showMessage(QStringLiteral("Manual solve canceled; the existing sky location was kept."));
            return;
        }
    }

    QList<ReferencePoint> points;
    // The two point types order their fields differently: the name comes last in ReferencePoint
    // but before ra and dec in ManualSolvePoint. Both are filled by position, so a reordered field
    // has to be followed here and in the loop that stores them back.
    for (const ManualSolvePoint& p : tied.manualPoints) points.append({p.x, p.y, p.ra, p.dec, p.name});
    // The same size goes to the dialog and to the solver, so the points and the solution refer to
    // one pixel grid.
    const int width = img.sourceImagePixels.width;
    const int height = img.sourceImagePixels.height;
    int result = QDialog::Rejected;
    {
        ManualSolveWindow dialog(sourcePicture(), width, height, &points, this);
        result = dialog.exec();
        // Points placed and then cancelled are offered again next time.
        points = dialog.points();
    }
    // The stored list is replaced even after a cancel, so points the user removed stay removed.
    tied.manualPoints.clear();
    for (const ReferencePoint& p : points) tied.manualPoints.push_back({p.x, p.y, p.name, p.ra, p.dec});
    // The points are already stored by now, so leaving with fewer than three of them loses none.
    if (result != QDialog::Accepted || points.size() < 3) return;

    std::vector<qve::ReferencePoint> solverPoints;
    // The solver has its own ReferencePoint in namespace qve, a different type from the dialog's,
    // and it is filled without the name.
    for (const ReferencePoint& p : points) solverPoints.push_back({p.x, p.y, p.ra, p.dec});
    qve::Wcs wcs;
    const qve::SolveResult solved = qve::solveFromReferencePoints(solverPoints, width, height, &wcs);
    const QString message = QString::fromStdString(solved.message);
    if (!solved.ok) {
        Dialogs::warning(this, title, message);
        statusBar()->showMessage(QStringLiteral("Manual solve failed: ") + message);
        return;
    }
    // The solution goes in before the name, the catalogue status and the picture are refreshed, so
    // that these work from the new one. The closing message box blocks until it is dismissed and
    // therefore comes after the render.
    installPlateSolution(wcs);
    const QString report = QStringLiteral("Manual solve: center RA=%1 Dec=%2, %3\"/px, rotation %4 deg%5, %6 points, "
                                          "RMS %7\".")
                               .arg(solved.centerRA, 0, 'f', 4)
                               .arg(solved.centerDec, 0, 'f', 4)
                               .arg(solved.scaleArcsec, 0, 'f', 3)
                               .arg(solved.rotationDeg, 0, 'f', 1)
                               .arg(solved.flipped ? QStringLiteral(" (flipped)") : QString())
                               .arg(solved.matchedStars)
                               .arg(solved.rmsArcsec, 0, 'f', 2);
    statusBar()->showMessage(report);
    autoFillObjectName();
    updateCatalogDepthStatus();
    renderNow();
    Dialogs::information(this, title, report);
}

// ---- Preferences and the catalogues --------------------------------------

void MainWindow::openPreferences() {
    // The signals are handled while the dialog is still open, so a changed model or catalogue
    // takes effect without waiting for it to close. The connections end with the dialog.
    PreferencesDialog dialog(this);
    connect(&dialog, &PreferencesDialog::aiModelChanged, this, [this] {
        // The dialog only stores the path; the separation reads it from here.
        QString model = aiModelPath();
        // An empty setting stands for the model file that lies beside the program's executable.
        if (model.isEmpty()) model = QCoreApplication::applicationDirPath() + QStringLiteral("/qv_stls.onnx");
        StarlessAI::setModelPath(model.toStdString());
        // The separation at hand came from the previous model. It has to be marked as not done
        // before a render is asked for, or it would still count as finished.
        img.aiSeparationDone = false;
        ++documentGeneration;
        refreshAiAvailability();
        if (ui.aiStarSeparation && ui.aiStarSeparation->isChecked()) onParamChanged();
    });
    connect(&dialog, &PreferencesDialog::catalogChanged, this, &MainWindow::onRealDepthCatalogChanged);
    connect(&dialog, &PreferencesDialog::aiDepthModelChanged, this, [this] {
        // No default path is filled in here, unlike for the star separation: an empty setting is
        // passed on as it is. A render is asked for only if the depth model carries some weight.
        AiDepth::setModelPath(aiDepthModelPath().toStdString());
        AiDepth::release();
        refreshAiDepthWeight();
        if (doc.params.aiDepthWeight > 0) onParamChanged();
    });
    connect(&dialog, &PreferencesDialog::toolbarGroupsChanged, this, &MainWindow::applyToolbarGroups);
    dialog.exec();
    // The percent setting has no signal connected above, so it is read again after every close,
    // however the dialog ended.
    applyPercentDisplay();
}

namespace {

// What both catalogue changes forget; the next render reopens from settings.
void forgetCatalogue(qve::StarCatalogSet& set, QString& path, QString& status, QString& note,
                     qve::StarCatalogMatch& match, QString& depthKey, QString& syntheticKey) {
    // The two keys go together with the catalogue, because depths and synthetic stars made from
    // the old one have to be made again.
    set = qve::StarCatalogSet();
    path.clear();
    status.clear();
    note.clear();
    match = qve::StarCatalogMatch();
    depthKey.clear();
    syntheticKey.clear();
}

}  // namespace

// Does more than onRealDepthCatalogChanged: it also drops the pack folder, raises the document
// generation, and asks for a render whenever an image is open, whether or not the catalogue is in
// use.
void MainWindow::onStarPackInstalled() {
    forgetCatalogue(catalogSet, catalogPath, img.realDepthStatus, catalogNote, img.catalogMatch, img.depthKey,
                    img.syntheticStarsKey);
    catalogPackDir.clear();
    ++documentGeneration;
    if (hasImage()) onParamChanged();
}

void MainWindow::onRealDepthCatalogChanged() {
    forgetCatalogue(catalogSet, catalogPath, img.realDepthStatus, catalogNote, img.catalogMatch, img.depthKey,
                    img.syntheticStarsKey);
    // Depth model 3 is the one that takes catalogue distances. Without it and without synthetic
    // stars the picture does not depend on the catalogue, so no render is asked for.
    if (doc.params.starDepthModel == 3 || doc.params.syntheticStarsEnabled) onParamChanged();
}

void MainWindow::openStarPackDialog() {
    StarPackDialog dialog(this);
    connect(&dialog, &StarPackDialog::catalogInstalled, this, &MainWindow::onStarPackInstalled);
    dialog.exec();
}

// Switches the spin boxes between 0 to 1 and 0 to 100 while the fraction they stand for stays the
// same. All values are read as fractions first, while showPercentValues still names the unit they
// are in; flipping the flag earlier would scale them wrongly.
void MainWindow::applyPercentDisplay() {
    const bool percent = showPercent();
    std::vector<double> fractions;
    fractions.reserve(fractionSpinBoxes.size());
    for (const QDoubleSpinBox* box : fractionSpinBoxes)
        fractions.push_back(showPercentValues ? box->value() / 100.0 : box->value());
    showPercentValues = percent;
    for (size_t i = 0; i < fractionSpinBoxes.size(); ++i) {
        QDoubleSpinBox* box = fractionSpinBoxes[i];
        // Without the blocker the new range and value would send valueChanged, and a mere change
        // of unit would pass for an edit.
        const QSignalBlocker block(box);
        if (percent) {
            // No decimals on a percentage is as fine as two on a fraction, so 0.35 becomes 35 and
            // returns as 0.35. The range is widened before the value is set, since 35 would be cut
            // to 1 under the old one.
            box->setDecimals(0);
            box->setRange(0.0, 100.0);
            box->setSingleStep(5.0);
            box->setSuffix(QStringLiteral("%"));
            box->setValue(fractions[i] * 100.0);
        } else {
            box->setDecimals(2);
            // Narrowing the range cuts a box showing 35 to 1; the fraction saved beforehand then
            // puts 0.35 back.
            box->setRange(0.0, 1.0);
            box->setSingleStep(0.05);
            box->setSuffix(QString());
            box->setValue(fractions[i]);
        }
    }
    refreshPercentRows();
    // Sent after the loop, when every box already shows the new unit, so a listener finds no
    // mixture.
    emit documentChanged(DocumentChange::Units);
}

void MainWindow::warnIfNoFfmpeg() {
    if (ffmpegAvailable()) return;
    QSettings settings;
    if (settings.value(QStringLiteral("ffmpeg/warnDismissed"), false).toBool()) return;
    // The answer is compared with an index into this list, so opening Preferences depends on that
    // entry staying first.
    const QVector<Dialogs::Choice> choices = {
        {QStringLiteral("Open Preferences..."), QMessageBox::ActionRole},
        {QString(), QMessageBox::AcceptRole, QMessageBox::Ok},
    };
    bool dismissed = false;
    const int chosen = Dialogs::chooseWithCheckBox(
        this, QMessageBox::Information, QStringLiteral("ffmpeg not found"),
        QStringLiteral("ffmpeg was not found on your PATH."),
        QStringLiteral("It is required for MP4 / video export. Point Quarvel at your ffmpeg executable in Edit > "
                       "Preferences. Everything else works without it.\n\nYou can turn this reminder off or back on "
                       "at any time under Edit > Preferences > Video export."),
        choices, 1, QStringLiteral("Don't remind me again"), &dismissed);
    // The choice is stored whichever button closed the box, and before Preferences opens, so the
    // dialog can show the new state.
    if (dismissed) settings.setValue(QStringLiteral("ffmpeg/warnDismissed"), true);
    if (chosen == 0) openPreferences();
}

// ---- Stars + starless pair -----------------------------------------------

void MainWindow::openStarlessStarsPair() {
    // The paths are copied out and the dialog is destroyed before loading begins. A cancel ends
    // quietly, while an accepted dialog with one path missing gets a warning, as the pair needs
    // both images.
    QString starless, stars;
    {
        LoadStarlessStarsDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted) return;
        starless = dialog.starlessPath();
        stars = dialog.starsPath();
    }
    if (starless.isEmpty() || stars.isEmpty()) {
        Dialogs::warning(this, QStringLiteral("Load Stars + Starless"),
                         QStringLiteral("Select both a starless image and a stars-only image."));
        return;
    }
    loadStarlessStarsPair(starless, stars);
}
