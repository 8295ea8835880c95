// "--selftest-scriptidentity" over the fixture scripts, with an unreadable
// file among them, and with generations that are not fixed points.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Checks that generating a script from an already generated one changes nothing, first with the
// program's generator over fixture files and then with generators made to drift. The fixtures are
// read from the source folder set at build time, so the tests do not depend on the working
// directory. The drifting generators are passed straight to the check, which must list the
// differing lines on standard error and keep the verdict on standard output.
const QString kScripts = QStringLiteral(QV_CHECK_RUN_SOURCE_DIR) + "/fixtures";

QStringList fixtureScripts() {
    return {kScripts + "/flyby_path.qvsc", kScripts + "/flyby_no_path.qvsc", kScripts + "/flight_full.qvsc"};
}

}  // namespace

TEST(ScriptIdentityCheck, TheEditorsGenerationIsAFixedPointForEachScript) {
    const CheckRun run = runProgram(QStringList{"--selftest-scriptidentity"} + fixtureScripts());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* name : {"flyby_path.qvsc", "flyby_no_path.qvsc", "flight_full.qvsc"})
        EXPECT_TRUE(run.out.contains(QString::asprintf("  %-34s identity OK (", name))) << name;
    EXPECT_TRUE(run.out.endsWith("scriptidentity: OK\n"));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(ScriptIdentityCheck, AnUnreadableFileFailsAndTheOthersAreStillChecked) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.qvsc");
    // The missing file comes first, so the result for the second script shows that the loop went
    // on after the error.
    const CheckRun run = runProgram({"--selftest-scriptidentity", missing, fixtureScripts().front()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "cannot read " + missing + "\n");
    EXPECT_TRUE(run.out.contains("  flyby_path.qvsc "));
    EXPECT_TRUE(run.out.endsWith("scriptidentity: FAILED\n"));
}

TEST(ScriptIdentityCheck, AGenerationThatIsNoFixedPointListsTheLinesThatDiffer) {
    const ScriptGeneration real = realScriptGeneration();
    // Each generation adds one more line at the end.
    const ScriptGeneration growing = [real](const QString& text) {
        const QString out = real(text);
        // Two lines are added once the marker is present. With one, a generator that drops the old
        // marker would produce the same text again, which is a fixed point and no fault.
        return text.endsWith("# again\n") ? out + "# again\n# again\n" : out + "# again\n";
    };
    // Each generation moves the first x coordinate one pixel further.
    const ScriptGeneration drifting = [real](const QString& text) {
        QString out = real(text);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("x=(\\d+)")).match(out);
        // Replaces just the captured digits. If the generator keeps the coordinate, x=1000 becomes
        // 1001 in the first generation and 1002 in the second, so the two never agree.
        if (m.hasMatch()) out.replace(m.capturedStart(1), m.capturedLength(1), QString::number(m.captured(1).toInt() + 1));
        return out;
    };
    QTemporaryDir dir;
    const QString script = dir.filePath("shifted.qvsc");
    writeText(script, "path_start x=1000 y=800 zoom=1.2\npath_begin\nwaypoint x=2000 y=900 zoom=2 frames=48\npath_end\n");
    struct Case {
        const char* name;
        ScriptGeneration generate;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"adds a trailing line", growing, {"  shifted.qvsc: NOT an identity\n", "      1st []\n      2nd [# again]\n"}},
        {"moves a coordinate", drifting, {"  shifted.qvsc: NOT an identity\n", ":\n      1st [", "      2nd ["}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        EXPECT_EQ(scriptIdentityCheck({script}, c.generate, &output), 1);
        // Fragments, not whole lines, because the line numbers and the generator's exact wording
        // are not fixed here.
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_EQ(output.out, "scriptidentity: FAILED\n");
    }
}
