// "--selftest-labelproj" as a user runs it, and with projections that
// ignore the roll or the depth warp.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flyby_program.h"
#include "engine/image.h"
#include "engine/params.h"

#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

// Compares where labels are predicted with where the renderer really puts a marker, as told by the
// check's report. The first tests use the command line switch and parse the report file, including
// its refusal and write failure paths. The later ones call labelProjectionCheck with render or
// projection functions wrapped around the real ones. Some wrappers must make the check fail, while
// others disturb the picture in ways it has to tolerate, so both missed and false alarms are
// caught.
TEST(LabelProjectionCheck, PassesWithFiveCasesASweepAndASeparation) {
    QTemporaryDir dir;
    const QString report = dir.filePath("labelproj.txt");
    const CheckRun run = runProgram({"--selftest-labelproj", report});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString text = readText(report);
    // The verdict goes to the file only; standard output has the report alone.
    EXPECT_EQ(text, run.out + "ALL PASS\n");
    EXPECT_TRUE(run.out.endsWith("  flybyProject agrees with the renderer: crop, roll, and the parallax sweep\n"));
    // The multiline option lets ^ and $ match at every line, so each case line is found by itself.
    // The one captured group is the error in pixels.
    const QRegularExpression caseLine("^  .+: rendered \\d+,\\d+  predicted \\S+  off by (\\d+\\.\\d\\d) px$",
                                      QRegularExpression::MultilineOption);
    int cases = 0;
    for (auto it = caseLine.globalMatch(text); it.hasNext();) {
        EXPECT_LE(it.next().captured(1).toDouble(), 2.5);
        ++cases;
    }
    // Without this count the loop above would pass on a report with no matching line at all.
    EXPECT_EQ(cases, 5);
    const auto sweep = QRegularExpression("  sweep running, (\\d) phases").match(text);
    // Stops the test here, since the captured text below means nothing without a match.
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
    // A refusal gives 2, while a report that cannot be written gives 1, so a caller can tell them
    // apart.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("labelproj: " + existing + " already exists"));
    // The folder "none" is never created inside the temporary directory, so opening the file has
    // to fail.
    const QString lost = dir.filePath("none/r.txt");
    const CheckRun unwritten = runProgram({"--selftest-labelproj", lost});
    EXPECT_EQ(unwritten.exitCode, 1);
    EXPECT_TRUE(isWriteFailure(unwritten.err, lost)) << unwritten.err.toStdString();
}

TEST(LabelProjectionCheck, FailsForAProjectionThatIgnoresRollOrWarp) {
    const LabelProjectionSubjects real = realLabelProjectionSubjects();
    LabelProjectionSubjects rollBlind = real;
    rollBlind.projectFlat = [real](const FlybyFrame& f, const qve::QVParams& p, int sw, int sh, int w, int h, double x,
                                   double y, double& px, double& py) {
        // Works on a copy with the roll removed. Unrolled cases are unaffected, so just one
        // failure is expected, from the case rolled by 15.
        FlybyFrame level = f;
        level.roll = 0.0;
        return real.projectFlat(level, p, sw, sh, w, h, x, y, px, py);
    };
    LabelProjectionSubjects warpBlind = real;
    // The depth image, the switch and the label's own depth are ignored. The flat projection needs
    // a source size that this signature lacks, so 1200 x 800 is given outright.
    warpBlind.projectWarped = [real](const qve::Image&, const FlybyFrame& f, const qve::QVParams& p, bool, int w, int h,
                                     double x, double y, double& px, double& py, double) {
        return real.projectFlat(f, p, 1200, 800, w, h, x, y, px, py);
    };
    QString report;
    EXPECT_EQ(labelProjectionCheck(rollBlind, &report), 1) << report.toStdString();
    EXPECT_TRUE(report.contains("  FAILED: zoom 2, rolled 15: prediction is ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("  1 check(s) failed\n"));

    // Emptied so that text from the first run cannot satisfy the searches below.
    report.clear();
    // More than one, because the wrong predictions and the missing separation between flat and
    // warped positions are reported separately.
    EXPECT_GT(labelProjectionCheck(warpBlind, &report), 1);
    EXPECT_TRUE(report.contains("warped prediction is ")) << report.toStdString();
    EXPECT_TRUE(report.contains("  FAILED: the warp moves the label so little that this proves nothing"));
}

namespace {

// The brightest value of channel 0 copied to one more pixel of the frame.
void copyPeakTo(qve::Image& out, int x, int y) {
    // Starts below zero, so a black frame gives a peak of 0.
    float peak = -1.0f;
    for (std::size_t i = 0; i < out.planeSize(); ++i) peak = std::max(peak, out.plane(0)[i]);
    // Copies the peak instead of exceeding it, which makes a tie that only the search order can
    // settle. x and y must lie inside the frame.
    out.plane(0)[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] = peak;
}

}  // namespace

// The marker search keeps the first of equal peaks in reading order, an
// unrendered marker fails only where the prediction puts it on screen, and
// an unrendered sweep phase is skipped whatever its prediction says.
TEST(LabelProjectionCheck, MarkerSearchAndUnrenderedPhases) {
    const LabelProjectionSubjects real = realLabelProjectionSubjects();
    // The first pixel (0, 0) comes before the marker in reading order and wins the tie, so
    // predictions look wrong. The last pixel (w - 1, h - 1) comes after it and must change
    // nothing.
    const auto withPeakCopy = [real](bool atStart) {
        LabelProjectionSubjects s = real;
        s.render = [real, atStart](const qve::Image& src, const qve::Image& d, const FlybyFrame& f, bool m,
                                   const qve::QVParams& p, int w, int h, qve::Image& out) {
            real.render(src, d, f, m, p, w, h, out);
            if (atStart) copyPeakTo(out, 0, 0);
            else copyPeakTo(out, w - 1, h - 1);
        };
        return s;
    };
    LabelProjectionSubjects blank = real;
    blank.render = [real](const qve::Image& src, const qve::Image& d, const FlybyFrame& f, bool m,
                          const qve::QVParams& p, int w, int h, qve::Image& out) {
        real.render(src, d, f, m, p, w, h, out);
        // Filled after the real render, so the frame keeps its size and only its content is lost.
        std::fill(out.samples.begin(), out.samples.end(), 0.0f);
    };
    // Phase 5 renders nothing and its prediction claims off screen.
    LabelProjectionSubjects lostPhase = real;
    lostPhase.render = [real](const qve::Image& src, const qve::Image& d, const FlybyFrame& f, bool m,
                              const qve::QVParams& p, int w, int h, qve::Image& out) {
        real.render(src, d, f, m, p, w, h, out);
        // Only renders with m set are blanked, and only at exactly phase 5.0. The other phases
        // still give the sweep enough to judge.
        if (m && f.phase == 5.0) std::fill(out.samples.begin(), out.samples.end(), 0.0f);
    };
    lostPhase.projectWarped = [real](const qve::Image& d, const FlybyFrame& f, const qve::QVParams& p, bool m, int w,
                                     int h, double x, double y, double& px, double& py, double depth) {
        // Returns false without setting px and py, so they must not be used after a false result.
        return f.phase == 5.0 ? false : real.projectWarped(d, f, p, m, w, h, x, y, px, py, depth);
    };
    struct Case {
        const char* name;
        LabelProjectionSubjects subjects;
        int failures;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {"an equal peak after the marker", withPeakCopy(false), 0,
         {"  flybyProject agrees with the renderer"}, {"FAILED"}},
        {"an equal peak before the marker", withPeakCopy(true), 2,
         {"  FAILED: center, zoom 1: prediction is ", "  FAILED: phase 0: warped prediction is "}, {}},
        {"nothing rendered", blank, 3,
         {"  FAILED: center, zoom 1: predicted on-screen, rendered nothing",
          "  FAILED: zoom 2, rolled 15: predicted on-screen, rendered nothing",
          "  sweep running, 0 phases: worst error 0.00 px",
          "  FAILED: too few phases stayed on screen to prove anything"},
         {"phase "}},
        {"an unrendered phase", lostPhase, 0, {"  sweep running, 4 phases: "}, {"phase 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = labelProjectionCheck(c.subjects, &report);
        // A count of 0 in the table is exact, while a larger one is a minimum.
        if (c.failures > 0) EXPECT_GE(failures, c.failures) << report.toStdString();
        else EXPECT_EQ(failures, 0) << report.toStdString();
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << report.toStdString();
        // The trailing space in "phase " matters: it matches a line about a single phase such as
        // "phase 5", but not "0 phases:", which the blank case is expected to print.
        for (const char* text : c.absent) EXPECT_FALSE(report.contains(text)) << report.toStdString();
    }
}
