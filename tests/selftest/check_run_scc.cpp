// "--selftest-scc" as a user runs it, and its core handed a faulty scaler.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flyby_path.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <regex>

// Runs the script-scaling check from the command line and reads the report it writes, covering a
// fresh path, a path already taken and a folder that does not exist. The remaining tests call the
// check's core with a scaler of their own. Most of those wrap the real scaler and spoil one
// detail, so a failing verdict can be put down to that detail. Each report path must be new,
// because the check refuses to overwrite a file.
TEST(ScriptScalingCheck, PassesAndWritesTheScaledScriptWithItsVerdict) {
    QTemporaryDir dir;
    const QString report = dir.filePath("scc.txt");
    const CheckRun run = runProgram({"--selftest-scc", report});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString text = readText(report);
    EXPECT_TRUE(text.contains("flyto 801 400 60 15\n")) << text.toStdString();
    // A variable in the x position is left as it is, yet the y after it is still scaled, from 250
    // to 500, and the speed of 40 is not.
    EXPECT_TRUE(text.contains("moveto $v 500 40\n"));
    EXPECT_TRUE(text.endsWith("\n---\nALL PASS\n"));
    EXPECT_TRUE(run.out.isEmpty());
}

// Refusing to overwrite concerns the destination only: the check still runs, its text goes to
// standard output and the exit code follows the verdict.
TEST(ScriptScalingCheck, ARefusedReportStillRunsAndPrintsTheScript) {
    QTemporaryDir dir;
    const QString report = dir.filePath("scc.txt");
    writeText(report, "keep me");
    const CheckRun run = runProgram({"--selftest-scc", report});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("scc: " + report + " already exists - refusing"));
    EXPECT_TRUE(run.out.contains("path_start x=200 y=100 zoom=1.5\n"));
    EXPECT_TRUE(run.out.endsWith("---\nALL PASS\n"));
    EXPECT_EQ(readText(report), "keep me");
}

TEST(ScriptScalingCheck, AReportThatCannotBeWrittenIsAFailureWithOneLine) {
    QTemporaryDir dir;
    // The parent folders are not created beforehand, so the file cannot be opened, which unlike a
    // refused report turns the exit code to 1.
    const QString report = dir.filePath("missing/folder/scc.txt");
    const CheckRun run = runProgram({"--selftest-scc", report});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(isWriteFailure(run.err, report)) << run.err.toStdString();
}

// Scalers with one fault each, from the shapes a rescale goes wrong in.
TEST(ScriptScalingCheck, FailsForEachKindOfWrongScaling) {
    struct Fault {
        const char* name;
        ScriptScaler scale;
    };
    const std::vector<Fault> faults = {
        {"x only", [](const std::string& t, double sx, double) {
             // The y factor is replaced by 1, so y coordinates stay unscaled while x is right.
             return qve::scaleFlybyScriptCoordinates(t, sx, 1.0);
         }},
        {"also scales comments", [](const std::string& t, double sx, double sy) {
             return std::regex_replace(qve::scaleFlybyScriptCoordinates(t, sx, sy),
                                       std::regex("x=999"), "x=1998");
         }},
        {"trailing .0", [](const std::string& t, double sx, double sy) {
             return std::regex_replace(qve::scaleFlybyScriptCoordinates(t, sx, sy),
                                       std::regex("flyto 801 "), "flyto 801.0 ");
         }},
        {"touches zoom", [](const std::string& t, double sx, double sy) {
             return std::regex_replace(qve::scaleFlybyScriptCoordinates(t, sx, sy),
                                       std::regex("zoom=1\\.5"), "zoom=3");
         }},
        {"identity", [](const std::string& t, double, double) { return t; }},
        {"scales quoted text", [](const std::string& t, double sx, double sy) {
             return std::regex_replace(qve::scaleFlybyScriptCoordinates(t, sx, sy),
                                       std::regex("\"x=1 y=2\""), "\"x=2 y=4\"");
         }},
        {"a variable stops the line", [](const std::string& t, double sx, double sy) {
             // In the replacement text "$$" stands for one dollar sign, so the result reads
             // "moveto $v 250 40", with y left at its unscaled value.
             return std::regex_replace(qve::scaleFlybyScriptCoordinates(t, sx, sy),
                                       std::regex("moveto \\$v 500 40"), "moveto $$v 250 40");
         }},
        {"scales the speed too", [](const std::string& t, double sx, double sy) {
             // The third number is the speed, not a coordinate; doubling it from 40 to 80 must
             // count as an error.
             return std::regex_replace(qve::scaleFlybyScriptCoordinates(t, sx, sy),
                                       std::regex("moveto 600 300 40"), "moveto 600 300 80");
         }},
    };
    // If the script's wording changed and a pattern no longer matched, the replacement would do
    // nothing, the check would return 0 and the case would fail here, so an outdated pattern does
    // not pass unnoticed.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // A new folder for each fault, since a report left by the previous one would be refused
        // and the text read back would be the old verdict.
        QTemporaryDir dir;
        const QString report = dir.filePath("scc.txt");
        EXPECT_EQ(scriptScalingCheck(report, fault.scale), 1);
        EXPECT_TRUE(readText(report).endsWith("\n---\nFAIL\n"));
    }
}

// An existing report path moves the output to standard output and keeps
// the file, but does not change the verdict: a faulty scaler still exits 1.
TEST(ScriptScalingCheck, ARefusedReportKeepsTheFailingExitCode) {
    QTemporaryDir dir;
    const QString report = dir.filePath("scc.txt");
    writeText(report, "keep me");
    EXPECT_EQ(scriptScalingCheck(report, [](const std::string& t, double, double) { return t; }), 1);
    EXPECT_EQ(readText(report), "keep me");
}
