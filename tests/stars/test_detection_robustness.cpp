/*
 * Runs both star detectors on a synthetic star field sprinkled with one odd sample value per case
 * and checks that the results stay well formed. The classical pass fills the star list and the
 * starless image; that starless image then feeds the residual pass, which takes the sprinkled
 * photograph itself as its residual. Depth assignment comes last, on the stars the residual pass
 * left.
 */
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"
#include "stars/star_depth_model.h"

#include "star_builders.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qve;

namespace {

// Every star leaving a detector keeps its box inside the image and its
// sprite sizes consistent (or empty when hidden).
void expectSoundStars(const std::vector<Star>& stars, const Image& img)
{
    for (const Star& s : stars) {
        EXPECT_GE(s.boxX, 0);
        EXPECT_GE(s.boxY, 0);
        EXPECT_LE(s.boxX + s.boxW, img.width);
        EXPECT_LE(s.boxY + s.boxH, img.height);
        EXPECT_EQ(s.channels, img.channels);
        if (s.hidden) {
            EXPECT_TRUE(s.pixels.empty());
            EXPECT_TRUE(s.alpha.empty());
            // A hidden star carries the depth marker -1, which is why the later range check skips
            // it.
            EXPECT_EQ(s.depth, -1.0f);
        } else {
            EXPECT_EQ(s.pixels.size(), std::size_t(s.boxW) * s.boxH * std::size_t(s.channels));
            EXPECT_EQ(s.alpha.size(), std::size_t(s.boxW) * s.boxH);
        }
    }
}

} // namespace

TEST(DetectionRobustness, OddSampleValuesNeverBreakEitherDetector)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float odd; // sprinkled over a star field
    };
    const std::vector<Case> cases = {
        {"not a number", nan}, {"infinite", inf}, {"minus infinite", -inf},
        {"huge", 1e30f}, {"negative", -5.0f}, {"saturated", 1.0f},
    };
    std::vector<StarErasure> erasures;
    for (int m = 0; m < 3; ++m) {
        // The centres fall at x = 20, 45 and 70, each with a different mode number.
        erasures.push_back(starbuild::erasure(20 + 25 * m, 30, 6, 1.5, m));
    }
    for (const Case& c : cases) {
        Image img = starfield::background(96, 64, 3, 0.1, 0.01, 2);
        for (int k = 0; k < 12; ++k) starfield::addStar(img, {8.0 + 7 * k, 10.0 + 4 * k, 0.5, 1.5});
        starfield::Noise rnd(9);
        // Draws may hit the same sample twice, so at most 150 of the 96 x 64 x 3 = 18432 samples
        // change.
        for (int k = 0; k < 150; ++k) img.samples[std::size_t(rnd.uniform() * double(img.samples.size()))] = c.odd;

        std::vector<Star> stars;
        Image starless, restore;
        detectStars(img, stars, starless, StarDetectParams(), &erasures);
        expectSoundStars(stars, img);
        EXPECT_EQ(starless.samples.size(), img.samples.size()) << c.name;

        StarDetectParams all;
        // Splitting and companion wiping are switched on so that their steps meet the odd values
        // too.
        all.splitPersistence = 0.6f;
        all.companionWipe = 1.0f;
        detectStarsFromResidual(img, stars, all, &starless, &erasures, &restore, nullptr);
        expectSoundStars(stars, img);
        EXPECT_EQ(restore.samples.size(), img.samples.size()) << c.name;

        // Depths stay in range whatever the positions hold.
        Image depth(96, 64, 1, 0);
        for (float& v : depth.samples) v = 0.3f;
        assignStarDepths(depth, stars, StarDepthSettings());
        for (const Star& s : stars)
            if (!s.hidden) {
                // A NaN depth fails here as well, since both comparisons with it are false.
                EXPECT_TRUE(s.depth >= 0.0f && s.depth <= 1.0f) << c.name;
            }
    }
}
