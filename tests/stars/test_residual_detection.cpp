#include "stars/residual_detection.h"
#include "stars/background_statistics.h"

#include "stars/star_sprites.h"

#include "star_builders.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace qve;
using starfield::TrueStar;
using starfield::nearest;

using starbuild::alphaAt;
using starbuild::erasure;
using starbuild::spriteAt;

namespace {

Image starsOnly(int w, int h, int channels, const std::vector<TrueStar>& stars,
                const std::vector<double>& tint = {})
{
    Image img(w, h, channels, channels == 3 ? 1 : 0);
    for (const TrueStar& s : stars) starfield::addStar(img, s, tint);
    return img;
}

} // namespace

TEST(DetectStarsFromResidual, SeparateStarsAtTheirCentroidsAndRecomposition)
{
    const std::vector<TrueStar> truth = {{20.3, 18.7, 0.6, 1.5}, {60.6, 40.2, 0.4, 2.0}};
    const Image residual = starsOnly(96, 64, 3, truth, {1.0, 0.7, 0.5});
    Image starless = starfield::background(96, 64, 3, 0.2, 0.01, 9);
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, StarDetectParams(), &starless, nullptr, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 2u);
    for (const TrueStar& t : truth) {
        double d = 0;
        const Star* s = nearest(stars, t.x, t.y, &d);
        EXPECT_LT(d, 0.05);
        EXPECT_FLOAT_EQ(s->brightness, residual.plane(0)[std::size_t(std::lround(t.y) * 96 + std::lround(t.x))]);
        EXPECT_EQ(s->channels, 3);
    }
    // Starless plus the sprites gives starless plus residual (the
    // photograph) wherever a sprite has full coverage.
    Image composite = starless;
    paintStarSprites(stars, composite, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    int checked = 0;
    for (const Star& s : stars)
        for (int y = s.boxY; y < s.boxY + s.boxH; ++y)
            for (int x = s.boxX; x < s.boxX + s.boxW; ++x) {
                if (alphaAt(s, x, y) < 1.0f) continue;
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = std::size_t(y) * 96 + std::size_t(x);
                    EXPECT_EQ(spriteAt(s, x, y, c), residual.plane(c)[i]);
                    EXPECT_EQ(composite.plane(c)[i], std::min(1.0f, starless.plane(c)[i] + residual.plane(c)[i]));
                }
                ++checked;
            }
    EXPECT_GT(checked, 10);
}

TEST(DetectStarsFromResidual, ChainOfWeldedStarsSplitsOnlyWhenAsked)
{
    std::vector<TrueStar> chain;
    for (int k = 0; k < 5; ++k) chain.push_back({30.0 + 9 * k, 32.0, 0.38 + 0.03 * k, 1.6});
    const Image residual = starsOnly(128, 64, 1, chain);
    StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u) << "the chain grows into one region";
    params.splitPersistence = 0.6f;
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 5u);
    for (const TrueStar& t : chain) {
        double d = 0;
        nearest(stars, t.x, t.y, &d);
        EXPECT_LT(d, 0.25) << t.x;
    }
    // Touching pair: valley at 50 % splits, at 70 % does not.
    for (const auto& [valley, count] : {std::pair{0.5, 2u}, std::pair{0.7, 1u}}) {
        const double sigma = 2.0, d = 2.0 * sigma * std::sqrt(2.0 * std::log(2.0 / valley));
        const Image pair = starsOnly(64, 40, 1, {{20, 20, 0.8, sigma}, {20 + d, 20, 0.8, sigma}});
        detectStarsFromResidual(pair, stars, params, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(stars.size(), count) << "valley " << valley;
        if (count == 2) {
            double d0 = 0, d1 = 0;
            nearest(stars, 20, 20, &d0);
            nearest(stars, 20 + d, 20, &d1);
            EXPECT_LT(d0, 0.4);
            EXPECT_LT(d1, 0.4);
        }
    }
}

namespace {

// Bright star 0.9 (sigma 2.2) on a halo 0.35 (sigma 8) with a companion
// 0.35 (sigma 1.4) 7 px to the right.
Image haloWithCompanion()
{
    return starsOnly(96, 64, 1, {{40, 32, 0.9, 2.2}, {40, 32, 0.35, 8.0}, {47, 32, 0.35, 1.4}});
}

} // namespace

TEST(DetectStarsFromResidual, CompanionInTheGlowIsReplacedByTheHalo)
{
    const Image residual = haloWithCompanion();
    const Image haloOnly = starsOnly(96, 64, 1, {{40, 32, 0.9, 2.2}, {40, 32, 0.35, 8.0}});
    StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    std::vector<Star> kept, wiped;
    detectStarsFromResidual(residual, kept, params, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(spriteAt(kept[0], 47, 32), residual.samples[32 * 96 + 47]) << "wipe off keeps the companion";

    struct Case {
        float wipe;
        float prominence;
        bool removed;
    };
    const std::vector<Case> cases = {
        {1.0f, 0.02f, true},
        {0.5f, 0.02f, true},   // 0.35 + halo is below half the primary's peak
        {0.2f, 0.02f, false},  // the companion is brighter than 0.2 of the primary
        {1.0f, 0.5f, false},   // rises less than the required prominence
    };
    for (const Case& c : cases) {
        params.companionWipe = c.wipe;
        params.minProminence = c.prominence;
        detectStarsFromResidual(residual, wiped, params, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(wiped.size(), 1u) << "the companion never becomes a star of its own";
        const Star& s = wiped[0];
        EXPECT_EQ(s.brightness, kept[0].brightness);
        const float at = spriteAt(s, 47, 32);
        const float halo = haloOnly.samples[32 * 96 + 47];
        if (c.removed) {
            // Most of the companion's 0.35 is gone; the glow model is smooth,
            // not exact.
            EXPECT_NEAR(at, halo, 0.1f) << "wipe " << c.wipe;
            EXPECT_LT(at, residual.samples[32 * 96 + 47] - 0.25f);
            EXPECT_LT(std::abs(s.x - 40.0), std::abs(kept[0].x - 40.0)) << "centroid moves to the primary";
        } else {
            EXPECT_EQ(at, residual.samples[32 * 96 + 47]) << "wipe " << c.wipe;
        }
        // The reconstruction never adds light.
        for (int y = s.boxY; y < s.boxY + s.boxH; ++y)
            for (int x = s.boxX; x < s.boxX + s.boxW; ++x)
                ASSERT_LE(spriteAt(s, x, y), residual.samples[std::size_t(y) * 96 + std::size_t(x)] + 1e-7f);
    }
}

TEST(DetectStarsFromResidual, RemovedCompanionGetsTheStarlessTextureByTheShareRemoved)
{
    // One channel: the sprite of a removed companion pixel is its glow
    // model M (the channel ratio is 1). With a starless image its fine
    // texture (departure from the 7 x 7 mean) comes back by 1 - M / L, so
    // pixels the removal left alone stay exactly as they were.
    const Image residual = haloWithCompanion();
    const Image starless = starfield::background(96, 64, 1, 0.2, 0.03, 5);
    StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.companionWipe = 1.0f;
    std::vector<Star> bare, textured;
    detectStarsFromResidual(residual, bare, params, nullptr, nullptr, nullptr, nullptr);
    detectStarsFromResidual(residual, textured, params, &starless, nullptr, nullptr, nullptr);
    ASSERT_EQ(bare.size(), 1u);
    ASSERT_EQ(textured.size(), 1u);
    const Star& s = bare[0];
    ASSERT_EQ(textured[0].boxX, s.boxX);
    ASSERT_EQ(textured[0].boxW, s.boxW);
    int changed = 0;
    for (int y = s.boxY; y < s.boxY + s.boxH; ++y)
        for (int x = s.boxX; x < s.boxX + s.boxW; ++x) {
            const float L = residual.samples[std::size_t(y) * 96 + std::size_t(x)];
            const float model = spriteAt(s, x, y);
            const double w = L > 0 ? std::max(0.0, 1.0 - double(model) / double(L)) : 0.0;
            float expected = model;
            if (w > 0.001) {
                double sum = 0;
                for (int yy = y - 3; yy <= y + 3; ++yy)
                    for (int xx = x - 3; xx <= x + 3; ++xx) sum += starless.samples[std::size_t(yy) * 96 + std::size_t(xx)];
                const double detail = starless.samples[std::size_t(y) * 96 + std::size_t(x)] - float(sum / 49.0);
                expected = std::clamp(float(model + detail * w), 0.0f, 1.0f);
                ++changed;
            }
            EXPECT_NEAR(spriteAt(textured[0], x, y), expected, 1e-6) << x << "," << y;
        }
    EXPECT_GT(changed, 8);
}

TEST(DetectStarsFromResidual, SecondaryHoldingMostOfTheLightIsNoCompanion)
{
    // A narrow bright star inside a broad bright ring, both on a faint
    // pedestal; the ring's highest point (a small bump on it) is a peak
    // fainter than the star and far above its saddle, and the radial
    // profile models the ring closely, so its removal would take little
    // light. But the ring holds most of the component's light: that peak's
    // basin is more than half the primary's (the whole component), so
    // nothing is removed and the sprite is the residual itself.
    const int W = 100, H = 100;
    Image residual(W, H, 1, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double d = std::hypot(x - 50.0, y - 50.0);
            if (d > 26.0) continue;
            const double ring = 0.4 * std::exp(-(d - 12.0) * (d - 12.0) / 32.0);
            residual.samples[std::size_t(y) * W + std::size_t(x)] = float(0.05 + ring);
        }
    starfield::addStar(residual, {50, 50, 1.0, 1.0});
    starfield::addStar(residual, {62, 50, 0.1, 1.2});
    StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.companionWipe = 1.0f;
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    const Star& s = stars[0];
    for (int y = s.boxY; y < s.boxY + s.boxH; ++y)
        for (int x = s.boxX; x < s.boxX + s.boxW; ++x)
            ASSERT_EQ(spriteAt(s, x, y), residual.samples[std::size_t(y) * W + std::size_t(x)]) << x << "," << y;
}

TEST(DetectStarsFromResidual, CompanionRemovalTakesAtMostAQuarterOfTheLight)
{
    // Primary 1.0 (sigma 2.2) with companion A 15 px right (peak 0.3) and
    // companion B 10 px below (peak 0.45, sigma 1). A is fainter and taken
    // first; when it is broad (sigma 3) its removal alone would take more
    // than a quarter of the component's light, so it stays, while B after
    // it is still removed. A narrow A goes as well.
    struct Case {
        double sigmaA;
        bool removesA;
    };
    for (const Case c : {Case{3.0, false}, Case{1.8, true}}) {
        const Image residual = starsOnly(100, 100, 1, {{50, 50, 1.0, 2.2}, {65, 50, 0.3, c.sigmaA}, {50, 60, 0.45, 1.0}});
        StarDetectParams params;
        params.threshold = 3.0f;
        params.minBrightness = 0.02f;
        params.companionWipe = 1.0f;
        std::vector<Star> stars;
        detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(stars.size(), 1u);
        const float atA = spriteAt(stars[0], 65, 50), atB = spriteAt(stars[0], 50, 60);
        EXPECT_LT(atB, 0.1f * residual.samples[60 * 100 + 50]) << "sigma A " << c.sigmaA;
        if (c.removesA)
            EXPECT_LT(atA, 0.1f * residual.samples[50 * 100 + 65]);
        else
            EXPECT_EQ(atA, residual.samples[50 * 100 + 65]);
    }
}

TEST(DetectStarsFromResidual, GlowErasureSinksTheSpriteIntoTheHalo)
{
    // A glint on the flank of a round star, painted over with a
    // blend-into-glow erasure: the glint leaves the sprite, the coverage
    // stays, and the rest of the sprite is the residual itself.
    const Image clean = starsOnly(80, 80, 1, {{40, 40, 0.8, 4.0}});
    Image residual = clean;
    starfield::addStar(residual, {46, 40, 0.25, 0.8});
    const std::vector<StarErasure> erasures = {erasure(46, 40, 2.0, 1.0, EraseIntoGlow)};
    StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, params, nullptr, &erasures, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    const Star& s = stars[0];
    EXPECT_FALSE(s.hidden);
    EXPECT_LT(spriteAt(s, 46, 40), clean.samples[40 * 80 + 46] + 0.02f);
    EXPECT_EQ(alphaAt(s, 46, 40), 1.0f);
    EXPECT_EQ(spriteAt(s, 34, 40), residual.samples[40 * 80 + 34]);
}

TEST(DetectStarsFromResidual, GlowErasureFollowsTheProfileRingScaleAndColour)
{
    // A flat colour disc makes every profile bin, the ring scale (1) and
    // the channel ratios known exactly: under full strength the sprite is
    // the disc's own colour, in the feather a blend by the strength, and a
    // compact bump under the erasure is gone.
    const std::vector<double> tint = {1.0, 0.7, 0.4};
    const float level = 0.4f;
    Image residual(80, 80, 3, 1);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            const double d = std::hypot(x - 40.0, y - 40.0), db = std::hypot(x - 44.0, y - 40.0);
            if (d > 12.0) continue;
            const float bump = db <= 1.5 ? 0.3f : 0.0f;
            for (int c = 0; c < 3; ++c)
                residual.plane(c)[std::size_t(y) * 80 + std::size_t(x)] = float(tint[std::size_t(c)]) * (level + bump);
        }
    const StarErasure e = erasure(44, 40, 2.5, 1.0, EraseIntoGlow);
    const std::vector<StarErasure> erasures = {e};
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, StarDetectParams(), nullptr, &erasures, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    const Star& s = stars[0];
    int full = 0, feathered = 0;
    for (int y = 35; y <= 45; ++y)
        for (int x = 39; x <= 49; ++x) {
            const double g = erasureStrength(e, x, y);
            const std::size_t i = std::size_t(y) * 80 + std::size_t(x);
            for (int c = 0; c < 3; ++c) {
                const float J = residual.plane(c)[i];
                const float model = level * float(tint[std::size_t(c)]);
                const float expected = g > 0 ? std::max(0.0f, float((model - J) * g + J)) : J;
                EXPECT_NEAR(spriteAt(s, x, y, c), expected, 2e-6) << x << "," << y << " c" << c;
            }
            full += g >= 1.0;
            feathered += g > 0 && g < 1.0;
        }
    EXPECT_GT(full, 10);
    EXPECT_GT(feathered, 5);

    // With a starless image, its fine texture is put back by the erasure's
    // strength: its departure from the 7 x 7 mean.
    Image starless = starfield::background(80, 80, 3, 0.2, 0.02, 4);
    std::vector<Star> textured;
    detectStarsFromResidual(residual, textured, StarDetectParams(), &starless, &erasures, nullptr, nullptr);
    ASSERT_EQ(textured.size(), 1u);
    for (const auto& [x, y] : {std::pair{44, 40}, std::pair{47, 40}, std::pair{30, 40}}) {
        const double g = erasureStrength(e, x, y);
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int yy = y - 3; yy <= y + 3; ++yy)
                for (int xx = x - 3; xx <= x + 3; ++xx) sum += starless.plane(c)[std::size_t(yy) * 80 + std::size_t(xx)];
            const float detail = starless.plane(c)[std::size_t(y) * 80 + std::size_t(x)] - float(sum / 49.0);
            const float expected = g > 0.001 ? std::clamp(float(spriteAt(s, x, y, c) + detail * g), 0.0f, 1.0f)
                                             : spriteAt(s, x, y, c);
            EXPECT_NEAR(spriteAt(textured[0], x, y, c), expected, 1e-6) << x << "," << y;
        }
    }
}

TEST(DetectStarsFromResidual, GlowErasureScalesTheProfileToTheRingAroundIt)
{
    // A flat disc of 0.4 with a bright centre pixel, brighter (0.6) on a
    // patch around the erasure and with a glint (0.9) under it. The patch
    // is too small a share of every distance bin to move the radial
    // medians (0.4), but it fills the ring just outside the erasure, so the
    // ring scale is 0.6 / 0.4 and the erased core takes the patch's level,
    // not the bare profile's and not the glint's.
    Image residual(120, 120, 1, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const double d = std::hypot(x - 40.0, y - 40.0), dp = std::hypot(x - 52.0, y - 40.0);
            if (d > 20.0) continue;
            float v = 0.4f;
            if (dp <= 8.0) v = 0.6f;
            if (dp <= 1.5) v = 0.9f;
            if (d == 0.0) v = 1.0f;
            residual.samples[std::size_t(y) * 120 + std::size_t(x)] = v;
        }
    const StarErasure e = erasure(52, 40, 2.0, 1.0, EraseIntoGlow); // ring: 3 .. 7 px out
    const std::vector<StarErasure> erasures = {e};
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, StarDetectParams(), nullptr, &erasures, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    int core = 0;
    for (int y = 38; y <= 42; ++y)
        for (int x = 50; x <= 54; ++x) {
            if (erasureStrength(e, x, y) < 1.0) continue;
            EXPECT_NEAR(spriteAt(stars[0], x, y), 0.6f, 1e-6) << x << "," << y;
            ++core;
        }
    EXPECT_GE(core, 9);

    // Past the disc's rim the ring finds only 7 component pixels (two of
    // the disc, five of a thin strip of 0.8): not enough for a scale, so
    // the erased pixel takes the profile's own level.
    Image rim(120, 120, 1, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const double d = std::hypot(x - 40.0, y - 40.0);
            if (d > 20.0) continue;
            rim.samples[std::size_t(y) * 120 + std::size_t(x)] = d == 0.0 ? 1.0f : 0.4f;
        }
    for (int x = 61; x <= 70; ++x) rim.samples[40 * 120 + std::size_t(x)] = 0.8f;
    const StarErasure far = erasure(66, 40, 2.0, 1.0, EraseIntoGlow);
    const std::vector<StarErasure> farList = {far};
    detectStarsFromResidual(rim, stars, StarDetectParams(), nullptr, &farList, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(spriteAt(stars[0], 66, 40), 0.4f, 1e-6);

    // Ring pixels under a removing erasure are no samples: with the whole
    // ring of the first field under one, the scale falls back to 1.
    const std::vector<StarErasure> covered = {e, erasure(52, 40, 7.0, 1.0, EraseRemove)};
    detectStarsFromResidual(residual, stars, StarDetectParams(), nullptr, &covered, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    ASSERT_FALSE(stars[0].hidden);
    EXPECT_NEAR(spriteAt(stars[0], 52, 40), 0.4f, 1e-6);
}

TEST(DetectStarsFromResidual, GlowErasureOverAWholeDistanceBinTakesTheMeanOfItsNeighbours)
{
    // A round star built of flat 2-pixel distance bins. A ring of hard
    // blend-into-glow erasures hides the whole bin from 10 to 12 pixels
    // out, so the profile does not know it; pixels there read the mean of
    // the nearest known bins on either side (0.5 inside, 0.3 outside).
    // Outside the erasures the profile is the image itself, so the ring
    // scale is 1.
    const float levels[8] = {0.95f, 0.9f, 0.8f, 0.7f, 0.5f, 0.9f, 0.3f, 0.2f};
    Image residual(100, 100, 1, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const double d = std::hypot(x - 50.0, y - 50.0);
            if (d < 16.0) residual.samples[std::size_t(y) * 100 + std::size_t(x)] = levels[int(d * 0.5)];
        }
    residual.samples[50 * 100 + 50] = 1.0f;
    std::vector<StarErasure> erasures;
    for (int k = 0; k < 48; ++k) {
        const double a = 6.283185307179586 * k / 48;
        erasures.push_back(erasure(50 + 11 * std::cos(a), 50 + 11 * std::sin(a), 2.0, 0.0, EraseIntoGlow));
    }
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, StarDetectParams(), nullptr, &erasures, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    int checked = 0;
    for (int y = 36; y <= 64; ++y)
        for (int x = 36; x <= 64; ++x) {
            const double d = std::hypot(x - 50.0, y - 50.0);
            double g = 0;
            for (const StarErasure& e : erasures) g = std::max(g, erasureStrength(e, x, y));
            if (d < 10.0 || d >= 12.0) continue;
            ASSERT_EQ(g, 1.0) << x << "," << y;
            EXPECT_NEAR(spriteAt(stars[0], x, y), 0.4f, 1e-6) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 100);
}

TEST(DetectStarsFromResidual, ToBackgroundErasureHandsTheLightToTheRestoreImage)
{
    const Image residual = starsOnly(64, 64, 3, {{20, 20, 0.7, 1.5}, {44, 44, 0.7, 1.5}}, {1.0, 0.8, 0.6});
    std::vector<Star> plain;
    detectStarsFromResidual(residual, plain, StarDetectParams(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(plain.size(), 2u);

    // Whole first star under the erasure: hidden; its core light (coverage
    // ramp a = 1) goes to the restore image unchanged; the other star is
    // untouched and the restore image is 0 there.
    const std::vector<StarErasure> whole = {erasure(20, 20, 15, 1, EraseToBackground)};
    Image restore(5, 5, 1, 0); // wrong size: reallocated
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, StarDetectParams(), nullptr, &whole, &restore, nullptr);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_EQ(restore.width, 64);
    EXPECT_EQ(restore.channels, 3);
    EXPECT_EQ(restore.color, 1);
    const Star* erased = nearest(stars, 20, 20);
    const Star* other = nearest(stars, 44, 44);
    EXPECT_TRUE(erased->hidden);
    EXPECT_EQ(erased->depth, -1.0f);
    EXPECT_TRUE(erased->pixels.empty());
    EXPECT_FALSE(other->hidden);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(restore.plane(c)[20 * 64 + 20], residual.plane(c)[20 * 64 + 20]);
        EXPECT_EQ(restore.plane(c)[44 * 64 + 44], 0.0f);
    }

    // Half the star under a hard erasure: light kept in the sprite plus
    // light handed back gives the residual in the core.
    const std::vector<StarErasure> half = {erasure(22, 20, 2, 0, EraseToBackground)};
    restore.samples.assign(restore.samples.size(), 0.5f); // right size: zeroed
    detectStarsFromResidual(residual, stars, StarDetectParams(), nullptr, &half, &restore, nullptr);
    const Star* cut = nearest(stars, 20, 20);
    const Star* ref = nearest(plain, 20, 20);
    ASSERT_FALSE(cut->hidden);
    EXPECT_EQ(restore.plane(0)[44 * 64 + 44], 0.0f);
    int checked = 0;
    for (int y = 18; y <= 22; ++y)
        for (int x = 18; x <= 24; ++x) {
            if (alphaAt(*ref, x, y) < 1.0f) continue;
            const std::size_t i = std::size_t(y) * 64 + std::size_t(x);
            if (residual.plane(2)[i] < 0.2f) continue; // keep to the core, a = 1
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(restore.plane(c)[i] + alphaAt(*cut, x, y) * spriteAt(*cut, x, y, c),
                            residual.plane(c)[i], 1e-6) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 4);

    // An empty residual leaves the restore image as it was.
    restore.samples.assign(restore.samples.size(), 0.25f);
    detectStarsFromResidual(Image(), stars, StarDetectParams(), nullptr, &half, &restore, nullptr);
    EXPECT_TRUE(stars.empty());
    EXPECT_EQ(restore.samples[0], 0.25f);
}

TEST(DetectStarsFromResidual, RestoreImageFollowsTheCoverageRampAndTheStrength)
{
    // A star on a faint noise floor, so that its skirt crosses the ramp
    // between the grow and the seed threshold, under a to-background
    // erasure whose feathered rim crosses the star: every region pixel
    // hands back a x strength of its light, a from the thresholds of the
    // luminance's level and spread.
    Image residual(64, 64, 3, 1);
    starfield::Noise rnd(17);
    for (float& v : residual.samples) v = float(0.02 * rnd.uniform());
    starfield::addStar(residual, {32.3, 31.6, 0.7, 2.0}, {1.0, 0.8, 0.6});
    const StarErasure e = erasure(30, 32, 2.0, 4.0, EraseToBackground);
    const std::vector<StarErasure> erasures = {e};
    StarDetectParams params;
    std::vector<Star> stars;
    Image restore;
    detectStarsFromResidual(residual, stars, params, nullptr, &erasures, &restore, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    std::vector<float> L(residual.planeSize(), 0.0f);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < L.size(); ++i) L[i] = std::max(L[i], residual.plane(c)[i]);
    double m = 0, spread = 0;
    medianAndSpread(L, m, spread);
    const float tHi = float(m + double(params.threshold) * spread);
    const float tLo = float(m + 0.4 * double(params.threshold) * spread);
    int partialRamp = 0, partialStrength = 0, full = 0;
    for (int y = 24; y <= 40; ++y)
        for (int x = 24; x <= 40; ++x) {
            const std::size_t i = std::size_t(y) * 64 + std::size_t(x);
            const float u = std::clamp((L[i] - tLo) / std::max(tHi - tLo, 1e-6f), 0.0f, 1.0f);
            const float a = u * u * (3.0f - 2.0f * u);
            const float k = float(erasureStrength(e, x, y));
            const bool inRegion = std::hypot(x - 32.3, y - 31.6) < 4.0;
            for (int c = 0; c < 3; ++c) {
                const float got = restore.plane(c)[i];
                if (got == 0.0f && !inRegion) continue; // outside the star's region
                EXPECT_FLOAT_EQ(got, a * residual.plane(c)[i] * k) << x << "," << y << " c" << c;
            }
            if (restore.plane(0)[i] == 0.0f) continue;
            partialRamp += a < 1.0f;
            partialStrength += k < 1.0f;
            full += a == 1.0f && k == 1.0f;
        }
    EXPECT_GT(partialRamp, 4);
    EXPECT_GT(partialStrength, 10);
    EXPECT_GT(full, 4);
}

TEST(DetectStarsFromResidual, RegionMaskCapAndBrightnessFloor)
{
    std::vector<TrueStar> truth;
    for (int k = 0; k < 10; ++k) truth.push_back({10.0 + 12 * k, 20.0, 0.3 + 0.05 * k, 1.2});
    const Image residual = starsOnly(128, 40, 1, truth);
    StarDetectParams params;
    params.maxStars = 1;
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(stars[0].x, truth.back().x, 0.05);

    std::vector<uint8_t> mask(128 * 40, 0);
    mask[20 * 128 + 34] = 1; // on the third star
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, &mask);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(stars[0].x, 34.0, 0.05);
    std::fill(mask.begin(), mask.end(), uint8_t(1));
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, &mask);
    EXPECT_EQ(stars.size(), truth.size()) << "no cap under a region mask";

    // A peak of exactly minBrightness is kept, just below it dropped.
    for (const auto& [value, count] : {std::pair{0.25f, 1u}, std::pair{std::nextafter(0.25f, 0.0f), 0u}}) {
        Image one(16, 16, 1, 0);
        one.samples[8 * 16 + 8] = value;
        StarDetectParams p;
        p.minBrightness = 0.25f;
        detectStarsFromResidual(one, stars, p, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(stars.size(), count) << value;
    }
}

TEST(DetectStarsFromResidual, RegionOfOverAHundredThousandPixels)
{
    // A one-pixel-wide serpentine through a 1000 x 1000 image: one region of
    // about 125 000 pixels whose growth, splitting and companion search run
    // deep (a recursive fill would overflow the stack). Along the path the
    // light rises and falls in bumps of 40 pixels with deep valleys.
    const int W = 1000, H = 1000, gap = 8;
    Image residual(W, H, 1, 0);
    std::vector<int32_t> path;
    for (int row = 0, y = 1; y < H - 1; ++row, y += gap) {
        const bool leftward = row % 2 == 1;
        for (int i = 1; i < W - 1; ++i) path.push_back(y * W + (leftward ? W - 1 - i : i));
        const int endX = leftward ? 1 : W - 2;
        for (int k = 1; k < gap && y + gap < H - 1; ++k) path.push_back((y + k) * W + endX);
    }
    starfield::Noise rnd(3);
    int bumps = 0;
    float brightest = 0;
    for (std::size_t k = 0; k < path.size(); k += 40) {
        const double top = 0.4 + 0.5 * rnd.uniform();
        for (std::size_t j = k; j < std::min(path.size(), k + 40); ++j) {
            const double t = double(j - k) / 40.0;
            const float v = float(0.05 + top * std::sin(3.141592653589793 * (t + 0.0125)));
            residual.samples[std::size_t(path[j])] = v;
            brightest = std::max(brightest, v);
        }
        ++bumps;
    }
    StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.softEdges = false;
    params.splitPersistence = 0.6f;
    std::vector<Star> stars;
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(int(stars.size()), bumps);

    params.splitPersistence = 0.0f;
    params.companionWipe = 1.0f;
    detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_EQ(stars[0].brightness, brightest);
}
