// A second run of the main window for the tests that need one in another
// process: it opens the image named on its command line, edits it, lets
// the autosave tick write (its clock moved forward, not waited for), says
// where on standard output, and then runs until it is killed, holding the
// autosave's lock the whole time as a crashed or still-running program does.
#include "files/autosave_names.h"
#include "mainwindow/main_window.h"
#include "mainwindow/window_clock.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication::setOrganizationName("Vostrel Labs");
    QApplication::setApplicationName("Quarvel Studio");
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    qint64 now = 0;
    WindowClock::setForTests([&now] { return now; });

    MainWindow window;
    window.loadImageFromPath(QString::fromLocal8Bit(argv[1]));
    if (!window.hasImage()) return 3;
    window.parameters().smoothness = QString::fromLatin1(argv[2]).toFloat();
    window.syncUiFromParams();
    window.setModified(true);
    for (int tick = 0; tick < 5; ++tick) {
        now += 20000;
        window.onAutosaveTimer();
    }
    if (window.autosaveFilePath().isEmpty()) return 4;
    std::printf("autosaved %s\n", window.autosaveFilePath().toLocal8Bit().constData());
    std::fflush(stdout);
    return app.exec();
}
