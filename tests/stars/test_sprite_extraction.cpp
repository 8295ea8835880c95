/*
 * Checks how a star's sprite is cut out of a picture: which box it gets, which samples are copied
 * and how opaque each pixel is. The tests build a synthetic picture whose samples encode their own
 * position, hand it to the extractor through two callbacks and compare the box, samples and alpha
 * left in the star. The expected values follow one chain: the bounds give a margin, the margin
 * gives the clipped box and the feather radius, and feathering then averages the raw coverage
 * inside that box.
 */
#include "stars/sprite_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Picture {
    int w, h, nc;
    std::vector<float> interleaved; // (index * nc + c)
};

// Each sample equals its pixel index plus a quarter per channel, so a copied value tells which
// pixel and channel it came from. The values used here are exact in float, which lets the tests
// compare them with EXPECT_EQ.
Picture rampPicture(int w, int h, int nc)
{
    Picture p{w, h, nc, {}};
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < nc; ++c) p.interleaved.push_back(float(i) + 0.25f * float(c));
    return p;
}

// Adapts a Picture to the extractor's two callbacks: one writes all nc channels of a pixel to dst,
// the other reports whether an index is on the excluded list. Both lambdas capture by reference,
// so they are valid only while this call runs.
void extract(qve::Star& s, const std::vector<int32_t>& region, int minX, int minY, int maxX, int maxY,
             const Picture& p, const qve::StarDetectParams& params, const std::vector<int64_t>& excluded = {})
{
    qve::extractStarSprite(
        s, region, minX, minY, maxX, maxY, p.w, p.h, p.nc, params,
        [&](int64_t index, float* dst) {
            for (int c = 0; c < p.nc; ++c) dst[c] = p.interleaved[std::size_t(index) * std::size_t(p.nc) + std::size_t(c)];
        },
        [&](int64_t index) { return std::find(excluded.begin(), excluded.end(), index) != excluded.end(); });
}

TEST(ExtractStarSprite, HardEdgedSinglePixelGivesAnOpaqueOneByOneBox)
{
    const Picture p = rampPicture(10, 8, 3);
    qve::StarDetectParams params;
    params.softEdges = false;
    qve::Star s;
    s.x = 4.0;
    s.depth = 0.25f;
    extract(s, {3 * 10 + 4}, 4, 3, 4, 3, p, params);
    EXPECT_EQ(s.boxX, 4);
    EXPECT_EQ(s.boxY, 3);
    EXPECT_EQ(s.boxW, 1);
    EXPECT_EQ(s.boxH, 1);
    ASSERT_EQ(s.alpha.size(), 1u);
    EXPECT_EQ(s.alpha[0], 1.0f);
    ASSERT_EQ(s.pixels.size(), 3u);
    // The member is pixel 3 * 10 + 4 = 34, so its channels hold 34, 34.25 and 34.5.
    EXPECT_EQ(s.pixels[0], 34.0f);
    EXPECT_EQ(s.pixels[2], 34.5f);
    EXPECT_EQ(s.depth, 0.25f); // nothing but the sprite is written
    EXPECT_EQ(s.x, 4.0);
}

TEST(ExtractStarSprite, MarginFollowsTheRegionExtentAndIsClippedAtTheBorder)
{
    // The larger of the two spans sets the margin for both axes. In the last case x spans 4 and y
    // spans 9, so the margin is (9 + 4) / 5 = 2, and clipping at 99 leaves columns 93 to 99 and
    // rows 88 to 99.
    struct Case {
        int minX, minY, maxX, maxY;
        int boxX, boxY, boxW, boxH;
    } cases[] = {
        {50, 50, 90, 60, 42, 42, 41 + 16, 11 + 16}, // spans 40: margin min(8, 44/5=8) = 8
        {50, 50, 54, 52, 49, 49, 5 + 2, 3 + 2},     // spans 4: margin min(8, 8/5=1) = 1
        {0, 0, 40, 3, 0, 0, 41 + 8, 4 + 8},         // clipped at the top-left corner
        {95, 90, 99, 99, 93, 88, 7, 12},            // spans 9: margin 2, clipped at the far corner
    };
    const Picture p = rampPicture(100, 100, 1);
    qve::StarDetectParams params; // soft edges, glow 1, margin cap 8
    for (const Case& k : cases) {
        qve::Star s;
        // The region lists just one corner pixel, so a box of the expected size can come only from
        // the bounds passed beside it.
        extract(s, {k.minY * 100 + k.minX}, k.minX, k.minY, k.maxX, k.maxY, p, params);
        EXPECT_EQ(s.boxX, k.boxX);
        EXPECT_EQ(s.boxY, k.boxY);
        EXPECT_EQ(s.boxW, k.boxW);
        EXPECT_EQ(s.boxH, k.boxH);
        EXPECT_EQ(s.alpha.size(), std::size_t(k.boxW * k.boxH));
    }
}

TEST(ExtractStarSprite, SoftMarginTakesNeighbourhoodCoverageAndSkipsExcludedPixels)
{
    const Picture p = rampPicture(9, 9, 1);
    qve::StarDetectParams params;
    params.edgeSoftness = 0.0f; // no feathering: the alpha is the raw coverage
    qve::Star s;
    const int64_t excludedIndex = 3 * 9 + 5; // above and right of the member pixel (4, 4)
    extract(s, {4 * 9 + 4}, 4, 4, 4, 4, p, params, {excludedIndex});
    ASSERT_EQ(s.boxW, 3); // a single pixel still gets a margin of 1
    ASSERT_EQ(s.boxH, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const std::size_t b = std::size_t(j * 3 + i);
            const int64_t index = int64_t(3 + j) * 9 + (3 + i);
            // Each of the eight ring pixels has the member as one of the nine pixels of its own 3
            // x 3 neighbourhood, hence 1/9. The excluded pixel keeps this coverage too; exclusion
            // zeroes its sample, not its alpha.
            EXPECT_FLOAT_EQ(s.alpha[b], (i == 1 && j == 1) ? 1.0f : 1.0f / 9.0f);
            EXPECT_EQ(s.pixels[b], index == excludedIndex ? 0.0f : float(index));
        }
}

TEST(ExtractStarSprite, FeatheringAveragesOnlyInsideTheBox)
{
    const Picture p = rampPicture(9, 9, 1);
    qve::StarDetectParams params; // margin 1, feather radius trunc(1 * 1 + 0.5) = 1
    qve::Star s;
    extract(s, {4 * 9 + 4}, 4, 4, 4, 4, p, params);
    ASSERT_EQ(s.alpha.size(), 9u);
    // Rows first: centre row (1/9, 1, 1/9) -> (5/9, 11/27, 5/9), edge rows stay
    // 1/9; then columns, each mean over the in-box samples only.
    const float corner = (1.0f / 9 + 5.0f / 9) / 2;
    // The end pixels of a row or column divide by 2, not 3, because samples beyond the box are not
    // counted. The corner therefore becomes 1/3, both kinds of edge pixel 7/27 and the centre
    // 17/81.
    const float edgeMid = (1.0f / 9 + 11.0f / 27) / 2;
    const float sideMid = (1.0f / 9 + 5.0f / 9 + 1.0f / 9) / 3;
    const float centre = (1.0f / 9 + 11.0f / 27 + 1.0f / 9) / 3;
    const float want[9] = {corner, edgeMid, corner, sideMid, centre, sideMid, corner, edgeMid, corner};
    for (int b = 0; b < 9; ++b) EXPECT_NEAR(s.alpha[std::size_t(b)], want[b], 1e-6) << b;
}

TEST(ExtractStarSprite, HardEdgesCopyOnlyMembersAndSoftZeroMarginCopiesAll)
{
    const Picture p = rampPicture(8, 8, 1);
    // An L-shaped region in a 2 x 2 bounding box.
    const std::vector<int32_t> region{2 * 8 + 2, 2 * 8 + 3, 3 * 8 + 2};
    qve::StarDetectParams hard;
    hard.softEdges = false;
    qve::Star s;
    extract(s, region, 2, 2, 3, 3, p, hard);
    ASSERT_EQ(s.pixels.size(), 4u);
    // Pixel (3, 3) completes the bounding box but is not in the region, so with hard edges it gets
    // neither light nor opacity.
    EXPECT_EQ(s.pixels[3], 0.0f);
    EXPECT_EQ(s.alpha[3], 0.0f);
    EXPECT_EQ(s.alpha[0], 1.0f);

    qve::StarDetectParams softNoGlow;
    softNoGlow.edgeGlow = 0.0f;     // margin 0, but soft edges on
    softNoGlow.edgeSoftness = 0.0f; // and no feathering
    qve::Star t;
    extract(t, region, 2, 2, 3, 3, p, softNoGlow);
    ASSERT_EQ(t.boxW, 2);
    // The non-member's light is copied even though its coverage is 0. Feathering can raise that
    // alpha later, as the 0.75 below shows, and the pixel then needs a real sample.
    EXPECT_EQ(t.pixels[3], float(3 * 8 + 3));
    EXPECT_EQ(t.alpha[3], 0.0f);

    // Soft edges without a margin are still feathered, by radius 1: rows
    // (1, 1) and (1, 0) -> (1, 1) and (0.5, 0.5), then columns -> 0.75.
    softNoGlow.edgeSoftness = 1.0f;
    // The star is reused on purpose: the call has to replace the earlier alpha, since a value left
    // over from it would break the loop below.
    extract(t, region, 2, 2, 3, 3, p, softNoGlow);
    for (const float a : t.alpha) EXPECT_FLOAT_EQ(a, 0.75f);
}

TEST(ExtractStarSprite, BoundsMissingTheImageOrStrayRegionPixelsAreHarmless)
{
    const Picture p = rampPicture(6, 6, 1);
    qve::StarDetectParams params;
    params.softEdges = false;
    qve::Star s;
    // A leftover sample shows that a box missing the image clears the sprite instead of leaving
    // the old one in place.
    s.pixels = {1.0f};
    extract(s, {0}, 10, 10, 12, 12, p, params); // entirely right of and below the image
    EXPECT_EQ(s.boxW, 0);
    EXPECT_EQ(s.boxH, 0);
    EXPECT_TRUE(s.pixels.empty());
    EXPECT_TRUE(s.alpha.empty());

    qve::Star t; // pixels listed outside the given bounds are not members
    // Of these indices only 2 * 6 + 2 = 14 is pixel (2, 2); 0 and 35 are opposite corners of the
    // image and -7 is no pixel at all.
    extract(t, {0, 35, -7, 2 * 6 + 2}, 2, 2, 2, 2, p, params);
    ASSERT_EQ(t.alpha.size(), 1u);
    EXPECT_EQ(t.alpha[0], 1.0f);
}

// --- recolouring -------------------------------------------------------------

TEST(ExtractStarSprite, MarginRoundsItsGlowAndIsCappedAt128)
{
    struct Case {
        int span, glowMarginMax;
        float edgeGlow;
        int margin;
    } cases[] = {
        {40, 8, 0.7f, 6},      // trunc(8 * 0.7 + 0.5) = 6
        {40, 8, 0.55f, 4},     // trunc(4.4 + 0.5) = 4
        {700, 300, 1.0f, 128}, // extent 140, capped
    };
    // Large enough that no box is clipped: the widest margin reaches columns 122 to 1078 and rows
    // 72 to 330, so position and size both show the full margin.
    const Picture p = rampPicture(1200, 400, 1);
    for (const Case& k : cases) {
        qve::StarDetectParams params;
        params.glowMarginMax = k.glowMarginMax;
        params.edgeGlow = k.edgeGlow;
        params.edgeSoftness = 0.0f;
        qve::Star s;
        extract(s, {200 * 1200 + 250}, 250, 200, 250 + k.span, 202, p, params);
        EXPECT_EQ(s.boxX, 250 - k.margin) << k.span;
        EXPECT_EQ(s.boxY, 200 - k.margin) << k.span;
        EXPECT_EQ(s.boxW, k.span + 1 + 2 * k.margin) << k.span;
        EXPECT_EQ(s.boxH, 3 + 2 * k.margin) << k.span;
    }
}

TEST(ExtractStarSprite, FeatherRadiusFollowsTheMarginAndIsCappedAt16)
{
    // Margin 40 (extent 40 of a 196-pixel span): feather radius
    // trunc(20 * softness + 0.5), at most 16. The feathered alpha is the
    // in-box mean of the raw coverage, rows first, then columns.
    const Picture p = rampPicture(320, 140, 1);
    std::vector<int32_t> region;
    for (int x = 60; x <= 256; ++x) region.push_back(70 * 320 + x);
    qve::StarDetectParams raw;
    raw.glowMarginMax = 40;
    raw.edgeSoftness = 0.0f;
    qve::Star base;
    // With softness 0 the alpha is the raw coverage, which serves as input for the reference blur
    // below.
    extract(base, region, 60, 70, 256, 70, p, raw);
    ASSERT_EQ(base.boxW, 197 + 80);
    const int bw = base.boxW, bh = base.boxH;
    // Reference blur: a plain mean over up to 2f + 1 samples, first along rows and then along
    // columns. n counts the samples inside the box, so the divisor shrinks near its edges.
    auto feather = [&](int f) {
        std::vector<double> tmp(base.alpha.size()), out(base.alpha.size());
        for (int j = 0; j < bh; ++j)
            for (int i = 0; i < bw; ++i) {
                double sum = 0;
                int n = 0;
                for (int t = std::max(0, i - f); t <= std::min(bw - 1, i + f); ++t, ++n) sum += base.alpha[std::size_t(j * bw + t)];
                // The row mean is rounded to float before the column pass reads it, although tmp
                // stores doubles.
                tmp[std::size_t(j * bw + i)] = float(sum / n);
            }
        for (int j = 0; j < bh; ++j)
            for (int i = 0; i < bw; ++i) {
                double sum = 0;
                int n = 0;
                for (int t = std::max(0, j - f); t <= std::min(bh - 1, j + f); ++t, ++n) sum += tmp[std::size_t(t * bw + i)];
                out[std::size_t(j * bw + i)] = sum / n;
            }
        return out;
    };
    struct Case {
        float softness;
        int radius;
    } cases[] = {{0.5f, 10}, {1.0f, 16}, {3.0f, 16}};
    // Softness 0.5 gives trunc(10.5) = 10, while 1 and 3 would give 20 and 60 and both end at the
    // cap of 16. Only the softness differs from raw, so base stays the right input for each case.
    for (const Case& k : cases) {
        qve::StarDetectParams params = raw;
        params.edgeSoftness = k.softness;
        qve::Star s;
        extract(s, region, 60, 70, 256, 70, p, params);
        const std::vector<double> want = feather(k.radius);
        ASSERT_EQ(s.alpha.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(s.alpha[i], want[i], 1e-6) << k.softness << " " << i;
    }
}

} // namespace
