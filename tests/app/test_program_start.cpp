// The program started as a process, as a user starts it: the splash, then
// the main window, and the checks that fall through to the windows. Runs
// under a virtual X display (see CMakeLists.txt), where windows of another
// process can be seen and the screen grabbed.
#include "tests/app/app_test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct TopWindow {
    int width = 0, height = 0;
};

// The program's mapped top-level windows, read from the X server.
std::vector<TopWindow> programWindows() {
    QProcess info;
    info.start("xwininfo", {"-root", "-tree"});
    info.waitForFinished(5000);
    std::vector<TopWindow> found;
    const QRegularExpression line(R"rx(\("QuarvelStudio" "Quarvel Studio"\)\s+(\d+)x(\d+)\+)rx");
    for (const QString& l : QString::fromLocal8Bit(info.readAllStandardOutput()).split('\n')) {
        const auto m = line.match(l);
        if (m.hasMatch()) found.push_back({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    return found;
}

bool has(const std::vector<TopWindow>& windows, int w, int h) {
    for (const TopWindow& t : windows)
        if (t.width == w && t.height == h) return true;
    return false;
}

// The main window asks for 1100 x 720 and may grow to its layout's minimum.
bool hasMainWindow(const std::vector<TopWindow>& windows) {
    for (const TopWindow& t : windows)
        if (t.width >= 1100 && t.height >= 720) return true;
    return false;
}

struct Program {
    QProcess process;
    QTemporaryDir home;
    explicit Program(const QStringList& arguments, const char* platform = "xcb") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        // The update check at launch talks to this machine only (nothing listens on port 9).
        env.insert("QVS_UPDATE_BASEURL", "http://127.0.0.1:9/");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QV_PROGRAM), arguments);
        process.waitForStarted(10000);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

TEST(ProgramStart, ShowsTheSplashThenTheMainWindow) {
    if (qgetenv("DISPLAY").isEmpty() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display (run through xvfb-run)";
    Program program({});
    ASSERT_EQ(program.process.state(), QProcess::Running);
    QElapsedTimer clock;
    clock.start();
    qint64 splashSeen = -1, windowSeen = -1;
    bool splashBeforeWindow = false;
    while (clock.elapsed() < 30000 && windowSeen < 0) {
        const auto windows = programWindows();
        if (splashSeen < 0 && has(windows, 800, 480)) {
            splashSeen = clock.elapsed();
            QThread::msleep(300);  // let it paint its first frames
            QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("program_start_splash.png"));
        }
        if (hasMainWindow(windows) && !has(windows, 800, 480)) {
            windowSeen = clock.elapsed();
            splashBeforeWindow = splashSeen >= 0;
        }
        QThread::msleep(50);
    }
    ASSERT_GE(splashSeen, 0) << "no splash appeared";
    ASSERT_GE(windowSeen, 0) << "no main window appeared";
    EXPECT_TRUE(splashBeforeWindow);
    // The splash stays about 2.5 s; polling is coarse, so allow some slack.
    EXPECT_GE(windowSeen - splashSeen, 1800);
    QThread::msleep(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath("program_start_main_window.png"));
    EXPECT_EQ(program.process.state(), QProcess::Running);
}

// An option this build has no check for, or one given too few parameters,
// starts the windows and leaves the report path alone.
TEST(ProgramStart, OptionsWithoutTheirCheckStartTheWindows) {
    if (qgetenv("DISPLAY").isEmpty() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display (run through xvfb-run)";
    QTemporaryDir dir;
    const QString report = dir.filePath("report.txt");
    for (const QStringList& arguments :
         {QStringList{"--selftest-solve", "a.xisf", "b.cat"}, QStringList{"--SELFTEST-ORT", report},
          QStringList{"--no-such-option"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Program program(arguments);
        QElapsedTimer clock;
        clock.start();
        bool window = false;
        while (clock.elapsed() < 30000 && !window && program.process.state() == QProcess::Running) {
            window = hasMainWindow(programWindows());
            QThread::msleep(50);
        }
        EXPECT_TRUE(window);
        EXPECT_FALSE(QFile::exists(report));
        EXPECT_TRUE(program.process.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
