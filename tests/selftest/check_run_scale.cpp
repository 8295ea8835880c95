// "--selftest-scale" on a star field with known stars, on images the loader
// refuses, and with renderers whose small frames differ from large ones.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"
#include "tests/selftest/known_star_field.h"

#include "animation/flight_path.h"
#include "animation/flight_scene.h"
#include "engine/image.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

// Runs the output-scale check on a generated star field and reads the measurements back from its
// printed lines, then on images that fail to load. Further down the check function is called
// directly with a replaceable renderer, which lets a test damage only the small frames and demand
// a failure. The last test works on the radius measurement alone, with a picture small enough to
// compute by hand.
TEST(OutputScaleCheck, StarsKeepLightAndSizeAtAQuarterOfTheFrame) {
    QTemporaryDir dir;
    const QString sky = dir.filePath("sky.xisf");
    const KnownStarField field = knownStarField(320, 240, true);
    writeKnownStarField(sky, field);
    const CheckRun run = runProgram({"--selftest-scale", sky});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // The scene holds one sprite for every planted star, at both heights.
    const QString of = QString(" of %1\n").arg(field.stars.size());
    // The two heights are a factor of four apart, 1152 / 4 = 288, which is the quarter the later
    // lines compare. The star total is escaped and must agree at both heights; the measured values
    // are matched by shape only.
    EXPECT_TRUE(QRegularExpression("^  H=1152  max want = \\d+\\.\\d\\d  stars over starMaxScale\\(3\\.0\\): \\d+" +
                                   QRegularExpression::escape(of) +
                                   "  H= 288  max want = \\d+\\.\\d\\d  stars over starMaxScale\\(3\\.0\\): \\d+" +
                                   QRegularExpression::escape(of))
                    .match(run.out)
                    .hasMatch())
        << run.out.toStdString();
    // Same total light, and the brightest star a quarter of the size in
    // pixels: the same fraction of the frame.
    const auto stars = QRegularExpression("\nscale stars: light small/big = (\\S+)   worst pixel = \\S+ at \\(\\d+,\\d+\\)\n")
                           .match(run.out);
    // Without a match the captures would be empty and convert to 0, so the test stops here and
    // shows the output instead.
    ASSERT_TRUE(stars.hasMatch()) << run.out.toStdString();
    EXPECT_GT(stars.captured(1).toDouble(), 0.92);
    EXPECT_LT(stars.captured(1).toDouble(), 1.08);
    const auto radius = QRegularExpression("\nscale star : brightest star radius (\\S+) \\(full\\) vs (\\S+) \\(quarter\\) "
                                           "of frame  ->  x(\\S+)\nscale: stars OK\n$")
                            .match(run.out);
    ASSERT_TRUE(radius.hasMatch()) << run.out.toStdString();
    EXPECT_GT(radius.captured(1).toDouble(), 0.0);
    // The third capture is the ratio of the two radii as fractions of the frame, so 1 means the
    // star kept its relative size. A star that kept its size in pixels would come out near 4.
    EXPECT_GT(radius.captured(3).toDouble(), 0.75);
    EXPECT_LT(radius.captured(3).toDouble(), 1.35);
    EXPECT_TRUE(run.out.contains("\nscale cloud: light small/big = "));
    EXPECT_TRUE(run.out.contains("\nscale prev : app-style 25% preview (inputs scaled too) radius "));
}

TEST(OutputScaleCheck, AnImageThatCannotBeLoadedIsExitTwo) {
    QTemporaryDir dir;
    for (const BadImage& bad : writeBadImages(dir.path())) {
        SCOPED_TRACE(bad.name);
        const CheckRun run = runProgram({"--selftest-scale", bad.path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith("cannot load " + bad.path + ": ")) << run.err.toStdString();
        // Exactly one line, so a refused image gives a single message and no follow-up errors.
        EXPECT_EQ(run.err.count('\n'), 1);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

TEST(OutputScaleCheck, FailsWhenSmallFramesDifferFromLargeOnes) {
    QTemporaryDir dir;
    const QString sky = dir.filePath("sky.xisf");
    writeKnownStarField(sky, knownStarField(320, 240, true));
    const FlightFrameRenderer real = realFlightFrameRenderer();
    // Star light that grows as the frame shrinks.
    const FlightFrameRenderer brighterSmall = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                                     const qve::FlightRenderSettings& settings, qve::Image& out) {
        // The settings arrive const, so the change is made on a copy and the large frames see the
        // values they were given.
        qve::FlightRenderSettings s = settings;
        // The width tells the small frames from the large ones. A gain of 1.15 lands above the
        // 1.08 accepted for a good run, and the expected line therefore begins with 1.1.
        if (settings.width < 1024) s.starExposure *= 1.15f;
        real(scene, camera, s, out);
    };
    // Small frames that come out black: no light, radius 0, factor 0.
    const FlightFrameRenderer darkSmall = [real](const qve::FlightScene& scene, const qve::Camera3D& camera,
                                                 const qve::FlightRenderSettings& settings, qve::Image& out) {
        real(scene, camera, settings, out);
        // Blackened after the real rendering, so the image keeps its proper dimensions and only
        // its light is gone.
        if (settings.width < 1024) std::fill(out.samples.begin(), out.samples.end(), 0.0f);
    };
    struct Case {
        const char* name;
        FlightFrameRenderer render;
        const char* line;
    };
    for (const Case& c : {Case{"brighter when small", brighterSmall, "scale stars: light small/big = 1.1"},
                          Case{"black when small", darkSmall, "->  x0.000\n"}}) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        EXPECT_EQ(outputScaleCheck(c.render, sky, &output), 1);
        EXPECT_TRUE(output.out.contains(c.line)) << output.out.toStdString();
        EXPECT_TRUE(output.out.endsWith("scale: stars FAILED\n"));
    }
}

TEST(OutputScaleCheck, StarRadiusIsMeasuredAroundTheBrightestPixel) {
    qve::Image dark(64, 48, 1, 0);
    EXPECT_EQ(brightestPixel(dark), 0.0);  // no light, no radius
    qve::Image spot = dark;
    // A 3 x 3 square of equal light: RMS distance sqrt(8 / 9 * 6 / 6) over the height.
    for (int y = 19; y <= 21; ++y)
        for (int x = 29; x <= 31; ++x) spot.plane(0)[std::size_t(y) * 64 + std::size_t(x)] = 1.0f;
    // Around the centre pixel, four neighbours lie at squared distance 1 and four corners at 2,
    // giving 4 + 8 = 12 over nine equal pixels. The root of 12 / 9 is about 1.155 pixels, and
    // divided by the height of 48 it is about 0.024.
    EXPECT_NEAR(brightestPixel(spot), std::sqrt(12.0 / 9.0) / 48.0, 1e-12);
}
