// "--selftest-labelproj" as a user runs it, and with projections that
// ignore the roll or the depth warp.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flyby_program.h"
#include "engine/image.h"
#include "engine/params.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(LabelProjectionCheck, PassesWithFiveCasesASweepAndASeparation) {
    QTemporaryDir dir;
    const QString report = dir.filePath("labelproj.txt");
    const CheckRun run = runProgram({"--selftest-labelproj", report});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString text = readText(report);
    EXPECT_EQ(text, run.out);
    EXPECT_TRUE(text.endsWith("  flybyProject agrees with the renderer: crop, roll, and the parallax sweep\nALL PASS\n"));
    const QRegularExpression caseLine("^  .+: rendered \\d+,\\d+  predicted \\S+  off by (\\d+\\.\\d\\d) px$",
                                      QRegularExpression::MultilineOption);
    int cases = 0;
    for (auto it = caseLine.globalMatch(text); it.hasNext();) {
        EXPECT_LE(it.next().captured(1).toDouble(), 2.5);
        ++cases;
    }
    EXPECT_EQ(cases, 5);
    const auto sweep = QRegularExpression("  sweep running, (\\d) phases").match(text);
    ASSERT_TRUE(sweep.hasMatch());
    EXPECT_GE(sweep.captured(1).toInt(), 3);
    const auto apart = QRegularExpression("at that phase: (\\S+) px apart").match(text);
    ASSERT_TRUE(apart.hasMatch());
    EXPECT_GE(apart.captured(1).toDouble(), 3.0);
}

TEST(LabelProjectionCheck, RefusesAnExistingReportAndReportsALostOne) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.txt");
    writeText(existing, "old");
    const CheckRun refused = runProgram({"--selftest-labelproj", existing});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("labelproj: " + existing + " already exists"));
    const QString lost = dir.filePath("none/r.txt");
    const CheckRun unwritten = runProgram({"--selftest-labelproj", lost});
    EXPECT_EQ(unwritten.exitCode, 2);
    EXPECT_TRUE(isWriteFailure(unwritten.err, lost)) << unwritten.err.toStdString();
}

TEST(LabelProjectionCheck, FailsForAProjectionThatIgnoresRollOrWarp) {
    const LabelProjectionSubjects real = realLabelProjectionSubjects();
    LabelProjectionSubjects rollBlind = real;
    rollBlind.projectFlat = [real](const FlybyFrame& f, const qve::QVParams& p, int sw, int sh, int w, int h, double x,
                                   double y, double& px, double& py) {
        FlybyFrame level = f;
        level.roll = 0.0;
        return real.projectFlat(level, p, sw, sh, w, h, x, y, px, py);
    };
    LabelProjectionSubjects warpBlind = real;
    warpBlind.projectWarped = [real](const qve::Image&, const FlybyFrame& f, const qve::QVParams& p, bool, int w, int h,
                                     double x, double y, double& px, double& py, double) {
        return real.projectFlat(f, p, 1200, 800, w, h, x, y, px, py);
    };
    QString report;
    EXPECT_EQ(labelProjectionCheck(rollBlind, &report), 1) << report.toStdString();
    EXPECT_TRUE(report.contains("  FAILED: zoom 2, rolled 15: prediction is ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("  1 check(s) failed\n"));

    report.clear();
    EXPECT_GT(labelProjectionCheck(warpBlind, &report), 1);
    EXPECT_TRUE(report.contains("warped prediction is ")) << report.toStdString();
    EXPECT_TRUE(report.contains("  FAILED: the warp moves the label so little that this proves nothing"));
}
