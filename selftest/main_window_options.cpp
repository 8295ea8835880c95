/*
 * Runs checks on a MainWindow that lives on the runner's stack and turns their result into an exit
 * code. Where runPatternedCheck is used, the lambda borrows the window by reference and passes on
 * the report pointer it is given. The overlay-button and autosave runners decide their exit codes
 * from flags of their own.
 */
#include "selftest/main_window_options.h"

#include "app/theme_manager.h"
#include "mainwindow/main_window.h"
#include "selftest/check_harness.h"
#include "selftest/check_update_window.h"

int runUpdateCheckWindowOption(const QStringList& a) { return runUpdateCheckOption(a.at(2)); }

int runAnchorDistOption(const QStringList& a) {
    MainWindow window;
    // Here argument 2 goes to the harness as the report path, so the window's check receives only
    // the report pointer.
    return runPatternedCheck(PrintPattern::ReportFile, a.at(2), "anchordist", nullptr,
                             [&](QString* report) { return window.selftestAnchorDist(report); });
}

int runSlidersOption(const QStringList& a) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportFile, a.at(2), "sliders", nullptr,
                             [&](QString* report) { return window.selftestSliders(report); });
}

int runOverlayButtonOption(const QStringList& a) {
    const bool dark = a.size() > 3 && a.at(3) == QLatin1String("dark");
    // The theme is set before the window is constructed, so the window is built under the
    // requested mode: 2 for dark, 1 for light.
    ThemeManager::instance()->setModeTransient(dark ? 2 : 1);
    bool saved = false;
    {
        // The inner scope destroys the window before the result line is printed; only the flag
        // outlives it.
        MainWindow window;
        saved = window.selftestGrabOverlayButton(a.at(2));
    }
    printToStdout(QStringLiteral("overlaybtn: %1 -> %2\n")
                      .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                           saved ? a.at(2) : QStringLiteral("FAILED")));
    return saved ? 0 : 1;
}

int runAutosaveOption(const QStringList& a) {
    MainWindow window;
    QString report;
    bool refused = false;
    const int failures = window.selftestAutosave(a.at(2), &report, &refused);
    // A refusal has its own flag because the failure count cannot express it. It is tested first,
    // so the count is ignored and code 2 is returned.
    if (refused) {
        // Another session's rescue data is in the folder: nothing ran.
        printToStderr(report);
        return 2;
    }
    return printCheckOutcome(PrintPattern::ReportAndVerdict, report, failures,
                             "autosave: slim write / guards / recovery / naming %s\n");
}

int runOccupancyOption(const QStringList& a) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportAndVerdict, QString(), "occupancy",
                             "occupancy: depth map + stars -> depth view %s\n",
                             [&](QString* report) { return window.selftestOccupancy(a.at(2), report); });
}
