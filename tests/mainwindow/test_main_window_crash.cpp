// Autosave across processes: a run that is killed leaves work the next
// window offers back; a run that is still alive keeps its lock, so nobody
// else offers or overwrites its autosave.
#include "app/dialogs.h"
#include "files/autosave_names.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

using mwtest::emptyAutosaveFolder;
using mwtest::openFresh;

namespace {


// Starts the other run and waits for its first autosave; the file path.
QString startAutosavingChild(QProcess& child, const QString& image, const QString& smoothness) {
    child.setProgram(QStringLiteral(QV_AUTOSAVE_CHILD));
    child.setArguments({image, smoothness});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    EXPECT_TRUE(child.waitForStarted(10000));
    QByteArray line;
    while (!line.contains('\n') && child.state() == QProcess::Running) {
        if (!child.waitForReadyRead(20000)) break;
        line += child.readAllStandardOutput();
    }
    EXPECT_TRUE(line.startsWith("autosaved ")) << line.toStdString() << " exit " << child.exitCode();
    return QString::fromLocal8Bit(line.mid(10).trimmed());
}

void killAndReap(QProcess& child) {
    child.kill();
    EXPECT_TRUE(child.waitForFinished(10000));
}

TEST(CrashRecovery, AKilledRunsWorkIsOfferedAndRecoveredByTheNextWindow) {
    clearSettings();
    emptyAutosaveFolder();
    QTemporaryDir dir;
    const QString image = mwtest::writePng(dir, "pillars.png", 20, 14);
    QProcess child;
    const QString file = startAutosavingChild(child, image, "4.6");
    ASSERT_TRUE(QFileInfo::exists(file));
    killAndReap(child);
    ASSERT_TRUE(QFileInfo::exists(file + ".lock"));  // left behind by the crash

    MainWindow window;
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));  // Recover
    window.checkAutosaveRecovery();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).title, "Recover Unsaved Work");
    ASSERT_TRUE(window.hasImage());
    EXPECT_EQ(window.sourceFilePath(), image);
    EXPECT_FLOAT_EQ(window.parameters().smoothness, 4.6f);
    EXPECT_TRUE(window.isModified());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(file + ".lock"));
}

TEST(CrashRecovery, ALiveRunKeepsItsLockAndItsAutosave) {
    clearSettings();
    emptyAutosaveFolder();
    QTemporaryDir dir;
    const QString image = mwtest::writePng(dir, "veil.png", 12, 12);
    QProcess child;
    const QString theirs = startAutosavingChild(child, image, "2.8");
    ASSERT_TRUE(QFileInfo::exists(theirs));
    const QByteArray before = mwtest::readAll(theirs);

    MainWindow window;
    {
        ScriptedAnswerer answers;
        window.checkAutosaveRecovery();
        EXPECT_TRUE(answers.asked().isEmpty());
    }
    EXPECT_EQ(mwtest::readAll(theirs), before);

    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(image);
    }
    window.parameters().smoothness = 1.2f;
    window.syncUiFromParams();
    window.setModified(true);
    ASSERT_TRUE(window.autosaveNow(nullptr));
    EXPECT_NE(window.autosaveFilePath(), theirs);
    EXPECT_EQ(mwtest::readAll(theirs), before);
    window.resetAutosave();

    killAndReap(child);
    // Once that run is gone its work is offered like any crashed run's.
    ScriptedAnswerer answers;
    answers.push(Answer::chose(1));  // Discard
    window.checkAutosaveRecovery();
    EXPECT_EQ(answers.asked().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(theirs));
}

}  // namespace
