// The project commands reached from the File menu, the toolbar and Open
// Recent: each lands in the project code with its dialog.
#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "mainwindow/recent_files.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"

#include <QAction>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ProjectCommands, MenuActionsOpenTheirDialogsAndASavedProjectComesBackThroughOpenRecent) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::openFresh(window, mwtest::writePng(dir, "nebula.png", 24, 16));
    QMenu* file = mwtest::topMenu(window, "&File");

    Dialogs::ScriptedAnswerer answers;
    const QString project = dir.filePath("work.qvproj");
    answers.push(Dialogs::Answer::file(project));
    mwtest::findAction(file, "Save Project &As...")->trigger();
    ASSERT_GE(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).title, "Save Quarvel Project");
    ASSERT_TRUE(QFileInfo::exists(project));
    EXPECT_EQ(window.projectFilePath(), project);
    EXPECT_EQ(QSettings().value("recent/projects").toStringList().value(0), project);

    // Save Project now saves over the file without asking.
    window.setModified(true);
    const int asked = answers.asked().size();
    QAction* save = nullptr;
    for (QAction* a : file->actions())
        if (a->text().startsWith("Save Pro&ject")) save = a;
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
    EXPECT_EQ(answers.asked().size(), asked);
    EXPECT_FALSE(window.isModified());

    // A new document, then the project again through Open Recent.
    window.newDocument();
    EXPECT_FALSE(window.hasImage());
    window.openRecentFile(project);
    EXPECT_TRUE(window.hasImage());
    EXPECT_EQ(window.sourcePixels().width, 24);
    EXPECT_EQ(window.projectFilePath(), project);

    answers.push(Dialogs::Answer::cancel());
    mwtest::findAction(file, "Open &Project...")->trigger();
    EXPECT_EQ(answers.asked().last().title, "Open Quarvel Project");
}

}  // namespace
