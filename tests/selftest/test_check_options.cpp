// The dispatch table and its matching rules.
#include "selftest/check_options.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstring>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Row {
    const char* option;
    int needs;
};

// The options in the order they are tried, with the parameters each needs.
const std::vector<Row> kExpected = {
    {"--selftest-solve-synth", 4}, {"--selftest-solve", 5},        {"--selftest-ort", 1},
    {"--selftest-scc", 1},         {"--selftest-wcsbuild", 1},     {"--selftest-update", 3},
    {"--selftest-download", 2},    {"--selftest-fullupdate", 5},   {"--selftest-flight3d", 1},
    {"--selftest-flyby3dedit", 1}, {"--selftest-updatecheck", 1},  {"--selftest-flybyopen", 1},
    {"--selftest-struct3d", 1},    {"--selftest-live3d", 1},       {"--selftest-exportwindow", 1},
    {"--selftest-exportfit", 1},   {"--selftest-wcsroundtrip", 1}, {"--selftest-wcscheck", 2},
    {"--selftest-wcsmeta", 2},     {"--selftest-wcsdump", 2},      {"--selftest-xisfsub", 1},
    {"--selftest-xisfread", 2},    {"--selftest-labelproj", 1},    {"--selftest-labels", 1},
    {"--gamepad-monitor", 0},      {"--selftest-gamepad", 1},      {"--selftest-liveflyby", 1},
    {"--selftest-gl3d", 1},        {"--selftest-flybyframe", 0},   {"--selftest-objects", 0},
    {"--selftest-buckets", 1},     {"--selftest-gpulive", 1},      {"--selftest-post3d", 1},
    {"--selftest-autosave", 1},    {"--selftest-occupancy", 1},    {"--selftest-stereo3d", 0},
    {"--selftest-contour", 0},     {"--selftest-split", 1},        {"--selftest-erasemap", 1},
    {"--selftest-erasesel", 1},    {"--selftest-undo-depth", 0},   {"--selftest-undo-flyby", 1},
    {"--selftest-scriptidentity", 1}, {"--selftest-recent", 0},    {"--selftest-planview", 0},
    {"--spike3d", 3},              {"--selftest-project", 2},      {"--selftest-overlay", 3},
    {"--selftest-depthedit", 1},   {"--selftest-manualsolve", 0},  {"--selftest-warpcomb", 0},
    {"--selftest-backdrop", 0},    {"--selftest-fonts", 0},        {"--selftest-imageload", 1},
    {"--selftest-depthres", 0},    {"--selftest-wigglefps", 0},    {"--selftest-flybyparse", 2},
    {"--selftest-applespatial", 1}, {"--selftest-wipe", 0},        {"--selftest-starcap", 0},
    {"--selftest-starbox", 0},     {"--selftest-scale", 1},        {"--selftest-sddcurve", 1},
    {"--selftest-sdd", 3},         {"--selftest-catalog", 5},      {"--selftest-eraseio", 1},
    {"--selftest-omitkeep", 1},    {"--selftest-eraser", 1},       {"--selftest-erasestable", 1},
    {"--selftest-sliders", 1},     {"--selftest-anchordist", 1},   {"--selftest-presets", 1},
    {"--selftest-ranges", 1},      {"--selftest-dlgdirs", 1},      {"--selftest-sbslink", 1},
    {"--selftest-startable", 1},   {"--selftest-starpackui", 1},   {"--selftest-starpack", 2},
    {"--selftest-catalogset", 5},  {"--selftest-catdepth", 3},     {"--selftest-splash", 1},
    {"--selftest-overlaybtn", 1},  {"--selftest-icons", 1},
};

TEST(CheckOptions, ProgramTableHoldsEveryOptionInOrderWithItsCount) {
    const auto table = checkOptions();
    ASSERT_EQ(table.size(), 83u);
    ASSERT_EQ(kExpected.size(), 83u);
    QSet<QString> seen;
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_STREQ(table[i].option, kExpected[i].option);
        EXPECT_EQ(table[i].needs, kExpected[i].needs);
        EXPECT_FALSE(seen.contains(QString::fromLatin1(table[i].option)));
        seen.insert(QString::fromLatin1(table[i].option));
    }
}

// A check this build does not have must not run, must not print and must
// leave the start to the GUI, like an unknown option.
TEST(CheckOptions, ChecksOfSubsystemsNotBuiltFallThroughToTheGui) {
    for (const CheckOption& row : checkOptions()) {
        if (row.run) continue;
        QStringList arguments{"QuarvelStudio", QString::fromLatin1(row.option)};
        for (int i = 0; i < row.needs + 2; ++i) arguments << QStringLiteral("p%1").arg(i);
        EXPECT_FALSE(dispatchCheck(arguments).has_value()) << row.option;
    }
}

// A recording table stands in for the checks: each runner returns its own
// code so the test sees which one ran and what it was handed.
QStringList gSeen;
int runA(const QStringList& a) { gSeen = a; return 11; }
int runB(const QStringList& a) { gSeen = a; return 22; }
int runFailing(const QStringList& a) { gSeen = a; return 1; }
int runCount(const QStringList& a) { gSeen = a; return 7; }

const CheckOption kTestTable[] = {
    {"--check-a", 2, runA},
    {"--check-a", 0, runB},  // same option, fewer parameters: reached only when row 1 is short
    {"--check-missing", 0, nullptr},
    {"--check-fail", 1, runFailing},
    {"--check-count", 0, runCount},
};

struct DispatchCase {
    QStringList arguments;
    int expected;  // -1: the GUI starts
};

TEST(CheckOptions, DispatchMatchesExactOptionWithEnoughParametersFirstRowWins) {
    const std::vector<DispatchCase> cases = {
        {{"prog"}, -1},
        {{"prog", "--check-a", "x", "y"}, 11},
        {{"prog", "--check-a", "x", "y", "z", "extra"}, 11},  // extra parameters are ignored
        {{"prog", "--check-a", "x"}, 22},                     // too short for row 1, row 2 takes it
        {{"prog", "--CHECK-A", "x", "y"}, -1},                // case-sensitive
        {{"prog", "--check-a-longer", "x", "y"}, -1},         // whole text only
        {{"prog", " --check-a", "x", "y"}, -1},
        {{"prog", "--check-missing"}, -1},                    // not built: falls through
        {{"prog", "--check-fail"}, -1},                       // needs one parameter
        {{"prog", "--check-fail", "r"}, 1},                   // the verdict passes unchanged
        {{"prog", "--check-count"}, 7},
        {{"prog", "picture.qvproj"}, -1},
        {{"prog", "--unknown", "a", "b"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        gSeen.clear();
        const auto result = dispatchCheck(c.arguments, kTestTable);
        if (c.expected < 0) {
            EXPECT_FALSE(result.has_value());
            EXPECT_TRUE(gSeen.isEmpty());
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.expected);
            EXPECT_EQ(gSeen, c.arguments);  // the runner gets the whole list
        }
    }
}

// An output that names one of the call's inputs (itself, through a link or
// a hard link, or spelled another way) is refused before its runner is
// called; outputs that name nothing yet, or other files, run as before.
TEST(CheckOptions, AnOutputNamingAnInputIsRefusedBeforeTheCheckRuns) {
    QTemporaryDir dir;
    const QString input = dir.filePath("photo.xisf");
    {
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own file");
    }
    ASSERT_TRUE(QFile::link(input, dir.filePath("link.xisf")));
    ASSERT_EQ(::link(QFile::encodeName(input).constData(), QFile::encodeName(dir.filePath("hard.xisf")).constData()), 0);
    QDir().mkpath(dir.filePath("sub"));
    const CheckOption table[] = {{"--selftest-guarded", 3, runA, "i-o"}};
    struct Case {
        QString report;
        bool refused;
    };
    const Case cases[] = {
        {input, true},
        {dir.filePath("link.xisf"), true},
        {dir.filePath("hard.xisf"), true},
        {dir.filePath("sub/../photo.xisf"), true},
        {dir.filePath("report.txt"), false},  // nothing there yet
        {dir.filePath("sub"), false},         // exists, but is no input
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.toStdString());
        gSeen.clear();
        testing::internal::CaptureStderr();
        const auto result = dispatchCheck({"prog", "--selftest-guarded", input, "photo.xisf", c.report}, table);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result.has_value());
        if (c.refused) {
            EXPECT_EQ(*result, 2);
            EXPECT_TRUE(gSeen.isEmpty());
            EXPECT_EQ(err, "guarded: " + c.report.toStdString() +
                               " is also an input of this check - refusing to overwrite it. This argument is where "
                               "the REPORT is written, not an input file.\n");
        } else {
            EXPECT_EQ(*result, 11);
            EXPECT_EQ(err, "");
        }
    }
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "the user's own file");
}

// Every row says what each of its parameters is, so none is left out of
// the guard by accident.
TEST(CheckOptions, EveryRowNamesTheRoleOfEachParameter) {
    for (const CheckOption& row : checkOptions()) {
        ASSERT_NE(row.roles, nullptr) << row.option;
        EXPECT_GE(int(std::strlen(row.roles)), row.needs) << row.option;
        for (const char* r = row.roles; *r; ++r) EXPECT_TRUE(std::strchr("icosfux-", *r) != nullptr) << row.option;
        // Suffixes belong to a row with an output or a stem to add them to.
        if (!row.writes.suffixes.empty())
            EXPECT_TRUE(std::strpbrk(row.roles, "os") != nullptr) << row.option;
    }
}

}  // namespace
