// Files named on the program's command line, handed to the window as the
// entry point hands them: a photograph or a project opens as a drop of it
// would; a missing first file, a folder or a pipe is said and nothing is
// read or waited on.
#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QDir>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Dialogs::ScriptedAnswerer;

namespace {

// Restores the working folder the test program started in.
class InFolder {
public:
    explicit InFolder(const QString& path) : before(QDir::currentPath()) { QDir::setCurrent(path); }
    ~InFolder() { QDir::setCurrent(before); }

private:
    QString before;
};

TEST(StartupFiles, PhotographsOpenAsADropOfThemWould) {
    clearSettings();
    QTemporaryDir dir;
    const QString png = mwtest::writePng(dir, "m42.png", 48, 32);
    QImage tiff(20, 10, QImage::Format_RGB888);
    tiff.fill(Qt::darkCyan);
    ASSERT_TRUE(tiff.save(dir.filePath("m31.tif")));
    const InFolder here(dir.path());

    const struct {
        QStringList arguments;
        int width;
        QString status;
    } cases[] = {
        {{"m42.png"}, 48, "m42.png  -  48 x 32"},           // relative to where the program started
        {{dir.filePath("m31.tif")}, 20, "m31.tif  -  20 x 10"},
        {{"m42.png", "m31.tif"}, 48, "m42.png  -  48 x 32"}, // the first of several, as a drop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        MainWindow window;
        window.show();
        ScriptedAnswerer answers;
        window.openStartupFiles(c.arguments);
        EXPECT_TRUE(answers.asked().isEmpty());
        ASSERT_TRUE(window.hasImage());
        EXPECT_EQ(window.sourcePixels().width, c.width);
        EXPECT_EQ(window.statusBar()->currentMessage(), c.status);
        EXPECT_EQ(QSettings().value("recent/images").toStringList().value(0),
                  QFileInfo(c.arguments.first()).absoluteFilePath());
    }
}

TEST(StartupFiles, AMissingFileAFolderOrAPipeIsSaidAndNothingOpens) {
    clearSettings();
    QTemporaryDir dir;
    const QString fifo = dir.filePath("stream.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(dir.path()).mkdir("folder.png");
    const InFolder here(dir.path());
    const struct {
        QString argument;
        QString title, text;
    } cases[] = {
        {"gone.png", "File Not Found",
         "The file named on the command line could not be found:\n\n" + dir.filePath("gone.png")},
        {"folder.png", "Cannot Open File",
         "The file named on the command line is not a readable file:\n\n" + dir.filePath("folder.png")},
        {fifo, "Cannot Open File", "The file named on the command line is not a readable file:\n\n" + fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        MainWindow window;
        window.show();
        ScriptedAnswerer answers;
        window.openStartupFiles({c.argument, mwtest::writePng(dir, "next.png", 8, 8)});
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, c.title);
        EXPECT_EQ(answers.asked().at(0).text, c.text);
        EXPECT_FALSE(window.hasImage());
        // A file named on the command line is not a recent entry to prune.
        EXPECT_TRUE(QSettings().value("recent/images").toStringList().isEmpty());
    }
}

TEST(StartupFiles, AnUndecodablePhotographIsRefusedByTheLoader) {
    clearSettings();
    QTemporaryDir dir;
    const QString noise = mwtest::writeBytes(dir, "noise.png", QByteArray(300, '\x5a'));
    MainWindow window;
    window.show();
    ScriptedAnswerer answers;
    window.openStartupFiles({noise});
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).title, "Open Image");
    EXPECT_TRUE(answers.asked().at(0).text.startsWith("Could not load image:\n"));
    EXPECT_FALSE(window.hasImage());
}

}  // namespace
