// The row of icon buttons above the splitter, in six groups the user can
// hide, and the re-colouring of every themed icon of the window. Buttons
// that stand for a menu command take its action, so both share one state.
#include "mainwindow/main_window.h"

#include "app/theme_manager.h"
#include "app/tool_icons.h"
#include "mainwindow/output_mode.h"

#include <QAction>
#include <QHBoxLayout>
#include <QSettings>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kButtonSize = 34;
// The gap is a spacer in the row's layout and not part of the group's own widget.
constexpr int kGroupGap = 14;

// Moves the given buttons from the row into a widget of their own, so that one setVisible call
// hides them together. The members appear in list order and the groups in the order of the calls.
// Qt's parent chain owns them all: the row owns the group, and the group its members.
QWidget* makeGroup(QWidget* row, QHBoxLayout* rowLayout, const std::vector<QWidget*>& members) {
    auto* group = new QWidget(row);
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (QWidget* member : members) {
        member->setParent(group);
        layout->addWidget(member);
    }
    rowLayout->addWidget(group);
    rowLayout->addSpacing(kGroupGap);
    return group;
}

}  // namespace

// Builds the row from left to right and keeps a pointer to each group for applyToolbarGroups. The
// menu actions handed to the buttons are read at this moment, so they must have been created
// before this runs.
QWidget* MainWindow::buildMainToolbar() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("mainToolbar"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(3);

    // Buttons start as children of the row and are moved by makeGroup. Each call also passes
    // themedButtons, the list that applyIconTheme later hands on for re-colouring. A button with a
    // null action needs its own click connection.
    const auto button = [&](const char* svg, const char* tip, bool checkable, QAction* action) {
        return toolButton(row, svg, kButtonSize, QString::fromLatin1(tip), checkable, themedButtons, action);
    };
    // The export, project, editor and tool-window commands connect their
    // buttons when they exist; until then the buttons stand inert.
    QToolButton* openButton = button(qvicon::openImage, "Open image...", false, nullptr);
    connect(openButton, &QToolButton::clicked, this, &MainWindow::openImage);
    exportViewButton = button(qvicon::saveView, "Export current view...", false, nullptr);
    QToolButton* openProjectButton = button(qvicon::loadProject, "Open project...", false, nullptr);
    connect(openProjectButton, &QToolButton::clicked, this, &MainWindow::openProject);
    QToolButton* saveProjectButton = button(qvicon::saveProject, "Save project", false, saveProjectAction);
    toolbarGroupLoadSave = makeGroup(row, layout, {openButton, exportViewButton, openProjectButton, saveProjectButton});

    connect(exportViewButton, &QToolButton::clicked, this, &MainWindow::saveImage);
    QToolButton* exportParallaxButton = button(qvicon::parallaxExport, "Export parallax motion...", false, nullptr);
    connect(exportParallaxButton, &QToolButton::clicked, this, &MainWindow::exportAnimation);
    QToolButton* exportVr180Button = button(qvicon::vr180, "Export VR180 (stereo pair)...", false, nullptr);
    connect(exportVr180Button, &QToolButton::clicked, this, &MainWindow::exportVR180);
    QToolButton* exportFlybyButton = button(qvicon::flybyExport, "Export flyby...", false, nullptr);
    connect(exportFlybyButton, &QToolButton::clicked, this, &MainWindow::exportFlyby);
    // The order of this list decides the layout, not the order of creation: the flyby button
    // stands before VR180 although it was made after it.
    toolbarGroupExport = makeGroup(row, layout,
                                   {exportParallaxButton, exportFlybyButton,
                                    exportVr180Button});

    // One entry per view button, in display order. The mode selects the menu action that the
    // button shares, so a new view needs an action that outputModeAction can find.
    const struct {
        const char* svg;
        const char* tip;
        int mode;
    } views[] = {
        {qvicon::sourceImage, "Original image", OutputMode::Source},
        {qvicon::depthGradient, "Depth map", OutputMode::DepthMap},
        {qvicon::anaglyph, "Anaglyph (red/cyan)", OutputMode::Anaglyph},
        {qvicon::sideBySide, "Side-by-side stereo", OutputMode::SideBySide},
        {qvicon::starless, "Starless image", OutputMode::Starless},
        {qvicon::starsOnly, "Stars only", OutputMode::StarsOnly},
        {qvicon::synthStars, "Starless + synthetic stars", OutputMode::StarlessSynthetic},
    };
    std::vector<QWidget*> viewMembers;
    for (const auto& view : views) viewMembers.push_back(button(view.svg, view.tip, true, outputModeAction(view.mode)));
    starOverlayButton = button(qvicon::starOverlay, "Star overlay", true, starOverlayAction);
    starOverlayArrow = toolButtonDropArrow(row, kButtonSize, QStringLiteral("Choose which stars the overlay rings."),
                                           themedButtons, starOverlayMenu);
    // Only "Real Star depth" (the fourth star-depth mode) gives stars the
    // catalogue matches the filter tells apart. The star-depth control shows
    // the record's mode while the window is being built.
    starOverlayArrow->setVisible(doc.params.starDepthModel == 3);
    // The button and its arrow are wrapped as a single member, so they stay together in the group.
    // The arrow is also kept in a field, because its visibility depends on the star-depth mode.
    viewMembers.push_back(toolButtonPair(row, starOverlayButton, starOverlayArrow));
    toolbarGroupView = makeGroup(row, layout, viewMembers);

    toolbarGroupPlay = makeGroup(row, layout,
                                 {button(qvicon::parallaxPlay, "Play parallax motion", true, playWiggleAction),
                                  button(qvicon::flybyPlay, "Play flyby", true, playFlybyAction)});
    QToolButton* editPathButton = button(qvicon::flybyEdit, "Edit flyby path...", false, nullptr);
    connect(editPathButton, &QToolButton::clicked, this, &MainWindow::openFlybyEditor);
    QToolButton* editScriptButton = button(qvicon::scriptEdit, "Edit flyby script...", false, nullptr);
    connect(editScriptButton, &QToolButton::clicked, this, &MainWindow::openScriptEditor);
    toolbarGroupFlyby = makeGroup(row, layout, {editPathButton, editScriptButton});
    QToolButton* sddButton = button(qvicon::starDistribution, "Star Distance Distribution...", false, nullptr);
    // The window is opened first and the actions are synchronised afterwards, so that they reflect
    // the state after the click. The star table button below keeps the same order.
    connect(sddButton, &QToolButton::clicked, this, [this] {
        openSddWindow();
        syncWindowActions();
    });
    QToolButton* starTableButton = button(qvicon::starTable, "Detected stars table...", false, nullptr);
    connect(starTableButton, &QToolButton::clicked, this, [this] {
        openStarTableWindow();
        syncWindowActions();
    });
    QToolButton* pairButton = button(qvicon::starsStarless, "Load stars + starless...", false, nullptr);
    connect(pairButton, &QToolButton::clicked, this, &MainWindow::openStarlessStarsPair);
    toolbarGroupTools = makeGroup(row, layout, {sddButton, starTableButton, pairButton});
    // The stretch takes up the spare width, which keeps the groups together at the left.
    layout->addStretch(1);

    // A value typed into a slider field must count before a button's command.
    for (QToolButton* toolButtonChild : row->findChildren<QToolButton*>()) toolButtonChild->installEventFilter(this);
    return row;
}

// Shows or hides each group by its stored setting, for example "ui/toolbar/view". A group without
// a stored value is shown. It reads the settings afresh on each call, so it can run again after
// they change.
void MainWindow::applyToolbarGroups() {
    const std::pair<const char*, QWidget*> groups[] = {
        {"view", toolbarGroupView}, {"loadSave", toolbarGroupLoadSave}, {"export", toolbarGroupExport},
        {"play", toolbarGroupPlay}, {"flyby", toolbarGroupFlyby},       {"tools", toolbarGroupTools},
    };
    QSettings settings;
    for (const auto& [name, group] : groups) {
        // A group that has not been built is skipped.
        if (!group) continue;
        group->setVisible(settings.value(QStringLiteral("ui/toolbar/") + QLatin1String(name), true).toBool());
    }
}

// Gives the action its icon for the current theme and remembers the pair, so applyIconTheme can
// draw it again in the other colours. Entries whose action has been deleted are dropped first,
// which keeps the list from growing with dead ones. A null action is ignored.
void MainWindow::memorizeThemedIcon(QAction* action, const char* svg) {
    if (!action) return;
    themedActions.erase(std::remove_if(themedActions.begin(), themedActions.end(),
                                       [](const ThemedAction& entry) { return entry.action.isNull(); }),
                        themedActions.end());
    themedActions.push_back({action, svg});
    // The size of 20 is repeated in applyIconTheme; if the two differed, icons would change size
    // on the first theme switch.
    action->setIcon(QIcon(toolIconPixmap(svg, 20, ThemeManager::instance()->isDark())));
}

// Re-colours three separate sets: the tool buttons, the transport glyphs and the remembered menu
// actions. An icon that is in none of them keeps its old colours after a theme change.
void MainWindow::applyIconTheme() {
    const bool dark = ThemeManager::instance()->isDark();
    // The transport glyphs (pause, play and stop) are re-coloured here
    // once the transport bar exists.
    themeToolButtons(themedButtons);
    // The colour comes from the window's palette, so the new palette has to be in place before
    // this is called.
    applyTransportIcons(palette().color(QPalette::WindowText));
    for (const ThemedAction& entry : themedActions)
        if (entry.action) entry.action->setIcon(QIcon(toolIconPixmap(entry.svg, 20, dark)));
}
