// The range table check fed broken tables: each fault shows as its own
// line and counts once, and the exit code is the count.
#include "selftest/check_ranges.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Copies the program's rows into a vector, so that a case can edit, add or repeat rows without
// touching the table the program uses.
std::vector<ParamRange> programTable() {
    const auto table = qve::paramRanges();
    return {table.begin(), table.end()};
}

// Returns the first row with this key, for editing in place. The table must not be empty, since a
// missing key falls back to its first row. The reference holds until the vector grows.
ParamRange& rowOf(std::vector<ParamRange>& table, const char* key) {
    for (ParamRange& row : table)
        if (std::strcmp(row.key, key) == 0) return row;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a row still has to
    // be returned.
    ADD_FAILURE() << "no row " << key;
    return table.front();
}

// Keeps the failure lines in report order and cuts off the first five characters, the four of FAIL
// and the tab.
QStringList failLines(const QString& report) {
    QStringList lines;
    for (const QString& line : report.split('\n'))
        if (line.startsWith("FAIL\t")) lines << line.mid(5);
    return lines;
}

TEST(RangesCheck, ProgramTablePassesWithTheRowCountFirst) {
    QString report;
    EXPECT_EQ(rangesSelftest(&report, qve::paramRanges()), 0) << report.toStdString();
    // Comparing the whole report shows that a passing table adds no line after the count. A row
    // added to the program's table changes the 60 here and in the broken-table test.
    EXPECT_EQ(report, "entries\t60\n");
}

struct BrokenTable {
    const char* name;
    void (*breakIt)(std::vector<ParamRange>& table);
    QStringList lines;  // every failure line, in order
};

TEST(RangesCheck, EachBrokenTableFailsWithItsLines) {
    const BrokenTable cases[] = {
        {"default below its range",
         [](std::vector<ParamRange>& t) { rowOf(t, "convergence").min = 0.75; },
         {"convergence: default 0.5 outside [0.75, 1]"}},
        {"two rows with defaults outside their ranges",
         [](std::vector<ParamRange>& t) {
             // The two edits miss the range on opposite sides: convergence has its default 0.5
             // below the new minimum 0.75, depthGamma its default 1 above the new maximum 0.5.
             rowOf(t, "convergence").min = 0.75;
             rowOf(t, "depthGamma").max = 0.5;
         },
         {"convergence: default 0.5 outside [0.75, 1]", "depthGamma: default 1 outside [0.1, 0.5]"}},
        {"NaN default",
         [](std::vector<ParamRange>& t) { rowOf(t, "convergence").defaultValue = std::nan(""); },
         {"convergence: default nan outside [0, 1]"}},
        {"table and record disagree",
         [](std::vector<ParamRange>& t) { rowOf(t, "edgePreservation").defaultValue = 0.25; },
         {"edgePreservation: table default 0.25, struct default 0.5"}},
        {"a key twice",
         [](std::vector<ParamRange>& t) { t.push_back(rowOf(t, "convergence")); },
         {"duplicate key: convergence"}},
        {"a key the parser keeps as a foreign line",
         [](std::vector<ParamRange>& t) {
             // The default 0 lies within 0 to 4, so the range test stays quiet. The probe writes
             // the maximum 4, and the accessor returns 0 whatever was parsed, which gives the
             // second line.
             t.push_back({"noSuchField", 0.0, 4.0, 0.0, [](const qve::QVParams&) { return 0.0; }});
         },
         {"not parsed by setKnown, fell through to passthrough: noSuchField",
          "noSuchField: wrote 4, accessor read back 0"}},
        // The default is the maximum, so the probe must be the minimum: an
        // integer field cannot hold it, which only the minimum shows.
        {"default at the maximum is probed with the minimum",
         [](std::vector<ParamRange>& t) { rowOf(t, "farChannel").min = 0.5; },
         {"farChannel: wrote 0.5, accessor read back 0"}},
        {"a first row the lookup cannot find",
         [](std::vector<ParamRange>& t) {
             // With minimum, maximum and default all 0, the probe value equals what the accessor
             // returns, so no "wrote" line appears. Being first matters: the two clampParam lines
             // are expected here and not for the unknown key added at the end.
             t.insert(t.begin(), {"zzMissing", 0.0, 0.0, 0.0, [](const qve::QVParams&) { return 0.0; }});
         },
         {"not parsed by setKnown, fell through to passthrough: zzMissing", "clampParam does not clamp below min",
          "clampParam does not clamp above max"}},
    };
    for (const BrokenTable& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ParamRange> table = programTable();
        c.breakIt(table);
        QString report;
        const int failures = rangesSelftest(&report, table);
        // Joining both lists into one string checks the order, missing lines and extra lines in a
        // single comparison, and a mismatch prints both lists in full.
        EXPECT_EQ(failLines(report).join('|').toStdString(), c.lines.join('|').toStdString());
        EXPECT_EQ(failures, c.lines.size());
        // The count is expected to stay 60 even in the cases that add a row to the table.
        EXPECT_TRUE(report.startsWith("entries\t60\n"));
    }
}

TEST(RangesCheck, ReportFileCarriesTheResultAndTheExitCodeIsTheCount) {
    QTemporaryDir dir;
    std::vector<ParamRange> table = programTable();
    rowOf(table, "convergence").min = 0.75;
    rowOf(table, "depthGamma").max = 0.5;
    const QString path = dir.filePath("ranges.tsv");
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));  // an old report is overwritten
    EXPECT_EQ(runRangesSelfTest(path, table), 2);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(report.endsWith("\nresult\tFAILURES\n")) << report.toStdString();
    EXPECT_EQ(failLines(report).size(), 2);

    // A lost report is one more failure: a pass becomes 1, two failures 3.
    EXPECT_EQ(runRangesSelfTest(dir.filePath("no/folder/r.tsv")), 1);
    EXPECT_EQ(runRangesSelfTest(dir.filePath("no/folder/r.tsv"), table), 3);
    // With a path that can be written the same call gives 0, so the 1 above comes from the lost
    // report alone.
    EXPECT_EQ(runRangesSelfTest(dir.filePath("ok.tsv")), 0);
}

}  // namespace
