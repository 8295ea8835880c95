// "--selftest-flybyframe" on the real renderer and compiler, and with
// renderers that squeeze the image, ignore the zoom or misplace the window
// and a compiler that clamps against the source instead of the view.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flyby_program.h"
#include "engine/image.h"
#include "engine/params.h"
#include "engine/image_ops.h"

#include <gtest/gtest.h>

TEST(FlybyFrameCheck, PassesOnTheRealRendererAndCompiler) {
    const CheckRun run = runProgram({"--selftest-flybyframe"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith("  window: left edge "));
    // The wanted values, printed to four places, as the check states them.
    EXPECT_TRUE(run.out.contains(" (want 0.2517), center ")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" (want 0.5017)\n  zoom 2: left edge ")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" (want 0.3750)\n  edge waypoint: left edge ")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" (want 0.0017)\n  compiler: ")) << run.out.toStdString();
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
        qve::QVParams whole = p;
        whole.flybyFrameW = 0;
        whole.flybyFrameH = 0;
        qve::Image all;
        real.render(s, d, f, whole, all);
        const int w = p.flybyFrameW > 0 ? p.flybyFrameW : all.width;
        const int h = p.flybyFrameH > 0 ? p.flybyFrameH : all.height;
        qve::resizeImage(all, w, h, out);
    };
    // A renderer that reads the frame at zoom 1 whatever it says.
    FlybyFrameSubjects zoomBlind = real;
    zoomBlind.render = [real](const qve::Image& s, const qve::Image& d, const FlybyFrame& f, const qve::QVParams& p,
                              qve::Image& out) {
        FlybyFrame flat = f;
        flat.zoom = 1;
        real.render(s, d, flat, p, out);
    };
    // A renderer that takes the camera centre for the window's top-left
    // corner.
    FlybyFrameSubjects cornered = real;
    cornered.render = [real](const qve::Image& s, const qve::Image& d, const FlybyFrame& f, const qve::QVParams& p,
                             qve::Image& out) {
        FlybyFrame moved = f;
        moved.x += p.flybyFrameW / (2.0 * f.zoom);
        moved.y += p.flybyFrameH / (2.0 * f.zoom);
        real.render(s, d, moved, p, out);
    };
    FlybyFrameSubjects sourceClamped = real;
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
        {"renderer ignores the frame's zoom", zoomBlind,
         {"  zoom 2: left edge 0.2500 (want 0.3750)\n", "  FAIL zoom does not compound from the frame\n"}},
        {"renderer puts the window's corner at the camera", cornered,
         {"  FAIL the frame is not a window onto the image\n",
          "  FAIL the framed view is not centered where the camera is\n"}},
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
