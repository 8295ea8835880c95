#include "stars/background_statistics.h"
#include "stars/brightness_cap.h"
#include "stars/erasure_lookup.h"
#include "stars/sprite_fade.h"
#include "stars/star_depth_model.h"

#include "star_builders.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace qve;

using starbuild::boxStar;
using starbuild::erasure;

TEST(MedianAndSpread, BinCentresOfTheHistogramQuantiles)
{
    struct Case {
        const char* name;
        std::vector<float> values;
        double median;
        double spread;
    };
    std::vector<float> ramp;
    for (int i = 0; i < 1024; ++i) ramp.push_back(float(i) / 1024.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"empty", {}, 0.5 / 1024, 1e-5},
        // Both targets truncate to 0 and are met at bin 0 at once.
        {"single value", {0.8f}, 0.5 / 1024, 1e-5},
        {"constant 0.3", std::vector<float>(1000, 0.3f), 307.5 / 1024, 1e-5},
        // Running count at bin i is i + 1: targets 512 and 861.
        {"even ramp", ramp, 511.5 / 1024, (860.0 - 511.0) / 1024},
        {"at or above 1 in the last bin", std::vector<float>(10, 2.5f), 1023.5 / 1024, 1e-5},
        {"negative in the first bin", std::vector<float>(10, -3.0f), 0.5 / 1024, 1e-5},
        {"undefined in the first bin", std::vector<float>(10, float(nan)), 0.5 / 1024, 1e-5},
        // 1023 values: targets 511 and 860.
        {"ramp short of its last value", std::vector<float>(ramp.begin(), ramp.end() - 1), 510.5 / 1024,
         (859.0 - 510.0) / 1024},
        // Seven values: the last three, past the last whole group of four,
        // hold the median (target 3) alone.
        {"tail values decide", {0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, 102.5 / 1024, (921.0 - 102.0) / 1024},
    };
    for (const Case& c : cases) {
        double m = -1, s = -1;
        medianAndSpread(c.values, m, s);
        EXPECT_DOUBLE_EQ(m, c.median) << c.name;
        EXPECT_DOUBLE_EQ(s, c.spread) << c.name;
    }
}

TEST(ErasureHits, CollectsReachSquaresTouchingTheClosedBox)
{
    // Box x 10..20, y 10..20 (x, y, width 10, height 10). Reach = 3 + 1.5.
    struct Case {
        double x, y;
        bool hit;
    };
    const std::vector<Case> cases = {
        {15, 15, true},          // inside
        {10 - 4.5, 15, true},    // right edge of the reach square on x = 10
        {20 + 4.5, 15, true},    // left edge on x = 20
        {15, 20 + 4.5, true},    // top edge on y = 20
        {10 - 4.51, 15, false},
        {20 + 4.51, 15, false},
        {15, 10 - 4.51, false},
        {6.0, 6.0, true},        // the square test counts corners a disc would miss
    };
    std::vector<StarErasure> list;
    for (const Case& c : cases) list.push_back(erasure(c.x, c.y, 3.0, 1.5, EraseRemove));
    ErasureHits hits(&list);
    hits.collect(10, 10, 10, 10);
    std::vector<int> expected;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].hit) expected.push_back(int(i));
    EXPECT_EQ(hits.hits, expected);
}

TEST(ErasureHits, CellIndexGivesExactlyThePlainWalk)
{
    // Ordinary dabs, huge ones, ones outside the image, inverted and
    // undefined ones: the indexed look-up must match a walk over the list
    // for boxes inside, across and outside the image.
    starfield::Noise rnd(7);
    std::vector<StarErasure> list;
    for (int i = 0; i < 3000; ++i) {
        const double x = rnd.uniform() * 700 - 100, y = rnd.uniform() * 500 - 100;
        double r = rnd.uniform() * 12;
        if (i % 97 == 0) r = 400 + rnd.uniform() * 2000;
        if (i % 251 == 0) r = -3;
        list.push_back(erasure(x, y, r, rnd.uniform() * 3, int(i % 3)));
    }
    list.push_back(erasure(std::numeric_limits<double>::quiet_NaN(), 10, 3, 1, 0));
    list.push_back(erasure(10, 10, std::numeric_limits<double>::infinity(), 1, 0));
    const ErasureGrid grid(list, 500, 300);
    ErasureHits plain(&list), indexed(&list, &grid);
    for (int k = 0; k < 2000; ++k) {
        const int x = int(rnd.uniform() * 800) - 150, y = int(rnd.uniform() * 600) - 150;
        const int w = int(rnd.uniform() * 60) - 5, h = int(rnd.uniform() * 60) - 5;
        plain.collect(x, y, w, h);
        indexed.collect(x, y, w, h);
        ASSERT_EQ(plain.hits, indexed.hits) << "box " << x << "," << y << " " << w << "x" << h;
    }
}

TEST(ErasureHits, StrengthsCombineByMaximumPerModeGroup)
{
    const std::vector<StarErasure> list = {
        erasure(0, 0, 2, 2, EraseRemove),       // strength at d = 3: smoothstep(0.5) = 0.5
        erasure(0, 0, 1, 4, EraseToBackground), // at d = 3: u = 0.5 -> 0.5 as well
        erasure(3, 0, 1, 1, EraseToBackground), // at its centre: 1
        erasure(0, 3, 5, 1, EraseIntoGlow),     // covering: 1
    };
    ErasureHits hits(&list);
    hits.collect(-10, -10, 20, 20);
    ASSERT_EQ(hits.hits.size(), 4u);
    EXPECT_TRUE(hits.anyModeTwo());
    float cover = -1, toBackground = -1, glow = -1;
    hits.weightsAt(3, 0, cover, toBackground, &glow);
    EXPECT_FLOAT_EQ(cover, 1.0f);
    EXPECT_FLOAT_EQ(toBackground, 1.0f);
    EXPECT_FLOAT_EQ(glow, 1.0f);
    hits.weightsAt(-3, 0, cover, toBackground, &glow);
    EXPECT_FLOAT_EQ(cover, 0.5f);
    EXPECT_FLOAT_EQ(toBackground, 0.5f);
    EXPECT_FLOAT_EQ(glow, float(erasureStrength(list[3], -3, 0)));

    // A glow erasure alone, read without the glow output: nothing at all.
    const std::vector<StarErasure> glowOnly = {erasure(0, 0, 5, 1, EraseIntoGlow)};
    ErasureHits g(&glowOnly);
    g.collect(0, 0, 1, 1);
    g.weightsAt(0, 0, cover, toBackground, nullptr);
    EXPECT_EQ(cover, 0.0f);
    EXPECT_EQ(toBackground, 0.0f);

    ErasureHits none(nullptr);
    none.collect(0, 0, 10, 10);
    EXPECT_TRUE(none.hits.empty());
    EXPECT_FALSE(none.anyModeTwo());
    glow = 7;
    none.weightsAt(0, 0, cover, toBackground, &glow);
    EXPECT_EQ(glow, 0.0f);
}

TEST(FadeStarSprite, CutsCoverageAndReportsWhatIsLeft)
{
    // Hard disc of radius 1 at the box centre: the centre and its four
    // neighbours lose everything, the rest is untouched.
    {
        const std::vector<StarErasure> list = {erasure(12, 12, 1, 0, EraseRemove)};
        ErasureHits hits(&list);
        Star s = boxStar(10, 10, 5, 5);
        hits.collect(s.boxX, s.boxY, s.boxW, s.boxH);
        EXPECT_TRUE(fadeStarSprite(s, hits));
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) {
                const bool inside = (i - 2) * (i - 2) + (j - 2) * (j - 2) <= 1;
                EXPECT_EQ(s.alpha[std::size_t(j * 5 + i)], inside ? 0.0f : 1.0f) << i << "," << j;
            }
    }
    // A feathered rim scales coverage by 1 - strength: in the middle of the
    // rim the strength is one half.
    {
        const std::vector<StarErasure> list = {erasure(10, 12, 1, 2, EraseRemove)};
        ErasureHits hits(&list);
        Star s = boxStar(10, 10, 5, 5);
        for (float& a : s.alpha) a = 0.8f;
        hits.collect(s.boxX, s.boxY, s.boxW, s.boxH);
        EXPECT_TRUE(fadeStarSprite(s, hits));
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) {
                const float cut = float(erasureStrength(list[0], 10 + i, 10 + j));
                EXPECT_EQ(s.alpha[std::size_t(j * 5 + i)], (1.0f - cut) * 0.8f) << i << "," << j;
            }
        EXPECT_EQ(s.alpha[std::size_t(2 * 5 + 2)], 0.4f); // 2 px out: u = 0.5
    }
    // Covering the whole box: nothing left.
    {
        const std::vector<StarErasure> list = {erasure(12, 12, 10, 1, EraseToBackground)};
        ErasureHits hits(&list);
        Star s = boxStar(10, 10, 5, 5);
        hits.collect(s.boxX, s.boxY, s.boxW, s.boxH);
        EXPECT_FALSE(fadeStarSprite(s, hits));
    }
    // A glow erasure never cuts coverage; no hits at all returns at once.
    {
        const std::vector<StarErasure> list = {erasure(12, 12, 10, 1, EraseIntoGlow)};
        ErasureHits hits(&list);
        Star s = boxStar(10, 10, 5, 5);
        hits.collect(s.boxX, s.boxY, s.boxW, s.boxH);
        EXPECT_TRUE(fadeStarSprite(s, hits));
        EXPECT_EQ(s.alpha, std::vector<float>(25, 1.0f));
        ErasureHits empty(&list);
        EXPECT_TRUE(fadeStarSprite(s, empty));
    }
    // An empty box with an erasure near: nothing visible.
    {
        const std::vector<StarErasure> list = {erasure(12, 12, 1, 1, EraseRemove)};
        ErasureHits hits(&list);
        Star s;
        s.boxX = 12;
        s.boxY = 12;
        hits.collect(12, 12, 0, 0);
        EXPECT_FALSE(fadeStarSprite(s, hits));
    }
}

TEST(CapStarsByBrightness, KeepsEverythingAtOrAboveTheCutInListOrder)
{
    struct Case {
        int maxCount;
        std::vector<float> brightness;
        std::vector<float> kept;
    };
    const std::vector<Case> cases = {
        {1, {0.4f, 0.4f}, {0.4f, 0.4f}},                     // ties at the cut all stay
        {2, {0.1f, 0.5f, 0.3f, 0.5f, 0.2f}, {0.5f, 0.5f}},
        {3, {0.1f, 0.5f, 0.3f, 0.5f, 0.2f}, {0.5f, 0.3f, 0.5f}},
        {0, {0.1f, 0.2f}, {0.1f, 0.2f}},                     // no cap
        {-4, {0.1f, 0.2f}, {0.1f, 0.2f}},
        {5, {0.1f, 0.2f}, {0.1f, 0.2f}},                     // already short enough
        {1, {0.3f, std::numeric_limits<float>::quiet_NaN(), 0.2f}, {0.3f}},
    };
    for (const Case& c : cases) {
        std::vector<Star> stars;
        for (std::size_t i = 0; i < c.brightness.size(); ++i) {
            stars.push_back(boxStar(int(i), 0, 1, 1, c.brightness[i]));
            stars.back().hidden = (i % 2) == 1; // hidden stars rank like any other
        }
        capStarsByBrightness(stars, c.maxCount);
        std::vector<float> got;
        for (const Star& s : stars) got.push_back(s.brightness);
        EXPECT_EQ(got, c.kept) << "maxCount " << c.maxCount;
        for (std::size_t i = 1; i < stars.size(); ++i) EXPECT_LT(stars[i - 1].boxX, stars[i].boxX);
    }
}

namespace {

Image gradientDepth(int w, int h)
{
    Image d(w, h, 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.samples[std::size_t(y * w + x)] = 0.01f * x + 0.001f * y;
    return d;
}

} // namespace

TEST(AssignStarDepths, PlaneAndDepthMapShares)
{
    const Image depth = gradientDepth(50, 40);
    struct Pos {
        double x, y;
        int u, v; // the pixel the star must read
    };
    const std::vector<Pos> positions = {
        {2.5, 3.49, 3, 3}, {2.49, 3.5, 2, 4}, {-5, -0.7, 0, 0}, {1000, 1e9, 49, 39},
        {std::numeric_limits<double>::quiet_NaN(), 7, 0, 7},
    };
    std::vector<Star> stars;
    for (const Pos& p : positions) {
        Star s;
        s.x = p.x;
        s.y = p.y;
        stars.push_back(s);
    }
    StarDepthSettings plane;
    plane.mode = 0;
    plane.plane = 0.7f;
    plane.floatation = 1.0f;
    assignStarDepths(depth, stars, plane);
    for (const Star& s : stars) EXPECT_EQ(s.depth, 0.7f);

    StarDepthSettings follow = plane;
    follow.floatation = 0.0f;
    assignStarDepths(depth, stars, follow);
    for (std::size_t i = 0; i < stars.size(); ++i)
        EXPECT_EQ(stars[i].depth, depth.samples[std::size_t(positions[i].v * 50 + positions[i].u)]) << i;

    // Half and half, then pulled halfway to near.
    StarDepthSettings mixed = plane;
    mixed.floatation = 0.5f;
    mixed.nearPull = 0.5f;
    assignStarDepths(depth, stars, mixed);
    const float D = depth.samples[std::size_t(3 * 50 + 3)];
    const float M = 0.5f * D + 0.5f * 0.7f;
    EXPECT_FLOAT_EQ(stars[0].depth, M + (1.0f - M) * 0.5f);

    // An empty depth map changes nothing.
    for (Star& s : stars) s.depth = 0.25f;
    assignStarDepths(Image(), stars, plane);
    for (const Star& s : stars) EXPECT_EQ(s.depth, 0.25f);
}

TEST(AssignStarDepths, ModelsByBrightnessAndByListPosition)
{
    const Image depth = gradientDepth(10, 10);
    StarDepthSettings byBrightness;
    byBrightness.mode = 1;
    byBrightness.plane = 0.5f;
    byBrightness.range = 0.6f;
    struct Case {
        float brightness;
        float depth;
    };
    const std::vector<Case> cases = {
        {0.75f, 0.5f + 0.25f * 0.6f}, {-1.0f, 0.5f - 0.5f * 0.6f}, {2.0f, 0.5f + 0.5f * 0.6f}, {0.5f, 0.5f}};
    std::vector<Star> stars(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) stars[i].brightness = cases[i].brightness;
    assignStarDepths(depth, stars, byBrightness);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FLOAT_EQ(stars[i].depth, cases[i].depth) << i;

    // Scattered: position 0 hashes to 0 (the near end of the spread),
    // position 1 to (3635633 >> 8) = 14201; every depth stays within the
    // spread and the same list always gets the same depths.
    StarDepthSettings scattered;
    scattered.mode = 2;
    scattered.plane = 0.5f;
    scattered.range = 0.4f;
    std::vector<Star> many(500);
    assignStarDepths(depth, many, scattered);
    EXPECT_FLOAT_EQ(many[0].depth, 0.5f - 0.2f);
    EXPECT_FLOAT_EQ(many[1].depth, 0.5f + (14201.0f / 65535.0f - 0.5f) * 0.4f);
    std::vector<Star> again(500);
    assignStarDepths(depth, again, scattered);
    double lo = 1, hi = 0;
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i].depth, again[i].depth);
        lo = std::min(lo, double(many[i].depth));
        hi = std::max(hi, double(many[i].depth));
    }
    EXPECT_GE(lo, 0.3 - 1e-6);
    EXPECT_LE(hi, 0.7 + 1e-6);
    EXPECT_GT(hi - lo, 0.3); // actually scattered

    // Out-of-range settings are clamped: plane 1.5 acts as 1.
    StarDepthSettings clamped;
    clamped.mode = 7; // unknown models act as the plane
    clamped.plane = 1.5f;
    std::vector<Star> one(1);
    assignStarDepths(depth, one, clamped);
    EXPECT_EQ(one[0].depth, 1.0f);
}

TEST(AssignStarDepths, KeepTopGivesDepthsToTheBrightestVisibleOnly)
{
    const Image depth = gradientDepth(10, 10);
    StarDepthSettings settings;
    settings.mode = 0;
    settings.keepTop = 3;
    std::vector<Star> stars;
    for (int i = 0; i < 10; ++i) {
        Star s;
        s.brightness = 0.1f * float((i * 7) % 10); // a shuffled 0.0 .. 0.9
        stars.push_back(s);
    }
    Star brightestHidden;
    brightestHidden.brightness = 5.0f;
    brightestHidden.hidden = true;
    stars.insert(stars.begin() + 4, brightestHidden);
    assignStarDepths(depth, stars, settings);
    int withDepth = 0;
    for (const Star& s : stars) {
        if (s.hidden) {
            EXPECT_EQ(s.depth, -1.0f);
            continue;
        }
        if (s.depth >= 0) {
            ++withDepth;
            EXPECT_GE(s.brightness, 0.7f - 1e-6f);
        } else {
            EXPECT_LT(s.brightness, 0.7f - 1e-6f);
        }
    }
    EXPECT_EQ(withDepth, 3);

    // More stars than keepTop, but no more visible ones than keepTop: every
    // visible star keeps its depth.
    std::vector<Star> few(5);
    for (std::size_t i = 0; i < few.size(); ++i) {
        few[i].brightness = 0.1f * float(i + 1);
        few[i].hidden = i % 2 == 1;
    }
    assignStarDepths(depth, few, settings);
    for (const Star& s : few) EXPECT_EQ(s.depth, s.hidden ? -1.0f : settings.plane);
}
