// The flyby editor's three checks run as the program: undo-flyby over
// script files, planview with and without its picture, and flyby3dedit on
// the fixture flights; exit codes and the lines a user reads.
#include "tests/selftest/run_program.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The directory macro has to be a string literal, since it is joined to "/fixtures/" at compile
// time; only the file name is appended at run time.
QString fixture(const char* name) { return QStringLiteral(QV_TEST_SOURCE_DIR "/fixtures/") + name; }

// Sets an environment variable for the processes this scope starts.
class ScopedEnv {
public:
    // This changes the test process's own environment, which a child inherits when it starts, so
    // the object must be declared before program.run and stay in scope until it returns.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    // The variable is removed, not put back to an earlier value, so later tests in this process
    // start their programs without it.
    ~ScopedEnv() { qunsetenv(name_); }

private:
    // Only the pointer is kept, and the destructor reads it again, so the name must outlive the
    // scope; a string literal does.
    const char* name_;
};

// --------------------------------------------------------------- undo-flyby

TEST(ProgramUndoFlyby, EveryFixtureGetsItsOkLineThenTheVerdict) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-undo-flyby", fixture("flight_full.qvsc"),
                                         fixture("flight_empty.qvsc"), fixture("flyby_path.qvsc")});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A negative width pads on the right: "flight_full.qvsc" has 16 characters, so 18 spaces
    // follow it to fill 34 columns before " undo/redo OK". The lines come in argument order, so
    // the .arg calls must keep the order of the run's list.
    EXPECT_EQ(r.out, QStringLiteral("  %1 undo/redo OK\n  %2 undo/redo OK\n  %3 undo/redo OK\nundo-flyby: OK\n")
                         .arg(QStringLiteral("flight_full.qvsc"), -34)
                         .arg(QStringLiteral("flight_empty.qvsc"), -34)
                         .arg(QStringLiteral("flyby_path.qvsc"), -34));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// A 2.5D script that holds only its start point (an empty file, a lone
// path_start line, a script without a path block) is retimed where the
// start point writes it, so every edit shows in the script and the check
// passes.
TEST(ProgramUndoFlyby, AScriptWithOnlyItsStartPointPasses) {
    CheckProgram program;
    ASSERT_TRUE(writeBytes(program.path("empty.qvsc"), ""));
    ASSERT_TRUE(writeBytes(program.path("start.qvsc"), "path_start version=1 fps=24 x=1200 y=800 zoom=1.500 ease=inout\n"));
    const ProgramResult r = program.run({"--selftest-undo-flyby", program.path("empty.qvsc"), program.path("start.qvsc"),
                                         fixture("flyby_no_path.qvsc")});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("  %1 undo/redo OK\n  %2 undo/redo OK\n  %3 undo/redo OK\nundo-flyby: OK\n")
                         .arg(QStringLiteral("empty.qvsc"), -34)
                         .arg(QStringLiteral("start.qvsc"), -34)
                         .arg(QStringLiteral("flyby_no_path.qvsc"), -34));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// The missing script goes first, so the OK line for the second one proves that the run went on
// after the failure. The failure itself shows on stderr, in the verdict and in the exit code, with
// no line of its own on stdout.
TEST(ProgramUndoFlyby, AMissingFileCountsOneFailureAndTheOthersStillRun) {
    CheckProgram program;
    const QString missing = program.path("no_such_script.qvsc");
    const ProgramResult r =
        program.run({"--selftest-undo-flyby", missing, fixture("flight_single.qvsc")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot read " + missing + "\n");
    EXPECT_EQ(r.out, QStringLiteral("  %1 undo/redo OK\nundo-flyby: FAILED\n").arg(QStringLiteral("flight_single.qvsc"), -34));
}

TEST(ProgramUndoFlyby, AFlightTheEditorCannotHoldFailsInsteadOfWaitingForAnAnswer) {
    // The editor would ask whether an edit may replace the unreadable
    // flight; with no one to answer, the question is cancelled, the edits
    // are taken back and the check says so.
    CheckProgram program;
    const ProgramResult r =
        program.run({"--selftest-undo-flyby", fixture("flight_broken.qvsc"), fixture("flight_single.qvsc")});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    // Only the start is compared: the file name as a heading, then the first edit that failed.
    // Lines about further edits may follow.
    EXPECT_TRUE(r.err.startsWith("  flight_broken.qvsc:\n  'scene depth' did not arm a history commit\n"))
        << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("  %1 undo/redo OK\nundo-flyby: FAILED\n").arg(QStringLiteral("flight_single.qvsc"), -34));
}

// --------------------------------------------------------------- planview

TEST(ProgramPlanView, PassesWithOnlyTheVerdictLine) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-planview"});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "planview: zoom / Fit / drag framing OK\n");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST(ProgramPlanView, SavesItsPictureWhereTheVariableSays) {
    QDir().mkpath(QStringLiteral(QV_SCREENSHOT_DIR));
    const QString path = QStringLiteral(QV_SCREENSHOT_DIR "/planview_check.png");
    // A picture left by an earlier run would satisfy the checks below even if this run saved
    // nothing.
    QFile::remove(path);
    ScopedEnv env("QV_PLANVIEW_PNG", path.toLocal8Bit());
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-planview"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage picture(path);
    // QImage is null when the file is missing as well as when it cannot be decoded, so this one
    // check covers both.
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(560, 260));
}

TEST(ProgramPlanView, APictureThatCannotBeSavedTurnsThePassIntoAFailure) {
    CheckProgram program;
    // The folder is never created, which is what makes the save fail.
    const QString path = program.path("missing_folder/planview.png");
    ScopedEnv env("QV_PLANVIEW_PNG", path.toLocal8Bit());
    const ProgramResult r = program.run({"--selftest-planview"});
    EXPECT_EQ(r.exitCode, 1);
    // The framing verdict still reads OK; the lost picture shows only in the exit code and on
    // stderr.
    EXPECT_EQ(r.out, "planview: zoom / Fit / drag framing OK\n");
    EXPECT_TRUE(r.err.startsWith("could not write " + path)) << r.err.toStdString();
}

// --------------------------------------------------------------- flyby3dedit

struct EditCase {
    // Names the script to run and also supplies the test's name suffix, so two cases must not
    // share a stem.
    const char* fixture;
    int exitCode;
    // The whole expected stdout, compared exactly, including the final newline.
    const char* out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EditCase. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.fixture; }

class ProgramFlyby3dEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(ProgramFlyby3dEdit, PrintsItsSummaryLines) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-flyby3dedit", fixture(GetParam().fixture)});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err.toStdString();
    // The expected text is read as Latin-1, so the cases must keep to that character set.
    EXPECT_EQ(r.out, QLatin1String(GetParam().out));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProgramFlyby3dEdit,
    ::testing::Values(
        // Header, both regions and every comment survive both deletes.
        EditCase{"flight_full.qvsc", 0,
                 "flyby3dedit: text 18 lines -> 18, comments 7 -> 7\n"
                 "flyby3dedit: scene sliders -> depth view OK\n"
                 "flyby3dedit: waypoint param persistence OK\n"
                 "flyby3dedit: 3 waypoints, 18 frames, regionA 52 B 59 chars, edit-survives yes, OK\n"},
        // One waypoint: no field stage, and no canvas delete after the first.
        EditCase{"flight_single.qvsc", 0,
                 "flyby3dedit: text 10 lines -> 10, comments 2 -> 2\n"
                 "flyby3dedit: scene sliders -> depth view OK\n"
                 "flyby3dedit: 1 waypoints, 5 frames, regionA 0 B 0 chars, edit-survives yes, OK\n"},
        EditCase{"flight_empty.qvsc", 0,
                 "flyby3dedit: text 8 lines -> 8, comments 1 -> 1\n"
                 "flyby3dedit: scene sliders -> depth view OK\n"
                 "flyby3dedit: 0 waypoints, 5 frames, regionA 0 B 0 chars, edit-survives n/a, OK\n"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the extension is cut off:
        // "flight_full.qvsc" gives "flight_full". A name without a dot would be used whole,
        // because find then returns npos.
        std::string stem = info.param.fixture;
        return stem.substr(0, stem.find('.'));
    });

TEST(ProgramFlyby3dEditInput, AnUnreadableFileExits2) {
    CheckProgram program;
    const QString missing = program.path("gone.qvsc");
    const ProgramResult r = program.run({"--selftest-flyby3dedit", missing});
    // Code 2 sets a file that cannot be read apart from one that was read but did not parse, which
    // exits with 1 in the next test.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "flyby3dedit: cannot read " + missing + "\n");
    EXPECT_TRUE(r.out.isEmpty());
}

TEST(ProgramFlyby3dEditInput, AScriptThatIsNoFlightExits1WithTheParserMessage) {
    CheckProgram program;
    // This same script passes undo-flyby above, so it is a readable script and is turned down here
    // only for not being a flight.
    const ProgramResult r = program.run({"--selftest-flyby3dedit", fixture("flyby_path.qvsc")});
    EXPECT_EQ(r.exitCode, 1);
    // Only the prefix is fixed; the parser's own wording after it may change without breaking the
    // test.
    EXPECT_TRUE(r.err.startsWith("flyby3dedit: parse failed: ")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

}  // namespace
