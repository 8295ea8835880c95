#include "selftest/main_window_options.h"

#include "mainwindow/main_window.h"
#include "selftest/check_harness.h"

#include <functional>

// The flyby timing and bucket checks print their report on standard output
// and nothing else; the exit code says whether the check counted failures.
namespace {

int runReportOnly(const char* name, const std::function<int(MainWindow&, QString*)>& check) {
    MainWindow window;
    return runPatternedCheck(PrintPattern::ReportOnly, QString(), name, nullptr,
                             [&](QString* report) { return check(window, report); });
}

}  // namespace

int runFlybyOpenOption(const QStringList& a) {
    return runReportOnly("flybyopen", [&](MainWindow& w, QString* r) { return w.selftestFlybyOpen(a.at(2), r); });
}

int runLiveFlybyOption(const QStringList& a) {
    return runReportOnly("liveflyby", [&](MainWindow& w, QString* r) { return w.selftestLiveFlyby(a.at(2), r); });
}

int runBucketsOption(const QStringList& a) {
    return runReportOnly("buckets", [&](MainWindow& w, QString* r) { return w.selftestBuckets(a.at(2), r); });
}
