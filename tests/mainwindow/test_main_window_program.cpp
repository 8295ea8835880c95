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

// The program as a user starts it, its settings in the test's folder.
void startProgram(QProcess& program, const QTemporaryDir& dir, const QStringList& arguments,
                  const QString& workingFolder = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    // The update check at launch talks to this machine only (nothing listens on port 9).
    env.insert("QVS_UPDATE_BASEURL", "http://127.0.0.1:9/");
    program.setProcessEnvironment(env);
    if (!workingFolder.isEmpty()) program.setWorkingDirectory(workingFolder);
    program.start(QStringLiteral(QV_PROGRAM), arguments);
}

// A setting of the program's store once the program has written it, read
// at the program's own pace; empty when it never does within 30 s.
QVariant settingOnceWritten(QProcess& program, const QTemporaryDir& dir, const QString& key) {
    const QString conf = dir.filePath("config/Vostrel Labs/Quarvel Studio.conf");
    QVariant value;
    QElapsedTimer clock;
    clock.start();
    while (!value.isValid() && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
        program.waitForFinished(100);  // the program's own pace; never a result
        value = QSettings(conf, QSettings::IniFormat).value(key);
    }
    return value;
}

TEST(ProgramWithAProject, TheFirstArgumentOpensAsTheWindowsProject) {
    QTemporaryDir dir;
    ProjectData data;
    data.images.append(ProjectImage{"source", 9, 6, false, mwtest::xisfBytes(9, 6, 1)});
    data.roles.insert("source", "source");
    const QString project = dir.filePath("Lagoon.QVPROJ");
    QString error;
    ASSERT_TRUE(writeProjectFile(project, data, &error, {})) << error.toStdString();

    QProcess program;
    startProgram(program, dir, {project, "ignored.qvproj"});
    ASSERT_TRUE(program.waitForStarted(10000));
    EXPECT_EQ(settingOnceWritten(program, dir, "lastProjectPath").toString(), project);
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
        startProgram(program, dir, {name}, dir.path());
        ASSERT_TRUE(program.waitForStarted(10000));
        EXPECT_EQ(settingOnceWritten(program, dir, "recent/images").toStringList(),
                  QStringList{QDir(dir.path()).absoluteFilePath(name)});
        EXPECT_EQ(program.state(), QProcess::Running);
        program.kill();
        program.waitForFinished(5000);
    }
}

}  // namespace
