// "--selftest-flybyframe" on the real renderer and compiler, and with a
// renderer that squeezes the image and a compiler that clamps against the
// source instead of the view.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flyby_program.h"
#include "engine/image.h"
#include "engine/params.h"
#include "engine/image_ops.h"

#include <gtest/gtest.h>

// Holds the fly-by frame check to its report, first through the command line switch and then
// through flybyFrameCheck with a swapped renderer or compiler. The passing run must show the
// authored centers 1500..4500 kept with a frame, and pinned to 3000 without one. The faulty sets
// wrap the real functions and change only what goes in or how the result is scaled, so the
// messages can be tied to that change.
TEST(FlybyFrameCheck, PassesOnTheRealRendererAndCompiler) {
    const CheckRun run = runProgram({"--selftest-flybyframe"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith("  window: left edge "));
    EXPECT_TRUE(run.out.contains("  compiler: cx spans 1500..4500 (authored 1500..4500)\n"));
    EXPECT_TRUE(run.out.contains("  tripwire: no frame -> cx spans 3000..3000 (pinned to the center)\n"));
    EXPECT_TRUE(run.out.endsWith("flybyframe: OK\n"));
    EXPECT_FALSE(run.out.contains("  FAIL"));
}

TEST(FlybyFrameCheck, FailsForEachBrokenSubject) {
    const FlybyFrameSubjects real = realFlybyFrameSubjects();
    FlybyFrameSubjects squeezing = real;
    squeezing.render = [real](const qve::Image& s, const qve::Image& d, const FlybyFrame& f, const qve::QVParams& p,
                              qve::Image& out) {
        // The frame size is cleared in a copy, and the result is then scaled to the size asked
        // for. The frame thus shows the whole image shrunk or stretched instead of a part of it.
        qve::QVParams whole = p;
        whole.flybyFrameW = 0;
        whole.flybyFrameH = 0;
        qve::Image all;
        real.render(s, d, f, whole, all);
        // Without a frame size the render keeps its own dimensions, so unframed calls are not
        // squeezed.
        const int w = p.flybyFrameW > 0 ? p.flybyFrameW : all.width;
        const int h = p.flybyFrameH > 0 ? p.flybyFrameH : all.height;
        qve::resizeImage(all, w, h, out);
    };
    FlybyFrameSubjects sourceClamped = real;
    // The last two arguments are dropped and passed on as 0, so the compiler sees no frame.
    // Centers authored as 1500..4500 then collapse to 3000..3000, just as in the passing run's
    // tripwire line.
    sourceClamped.compile = [real](const std::string& t, int w, int h, int, int) { return real.compile(t, w, h, 0, 0); };
    struct Case {
        const char* name;
        FlybyFrameSubjects subjects;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"renderer squeezes the image", squeezing,
         {"  FAIL the frame is not a window onto the image\n",
          "  FAIL tripwire: the frame squeezed the whole image instead of windowing\n"}},
        {"compiler clamps against the source", sourceClamped,
         {"  compiler: cx spans 3000..3000 (authored 1500..4500)\n",
          "  FAIL the compiler moved the authored centers\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        EXPECT_GT(flybyFrameCheck(c.subjects, &output), 0);
        for (const char* line : c.lines) EXPECT_TRUE(output.contains(line)) << output.toStdString();
        EXPECT_TRUE(output.endsWith("flybyframe: FAIL\n"));
    }
}
