// The small harness shared by the command-line checks: report lines, counted
// failures, tolerance compares, the guard that keeps a check from
// overwriting a file it was handed as its report path, and the printing
// patterns that turn a finished check into output and an exit code. Report
// texts are QStrings with "\n" line ends; console output goes out in the
// local 8-bit encoding, as a terminal expects, every byte of it. A report
// or image that cannot be written is never silent: one line on standard
// error, and it is one more failure of the check (a pass becomes exit 1).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <span>
#include <string>

class QImage;
class QPixmap;

// Where recordCheck writes: the report being built and the failure count.
struct CheckContext {
    QString* report = nullptr;
    int* failures = nullptr;
};

void appendReportLine(QString* report, const QString& line);
// The same for the window checks, which may run without a report and keep
// only their count: a null report takes nothing.
void appendOptionalReportLine(QString* report, const QString& line);

// A false condition adds "  FAILED: <message>" to the report and one failure.
void recordCheck(const CheckContext& context, bool condition, const char* message);

// One item of a tab-separated report ("<name>\t1" or "<name>\t0"); a failed
// item counts one failure. Returns the condition.
bool recordItem(const CheckContext& context, const char* name, bool passed);
// The closing "result\tALL PASS" or "result\tFAILURES" line of such a report.
void appendResultLine(QString* report, int failures);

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

// The same file after links are resolved (same device and inode). A path
// at which nothing exists names no file.
bool sameExistingFile(const QString& a, const QString& b);

// The names a check writes beyond its parameters themselves.
struct CheckPathNames {
    // Added to each 'o' and 's' parameter: the parameter followed by each.
    std::span<const char* const> suffixes = {};
    // The names it writes into its 'f' and 'u' folders, as a wildcard
    // pattern ("frame_*.png"); null: any name, at any depth.
    const char* folderFiles = nullptr;
};

// What each parameter of a check option is, one letter per parameter from
// argument 2 on:
//   'i' an input it reads: a file, or a folder and everything in it;
//   'c' a star catalogue: the file and the supplements found beside it;
//   'o' an output file, and the names the row adds to it;
//   's' an output stem: only the names the row adds to it are written;
//   'f' a folder the check writes into;
//   'u' a folder the check reads whole and writes into;
//   'x' a program it starts (it may lie in a folder the check writes into);
//   any other letter neither (a number, an address, a word).
// Before the check runs, every path it will write is set against every
// path it will read, and against the folders it writes into. False, with
// the refusal line naming the file that would be overwritten on standard
// error, when any two meet; the check must then not run.
bool refuseOutputNamingInput(const QStringList& arguments, const char* roles, const char* checkName,
                             const CheckPathNames& names = {});

// Writes the text to the report path as UTF-8 text, whole or not at all: a
// temporary beside it replaces what stood there in one rename, so a failed
// or killed write leaves the old file. Something at the path that is not a
// regular file (a FIFO, a device, a folder) is not opened. False, with the
// write-failure line on standard error, when the report was not written.
bool writeReportFile(const QString& path, const QString& text);
// The same for other bytes a check puts on disk (a test movie).
bool writeCheckOutputFile(const QString& path, const QByteArray& bytes);
// Saves an image produced by a check, whole or not at all as a report; the
// format comes from the suffix and is settled before anything is written.
// False, with the write-failure line on standard error, when it could not
// be saved.
bool saveCheckImage(const QImage& image, const QString& path);
bool saveCheckImage(const QPixmap& pixmap, const QString& path);
// "could not write <path>: <reason>" on standard error.
void printWriteFailure(const QString& path, const QString& reason);
// The exit code once the check's output is written: a lost output is a
// failure of the check, so a pass (0) becomes 1 and every other code stays.
int exitCodeAfterWrite(int code, bool written);

// Exit codes that carry a failure count stop here: a process exit code is
// one byte, and 126 and up mean something else to a shell. Reports keep the
// real count.
inline constexpr int kMaxFailureExitCode = 125;
int failureExitCode(int failures);

// The text, as it is, in the local 8-bit encoding.
void printToStdout(const QString& text);
void printToStderr(const QString& text);

// How a finished check is shown and judged.
enum class PrintPattern {
    ReportOnly,         // report on standard output; exit 0 or 1
    ReportAndVerdict,   // report on standard output, on standard error when failed; verdict line
    QuietUnlessFailed,  // report on standard error only when failed; verdict line
    ReportFile,         // report (with its result line) into the file; nothing printed; exit = count (a lost report counts one)
    GuardedReportFile,  // refuse an existing file; report into it and on standard output; "ALL PASS" decides
};

// Prints a finished check's report by one of the three printing patterns
// (ReportOnly, ReportAndVerdict, QuietUnlessFailed), then `beforeVerdict`
// and the verdict line on standard output, and returns the exit code (0 or
// 1). `verdictFormat` (null: no verdict line, as ReportOnly has none) gets
// its "%s" replaced by "OK" or "FAILED".
int printCheckOutcome(PrintPattern pattern, const QString& report, int failures, const char* verdictFormat,
                      const QString& beforeVerdict = QString());

// Runs `check` into a fresh report and finishes it by `pattern`.
// `reportPath` and `checkName` are used by the two file patterns only;
// `verdictFormat` by the printing ones.
int runPatternedCheck(PrintPattern pattern, const QString& reportPath, const char* checkName,
                      const char* verdictFormat, const std::function<int(QString* report)>& check);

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
