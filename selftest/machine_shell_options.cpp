/*
 * Maps the words after each option to the parameters of one check and returns that check's result
 * as the exit code. Required parameters are read with at(2), which demands that the index exists,
 * so the list must already hold them when a runner is called. Optional ones sit behind a size
 * test.
 */
#include "selftest/machine_shell_options.h"

#include "selftest/check_applespatial.h"
#include "selftest/check_export.h"
#include "selftest/check_gamepad.h"
#include "selftest/check_harness.h"
#include "selftest/check_look.h"
#include "selftest/check_machine.h"
#include "selftest/check_recent.h"
#include "selftest/check_shell_services.h"

// The second parameter may be left out; the check then receives a null QString in its place.
int runOrtOption(const QStringList& a) { return runOrtCheck(a.at(2), a.size() > 3 ? a.at(3) : QString()); }
int runImageLoadOption(const QStringList& a) { return runImageLoadCheck(a.at(2)); }
int runBackdropOption(const QStringList&) { return runBackdropCheck(); }
int runFontsOption(const QStringList&) { return runFontsCheck(); }
// Only the exact lower-case word at index 3 selects dark; a missing or different word passes
// false.
int runIconsOption(const QStringList& a) { return runIconsCheck(a.at(2), a.size() > 3 && a.at(3) == QLatin1String("dark")); }
int runSplashOption(const QStringList& a) { return runSplashCheck(a.at(2)); }
int runDlgDirsOption(const QStringList& a) { return runDlgDirsCheck(a.at(2)); }
int runSbsLinkOption(const QStringList& a) { return runSbsLinkCheck(a.at(2)); }
int runGamepadOption(const QStringList& a) { return runGamepadCheck(a.at(2)); }
int runGamepadMonitorOption(const QStringList& a) { return runGamepadMonitor(monitorSeconds(a)); }
int runAppleSpatialOption(const QStringList& a) { return runAppleSpatialSelfTest(a.at(2)); }
int runExportWindowOption(const QStringList& a) {
    return runReturnedReportCheck(a.at(2), "exportwindow", [] { return encodeBudgetSelftest(); });
}
int runExportFitOption(const QStringList& a) {
    return runReturnedReportCheck(a.at(2), "exportfit", [] { return encodeBoxFitSelftest(); });
}
int runRecentOption(const QStringList&) { return runRecentCheck(); }
