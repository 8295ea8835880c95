// The toolbar row: groups that follow their settings and keep their
// spacers, buttons that share state with the menu actions, the star-
// overlay drop arrow, re-colouring with the theme, and a typed slider
// value that counts before a toolbar command.
#include "app/settings.h"
#include "app/slider_rows.h"
#include "app/theme_manager.h"
#include "app/tool_buttons.h"
#include "app/tool_icons.h"
#include "mainwindow/main_window.h"
#include "mainwindow/recent_files.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QSpacerItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using mwtest::findAction;
using mwtest::topMenu;

namespace {

// Finds a button by its exact tooltip among the registered toolbar buttons and returns the first
// match, or null. The tooltip is the key these tests use, so rewording one in the window means
// rewording it here too.
QToolButton* buttonByTip(MainWindow& window, const QString& tip) {
    for (const ThemedToolButton& b : window.toolbarButtons())
        if (b.button->toolTip() == tip) return b.button;
    return nullptr;
}

// The search is recursive and yields children in the order they were added to their parent, so
// what gets compared is the order of creation, not the position on screen.
QStringList tipsOf(QWidget* group) {
    QStringList tips;
    for (auto* b : group->findChildren<QToolButton*>()) tips << b->toolTip();
    return tips;
}

// The group widgets of the row, left to right, and whether each is followed
// by a 14-pixel spacer.
std::vector<QWidget*> groupsOf(QWidget* row, int* spacers) {
    std::vector<QWidget*> groups;
    *spacers = 0;
    // Null if the row ever gets another kind of layout; the loop below relies on a QHBoxLayout.
    auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget()) groups.push_back(item->widget());
        // Only a spacer directly after a widget counts, and a trailing stretch does not, since its
        // width hint is 0. A hidden group is still a widget item in the layout, so its spacer is
        // counted as well. Testing i > 0 first keeps the lookup from asking for item -1.
        if (QSpacerItem* s = item->spacerItem(); s && s->sizeHint().width() == 14 && i > 0 && layout->itemAt(i - 1)->widget())
            ++*spacers;
    }
    return groups;
}

TEST(Toolbar, SixGroupsInOrderWithTheirButtons) {
    clearSettings();
    MainWindow window;
    int spacers = 0;
    const std::vector<QWidget*> groups = groupsOf(window.toolbar(), &spacers);
    // Has to be an assertion that stops the test: the loop below indexes the six expected lists by
    // group number.
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(spacers, 6);
    const std::vector<QStringList> expected = {
        {"Open image...", "Export current view...", "Open project...",
         findAction(topMenu(window, "&File"), "Save Pro&ject...")->toolTip()},
        {"Export parallax motion...", "Export flyby...", "Export VR180 (stereo pair)..."},
        {"Original image", "Depth map", "Anaglyph (red/cyan)", "Side-by-side stereo", "Starless image", "Stars only",
         "Starless + synthetic stars", findAction(topMenu(window, "&View"), "Star &overlay")->toolTip(),
         "Choose which stars the overlay rings."},
        {"Play parallax motion", "Play flyby"},
        {"Edit flyby path...", "Edit flyby script..."},
        {"Star Distance Distribution...", "Detected stars table...", "Load stars + starless..."},
    };
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(tipsOf(groups[i]), expected[i]) << i;
    // The sum of the lists above: 4 + 3 + 9 + 2 + 2 + 3, with the drop arrow as the ninth of the
    // view group.
    EXPECT_EQ(window.toolbarButtons().size(), 23u);
    for (const ThemedToolButton& b : window.toolbarButtons()) {
        // Clicking such a button leaves the keyboard focus where it was, so a line edit being
        // typed in gets no focus-out from it. The typed-value test at the end of the file depends
        // on this.
        EXPECT_EQ(b.button->focusPolicy(), Qt::NoFocus);
        // The arrow is narrower than the square buttons and has its own width check after the
        // loop.
        if (b.button == window.starOverlayDropArrow()) continue;
        EXPECT_EQ(b.button->size(), QSize(34, 34));
        EXPECT_EQ(b.iconSize, 28);
    }
    EXPECT_EQ(window.starOverlayDropArrow()->width(), 20);
}

// One run of the settings test: which group is switched off, and where it sits. An index of -1
// matches no position from 0 to 5, so that run expects all six groups visible.
struct GroupCase {
    const char* hiddenKey;  // null: no key stored
    int hiddenIndex;        // position of that group in the row
};

TEST(Toolbar, GroupsFollowTheirSettingsAndLeaveTheirSpacers) {
    const std::vector<GroupCase> cases = {
        {nullptr, -1}, {"loadSave", 0}, {"export", 1}, {"view", 2}, {"play", 3}, {"flyby", 4}, {"tools", 5},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.hiddenKey ? c.hiddenKey : "none");
        // Cleared for every case, or the group hidden by the previous case would stay hidden in
        // this one.
        clearSettings();
        // Stored before the window is built, because this test checks what construction reads; a
        // window already open needs applyToolbarGroups(), as in the next test.
        if (c.hiddenKey) QSettings().setValue(QStringLiteral("ui/toolbar/") + c.hiddenKey, false);
        MainWindow window;
        // isVisible() is true only when the ancestors are shown too, so without this every group
        // would count as hidden.
        window.show();
        int spacers = 0;
        const std::vector<QWidget*> groups = groupsOf(window.toolbar(), &spacers);
        EXPECT_EQ(spacers, 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(groups[size_t(i)]->isVisible(), i != c.hiddenIndex) << i;
    }
}

TEST(Toolbar, AHiddenGroupLeavesOnlyItsSpacer) {
    clearSettings();
    MainWindow window;
    window.resize(1400, 720);
    window.show();
    int spacers = 0;
    std::vector<QWidget*> groups = groupsOf(window.toolbar(), &spacers);
    // Measured from the right edge of one group to the left edge of the next, so it includes any
    // layout spacing besides the 14-pixel spacer.
    const int gapShown = groups[1]->x() - (groups[0]->x() + groups[0]->width());
    const int exportWidth = groups[1]->width();
    QSettings().setValue(QStringLiteral("ui/toolbar/export"), false);
    window.applyToolbarGroups();
    // Hiding a widget only posts a layout request. Until it is handled, x() still gives the old
    // positions.
    QApplication::processEvents();
    EXPECT_FALSE(groups[1]->isVisible());
    const int gapHidden = groups[2]->x() - (groups[0]->x() + groups[0]->width());
    // Two spacers now stand between load/save and view: the export group's
    // own and the load/save group's.
    EXPECT_GE(gapHidden, 28);
    // One more spacer than before, with 3 pixels of tolerance: a shown gap of 20 requires at least
    // 31 here.
    EXPECT_GE(gapHidden, gapShown + 14 - 3);
    // The upper bound proves that the group's own width was given up. Had its space stayed
    // reserved, the gap would contain all of exportWidth on top of the old gap.
    EXPECT_LT(gapHidden, gapShown + exportWidth);
    QSettings().setValue(QStringLiteral("ui/toolbar/export"), true);
    window.applyToolbarGroups();
    EXPECT_TRUE(groups[1]->isVisible());
}

TEST(Toolbar, ButtonsShareTheirActionsState) {
    clearSettings();
    MainWindow window;
    window.show();
    QMenu* view = topMenu(window, "&View");
    QToolButton* depth = buttonByTip(window, "Depth map");
    ASSERT_NE(depth, nullptr);
    EXPECT_TRUE(findAction(view, "Anaglyph (red/cyan)")->isChecked());
    EXPECT_TRUE(buttonByTip(window, "Anaglyph (red/cyan)")->isChecked());
    QTest::mouseClick(depth, Qt::LeftButton);
    EXPECT_TRUE(findAction(view, "Depth map")->isChecked());
    EXPECT_TRUE(depth->isChecked());
    EXPECT_FALSE(findAction(view, "Anaglyph (red/cyan)")->isChecked());
    EXPECT_FALSE(buttonByTip(window, "Anaglyph (red/cyan)")->isChecked());

    // Before an image: project save, star overlay and synthetic stars are off.
    EXPECT_FALSE(window.findChild<QWidget*>("mainToolbar") == nullptr);
    // Guards against the loop passing without having met the project button at all.
    bool saveFound = false;
    for (const ThemedToolButton& b : window.toolbarButtons())
        if (b.action == findAction(topMenu(window, "&File"), "Save Pro&ject...")) {
            saveFound = true;
            EXPECT_FALSE(b.button->isEnabled());
        }
    EXPECT_TRUE(saveFound);
    QAction* synth = findAction(view, "Starless + synthetic stars");
    QToolButton* synthButton = buttonByTip(window, "Starless + synthetic stars");
    EXPECT_FALSE(synthButton->isEnabled());
    // Set on the action alone; the button has to follow without being touched. This also leaves
    // synthetic stars enabled for the count below.
    synth->setEnabled(true);
    EXPECT_TRUE(synthButton->isEnabled());
    int enabledOthers = 0;
    for (const ThemedToolButton& b : window.toolbarButtons()) enabledOthers += b.button->isEnabled() ? 1 : 0;
    // The drop arrow is among the 21: it is hidden here, but being hidden does not make a button
    // disabled.
    EXPECT_EQ(enabledOthers, 23 - 2);  // all but Save project and Star overlay

    // Without an image the play command switches itself off again: the
    // button shows the action's state either way.
    QAction* play = findAction(view, "Play flyby");
    int toggles = 0;
    QObject::connect(play, &QAction::toggled, [&toggles] { ++toggles; });
    buttonByTip(window, "Play flyby")->click();
    // One signal, not two: switching back off sends no second toggled. A button that followed that
    // signal alone would stay pressed, hence the separate check on the button.
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(play->isChecked());
    EXPECT_FALSE(buttonByTip(window, "Play flyby")->isChecked());
}

TEST(Toolbar, DropArrowNeedsRealStarDepthAndOpensTheFilterMenu) {
    clearSettings();
    MainWindow window;
    window.show();
    QToolButton* arrow = window.starOverlayDropArrow();
    // The default star-depth mode is "Scattered": no catalogue matches.
    EXPECT_FALSE(arrow->isVisible());
    // Forced visible so that the click and the global position below work on a shown widget,
    // whatever the star-depth mode says.
    arrow->show();
    QMenu* filters = window.starOverlayFilterMenu();
    // The menu must open without blocking: a click that ran it modally would not return until the
    // menu was closed, and the checks below would come too late.
    QTest::mouseClick(arrow, Qt::LeftButton);
    EXPECT_TRUE(filters->isVisible());
    EXPECT_EQ(filters->title(), "Star overlay shows");
    EXPECT_EQ(filters->pos(), arrow->mapToGlobal(QPoint(0, arrow->height())));
    filters->close();
}

// Exact pixel comparison. Both sides are converted to one format because QImage treats images of
// different formats as unequal. An icon that holds only a smaller size returns that smaller
// pixmap, so a wrong size fails as well.
bool sameImage(const QIcon& icon, int size, const char* svg, bool dark) {
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32) ==
           toolIconPixmap(svg, size, dark).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(Toolbar, ThemeSwitchRecoloursButtonsMenuIconsAndRecentEntries) {
    clearSettings();
    QTemporaryDir dir;
    const QString png = mwtest::writePng(dir, "recent.png", 8, 8);
    pushRecentFile(png, recentKinds()[RecentImages]);
    MainWindow window;
    // Light comes twice so that the switch is tested in both directions, including back from dark.
    for (int mode : {1, 2, 1}) {
        const bool dark = mode == 2;
        SCOPED_TRACE(dark ? "dark" : "light");
        ThemeManager::instance()->setModeTransient(mode);
        ASSERT_EQ(ThemeManager::instance()->isDark(), dark);
        QAction* save = findAction(topMenu(window, "&File"), "Save Pro&ject...");
        for (const ThemedToolButton& b : window.toolbarButtons()) {
            // The project button shows its action's menu-sized icon.
            const int size = b.action == save ? 20 : b.iconSize;
            EXPECT_TRUE(sameImage(b.button->icon(), size, b.svg, dark)) << b.button->toolTip().toStdString();
            EXPECT_EQ(b.button->styleSheet(), toolButtonStyle(dark));
        }
        // Counts the entries really compared, since those without an action are skipped and an
        // emptied list would otherwise pass.
        int live = 0;
        for (const ThemedAction& a : window.themedMenuActions()) {
            if (!a.action) continue;
            ++live;
            EXPECT_TRUE(sameImage(a.action->icon(), 20, a.svg, dark)) << a.action->text().toStdString();
        }
        EXPECT_GE(live, 30);
        // A rebuilt Open Recent submenu is registered again and follows too.
        window.buildRecentMenu();
        // Looked up after the rebuild, not kept from before it. Its icon must already suit the
        // current theme, as no switch follows in this round.
        QMenu* images = mwtest::subMenu(window.openRecentMenu(), "Recent &images");
        ASSERT_NE(images, nullptr);
        EXPECT_TRUE(sameImage(images->menuAction()->icon(), 20, qvicon::openImage, dark));
    }
    // Where the light icons have the outline colour, the dark ones have the
    // light grey (opaque pixels, allowing for edge smoothing).
    const auto near = [](QRgb p, const QColor& c) {
        // Each channel may be off by 12: for #1F2937, which is 31, 41, 55, red may run from 19 to
        // 43. Half-transparent edge pixels are left out by the alpha test.
        return qAlpha(p) == 255 && std::abs(qRed(p) - c.red()) <= 12 && std::abs(qGreen(p) - c.green()) <= 12 &&
               std::abs(qBlue(p) - c.blue()) <= 12;
    };
    // Copied as images, since the next theme switch replaces the icons on the buttons.
    std::vector<QImage> lightIcons;
    ThemeManager::instance()->setModeTransient(1);
    for (const ThemedToolButton& b : window.toolbarButtons()) lightIcons.push_back(b.button->icon().pixmap(28, 28).toImage());
    ThemeManager::instance()->setModeTransient(2);
    int outline = 0;
    for (size_t i = 0; i < lightIcons.size(); ++i) {
        const QImage darkIcon = window.toolbarButtons()[i].button->icon().pixmap(28, 28).toImage();
        // The bounds come from the image and not from 28, because the project button's icon is
        // only 20 pixels wide.
        for (int y = 0; y < lightIcons[i].height(); ++y)
            for (int x = 0; x < lightIcons[i].width(); ++x)
                if (near(lightIcons[i].pixel(x, y), QColor("#1F2937"))) {
                    ++outline;
                    EXPECT_TRUE(near(darkIcon.pixel(x, y), QColor("#c9ccd2"))) << i << " " << x << "," << y;
                }
    }
    // With no outline pixel found, the comparison above would have checked nothing.
    EXPECT_GT(outline, 0);
    // The theme manager is shared by the whole process, so light is put back for the tests that
    // run after this one.
    ThemeManager::instance()->setModeTransient(1);
}

// This action serves both the menu and a toolbar button. The list must hold exactly one size after
// each switch: a 28 in it would mean the toolbar's size had reached the menu's icon.
TEST(Toolbar, SaveProjectEndsWithTheMenuSizedIcon) {
    clearSettings();
    MainWindow window;
    QAction* save = findAction(topMenu(window, "&File"), "Save Pro&ject...");
    for (int mode : {2, 1}) {
        ThemeManager::instance()->setModeTransient(mode);
        EXPECT_EQ(save->icon().availableSizes(), QList<QSize>({QSize(20, 20)}));
    }
}

TEST(Toolbar, ATypedSliderValueIsCommittedBeforeAToolbarCommand) {
    clearSettings();
    MainWindow window;
    auto* panel = new QWidget(&window);
    auto* column = new QVBoxLayout(panel);
    int commits = 0;
    QLineEdit* edit = nullptr;
    // The slider counts in steps of 0.01 from 0 to 100, so typing 0.42 puts it at 42. The callback
    // counts commits, which are separate from the slider moving.
    QSlider* slider = addFloatRow(column, "Strength", 0, 100, 10, 0.01, 2, panel, [&commits] { ++commits; }, false,
                                  nullptr, {}, nullptr, &edit);
    window.show();
    // Tells three outcomes apart: -1 if the command never ran, 0 if it ran before the commit, 1 if
    // the commit came first.
    int commitsWhenRun = -1;
    QObject::connect(findAction(topMenu(window, "&View"), "Depth map"), &QAction::triggered,
                     [&] { commitsWhenRun = commits; });
    edit->selectAll();
    QTest::keyClicks(edit, "0.42");
    EXPECT_EQ(slider->value(), 42);
    // Typing moves the slider at once but commits nothing yet, so the one commit seen below must
    // come from the toolbar click.
    EXPECT_EQ(commits, 0);
    QTest::mouseClick(buttonByTip(window, "Depth map"), Qt::LeftButton);
    EXPECT_EQ(commitsWhenRun, 1);
}

TEST(Toolbar, ScreenshotsOfTheToolbarAndOpenMenus) {
    clearSettings();
    QTemporaryDir dir;
    pushRecentFile(mwtest::writePng(dir, "m31.png", 8, 8), recentKinds()[RecentImages]);
    MainWindow window;
    window.show();
    for (const auto& [mode, word] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        ThemeManager::instance()->setModeTransient(mode);
        const QImage bar = window.toolbar()->grab().toImage();
        ASSERT_FALSE(bar.isNull());
        EXPECT_TRUE(bar.save(screenshotPath(QStringLiteral("toolbar-%1.png").arg(word))));
        for (const char* title : {"&File", "&Edit", "&View", "&Window", "&Help"}) {
            QMenu* menu = topMenu(window, title);
            // Sent by hand, and popup() sends it again, so whatever a menu does on opening has to
            // bear being repeated.
            emit menu->aboutToShow();
            menu->popup(window.mapToGlobal(QPoint(0, 0)));
            const QImage shot = menu->grab().toImage();
            menu->close();
            // A menu that opened without its entries would be only a few pixels high.
            EXPECT_GT(shot.height(), 60) << title;
            // Turns "&File" into "file", which gives menu-file-light.png in the first round.
            QString name = QString::fromLatin1(title).remove('&').toLower();
            EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("menu-%1-%2.png").arg(name, word))));
        }
    }
    ThemeManager::instance()->setModeTransient(1);
}

}  // namespace
