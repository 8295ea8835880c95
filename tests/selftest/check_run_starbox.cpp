// "--selftest-starbox" without and with an image, and with renderers that
// ignore the coverage mask or cut the sprite off hard.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "animation/flight_scene.h"
#include "engine/image.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StarBoxCheck, PassesOnTheRealRenderer) {
    const CheckRun run = runProgram({"--selftest-starbox"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith("starbox: masked sprite - peak "));
    EXPECT_TRUE(run.out.endsWith("starbox: sprite edges OK\n"));
    EXPECT_EQ(run.out.count('\n'), 3);
}

TEST(StarBoxCheck, ReportsTheEdgeLightOfARealImage) {
    QTemporaryDir dir;
    const QString sky = dir.filePath("sky.xisf");
    writeStarField(sky, 320, 240, true);
    const CheckRun run = runProgram({"--selftest-starbox", sky});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto sprites = QRegularExpression("starbox: (\\d+) sprites \\((\\d+) measured\\), largest box (\\d+) px\n")
                             .match(run.out);
    ASSERT_TRUE(sprites.hasMatch()) << run.out.toStdString();
    EXPECT_GT(sprites.captured(1).toInt(), 10);
    EXPECT_GT(sprites.captured(2).toInt(), 0);
    for (const char* line : {"starbox: light on the outer ring = ", "starbox: mean coverage alpha on that ring = ",
                             "starbox: box side px - median ", " boxes hold more than one star centroid; the fullest holds ",
                             "starbox: drawing through the mask keeps "})
        EXPECT_TRUE(run.out.contains(line)) << line;
}

TEST(StarBoxCheck, AnImageThatCannotBeLoadedIsExitTwo) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.xisf");
    const CheckRun run = runProgram({"--selftest-starbox", missing});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("cannot load " + missing + ": ")) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("starbox: sprite edges OK\n"));
}

TEST(StarBoxCheck, FailsForARendererThatIgnoresTheMaskOrCutsHard) {
    const FlightFrameRenderer real = realFlightFrameRenderer();
    const FlightFrameRenderer maskless = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                                const qve::FlightRenderSettings& settings, qve::Image& out) {
        qve::FlightScene solid = scene;
        for (qve::StarPoint& s : solid.stars) s.alpha.assign(s.alpha.size(), 1.0f);
        real(solid, camera, settings, out);
    };
    const FlightFrameRenderer hard = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                            const qve::FlightRenderSettings& settings, qve::Image& out) {
        real(scene, camera, settings, out);
        for (float& v : out.samples) v = v > 0.05f ? 1.0f : 0.0f;
    };
    struct Case {
        const char* name;
        FlightFrameRenderer render;
        const char* line;
    };
    for (const Case& c : {Case{"mask ignored", maskless, "  the coverage mask is not applied: the box corners are lit\n"},
                          Case{"hard edge", hard, "  the sprite ends in a cliff: that edge is the square\n"}}) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        // With an image the failed sprite test ends the run before the
        // image is read: a missing file does not matter.
        EXPECT_EQ(starBoxCheck(c.render, "/nonexistent/image.xisf", &output), 1);
        EXPECT_TRUE(output.out.contains(c.line)) << output.out.toStdString();
        EXPECT_TRUE(output.out.endsWith("starbox: sprite edges FAILED\n"));
        EXPECT_TRUE(output.err.isEmpty());
    }
}
