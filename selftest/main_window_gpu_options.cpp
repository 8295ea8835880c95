// The runners of the two GPU parity checks of the main window: each builds a
// window that is never shown and prints its report on standard output.
#include "selftest/main_window_options.h"

#include "mainwindow/main_window.h"
#include "selftest/check_harness.h"

int runGl3dOption(const QStringList& a) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportOnly, QString(), "gl3d", nullptr,
                             [&](QString* report) { return window.selftestGl3d(a.at(2), report); });
}

int runGpuLiveOption(const QStringList& a) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportOnly, QString(), "gpulive", nullptr,
                             [&](QString* report) { return window.selftestGpuLive(a.at(2), report); });
}
