#include "stars/classical_detection.h"
#include "stars/background_statistics.h"

#include "engine/image_ops.h"
#include "stars/star_sprites.h"

#include "star_builders.h"
#include "star_field.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using namespace qve;
using starfield::TrueStar;
using starfield::nearest;

namespace {

// Stars of a field with known truth: 49 Gaussians (sigma 1.3, peaks 0.2 to
// 0.6) on a gradient background 0.1 with noise sigma 0.004.
struct KnownField {
    static constexpr double noise = 0.004;
    Image image;
    Image truthBackground; // the same background without stars
    std::vector<TrueStar> truth;
    explicit KnownField(int channels)
    {
        truthBackground = starfield::background(256, 256, channels, 0.1, noise, 11);
        image = truthBackground;
        truth = starfield::gridStars(256, 256, 32, 0.2, 0.6, 1.3, 5);
        for (const TrueStar& t : truth) starfield::addStar(image, t, {1.0, 0.8, 0.6});
    }
};

Image blurredPlane(const Image& img, int c, float sigma)
{
    Image p(img.width, img.height, 1, 0);
    std::copy(img.plane(c), img.plane(c) + img.planeSize(), p.samples.begin());
    gaussianBlur(p, sigma, 0.01f);
    return p;
}

} // namespace

TEST(DetectStars, FindsEveryKnownStarAtItsPositionAndNothingElse)
{
    for (const int channels : {1, 3}) {
        const KnownField f(channels);
        std::vector<Star> stars;
        Image starless;
        const StarDetectParams params;
        detectStars(f.image, stars, starless, params, nullptr);
        ASSERT_EQ(stars.size(), f.truth.size()) << channels << " channels";
        const double blurShare = 1.3 * 1.3 / (1.3 * 1.3 + 36.0); // star light in the background model
        for (const TrueStar& t : f.truth) {
            double d = 0;
            const Star* s = nearest(stars, t.x, t.y, &d);
            ASSERT_NE(s, nullptr);
            EXPECT_LT(d, 0.15) << "star at " << t.x << "," << t.y;
            EXPECT_NEAR(s->brightness, t.peak * (1.0 - blurShare), 0.03 + 0.05 * t.peak);
            EXPECT_EQ(s->channels, channels);
            EXPECT_FALSE(s->hidden);
            EXPECT_EQ(s->depth, 0.5f);
            EXPECT_EQ(s->pixels.size(), std::size_t(s->boxW * s->boxH * channels));
            EXPECT_EQ(s->alpha.size(), std::size_t(s->boxW * s->boxH));
            EXPECT_TRUE(s->x >= s->boxX && s->x <= s->boxX + s->boxW - 1);
            EXPECT_TRUE(s->y >= s->boxY && s->y <= s->boxY + s->boxH - 1);
        }

        // What stays of a star in the starless image is at most the grow
        // threshold (0.4 x 6 spreads of the noise) plus the share of its
        // light the wide background model took in, plus noise.
        for (const TrueStar& t : f.truth)
            for (int y = int(t.y) - 5; y <= int(t.y) + 5; ++y)
                for (int x = int(t.x) - 5; x <= int(t.x) + 5; ++x) {
                    const std::size_t i = std::size_t(y) * 256 + std::size_t(x);
                    const double residue = starless.plane(0)[i] - f.truthBackground.plane(0)[i];
                    EXPECT_LT(residue, 2.4 * f.noise + t.peak * blurShare + 4.0 * f.noise)
                        << x << "," << y;
                }

        // Starless plus the sprites gives the photograph back in the stars'
        // cores, where the subtraction is complete and the feathered
        // coverage is still whole.
        Image composite = starless;
        paintStarSprites(stars, composite, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
        int checked = 0;
        for (const TrueStar& t : f.truth)
            for (int y = int(t.y) - 2; y <= int(t.y) + 2; ++y)
                for (int x = int(t.x) - 2; x <= int(t.x) + 2; ++x) {
                    const double dx = x - t.x, dy = y - t.y;
                    if (std::exp(-(dx * dx + dy * dy) / (2 * 1.3 * 1.3)) < 0.5) continue;
                    const Star* s = nearest(stars, t.x, t.y);
                    if (starbuild::alphaAt(*s, x, y) < 1.0f) continue;
                    const std::size_t i = std::size_t(y) * 256 + std::size_t(x);
                    for (int c = 0; c < channels; ++c)
                        EXPECT_NEAR(composite.plane(c)[i], f.image.plane(c)[i], 1e-5) << x << "," << y;
                    ++checked;
                }
        EXPECT_GT(checked, 49 * channels);

        // Same image, same list, to the bit.
        std::vector<Star> again;
        Image starless2;
        detectStars(f.image, again, starless2, params, nullptr);
        ASSERT_EQ(again.size(), stars.size());
        for (std::size_t k = 0; k < stars.size(); ++k) {
            EXPECT_EQ(again[k].x, stars[k].x);
            EXPECT_EQ(again[k].pixels, stars[k].pixels);
        }
        EXPECT_EQ(starless2.samples, starless.samples);
    }
}

TEST(DetectStars, StarlessLosesTheLightByTheSmoothCoverageRamp)
{
    // Around every star the starless image is either untouched (outside the
    // region) or the source minus the light above the background times the
    // smooth ramp from the grow threshold up to the seed threshold, the
    // thresholds coming from the level and spread of the residual.
    const KnownField f(3);
    std::vector<Star> stars;
    Image starless;
    const StarDetectParams params;
    detectStars(f.image, stars, starless, params, nullptr);
    std::vector<Image> bg;
    for (int c = 0; c < 3; ++c) bg.push_back(blurredPlane(f.image, c, params.bgScale));
    const std::size_t N = f.image.planeSize();
    std::vector<float> residual(N, 0.0f);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < N; ++i)
            residual[i] = std::max(residual[i], f.image.plane(c)[i] - bg[std::size_t(c)].samples[i]);
    double m = 0, spread = 0;
    medianAndSpread(residual, m, spread);
    const float tHi = float(m + double(params.threshold) * spread);
    const float tLo = float(m + 0.4 * double(params.threshold) * spread);
    const float ramp = std::max(tHi - tLo, 1e-6f);
    int partial = 0, full = 0;
    for (const TrueStar& t : f.truth)
        for (int y = int(t.y) - 6; y <= int(t.y) + 6; ++y)
            for (int x = int(t.x) - 6; x <= int(t.x) + 6; ++x) {
                const std::size_t i = std::size_t(y) * 256 + std::size_t(x);
                const float v = residual[i];
                const float u = std::clamp((v - tLo) / ramp, 0.0f, 1.0f);
                const float a = u * u * (3.0f - 2.0f * u);
                const bool core = std::hypot(x - t.x, y - t.y) < 2.0;
                bool taken = true, untouched = true;
                for (int c = 0; c < 3; ++c) {
                    const float src = f.image.plane(c)[i];
                    const float d = std::max(0.0f, src - bg[std::size_t(c)].samples[i]);
                    taken = taken && starless.plane(c)[i] == std::max(0.0f, src - d * 1.0f * a);
                    untouched = untouched && starless.plane(c)[i] == src;
                }
                ASSERT_TRUE(taken || (untouched && !core)) << x << "," << y;
                if (taken && a > 0.0f && a < 1.0f && !untouched) ++partial;
                if (core) ++full;
            }
    EXPECT_GT(partial, 20);
    EXPECT_GT(full, 49);
}

TEST(DetectStars, SingleBrightPixelOnBlack)
{
    Image img(64, 64, 1, 0);
    img.samples[32 * 64 + 32] = 1.0f;
    std::vector<Star> stars;
    Image starless;
    detectStars(img, stars, starless, StarDetectParams(), nullptr);
    ASSERT_EQ(stars.size(), 1u);
    const float bg = blurredPlane(img, 0, 6.0f).samples[32 * 64 + 32];
    EXPECT_EQ(stars[0].x, 32.0);
    EXPECT_EQ(stars[0].y, 32.0);
    EXPECT_EQ(stars[0].brightness, 1.0f - bg);
    // The whole excess is subtracted: what is left is the background model.
    EXPECT_EQ(starless.samples[32 * 64 + 32], 1.0f - (1.0f - bg));
    EXPECT_NEAR(starless.samples[32 * 64 + 32], bg, 1e-7);
    EXPECT_EQ(starless.width, 64);
    EXPECT_EQ(starless.color, 0);
}

// The seed scan passes over runs of dark samples a block at a time: a
// lone star is found wherever it sits against the blocks, the first and
// last columns a seed may take included, in full and partial blocks.
TEST(DetectStars, ALoneStarIsFoundInEveryColumnOfTheSeedBlocks)
{
    const int W = 100, H = 40; // seeds in columns 1..98: blocks from 1, 33, 65 and a short one from 97
    for (const int x : {1, 2, 31, 32, 33, 34, 64, 65, 66, 96, 97, 98}) {
        for (const int y : {1, 20, H - 2}) {
            SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
            Image img(W, H, 1, 0);
            img.samples[std::size_t(y) * W + std::size_t(x)] = 1.0f;
            std::vector<Star> stars;
            Image starless;
            detectStars(img, stars, starless, StarDetectParams(), nullptr);
            ASSERT_EQ(stars.size(), 1u);
            EXPECT_EQ(stars[0].x, double(x));
            EXPECT_EQ(stars[0].y, double(y));
        }
    }
}

TEST(DetectStars, BorderSaturatedAndPlateauStars)
{
    Image img = starfield::background(128, 96, 1, 0.05, 0.002, 3);
    starfield::addStar(img, {1.0, 40.0, 0.5, 1.2});   // peak on the first inner column
    starfield::addStar(img, {0.0, 80.0, 0.5, 1.2});   // peak on the outermost column
    starfield::addStar(img, {70.3, 50.6, 4.0, 2.0});  // clipped at 1 below
    for (float& v : img.samples) v = std::min(v, 1.0f);
    std::vector<Star> stars;
    Image starless;
    detectStars(img, stars, starless, StarDetectParams(), nullptr);

    double d = 0;
    const Star* border = nearest(stars, 1.0, 40.0, &d);
    ASSERT_NE(border, nullptr);
    EXPECT_LT(d, 1.0);
    EXPECT_EQ(border->boxX, 0);
    nearest(stars, 0.0, 80.0, &d);
    EXPECT_GT(d, 5.0) << "a peak on the outermost column never seeds";

    int nearSaturated = 0;
    for (const Star& s : stars)
        if (std::hypot(s.x - 70.3, s.y - 50.6) < 10) ++nearSaturated;
    EXPECT_EQ(nearSaturated, 1) << "one star for the whole clipped plateau";
    nearest(stars, 70.3, 50.6, &d);
    EXPECT_LT(d, 0.2);

    // Two equal adjacent maxima: one star, seeded at the first in scan order
    // and filled over both.
    Image pair(40, 40, 1, 0);
    pair.samples[20 * 40 + 20] = 0.8f;
    pair.samples[20 * 40 + 21] = 0.8f;
    detectStars(pair, stars, starless, StarDetectParams(), nullptr);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_DOUBLE_EQ(stars[0].x, 20.5);
    EXPECT_DOUBLE_EQ(stars[0].y, 20.0);
}

TEST(DetectStars, SizeLimitBackgroundScaleAndTinyImages)
{
    // A blob wider than 2 x maxStarRadius + 1 is dropped; a small star
    // beside it is still found.
    Image img(96, 64, 1, 0);
    starfield::addStar(img, {30, 32, 0.8, 4.0});
    starfield::addStar(img, {70, 32, 0.8, 0.8});
    StarDetectParams params;
    params.maxStarRadius = 3;
    std::vector<Star> stars;
    Image starless;
    detectStars(img, stars, starless, params, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(stars[0].x, 70.0, 0.05);
    params.maxStarRadius = 14;
    detectStars(img, stars, starless, params, nullptr);
    EXPECT_EQ(stars.size(), 2u);

    params.bgScale = 0.0f;
    detectStars(img, stars, starless, params, nullptr);
    EXPECT_TRUE(stars.empty());
    EXPECT_EQ(starless.samples, img.samples);

    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{2, 50}, std::pair{50, 2}}) {
        Image tiny(w, h, 1, 0);
        for (float& v : tiny.samples) v = 0.9f;
        if (!tiny.samples.empty()) tiny.samples[tiny.samples.size() / 2] = 1.0f;
        stars.push_back(Star());
        detectStars(tiny, stars, starless, StarDetectParams(), nullptr);
        EXPECT_TRUE(stars.empty());
        EXPECT_EQ(starless.samples, tiny.samples);
        EXPECT_EQ(starless.width, tiny.width);
    }
}

TEST(DetectStars, DroppedRegionKeepsWhatItReachedButNotTheRest)
{
    // A one-pixel bar 36 px long, brightest at both ends, on black. Its
    // growth from the left end (first in scan order) is dropped when the
    // region grows past 2 x 10 pixels wide; the pixels it reached stay
    // taken, so the right end seeds on its own and grows only over the
    // part never reached: one star, well right of the bar's middle.
    Image img(96, 32, 1, 0);
    for (int x = 10; x <= 45; ++x) img.samples[16 * 96 + x] = 0.5f;
    img.samples[16 * 96 + 10] = 0.8f;
    img.samples[16 * 96 + 45] = 0.8f;
    StarDetectParams params;
    params.maxStarRadius = 10;
    params.softEdges = false;
    std::vector<Star> stars;
    Image starless;
    detectStars(img, stars, starless, params, nullptr);
    ASSERT_EQ(stars.size(), 1u);
    // The first growth takes columns 10..31 before it is dropped.
    EXPECT_EQ(stars[0].boxX, 32);
    EXPECT_EQ(stars[0].boxX + stars[0].boxW - 1, 45);
    EXPECT_EQ(stars[0].boxY, 16);
    EXPECT_EQ(stars[0].boxH, 1);
    EXPECT_GT(stars[0].x, 38.0);
    // Only the second region's light leaves the starless image.
    EXPECT_EQ(starless.samples[16 * 96 + 20], img.samples[16 * 96 + 20]);
    EXPECT_LT(starless.samples[16 * 96 + 45], img.samples[16 * 96 + 45]);
}

TEST(DetectStars, ErasuresRemoveExactlyTheStarsUnderThem)
{
    const KnownField f(3);
    std::vector<Star> plain;
    Image plainStarless;
    detectStars(f.image, plain, plainStarless, StarDetectParams(), nullptr);

    struct Case {
        int mode;
        bool lightStays; // the star's light stays in the starless image
    };
    for (const Case c : {Case{EraseRemove, false}, Case{EraseToBackground, true}}) {
        std::vector<StarErasure> erasures;
        const std::vector<std::size_t> chosen = {0, 8, 17, 30, 48};
        for (const std::size_t k : chosen) {
            // A radius of 12 covers the whole sprite box.
            erasures.push_back(starbuild::erasure(f.truth[k].x, f.truth[k].y, 12.0, 1.5, c.mode));
        }
        std::vector<Star> stars;
        Image starless;
        detectStars(f.image, stars, starless, StarDetectParams(), &erasures);
        ASSERT_EQ(stars.size(), plain.size());
        for (std::size_t k = 0; k < f.truth.size(); ++k) {
            const Star* s = nearest(stars, f.truth[k].x, f.truth[k].y);
            const bool erased = std::find(chosen.begin(), chosen.end(), k) != chosen.end();
            EXPECT_EQ(s->hidden, erased) << k;
            if (erased) {
                EXPECT_EQ(s->depth, -1.0f);
                EXPECT_TRUE(s->pixels.empty());
                EXPECT_TRUE(s->alpha.empty());
            } else {
                EXPECT_EQ(s->depth, 0.5f);
            }
            const std::size_t centre = std::size_t(std::lround(f.truth[k].y)) * 256 + std::size_t(std::lround(f.truth[k].x));
            for (int ch = 0; ch < 3; ++ch) {
                const float got = starless.plane(ch)[centre];
                if (erased && c.lightStays)
                    EXPECT_EQ(got, f.image.plane(ch)[centre]) << k;
                else
                    EXPECT_EQ(got, plainStarless.plane(ch)[centre]) << k;
            }
        }
    }
}

TEST(DetectStars, CapKeepsEqualBrightnessesTogether)
{
    // Far enough apart (and from the edges) for the background model to
    // treat the two bright ones alike.
    Image img(128, 64, 1, 0);
    img.samples[30 * 128 + 30] = 0.8f;
    img.samples[30 * 128 + 90] = 0.8f;
    img.samples[50 * 128 + 60] = 0.5f;
    StarDetectParams params;
    params.maxStars = 1;
    std::vector<Star> stars;
    Image starless;
    detectStars(img, stars, starless, params, nullptr);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_EQ(stars[0].brightness, stars[1].brightness);
    params.maxStars = 0;
    detectStars(img, stars, starless, params, nullptr);
    EXPECT_EQ(stars.size(), 3u);
}

// Planes kept from one detection to the next (other settings, channels,
// sizes, erasures) change nothing: the stars and the starless image are
// those of a detection without them, bit for bit.
TEST(DetectStars, KeptScratchGivesTheResultsOfAFreshDetection)
{
    struct Call {
        int field; // 0: three channels, 1: one channel, 2: a smaller three-channel crop, 3: field 0 dimmer
        float threshold, bgScale;
        bool erase;
        uint64_t revision; // the caller's name for the field's state (0: unknown)
    };
    // Revisions kept across threshold steps (the background stands), across
    // a new background scale, a new field under a new revision, and a
    // revision of 0 over a kept one.
    const Call calls[] = {{0, 6.0f, 6.0f, false, 1}, {0, 4.0f, 6.0f, false, 1}, {0, 4.0f, 9.0f, true, 1},
                          {0, 3.0f, 9.0f, false, 1}, {1, 6.0f, 6.0f, false, 2}, {2, 5.0f, 6.0f, true, 3},
                          {2, 5.0f, 6.0f, true, 0},  {0, 6.0f, 6.0f, false, 4}, {0, 5.0f, 6.0f, true, 4},
                          {3, 5.0f, 6.0f, true, 5},  {0, 5.0f, 6.0f, true, 6}};
    const KnownField colour(3), grey(1);
    Image crop(200, 180, 3, 1);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < crop.height; ++y)
            std::copy_n(colour.image.plane(c) + std::size_t(y) * 256, crop.width,
                        crop.plane(c) + std::size_t(y) * std::size_t(crop.width));
    Image dimmer = colour.image;
    for (float& v : dimmer.samples) v *= 0.7f;
    const Image* fields[4] = {&colour.image, &grey.image, &crop, &dimmer};
    const std::vector<StarErasure> erasures = {starbuild::erasure(colour.truth[9].x, colour.truth[9].y, 12.0, 1.5,
                                                                  EraseRemove)};
    StarDetectScratch scratch;
    Image keptStarless;
    std::vector<Star> kept;
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "field " << call.field << " threshold " << call.threshold);
        StarDetectParams params;
        params.threshold = call.threshold;
        params.bgScale = call.bgScale;
        const std::vector<StarErasure>* list = call.erase ? &erasures : nullptr;
        std::vector<Star> fresh;
        Image freshStarless;
        detectStars(*fields[call.field], fresh, freshStarless, params, list);
        scratch.sourceRevision = call.revision;
        detectStars(*fields[call.field], kept, keptStarless, params, list, scratch);
        EXPECT_EQ(keptStarless.samples, freshStarless.samples);
        EXPECT_EQ(keptStarless.width, freshStarless.width);
        EXPECT_EQ(keptStarless.channels, freshStarless.channels);
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].x, fresh[i].x) << i;
            EXPECT_EQ(kept[i].y, fresh[i].y) << i;
            EXPECT_EQ(kept[i].brightness, fresh[i].brightness) << i;
            EXPECT_EQ(kept[i].boxW, fresh[i].boxW) << i;
            EXPECT_EQ(kept[i].hidden, fresh[i].hidden) << i;
            EXPECT_EQ(kept[i].pixels, fresh[i].pixels) << i;
            EXPECT_EQ(kept[i].alpha, fresh[i].alpha) << i;
        }
    }
}

// The residual a detection keeps is, at every pixel, the most any channel
// rises above its background (never below 0; a channel whose difference is
// not a number leaves it as it was), in every vector flavour: grey and
// colour, widths around the vector widths, pixels that are not numbers.
TEST(DetectStars, TheKeptResidualIsTheHighestChannelAboveItsBackground)
{
    struct Size {
        int width, height, channels;
    };
    const std::vector<Size> sizes = {{1, 1, 1}, {3, 2, 3}, {17, 5, 3}, {31, 9, 1}, {33, 7, 3}, {67, 11, 2}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " x " << size.channels);
        Image source(size.width, size.height, size.channels, size.channels == 3 ? 1 : 0);
        for (std::size_t i = 0; i < source.samples.size(); ++i)
            source.samples[i] = float((i * 2654435761u) % 1000u) / 999.0f;
        // Not a number in one channel of one pixel, in every channel of another.
        const std::size_t n = source.planeSize();
        source.samples[n / 2] = std::nanf("");
        if (n > 2)
            for (int c = 0; c < size.channels; ++c) source.plane(c)[n - 2] = std::nanf("");
        forEachSimdFlavour([&] {
            StarDetectScratch scratch;
            scratch.sourceRevision = 1;
            std::vector<Star> stars;
            Image starless;
            detectStars(source, stars, starless, StarDetectParams(), nullptr, scratch);
            ASSERT_EQ(scratch.residual.size(), n);
            ASSERT_EQ(scratch.background.samples.size(), source.samples.size());
            for (std::size_t i = 0; i < n; ++i) {
                float expected = 0.0f;
                for (int c = 0; c < size.channels; ++c) {
                    const float d = source.plane(c)[i] - scratch.background.plane(c)[i];
                    if (d > expected) expected = d;
                }
                EXPECT_EQ(std::bit_cast<uint32_t>(scratch.residual[i]), std::bit_cast<uint32_t>(expected)) << i;
            }
        });
    }
}
