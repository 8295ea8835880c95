#include "selftest/astrometry_options.h"

#include "selftest/check_catalog.h"
#include "selftest/check_catalog_depth.h"
#include "selftest/check_harness.h"
#include "selftest/check_solve.h"
#include "selftest/check_wcs_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <initializer_list>

namespace {

// The numbers a check is given, read as QString::toDouble reads them: a
// text that is no number is 0.
void readNumbers(const QStringList& a, std::initializer_list<int> positions, double* out) {
    for (const int index : positions) *out++ = a.at(index).toDouble();
}

int finishReport(const QString& path, const QString& report, int code) {
    return exitCodeAfterWrite(code, writeReportFile(path, report));
}

// The guarded solution-file reports: refused path first, then the report
// into the file and on standard output. Only the dump fails on an
// unreadable header; the check and the meta report describe what they find.
int runGuardedWcsReport(const QStringList& a, const char* name, std::string (*report)(const std::string&, bool),
                        bool headerDecides) {
    if (!refuseExistingReport(a.at(3), name)) return 2;
    const bool linearOnly = a.size() > 4 && a.at(4) == QLatin1String("linear");
    const std::string text = report(a.at(2).toStdString(), linearOnly);
    const QString qtext = QString::fromStdString(text);
    const bool written = writeReportFile(a.at(3), qtext);
    printToStdout(qtext);
    return exitCodeAfterWrite(headerDecides && wcsReportHeaderFailed(text) ? 1 : 0, written);
}

std::string metaReport(const std::string& path, bool) { return runWcsMetaSelfTest(path); }

}  // namespace

int runSolveSynthOption(const QStringList& a) {
    double v[2];
    readNumbers(a, {3, 4}, v);
    const SolveCheckOutcome r = runSolveSynthTest(a.at(2), v[0], v[1]);
    return finishReport(a.at(5), r.report, r.code);
}

int runSolveOption(const QStringList& a) {
    double v[2];
    readNumbers(a, {4, 5}, v);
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
        // A folder of the run's own: fixed names in a shared folder could be
        // links placed there to make the check write elsewhere, and two runs
        // would write over each other.
        const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qv_wcsroundtrip_XXXXXX"));
        const QString folder = dir.isValid() ? dir.path() : QDir::tempPath() + QStringLiteral("/qv_wcsroundtrip_missing/none");
        return QString::fromStdString(runWcsRoundTripSelfTest(QFile::encodeName(folder).toStdString()));
    });
}

int runWcsCheckOption(const QStringList& a) {
    return runGuardedWcsReport(a, "wcscheck", &runWcsCheckSelfTest, false);
}
int runWcsDumpOption(const QStringList& a) { return runGuardedWcsReport(a, "wcsdump", &runWcsDumpSelfTest, true); }
int runWcsMetaOption(const QStringList& a) { return runGuardedWcsReport(a, "wcsmeta", &metaReport, false); }

int runCatalogOption(const QStringList& a) {
    double v[3];
    readNumbers(a, {3, 4, 5}, v);
    const CatalogCheckOutcome r = runCatalogSelfTest(a.at(2), v[0], v[1], v[2]);
    return finishReport(a.at(6), r.report, r.code);
}

int runCatalogSetOption(const QStringList& a) {
    double v[3];
    readNumbers(a, {3, 4, 5}, v);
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
