#include "selftest/check_harness.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>
#include <cstdio>

void appendReportLine(QString* report, const QString& line) {
    if (!report) return;
    report->append(line);
    report->append(QLatin1Char('\n'));
}

void recordCheck(const CheckContext& context, bool condition, const char* message) {
    if (condition) return;
    appendReportLine(context.report, QStringLiteral("  FAILED: %1").arg(QString::fromUtf8(message)));
    if (context.failures) ++*context.failures;
}

bool nearlyEqual(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance;
}

bool aiModelStateAcceptable(bool available, const std::string& reason) {
    if (available) return true;
    if (reason.find("could not be loaded") != std::string::npos) return false;
    if (reason.find("Windows-only") != std::string::npos) return false;
    return true;
}

void printToStdout(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printToStderr(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void printFailure(int* failures, const QString& message) {
    printToStderr(QStringLiteral("  ") + message + QLatin1Char('\n'));
    if (failures) ++*failures;
}

bool refuseExistingReport(const QString& reportPath, const char* checkName) {
    // Anything at the path counts, a folder too: the argument was most
    // likely an input given in the wrong place.
    if (!QFileInfo::exists(reportPath)) return true;
    std::fprintf(stderr,
                 "%s: %s already exists - refusing to overwrite it. This argument is where the "
                 "REPORT is written, not an input file.\n",
                 checkName, reportPath.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

void writeReportFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text;
}

int runReturnedReportCheck(const QString& reportPath, const char* checkName,
                           const std::function<QString()>& check) {
    if (!refuseExistingReport(reportPath, checkName)) return 2;
    const QString report = check();
    writeReportFile(reportPath, report);
    printToStdout(report);
    return report.contains(QStringLiteral("ALL PASS")) ? 0 : 1;
}

int runWindowCheck(const std::function<int(QString* report)>& check, bool stderrOnFailure,
                   const char* verdictFormat) {
    QString report;
    const int failures = check(&report);
    if (stderrOnFailure && failures != 0)
        printToStderr(report);
    else
        printToStdout(report);
    if (verdictFormat) {
        const QString verdict = QString::fromUtf8(verdictFormat)
                                    .replace(QStringLiteral("%s"),
                                             failures == 0 ? QStringLiteral("OK")
                                                           : QStringLiteral("FAILED"));
        printToStdout(verdict);
    }
    return failures != 0 ? 1 : 0;
}
