// A run of the main window that takes "Restart && Install" on a staged
// update (the plan folder on its command line) and then keeps its event
// loop from ending, as a shutdown that hangs would: the forced exit must
// end it with code 0. It says "quitting" just before it hangs; reaching
// its end means the fallback did not fire.
#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "online/update_downloader.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication::setOrganizationName("Vostrel Labs");
    QApplication::setApplicationName("Quarvel Studio");
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    MainWindow window;
    qvupd::UpdateInfo info;
    info.version = "9.0";
    window.downloadUpdate(info);
    UpdateDownloader* downloader = window.findChild<UpdateDownloader*>();
    if (!downloader) return 3;
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(0));  // Restart && Install
    emit downloader->finished(true, QString::fromLocal8Bit(argv[1]) + "/apply-plan.json");
    std::printf("quitting\n");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return 4;
}
