// "--selftest-erasemap" and "--selftest-erasesel": every finding judged
// against the scene the check builds, for the real view and window and for
// variants with one fault each.
#include "selftest/star_table_checks.h"
#include "tests/selftest/check_run_support.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

using Findings = QMap<QString, QString>;

Findings parseFindings(const QString& report) {
    Findings findings;
    for (const QString& line : report.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() == 2) findings[f[0]] = f[1];
    }
    return findings;
}

// A 9 x 7 sprite at (1000, 500) magnified 24 times in a 240 x 240 view:
// its first, an interior and its last pixel, and misses just outside; an
// erasure that reaches only the first of two stars.
const Findings kEraseMap = {
    {"magnification", "24"}, {"originHit", "1"},      {"originX", "1000.0"},     {"originY", "500.0"},
    {"interiorHit", "1"},    {"interiorX", "1005.0"}, {"interiorY", "503.0"},    {"lastHit", "1"},
    {"lastX", "1008.0"},     {"lastY", "506.0"},      {"pastRightMisses", "1"},  {"aboveMisses", "1"},
    {"markedTheOne", "1"},   {"leftNeighborAlone", "1"}, {"noListNoMarks", "1"},
};

// The second of three stars found by a point in its box and by its far
// corner, its selection kept when it moves 2 px, dropped when it goes, and
// not handed to a giant whose box covers the old place.
const Findings kEraseSel = {
    {"findsByPoint", "1"}, {"findsFarEdge", "1"},  {"emptySkyMisses", "1"},    {"selected", "1"},
    {"afterRow", "0"},     {"stillHasDetail", "1"}, {"goneRow", "1"},          {"goneDetailCleared", "1"},
    {"giantNotAdopted", "1"},
};

QStringList differences(const Findings& got, const Findings& want) {
    QStringList keys;
    for (auto it = want.begin(); it != want.end(); ++it)
        if (got.value(it.key()) != it.value()) keys << it.key();
    if (got.size() != want.size()) keys << "(line count)";
    return keys;
}

// The sprite eraser mapped one image pixel to the right.
struct ShiftedView : StarSpriteView {
    using StarSpriteView::StarSpriteView;
    bool imagePointAt(const QPointF& p, double* x, double* y) const {
        const bool hit = StarSpriteView::imagePointAt(p, x, y);
        *x += 1.0;
        return hit;
    }
};

// A table search that ignores the prefer-inside rule.
struct CentreOnlyWindow : StarTableWindow {
    using StarTableWindow::StarTableWindow;
    int rowNear(double x, double y, double limit, bool) const {
        return StarTableWindow::rowNear(x, y, limit, false);
    }
};

}  // namespace

TEST(StarTableChecks, ReportsMatchTheScenesTheyBuild) {
    struct Case {
        const char* option;
        const Findings* want;
    };
    for (const Case& c : {Case{"--selftest-erasemap", &kEraseMap}, Case{"--selftest-erasesel", &kEraseSel}}) {
        SCOPED_TRACE(c.option);
        QTemporaryDir dir;
        const QString report = dir.filePath("report.txt");
        writeText(report, "an older file is overwritten\n");
        const CheckRun run = runProgram({c.option, report});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_EQ(differences(parseFindings(readText(report)), *c.want), QStringList());
    }
}

TEST(StarTableChecks, AReportThatCannotBeWrittenIsAFailure) {
    for (const char* option : {"--selftest-erasemap", "--selftest-erasesel"}) {
        SCOPED_TRACE(option);
        QTemporaryDir dir;
        const QString report = dir.filePath("nowhere/report.txt");
        const CheckRun run = runProgram({option, report});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(isWriteFailure(run.err, report)) << run.err.toStdString();
    }
}

TEST(StarTableChecks, FaultsShowInTheirFindings) {
    EXPECT_EQ(differences(parseFindings(eraseMapReport<ShiftedView>()), kEraseMap),
              QStringList({"interiorX", "lastX", "originX"}));
    EXPECT_EQ(differences(parseFindings(eraseSelectionReport<CentreOnlyWindow>()), kEraseSel),
              QStringList({"findsFarEdge"}));
}

TEST(StarTableChecks, TestStarsCarryWholeSprites) {
    const qve::Star star = makeBoxStar(3, 4, 5, 2, 6.5, 5.0);
    EXPECT_EQ(star.pixels.size(), 10u);
    EXPECT_EQ(star.alpha, std::vector<float>(10, 1.0f));
    EXPECT_FLOAT_EQ(star.depth, 0.5f);
    const qve::Star small = makeTestStar(0, 0, 4, 4);
    EXPECT_EQ(small.boxW * small.boxH, 81);
    EXPECT_EQ(small.pixels, std::vector<float>(81, 0.5f));
}
