/*
 * Passes argument 2 to a 3D check of a fresh MainWindow and lets the harness derive the exit code.
 * The post3d runner also supplies a verdict line with a %s slot, while struct3d prints its report
 * alone and passes no such line.
 */
#include "selftest/main_window_options.h"

#include "mainwindow/main_window.h"
#include "selftest/check_harness.h"

int runPost3dOption(const QStringList& a) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportAndVerdict, QString(), "post3d",
                             "post3d: Post grade reaches 3D frames %s\n",
                             [&](QString* report) { return window.selftestPost3d(a.at(2), report); });
}

int runStruct3dOption(const QStringList& a) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportOnly, QString(), "struct3d", nullptr,
                             [&](QString* report) { return window.selftestStruct3d(a.at(2), report); });
}
