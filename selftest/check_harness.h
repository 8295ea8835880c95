// The small harness shared by the command-line checks: report lines, counted
// failures, tolerance compares and the guard that keeps a check from
// overwriting a file it was handed as its report path. Report texts are
// QStrings with "\n" line ends; console output goes out in the local 8-bit
// encoding, as a terminal expects.
#pragma once

#include <QString>

#include <functional>
#include <string>

// Where recordCheck writes: the report being built and the failure count.
struct CheckContext {
    QString* report = nullptr;
    int* failures = nullptr;
};

void appendReportLine(QString* report, const QString& line);

// A false condition adds "  FAILED: <message>" to the report and one failure.
void recordCheck(const CheckContext& context, bool condition, const char* message);

// |a - b| <= tolerance, the tolerance itself included.
bool nearlyEqual(double a, double b, double tolerance);

// An AI model that is simply absent is fine for a check; a runtime that is
// there but cannot be loaded is not.
bool aiModelStateAcceptable(bool available, const std::string& reason);

// "  <message>" on standard error and one more failure.
void printFailure(int* failures, const QString& message);

// False, with the refusal line on standard error, when something already
// exists at the report path; the check must then not run.
bool refuseExistingReport(const QString& reportPath, const char* checkName);

// Opens the report write-only and truncating, as UTF-8 text. A report that
// cannot be created is silently missing: the verdict never depends on it.
void writeReportFile(const QString& path, const QString& text);

// The text, as it is, in the local 8-bit encoding.
void printToStdout(const QString& text);
void printToStderr(const QString& text);

// Wrapper of the checks that return their whole report and are handed a
// report path (argument 2): refuses an existing path with exit code 2 before
// running, writes and prints the report, and passes when it holds "ALL PASS".
int runReturnedReportCheck(const QString& reportPath, const char* checkName,
                           const std::function<QString()>& check);

// Wrapper of the checks that drive a window: `check` builds its window, runs
// the method into the report and returns the failure count. The report goes
// to standard output, or to standard error on failure when
// `stderrOnFailure`; `verdictFormat`, when given, is printed with "%s"
// replaced by "OK" or "FAILED". Exit code 1 when anything failed.
int runWindowCheck(const std::function<int(QString* report)>& check, bool stderrOnFailure,
                   const char* verdictFormat);
