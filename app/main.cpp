// Entry point: a short common start-up, then either one command-line check
// or the windows.
#include "app/app_icon.h"
#include "selftest/check_options.h"

#include <QApplication>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
    chooseHeadlessPlatformForChecks(argc, argv);
    QApplication app(argc, argv);
    QImageReader::setAllocationLimit(4096);
    QCoreApplication::setApplicationName(QStringLiteral("Quarvel Studio"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vostrel Labs"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QGuiApplication::setWindowIcon(makeAppIcon());

    const QStringList arguments = QCoreApplication::arguments();
    if (const auto code = dispatchCheck(arguments)) return *code;

    std::fprintf(stderr, "Quarvel Studio 1.2.0: the main window is not part of this build.\n");
    return 0;
}
