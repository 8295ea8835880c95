#include "selftest/astrometry_options.h"

#include "selftest/check_catalog.h"
#include "selftest/check_catalog_depth.h"
#include "selftest/check_harness.h"
#include "selftest/check_solve.h"
#include "selftest/check_wcs_files.h"

#include <QDir>

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

// The numbers a check is given, read in order; a text that is no number is
// refused with one line, since reading it as 0 would quietly query RA 0.
bool readNumbers(const QStringList& a, const char* check,
                 std::initializer_list<std::pair<int, const char*>> positions, double* out) {
    for (const auto& [index, name] : positions) {
        bool ok = false;
        const double value = a.at(index).toDouble(&ok);
        if (!ok) {
            std::fprintf(stderr, "%s: %s is not a number: '%s'\n", check, name, a.at(index).toLocal8Bit().constData());
            std::fflush(stderr);
            return false;
        }
        *out++ = value;
    }
    return true;
}

int finishReport(const QString& path, const QString& report, int code) {
    return exitCodeAfterWrite(code, writeReportFile(path, report));
}

// The guarded solution-file reports: refused path first, then the report
// into the file and on standard output; an unreadable header fails.
int runGuardedWcsReport(const QStringList& a, const char* name, std::string (*report)(const std::string&, bool)) {
    if (!refuseExistingReport(a.at(3), name)) return 2;
    const bool linearOnly = a.size() > 4 && a.at(4) == QLatin1String("linear");
    const std::string text = report(a.at(2).toStdString(), linearOnly);
    const QString qtext = QString::fromStdString(text);
    const bool written = writeReportFile(a.at(3), qtext);
    printToStdout(qtext);
    return exitCodeAfterWrite(wcsReportHeaderFailed(text) ? 1 : 0, written);
}

std::string metaReport(const std::string& path, bool) { return runWcsMetaSelfTest(path); }

}  // namespace

int runSolveSynthOption(const QStringList& a) {
    double v[2];
    if (!readNumbers(a, "solve-synth", {{3, "the centre RA"}, {4, "the centre Dec"}}, v)) return 2;
    const SolveCheckOutcome r = runSolveSynthTest(a.at(2), v[0], v[1]);
    return finishReport(a.at(5), r.report, r.code);
}

int runSolveOption(const QStringList& a) {
    double v[2];
    if (!readNumbers(a, "solve", {{4, "the RA hint"}, {5, "the Dec hint"}}, v)) return 2;
    const SolveCheckOutcome r = runSolveSelfTest(a.at(2), a.at(3), v[0], v[1]);
    return finishReport(a.at(6), r.report, r.code);
}

int runManualSolveOption(const QStringList&) { return runManualSolveSelfTest(); }

int runWcsBuildOption(const QStringList& a) {
    const QString report = QString::fromStdString(runWcsBuildSelfTest());
    const int verdict = report.contains(QStringLiteral("PASS")) ? 0 : 1;
    // A path that is taken gets the report on standard output instead, with
    // the same verdict: a failed build is no pass either way.
    if (!refuseExistingReport(a.at(2), "wcsbuild")) {
        printToStdout(report);
        return verdict;
    }
    return finishReport(a.at(2), report + QLatin1Char('\n'), verdict);
}

int runWcsRoundTripOption(const QStringList& a) {
    return runReturnedReportCheck(a.at(2), "wcsroundtrip", [] {
        return QString::fromStdString(runWcsRoundTripSelfTest(QDir::tempPath().toStdString()));
    });
}

int runWcsCheckOption(const QStringList& a) { return runGuardedWcsReport(a, "wcscheck", &runWcsCheckSelfTest); }
int runWcsDumpOption(const QStringList& a) { return runGuardedWcsReport(a, "wcsdump", &runWcsDumpSelfTest); }
int runWcsMetaOption(const QStringList& a) { return runGuardedWcsReport(a, "wcsmeta", &metaReport); }

int runCatalogOption(const QStringList& a) {
    double v[3];
    if (!readNumbers(a, "catalog", {{3, "the RA"}, {4, "the Dec"}, {5, "the radius"}}, v)) return 2;
    const CatalogCheckOutcome r = runCatalogSelfTest(a.at(2), v[0], v[1], v[2]);
    return finishReport(a.at(6), r.report, r.code);
}

int runCatalogSetOption(const QStringList& a) {
    double v[3];
    if (!readNumbers(a, "catalogset", {{3, "the RA"}, {4, "the Dec"}, {5, "the radius"}}, v)) return 2;
    const CatalogCheckOutcome r =
        runCatalogSetSelfTest(a.at(2), v[0], v[1], v[2], a.size() > 7 ? a.at(7) : QString());
    return finishReport(a.at(6), r.report, r.code);
}

int runCatDepthOption(const QStringList& a) {
    const DepthCheckOutcome r = runCatDepthSelfTest(a.at(2), a.at(3));
    return finishReport(a.at(4), r.report, catDepthExitCode(r));
}

int runOverlayOption(const QStringList& a) {
    const DepthCheckOutcome r = runOverlaySelfTest(a.at(2), a.at(3), a.at(4));
    if (r.code != 0) return r.code;
    const bool written = r.written && writeReportFile(a.at(4) + QStringLiteral(".txt"), r.report);
    return exitCodeAfterWrite(0, written);
}

int runStarTableOption(const QStringList& a) {
    const DepthCheckOutcome r = runStarTableSelfTest();
    return finishReport(a.at(2), r.report, r.code);
}
