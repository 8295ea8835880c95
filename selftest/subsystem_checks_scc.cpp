// "--selftest-scc": scaling a flyby script's image coordinates touches the
// coordinates and nothing else.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "animation/flyby_path.h"

#include <array>

namespace {

struct ScaledLine {
    const char* input;
    const char* expected;  // null: no expectation
};

// Positional x and y doubled (400.5 -> 801, no ".0"), zoom, frame counts and
// expressions untouched, comments and quoted text untouched, a variable in a
// coordinate kept as written.
constexpr std::array<ScaledLine, 11> kScript{{
    {"path_start x=100 y=50 zoom=1.5", "path_start x=200 y=100 zoom=1.5"},
    {"waypoint x=200 y=75 zoom=2*1.1", "waypoint x=400 y=150 zoom=2*1.1"},
    {"moveto 300 150 40", "moveto 600 300 40"},
    {"panl 20", "panl 40"},
    {"pant 30", "pant 60"},
    {"flyto 400.5 200 60 15", "flyto 801 400 60 15"},
    {"pan 10 20", "pan 20 40"},
    {"# comment x=999 y=999", "# comment x=999 y=999"},
    {"writeln \"x=1 y=2\"", "writeln \"x=1 y=2\""},
    {"$v = 100", nullptr},
    {"moveto $v 250 40", "moveto $v 500 40"},
}};

}  // namespace

int scriptScalingCheck(const QString& reportPath, const ScriptScaler& scale) {
    std::string script;
    for (const ScaledLine& line : kScript) script += std::string(line.input) + "\n";
    const std::string scaled = scale(script, 2.0, 2.0);
    bool passed = true;
    for (const ScaledLine& line : kScript) {
        if (!line.expected) continue;
        if (scaled.find(line.expected) == std::string::npos) {
            passed = false;
            break;
        }
    }
    const QString text = QString::fromStdString(scaled) + QStringLiteral("\n---\n") +
                         (passed ? QStringLiteral("ALL PASS\n") : QStringLiteral("FAIL\n"));
    const int verdict = passed ? 0 : 1;
    // The check runs before the path is looked at: a refused path still
    // shows the scaled script, on standard output.
    if (!refuseExistingReport(reportPath, "scc")) {
        printToStdout(text);
        return verdict;
    }
    return exitCodeAfterWrite(verdict, writeReportFile(reportPath, text));
}

int runScriptScalingCheck(const QStringList& arguments) {
    return scriptScalingCheck(arguments.at(2), [](const std::string& text, double sx, double sy) {
        return qve::scaleFlybyScriptCoordinates(text, sx, sy);
    });
}
