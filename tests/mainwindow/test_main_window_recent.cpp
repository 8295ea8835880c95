// Recent files: the seven lists, classification by suffix, the migration
// of the old single list, the Open Recent submenu, pruning of files that
// have gone and reopening by kind.
#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "mainwindow/recent_files.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;
using mwtest::entryTexts;
using mwtest::subMenu;

namespace {

// Takes no window, so a check made after a push, a click or a migration compares what is stored
// rather than what a menu shows. The kind doubles as the row index, which needs the rows of
// recentKinds() to stand in the order of the enumerators.
QStringList listOf(int kind) { return readRecentList(recentKinds()[size_t(kind)]); }

TEST(RecentFiles, ListsHoldTwentyEntriesMostRecentFirstWithoutRepeats) {
    clearSettings();
    const RecentKind& images = recentKinds()[RecentImages];
    // One push more than the list holds: 21.png ends up in front, 1.png drops off the end, and
    // 2.png becomes the last of the twenty.
    for (int i = 1; i <= 21; ++i) pushRecentFile(QStringLiteral("/img/%1.png").arg(i), images);
    QStringList list = listOf(RecentImages);
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "/img/21.png");
    EXPECT_EQ(list.last(), "/img/2.png");
    // 10.png is already in the full list, so this push has to move it. The size stays at 20 and no
    // other entry is lost.
    pushRecentFile("/img/10.png", images);
    list = listOf(RecentImages);
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "/img/10.png");
    EXPECT_EQ(list.count("/img/10.png"), 1);
    // Letter case makes two entries.
    pushRecentFile("/img/10.PNG", images);
    EXPECT_EQ(listOf(RecentImages).mid(0, 2), QStringList({"/img/10.PNG", "/img/10.png"}));
}

TEST(RecentFiles, PathsAreClassifiedByTheirLowerCasedSuffix) {
    // Mixed-case suffixes must land in the same list as their lower-case forms. In the last path
    // the dot belongs to the directory, so the file has no suffix and goes to the other files.
    const std::vector<std::pair<const char*, int>> cases = {
        {"/a/m42.png", RecentImages},      {"/a/M42.PNG", RecentImages},     {"/a/orion.xisf", RecentImages},
        {"/a/orion.XISF", RecentImages},   {"/a/work.qvproj", RecentProjects}, {"/a/work.QVPROJ", RecentProjects},
        {"/a/path.txt", RecentScripts},    {"/a/path.qvsc", RecentScripts},  {"/a/path.Flyby", RecentScripts},
        {"/a/tint.qvcol", RecentColorDepth}, {"/a/tint.qvcolor", RecentColorDepth},
        {"/a/archive.zip", RecentOther},   {"/a/noSuffix", RecentOther},     {"/a/dotted.dir/file", RecentOther},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(MainWindow::categoryForPath(path).kind, kind) << path;
    // Pairs and depth maps are never reached by a suffix.
    for (const RecentKind& row : recentKinds())
        EXPECT_EQ(row.acceptsSuffix == nullptr, row.kind == RecentPairs || row.kind == RecentDepthMaps);
}

TEST(RecentFiles, FilingMakesPathsAbsoluteAndPairsJoinTwoPaths) {
    clearSettings();
    rememberRecentFile("relative/shot.tif");
    // The expected path is resolved against the current directory in the same way, so the check
    // holds wherever the tests are run.
    EXPECT_EQ(listOf(RecentImages), QStringList({QFileInfo("relative/shot.tif").absoluteFilePath()}));
    rememberRecentDepthMap("/maps/d.png");
    EXPECT_EQ(listOf(RecentDepthMaps), QStringList({"/maps/d.png"}));
    // The depth map is a .png too, yet it is filed by its role and not by its suffix: the image
    // list still holds only shot.tif.
    EXPECT_EQ(listOf(RecentImages).size(), 1);
    pushRecentPair("/p/starless.tif", "/p/stars.tif");
    // A pair is stored as one string, the starless path first, then a line break, then the stars
    // path. Other tests here build and compare entries in this form.
    EXPECT_EQ(listOf(RecentPairs), QStringList({"/p/starless.tif\n/p/stars.tif"}));
}

TEST(RecentFiles, TheOldListMovesKeepingItsOrder) {
    clearSettings();
    // The kinds are interleaved and the images are out of alphabetical order, so a migration that
    // sorted or reversed the entries would fail. Each new list must keep the relative order c, b,
    // a.
    QSettings().setValue("recentFiles", QStringList({"/o/c.png", "/o/path.txt", "/o/b.png", "/o/w.qvproj", "/o/a.png"}));
    MainWindow::migrateRecentFiles();
    EXPECT_EQ(listOf(RecentImages), QStringList({"/o/c.png", "/o/b.png", "/o/a.png"}));
    EXPECT_EQ(listOf(RecentScripts), QStringList({"/o/path.txt"}));
    EXPECT_EQ(listOf(RecentProjects), QStringList({"/o/w.qvproj"}));
    EXPECT_FALSE(QSettings().contains("recentFiles"));
    // Runs again without the old key: nothing changes.
    MainWindow::migrateRecentFiles();
    EXPECT_EQ(listOf(RecentImages).size(), 3);

    QStringList many;
    // With 25 old entries the front of the list survives, 0.png to 19.png. Pushing them one by one
    // from the front would instead leave 24.png first and drop the wrong five.
    for (int i = 0; i < 25; ++i) many << QStringLiteral("/o/%1.png").arg(i);
    clearSettings();
    QSettings().setValue("recentFiles", many);
    MainWindow::migrateRecentFiles();
    EXPECT_EQ(listOf(RecentImages), many.mid(0, 20));
}

TEST(RecentMenu, OneSubmenuPerListThenTheClearCommands) {
    clearSettings();
    MainWindow window;
    // With every list empty the menu still holds one entry, a disabled placeholder, and offers no
    // clear commands.
    EXPECT_EQ(entryTexts(window.openRecentMenu()), QStringList({"(no recent files)"}));
    EXPECT_FALSE(window.openRecentMenu()->actions().first()->isEnabled());

    pushRecentFile("/w/a.png", recentKinds()[RecentImages]);
    pushRecentFile("/w/b.xisf", recentKinds()[RecentImages]);
    pushRecentFile("/w/tint.qvcol", recentKinds()[RecentColorDepth]);
    pushRecentPair("/w/sl.tif", "/w/st.tif");
    // The pushes above are given no window, so the menu has to be rebuilt before it can show them.
    window.buildRecentMenu();
    // Only lists with entries get a submenu. Their order is not that of the pushes: the pair was
    // pushed last but stands before the colour depth profile.
    EXPECT_EQ(entryTexts(window.openRecentMenu()),
              QStringList({"Recent &images", "Recent stars + &starless", "Recent color de&pth", "--", "Clear all lists"}));
    QMenu* images = subMenu(window.openRecentMenu(), "Recent &images");
    // Entries show the bare file name, newest first. The tooltip carries the full path, which
    // tells apart files of the same name in different directories.
    EXPECT_EQ(entryTexts(images), QStringList({"b.xisf", "a.png", "--", "Clear this list"}));
    EXPECT_EQ(images->actions().first()->toolTip(), "/w/b.xisf");
    QMenu* pairs = subMenu(window.openRecentMenu(), "Recent stars + &starless");
    EXPECT_EQ(pairs->actions().first()->text(), "sl.tif  +  st.tif");
    EXPECT_EQ(pairs->actions().first()->toolTip(), "Starless: /w/sl.tif\nStars: /w/st.tif");

    // Rebuilding replaces the submenus instead of piling them up, and the
    // icon records of the old ones do not pile up either.
    const auto rebuild = [&window] {
        window.buildRecentMenu();
        // No event loop runs in the test, so objects handed to deleteLater() would linger as
        // children of the menu. Delivering the deferred deletions by hand makes the counts below
        // reflect only live submenus.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    rebuild();
    // The baseline is taken after one rebuild with its deletions delivered, so three further
    // rebuilds must leave exactly the same number of records.
    const size_t themed = window.themedMenuActions().size();
    for (int i = 0; i < 3; ++i) rebuild();
    EXPECT_EQ(window.openRecentMenu()->findChildren<QMenu*>().size(), 3);
    EXPECT_EQ(window.themedMenuActions().size(), themed);
    // Looked up again because the rebuilds replaced the submenu that the earlier pointer referred
    // to; using the old pointer here would be invalid.
    images = subMenu(window.openRecentMenu(), "Recent &images");

    // Clearing one list leaves the others.
    mwtest::findAction(images, "Clear this list")->trigger();
    EXPECT_TRUE(listOf(RecentImages).isEmpty());
    EXPECT_EQ(listOf(RecentColorDepth).size(), 1);
    EXPECT_EQ(listOf(RecentPairs).size(), 1);
    // No rebuild is called after the click, so the clear command itself must have refreshed the
    // menu: the image submenu is gone and the pairs have moved to the front.
    EXPECT_EQ(entryTexts(window.openRecentMenu()).first(), "Recent stars + &starless");

    mwtest::findAction(window.openRecentMenu(), "Clear all lists")->trigger();
    for (const RecentKind& row : recentKinds()) EXPECT_TRUE(readRecentList(row).isEmpty()) << row.settingsKey;
    EXPECT_EQ(entryTexts(window.openRecentMenu()), QStringList({"(no recent files)"}));
}

TEST(RecentMenu, DamagedListsAreSkippedWithoutHarm) {
    clearSettings();
    QSettings settings;
    // Of these three only the absolute path may appear; the empty string and the relative path are
    // passed over.
    settings.setValue("recent/images", QStringList({"", "relative/x.png", "/abs/ok.png"}));
    // A usable pair is exactly two absolute paths. The first entry has one path, the second three,
    // the third starts with a relative one, so only the fourth is shown.
    settings.setValue("recent/pairs",
                      QStringList({"/only/one.tif", "/a.tif\n/b.tif\n/c.tif", "rel.tif\n/b.tif", "/s.tif\n/t.tif"}));
    settings.setValue("recent/depthmaps", QStringList({""}));
    settings.sync();
    MainWindow window;
    EXPECT_EQ(entryTexts(subMenu(window.openRecentMenu(), "Recent &images")),
              QStringList({"ok.png", "--", "Clear this list"}));
    EXPECT_EQ(entryTexts(subMenu(window.openRecentMenu(), "Recent stars + &starless")),
              QStringList({"s.tif  +  t.tif", "--", "Clear this list"}));
    // The stored list is not empty, though nothing in it can be shown. Its submenu therefore still
    // appears, with just the command to clear it.
    EXPECT_EQ(entryTexts(subMenu(window.openRecentMenu(), "Recent &depth maps")), QStringList({"--", "Clear this list"}));
}

TEST(RecentMenu, MissingFilesAreReportedOnceAndRemovedFromEveryList) {
    clearSettings();
    QTemporaryDir dir;
    const QString starless = mwtest::writePng(dir, "starless.png", 8, 8);
    // Neither this file nor the next is ever created; only starless.png exists on disk.
    const QString gone = dir.filePath("stars.png");
    const QString gone2 = dir.filePath("other.png");
    pushRecentPair(starless, gone);
    pushRecentPair(gone2, gone);
    pushRecentFile(starless + "\n" + gone, recentKinds()[RecentOther]);  // the same text in another list
    MainWindow window;
    ScriptedAnswerer answers;
    QMenu* pairs = subMenu(window.openRecentMenu(), "Recent stars + &starless");
    // Two pairs, a separator and the clear command. The pair pushed last is at index 0, so index 1
    // is the one whose starless file exists.
    ASSERT_EQ(pairs->actions().size(), 4);
    pairs->actions().at(1)->trigger();  // starless.png + stars.png: one file gone
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "File Not Found");
    // Only the missing half is named, although the whole pair is removed. The other pair also uses
    // stars.png but stays, since removal goes by the full entry text.
    EXPECT_EQ(answers.asked()[0].text, "This file could not be found:\n\n" + gone +
                                           "\n\nThe entry has been removed from the Open Recent list.");
    EXPECT_EQ(listOf(RecentPairs), QStringList({gone2 + "\n" + gone}));
    EXPECT_TRUE(listOf(RecentOther).isEmpty());

    // Fetched again, as the removal changed the menu. Both files of the remaining pair are
    // missing, so one dialog names the two and uses the plural wording.
    pairs = subMenu(window.openRecentMenu(), "Recent stars + &starless");
    pairs->actions().at(0)->trigger();
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].text, "These files could not be found:\n\n" + gone2 + "\n" + gone +
                                           "\n\nThe entry has been removed from the Open Recent list.");
    EXPECT_EQ(entryTexts(window.openRecentMenu()), QStringList({"(no recent files)"}));
}

TEST(RecentReopen, ImagesLoadAndAreFiledAgain) {
    clearSettings();
    QTemporaryDir dir;
    const QString png = mwtest::writePng(dir, "m1.png", 10, 6);
    MainWindow window;
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(png);
    }
    EXPECT_EQ(listOf(RecentImages), QStringList({png}));
    QMenu* images = subMenu(window.openRecentMenu(), "Recent &images");
    ASSERT_NE(images, nullptr);
    const QString other = mwtest::writePng(dir, "m2.png", 12, 6);
    pushRecentFile(other, recentKinds()[RecentImages]);
    window.buildRecentMenu();
    // Reopening an image over a modified document asks about saving first, so the flag is cleared
    // to let the click go straight to loading.
    window.setModified(false);
    ScriptedAnswerer answers;
    subMenu(window.openRecentMenu(), "Recent &images")->actions().first()->trigger();
    // The two images differ in width, 10 against 12, so the width shows which file was loaded.
    EXPECT_EQ(window.sourcePixels().width, 12);
    EXPECT_EQ(listOf(RecentImages).first(), other);
}

// One recent file, whose suffix decides how it is reopened, and whether reopening it over a
// modified document must bring up the save prompt first.
struct PromptCase {
    const char* name;
    bool asks;
};

TEST(RecentReopen, ScriptsAndProfilesSkipTheSavePromptOthersAsk) {
    const std::vector<PromptCase> cases = {
        {"path.qvsc", false}, {"path.txt", false}, {"tint.qvcol", false}, {"tint.qvcolor", false},
        {"work.qvproj", true}, {"pack.zip", true},  {"m9.png", true},
    };
    QTemporaryDir dir;
    const QString png = mwtest::writePng(dir, "open.png", 8, 8);
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        const QString file = mwtest::writeBytes(dir, c.name, "not an image");
        MainWindow window;
        {
            ScriptedAnswerer answers;
            window.loadImageFromPath(png);
        }
        // Set after the image is loaded, so that there are unsaved changes when the recent file is
        // opened.
        window.setModified(true);
        ScriptedAnswerer answers;
        answers.push(Answer::chose(2));  // Cancel, if asked
        window.openRecentFile(file);
        // Only a first dialog with this title counts as the save prompt. A complaint about the
        // file's contents, which are not valid for its suffix, would carry another title and must
        // not be mistaken for it.
        const bool asked = !answers.asked().isEmpty() && answers.asked()[0].title == "Quarvel";
        EXPECT_EQ(asked, c.asks);
        // A cancelled prompt leaves the document as it was.
        EXPECT_EQ(window.sourcePixels().width, 8);
    }
}

TEST(RecentReopen, OtherFilesGoToTheImageLoader) {
    clearSettings();
    QTemporaryDir dir;
    const QString zip = mwtest::writeBytes(dir, "bundle.zip", "PK\x03\x04");
    MainWindow window;
    ScriptedAnswerer answers;
    window.openRecentFile(zip);
    // The document is unmodified, so no save prompt comes first: the single dialog is the image
    // loader reporting that it cannot read the file.
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Open Image");
    EXPECT_FALSE(window.hasImage());
}

TEST(RecentReopen, PairsAndDepthMapsAreFiledByTheirLoadersAndReopenThroughThem) {
    clearSettings();
    QTemporaryDir dir;
    const int w = 48, h = 32;
    const std::vector<mwtest::FieldStar> field = mwtest::latticeStars(w, h, 3, 2);
    // Both fields share their size and settings and differ only in the star list, so the stars
    // layer can be derived from the two.
    const qve::Image with = mwtest::starField(w, h, 1, field);
    const qve::Image without = mwtest::starField(w, h, 1, {});
    const QString starless = mwtest::writeFieldXisf(dir, "starless.xisf", without);
    const QString stars = mwtest::writeFieldXisf(dir, "stars.xisf", mwtest::starsOnlyLayer(with, without));
    const QString depth = mwtest::writePng(dir, "depth.png", w, h);
    {
        MainWindow window;
        ScriptedAnswerer answers;
        window.loadStarlessStarsPair(starless, stars);
        ASSERT_TRUE(window.isPairLoaded());
        window.loadDepthMapFile(depth);
        ASSERT_FALSE(window.externalDepthMap().empty());
        EXPECT_TRUE(answers.asked().isEmpty());
        EXPECT_EQ(listOf(RecentPairs), QStringList({starless + "\n" + stars}));
        EXPECT_EQ(listOf(RecentDepthMaps), QStringList({depth}));
        // The loaders rebuilt the menu themselves.
        EXPECT_NE(subMenu(window.openRecentMenu(), "Recent stars + &starless"), nullptr);
        EXPECT_NE(subMenu(window.openRecentMenu(), "Recent &depth maps"), nullptr);
    }

    // A second window, created after the first is gone, has only the stored lists to build its
    // menu from. Reopening here shows that the entries survive the window that filed them.
    MainWindow window;
    ScriptedAnswerer answers;
    subMenu(window.openRecentMenu(), "Recent stars + &starless")->actions().first()->trigger();
    ASSERT_TRUE(window.isPairLoaded());
    EXPECT_EQ(window.sourcePixels().width, w);
    subMenu(window.openRecentMenu(), "Recent &depth maps")->actions().first()->trigger();
    EXPECT_EQ(window.externalDepthFilePath(), depth);
    EXPECT_EQ(window.externalDepthMap().width, w);
    EXPECT_TRUE(answers.asked().isEmpty());
}

TEST(RecentReopen, ColourDepthProfilesAreFiledWhenSavedOrLoadedAndReopenFromTheMenu) {
    clearSettings();
    QTemporaryDir dir;
    // Chosen without a suffix: the save appends .qvcol, and the list must hold the name actually
    // written, not the one typed.
    const QString chosen = dir.filePath("tint");
    const QString saved = chosen + ".qvcol";
    {
        MainWindow window;
        window.parameters().colorDepthWeight = 0.37f;
        window.syncUiFromParams();  // the save reads the controls
        ScriptedAnswerer answers;
        answers.push(Answer::file(chosen));
        window.saveColorDepthProfile();
        ASSERT_TRUE(QFileInfo::exists(saved));
        EXPECT_EQ(listOf(RecentColorDepth), QStringList({saved}));
    }
    // Drops the entry made by the save, so the one found below can only come from loading the
    // profile.
    clearSettings();
    MainWindow window;
    ASSERT_FALSE(window.parameters().colorDepthEnabled);
    ScriptedAnswerer answers;
    window.loadColorDepthProfileFile(saved);
    EXPECT_EQ(listOf(RecentColorDepth), QStringList({saved}));
    // Back to the defaults, with colour depth off. The weight of 0.37 and the enabled flag checked
    // below can then only come from the click in the menu.
    window.parameters() = qve::QVParams();
    window.syncUiFromParams();
    subMenu(window.openRecentMenu(), "Recent color de&pth")->actions().first()->trigger();
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_TRUE(window.parameters().colorDepthEnabled);
    EXPECT_FLOAT_EQ(window.parameters().colorDepthWeight, 0.37f);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Loaded color depth profile: tint.qvcol");
}

// File names are shown as they are named, however much they look like
// markup, in the recent menus' tooltips and the Save Project tooltip.
TEST(RecentMenu, NamesThatLookLikeMarkupAreShownAsWritten) {
    clearSettings();
    MainWindow window;
    // Returns the text a reader would see. Qt renders a tooltip as rich text when it looks like
    // markup, so such a tip is passed through a document first. Either a plain tip or a properly
    // escaped one can pass.
    const auto shown = [](const QString& tip) {
        if (!Qt::mightBeRichText(tip)) return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    };
    pushRecentFile("/w/<h1>big</h1>.png", recentKinds()[RecentImages]);
    // The second name contains the literal characters of an entity. Unless its ampersand is
    // escaped in a rich tooltip, it would show as a less-than sign.
    pushRecentPair("/w/<b>sl</b>.tif", "/w/a &lt; b.tif");
    window.buildRecentMenu();
    QMenu* images = subMenu(window.openRecentMenu(), "Recent &images");
    EXPECT_EQ(shown(images->actions().first()->toolTip()), "/w/<h1>big</h1>.png");
    QMenu* pairs = subMenu(window.openRecentMenu(), "Recent stars + &starless");
    EXPECT_EQ(shown(pairs->actions().first()->toolTip()), "Starless: /w/<b>sl</b>.tif\nStars: /w/a &lt; b.tif");

    QTemporaryDir dir;
    QAction save;
    window.setSaveProjectAction(&save);
    {
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "a.png", 40, 30));
    }
    ASSERT_TRUE(window.hasImage());
    const QString project = dir.filePath("<b>night.qvproj");
    {
        Dialogs::ScriptedAnswerer answers;
        window.doSaveProject(project);
        // Saving to a given path should ask nothing, so any dialog fails the test and its text is
        // printed to show why.
        for (const Dialogs::Request& r : answers.asked()) ADD_FAILURE() << r.text.toStdString();
    }
    ASSERT_EQ(window.projectFilePath(), project);
    EXPECT_EQ(shown(save.toolTip()), "Save over <b>night.qvproj.");
    // The action is declared after the window and so is destroyed before it. Taking it back here
    // keeps the window from holding a pointer to a dead object while it is torn down.
    window.setSaveProjectAction(nullptr);
}

}  // namespace
