/*
 * Takes the script from a plain file or out of a project, runs it through the regenerator and
 * looks for a path in the text that comes back. The report string passes through each step and is
 * written once, on the failed read as well as at the end, so a file is attempted on either way
 * out. regenerateFlybyScript is the default regenerator; it needs no editor widget, just the path
 * model and the script reader and writer.
 */
#include "selftest/check_flyby_parse.h"

#include "editors/flyby_path_model.h"
#include "editors/flyby_path_text.h"
#include "editors/flyby_script_file.h"
#include "files/project_file.h"
#include "selftest/check_harness.h"
#include "selftest/check_inputs.h"

#include <QFile>

QString regenerateFlybyScript(const QString& script, int width, int height) {
    // The editor seeds its default path on the backdrop first; reading the
    // script then replaces it, or keeps it for a script without a path.
    FlybyPath path;
    FlybyPointList list;
    // Seeding has to come before the read: done afterwards, it would put the default points over
    // those the script supplied.
    seedDefaultPath(list, width, height);
    readFlybyScript(script, false, path, list, width, height);
    return fullFlybyScript(path, list.points);
}

namespace {

constexpr int kBackdropWidth = 2624;
constexpr int kBackdropHeight = 4096;

// The script the input holds, or false with the report's failure line.
bool readInputScript(const QString& inputPath, QString& script, QString& report) {
    // The suffix alone decides, in any letter case, whether the input is opened as a project. Any
    // other name is read as script text.
    if (inputPath.endsWith(QLatin1String(".qvproj"), Qt::CaseInsensitive)) {
        ProjectData project;
        QString error;
        if (!readProjectFile(inputPath, project, &error)) {
            report += QStringLiteral("FAIL load: ") + error + '\n';
            return false;
        }
        script = project.flybyScript;
        return true;
    }
    QByteArray bytes;
    QString problem;
    if (!readCheckInput(inputPath, kFlybyScriptKind, bytes, problem, QString())) {
        // The problem text may be empty; the line then ends after "FAIL open script" without a
        // dangling colon.
        report += QStringLiteral("FAIL open script") + (problem.isEmpty() ? QString() : ": " + problem) + '\n';
        return false;
    }
    script = QString::fromUtf8(bytes);
    return true;
}

}  // namespace

int runFlybyParseSelfTest(const QString& inputPath, const QString& reportPath, const FlybyRegenerator& regenerate) {
    QString report;
    QString script;
    if (!readInputScript(inputPath, script, report)) {
        // The outcome of this write is not looked at, because an unreadable input and an unwritten
        // report share exit code 2.
        writeReportFile(reportPath, report);
        return 2;
    }
    report += QStringLiteral("input script: %1 chars\n").arg(script.size());
    report += QStringLiteral(">>>\n") + script + QStringLiteral("\n<<<\n");

    const QString result = regenerate(script, kBackdropWidth, kBackdropHeight);
    report += QStringLiteral("fullScript() after parse: %1 chars\n").arg(result.size());
    report += QStringLiteral(">>>\n") + result + QStringLiteral("\n<<<\n");

    // Both words must appear somewhere in the regenerated text. This tests that a path is present,
    // not that its numbers are unchanged.
    const bool kept = result.contains(QLatin1String("path_start")) && result.contains(QLatin1String("waypoint"));
    report += kept ? QStringLiteral("PARSE OK (round-trip retained the path)\n")
                   : QStringLiteral("PARSE LOST THE PATH (fullScript has no path_start/waypoint)\n");
    return exitCodeAfterWrite(kept ? 0 : 1, writeReportFile(reportPath, report));
}
