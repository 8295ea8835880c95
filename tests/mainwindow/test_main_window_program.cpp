// The program started as a user starts it, with a project file or a
// photograph as its first argument (as a file manager's "Open with" starts
// it): the file opens in the window (seen from outside in the settings the
// window writes when a project becomes its file or an image is opened).
#include "files/project_file.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(ProgramWithAProject, TheFirstArgumentOpensAsTheWindowsProject) {
    QTemporaryDir dir;
    ProjectData data;
    data.images.append(ProjectImage{"source", 9, 6, false, mwtest::xisfBytes(9, 6, 1)});
    data.roles.insert("source", "source");
    const QString project = dir.filePath("Lagoon.QVPROJ");
    QString error;
    ASSERT_TRUE(writeProjectFile(project, data, &error, {})) << error.toStdString();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    // The update check at launch talks to this machine only (nothing listens on port 9).
    env.insert("QVS_UPDATE_BASEURL", "http://127.0.0.1:9/");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QV_PROGRAM), {project, "ignored.qvproj"});
    ASSERT_TRUE(program.waitForStarted(10000));

    const QString conf = dir.filePath("config/Vostrel Labs/Quarvel Studio.conf");
    QString opened;
    QElapsedTimer clock;
    clock.start();
    while (opened.isEmpty() && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
        program.waitForFinished(100);  // the program's own pace; never a result
        opened = QSettings(conf, QSettings::IniFormat).value("lastProjectPath").toString();
    }
    EXPECT_EQ(opened, project);
    EXPECT_EQ(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished(5000);
}

// A photograph named on the command line, as a shell gives it (relative to
// the folder the program starts in), opens as a dropped one does.
TEST(ProgramWithAPhotograph, TheFirstArgumentOpensAsTheImage) {
    for (const char* name : {"m42.png", "m42.tif"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        QImage picture(24, 16, QImage::Format_RGB888);
        picture.fill(QColor(200, 120, 40));
        ASSERT_TRUE(picture.save(dir.filePath(name)));

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        env.insert("QVS_UPDATE_BASEURL", "http://127.0.0.1:9/");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.path());
        program.start(QStringLiteral(QV_PROGRAM), {name});
        ASSERT_TRUE(program.waitForStarted(10000));

        const QString conf = dir.filePath("config/Vostrel Labs/Quarvel Studio.conf");
        QStringList recent;
        QElapsedTimer clock;
        clock.start();
        while (recent.isEmpty() && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
            program.waitForFinished(100);  // the program's own pace; never a result
            recent = QSettings(conf, QSettings::IniFormat).value("recent/images").toStringList();
        }
        EXPECT_EQ(recent, QStringList{QDir(dir.path()).absoluteFilePath(name)});
        EXPECT_EQ(program.state(), QProcess::Running);
        program.kill();
        program.waitForFinished(5000);
    }
}

}  // namespace
