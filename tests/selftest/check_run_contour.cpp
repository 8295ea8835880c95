// "--selftest-contour" as a user runs it, and with the depth effects and
// the blob replaced by ones with the faults the check names.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "engine/depth_actions.h"
#include "engine/image.h"

#include <gtest/gtest.h>

// Exercises the contour check from two sides. The first test goes through the command line switch
// and demands exit code 0, the exact summary line and an empty error stream. The second calls
// contourCheck directly with sets of functions copied from realContourSubjects, each with one
// function swapped for a faulty one. Every swap must give a count above zero, its own message on
// the error side and the same summary line ending in FAILED.
TEST(ContourCheck, PassesOnTheEngineAndTheEffectPanel) {
    const CheckRun run = runProgram({"--selftest-contour"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "contour: distance field / ramp / pinch / thin / smoothing / save / panel OK\n");
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(ContourCheck, FailsForEachBrokenEffect) {
    const ContourSubjects real = realContourSubjects();
    // Contour as a flat plateau: the whole region raised by the strength.
    ContourSubjects plateau = real;
    plateau.apply = [real](qve::Image& depth, const qve::DepthAction& action) {
        // Other action types still reach the real code, so the check's posterize and remaining
        // steps behave as usual.
        if (action.type != qve::kDepthContour) return real.apply(depth, action);
        // p3 of 1 lowers instead of raising. With p1 at 0.75 each covered sample moves by the full
        // 0.75 at once, which leaves no intermediate steps.
        const double sign = action.p3 == 1 ? -1.0 : 1.0;
        // The cover is read with the depth's index, so it must hold at least as many samples.
        for (std::size_t i = 0; i < depth.samples.size(); ++i)
            if (action.cover.samples[i] > 0.5f) depth.samples[i] += float(sign * action.p1);
    };
    // A blob that forgets the pinch.
    ContourSubjects forgetful = real;
    forgetful.roundTrip = [real](const std::vector<qve::DepthAction>& actions, std::vector<qve::DepthAction>& back) {
        const bool ok = real.roundTrip(actions, back);
        // Cleared after the real round trip, whose success is still returned. The check can only
        // notice by comparing values, hence the trailing 0 in 0.62 / 37 / 0.8 / 0.
        for (qve::DepthAction& a : back) a.p3 = 0;
        return ok;
    };
    // Posterize with one level too many.
    ContourSubjects extraLevel = real;
    extraLevel.apply = [real](qve::Image& depth, const qve::DepthAction& action) {
        qve::DepthAction changed = action;
        // A request for 2 levels reaches the real effect as 3, matching the expected "3 distinct
        // depths".
        if (action.type == qve::kDepthPosterize) changed.p1 = action.p1 + 1;
        real.apply(depth, changed);
    };
    ContourSubjects brokenPanel = real;
    brokenPanel.panel = [](QString* report) {
        report->append("  the effect list lost Contour\n");
        return 1;
    };
    struct Case {
        const char* name;
        ContourSubjects subjects;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"plateau", plateau,
         {"  the ramp has no intermediate steps - it is a hard edge\n", "  the outermost contour is already raised to 0.75\n"}},
        {"pinch lost in the blob", forgetful, {"  parameters did not survive the round trip: 0.62 / 37 / 0.8 / 0\n"}},
        {"one level too many", extraLevel, {"  posterize to 2 levels produced 3 distinct depths\n"}},
        {"panel", brokenPanel, {"  the effect list lost Contour\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        EXPECT_GT(contourCheck(c.subjects, &output), 0);
        // Searched for anywhere in the text, so one fault may cause further messages.
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_EQ(output.out, "contour: distance field / ramp / pinch / thin / smoothing / save / panel FAILED\n");
    }
}
