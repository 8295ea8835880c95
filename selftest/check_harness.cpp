#include "selftest/check_harness.h"

#include "astrometry/catalog_set.h"
#include "files/safe_save.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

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

namespace {

// Bound of the folder walk of the path guard: a folder holding more is not
// walked, and the check is refused rather than run unguarded.
constexpr int kMaxGuardedEntries = 100000;

// The path with every existing leading part resolved (links, "..", "."):
// two spellings of one place give one text, whether it exists yet or not.
QString comparablePath(const QString& path) {
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    while (!QFileInfo::exists(head)) {
        const QFileInfo info(head);
        const QString parent = info.path();
        if (parent == head) break;
        tail = QLatin1Char('/') + info.fileName() + tail;
        head = parent;
    }
    const QString canonical = QFileInfo(head).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? head : canonical) + tail);
}

// Whether the check's writes into the folder reach the path: the path (or
// the file a link there stands for) is the folder or is in it, and, when
// the check writes only names of a pattern, directly in it under such a
// name.
bool liesIn(const QString& path, const QString& folder, const QString& pattern) {
    const QString outer = comparablePath(folder);
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    const QFileInfo info(path);
    // A link in the folder is replaced or written through; a link elsewhere
    // to a file in the folder sees that file replaced.
    for (const QString& spelling :
         {comparablePath(info.absolutePath()) + QLatin1Char('/') + info.fileName(), comparablePath(path)}) {
        const QString inner = QDir::cleanPath(spelling);
        // The folder itself, whatever the check writes into it: a file the
        // call names as that folder is not the check's to turn into one.
        if (inner == outer) return true;
        if (pattern.isEmpty()) {
            if (inner.startsWith(prefix)) return true;
        } else if (QFileInfo(inner).path() == outer && QDir::match(pattern, QFileInfo(inner).fileName())) {
            return true;
        }
    }
    return false;
}

struct PathPlan {
    QStringList written;         // files
    QStringList writtenFolders;  // folders the check writes into
    QStringList read;            // the files and folders the call names, and supplements
    QStringList contents;        // what is in the folders it reads whole
    QString folderPattern;       // the names it writes into its folders (empty: any)
    QString tooLarge;            // a folder too large to walk
};

// The folder itself and every entry under it, links not followed.
void addFolderContents(const QString& folder, PathPlan& plan) {
    plan.contents << folder;
    if (!QFileInfo(folder).isDir()) return;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        if (++count > kMaxGuardedEntries) {
            plan.tooLarge = folder;
            return;
        }
        plan.contents << it.next();
    }
}

PathPlan planOf(const QStringList& arguments, const char* roles, const CheckPathNames& names) {
    PathPlan plan;
    plan.folderPattern = QString::fromUtf8(names.folderFiles ? names.folderFiles : "");
    const int count = std::min<int>(int(std::strlen(roles)), int(arguments.size()) - 2);
    for (int p = 0; p < count; ++p) {
        const QString& path = arguments.at(p + 2);
        // An empty parameter names no file (the check says so itself).
        if (path.isEmpty()) continue;
        switch (roles[p]) {
        case 'o':
            plan.written << path;
            [[fallthrough]];
        case 's':
            for (const char* suffix : names.suffixes) plan.written << path + QString::fromUtf8(suffix);
            break;
        case 'i':
            plan.read << path;
            addFolderContents(path, plan);
            break;
        case 'c':
            plan.read << path;
            for (const qve::SupplementFile& supplement :
                 qve::findCatalogSupplements(QFile::encodeName(path).toStdString(), std::string()))
                plan.read << QFile::decodeName(QByteArray::fromStdString(supplement.path));
            break;
        case 'x':
            // A program it starts may live in a folder it writes into (the
            // updater in its installation); only writing over it is refused.
            plan.contents << path;
            break;
        case 'u':
            addFolderContents(path, plan);
            [[fallthrough]];
        case 'f':
            plan.writtenFolders << path;
            break;
        default:
            break;
        }
    }
    return plan;
}

void printOverwriteRefusal(const char* checkName, const QString& path, const QString& what) {
    printToStderr(QStringLiteral("%1: %2 %3 - refusing to overwrite it. This argument is where the REPORT is "
                                 "written, not an input file.\n")
                      .arg(QString::fromUtf8(checkName), path, what));
}

// The first of the paths (other than the folder itself) that the check's
// writes into one of the folders reach, with that folder; nothing when none.
std::optional<std::pair<QString, QString>> firstWithin(const QStringList& paths, const PathPlan& plan) {
    for (const QString& folder : plan.writtenFolders)
        for (const QString& path : paths)
            if (&path != &folder && liesIn(path, folder, plan.folderPattern)) return std::pair{path, folder};
    return std::nullopt;
}

}  // namespace

bool refuseOutputNamingInput(const QStringList& arguments, const char* roles, const char* checkName,
                             const CheckPathNames& names) {
    if (!roles) return true;
    const PathPlan plan = planOf(arguments, roles, names);
    if (!plan.tooLarge.isEmpty()) {
        printToStderr(QStringLiteral("%1: %2 holds more than %3 entries - too many to make sure this check "
                                     "overwrites none of them; refused.\n")
                          .arg(QString::fromUtf8(checkName), plan.tooLarge)
                          .arg(kMaxGuardedEntries));
        return false;
    }
    for (const QString& output : plan.written) {
        for (const QStringList* inputs : {&plan.read, &plan.contents}) {
            for (const QString& input : *inputs) {
                if (!sameExistingFile(output, input)) continue;
                printOverwriteRefusal(checkName, output, QStringLiteral("is also an input of this check"));
                return false;
            }
        }
    }
    // What the check writes into its folders may replace an input there, a
    // report the call puts there, or another folder it fills.
    for (const QStringList* paths : {&plan.read, &plan.written, &plan.writtenFolders}) {
        if (const auto hit = firstWithin(*paths, plan)) {
            printOverwriteRefusal(checkName, hit->first,
                                  QStringLiteral("lies in %1, a folder this check writes into").arg(hit->second));
            return false;
        }
    }
    return true;
}

void printWriteFailure(const QString& path, const QString& reason) {
    printToStderr(QStringLiteral("could not write %1: %2\n").arg(path, reason));
}

namespace {

// Why a report or picture cannot go to the path before anything is opened:
// what stands there must be a regular file (a FIFO would block the check, a
// device would be written through), or nothing yet.
QString outputObstacle(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return S_ISREG(st.st_mode) ? QString() : QStringLiteral("not a regular file");
}

// The whole bytes or nothing: a temporary beside the path replaces it in
// one rename, so a failed or killed write leaves what stood there.
bool saveWholeOutput(const QString& path, const QByteArray& bytes, bool text) {
    const QString obstacle = outputObstacle(path);
    if (!obstacle.isEmpty()) {
        printWriteFailure(path, obstacle);
        return false;
    }
    switch (saveBytesAtomically(path, bytes, text)) {
    case SaveOutcome::Saved:
        return true;
    case SaveOutcome::CannotOpen:
        printWriteFailure(path, QStringLiteral("cannot create a file in its folder"));
        return false;
    case SaveOutcome::WriteFailed:
        break;
    }
    printWriteFailure(path, QStringLiteral("the write did not complete; what stood there is kept"));
    return false;
}

}  // namespace

bool writeReportFile(const QString& path, const QString& text) { return saveWholeOutput(path, text.toUtf8(), true); }

bool writeCheckOutputFile(const QString& path, const QByteArray& bytes) { return saveWholeOutput(path, bytes, false); }

bool saveCheckImage(const QImage& image, const QString& path) {
    if (image.isNull()) {
        printWriteFailure(path, QStringLiteral("the image is empty"));
        return false;
    }
    // The format is settled before anything is written: QImageWriter on a
    // path opens (and truncates) the file before it looks at the suffix.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) {
        printWriteFailure(path, QStringLiteral("Unsupported image format"));
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        printWriteFailure(path, writer.errorString());
        return false;
    }
    return saveWholeOutput(path, bytes, false);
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
