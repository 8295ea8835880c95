#include "engine/depth_actions.h"
#include "engine/mask_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace {

using qve::DepthAction;
using qve::Image;

Image flat(int w, int h, float v) {
    Image img(w, h, 1, 0);
    std::fill(img.samples.begin(), img.samples.end(), v);
    return img;
}

// 1 inside columns x0..x1 and rows y0..y1 (inclusive), 0 elsewhere.
Image rectMask(int w, int h, int x0, int y0, int x1, int y1, float v = 1.0f) {
    Image m(w, h, 1, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) m.samples[size_t(y) * w + x] = v;
    return m;
}

float at(const Image& img, int x, int y) { return img.samples[size_t(y) * img.width + x]; }

DepthAction action(int type, double p1, const Image& cover = Image()) {
    DepthAction a;
    a.type = type;
    a.p1 = p1;
    a.cover = cover;
    return a;
}

// Applies one action through its own refined mask, as a replay does.
Image applied(const Image& depth, const DepthAction& a, const Image& guide = Image()) {
    Image out;
    qve::applyDepthActions(depth, {a}, guide, out);
    return out;
}

TEST(DepthAction, DefaultsMatchTheEditorsNewRegion) {
    const DepthAction a;
    EXPECT_TRUE(a.cover.empty());
    EXPECT_EQ(a.feather, 0.0f);
    EXPECT_EQ(a.grow, 0);
    EXPECT_EQ(a.type, 0);
    EXPECT_EQ(a.p1, 0.2);
    EXPECT_EQ(a.p2, 0.5);
    EXPECT_EQ(a.p3, 0);
    EXPECT_EQ(a.p4, 0.5);
    EXPECT_EQ(a.p5, 0.0);
    EXPECT_EQ(a.p6, 1.0);
    EXPECT_EQ(a.gradient, 0.0);
    EXPECT_EQ(a.amount, 1.0);
}

TEST(DepthAction, RegionSelection) {
    const Image depth = flat(8, 6, 0.5f);
    // Nothing above 0.001: even an Offset changes nothing. The float just
    // below 0.001f is the largest sample that is not above it.
    const float below = std::nextafter(0.001f, 0.0f);
    EXPECT_EQ(applied(depth, action(qve::kDepthOffset, 0.3, flat(8, 6, below))).samples, depth.samples);
    // 0.001f itself is above 0.001: the region exists and the Offset lands
    // with that weight everywhere.
    const Image faint = applied(depth, action(qve::kDepthOffset, 0.3, flat(8, 6, 0.001f)));
    for (float v : faint.samples) EXPECT_EQ(v, float(0.5 + double(0.001f) * 0.3));
    // Empty cover and a cover of another size both edit the whole image.
    for (const Image& cover : {Image(), flat(4, 3, 0.0f)}) {
        const Image out = applied(depth, action(qve::kDepthOffset, 0.25, cover));
        for (float v : out.samples) EXPECT_FLOAT_EQ(v, 0.75f);
    }
    // None leaves the map alone.
    EXPECT_EQ(applied(depth, action(qve::kDepthNone, 0.3)).samples, depth.samples);
}

TEST(DepthAction, AmountScalesTheCoverage) {
    const Image depth = flat(6, 6, 0.5f);
    const Image cover = rectMask(6, 6, 1, 1, 3, 3);
    struct Case {
        double amount;
        float inside;
    } cases[] = {{0.0, 0.5f}, {-1.0, 0.5f}, {0.5, 0.6f}, {1.0, 0.7f}, {2.0, 0.7f}};
    for (const Case& c : cases) {
        DepthAction a = action(qve::kDepthOffset, 0.2, cover);
        a.amount = c.amount;
        const Image out = applied(depth, a);
        EXPECT_NEAR(at(out, 2, 2), c.inside, 1e-6) << "amount " << c.amount;
        EXPECT_EQ(at(out, 5, 5), 0.5f) << "amount " << c.amount;
    }
}

TEST(DepthAction, OffsetLimitsEverySample) {
    Image depth = flat(5, 5, 0.9f);
    depth.samples[0] = 1.4f;   // out of range outside the region
    depth.samples[1] = -0.2f;
    const Image out = applied(depth, action(qve::kDepthOffset, 0.2, rectMask(5, 5, 2, 2, 4, 4)));
    EXPECT_EQ(at(out, 3, 3), 1.0f);
    EXPECT_FLOAT_EQ(at(out, 4, 0), 0.9f);
    EXPECT_EQ(out.samples[0], 1.0f);
    EXPECT_EQ(out.samples[1], 0.0f);
}

TEST(DepthAction, SpherizeRaisesTheCentreOfTheBox) {
    const Image cover = rectMask(121, 121, 10, 10, 110, 110);
    DepthAction up = action(qve::kDepthSpherize, 0.3, cover);
    const Image raised = applied(flat(121, 121, 0.0f), up);
    EXPECT_NEAR(at(raised, 60, 60), 0.3, 1e-6);
    for (int x : {10, 110})
        for (int y : {10, 110}) EXPECT_EQ(at(raised, x, y), 0.0f);
    // Halfway to the edge along an axis: sqrt(1 - 0.25) of the height.
    EXPECT_NEAR(at(raised, 85, 60), 0.3 * std::sqrt(0.75), 1e-6);
    EXPECT_EQ(at(raised, 5, 60), 0.0f);

    DepthAction down = up;
    down.p3 = 1;
    const Image lowered = applied(flat(121, 121, 0.5f), down);
    EXPECT_NEAR(at(lowered, 60, 60), 0.2, 1e-6);
    EXPECT_EQ(at(lowered, 10, 10), 0.5f);
}

TEST(DepthAction, BumpDarkFollowsTheGuide) {
    const Image depth = flat(4, 2, 0.5f);
    DepthAction a = action(qve::kDepthBumpDark, 0.6);
    a.p2 = 0.5;
    // Guide at half resolution: column x reads guide column x / 2.
    Image guide(2, 1, 1, 0);
    guide.samples = {0.0f, 0.8f};
    const Image out = applied(depth, a, guide);
    // Dark pixels go to M; pixels at or above the threshold stay.
    EXPECT_NEAR(at(out, 0, 0), 0.6, 1e-6);
    EXPECT_NEAR(at(out, 1, 1), 0.6, 1e-6);
    EXPECT_EQ(at(out, 2, 0), 0.5f);
    EXPECT_EQ(at(out, 3, 1), 0.5f);

    // Without a guide the depth is its own darkness: L = 0.3 < 0.5 gives
    // (0.5 - 1.5 * 0.6) * 0.3 + 0.6 = 0.48.
    const Image noGuide = applied(flat(3, 3, 0.3f), a);
    EXPECT_NEAR(at(noGuide, 1, 1), 0.48, 1e-6);
    // Strength and threshold are held to 0..1.
    DepthAction wild = a;
    wild.p1 = 3.0;
    wild.p2 = 7.0;
    EXPECT_NEAR(at(applied(flat(3, 3, 0.3f), wild), 0, 0), (0.5 - 1.5) * 0.3 + 1.0, 1e-6);
}

TEST(DepthAction, FlattenToLevelOrRegionMean) {
    Image depth = flat(4, 1, 0.9f);
    depth.samples = {0.2f, 0.4f, 0.9f, 0.9f};
    const Image cover = rectMask(4, 1, 0, 0, 1, 0);
    DepthAction mean = action(qve::kDepthFlatten, 0.7, cover);
    mean.p3 = 1;
    const Image m = applied(depth, mean);
    EXPECT_NEAR(m.samples[0], 0.3, 1e-6);
    EXPECT_NEAR(m.samples[1], 0.3, 1e-6);
    EXPECT_FLOAT_EQ(m.samples[2], 0.9f);
    const Image level = applied(depth, action(qve::kDepthFlatten, 0.7, cover));
    EXPECT_NEAR(level.samples[0], 0.7, 1e-6);
    EXPECT_NEAR(level.samples[1], 0.7, 1e-6);
}

TEST(DepthAction, GradientRampsAcrossTheBox) {
    const Image cover = rectMask(30, 30, 10, 5, 20, 15);
    DepthAction a = action(qve::kDepthGradient, 0.0, cover);
    a.p2 = 1.0;
    const Image across = applied(flat(30, 30, 0.5f), a);
    EXPECT_NEAR(at(across, 10, 8), 0.0, 1e-6);
    EXPECT_NEAR(at(across, 15, 8), 0.5, 1e-6);
    EXPECT_NEAR(at(across, 20, 8), 1.0, 1e-6);
    EXPECT_EQ(at(across, 25, 8), 0.5f);

    a.gradient = 90.0;
    const Image down = applied(flat(30, 30, 0.5f), a);
    EXPECT_NEAR(at(down, 12, 5), 0.0, 1e-6);
    EXPECT_NEAR(at(down, 12, 15), 1.0, 1e-6);
}

TEST(DepthAction, HistogramCurve) {
    struct Case {
        double p1, p2, p4, p5, p6;
        float in, out;
    } cases[] = {
        {0.0, 1.0, 0.5, 0.0, 1.0, 0.37f, 0.37f},   // identity
        {0.0, 1.0, 0.25, 0.0, 1.0, 0.5f, 0.75f},   // midtones lifted
        {0.0, 1.0, 0.75, 0.0, 1.0, 0.5f, 0.25f},   // midtones lowered
        {0.2, 0.6, 0.5, 0.0, 1.0, 0.4f, 0.5f},     // input levels
        {0.2, 0.6, 0.5, 0.0, 1.0, 0.1f, 0.0f},     // below black
        {0.2, 0.6, 0.5, 0.0, 1.0, 0.9f, 1.0f},     // above white
        {0.0, 1.0, 0.5, 0.2, 0.6, 0.5f, 0.4f},     // output levels
        {0.0, 1.0, 0.0, 0.0, 1.0, 0.3f, 1.0f},     // midtones at 0
        {0.0, 1.0, 1.0, 0.0, 1.0, 0.3f, 0.0f},     // midtones at 1
        {0.5, 0.5, 0.5, 0.0, 1.0, 0.5f, 0.0f},     // no span
        {0.0, 1.0, 0.5, -1.0, 2.0, 0.9f, 1.0f},    // output held to 0..1
    };
    for (const Case& c : cases) {
        DepthAction a = action(qve::kDepthHistogram, c.p1);
        a.p2 = c.p2;
        a.p4 = c.p4;
        a.p5 = c.p5;
        a.p6 = c.p6;
        EXPECT_NEAR(applied(flat(2, 2, c.in), a).samples[3], c.out, 1e-6)
            << c.p1 << " " << c.p2 << " " << c.p4 << " " << c.p5 << " " << c.p6 << " in " << c.in;
    }
}

TEST(DepthAction, PosterizeLevels) {
    struct Case {
        double levels;
        float in, out;
    } cases[] = {
        {2.0, 0.5f, 1.0f}, {2.0, 0.49f, 0.0f}, {1.2, 0.6f, 1.0f}, {1.2, 0.3f, 0.0f},
        {3.0, 0.3f, 0.5f}, {4.4, 0.3f, 1.0f / 3.0f}, {300.0, 0.5f, 128.0f / 255.0f},
        {2.0, 1.7f, 1.0f},  // the level is taken of the limited depth
    };
    for (const Case& c : cases)
        EXPECT_NEAR(applied(flat(2, 2, c.in), action(qve::kDepthPosterize, c.levels)).samples[0], c.out, 1e-6)
            << c.levels << " " << c.in;
}

TEST(DepthAction, BlurMixesTheBoxBlurredMap) {
    Image depth = flat(20, 20, 0.0f);
    depth.samples[size_t(10) * 20 + 10] = 0.9f;
    // Radius floor(20 * 0.5 * 0.1 + 0.5) = 1: a 3 x 3 mean.
    const Image out = applied(depth, action(qve::kDepthBlur, 0.5));
    EXPECT_NEAR(at(out, 10, 10), 0.1, 1e-6);
    EXPECT_NEAR(at(out, 11, 11), 0.1, 1e-6);
    EXPECT_EQ(at(out, 12, 10), 0.0f);
    // Half coverage: half of the blurred value, half of the original.
    DepthAction half = action(qve::kDepthBlur, 0.5, flat(20, 20, 0.5f));
    EXPECT_NEAR(at(applied(depth, half), 10, 10), 0.5, 1e-6);
}

TEST(DepthAction, ContourRampsInsideTheRegion) {
    // A band 3 pixels wide: its middle line is 2 pixels from the outside.
    const Image band = rectMask(20, 9, 0, 3, 19, 5);
    DepthAction a = action(qve::kDepthContour, 0.5, band);
    a.p2 = 10.0;
    a.p4 = 0.0;
    const Image out = applied(flat(20, 9, 0.2f), a);
    EXPECT_NEAR(at(out, 8, 4), 0.2 + 0.5 * 2.0 / 10.0, 1e-6);
    EXPECT_NEAR(at(out, 8, 3), 0.2 + 0.5 * 1.0 / 10.0, 1e-6);
    EXPECT_FLOAT_EQ(at(out, 8, 1), 0.2f);

    // Pinch lowers by the same ramp.
    a.p3 = 1;
    EXPECT_NEAR(at(applied(flat(20, 9, 0.2f), a), 8, 4), 0.2 - 0.1, 1e-6);

    // Deep inside a wide region the full strength lands.
    DepthAction wide = action(qve::kDepthContour, 0.4, rectMask(30, 30, 2, 2, 27, 27));
    wide.p2 = 5.0;
    wide.p4 = 0.0;
    EXPECT_NEAR(at(applied(flat(30, 30, 0.1f), wide), 15, 15), 0.5, 1e-6);

    // At amount 0.5 every weight is at or below 0.5: no seed-free pixel.
    DepthAction halfAmount = wide;
    halfAmount.amount = 0.5;
    EXPECT_EQ(applied(flat(30, 30, 0.1f), halfAmount).samples, flat(30, 30, 0.1f).samples);

    // Smoothing spreads the ramp beyond the region's edge.
    DepthAction smooth = wide;
    smooth.p4 = 1.0;
    const Image s = applied(flat(30, 30, 0.1f), smooth);
    EXPECT_EQ(at(s, 1, 15), 0.1f);  // weight 0 outside: no change
    EXPECT_GT(at(s, 2, 15), 0.1f);  // the blurred ramp is no longer 0 at the edge
}

TEST(RefineMask, GrowShrinkAndFeather) {
    Image dot(9, 9, 1, 0);
    dot.samples[size_t(4) * 9 + 4] = 1.0f;
    Image grown = dot;
    qve::refineMask(grown, 0.0f, 2);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(at(grown, x, y), (std::abs(x - 4) <= 2 && std::abs(y - 4) <= 2) ? 1.0f : 0.0f) << x << "," << y;

    Image line = rectMask(9, 9, 0, 4, 8, 4);
    qve::refineMask(line, 0.0f, -1);
    for (float v : line.samples) EXPECT_EQ(v, 0.0f);

    Image same = dot;
    qve::refineMask(same, 0.4f, 0);
    EXPECT_EQ(same.samples, dot.samples);

    Image feathered = dot;
    qve::refineMask(feathered, 0.6f, 0);
    EXPECT_NEAR(at(feathered, 4, 4), 1.0 / 9.0, 1e-6);
    EXPECT_NEAR(at(feathered, 5, 3), 1.0 / 9.0, 1e-6);
    EXPECT_EQ(at(feathered, 6, 4), 0.0f);

    // The selection mask is the cover refined by the action's own settings.
    DepthAction a;
    a.cover = dot;
    a.grow = 1;
    a.feather = 1.0f;
    Image expected = dot;
    qve::refineMask(expected, 1.0f, 1);
    Image sel;
    a.selectionMask(sel);
    EXPECT_EQ(sel.samples, expected.samples);
}

// Random masks, dense and sparse: a sparse one has its values (some of
// them negative) in a small patch inside a field of zeros, or against the
// image's border, where the filters only visit the patch and its reach.
std::vector<Image> randomMasks() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.2f, 1.0f);
    const int w = 23, h = 17;
    std::vector<Image> masks;
    Image dense(w, h, 1, 0);
    for (float& v : dense.samples) v = u(rng);
    masks.push_back(dense);
    for (auto [x0, y0, x1, y1] : {std::array{9, 6, 13, 9}, std::array{0, 12, 4, 16}, std::array{18, 0, 22, 2}}) {
        Image sparse(w, h, 1, 0);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) sparse.samples[size_t(y) * w + x] = u(rng);
        masks.push_back(sparse);
    }
    masks.push_back(Image(w, h, 1, 0));
    return masks;
}

// Dilation and erosion against the plain definition, for radii from one
// pixel to more than the image's side.
TEST(RefineMask, GrowMatchesTheSquareWindow) {
    for (const Image& src : randomMasks()) {
        const int w = src.width, h = src.height;
        for (int g : {1, 2, 5, 11, 16, 40, -1, -3, -9, -30}) {
            Image out = src;
            qve::refineMask(out, 0.0f, g);
            const int r = std::abs(g);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float e = g > 0 ? -1e9f : 1e9f;
                    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                            e = g > 0 ? std::max(e, at(src, xx, yy)) : std::min(e, at(src, xx, yy));
                    ASSERT_EQ(at(out, x, y), e) << "grow " << g << " at " << x << "," << y;
                }
        }
    }
}

TEST(BoxBlur, WindowsAreCutAtTheBorders) {
    Image img(5, 1, 1, 0);
    img.samples = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    qve::boxBlur(img, 1);
    EXPECT_NEAR(img.samples[0], 0.5, 1e-7);  // divisor 2 at the border
    EXPECT_NEAR(img.samples[1], 1.0 / 3.0, 1e-7);
    EXPECT_EQ(img.samples[2], 0.0f);

    for (const Image& src : randomMasks())
        for (int r : {1, 2, 4, 9, 30}) {
            Image big = src;
            qve::boxBlur(big, r);
            const int w = src.width, h = src.height;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double sum = 0.0;
                    int count = 0;
                    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                            sum += at(src, xx, yy);
                            ++count;
                        }
                    ASSERT_NEAR(at(big, x, y), sum / count, 1e-6) << "radius " << r << " at " << x << "," << y;
                }
        }
    Image untouched = randomMasks()[0];
    const Image before = untouched;
    qve::boxBlur(untouched, 0);
    EXPECT_EQ(untouched.samples, before.samples);
}

TEST(DistanceField, ExactEuclideanDistance) {
    Image seeds;
    qve::distanceField(flat(6, 4, 0.0f), 0.5f, seeds);
    EXPECT_EQ(seeds.samples, flat(6, 4, 0.0f).samples);
    Image none;
    qve::distanceField(flat(6, 4, 1.0f), 0.5f, none);
    for (float v : none.samples) EXPECT_EQ(v, 1e30f);

    // Random masks against the brute-force nearest seed: one almost all
    // region, one a small region in a field of seeds, one against a corner.
    std::mt19937 rng(11);
    std::bernoulli_distribution region(0.85);
    const int w = 31, h = 19;
    for (auto [x0, y0, x1, y1] : {std::array{0, 0, 30, 18}, std::array{10, 6, 16, 10}, std::array{22, 12, 30, 18}}) {
        Image mask(w, h, 1, 0);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) mask.samples[size_t(y) * w + x] = region(rng) ? 1.0f : 0.0f;
        mask.samples[0] = 0.0f;
        Image d;
        qve::distanceField(mask, 0.5f, d);
        ASSERT_EQ(d.width, w);
        ASSERT_EQ(d.height, h);
        ASSERT_EQ(d.channels, 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double best = 1e300;
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx)
                        if (!(at(mask, xx, yy) > 0.5f))
                            best = std::min(best, double((x - xx) * (x - xx) + (y - yy) * (y - yy)));
                ASSERT_NEAR(at(d, x, y), std::sqrt(best), 1e-5) << x << "," << y;
            }
    }
}

TEST(ApplyDepthActions, ReplaysInOrderOnACopy) {
    const Image base = flat(6, 6, 0.4f);
    const Image cover = rectMask(6, 6, 0, 0, 2, 5);
    DepthAction flatten = action(qve::kDepthFlatten, 0.1, cover);
    DepthAction lift = action(qve::kDepthOffset, 0.3, cover);
    Image a, b;
    qve::applyDepthActions(base, {flatten, lift}, Image(), a);
    qve::applyDepthActions(base, {lift, flatten}, Image(), b);
    EXPECT_NEAR(at(a, 1, 1), 0.4, 1e-6);
    EXPECT_NEAR(at(b, 1, 1), 0.1, 1e-6);
    EXPECT_EQ(at(a, 4, 1), 0.4f);
    EXPECT_EQ(base.samples, flat(6, 6, 0.4f).samples);

    // Grow widens the region the action lands on.
    DepthAction grown = lift;
    grown.grow = 1;
    Image g;
    qve::applyDepthActions(base, {grown}, Image(), g);
    EXPECT_NEAR(at(g, 3, 1), 0.7, 1e-6);
    EXPECT_EQ(at(g, 4, 1), 0.4f);

    Image out = flat(2, 2, 1.0f);
    qve::applyDepthActions(Image(), {lift}, Image(), out);
    EXPECT_TRUE(out.empty());
}

} // namespace

// Rescaling an action to a new working size, as an image of other pixel size
// carries the depth model over.
TEST(DepthAction, ScaledToAnotherWorkingSize) {
    struct Case {
        int32_t type;
        double factor;
        int32_t grow, expectedGrow;
        double expectedP1, expectedP2;
    };
    const Case cases[] = {
        {qve::kDepthOffset, 0.5, 5, 3, 0.2, 0.5},     // lround(2.5) = 3, p1 and p2 untouched
        {qve::kDepthBlur, 0.5, -5, -3, 0.2, 0.5},     // Blur's radius is relative: unscaled
        {qve::kDepthContour, 2.0, 3, 6, 0.2, 1.0},    // Contour's spacing follows the pixels
        {qve::kDepthPosterize, 0.25, 1, 0, 0.2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        qve::DepthAction action;
        action.type = c.type;
        action.grow = c.grow;
        action.feather = 6.0f;
        action.cover = Image(8, 4, 1, 0);
        for (size_t i = 0; i < action.cover.samples.size(); ++i) action.cover.samples[i] = (i % 8) < 4 ? 1.0f : 0.0f;
        qve::scaleDepthAction(action, 4, 2, c.factor);
        EXPECT_EQ(action.cover.width, 4);
        EXPECT_EQ(action.cover.height, 2);
        EXPECT_FLOAT_EQ(action.cover.samples[0], 1.0f);  // left half stays inside
        EXPECT_FLOAT_EQ(action.cover.samples[3], 0.0f);
        EXPECT_FLOAT_EQ(action.feather, float(6.0 * c.factor));
        EXPECT_EQ(action.grow, c.expectedGrow);
        EXPECT_DOUBLE_EQ(action.p1, c.expectedP1);
        EXPECT_DOUBLE_EQ(action.p2, c.expectedP2);
    }
    // A whole-image action (empty cover) stays whole; a cover of the right
    // size is left as it is.
    qve::DepthAction whole;
    qve::scaleDepthAction(whole, 10, 10, 2.0);
    EXPECT_TRUE(whole.cover.empty());
    qve::DepthAction sized;
    sized.cover = Image(3, 3, 1, 0);
    sized.cover.samples[4] = 0.75f;
    qve::scaleDepthAction(sized, 3, 3, 1.0);
    EXPECT_EQ(sized.cover.samples[4], 0.75f);
}
