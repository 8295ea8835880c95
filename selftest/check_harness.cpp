#include "selftest/check_harness.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

void appendReportLine(QString* report, const QString& line) {
    if (!report) return;
    report->append(line);
    report->append(QLatin1Char('\n'));
}

void appendOptionalReportLine(QString* report, const QString& line) { appendReportLine(report, line); }

void recordCheck(const CheckContext& context, bool condition, const char* message) {
    if (condition) return;
    appendReportLine(context.report, QStringLiteral("  FAILED: %1").arg(QString::fromUtf8(message)));
    if (context.failures) ++*context.failures;
}

bool recordItem(const CheckContext& context, const char* name, bool passed) {
    appendReportLine(context.report, QStringLiteral("%1\t%2").arg(QString::fromUtf8(name), passed ? "1" : "0"));
    if (!passed && context.failures) ++*context.failures;
    return passed;
}

void appendResultLine(QString* report, int failures) {
    appendReportLine(report, failures == 0 ? QStringLiteral("result\tALL PASS") : QStringLiteral("result\tFAILURES"));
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

namespace {

// Every byte, a NUL too: a report may quote bytes of a binary file.
void printWhole(const QString& text, std::FILE* stream) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

void printToStdout(const QString& text) { printWhole(text, stdout); }

void printToStderr(const QString& text) { printWhole(text, stderr); }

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

bool sameExistingFile(const QString& a, const QString& b) {
    struct stat first {}, second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool refuseOutputNamingInput(const QStringList& arguments, const char* roles, const char* checkName) {
    if (!roles) return true;
    const int count = std::min<int>(int(std::strlen(roles)), int(arguments.size()) - 2);
    for (int out = 0; out < count; ++out) {
        if (roles[out] != 'o') continue;
        const QString& output = arguments.at(out + 2);
        for (int in = 0; in < count; ++in) {
            if (roles[in] != 'i' || !sameExistingFile(output, arguments.at(in + 2))) continue;
            std::fprintf(stderr,
                         "%s: %s is also an input of this check - refusing to overwrite it. This argument is "
                         "where the REPORT is written, not an input file.\n",
                         checkName, output.toLocal8Bit().constData());
            std::fflush(stderr);
            return false;
        }
    }
    return true;
}

void printWriteFailure(const QString& path, const QString& reason) {
    printToStderr(QStringLiteral("could not write %1: %2\n").arg(path, reason));
}

bool writeReportFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        printWriteFailure(path, file.errorString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush (a full disk, a size limit) leaves a
    // cut report, which is as lost as a missing one.
    const bool whole = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!whole || file.error() != QFileDevice::NoError) {
        printWriteFailure(path, file.errorString());
        return false;
    }
    return true;
}

bool saveCheckImage(const QImage& image, const QString& path) {
    QImageWriter writer(path);
    if (image.isNull()) {
        printWriteFailure(path, QStringLiteral("the image is empty"));
        return false;
    }
    if (!writer.write(image)) {
        printWriteFailure(path, writer.errorString());
        return false;
    }
    return true;
}

bool saveCheckImage(const QPixmap& pixmap, const QString& path) { return saveCheckImage(pixmap.toImage(), path); }

int exitCodeAfterWrite(int code, bool written) { return written || code != 0 ? code : 1; }

int failureExitCode(int failures) { return std::clamp(failures, 0, kMaxFailureExitCode); }

int printCheckOutcome(PrintPattern pattern, const QString& report, int failures, const char* verdictFormat,
                      const QString& beforeVerdict) {
    const bool failed = failures != 0;
    switch (pattern) {
    case PrintPattern::ReportAndVerdict:
        (failed ? printToStderr : printToStdout)(report);
        break;
    case PrintPattern::QuietUnlessFailed:
        if (failed) printToStderr(report);
        break;
    default:
        printToStdout(report);
        break;
    }
    printToStdout(beforeVerdict);
    if (verdictFormat) {
        printToStdout(QString::fromUtf8(verdictFormat)
                          .replace(QStringLiteral("%s"), failed ? QStringLiteral("FAILED") : QStringLiteral("OK")));
    }
    return failed ? 1 : 0;
}

int runPatternedCheck(PrintPattern pattern, const QString& reportPath, const char* checkName,
                      const char* verdictFormat, const std::function<int(QString* report)>& check) {
    if (pattern == PrintPattern::GuardedReportFile) {
        return runReturnedReportCheck(reportPath, checkName, [&] {
            QString report;
            check(&report);
            return report;
        });
    }
    QString report;
    const int failures = check(&report);
    if (pattern == PrintPattern::ReportFile) {
        appendResultLine(&report, failures);
        const bool written = writeReportFile(reportPath, report);
        return failureExitCode(written ? failures : failures + 1);
    }
    return printCheckOutcome(pattern, report, failures,
                             pattern == PrintPattern::ReportOnly ? nullptr : verdictFormat);
}

int runReturnedReportCheck(const QString& reportPath, const char* checkName,
                           const std::function<QString()>& check) {
    if (!refuseExistingReport(reportPath, checkName)) return 2;
    const QString report = check();
    const bool written = writeReportFile(reportPath, report);
    printToStdout(report);
    return exitCodeAfterWrite(report.contains(QStringLiteral("ALL PASS")) ? 0 : 1, written);
}

int runWindowCheck(const std::function<int(QString* report)>& check, bool stderrOnFailure,
                   const char* verdictFormat) {
    QString report;
    const int failures = check(&report);
    return printCheckOutcome(stderrOnFailure ? PrintPattern::ReportAndVerdict : PrintPattern::ReportOnly, report,
                             failures, verdictFormat);
}
