// "--selftest-starcap" on the real detector, and on detectors whose cap
// keeps the scan-order first stars or that find nothing.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "engine/image.h"
#include "stars/star_records.h"

#include <gtest/gtest.h>

TEST(StarCapCheck, PassesOnTheRealDetector) {
    const CheckRun run = runProgram({"--selftest-starcap"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("starcap: 10000 planted, "));
    EXPECT_TRUE(run.out.contains("starcap: capped to 2500, kept "));
    EXPECT_TRUE(run.out.endsWith("starcap: brightness cull, spatially uniform OK\n"));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(StarCapCheck, FailsForAScanOrderCapAndForADetectorThatFindsNothing) {
    const StarDetector real = realStarDetector();
    const StarDetector scanOrder = [real](const qve::Image& image, const qve::StarDetectParams& params,
                                          std::vector<qve::Star>& stars) {
        qve::StarDetectParams uncapped = params;
        uncapped.maxStars = 0;
        real(image, uncapped, stars);
        std::sort(stars.begin(), stars.end(),
                  [](const qve::Star& a, const qve::Star& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        if (params.maxStars > 0 && stars.size() > std::size_t(params.maxStars)) stars.resize(std::size_t(params.maxStars));
    };
    const StarDetector blind = [](const qve::Image&, const qve::StarDetectParams&, std::vector<qve::Star>& stars) {
        stars.clear();
    };
    struct Case {
        const char* name;
        StarDetector detect;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"scan-order cap", scanOrder,
         {"  a faint star (peak 0.0493", "  kept stars stop at y=", "; the bottom is empty again\n",
          "  kept stars reach y=4 near the top - this looks like a scan-order cap\n"}},
        {"finds nothing", blind,
         {"  uncapped detection found only 0 of 10000 stars\n", "  uncapped detection stopped at y=0 of 800\n",
          "  a faint star (peak 0) survived", "  kept stars stop at y=0; the bottom is empty again\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckOutput output;
        EXPECT_GT(starCapCheck(c.detect, &output), 0);
        for (const char* line : c.lines) EXPECT_TRUE(output.err.contains(line)) << output.err.toStdString();
        EXPECT_TRUE(output.out.endsWith("starcap: brightness cull, spatially uniform FAILED\n"));
    }
}
