// "--selftest-starcap" on the real residual detector, and on detectors
// whose cap keeps the scan-order first stars, that find nothing, or whose
// capped run comes back empty.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "engine/image.h"
#include "stars/star_records.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(StarCapCheck, PassesOnTheRealDetector) {
    const CheckRun run = runProgram({"--selftest-starcap"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The pattern is anchored at the start of the output, so these must be the first two lines, in
    // this order.
    const auto counts = QRegularExpression("^starcap: 10000 planted, (\\d+) detected uncapped\n"
                                           "starcap: capped to 2500, kept (\\d+)\n")
                            .match(run.out);
    ASSERT_TRUE(counts.hasMatch()) << run.out.toStdString();
    // Every planted star is a separate single pixel: all of them uncapped,
    // and the cap holds within the band the check allows.
    EXPECT_EQ(counts.captured(1).toInt(), 10000);
    // The cap is not exact: up to 100 stars more than the 2500 asked for are accepted, but not one
    // fewer.
    EXPECT_GE(counts.captured(2).toInt(), 2500);
    EXPECT_LE(counts.captured(2).toInt(), 2600);
    EXPECT_TRUE(run.out.endsWith("starcap: brightness cull, spatially uniform OK\n"));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(StarCapCheck, FailsForAScanOrderCapAndForDetectorsThatFindNothing) {
    const StarDetector real = realStarDetector();
    const StarDetector scanOrder = [real](const qve::Image& image, const qve::StarDetectParams& params,
                                          std::vector<qve::Star>& stars) {
        // A maxStars of 0 switches the cap off, so the real detector returns every star and the
        // cut is made here instead.
        qve::StarDetectParams uncapped = params;
        uncapped.maxStars = 0;
        real(image, uncapped, stars);
        // Sorted from top to bottom and from left to right within a row, which puts the stars in
        // scan order whatever order the detector used.
        std::sort(stars.begin(), stars.end(),
                  [](const qve::Star& a, const qve::Star& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        // Keeps the first stars of that order. 2500 of 10000 is a quarter, so the kept stars end
        // about a quarter of the way down the 800 rows, at y=196, and faint stars in those rows
        // survive.
        if (params.maxStars > 0 && stars.size() > std::size_t(params.maxStars)) stars.resize(std::size_t(params.maxStars));
    };
    const StarDetector blind = [](const qve::Image&, const qve::StarDetectParams&, std::vector<qve::Star>& stars) {
        stars.clear();
    };
    const StarDetector emptyWhenCapped = [real](const qve::Image& image, const qve::StarDetectParams& params,
                                                std::vector<qve::Star>& stars) {
        // The parameters go through unchanged, so the uncapped run is genuine and only the capped
        // one comes back empty.
        real(image, params, stars);
        if (params.maxStars > 0) stars.clear();
    };
    struct Case {
        const char* name;
        StarDetector detect;
        std::vector<const char*> lines;
        // Beginnings of messages that must not appear. The scan-order cap keeps the right number
        // of stars, so a complaint about the count would be wrong there.
        std::vector<const char*> absent;
    };
    // An empty capped result has no faintest star and no top row: only the
    // count and the empty bottom fail.
    const std::vector<Case> cases = {
        {"scan-order cap", scanOrder,
         {"  a faint star (peak 0.05) survived a brightest-quarter cull\n", "  kept stars stop at y=196; the bottom is empty again\n",
          "  kept stars reach y=4 near the top - this looks like a scan-order cap\n"},
         {"  cap kept "}},
        {"finds nothing", blind,
         {"  uncapped detection found only 0 of 10000 stars\n", "  uncapped detection stopped at y=0 of 800\n",
          "  cap kept 0, expected about 2500\n", "  kept stars stop at y=0; the bottom is empty again\n"},
         {"  a faint star", " near the top"}},
        {"capped run empty", emptyWhenCapped,
         {"  cap kept 0, expected about 2500\n", "  kept stars stop at y=0; the bottom is empty again\n"},
         {"  uncapped detection", "  a faint star", " near the top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        // The exact number of failures is left open. The lists of present and absent messages
        // decide whether the right ones were reported.
        EXPECT_GT(starCapCheck(c.detect, &output), 0);
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        for (const char* line : c.absent) EXPECT_FALSE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_TRUE(output.out.endsWith("starcap: brightness cull, spatially uniform FAILED\n"));
    }
}
