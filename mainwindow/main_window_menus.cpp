// The menu bar: File, Edit, View, Window and Help, each action in its
// place with its text, shortcut, check state and enable rule. Commands
// whose windows and jobs are not part of the program yet stand in their
// place with their texts and rules and are connected by those commands.
#include "mainwindow/main_window.h"

#include "animation/flight_path.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "app/tool_icons.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_overlay_filter.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>

namespace {

// Without a tooltip the call is left out, because Qt then derives one from the action's text and
// an empty string would add nothing.
QAction* addCommand(QMenu* menu, const QString& text, const QString& tooltip = {}) {
    QAction* action = menu->addAction(text);
    if (!tooltip.isEmpty()) action->setToolTip(tooltip);
    return action;
}

// A row of the View menu; the mode travels in the action's data, so the handler can tell which row
// was picked without comparing texts.
struct ViewRow {
    const char* text;
    int mode;
};

// The order here is the order in the menu. Texts are read as Latin-1, so a character outside that
// set would come out wrong.
constexpr ViewRow kViewRows[] = {
    {"Original image", OutputMode::Source},
    {"Depth map", OutputMode::DepthMap},
    {"Anaglyph (red/cyan)", OutputMode::Anaglyph},
    {"Side-by-side stereo", OutputMode::SideBySide},
    {"Starless image", OutputMode::Starless},
    {"Stars only", OutputMode::StarsOnly},
    {"Starless + synthetic stars", OutputMode::StarlessSynthetic},
};

// Both tips stand here because refreshEditMenu swaps them on the same action, depending on the
// kind of path loaded.
const char* const kRescaleTip =
    "Script Coordinates Converter: rescale the flyby path's literal x,y coordinates from one image size to another.";
const char* const kRescale3dTip = "Not used by a 3D flight: its coordinates are world units, not image pixels.";

}  // namespace

// Builds the menus from left to right and keeps in members the actions whose state changes later.
// It has to run before refreshEditMenu, which uses several of those members without a null test.
void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();

    // File.
    QMenu* fileMenu = bar->addMenu(QStringLiteral("&File"));
    QAction* newAction = addCommand(fileMenu, QStringLiteral("&New"),
                                    QStringLiteral("Discard everything and start fresh, as if the app had just launched."));
    // Standard keys let Qt choose the platform's own shortcut rather than fixing one here.
    newAction->setShortcut(QKeySequence::New);
    connect(newAction, &QAction::triggered, this, &MainWindow::newDocument);
    memorizeThemedIcon(newAction, qvicon::newFile);
    fileMenu->addSeparator();

    QAction* openAction = addCommand(fileMenu, QStringLiteral("&Open Image..."));
    openAction->setShortcut(QKeySequence::Open);
    connect(openAction, &QAction::triggered, this, &MainWindow::openImage);
    memorizeThemedIcon(openAction, qvicon::openImage);

    recentMenu = fileMenu->addMenu(QStringLiteral("Open &Recent"));
    // A submenu shows its icon through the action that stands for it in the parent menu, so that
    // action is the one registered.
    memorizeThemedIcon(recentMenu->menuAction(), qvicon::recent);
    // Migration comes before the first build, so the submenu is filled from entries already
    // carried over.
    migrateRecentFiles();
    buildRecentMenu();

    exportViewAction = addCommand(fileMenu, QStringLiteral("&Export Current View..."));
    memorizeThemedIcon(exportViewAction, qvicon::saveView);
    connect(exportViewAction, &QAction::triggered, this, &MainWindow::saveImage);
    fileMenu->addSeparator();

    QAction* openProjectAction = addCommand(fileMenu, QStringLiteral("Open &Project..."));
    connect(openProjectAction, &QAction::triggered, this, &MainWindow::openProject);
    memorizeThemedIcon(openProjectAction, qvicon::loadProject);
    saveProjectAction = addCommand(fileMenu, QStringLiteral("Save Pro&ject"));
    saveProjectAction->setShortcut(QKeySequence::Save);
    // Starts disabled, and the refresh below sets the real state. A disabled action ignores its
    // shortcut as well, so this state decides whether the Save key works even while the menu is
    // closed.
    saveProjectAction->setEnabled(false);
    connect(saveProjectAction, &QAction::triggered, this, &MainWindow::saveProjectDirect);
    refreshSaveProjectAction();
    // Refreshed again just before the menu appears, which covers changes that did not trigger a
    // refresh themselves.
    connect(fileMenu, &QMenu::aboutToShow, this, &MainWindow::refreshSaveProjectAction);
    memorizeThemedIcon(saveProjectAction, qvicon::saveProject);
    QAction* saveAsAction = addCommand(fileMenu, QStringLiteral("Save Project &As..."));
    connect(saveAsAction, &QAction::triggered, this, &MainWindow::saveProject);
    memorizeThemedIcon(saveAsAction, qvicon::saveProject);
    fileMenu->addSeparator();

    QAction* exportParallaxAction = addCommand(fileMenu, QStringLiteral("&Export Parallax Motion..."));
    connect(exportParallaxAction, &QAction::triggered, this, &MainWindow::exportAnimation);
    memorizeThemedIcon(exportParallaxAction, qvicon::parallaxExport);
    QAction* exportFlybyAction = addCommand(fileMenu, QStringLiteral("Export &Flyby..."));
    connect(exportFlybyAction, &QAction::triggered, this, &MainWindow::exportFlyby);
    memorizeThemedIcon(exportFlybyAction, qvicon::flybyExport);
    QAction* exportVr180Action = addCommand(fileMenu, QStringLiteral("Export &VR180 (stereo pair)..."));
    connect(exportVr180Action, &QAction::triggered, this, &MainWindow::exportVR180);
    memorizeThemedIcon(exportVr180Action, qvicon::vr180);
    QAction* exportSpatialAction = addCommand(fileMenu, QStringLiteral("Export &Apple Spatial (stereo pair)..."));
    connect(exportSpatialAction, &QAction::triggered, this, &MainWindow::exportAppleSpatial);
    memorizeThemedIcon(exportSpatialAction, qvicon::appleSpatial);
    fileMenu->addSeparator();

    QAction* exitAction = addCommand(fileMenu, QStringLiteral("E&xit"));
    exitAction->setShortcut(QKeySequence::Quit);
    // Goes through QWidget::close, so the window's close event runs and may still refuse; quitting
    // the application directly would be a different path.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    memorizeThemedIcon(exitAction, qvicon::exit);

    // Edit.
    QMenu* editMenu = bar->addMenu(QStringLiteral("&Edit"));
    // The enable rules of this menu are worked out each time it is about to open, so between
    // openings its actions may show an older state.
    connect(editMenu, &QMenu::aboutToShow, this, &MainWindow::refreshEditMenu);
    rescaleFlybyAction = addCommand(editMenu, QStringLiteral("Rescale flyby &coordinates..."), kRescaleTip);
    memorizeThemedIcon(rescaleFlybyAction, qvicon::rescaleScript);
    connect(rescaleFlybyAction, &QAction::triggered, this, &MainWindow::rescaleFlybyScript);
    blendStarsAction = addCommand(editMenu, QStringLiteral("&Blend starless and stars"),
                                  QStringLiteral("Merge the separate starless and stars layers into a single image, "
                                                 "so the normal star controls apply again."));
    // Stays disabled until layers to blend exist. refreshEditMenu does not touch this action, so
    // the code that gains or loses those layers has to switch it.
    blendStarsAction->setEnabled(false);
    connect(blendStarsAction, &QAction::triggered, this, &MainWindow::blendStarlessStars);
    memorizeThemedIcon(blendStarsAction, qvicon::blendStars);
    editMenu->addSeparator();

    loadFlybyScriptAction = addCommand(
        editMenu, QStringLiteral("Load flyby script..."),
        QStringLiteral("Load a flyby path or script (.qvsc, .txt, .flyby). Either kind of path is accepted, "
                       "including a 3D flight."));
    memorizeThemedIcon(loadFlybyScriptAction, qvicon::rescaleScript);
    connect(loadFlybyScriptAction, &QAction::triggered, this, &MainWindow::loadFlybyScript);
    // The html tags make Qt treat the tip as rich text, which it wraps; a plain tip of this length
    // would run across the screen in one line.
    loadFlight3DAction = addCommand(
        editMenu, QStringLiteral("Load 3D flight path..."),
        QStringLiteral("<html>Fly a true 3D camera through the image as a particle cloud, with the stars placed by "
                       "the Star depth model. Uses the depth map and stars you already have.</html>"));
    memorizeThemedIcon(loadFlight3DAction, qvicon::load3dFlight);
    connect(loadFlight3DAction, &QAction::triggered, this, &MainWindow::loadFlight3DPath);
    clearFlight3DAction = addCommand(editMenu, QStringLiteral("Clear 3D flight path"),
                                     QStringLiteral("Return to the ordinary flyby."));
    memorizeThemedIcon(clearFlight3DAction, qvicon::clear3dFlight);
    connect(clearFlight3DAction, &QAction::triggered, this, &MainWindow::clearFlight3DPath);
    editMenu->addSeparator();

    loadColorDepthAction = addCommand(editMenu, QStringLiteral("Load color depth profile..."));
    connect(loadColorDepthAction, &QAction::triggered, this, &MainWindow::loadColorDepthProfile);
    memorizeThemedIcon(loadColorDepthAction, qvicon::colorDepthProfile);
    saveColorDepthAction = addCommand(editMenu, QStringLiteral("Save color depth profile..."));
    connect(saveColorDepthAction, &QAction::triggered, this, &MainWindow::saveColorDepthProfile);
    memorizeThemedIcon(saveColorDepthAction, qvicon::colorDepthProfile);
    // Filled once now, so the submenu is not empty at first, and rebuilt each time it opens, so
    // presets added or removed since then show correctly.
    presetsMenu = editMenu->addMenu(QStringLiteral("&Presets"));
    connect(presetsMenu, &QMenu::aboutToShow, this, &MainWindow::buildPresetsMenu);
    buildPresetsMenu();
    editMenu->addSeparator();

    manualSolveAction = addCommand(editMenu, QStringLiteral("&Manual solve..."),
                                   QStringLiteral("Locate the image in the sky by clicking and naming known objects, "
                                                  "when the automatic solver cannot."));
    memorizeThemedIcon(manualSolveAction, qvicon::manualSolve);
    editMenu->addSeparator();
    QAction* preferencesAction = addCommand(editMenu, QStringLiteral("&Preferences..."));
    preferencesAction->setShortcut(QKeySequence::Preferences);
    memorizeThemedIcon(preferencesAction, qvicon::preferences);
    connect(preferencesAction, &QAction::triggered, this, &MainWindow::openPreferences);

    // View.
    QMenu* viewMenu = bar->addMenu(QStringLiteral("&View"));
    // Exclusive, so choosing one view unchecks the others.
    outputModeGroup = new QActionGroup(this);
    outputModeGroup->setExclusive(true);
    for (const ViewRow& row : kViewRows) {
        QAction* action = viewMenu->addAction(QString::fromLatin1(row.text));
        action->setCheckable(true);
        action->setData(row.mode);
        outputModeGroup->addAction(action);
        // The anaglyph is the starting mode. Checking it here does not run the mode handler, since
        // the group's triggered signal answers to the user and not to setChecked; code that
        // changes the mode by checking an action must update the view itself.
        if (row.mode == OutputMode::Anaglyph) action->setChecked(true);
        // Kept in a member because this view starts disabled and is enabled later, unlike the
        // other rows.
        if (row.mode == OutputMode::StarlessSynthetic) {
            synthStarsViewAction = action;
            action->setEnabled(false);
        }
    }
    connect(outputModeGroup, &QActionGroup::triggered, this, &MainWindow::onOutputModeChanged);
    viewMenu->addSeparator();

    starOverlayAction = addCommand(
        viewMenu, QStringLiteral("Star &overlay"),
        QStringLiteral("<html>Show the source image with rings around the detected stars. In Real depth (Catalog) "
                       "mode: green = Gaia-matched, cyan = Hipparcos-matched, amber = unmatched. In every other "
                       "star-depth mode, there is no catalog cross-match, so every detected star gets an amber "
                       "ring.</html>"));
    starOverlayAction->setCheckable(true);
    starOverlayAction->setEnabled(false);
    // Connected to toggled rather than triggered, so checking the action from code has the same
    // effect as a click. The overlay filter below relies on that.
    connect(starOverlayAction, &QAction::toggled, this, &MainWindow::onStarOverlayToggled);

    ringSpotlightAction = addCommand(
        viewMenu, QStringLiteral("Ring only near the &pointer"),
        QStringLiteral("<html>Ring only the stars near the mouse pointer, instead of all of them at once. Useful on "
                       "a crowded field, where thousands of rings overlap into a solid wash: nothing is filtered "
                       "out, so sweeping the pointer reaches every star. Zooming in works too - the rings keep "
                       "their size on screen while the stars spread apart.</html>"));
    ringSpotlightAction->setCheckable(true);
    // Stores the choice and passes it to the preview, which may not exist yet while the menus are
    // being built.
    connect(ringSpotlightAction, &QAction::toggled, this, [this](bool on) {
        setStarRingSpotlight(on);
        if (previewView) previewView->setRingSpotlight(on, 150);
    });
    // Set after the connection on purpose: a stored "on" then runs the handler and reaches the
    // preview. A stored "off" equals the action's initial state, so no signal is sent.
    ringSpotlightAction->setChecked(starRingSpotlight());
    memorizeThemedIcon(ringSpotlightAction, qvicon::ringSpotlight);
    viewMenu->addSeparator();

    // Checkable so that the entry can show whether playback is running; kept in a member, like the
    // flyby entry after it, so other code can set that mark.
    playWiggleAction = addCommand(viewMenu, QStringLiteral("Play parallax motion"));
    playWiggleAction->setCheckable(true);
    playFlybyAction = addCommand(viewMenu, QStringLiteral("Play flyby"));
    playFlybyAction->setCheckable(true);
    viewMenu->addSeparator();
    QAction* locateAction = addCommand(
        viewMenu, QStringLiteral("&Locate in the Sky..."),
        QStringLiteral("Find this image's position in the sky, so the real depth features can use it."));
    memorizeThemedIcon(locateAction, qvicon::locateInSky);
    connect(locateAction, &QAction::triggered, this, &MainWindow::plateSolveImage);

    // The filter menu only opens from the toolbar's drop arrow.
    starOverlayMenu = new QMenu(QStringLiteral("Star overlay shows"), this);
    // Exclusive like the view modes: the rings follow one filter at a time, and picking another
    // clears the previous mark.
    starOverlayFilterGroup = new QActionGroup(this);
    starOverlayFilterGroup->setExclusive(true);
    // The filter value goes into each action's data and is read back when one is chosen, so a new
    // row here needs no change in the handler.
    const struct {
        const char* text;
        int filter;
        const char* tooltip;
    } filters[] = {
        {"All", StarOverlayAll, "Every detected star: cataloged ones and the rest."},
        {"Known stars", StarOverlayKnown, "Only stars matched to a catalog - the ones carrying a real distance."},
        {"Unknown stars", StarOverlayUnknown, "Only stars with no catalog match, which are given a synthetic depth."},
    };
    for (const auto& row : filters) {
        QAction* action = starOverlayMenu->addAction(QString::fromLatin1(row.text));
        action->setCheckable(true);
        action->setData(row.filter);
        action->setToolTip(QString::fromLatin1(row.tooltip));
        // Marks the filter already in force, so the menu agrees with the rings from the start.
        action->setChecked(row.filter == starOverlayFilter);
        starOverlayFilterGroup->addAction(action);
    }
    // Qt menus hide the tooltips of their actions unless told otherwise, and the explanations of
    // the three filters are given only there.
    starOverlayMenu->setToolTipsVisible(true);
    connect(starOverlayFilterGroup, &QActionGroup::triggered, this, [this](QAction* action) {
        // If the overlay is already on, checking it again would send no signal, so the picture is
        // redrawn directly. If it is off, checking it emits toggled, and onStarOverlayToggled
        // takes over. With the overlay on and "Known stars" picked, the first way applies.
        starOverlayFilter = action->data().toInt();
        // Choosing what the rings show always ends with the rings shown.
        if (!starOverlayAction || starOverlayAction->isChecked())
            renderNow();
        else
            starOverlayAction->setChecked(true);
    });

    // Window.
    windowMenu = bar->addMenu(QStringLiteral("&Window"));
    // A tool window can be closed with its own button, which tells this menu nothing, so the check
    // marks are read afresh whenever it opens.
    connect(windowMenu, &QMenu::aboutToShow, this, &MainWindow::syncWindowActions);
    // The six tool windows come with their own commands; until those are
    // connected an entry only shows whether its window is open.
    addWindowAction(QStringLiteral("&Flyby Editor..."), flybyEditorAction, [this] { openFlybyEditor(); },
                    qvicon::flybyEdit);
    addWindowAction(QStringLiteral("&Script Editor..."), scriptEditorAction, [this] { openScriptEditor(); },
                    qvicon::scriptEdit);
    addWindowAction(QStringLiteral("&Depth Modeling Editor..."), depthEditorAction, [this] { openDepthEditor(); },
                    qvicon::depthGradient);
    // The empty function is allowed: addWindowAction tests it before calling, and a click then
    // only puts the check mark back to the real state.
    addWindowAction(QStringLiteral("Star &Distance Distribution..."), sddAction, {}, qvicon::starDistribution);
    addWindowAction(QStringLiteral("&Live View..."), liveViewAction, {}, qvicon::load3dFlight);
    addWindowAction(QStringLiteral("Detected stars &table..."), starTableAction, {}, qvicon::starTable);

    // Help.
    QMenu* helpMenu = bar->addMenu(QStringLiteral("&Help"));
    QAction* helpAction = addCommand(helpMenu, QStringLiteral("Quarvel Studio &Help"));
    helpAction->setShortcut(QKeySequence::HelpContents);
    connect(helpAction, &QAction::triggered, this, &MainWindow::openHelp);
    memorizeThemedIcon(helpAction, qvicon::help);
    QAction* updatesAction = addCommand(helpMenu, QStringLiteral("Check for &Updates..."));
    // A lambda rather than a direct connection, since triggered would otherwise pass its own
    // checked flag, false here, as the argument.
    connect(updatesAction, &QAction::triggered, this, [this] { checkForUpdates(true); });
    memorizeThemedIcon(updatesAction, qvicon::checkUpdates);
    QAction* starPackAction = addCommand(helpMenu, QStringLiteral("&Extended Star Catalog..."));
    connect(starPackAction, &QAction::triggered, this, &MainWindow::openStarPackDialog);
    memorizeThemedIcon(starPackAction, qvicon::starCatalog);
    helpMenu->addSeparator();
    QAction* aboutAction = addCommand(helpMenu, QStringLiteral("&About Quarvel Studio..."));
    // Uses the application's icon as it is, so it is not registered with the themed ones.
    aboutAction->setIcon(QApplication::windowIcon());
    connect(aboutAction, &QAction::triggered, this, &MainWindow::openAboutDialog);
}

// Adds an entry to windowMenu, which must exist by then, and stores the action in the member given
// by reference, where syncWindowActions finds it later.
void MainWindow::addWindowAction(const QString& text, QAction*& member, const std::function<void()>& open,
                                 const char* icon) {
    member = windowMenu->addAction(text);
    member->setCheckable(true);
    // The function is captured by value because the reference parameter no longer exists when the
    // entry is clicked. Qt flips the check mark on each click by itself: clicking the entry of an
    // open window clears it although the window stays open, and the sync afterwards sets it again.
    connect(member, &QAction::triggered, this, [this, open] {
        if (open) open();
        syncWindowActions();
    });
    memorizeThemedIcon(member, icon);
}

// The position in this list is the index into toolWindows, so the two orders have to stay the
// same; the live view, for instance, is fifth here and uses slot 4. A new tool window must be
// added at the same place in both.
void MainWindow::syncWindowActions() {
    const std::array<QAction*, 6> actions = {flybyEditorAction, scriptEditorAction, depthEditorAction,
                                             sddAction,         liveViewAction,     starTableAction};
    // A window that was closed but not destroyed still has its pointer, so being visible is what
    // counts as open. Either pointer may be null: actions not yet created are skipped, and a slot
    // without a window reads as unchecked.
    for (size_t i = 0; i < actions.size(); ++i)
        if (actions[i]) actions[i]->setChecked(toolWindows[i] && toolWindows[i]->isVisible());
}

// Derives the state of the Edit menu from the document alone and changes nothing in it, so it can
// be called at any time once the menus are built.
void MainWindow::refreshEditMenu() {
    const bool image = hasImage();
    const QString script = doc.flybyScript.trimmed();
    // A blank script is ruled out before the text is examined, so it counts as neither a flight
    // nor a path to rescale.
    const bool flight = !script.isEmpty() && qve::isFlight3DScript(script.toStdString());
    // Needs an image, a script and pixel coordinates. A 3D flight fails the last condition, and
    // the tooltip changes with it to say why the entry is grey.
    rescaleFlybyAction->setEnabled(image && !script.isEmpty() && !flight);
    rescaleFlybyAction->setToolTip(QString::fromLatin1(flight ? kRescale3dTip : kRescaleTip));
    loadFlybyScriptAction->setEnabled(image);
    loadFlight3DAction->setEnabled(image);
    // Asks whether a 3D flight is in force rather than what the script text says, since leaving
    // that mode is what the command does.
    clearFlight3DAction->setEnabled(image && flybyIs3D);
    loadColorDepthAction->setEnabled(image);
    // The colour-depth group of the control panel carries its title as its
    // object name; without it there is nothing to save.
    const auto* colorDepthGroup = findChild<QGroupBox*>(QStringLiteral("Color depth"));
    // The entry is hidden, not just greyed, unless the group exists and is ticked. Loading a
    // profile stays available either way, so a profile can be brought in while the group is off.
    saveColorDepthAction->setVisible(colorDepthGroup && colorDepthGroup->isCheckable() && colorDepthGroup->isChecked());
    saveColorDepthAction->setEnabled(image);
    manualSolveAction->setEnabled(image);
}
