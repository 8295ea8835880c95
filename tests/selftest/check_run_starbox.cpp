// "--selftest-starbox" without and with an image (star fields with known
// stars, an empty sky, images the loader refuses), and with renderers that
// ignore the coverage mask, draw the sprite through a hard-edged alpha or
// draw nothing.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"
#include "tests/selftest/known_star_field.h"

#include "animation/flight_scene.h"
#include "engine/image.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StarBoxCheck, PassesOnTheRealRenderer) {
    const CheckRun run = runProgram({"--selftest-starbox"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith("starbox: masked sprite - peak "));
    EXPECT_TRUE(run.out.endsWith("starbox: sprite edges OK\n"));
    // Three lines are the whole output without an image, so neither a failure line nor a line
    // about an image can slip in between.
    EXPECT_EQ(run.out.count('\n'), 3);
}

TEST(StarBoxCheck, ReportsTheSpritesOfAKnownStarField) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool colour;
        int step;
    };
    for (const Case& c : {Case{"grey field", false, 40}, Case{"colour field", true, 40}, Case{"empty sky", false, 0}}) {
        SCOPED_TRACE(c.name);
        // The field carries the list of planted stars, and its size is the count the output is
        // judged against below.
        const KnownStarField field = knownStarField(320, 240, c.colour, c.step);
        const QString sky = dir.filePath(QString(c.name) + ".xisf");
        writeKnownStarField(sky, field);
        const CheckRun run = runProgram({"--selftest-starbox", sky});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("starbox: sprite edges OK\n"));
        const int n = int(field.stars.size());
        // Captures the sprite count, the number of sprites measured and the largest box side, in
        // that order.
        const auto sprites = QRegularExpression("starbox: (\\d+) sprites \\((\\d+) measured\\), largest box (\\d+) px\n")
                                 .match(run.out);
        // The captures below mean nothing without a match. A failed ASSERT leaves the whole test,
        // so the remaining cases do not run either.
        ASSERT_TRUE(sprites.hasMatch()) << run.out.toStdString();
        // Every planted star is one sprite, each in a box of its own.
        EXPECT_EQ(sprites.captured(1).toInt(), n) << run.out.toStdString();
        // Equal to the sprite count, so no sprite was left out of the measurement.
        EXPECT_EQ(sprites.captured(2).toInt(), n);
        // Holds for the empty sky as well: with n = 0 the expected line still ends in "the fullest
        // holds 1".
        EXPECT_TRUE(run.out.contains(QString::asprintf("starbox: 0 of %d boxes hold more than one star centroid; the "
                                                       "fullest holds 1\n", n)))
            << run.out.toStdString();
        // The shares and means have nothing to divide by here, so the full text is compared to pin
        // them to 0 instead of nan.
        if (n == 0) {
            // Nothing detected: zero counts and the percentages 0.
            EXPECT_TRUE(run.out.endsWith("starbox: 0 sprites (0 measured), largest box 0 px\n"
                                         "starbox: light on the outer ring = 0.00% of all sprite flux; 0 of 0 sprites "
                                         "carry more than 2% of their light there\n"
                                         "starbox: mean coverage alpha on that ring = 0.000 (1.000 = the renderer that "
                                         "ignores alpha draws it at full strength)\n"
                                         "starbox: box side px - median 0, p99 0, max 0\n"
                                         "starbox: 0 of 0 boxes hold more than one star centroid; the fullest holds 1\n"
                                         "starbox: drawing through the mask keeps 0.0% of the sprite light (the rest "
                                         "was never the star)\n"))
                << run.out.toStdString();
        } else {
            const int largest = sprites.captured(3).toInt();
            EXPECT_GE(largest, 3);  // sigma 1.4 stars: a few pixels, never the field
            EXPECT_LT(largest, 40);
            // The share depends on the sprites, so it is held to a range and not to one value:
            // some light must come through the mask, and not more than all of it.
            const auto kept = QRegularExpression("drawing through the mask keeps (\\S+)% ").match(run.out);
            ASSERT_TRUE(kept.hasMatch());
            EXPECT_GT(kept.captured(1).toDouble(), 0.0);
            EXPECT_LE(kept.captured(1).toDouble(), 100.0);
        }
    }
}

TEST(StarBoxCheck, AnImageThatCannotBeLoadedIsExitTwo) {
    QTemporaryDir dir;
    for (const BadImage& bad : writeBadImages(dir.path())) {
        SCOPED_TRACE(bad.name);
        const CheckRun run = runProgram({"--selftest-starbox", bad.path});
        // Exit code 2 tells an image that could not be loaded from a failed sprite test, which
        // returns 1.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith("cannot load " + bad.path + ": ")) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1);
        // The sprite test runs before the image is read, so its verdict is on standard output even
        // though the run fails.
        EXPECT_TRUE(run.out.endsWith("starbox: sprite edges OK\n"));
    }
}

TEST(StarBoxCheck, FailsForARendererThatIgnoresTheMaskHasAHardAlphaOrDrawsNothing) {
    const FlightFrameRenderer real = realFlightFrameRenderer();
    const FlightFrameRenderer maskless = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                                const qve::FlightRenderSettings& settings, qve::Image& out) {
        // The scene is const, so the fault is put into a copy. Setting every alpha to 1 keeps the
        // vector's size and lights the whole box, corners included, through the real renderer.
        qve::FlightScene solid = scene;
        for (qve::StarPoint& s : solid.stars) s.alpha.assign(s.alpha.size(), 1.0f);
        real(solid, camera, settings, out);
    };
    // The sprite's coverage rounded to all or nothing: every pixel the
    // sprite reaches at all gets the full light, so it ends in a step.
    const FlightFrameRenderer hardAlpha = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                                 const qve::FlightRenderSettings& settings, qve::Image& out) {
        // The real frame must exist first, since the step is made from it: find the brightest
        // sample, then raise every sample above 0 to that value. A black frame stays black,
        // because the peak is then 0.
        real(scene, camera, settings, out);
        float full = 0.0f;
        for (float v : out.samples) full = std::max(full, v);
        for (float& v : out.samples) v = v > 0.0f ? full : 0.0f;
    };
    const FlightFrameRenderer blank = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                             const qve::FlightRenderSettings& settings, qve::Image& out) {
        // Rendering first gives the frame its real size and channels, so the check meets a black
        // picture and not an empty image.
        real(scene, camera, settings, out);
        std::fill(out.samples.begin(), out.samples.end(), 0.0f);
    };
    struct Case {
        const char* name;
        FlightFrameRenderer render;
        // The complete list of failure lines for the case, not a selection. The blank renderer
        // lists the same line twice because the check prints it twice, and the count below needs
        // both.
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"mask ignored", maskless, {"  the coverage mask is not applied: the box corners are lit\n"}},
        {"hard-edged alpha", hardAlpha, {"  the sprite ends in a cliff: that edge is the square\n"}},
        {"draws nothing", blank,
         {"  the test sprite did not render at all\n", "  the test sprite did not render at all\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        // With an image the failed sprite test ends the run before the
        // image is read: a missing file does not matter.
        EXPECT_EQ(starBoxCheck(c.render, "/nonexistent/image.xisf", &output), 1);
        for (const char* line : c.lines) EXPECT_TRUE(output.out.contains(line)) << output.out.toStdString();
        // Failure lines are indented by two spaces, so a newline followed by two spaces marks one
        // of them. Comparing the number with the list rules out additional failures, which the
        // search for each line cannot do.
        EXPECT_EQ(output.out.count("\n  "), int(c.lines.size())) << output.out.toStdString();
        EXPECT_TRUE(output.out.endsWith("starbox: sprite edges FAILED\n"));
        EXPECT_TRUE(output.err.isEmpty());
        // The same fault without an image has to give the same exit code and verdict, so the
        // result does not depend on a path being passed.
        CheckOutput alone;
        EXPECT_EQ(starBoxCheck(c.render, QString(), &alone), 1);
        EXPECT_TRUE(alone.out.endsWith("starbox: sprite edges FAILED\n"));
    }
}
