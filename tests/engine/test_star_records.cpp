/*
 * Pins the default values of the star and erasure records and tests erasureStrength, which turns a
 * point's distance from an erasure's centre into a strength from 0 to 1. The strength is full up
 * to the radius, falls along a smoothstep across the feather and is zero beyond, with separate
 * tests for a missing rim and for undefined numbers. The last test shows that copied stars keep
 * pixel buffers of their own. Each test builds its own records, so no order is needed between
 * them.
 */
#include "stars/star_records.h"

#include "../stars/star_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using starbuild::erasure;

// The zero-sized box agrees with the empty pixel and alpha lists. Only channels starts at 1.
TEST(StarRecords, DefaultStarIsAnEmptyVisibleSpriteAtMidDepth) {
    const qve::Star s;
    EXPECT_EQ(s.x, 0.0);
    EXPECT_EQ(s.y, 0.0);
    EXPECT_EQ(s.depth, 0.5f);
    EXPECT_EQ(s.brightness, 0.0f);
    EXPECT_EQ(s.distancePc, 0.0f);
    EXPECT_EQ(s.boxX, 0);
    EXPECT_EQ(s.boxY, 0);
    EXPECT_EQ(s.boxW, 0);
    EXPECT_EQ(s.boxH, 0);
    EXPECT_EQ(s.channels, 1);
    EXPECT_FALSE(s.hidden);
    EXPECT_TRUE(s.pixels.empty());
    EXPECT_TRUE(s.alpha.empty());
}

TEST(StarRecords, SettingRecordsStartAtTheDetectorDefaults) {
    const qve::StarErasure e;
    EXPECT_EQ(e.x, 0.0);
    EXPECT_EQ(e.y, 0.0);
    EXPECT_EQ(e.radius, 3.0);
    EXPECT_EQ(e.feather, 1.5);
    EXPECT_EQ(e.mode, 0);

    // Stored in parameter texts: the numbers are part of the file format.
    EXPECT_EQ(int(qve::EraseRemove), 0);
    EXPECT_EQ(int(qve::EraseToBackground), 1);
    EXPECT_EQ(int(qve::EraseIntoGlow), 2);

    // Fractional defaults are compared with float literals: 0.1f and the double 0.1 are different
    // numbers, so dropping the suffix would make the exact comparison fail.
    const qve::StarDetectParams d;
    EXPECT_EQ(d.bgScale, 6.0f);
    EXPECT_EQ(d.threshold, 6.0f);
    EXPECT_EQ(d.minBrightness, 0.1f);
    EXPECT_EQ(d.maxStarRadius, 14);
    EXPECT_EQ(d.companionWipe, 0.0f);
    EXPECT_EQ(d.peakSeparation, 3);
    EXPECT_EQ(d.minProminence, 0.02f);
    EXPECT_EQ(d.splitPersistence, 0.0f);
    EXPECT_EQ(d.glowMarginMax, 8);
    EXPECT_EQ(d.maxStars, 2000000);
    EXPECT_TRUE(d.softEdges);
    EXPECT_EQ(d.edgeGlow, 1.0f);
    EXPECT_EQ(d.edgeSoftness, 1.0f);

    const qve::StarDepthSettings m;
    EXPECT_EQ(m.mode, 2);
    EXPECT_EQ(m.plane, 0.9f);
    EXPECT_EQ(m.range, 0.6f);
    EXPECT_EQ(m.floatation, 1.0f);
    EXPECT_EQ(m.nearPull, 0.0f);
    EXPECT_EQ(m.keepTop, 0);
}

// With radius 3 and feather 2 the rim ends at distance 5, and u = (5 - distance) / 2. At distance
// 4.5, u is 0.25 and the strength 0.0625 * 2.5 = 0.15625.
TEST(ErasureStrength, FullInsideRadiusSmoothstepOverTheRimNoneBeyond) {
    const qve::StarErasure e = erasure(10.0, 20.0, 3.0, 2.0);
    struct Case {
        double dx, dy;
        double strength;
    } cases[] = {
        { 0, 0, 1.0 },         // centre
        { 2, 0, 1.0 },         // inside the radius
        { 3, 0, 1.0 },         // exactly at the radius
        { 0, -3, 1.0 },
        { 4, 0, 0.5 },         // u = 0.5
        { 0, 4.5, 0.15625 },   // u = 0.25: t^2 (3 - 2t)
        { 3.5, 0, 0.84375 },   // u = 0.75
        { 5, 0, 0.0 },         // radius + feather
        { 3, 4, 0.0 },         // distance 5 on a diagonal
        { 40, 0, 0.0 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(qve::erasureStrength(e, e.x + c.dx, e.y + c.dy), c.strength)
            << c.dx << "," << c.dy;
}

TEST(ErasureStrength, FallsMonotonicallyAcrossTheRim) {
    const qve::StarErasure e = erasure(0.0, 0.0, 2.5, 1.5);
    double last = 1.0;
    for (int i = 0; i <= 60; ++i) {
        // Walks from the radius, 2.5, to the outer end of the rim, 4.0, in 60 equal steps.
        const double d = 2.5 + 1.5 * i / 60.0;
        // The factors 0.6 and 0.8 form a unit vector, so the point lies at distance d while both
        // coordinates take part.
        const double s = qve::erasureStrength(e, d * 0.6, d * 0.8);
        // Equal neighbours are allowed because the curve is flat at both ends. As last starts at
        // 1.0, this also keeps the strength from exceeding 1.
        EXPECT_LE(s, last) << d;
        EXPECT_GE(s, 0.0);
        last = s;
    }
    EXPECT_EQ(last, 0.0);
}

// A rim without width leaves no span to blend over, so the strength jumps from 1 to 0. The radius
// itself still belongs to the disc: distance 2 gives 1, and 2.00001 gives 0.
TEST(ErasureStrength, ZeroOrNegativeFeatherIsAHardDisc) {
    for (double feather : { 0.0, -4.0 }) {
        const qve::StarErasure e = erasure(5.0, 5.0, 2.0, feather);
        EXPECT_EQ(qve::erasureStrength(e, 7.0, 5.0), 1.0) << feather;
        EXPECT_EQ(qve::erasureStrength(e, 5.0, 3.0), 1.0) << feather;
        EXPECT_EQ(qve::erasureStrength(e, 7.00001, 5.0), 0.0) << feather;
        EXPECT_EQ(qve::erasureStrength(e, 5.0, 9.0), 0.0) << feather;
    }
}

// Strengths are combined by maximum: a not-a-number strength would poison
// every maximum it meets, so anything undefined must read as no erasure.
TEST(ErasureStrength, UndefinedGeometryErasesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const qve::StarErasure good = erasure(0.0, 0.0, 3.0, 1.0);
    EXPECT_EQ(qve::erasureStrength(good, nan, 0.0), 0.0);
    EXPECT_EQ(qve::erasureStrength(good, 0.0, nan), 0.0);
    // An infinitely distant point is beyond any finite rim.
    EXPECT_EQ(qve::erasureStrength(good, inf, 0.0), 0.0);
    EXPECT_EQ(qve::erasureStrength(erasure(nan, 0.0, 3.0, 1.0), 0.0, 0.0), 0.0);
    EXPECT_EQ(qve::erasureStrength(erasure(0.0, 0.0, nan, 1.0), 0.0, 0.0), 0.0);
    // The point is the centre, well inside the radius of 3, yet the result must be 0. An undefined
    // feather therefore has to be caught before the full-strength case is chosen.
    EXPECT_EQ(qve::erasureStrength(erasure(0.0, 0.0, 3.0, nan), 0.0, 0.0), 0.0);
    // An endless radius covers every finite point fully.
    EXPECT_EQ(qve::erasureStrength(erasure(0.0, 0.0, inf, 1.0), 1e100, -1e100), 1.0);
}

TEST(StarRecords, CopiedListOwnsItsSprites) {
    std::vector<qve::Star> original(2);
    original[0].boxW = 2;
    original[0].boxH = 1;
    original[0].channels = 3;
    // A box of 2 by 1 with 3 channels needs 6 samples, while alpha holds one value per pixel, so
    // 2.
    original[0].pixels = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    original[0].alpha = { 1.0f, 0.5f };

    std::vector<qve::Star> copy = original;
    copy[0].pixels[4] = 9.0f;
    copy[0].alpha[1] = 0.0f;
    copy[0].hidden = true;
    // The second star starts without pixels, which checks that growing an empty list in the copy
    // leaves the original empty.
    copy[1].pixels.push_back(1.0f);

    EXPECT_EQ(original[0].pixels[4], 0.5f);
    EXPECT_EQ(original[0].alpha[1], 0.5f);
    EXPECT_FALSE(original[0].hidden);
    EXPECT_TRUE(original[1].pixels.empty());

    // Moving takes the edited sprite, hence 9.0 below. copy[0] is not read afterwards.
    qve::Star moved = std::move(copy[0]);
    EXPECT_EQ(moved.pixels.size(), 6u);
    EXPECT_EQ(moved.pixels[4], 9.0f);
    EXPECT_EQ(moved.channels, 3);
}

} // namespace
