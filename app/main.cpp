// Entry point: a short common start-up, then either one command-line check
// or the windows.
#include "app/app_icon.h"
#include "app/screen_fit.h"
#include "app/splash_screen.h"
#include "app/theme_manager.h"
#include "mainwindow/main_window.h"
#include "mainwindow/main_window_updates.h"
#include "online/installation_repair.h"
#include "selftest/check_options.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Checks build their widgets without showing them, so on a machine without
// a display (a build server, a terminal session) they get the offscreen
// platform instead of aborting; an explicit platform choice is kept.
void chooseHeadlessPlatformForChecks(int argc, char** argv) {
    if (argc < 2 || std::getenv("QT_QPA_PLATFORM")) return;
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return;
    for (const CheckOption& row : checkOptions()) {
        if (std::strcmp(argv[1], row.option) == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            return;
        }
    }
}

int runWindows(QApplication& app) {
    ThemeManager::instance()->init();
    keepShownWindowsInsideScreen(&app);

    auto* splash = new SplashScreen(nullptr);
    splash->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QElapsedTimer shown;
    shown.start();

    MainWindow window(nullptr);
    // The splash stays for at least 2.5 s from its first paint; a window
    // that took longer to build ends it at once.
    while (shown.elapsed() < 2500) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(16);
    }
    splash->close();
    splash->deleteLater();
    window.show();

    // Every file the command line names, a photograph as well as a
    // project, opens as a drop of the same files would.
    const QStringList arguments = QCoreApplication::arguments();
    QStringList files;
    for (const QString& argument : arguments.mid(1))
        if (!argument.startsWith(QLatin1String("--"))) files << argument;
    if (arguments.size() >= 2 && !arguments.at(1).startsWith(QLatin1String("--"))) window.openStartupFiles(files);

    QTimer::singleShot(0, &window, [&window] { window.runStartupChecks(); });
    QTimer::singleShot(0, &window, [&window] { window.checkAutosaveRecovery(); });
    startUpdateServicesAtLaunch(window);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Named first: the repair logs into the update staging root, which is
    // named after them.
    QCoreApplication::setApplicationName(QStringLiteral("Quarvel Studio"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vostrel Labs"));
    qvupd::repairInstallationAtStart(argv, QFile::encodeName(updateStagingRoot()).toStdString());
    chooseHeadlessPlatformForChecks(argc, argv);
    QApplication app(argc, argv);
    QImageReader::setAllocationLimit(4096);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QGuiApplication::setWindowIcon(makeAppIcon());

    // The arguments as the file system names them (after Qt took its own
    // options out of argv): the checks reach every file by its own bytes.
    std::vector<QByteArray> rawArguments(argv, argv + argc);
    QStringList arguments;
    for (const QByteArray& raw : rawArguments) arguments << QFile::decodeName(raw);
    if (const auto code = dispatchCheck(arguments, checkOptions(), rawArguments)) return *code;
    return runWindows(app);
}
