// The menu bar: every action's text, shortcut, check and enable state, the
// Edit menu's rules when it opens, the star-overlay filter, the Window
// marks, the local help and the About box.
#include "app/dialogs.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using mwtest::findAction;
using mwtest::topMenu;

namespace {

// While an object of this class lives, QDesktopServices hands file URLs to take() instead of the
// desktop, so the help tests can read which page was asked for and no browser starts. The handler
// is global per scheme: a second catcher would replace the first.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the slot by the name given here, so take must stay a slot with one QUrl parameter,
    // and the class needs Q_OBJECT and the moc include at the end of the file. A renamed slot
    // would still compile but catch nothing.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "take"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;
public slots:
    void take(const QUrl& url) { urls.push_back(url); }
};

// One expected entry as it stands once the window is built and before a menu opens. The text is
// compared literally, mnemonic ampersand and dots included.
struct ActionRow {
    const char* menu;
    const char* text;
    // Named by standard key because the actual sequence differs between platforms. An empty value
    // demands that the entry has no shortcut; it does not skip the check.
    std::optional<QKeySequence::StandardKey> shortcut;
    bool checkable;
    bool enabled;
    bool checked;
};

TEST(Menus, EveryActionStandsWithItsTextShortcutAndInitialState) {
    clearSettings();
    MainWindow window;
    using K = QKeySequence;
    // The Edit rows hold the state before the menu's opening rules have run: Load flyby script is
    // enabled here, while the next test finds it disabled without an image once the menu is about
    // to show. The order of the rows does not matter, their number does.
    const std::vector<ActionRow> rows = {
        {"&File", "&New", K::New, false, true, false},
        {"&File", "&Open Image...", K::Open, false, true, false},
        {"&File", "Open &Recent", {}, false, true, false},
        {"&File", "&Export Current View...", {}, false, true, false},
        {"&File", "Open &Project...", {}, false, true, false},
        {"&File", "Save Pro&ject...", K::Save, false, false, false},
        {"&File", "Save Project &As...", {}, false, true, false},
        {"&File", "&Export Parallax Motion...", {}, false, true, false},
        {"&File", "Export &Flyby...", {}, false, true, false},
        {"&File", "Export &VR180 (stereo pair)...", {}, false, true, false},
        {"&File", "Export &Apple Spatial (stereo pair)...", {}, false, true, false},
        {"&File", "E&xit", K::Quit, false, true, false},
        {"&Edit", "Rescale flyby &coordinates...", {}, false, true, false},
        {"&Edit", "&Blend starless and stars", {}, false, false, false},
        {"&Edit", "Load flyby script...", {}, false, true, false},
        {"&Edit", "Load 3D flight path...", {}, false, true, false},
        {"&Edit", "Clear 3D flight path", {}, false, true, false},
        {"&Edit", "Load color depth profile...", {}, false, true, false},
        {"&Edit", "Save color depth profile...", {}, false, true, false},
        {"&Edit", "&Presets", {}, false, true, false},
        {"&Edit", "&Manual solve...", {}, false, true, false},
        {"&Edit", "&Preferences...", K::Preferences, false, true, false},
        {"&View", "Original image", {}, true, true, false},
        {"&View", "Depth map", {}, true, true, false},
        {"&View", "Anaglyph (red/cyan)", {}, true, true, true},
        {"&View", "Side-by-side stereo", {}, true, true, false},
        {"&View", "Starless image", {}, true, true, false},
        {"&View", "Stars only", {}, true, true, false},
        {"&View", "Starless + synthetic stars", {}, true, false, false},
        {"&View", "Star &overlay", {}, true, false, false},
        {"&View", "Ring only near the &pointer", {}, true, true, false},
        {"&View", "Play parallax motion", {}, true, true, false},
        {"&View", "Play flyby", {}, true, true, false},
        {"&View", "&Locate in the Sky...", {}, false, true, false},
        {"&Window", "&Flyby Editor...", {}, true, true, false},
        {"&Window", "&Script Editor...", {}, true, true, false},
        {"&Window", "&Depth Modeling Editor...", {}, true, true, false},
        {"&Window", "Star &Distance Distribution...", {}, true, true, false},
        {"&Window", "&Live View...", {}, true, true, false},
        {"&Window", "Detected stars &table...", {}, true, true, false},
        {"&Help", "Quarvel Studio &Help", K::HelpContents, false, true, false},
        {"&Help", "Check for &Updates...", {}, false, true, false},
        {"&Help", "&Extended Star Catalog...", {}, false, true, false},
        {"&Help", "&About Quarvel Studio...", {}, false, true, false},
    };
    QStringList titles;
    for (QAction* top : window.menuBar()->actions()) titles << top->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "&Window", "&Help"}));

    int withShortcut = 0;
    for (const ActionRow& row : rows) {
        SCOPED_TRACE(row.text);
        QMenu* menu = topMenu(window, row.menu);
        ASSERT_NE(menu, nullptr);
        QAction* action = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == row.text) action = a;
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->isCheckable(), row.checkable);
        EXPECT_EQ(action->isEnabled(), row.enabled);
        EXPECT_EQ(action->isChecked(), row.checked);
        if (row.shortcut) {
            // Compares the whole list of bindings, since a standard key may have several on a
            // platform, or none. With none the expected list is empty and the action must have no
            // shortcut either.
            EXPECT_EQ(action->shortcuts(), QKeySequence::keyBindings(*row.shortcut));
            ++withShortcut;
        } else {
            EXPECT_TRUE(action->shortcut().isEmpty());
        }
    }
    // Counts rows of the table, not bindings of the platform: New, Open, Save, Quit, Preferences
    // and HelpContents make 6 even where one of them has no key sequence.
    EXPECT_EQ(withShortcut, 6);
    // Every row of the menus is in the table (separators aside).
    int listed = 0;
    for (QAction* top : window.menuBar()->actions())
        for (QAction* a : top->menu()->actions()) listed += a->isSeparator() ? 0 : 1;
    // 12 File, 10 Edit, 12 View, 6 Window and 4 Help entries make 44 on both sides. A menu entry
    // added without a row here raises listed to 45 and fails the test.
    EXPECT_EQ(listed, int(rows.size()));
    // The X11 key scheme binds Quit to Ctrl+Q; the offscreen platform uses
    // a scheme without one, which the table above covers.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        EXPECT_EQ(findAction(topMenu(window, "&File"), "E&xit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    // Icons on every entry but the checkable views, overlay and play rows.
    EXPECT_FALSE(findAction(topMenu(window, "&File"), "&New")->icon().isNull());
    EXPECT_FALSE(findAction(topMenu(window, "&Help"), "&About Quarvel Studio...")->icon().isNull() &&
                 !QApplication::windowIcon().isNull());
}

struct EditCase {
    const char* name;
    bool image;
    const char* script;
    bool flight3d;
    bool colorDepthGroupChecked;
    bool rescale, loadScript, loadFlight, clearFlight, loadColor, saveColorVisible, manualSolve;
    const char* rescaleTip;
};

// Each case sets up a new window and emits aboutToShow by hand, which runs the menu's rules
// without a popup that would wait for input.
TEST(Menus, EditMenuRulesApplyWhenItOpens) {
    const char* converter =
        "Script Coordinates Converter: rescale the flyby path's literal x,y coordinates from one image size to another.";
    const char* flightTip = "Not used by a 3D flight: its coordinates are world units, not image pixels.";
    // Rescale needs an image, a script with more than white space and no 3D flight, so of these
    // rows only the 2.5D one enables it. Clear needs the 3D flag, the load entries and Manual
    // solve just the image. Save color depth profile is visible exactly where the group is
    // checked.
    const std::vector<EditCase> cases = {
        {"no image", false, "", false, true, false, false, false, false, false, true, false, converter},
        {"image, empty script", true, "", false, false, false, true, true, false, true, false, true, converter},
        {"image, blank script", true, "  \n\t ", false, true, false, true, true, false, true, true, true, converter},
        {"image, 2.5D script", true, "zoom 1.2\npan 10 0\n", false, false, true, true, true, false, true, false, true,
         converter},
        {"image, 3D flight", true, "path_start mode=3d\npath_end\n", true, false, false, true, true, true, true, false,
         true, flightTip},
    };
    QTemporaryDir dir;
    const QString png = mwtest::writePng(dir, "edit.png", 16, 12);
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        MainWindow window;
        QMenu* edit = topMenu(window, "&Edit");
        if (c.image) {
            Dialogs::ScriptedAnswerer answers;
            window.loadImageFromPath(png);
            ASSERT_TRUE(window.hasImage());
        }
        // Assigns through the returned reference, so the text changes without being compiled. The
        // path_start line alone therefore does not make the flight 3D.
        window.flybyScriptText() = QString::fromLatin1(c.script);
        // The menu rule reads this group's check. The window is its parent, so the group is
        // deleted with the window of the case.
        auto* group = new QGroupBox(QStringLiteral("Color depth"), &window);
        group->setObjectName(QStringLiteral("Color depth"));
        group->setCheckable(true);
        group->setChecked(c.colorDepthGroupChecked);
        // The flyby compiler raises this flag; here the test stands in for it.
        if (c.flight3d) window.setFlybyIs3D(true);
        // Has to follow the whole setup, because the rules judge the state the window has at this
        // moment.
        emit edit->aboutToShow();
        EXPECT_EQ(findAction(edit, "Rescale flyby &coordinates...")->isEnabled(), c.rescale);
        EXPECT_EQ(findAction(edit, "Rescale flyby &coordinates...")->toolTip(), QString::fromLatin1(c.rescaleTip));
        EXPECT_EQ(findAction(edit, "Load flyby script...")->isEnabled(), c.loadScript);
        EXPECT_EQ(findAction(edit, "Load 3D flight path...")->isEnabled(), c.loadFlight);
        EXPECT_EQ(findAction(edit, "Clear 3D flight path")->isEnabled(), c.clearFlight);
        EXPECT_EQ(findAction(edit, "Load color depth profile...")->isEnabled(), c.loadColor);
        EXPECT_EQ(findAction(edit, "Save color depth profile...")->isVisible(), c.saveColorVisible);
        // A hidden action reads as disabled.
        EXPECT_EQ(findAction(edit, "Save color depth profile...")->isEnabled(), c.image && c.saveColorVisible);
        EXPECT_EQ(findAction(edit, "&Manual solve...")->isEnabled(), c.manualSolve);
        // Blend follows the pair, never the menu; Presets and Preferences stay.
        EXPECT_FALSE(findAction(edit, "&Blend starless and stars")->isEnabled());
        EXPECT_TRUE(findAction(edit, "&Presets")->isEnabled());
        EXPECT_TRUE(findAction(edit, "&Preferences...")->isEnabled());
    }
}

TEST(Menus, WithoutAColorDepthGroupSaveProfileIsHidden) {
    clearSettings();
    MainWindow window;
    QMenu* edit = topMenu(window, "&Edit");
    emit edit->aboutToShow();
    EXPECT_FALSE(findAction(edit, "Save color depth profile...")->isVisible());
}

// The filter's value is the position of the chosen entry: 0 for All, 1 for Known stars, 2 for
// Unknown stars.
TEST(Menus, ChoosingAStarFilterAlwaysEndsWithTheOverlayShown) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    QMenu* filters = window.starOverlayFilterMenu();
    ASSERT_NE(filters, nullptr);
    EXPECT_EQ(filters->title(), "Star overlay shows");
    EXPECT_EQ(mwtest::entryTexts(filters), QStringList({"All", "Known stars", "Unknown stars"}));
    EXPECT_TRUE(findAction(filters, "All")->isChecked());
    EXPECT_EQ(window.starOverlayFilterValue(), 0);
    QAction* overlay = findAction(topMenu(window, "&View"), "Star &overlay");
    int toggles = 0;
    QObject::connect(overlay, &QAction::toggled, [&toggles](bool) { ++toggles; });

    // The overlay entry is disabled while no image is open, but its check can still be set from
    // code, so the filter turns it on here and toggled fires once.
    findAction(filters, "Known stars")->trigger();
    EXPECT_EQ(window.starOverlayFilterValue(), 1);
    EXPECT_TRUE(overlay->isChecked());
    EXPECT_EQ(toggles, 1);

    // Already on: the view is rendered again, the overlay is not toggled.
    const int renders = window.renderCount();
    findAction(filters, "Unknown stars")->trigger();
    EXPECT_EQ(window.starOverlayFilterValue(), 2);
    EXPECT_TRUE(overlay->isChecked());
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(window.renderCount(), renders + 1);
    EXPECT_TRUE(findAction(filters, "Unknown stars")->isChecked());
    EXPECT_FALSE(findAction(filters, "Known stars")->isChecked());
}

// Covers both directions: the window takes the check from the setting when it is built, and a
// change of the check is written back.
TEST(Menus, RingSpotlightFollowsItsSetting) {
    clearSettings();
    setStarRingSpotlight(true);
    {
        MainWindow window;
        QAction* spot = findAction(topMenu(window, "&View"), "Ring only near the &pointer");
        EXPECT_TRUE(spot->isChecked());
        // setChecked emits toggled but not triggered, so the setting has to be stored on toggled
        // for this to hold.
        spot->setChecked(false);
        EXPECT_FALSE(starRingSpotlight());
    }
    // The first window is gone by now, so the new one can know the value only from the stored
    // setting.
    MainWindow again;
    EXPECT_FALSE(findAction(topMenu(again, "&View"), "Ring only near the &pointer")->isChecked());
}

TEST(Menus, WindowMarksFollowTheWindowsVisibility) {
    clearSettings();
    MainWindow window;
    QMenu* windows = topMenu(window, "&Window");
    // The order matters: entry i belongs to toolWindowSlot(i), and the index tests below rely on
    // it as well.
    const QStringList texts = {"&Flyby Editor...",  "&Script Editor...", "&Depth Modeling Editor...",
                               "Star &Distance Distribution...", "&Live View...", "Detected stars &table..."};
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        QAction* action = findAction(windows, texts[i]);
        // The script editor opens without an image (its entry is left
        // alone here); the star distance chart, the live view and the star
        // table open from their entry and are marked; an entry without its
        // window stays unchecked.
        const bool opens = i == 3 || i == 4 || i == 5;
        if (i != 1) {
            action->trigger();
            // trigger() flips a checkable action before its command runs, so an entry that opens
            // nothing has to be set back to unchecked.
            EXPECT_EQ(action->isChecked(), opens);
        }
        QWidget* tool = window.toolWindowSlot(i);
        EXPECT_EQ(tool != nullptr, opens);
        if (!tool) {
            // Slots 0, 1 and 2 are still empty here. A plain widget is put in through the returned
            // reference, which is enough to test marks that follow visibility.
            tool = new QWidget;
            window.toolWindowSlot(i) = tool;
        }
        tool->show();
        emit windows->aboutToShow();
        EXPECT_TRUE(action->isChecked());
        // Closed by its own title bar: the mark is stale until the menu opens.
        tool->hide();
        EXPECT_TRUE(action->isChecked());
        emit windows->aboutToShow();
        EXPECT_FALSE(action->isChecked());
        // Choosing it while open keeps the mark (the command never closes).
        tool->show();
        // The menu has not been about to show since the window came back, so the mark is still off
        // when the command runs and has to end up on.
        action->trigger();
        EXPECT_TRUE(action->isChecked());
    }
}

// The help pages sit beside the program; each case builds the folder.
class Help : public ::testing::Test {
protected:
    // Removes what an interrupted run may have left behind; an old index.html would defeat the
    // test of the missing page.
    void SetUp() override {
        clearSettings();
        docDir = QCoreApplication::applicationDirPath() + "/doc";
        QDir(docDir).removeRecursively();
    }
    void TearDown() override { QDir(docDir).removeRecursively(); }
    // As a member it is taken before SetUp and released after TearDown, so the lock covers the
    // building and the removal of the folder too.
    mwtest::AppFolderLock folderLock;
    // The QFile closes when the helper returns, so the page is complete on disk before openHelp
    // reads it. The ASSERT leaves just this helper, not the calling test.
    void writeIndex(const QByteArray& html) {
        QDir().mkpath(docDir);
        QFile f(docDir + "/index.html");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(html);
    }
    QString docDir;
};

TEST_F(Help, MissingIndexOnlyReportsInTheStatusBar) {
    UrlCatcher catcher;
    MainWindow window;
    findAction(topMenu(window, "&Help"), "Quarvel Studio &Help")->trigger();
    EXPECT_TRUE(catcher.urls.empty());
    EXPECT_EQ(window.statusBar()->currentMessage(), "Help documentation not found: " + docDir + "/index.html");
}

TEST_F(Help, ThemedCopyCarriesTheThemeInForce) {
    // The doctype before the html tag and the lang attribute inside it must both survive the
    // insertion of the theme. The two escaped bytes are one UTF-8 letter, which shows whether the
    // copy keeps the encoding.
    writeIndex("<!doctype html>\n<html lang=\"en\"><body>Hilfe \xc3\xa4</body></html>\n");
    UrlCatcher catcher;
    MainWindow window;
    // Both modes run in the same window, so the second call has to overwrite the copy left by the
    // first: a stale dark page would fail the light round.
    for (const auto& [mode, word] : {std::pair{2, "dark"}, std::pair{1, "light"}}) {
        ThemeManager::instance()->setModeTransient(mode);
        window.openHelp();
        ASSERT_FALSE(catcher.urls.empty());
        EXPECT_EQ(catcher.urls.back(), QUrl::fromLocalFile(docDir + "/index.themed.html"));
        QFile themed(docDir + "/index.themed.html");
        ASSERT_TRUE(themed.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(themed.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("<html lang=\"en\" data-theme=\"%1\">").arg(word))) << word;
        EXPECT_TRUE(text.contains(QStringLiteral("Hilfe \u00e4")));
    }
    EXPECT_EQ(catcher.urls.size(), 2u);
}

TEST_F(Help, UnwritableCopyOrUnreadableIndexOpensThePlainPage) {
    writeIndex("<html lang=\"en\"></html>");
    // A folder in the copy's place cannot be opened for writing, whoever runs
    // the test (a read-only folder would not stop the superuser).
    QDir().mkpath(docDir + "/index.themed.html");
    UrlCatcher catcher;
    MainWindow window;
    window.openHelp();
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(docDir + "/index.html"));

    QDir(docDir).removeRecursively();
    QDir().mkpath(docDir + "/index.html");  // exists, but cannot be read as a page
    // An index that exists but cannot be read is not treated as missing: the plain address is
    // still handed over, where an absent index leads to a status bar message and no URL.
    window.openHelp();
    ASSERT_EQ(catcher.urls.size(), 2u);
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(docDir + "/index.html"));
}

TEST(About, ShowsTitleVersionAndMakerLinkAndCloses) {
    clearSettings();
    QCoreApplication::setApplicationVersion("9.8.7");
    MainWindow window;
    QString title, version, maker;
    bool closed = false;
    // Queued before the dialog exists, because the trigger below blocks while the dialog is open.
    // The timer fires inside the dialog's own event loop, where the dialog is the active modal
    // widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // With no dialog the strings stay empty and closed stays false, so the checks after the
        // trigger report it.
        if (!dialog) return;
        title = dialog->windowTitle();
        version = dialog->findChild<QLabel*>("aboutVersion")->text();
        auto* makerLabel = dialog->findChild<QLabel*>("aboutMaker");
        maker = makerLabel->text();
        EXPECT_TRUE(makerLabel->openExternalLinks());
        // The button has to carry the label and be the default at once. Its click ends the
        // dialog's loop and lets the trigger below return, so the texts are read first.
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "Close" && button->isDefault()) {
                button->click();
                closed = true;
            }
    });
    findAction(topMenu(window, "&Help"), "&About Quarvel Studio...")->trigger();
    EXPECT_EQ(title, "About Quarvel Studio");
    EXPECT_EQ(version, "Version 9.8.7");
    EXPECT_TRUE(maker.contains("<a href=\"https://"));
    EXPECT_TRUE(closed);
}

}  // namespace

#include "test_main_window_menus.moc"
