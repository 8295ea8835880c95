#include "animation/flyby_program.h"
#include "animation/flyby_renderer.h"
#include "animation/flyby_script.h"
#include "engine/image_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

qve::Image filled(int w, int h, int channels, float value)
{
    qve::Image img(w, h, channels, channels == 3 ? 1 : 0);
    std::fill(img.samples.begin(), img.samples.end(), value);
    return img;
}

// A picture with a different value in every pixel and channel.
qve::Image pattern(int w, int h)
{
    qve::Image img(w, h, 3, 1);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.plane(c)[y * w + x] = float(((x * 7 + y * 13 + c * 29) % 97) / 97.0);
    return img;
}

FlybyFrame frameAt(double x, double y, double zoom)
{
    FlybyFrame f;
    f.x = x;
    f.y = y;
    f.zoom = zoom;
    return f;
}

TEST(FlybyViewRect, KeepsTheViewInsideTheSource)
{
    qve::QVParams params;
    struct Case {
        FlybyFrame frame;
        int frameW, frameH;
        double x, y, w, h;
    };
    const Case cases[] = {
        {frameAt(200, 150, 1), 0, 0, 0, 0, 400, 300},
        {frameAt(10, 150, 1), 0, 0, 0, 0, 400, 300},           // zoom 1 covers everything
        {frameAt(90, 20, 2), 0, 0, 0, 0, 200, 150},            // pushed inside: x < W / 4
        {frameAt(390, 290, 2), 0, 0, 200, 150, 200, 150},
        {frameAt(200, 150, 2), 0, 0, 100, 75, 200, 150},
        {frameAt(200, 150, 2), 1000, 1000, 100, 75, 200, 150},  // larger than the source acts as the source
        {frameAt(200, 150, 2), 100, 60, 175, 135, 50, 30},
        {frameAt(200, 150, 0.5), 0, 0, 0, 0, 400, 300},        // wider than the source: whole source
    };
    for (const Case& c : cases) {
        params.flybyFrameW = c.frameW;
        params.flybyFrameH = c.frameH;
        const qve::FlybyViewRect r = qve::flybyViewRect(c.frame, params, 400, 300);
        EXPECT_DOUBLE_EQ(r.x, c.x);
        EXPECT_DOUBLE_EQ(r.y, c.y);
        EXPECT_DOUBLE_EQ(r.w, c.w);
        EXPECT_DOUBLE_EQ(r.h, c.h);
    }
}

TEST(FlybyOutputDensity, CoarsestPowerOfTwoThatStillFillsTheOutput)
{
    struct Case {
        double zoom;
        int frameW, frameH, outW, outH;
        double scale;
    };
    const Case cases[] = {
        {1, 0, 0, 960, 640, 0.25},      // 6000 shown across 960: 0.16 of a pixel each
        {1, 0, 0, 1920, 1280, 0.5},
        {1, 0, 0, 1500, 1000, 0.25},    // exactly a quarter stays a quarter
        {1, 0, 0, 1501, 1000, 0.5},     // one more column needs the next level
        {1, 0, 0, 1500, 1001, 0.5},     // so does one more row
        {4, 0, 0, 960, 640, 1.0},       // 1500 shown across 960
        {2, 0, 0, 960, 640, 0.5},       // 3000 shown across 960
        {1, 3000, 2000, 960, 640, 0.5}, // a frame size smaller than the source shows less
        {1, 0, 0, 60, 40, 1.0 / 64},    // never coarser than 1/64
        {0.5, 0, 0, 6000, 4000, 1.0},   // wider than the source: the whole source at its size
        {1, 0, 0, 0, 640, 1.0},
        {1, 0, 0, 960, -1, 1.0},
    };
    qve::QVParams params;
    for (const Case& c : cases) {
        params.flybyFrameW = c.frameW;
        params.flybyFrameH = c.frameH;
        EXPECT_DOUBLE_EQ(qve::flybyOutputDensityScale(frameAt(3000, 2000, c.zoom), params, 6000, 4000, c.outW, c.outH),
                         c.scale)
            << "zoom " << c.zoom << " frame " << c.frameW << " out " << c.outW << " x " << c.outH;
    }
    EXPECT_DOUBLE_EQ(qve::flybyOutputDensityScale(frameAt(0, 0, 1), params, 0, 4000, 960, 640), 1.0);
}

TEST(FlybyOutputDensity, FinerLaddersStopAtTheirOwnRungs)
{
    struct Case {
        double zoom;
        int outW, outH, levels;
        double scale;
    };
    const Case cases[] = {
        {1, 960, 640, 4, std::exp2(-2.5)},   // 0.16 needed: 0.177 is the last rung above it
        {1, 1396, 931, 4, 0.25},             // 0.233 needed: the power of two is a rung too
        {1, 1500, 1000, 4, 0.25},            // an exact rung stays on it
        {1.1, 1396, 931, 4, std::exp2(-1.75)},
        {2.5, 1396, 931, 4, std::exp2(-0.75)},
        {2.5, 1396, 931, 1, 1.0},            // the same frame on the octave ladder
        {2.5, 1396, 931, 2, std::exp2(-0.5)},
        {1, 60, 40, 4, 1.0 / 64},            // never coarser than 1/64
        {1, 960, 640, 0, 0.25},              // no levels: one an octave
        {1, 0, 640, 4, 1.0},
    };
    qve::QVParams params;
    for (const Case& c : cases) {
        const double got =
            qve::flybyDensityLevel(frameAt(3000, 2000, c.zoom), params, 6000, 4000, c.outW, c.outH, c.levels);
        EXPECT_DOUBLE_EQ(got, c.scale) << "zoom " << c.zoom << " out " << c.outW << " levels " << c.levels;
        // Every rung still fills the output, and the next one down would not.
        if (c.outW > 0 && got > 1.0 / 64) {
            const double shown = 6000.0 / c.zoom;
            EXPECT_GE(got * shown, c.outW - 1e-6);
            EXPECT_LT(got * std::exp2(-1.0 / std::max(1, c.levels)) * shown, c.outW + 1e-6);
        }
    }
}

TEST(FlybySway, OffsetFromFrameOrParameters)
{
    struct Case {
        double amplitude, swayDeg, phase;
        bool useAmplitude, circular, swap;
        float paramAmp, paramAngle;
        double dx, dy;
    };
    const Case cases[] = {
        {3, 0, kPi / 2, true, false, false, 5, 45, 3, 0},
        {3, 0, kPi / 2, true, false, true, 5, 45, -3, 0},
        {-1, -1e9, kPi / 2, false, false, false, 5, 45, 0, 0},   // no amplitude anywhere
        {-1, 90, kPi / 2, true, false, false, 5, 45, 0, 5},     // parameter amplitude, frame direction
        {2, -1e9, kPi / 2, false, false, false, 5, 90, 0, 2},    // frame amplitude, parameter direction
        {2, -1e8, kPi / 2, false, false, false, 5, 90, 0, 2},
        {2, 30, kPi / 6, true, true, false, 5, 0, 2 * std::cos(kPi / 6), 2 * 0.5},  // circle ignores direction
        {2, 30, kPi / 6, true, true, true, 5, 0, -2 * std::cos(kPi / 6), -1},
        {4, 0, 0, true, false, false, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FlybyFrame f;
        f.amplitude = c.amplitude;
        f.swayDeg = c.swayDeg;
        f.phase = c.phase;
        qve::QVParams p;
        p.wiggleCircular = c.circular;
        p.swapEyes = c.swap;
        p.wiggleAmplitude = c.paramAmp;
        p.wigglePathAngle = c.paramAngle;
        const qve::FlybySway s = qve::flybySwayOffset(f, p, c.useAmplitude);
        EXPECT_NEAR(s.dx, c.dx, 1e-12);
        EXPECT_NEAR(s.dy, c.dy, 1e-12);
    }
}

TEST(FlybyRenderer, FirstFrameOfTheCircularFlybyShowsTheWholeScene)
{
    const int W = 48, H = 32;
    const qve::Image source = pattern(W, H);
    qve::Image depth = filled(W, H, 1, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            depth.plane(0)[y * W + x] = float(x) / W;
    qve::QVFlybyProgram program;
    qve::makeCircularFlyby(60, W, H, program);
    qve::QVParams params;

    // Phase 0 sways nowhere along a line and zoom 1 shows everything.
    qve::Image out;
    qve::renderFlybyFrame(source, depth, program.frames[0], true, 0.5, params, out,
                          nullptr, nullptr, nullptr, 0.0, 0, 0);
    ASSERT_EQ(out.width, W);
    ASSERT_EQ(out.height, H);
    ASSERT_EQ(out.channels, 3);
    EXPECT_EQ(out.color, 1);
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_NEAR(out.samples[i], source.samples[i], 1e-6) << i;

    // On a circle, phase 0 sways by the full amplitude to the right: with
    // every pixel at depth 1 and convergence 0 the scene moves by
    // amplitude x 0.5 x strength = 2 pixels.
    params.wiggleCircular = true;
    params.wiggleAmplitude = 2.0f;
    params.parallaxAmount = 2.0f;
    const qve::Image nearDepth = filled(W, H, 1, 1.0f);
    qve::renderFlybyFrame(source, nearDepth, program.frames[0], true, 0.0, params, out,
                          nullptr, nullptr, nullptr, 0.0, 0, 0);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < H; ++y)
            for (int x = 2; x < W; ++x)
                ASSERT_NEAR(out.plane(c)[y * W + x], source.plane(c)[y * W + x - 2], 1e-6)
                    << c << " " << x << " " << y;

    // extraDx adds to the sway: -2 cancels it.
    qve::renderFlybyFrame(source, nearDepth, program.frames[0], true, 0.0, params, out,
                          nullptr, nullptr, nullptr, -2.0, 0, 0);
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_NEAR(out.samples[i], source.samples[i], 1e-6) << i;
}

TEST(FlybyRenderer, ZoomedViewResamplesBilinearly)
{
    // Bilinear resampling reproduces a linear ramp exactly away from the
    // clamped border.
    const int W = 64, H = 40;
    qve::Image ramp(W, H, 1, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ramp.plane(0)[y * W + x] = float(0.01 * x + 0.02 * y);
    const qve::Image depth = filled(W, H, 1, 0.5f);
    qve::QVParams params;
    const FlybyFrame f = frameAt(30, 18, 2.5);
    const qve::FlybyViewRect r = qve::flybyViewRect(f, params, W, H);
    qve::Image out = filled(37, 23, 1, 9.0f);  // another size: reset
    qve::renderFlybyFrame(ramp, depth, f, false, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, 50, 30);
    ASSERT_EQ(out.width, 50);
    ASSERT_EQ(out.height, 30);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 50; ++i) {
            const double sx = (i + 0.5) / 50 * r.w + r.x - 0.5;
            const double sy = (j + 0.5) / 30 * r.h + r.y - 0.5;
            ASSERT_NEAR(out.plane(0)[j * 50 + i], 0.01 * sx + 0.02 * sy, 1e-5) << i << " " << j;
        }

    // The parameters' frame size sets the output when none is asked for.
    params.flybyFrameW = 32;
    params.flybyFrameH = 1000;
    qve::renderFlybyFrame(ramp, depth, f, false, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, 0, 0);
    EXPECT_EQ(out.width, 32);
    EXPECT_EQ(out.height, H);
}

// A zoomed frame warps only its region of the source, with the margin the
// warp and its hole filling reach across: the frame equals the one warped
// from the whole source (to float rounding) at every pose, against every edge, diving, swaying
// two-dimensionally or along the rows, with stars; rolled and whole frames
// take the whole source.
TEST(FlybyRegion, AZoomedFrameFromItsRegionEqualsTheWholeSourcesFrame)
{
    const int W = 1500, H = 1000;
    qve::Image source(W, H, 3, 1), depth(W, H, 1, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * W + x;
            // Steps in depth open holes; the picture changes at every pixel.
            depth.plane(0)[i] = ((x / 37 + y / 23) % 3) * 0.4f + 0.1f * float(std::sin(x * 0.05));
            for (int c = 0; c < 3; ++c)
                source.plane(c)[i] = float(((x * 7 + y * 13 + c * 29) % 97) / 97.0);
        }
    std::vector<qve::Star> stars;
    for (int k = 0; k < 40; ++k) {
        qve::Star s;
        s.x = 11.0 + 37.3 * k;
        s.y = 7.0 + 24.6 * k;
        s.boxW = s.boxH = 7;
        s.boxX = int(s.x) - 3;
        s.boxY = int(s.y) - 3;
        s.channels = 3;
        s.depth = float(k % 5) / 4.0f;
        s.pixels.assign(49 * 3, 0.8f);
        s.alpha.assign(49, 0.7f);
        stars.push_back(s);
    }
    qve::QVParams params;
    params.parallaxAmount = 24.0f;
    params.maxDisparity = 40.0f;
    params.wiggleAmplitude = 1.0f;
    params.wiggleCircular = true;
    struct Pose {
        double x, y, zoom, warp, roll, phase;
        bool region;  // drawn from a cut-out
    };
    const Pose poses[] = {
        {750, 500, 4.0, 0.0, 0.0, 0.3, true},
        {0, 0, 5.0, 0.0, 0.0, 1.1, true},         // top left corner
        {1500, 1000, 5.0, 0.0, 0.0, 2.0, true},   // bottom right corner
        {1500, 420, 6.0, 0.0, 0.0, 4.0, true},    // right edge
        {500, 1000, 4.5, 0.0, 0.0, 5.5, true},    // bottom edge
        {830, 530, 4.0, 0.6, 0.0, 0.8, true},     // diving
        {1030, 300, 5.0, -0.4, 0.0, 2.6, true},
        {750, 500, 4.0, 0.0, 15.0, 0.3, false},   // rolled
        {750, 500, 1.0, 0.0, 0.0, 0.3, false},    // the whole image
        {750, 500, 1.3, 0.0, 0.0, 0.3, false},    // most of it
    };
    // Swaying two-dimensionally, and along the rows only (warped row by
    // row, its cut grown by less), with and without the disparity clamp.
    struct Sway {
        bool circular;
        float maxDisparity;
    };
    const Sway sways[] = {{true, 40.0f}, {false, 40.0f}, {false, 0.0f}};
    qve::FlybyRegionScratch scratch;
    for (const Sway& sway : sways)
    for (const Pose& p : poses) {
        params.wiggleCircular = sway.circular;
        params.maxDisparity = sway.maxDisparity;
        SCOPED_TRACE(std::string(sway.circular ? "circular sway" : "sway along rows") + ", disparity clamp "
                     + std::to_string(sway.maxDisparity));
        FlybyFrame f = frameAt(p.x, p.y, p.zoom);
        f.warp = p.warp;
        f.roll = p.roll;
        f.phase = p.phase;
        const qve::FlybyRegion region = qve::flybyFrameRegion(f, true, 0.5, params, W, H, &stars);
        // Unclamped, a dive moves the far corners too far for a small cut.
        if (sway.maxDisparity > 0.0f)
            EXPECT_EQ(region.w > 0 && 2 * region.w * region.h <= W * H, p.region)
                << p.x << ", " << p.y << " x" << p.zoom;
        qve::Image whole, part;
        qve::renderFlybyFrame(source, depth, f, true, 0.5, params, whole, &stars, nullptr, nullptr, 0.0, 240, 160);
        qve::renderFlybyRegion(source, depth, f, true, 0.5, params, part, &stars, 240, 160, scratch);
        ASSERT_EQ(part.width, whole.width);
        ASSERT_EQ(part.height, whole.height);
        float worst = 0.0f;
        for (std::size_t i = 0; i < whole.samples.size(); ++i)
            worst = std::max(worst, std::abs(part.samples[i] - whole.samples[i]));
        // Only the sample positions' rounding differs (the rectangle is
        // moved by whole pixels): a few units in the last place.
        EXPECT_LE(worst, 1e-6f) << p.x << ", " << p.y << " x" << p.zoom << " warp " << p.warp;
    }
}

TEST(FlybyRenderer, RolledViewFillsUncoveredCornersFromTheBlurredCopy)
{
    const int W = 80, H = 30;
    const qve::Image grey = filled(W, H, 3, 0.5f);
    const qve::Image depth = filled(W, H, 1, 0.5f);
    qve::QVParams params;
    FlybyFrame f = frameAt(40, 15, 1);
    f.roll = 90;
    qve::Image out;
    qve::renderFlybyFrame(grey, depth, f, false, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, 0, 0);
    ASSERT_EQ(out.width, W);
    // A black fill would leave the corners at 0.
    for (float v : out.samples)
        ASSERT_NEAR(v, 0.5f, 1e-5f);
}

// The star layer, when it is usable, is composited instead of the sprites;
// otherwise the sprites are painted. Depth at the convergence keeps both
// where they are, and zoom 1 shows the whole picture 1:1.
TEST(FlybyRenderer, StarLayerWinsOverSpritesWhenItIsUsable)
{
    const int W = 32, H = 24;
    const qve::Image black = filled(W, H, 3, 0.0f);
    const qve::Image depth = filled(W, H, 1, 0.5f);
    qve::Image layer = filled(W, H, 3, 0.0f);
    for (int c = 0; c < 3; ++c)
        layer.plane(c)[7 * W + 10] = 0.8f;
    const qve::Image layerDepth = filled(W, H, 1, 0.5f);
    qve::Star star;
    star.x = 20;
    star.y = 15;
    star.boxX = 20;
    star.boxY = 15;
    star.boxW = star.boxH = 1;
    star.channels = 3;
    star.pixels = {0.6f, 0.6f, 0.6f};
    const std::vector<qve::Star> stars = {star};
    const qve::Image noLayer;
    qve::QVParams params;
    const FlybyFrame f = frameAt(W / 2.0, H / 2.0, 1);

    struct Case {
        const qve::Image* layer;
        const qve::Image* layerDepth;
        float atLayerPixel, atStar;
    };
    const Case cases[] = {
        {&layer, &layerDepth, 0.8f, 0.0f},
        {&noLayer, &layerDepth, 0.0f, 0.6f},  // an empty layer falls back to the sprites
        {&layer, nullptr, 0.0f, 0.6f},        // so does a layer without its depth
        {nullptr, nullptr, 0.0f, 0.6f},
    };
    for (const Case& c : cases) {
        qve::Image out;
        qve::renderFlybyFrame(black, depth, f, false, 0.5, params, out, &stars, c.layer, c.layerDepth, 0.0, 0, 0);
        ASSERT_EQ(out.width, W);
        ASSERT_EQ(out.height, H);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(out.plane(ch)[7 * W + 10], c.atLayerPixel, 1e-5) << &c - cases;
            EXPECT_NEAR(out.plane(ch)[15 * W + 20], c.atStar, 1e-5) << &c - cases;
        }
        double total = 0;
        for (float v : out.samples)
            total += v;
        EXPECT_NEAR(total, 3.0 * (c.atLayerPixel + c.atStar), 1e-4) << &c - cases;
    }
}

// An output of the right size keeps its buffer, and every sample of it is
// written again, rolled or not.
TEST(FlybyRenderer, OutputOfTheRightSizeIsReusedAndOverwritten)
{
    const int W = 50, H = 30;
    const qve::Image source = pattern(W, H);
    const qve::Image depth = filled(W, H, 1, 0.5f);
    qve::QVParams params;
    for (double roll : {0.0, 25.0}) {
        FlybyFrame f = frameAt(20, 12, 1.8);
        f.roll = roll;
        qve::Image fresh;
        qve::renderFlybyFrame(source, depth, f, false, 0.5, params, fresh, nullptr, nullptr, nullptr, 0.0, 21, 13);
        qve::Image reused = filled(21, 13, 3, 9.0f);
        const float* buffer = reused.samples.data();
        qve::renderFlybyFrame(source, depth, f, false, 0.5, params, reused, nullptr, nullptr, nullptr, 0.0, 21, 13);
        EXPECT_EQ(reused.samples.data(), buffer) << roll;
        EXPECT_EQ(reused.samples, fresh.samples) << roll;
    }
}

// One kept scratch serves frame after frame: with sway, warp, roll, stars
// that need the warped depth and a source of another size in between, each
// frame has the bits a call with fresh views gives, and the view's storage
// is kept while the source's size stays.
TEST(FlybyRenderer, AKeptScratchRendersLikeFreshViews)
{
    const qve::Image big = pattern(50, 30), small = pattern(23, 17);
    qve::Image bigDepth = filled(50, 30, 1, 0.0f), smallDepth = filled(23, 17, 1, 0.0f);
    for (qve::Image* d : {&bigDepth, &smallDepth})
        for (std::size_t i = 0; i < d->samples.size(); ++i)
            d->samples[i] = float((i * 37 % 101) / 101.0);
    qve::Star star;
    star.x = star.boxX = 11;
    star.y = star.boxY = 9;
    star.boxW = star.boxH = 1;
    star.channels = 3;
    star.pixels = {0.7f, 0.5f, 0.3f};
    const std::vector<qve::Star> stars = {star};
    qve::QVParams params;
    params.parallaxAmount = 6.0f;
    struct Case {
        bool small;
        double phase, warp, roll;
        float occlusion;
        bool withStars;
    };
    const Case cases[] = {
        {false, 0.4, 0.0, 0.0, 0.0f, false},
        {false, 1.3, 0.5, 0.0, 0.6f, true},   // the 2D warp and the warped depth
        {false, 2.1, 0.0, 30.0, 0.0f, true},
        {true, 0.9, 0.2, 0.0, 0.6f, true},    // another source size
        {false, 0.4, 0.0, 0.0, 0.0f, false},  // back to the first frame
    };
    qve::FlybyScratch kept;
    const float* keptView = nullptr;
    for (const Case& c : cases) {
        const qve::Image& source = c.small ? small : big;
        const qve::Image& depth = c.small ? smallDepth : bigDepth;
        FlybyFrame f = frameAt(source.width / 2.0, source.height / 2.0, 1.4);
        f.phase = c.phase;
        f.amplitude = 3.0;
        f.warp = c.warp;
        f.roll = c.roll;
        params.starOcclusion = c.occlusion;
        const std::vector<qve::Star>* starList = c.withStars ? &stars : nullptr;
        qve::Image fresh, reused;
        qve::renderFlybyFrame(source, depth, f, true, 0.5, params, fresh, starList, nullptr, nullptr, 0.0, 19, 11);
        qve::renderFlybyFrame(source, depth, f, true, 0.5, params, reused, starList, nullptr, nullptr, 0.0, 19, 11,
                              &kept);
        const std::size_t at = std::size_t(&c - cases);
        EXPECT_EQ(reused.samples, fresh.samples) << at;
        EXPECT_EQ(kept.view.width, source.width) << at;
        if (at == 1 || at == 2) EXPECT_EQ(kept.view.samples.data(), keptView) << at;
        keptView = kept.view.samples.data();
    }
}

// Bilinear sample with both neighbours clamped, written out independently
// of the renderer.
double referenceBilinear(const qve::Image& img, int c, double sx, double sy)
{
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, img.width - 1);
        y = std::clamp(y, 0, img.height - 1);
        return double(img.plane(c)[y * img.width + x]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy)
         + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

TEST(FlybyRenderer, RolledViewSamplesTheTurnedRectangleAndTheScaledCopy)
{
    // 60 x 20 is above 48 on its long side: the copy is scaled by 48 / 60
    // to 48 x 16. A flat depth at the convergence leaves the view as the
    // source, so every output pixel can be predicted.
    const int W = 60, H = 20;
    const qve::Image source = pattern(W, H);
    const qve::Image depth = filled(W, H, 1, 0.5f);
    qve::Image copy;
    qve::resizeImage(source, 48, 16, copy);
    ASSERT_EQ(copy.width, 48);
    ASSERT_EQ(copy.height, 16);
    qve::QVParams params;
    for (double roll : {90.0, 30.0, -140.0}) {
        FlybyFrame f = frameAt(25, 9, 1.4);
        f.roll = roll;
        const qve::FlybyViewRect r = qve::flybyViewRect(f, params, W, H);
        const int ow = 33, oh = 17;
        qve::Image out;
        qve::renderFlybyFrame(source, depth, f, false, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, ow, oh);
        ASSERT_EQ(out.width, ow);
        ASSERT_EQ(out.channels, 3);
        const double t = roll * kPi / 180.0;
        const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        int inside = 0, outside = 0;
        for (int j = 0; j < oh; ++j)
            for (int i = 0; i < ow; ++i) {
                const double u = ((i + 0.5) / ow - 0.5) * r.w, v = ((j + 0.5) / oh - 0.5) * r.h;
                const double sx = u * std::cos(t) - v * std::sin(t) + cx - 0.5;
                const double sy = u * std::sin(t) + v * std::cos(t) + cy - 0.5;
                const bool in = sx >= 0 && sx <= W - 1 && sy >= 0 && sy <= H - 1;
                (in ? inside : outside)++;
                for (int c = 0; c < 3; ++c) {
                    const double expected = in ? referenceBilinear(source, c, sx, sy)
                                               : referenceBilinear(copy, c, 48.0 / W * (sx + 0.5) - 0.5,
                                                                   16.0 / H * (sy + 0.5) - 0.5);
                    ASSERT_NEAR(out.plane(c)[j * ow + i], expected, 1e-5)
                        << "roll " << roll << " pixel " << i << "," << j << " channel " << c;
                }
            }
        EXPECT_GT(inside, 0) << roll;
        EXPECT_GT(outside, 0) << roll;
    }
}

// Arguments may be nan or inf; where the camera has limits the compiled
// frames keep to them, and a frame carrying a non-finite roll or warp still
// renders without reading outside the pictures.
TEST(FlybyRenderer, NonFiniteScriptArgumentsNeverLeaveTheImage)
{
    const int W = 40, H = 30;
    std::vector<qve::QVFlybyError> errors;
    const qve::QVFlybyProgram p = qve::QVFlybyScript::Compile(
        "amp nan\nzoom nan\nupdate\nzoom 2\nmoveto nan inf 2\npan -inf nan\nupdate\n"
        "zoomto nan 1\nzoomd -inf\nupdate\nroll nan\nupdate\nroll inf\nflyto 1 1 1 nan\n"
        "rotate inf 1\nflyin inf -inf 1 inf -inf inf",
        W, H, 24, errors, 12, -1.0, 0, 0);
    ASSERT_TRUE(p.ok) << (errors.empty() ? "" : errors[0].message);
    ASSERT_EQ(p.frames.size(), 10u);
    EXPECT_EQ(p.frames[0].zoom, 32.0);
    EXPECT_EQ(p.frames[0].amplitude, 0.0);
    EXPECT_EQ(p.frames[4].zoom, 32.0);
    EXPECT_EQ(p.frames[5].zoom, 0.05);
    for (const FlybyFrame& f : p.frames) {
        EXPECT_TRUE(f.zoom >= 0.05 && f.zoom <= 32.0);
        EXPECT_TRUE(f.x >= 0.0 && f.x <= W && f.y >= 0.0 && f.y <= H) << f.x << " " << f.y;
    }
    EXPECT_TRUE(std::isnan(p.frames[6].roll));
    EXPECT_TRUE(std::isnan(p.frames[7].warp));

    const qve::Image source = pattern(W, H);
    const qve::Image depth = filled(W, H, 1, 0.7f);
    qve::QVParams params;
    for (const FlybyFrame& f : p.frames) {
        qve::Image out;
        qve::renderFlybyFrame(source, depth, f, true, 0.5, params, out, nullptr, nullptr, nullptr, 0.0, 16, 12);
        ASSERT_EQ(out.width, 16);
        ASSERT_EQ(out.height, 12);
        double px = 0, py = 0;
        flybyProject(depth, f, params, true, 0.5, 16, 12, 20, 15, px, py, -1.0);
    }
}

// The position where a bright spot appears in a rendered frame.
void brightestCentroid(const qve::Image& img, double& cx, double& cy)
{
    double sum = 0, sx = 0, sy = 0;
    float peak = 0;
    for (float v : img.samples)
        peak = std::max(peak, v);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const float v = img.plane(0)[y * img.width + x];
            if (v < 0.25f * peak)
                continue;
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    cx = sx / sum;
    cy = sy / sum;
}

struct ProjectionCase {
    double zoom, roll, warp, phase;
    int outW, outH;
};

TEST(FlybyProjection, ProjectedPointLandsWhereTheRendererDrawsIt)
{
    const int W = 96, H = 64;
    const double px0 = 52, py0 = 30;
    const qve::Image depth = filled(W, H, 1, 0.8f);
    qve::QVParams params;
    params.parallaxAmount = 10.0f;
    params.wiggleAmplitude = 3.0f;
    params.wigglePathAngle = 30.0f;

    // The same point as a bright source pixel and as a star sprite.
    qve::Image spot = filled(W, H, 1, 0.0f);
    spot.plane(0)[int(py0) * W + int(px0)] = 1.0f;
    qve::Star star;
    star.x = px0;
    star.y = py0;
    star.depth = 0.8f;
    star.boxX = int(px0) - 1;
    star.boxY = int(py0) - 1;
    star.boxW = 3;
    star.boxH = 3;
    star.channels = 1;
    star.pixels = {0.1f, 0.3f, 0.1f, 0.3f, 1.0f, 0.3f, 0.1f, 0.3f, 0.1f};
    const std::vector<qve::Star> stars = {star};
    const qve::Image black = filled(W, H, 1, 0.0f);

    const ProjectionCase cases[] = {
        {1, 0, 0, kPi / 2, W, H},
        {2, 0, 0, kPi / 3, 96, 64},
        {2.5, 20, 0, 1.0, 120, 80},
        {1.5, -35, 0, 4.0, 90, 60},
        {2, 0, 0.3, kPi / 2, 96, 64},
    };
    for (const ProjectionCase& c : cases) {
        FlybyFrame f = frameAt(50, 32, c.zoom);
        f.roll = c.roll;
        f.warp = c.warp;
        f.phase = c.phase;
        double px = 0, py = 0;
        ASSERT_TRUE(flybyProject(depth, f, params, true, 0.3, c.outW, c.outH, px0, py0, px, py, -1.0));
        double qx = 0, qy = 0;
        ASSERT_TRUE(flybyProject(depth, f, params, true, 0.3, c.outW, c.outH, px0, py0, qx, qy, double(0.8f)));
        EXPECT_EQ(px, qx);
        EXPECT_EQ(py, qy);

        for (int layer = 0; layer < 2; ++layer) {
            if (layer == 0 && c.warp != 0)
                continue;  // the warped source resamples the spot itself; stars carry the warp law
            qve::Image out;
            qve::renderFlybyFrame(layer == 0 ? spot : black, depth, f, true, 0.3, params, out,
                                  layer == 1 ? &stars : nullptr, nullptr, nullptr, 0.0, c.outW, c.outH);
            double cx = 0, cy = 0;
            brightestCentroid(out, cx, cy);
            // Resampling takes whole source numbers as pixel centres, the
            // projection takes them as pixel corners: to the projection the
            // spot's centre is (x + 0.5, y + 0.5), and output pixel i spans
            // [i, i + 1).
            double ex = 0, ey = 0;
            flybyProject(depth, f, params, true, 0.3, c.outW, c.outH, px0 + 0.5, py0 + 0.5, ex, ey, double(0.8f));
            EXPECT_NEAR(cx + 0.5, ex, 1.0) << "zoom " << c.zoom << " roll " << c.roll << " layer " << layer;
            EXPECT_NEAR(cy + 0.5, ey, 1.0) << "zoom " << c.zoom << " roll " << c.roll << " layer " << layer;
            // The point itself lies within that half source pixel.
            const double halfPixel = 0.5 * std::sqrt(2.0) * c.outW / qve::flybyViewRect(f, params, W, H).w;
            EXPECT_NEAR(std::hypot(cx + 0.5 - px, cy + 0.5 - py), halfPixel, 1.0);
        }
    }
}

TEST(FlybyProjection, PlainProjectionEdgesAndFailures)
{
    qve::QVParams params;
    const int W = 400, H = 200;
    for (double roll : {0.0, 30.0, 90.0, -170.0}) {
        FlybyFrame f = frameAt(150, 80, 2);
        f.roll = roll;
        const qve::FlybyViewRect r = qve::flybyViewRect(f, params, W, H);
        double px = 0, py = 0;
        EXPECT_TRUE(qve::flybyProjectNoParallax(f, params, W, H, 300, 100, r.x + r.w / 2, r.y + r.h / 2, px, py));
        EXPECT_NEAR(px, 150, 1e-9);
        EXPECT_NEAR(py, 50, 1e-9);
    }
    FlybyFrame f = frameAt(200, 100, 2);
    double px = 0, py = 0;
    EXPECT_FALSE(qve::flybyProjectNoParallax(f, params, W, H, 200, 100, 20, 100, px, py));
    EXPECT_LT(px, 0);
    EXPECT_FALSE(qve::flybyProjectNoParallax(f, params, W, H, 200, 100, 200, 160, px, py));
    EXPECT_GE(py, 100);
    EXPECT_FALSE(qve::flybyProjectNoParallax(f, params, W, H, 0, 100, 200, 100, px, py));
    f.zoom = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(qve::flybyProjectNoParallax(f, params, W, H, 200, 100, 200, 100, px, py));
    EXPECT_FALSE(flybyProject(qve::Image(), frameAt(200, 100, 1), params, true, 0.5, 200, 100, 1, 1, px, py, -1));
    // A point off the depth map reads the nearest edge pixel.
    const qve::Image depth = filled(W, H, 1, 0.5f);
    EXPECT_TRUE(flybyProject(depth, frameAt(200, 100, 1), params, true, 0.5, W, H, 399.9, 199.9, px, py, -1));
    EXPECT_FALSE(flybyProject(depth, frameAt(200, 100, 1), params, true, 0.5, W, H, 1e30, -1e30, px, py, -1));
}

} // namespace
