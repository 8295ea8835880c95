#include "engine/eye_renderer.h"

#include "engine/color_post.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include "stereo_scene.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using stereoscene::at;
using stereoscene::oneStar;

// Every sample distinct: plane c, column x, row y holds c + x / 100 + y / 10000.
qve::Image texturedSource(int w, int h, int channels)
{
    qve::Image im(w, h, channels, channels >= 3 ? 1 : 0);
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                im.samples[std::size_t(c) * im.planeSize() + std::size_t(y * w + x)] =
                    float(c) + float(x) / 100.0f + float(y) / 10000.0f;
    return im;
}

qve::Image flatDepth(int w, int h, float value)
{
    qve::Image d(w, h, 1, 0);
    std::fill(d.samples.begin(), d.samples.end(), value);
    return d;
}


// Depth of a square [x0, x1) x [y0, y1) set to `near` over `far`.
qve::Image squareDepth(int w, int h, int x0, int y0, int x1, int y1, float far, float near)
{
    qve::Image d = flatDepth(w, h, far);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) d.samples[std::size_t(y * w + x)] = near;
    return d;
}

using Renderer = std::function<void(const qve::Image&, const qve::Image&, qve::Image&, double strength,
                                    double convergence, double dirX, double dirY, double maxDisp, qve::Image*)>;

const Renderer kOneDim = [](const qve::Image& s, const qve::Image& d, qve::Image& o, double st, double cv, double dx,
                            double, double md, qve::Image* wd) { qve::renderEye(s, d, o, st, cv, dx, md, {}, wd); };
const Renderer kTwoDim = [](const qve::Image& s, const qve::Image& d, qve::Image& o, double st, double cv, double dx,
                            double dy, double md, qve::Image* wd) {
    qve::renderEyeZoomed(s, d, o, st, cv, dx, dy, md, 0.0, -1.0, -1.0, false, wd);
};

TEST(EyeWarp, FlatDepthAtConvergenceOrZeroStrengthReproducesTheSource)
{
    const qve::Image src = texturedSource(13, 9, 3);
    struct Case {
        const char* what;
        const Renderer* render;
        double strength;
        float depthValue;
        double dirY;
    } cases[] = {
        {"1-D at convergence", &kOneDim, 40.0, 0.5f, 0.0},
        {"1-D zero strength", &kOneDim, 0.0, 1.0f, 0.0},
        {"2-D at convergence", &kTwoDim, 40.0, 0.5f, 0.7},
        {"2-D zero strength", &kTwoDim, 0.0, 0.1f, 0.7},
    };
    for (const Case& k : cases) {
        const qve::Image depth = flatDepth(13, 9, k.depthValue);
        for (const double dir : {+1.0, -1.0}) {
            qve::Image out = src;
            qve::Image warped;
            (*k.render)(src, depth, out, k.strength, 0.5, dir, k.dirY, 0.0, &warped);
            EXPECT_EQ(out.samples, src.samples) << k.what;
            EXPECT_EQ(out.color, src.color) << k.what;
            EXPECT_EQ(warped.samples, depth.samples) << k.what;
        }
    }
}

TEST(EyeWarp, NearSquareShiftsByItsDisparityInOppositeDirectionsAndHolesTakeTheBackground)
{
    // Background at the convergence 0.5, square at 1: each eye moves the
    // square by 0.5 * 8 * 0.5 = 2 pixels, the left eye right, the right eye left.
    const int w = 20, h = 10, x0 = 8, x1 = 12, y0 = 3, y1 = 7;
    const qve::Image src = texturedSource(w, h, 3);
    const qve::Image depth = squareDepth(w, h, x0, y0, x1, y1, 0.5f, 1.0f);
    for (const Renderer* render : {&kOneDim, &kTwoDim}) {
        for (const int dir : {+1, -1}) {
            qve::Image out = src;
            qve::Image warped;
            (*render)(src, depth, out, 8.0, 0.5, dir, 0.0, 0.0, &warped);
            const int shift = 2 * dir;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool inSquareRow = y >= y0 && y < y1;
                    const bool onSquare = inSquareRow && x - shift >= x0 && x - shift < x1;
                    // Uncovered strip behind the square, on the side it left.
                    const bool hole = inSquareRow && !onSquare && x >= x0 && x < x1;
                    int fromX = x;
                    if (onSquare) fromX = x - shift;
                    if (hole) fromX = dir > 0 ? x0 - 1 : x1; // the background neighbour
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(at(out, c, x, y), at(src, c, fromX, y))
                            << "dir " << dir << " at " << x << "," << y << " channel " << c;
                    EXPECT_EQ(at(warped, 0, x, y), onSquare ? 1.0f : 0.5f);
                }
        }
    }
}

TEST(EyeWarp, OneDimensionalHolesFollowTheNeighbourRules)
{
    // Convergence 0, strength 4, direction +/-1: each pixel moves 2 * depth.
    struct Case {
        const char* what;
        double dir;
        float depth[8];
        int shown[8]; // source column shown in each output column
    } cases[] = {
        {"run at the row start takes its right neighbour", +1, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {0, 0, 1, 2, 3, 4, 5, 6}},
        {"run reaching the row end takes its left neighbour", -1, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {1, 2, 3, 4, 5, 6, 7, 7}},
        {"inner run takes the farther left neighbour", +1, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 2, 5, 6, 7}},
        {"inner run takes the farther right neighbour", -1, {0, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 2, 5, 6, 7, 7, 7}},
        {"tie between equally far neighbours goes left", +1, {0, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 2, 2, 4, 3, 6, 7}},
        {"nearer pixel wins a shared cell", +1, {0, 0, 0.5f, 0, 0, 0, 0, 0}, {0, 1, 1, 2, 4, 5, 6, 7}},
    };
    for (const Case& k : cases) {
        qve::Image src(8, 1, 1, 0);
        qve::Image depth(8, 1, 1, 0);
        for (int x = 0; x < 8; ++x) {
            src.samples[std::size_t(x)] = float(x) + 0.5f;
            depth.samples[std::size_t(x)] = k.depth[x];
        }
        qve::Image out, warped;
        qve::renderEye(src, depth, out, 4.0, 0.0, k.dir, 0.0, {}, &warped);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(out.samples[std::size_t(x)], float(k.shown[x]) + 0.5f) << k.what << " column " << x;
            EXPECT_EQ(warped.samples[std::size_t(x)], k.depth[k.shown[x]]) << k.what << " column " << x;
        }
    }
}

TEST(EyeWarp, MaximumDisparityKeepsEveryPixelWithinHalfOfIt)
{
    // A near left half that would move 0.5 * 100 * 1 = 50 columns over a far
    // right half that stays.
    const int w = 64;
    qve::Image src(w, 1, 1, 0), depth(w, 1, 1, 0);
    for (int x = 0; x < w; ++x) {
        src.samples[std::size_t(x)] = float(x);
        depth.samples[std::size_t(x)] = x < 32 ? 1.0f : 0.0f;
    }
    for (const double dir : {+1.0, -1.0}) {
        qve::Image out;
        qve::renderEye(src, depth, out, 100.0, 0.0, dir, 10.0, {}, nullptr);
        int moved5 = 0;
        for (int t = 0; t < w; ++t) {
            const int from = int(out.samples[std::size_t(t)]);
            EXPECT_LE(std::abs(t - from), 5) << t;
            moved5 += std::abs(t - from) == 5 ? 1 : 0;
        }
        EXPECT_GT(moved5, 20);
    }
    double ox, oy, os;
    qve::shiftStarPosition(10.0, 10.0, 1.0, 100.0, 0.0, 0.6, 0.8, 10.0, 0.0, -1.0, -1.0, ox, oy, os);
    EXPECT_NEAR(std::hypot(ox - 10.0, oy - 10.0), 5.0, 1e-12);
    EXPECT_NEAR((ox - 10.0) / (oy - 10.0), 0.75, 1e-12);
}

// The one-dimensional warp of a rough depth map (values beyond 0..1 and
// NaNs among them), with and without the disparity limit, gives the same
// view and warped depth in every vector flavour.
TEST(EyeWarp, EveryVectorFlavourWarpsAlike)
{
    const int w = 301, h = 7;
    const qve::Image src = texturedSource(w, h, 3);
    qve::Image depth(w, h, 1, 0);
    std::mt19937 rng(35);
    std::uniform_real_distribution<float> u(-0.2f, 1.2f);
    for (float& d : depth.samples) d = u(rng);
    for (std::size_t i = 0; i < depth.samples.size(); i += 97) depth.samples[i] = std::numeric_limits<float>::quiet_NaN();
    for (const double maxDisparity : {0.0, 6.0})
        for (const double dir : {+1.0, -1.0}) {
            std::vector<float> first, firstDepth;
            forEachSimdFlavour([&] {
                qve::Image out, warpedDepth;
                qve::renderEye(src, depth, out, 30.0, 0.4, dir, maxDisparity, {}, &warpedDepth);
                if (first.empty()) {
                    first = out.samples;
                    firstDepth = warpedDepth.samples;
                    return;
                }
                EXPECT_EQ(out.samples, first) << "limit " << maxDisparity << " direction " << dir;
                EXPECT_EQ(warpedDepth.samples, firstDepth) << "limit " << maxDisparity << " direction " << dir;
            });
        }
}

// The one-dimensional warp as defined, one column at a time: targets by the
// clamped shift, the nearer pixel (the first on a tie) keeps a cell, holes
// take their farther neighbour (the left on a tie, the one there is at a row
// end), and a row nothing lands on is black with no depth.
void definitionEye(const qve::Image& src, const qve::Image& depth, qve::Image& out, qve::Image& warped,
                   double strength, double convergence, double dir, double maxDisparity)
{
    const int w = src.width, h = src.height, nc = src.channels;
    out = qve::Image(w, h, nc, src.color);
    warped = qve::Image(w, h, 1, 0);
    const double a = dir * 0.5 * strength;
    const double lim = maxDisparity * 0.5;
    for (int y = 0; y < h; ++y) {
        std::vector<float> zbuf(std::size_t(w), -1e30f);
        std::vector<int> from(std::size_t(w), -1);
        for (int x = 0; x < w; ++x) {
            const float d = at(depth, 0, x, y);
            double dx = a * (double(d) - convergence);
            if (maxDisparity > 0.0) dx = std::min(std::max(dx, -lim), lim);
            const double tt = x + dx + 0.5;
            if (!(tt >= 0.0 && tt < w)) continue;
            const int t = int(std::floor(tt));
            if (d > zbuf[std::size_t(t)]) {
                zbuf[std::size_t(t)] = d;
                from[std::size_t(t)] = x;
            }
        }
        std::vector<int> shown = from;
        std::vector<float> shownDepth = zbuf;
        for (int k = 0; k < w;) {
            if (from[std::size_t(k)] >= 0) {
                ++k;
                continue;
            }
            int m = k;
            while (m < w && from[std::size_t(m)] < 0) ++m;
            const int l = k - 1;
            int f = -1;
            if (l < 0)
                f = m < w ? m : -1;
            else if (m < w)
                f = zbuf[std::size_t(m)] >= zbuf[std::size_t(l)] ? l : m;
            else
                f = l;
            for (int t = k; t < m; ++t) {
                shown[std::size_t(t)] = f < 0 ? -1 : from[std::size_t(f)];
                shownDepth[std::size_t(t)] = f < 0 ? -1.0f : zbuf[std::size_t(f)];
            }
            k = m;
        }
        for (int t = 0; t < w; ++t) {
            const int s = shown[std::size_t(t)];
            for (int c = 0; c < nc; ++c)
                out.samples[std::size_t(c) * out.planeSize() + std::size_t(y * w + t)] = s < 0 ? 0.0f : at(src, c, s, y);
            warped.samples[std::size_t(y * w + t)] = s < 0 ? -1.0f : shownDepth[std::size_t(t)];
        }
    }
}

// Depth maps that take each path of the row warp: smooth ones (whole vector
// groups land side by side, before or on cells already taken), terraces of
// random widths (groups split at their edges, near terraces cover far ones
// and far ones meet near ones), noise with NaNs and infinities (one column
// at a time), a row that leaves the view entirely and runs exactly at the
// convergence depth 0.5 (shifts of +0 and -0) between noise.
enum class DepthKind { Smooth, Terraces, Noise, RowOffView, ConvergenceRuns };

qve::Image depthOfKind(DepthKind kind, int w, int h, unsigned seed)
{
    qve::Image d(w, h, 1, 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::uniform_int_distribution<int> width(1, 40);
    for (int y = 0; y < h; ++y) {
        float* const row = d.samples.data() + std::size_t(y) * std::size_t(w);
        switch (kind) {
        case DepthKind::Smooth:
            for (int x = 0; x < w; ++x) row[x] = float(0.5 + 0.4 * std::sin(x * 0.013 + y * 0.4));
            break;
        case DepthKind::Terraces:
            for (int x = 0; x < w;) {
                const float v = level(rng);
                for (int n = width(rng); n > 0 && x < w; --n, ++x) row[x] = v;
            }
            break;
        case DepthKind::Noise:
            for (int x = 0; x < w; ++x) row[x] = level(rng) * 1.4f - 0.2f;
            row[(y * 7) % w] = std::numeric_limits<float>::quiet_NaN();
            row[(y * 13 + 3) % w] = (y % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
            break;
        case DepthKind::RowOffView:
            for (int x = 0; x < w; ++x) row[x] = y == 1 ? 1e6f : float(0.3 + 0.4 * std::cos(x * 0.05));
            break;
        case DepthKind::ConvergenceRuns:
            for (int x = 0; x < w; ++x) row[x] = (x / 11 + y) % 2 ? 0.5f : level(rng);
            break;
        }
    }
    return d;
}

TEST(EyeWarp, EveryFlavourWarpsRowsLikeTheDefinition)
{
    struct Case {
        const char* what;
        int w, h, channels;
        DepthKind kind;
        double strength, convergence, maxDisparity;
    } cases[] = {
        {"narrower than any vector", 3, 2, 3, DepthKind::Terraces, 6.0, 0.5, 0.0},
        {"one vector and a tail", 21, 3, 1, DepthKind::Smooth, 9.0, 0.4, 0.0},
        {"smooth, three planes", 203, 5, 3, DepthKind::Smooth, 30.0, 0.5, 0.0},
        {"smooth, clamped, four planes", 203, 4, 4, DepthKind::Smooth, 60.0, 0.2, 8.0},
        {"terraces, two planes", 317, 6, 2, DepthKind::Terraces, 24.0, 0.5, 0.0},
        {"terraces, five planes, clamped", 256, 5, 5, DepthKind::Terraces, 40.0, 0.6, 10.0},
        {"terraces, wide shifts", 480, 3, 3, DepthKind::Terraces, 120.0, 0.5, 0.0},
        {"noise with non-finite depths", 190, 4, 3, DepthKind::Noise, 20.0, 0.4, 0.0},
        {"noise, clamped", 190, 4, 1, DepthKind::Noise, 20.0, 0.4, 5.0},
        {"a row off the view", 97, 3, 3, DepthKind::RowOffView, 10.0, 0.5, 0.0},
        {"noise, negative limit (none)", 190, 3, 3, DepthKind::Noise, 20.0, 0.4, -4.0},
        {"at the convergence, clamped", 133, 4, 3, DepthKind::ConvergenceRuns, 30.0, 0.5, 7.0},
        {"at the convergence, limit of almost nothing", 133, 3, 1, DepthKind::ConvergenceRuns, 30.0, 0.5, 1e-300},
        {"noise, limit of nothing", 64, 3, 3, DepthKind::Noise, 20.0, 0.4,
         std::numeric_limits<double>::denorm_min()},
        {"terraces, infinite limit", 256, 3, 3, DepthKind::Terraces, 40.0, 0.6,
         std::numeric_limits<double>::infinity()},
        {"smooth, negative strength, clamped", 203, 3, 3, DepthKind::Smooth, -50.0, 0.5, 9.0},
        {"infinite strength", 70, 3, 3, DepthKind::ConvergenceRuns, std::numeric_limits<double>::infinity(), 0.5,
         0.0},
        {"no strength (NaN)", 70, 2, 3, DepthKind::Smooth, std::numeric_limits<double>::quiet_NaN(), 0.5, 0.0},
        {"no convergence (NaN), clamped", 70, 2, 3, DepthKind::Smooth, 20.0,
         std::numeric_limits<double>::quiet_NaN(), 6.0},
    };
    // The two eyes of a pair, made together by renderEyes from its
    // single-precision settings, must each be the definition's eye of those
    // settings, with and without their warped depths.
    const auto checkPair = [](const char* what, const qve::Image& src, const qve::Image& depth, double strength,
                              double convergence, double maxDisparity) {
        qve::QVParams p;
        p.autoConvergence = false;
        p.parallaxAmount = float(strength);
        p.convergence = float(convergence);
        p.maxDisparity = float(maxDisparity);
        ASSERT_TRUE(qve::isColorPostNeutral(p));
        qve::Image want[2], wantDepth[2];
        for (int eye = 0; eye < 2; ++eye)
            definitionEye(src, depth, want[eye], wantDepth[eye], p.parallaxAmount, p.convergence, eye ? -1.0 : 1.0,
                          p.maxDisparity);
        forEachSimdFlavour([&] {
            for (const bool withDepth : {true, false}) {
                p.starOcclusion = withDepth ? 0.5f : 0.0f;
                qve::Image views[2], warped[2];
                qve::renderEyes(src, depth, p, views[0], views[1], nullptr, {}, nullptr, nullptr, &warped[0],
                                &warped[1]);
                for (int eye = 0; eye < 2; ++eye) {
                    const char* const side = eye ? "right" : "left";
                    ASSERT_EQ(views[eye].samples, want[eye].samples) << what << ", pair, " << side << " eye";
                    if (!withDepth) continue;
                    ASSERT_EQ(warped[eye].samples.size(), wantDepth[eye].samples.size()) << what;
                    EXPECT_EQ(0, std::memcmp(warped[eye].samples.data(), wantDepth[eye].samples.data(),
                                             warped[eye].samples.size() * sizeof(float)))
                        << what << ", pair, " << side << " eye's depth";
                }
            }
        });
    };
    unsigned seed = 17;
    for (const Case& k : cases) {
        const qve::Image src = texturedSource(k.w, k.h, k.channels);
        const qve::Image depth = depthOfKind(k.kind, k.w, k.h, ++seed);
        for (const double dir : {+1.0, -1.0}) {
            qve::Image want, wantDepth;
            definitionEye(src, depth, want, wantDepth, k.strength, k.convergence, dir, k.maxDisparity);
            forEachSimdFlavour([&] {
                for (const bool withDepth : {true, false}) {
                    qve::Image out, warped;
                    qve::renderEye(src, depth, out, k.strength, k.convergence, dir, k.maxDisparity, {},
                                   withDepth ? &warped : nullptr);
                    ASSERT_EQ(out.samples, want.samples) << k.what << " direction " << dir;
                    if (withDepth) {
                        // Bits, so that a NaN that is not there would show.
                        ASSERT_EQ(warped.samples.size(), wantDepth.samples.size()) << k.what;
                        EXPECT_EQ(0, std::memcmp(warped.samples.data(), wantDepth.samples.data(),
                                                 warped.samples.size() * sizeof(float)))
                            << k.what << " direction " << dir;
                    }
                }
            });
        }
        checkPair(k.what, src, depth, k.strength, k.convergence, k.maxDisparity);
    }
}

TEST(EyeWarp, TwoDimensionalVerticalMotionFillsHolesFromTheFartherSide)
{
    // Moving down by 2 rows: the strip the square uncovers takes the
    // background row above it (found backwards along the motion), never the
    // square found forwards.
    const int w = 12, h = 14, x0 = 4, x1 = 8, y0 = 5, y1 = 9;
    const qve::Image src = texturedSource(w, h, 1);
    const qve::Image depth = squareDepth(w, h, x0, y0, x1, y1, 0.5f, 1.0f);
    qve::Image out, warped;
    qve::renderEyeZoomed(src, depth, out, 8.0, 0.5, 0.0, 1.0, 0.0, 0.0, -1.0, -1.0, false, &warped);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inCols = x >= x0 && x < x1;
            const bool onSquare = inCols && y - 2 >= y0 && y - 2 < y1;
            const bool hole = inCols && !onSquare && y >= y0 && y < y1;
            const int fromY = onSquare ? y - 2 : hole ? y0 - 1 : y;
            ASSERT_EQ(at(out, 0, x, y), at(src, 0, x, fromY)) << x << "," << y;
            EXPECT_EQ(at(warped, 0, x, y), onSquare ? 1.0f : 0.5f) << x << "," << y;
        }
}

TEST(EyeWarp, TwoDimensionalWarpResamplesFractionalShiftsAndSplatCoversItsFootprint)
{
    // Uniform depth 1, convergence 0, direction (0.25, 0.25), strength 4: every
    // pixel moves by (0.5, 0.5) and rounds onto (x + 1, y + 1).
    const qve::Image src = texturedSource(6, 6, 1);
    const qve::Image depth = flatDepth(6, 6, 1.0f);
    const float fourMean = float(((double(at(src, 0, 0, 0)) + (double(at(src, 0, 1, 0)) - at(src, 0, 0, 0)) * 0.5) +
                                  ((double(at(src, 0, 0, 1)) + (double(at(src, 0, 1, 1)) - at(src, 0, 0, 1)) * 0.5) -
                                   (double(at(src, 0, 0, 0)) + (double(at(src, 0, 1, 0)) - at(src, 0, 0, 0)) * 0.5)) *
                                      0.5));
    qve::Image plain, splat;
    qve::renderEyeZoomed(src, depth, plain, 4.0, 0.0, 0.25, 0.25, 0.0, 0.0, -1.0, -1.0, false, nullptr);
    qve::renderEyeZoomed(src, depth, splat, 4.0, 0.0, 0.25, 0.25, 0.0, 0.0, -1.0, -1.0, true, nullptr);
    // Without splat the corner is a hole filled from (1, 1), whose winner
    // (0, 0) is sampled half a pixel back: the mean of the 2 x 2 block.
    EXPECT_FLOAT_EQ(at(plain, 0, 0, 0), fourMean);
    EXPECT_FLOAT_EQ(at(plain, 0, 1, 1), fourMean);
    // With splat source (0, 0) also covers the corner cell itself, where its
    // sample position clamps to the image edge.
    EXPECT_FLOAT_EQ(at(splat, 0, 0, 0), at(src, 0, 0, 0));
}

TEST(EyeWarp, DepthZoomMagnifiesNearStructureAboutTheCentre)
{
    // Near disc at the centre, far background; zoom gain 1 with nothing else:
    // the disc (g = 0.5) grows by half about the image centre.
    const int n = 41;
    qve::Image src(n, n, 1, 0), depth(n, n, 1, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool inDisc = std::hypot(x - 20.5, y - 20.5) < 6.0;
            src.samples[std::size_t(y * n + x)] = inDisc ? 1.0f : 0.2f;
            depth.samples[std::size_t(y * n + x)] = inDisc ? 1.0f : 0.5f;
        }
    qve::Image out;
    qve::renderEyeZoomed(src, depth, out, 0.0, 0.5, 0.0, 0.0, 0.0, 1.0, -1.0, -1.0, true, nullptr);
    // Across the centre row the disc spans columns 15..26; about the centre
    // 20.5 its edges land at 20.5 + (15 - 20.5) * 1.5 = 12.25 and
    // 20.5 + (26 - 20.5) * 1.5 = 28.75, i.e. columns 12 and 29.
    int first = -1, last = -1;
    for (int x = 0; x < n; ++x)
        if (at(out, 0, x, 20) > 0.6f) {
            if (first < 0) first = x;
            last = x;
        }
    EXPECT_EQ(first, 12);
    EXPECT_EQ(last, 29);
    EXPECT_FLOAT_EQ(at(out, 0, 0, 0), 0.2f); // the far frame stays put
    EXPECT_FLOAT_EQ(at(out, 0, 20, 20), 1.0f);
}

TEST(EyeWarp, RenderEyeViewPicksTheWarpBySettings)
{
    // A fractional horizontal shift: the 1-D warp rounds whole pixels, the
    // 2-D warp resamples, so the two are told apart by their output.
    const qve::Image src = texturedSource(16, 6, 1);
    const qve::Image depth = squareDepth(16, 6, 5, 1, 10, 5, 0.5f, 0.8f);
    qve::Image oneDim, twoDim, viaView;
    qve::renderEye(src, depth, oneDim, 5.0, 0.5, 1.0, 0.0, {}, nullptr);
    qve::renderEyeZoomed(src, depth, twoDim, 5.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, true, nullptr);
    ASSERT_NE(oneDim.samples, twoDim.samples);
    qve::renderEyeView(src, depth, viaView, 5.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, false, nullptr);
    EXPECT_EQ(viaView.samples, oneDim.samples);
    qve::renderEyeView(src, depth, viaView, 5.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, true, nullptr);
    EXPECT_EQ(viaView.samples, twoDim.samples);
}

TEST(EyeWarp, TinyAndMismatchedInputsAreSafe)
{
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}};
    for (const Size& s : sizes) {
        const qve::Image src = texturedSource(s.w, s.h, 3);
        const qve::Image depth = squareDepth(s.w, s.h, 0, 0, 1, 1, 0.0f, 1.0f);
        qve::Image out, warped;
        qve::renderEye(src, depth, out, 50.0, 0.5, 1.0, 0.0, [](double) {}, &warped);
        EXPECT_EQ(out.width, s.w);
        qve::renderEyeZoomed(src, depth, out, 50.0, 0.5, 0.3, -0.7, 3.0, 2.0, -1.0, -1.0, true, &warped);
        EXPECT_EQ(out.samples.size(), src.samples.size());
        for (const float v : warped.samples) EXPECT_TRUE(v == -1.0f || (v >= 0.0f && v <= 1.0f));
    }
    // A depth map of another size displaces nothing instead of being read
    // past its end.
    const qve::Image src = texturedSource(9, 5, 3);
    const qve::Image small = flatDepth(3, 3, 1.0f);
    qve::Image out, warped;
    qve::renderEye(src, small, out, 30.0, 0.5, 1.0, 0.0, {}, &warped);
    EXPECT_EQ(out.samples, src.samples);
    EXPECT_EQ(warped.samples, flatDepth(9, 5, 0.5f).samples);
    qve::renderEyeZoomed(src, qve::Image(), out, 30.0, 0.5, 0.0, 1.0, 0.0, 0.0, -1.0, -1.0, false, nullptr);
    EXPECT_EQ(out.samples, src.samples);
    qve::renderEye(qve::Image(), small, out, 30.0, 0.5, 1.0, 0.0, {}, &warped);
    EXPECT_TRUE(out.empty());
}

TEST(EyeWarp, WarpingAnImageInPlaceMatchesWarpingACopy)
{
    const qve::Image src = texturedSource(12, 8, 3);
    const qve::Image depth = squareDepth(12, 8, 3, 2, 7, 6, 0.5f, 1.0f);
    qve::Image want, wantZoomed;
    qve::renderEye(src, depth, want, 8.0, 0.5, 1.0, 0.0, {}, nullptr);
    qve::renderEyeZoomed(src, depth, wantZoomed, 8.0, 0.5, 0.6, 0.8, 0.0, 0.3, -1.0, -1.0, true, nullptr);
    qve::Image img = src;
    qve::renderEye(img, depth, img, 8.0, 0.5, 1.0, 0.0, {}, nullptr);
    EXPECT_EQ(img.samples, want.samples);
    img = src;
    qve::renderEyeZoomed(img, depth, img, 8.0, 0.5, 0.6, 0.8, 0.0, 0.3, -1.0, -1.0, true, nullptr);
    EXPECT_EQ(img.samples, wantZoomed.samples);
    qve::Image d = depth, out;
    qve::renderEye(src, d, out, 8.0, 0.5, 1.0, 0.0, {}, &d); // warped depth over its own input
    EXPECT_EQ(out.samples, want.samples);
}

TEST(EyeWarp, ProgressReportsEverySixtyFourRows)
{
    const qve::Image src = texturedSource(3, 130, 1);
    const qve::Image depth = flatDepth(3, 130, 0.5f);
    std::vector<double> seen;
    qve::Image out;
    qve::renderEye(src, depth, out, 10.0, 0.5, 1.0, 0.0, [&](double p) { seen.push_back(p); }, nullptr);
    EXPECT_EQ(seen, (std::vector<double>{0.0, 64.0 / 130.0, 128.0 / 130.0}));
}

// --- star layer ------------------------------------------------------------

TEST(StarLayerComposite, LayerMovesByItsOwnDepthAndHidesBehindNearerStructureBelowTheLevel)
{
    const int w = 24, h = 6;
    qve::Image layer(w, h, 1, 0), layerDepth = flatDepth(w, h, 0.5f);
    // Two one-pixel stars on row 2, both at depth 0.75 (shift 0.5 * 16 * 0.25 = 2).
    layer.samples[std::size_t(2 * w + 4)] = 0.5f;
    layer.samples[std::size_t(2 * w + 16)] = 0.5f;
    layerDepth.samples[std::size_t(2 * w + 4)] = 0.75f;
    layerDepth.samples[std::size_t(2 * w + 16)] = 0.75f;
    // Scene structure at 0.9 over the left half of the view.
    qve::Image scene = flatDepth(w, h, 0.1f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 12; ++x) scene.samples[std::size_t(y * w + x)] = 0.9f;
    struct Case {
        float level;
        bool leftHidden;
    } cases[] = {{0.0f, false}, {0.8f, true}, {0.7f, false}};
    for (const Case& k : cases) {
        qve::Image view = flatDepth(w, h, 0.25f);
        qve::compositeStarLayer(layer, layerDepth, view, 16.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, &scene, k.level);
        EXPECT_FLOAT_EQ(at(view, 0, 6, 2), k.leftHidden ? 0.25f : 0.75f) << k.level;
        EXPECT_FLOAT_EQ(at(view, 0, 18, 2), 0.75f) << k.level;
        EXPECT_FLOAT_EQ(at(view, 0, 4, 2), 0.25f) << k.level;
    }
    // A layer of another size than the view is not composited.
    qve::Image view = flatDepth(w + 1, h, 0.25f);
    const std::vector<float> before = view.samples;
    qve::compositeStarLayer(layer, layerDepth, view, 16.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    EXPECT_EQ(view.samples, before);
}

// --- stereo pair -----------------------------------------------------------


TEST(RenderEyes, StarsMoveByTheirParallaxIndependentlyOfTheBackground)
{
    const int w = 30, h = 8;
    qve::Image src(w, h, 3, 1); // black sky
    const qve::Image depth = squareDepth(w, h, 0, 0, 15, h, 0.2f, 0.6f);
    qve::QVParams p;
    p.autoConvergence = false;
    p.convergence = 0.5f;
    p.parallaxAmount = 16.0f;
    const std::vector<qve::Star> stars{oneStar(10, 3, 1.0f, 0.5f), oneStar(20, 5, 0.25f, 0.5f)};
    qve::Image left, right;
    qve::renderEyes(src, depth, p, left, right, &stars, {}, nullptr, nullptr);
    // Star 0: 0.5 * 16 * 0.5 = 4 px; star 1: 0.5 * 16 * -0.25 = -2 px.
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(at(left, c, 14, 3), 0.5f);
        EXPECT_FLOAT_EQ(at(right, c, 6, 3), 0.5f);
        EXPECT_FLOAT_EQ(at(left, c, 18, 5), 0.5f);
        EXPECT_FLOAT_EQ(at(right, c, 22, 5), 0.5f);
    }
    float sum = 0.0f;
    for (const float v : left.samples) sum += v;
    EXPECT_FLOAT_EQ(sum, 3 * 1.0f);
}

TEST(RenderEyes, AutomaticConvergenceIsTheMedianDepth)
{
    // Three quarters of the map at 0.25, a near band at 1: the median bin is
    // 0.25's, so the background stays put and the band moves.
    const int w = 16, h = 8;
    const qve::Image src = texturedSource(w, h, 3);
    const qve::Image depth = squareDepth(w, h, 0, 0, w, 2, 0.25f, 1.0f);
    qve::QVParams p;
    p.autoConvergence = true;
    p.convergence = 0.9f; // ignored
    p.parallaxAmount = 4.0f;
    const double median = qve::medianDepth(depth);
    EXPECT_DOUBLE_EQ(median, (256 + 0.5) / 1024.0);
    qve::Image left, right;
    qve::renderEyes(src, depth, p, left, right, nullptr, {}, nullptr, nullptr);
    qve::Image wantLeft, wantRight;
    qve::renderEye(src, depth, wantLeft, 4.0, median, +1.0, 0.0, {}, nullptr);
    qve::renderEye(src, depth, wantRight, 4.0, median, -1.0, 0.0, {}, nullptr);
    EXPECT_EQ(left.samples, wantLeft.samples);
    EXPECT_EQ(right.samples, wantRight.samples);
    EXPECT_NE(left.samples, right.samples);
}

TEST(RenderEyes, StarLayerTakesPrecedenceOcclusionAppliesAndColourPostRuns)
{
    const int w = 20, h = 4;
    qve::Image src(w, h, 3, 1);
    const qve::Image depth = squareDepth(w, h, 0, 0, 10, h, 0.2f, 0.9f); // structure on the left
    qve::QVParams p;
    p.autoConvergence = false;
    p.convergence = 0.5f;
    p.parallaxAmount = 0.0f;
    p.starOcclusion = 0.6f;
    const std::vector<qve::Star> stars{oneStar(3, 1, 0.3f, 0.5f), oneStar(15, 1, 0.3f, 0.5f)};
    qve::Image layer(w, h, 3, 1), layerDepth = flatDepth(w, h, 0.3f);
    for (int c = 0; c < 3; ++c) {
        layer.samples[std::size_t(c) * layer.planeSize() + std::size_t(2 * w + 12)] = 0.25f;
        layer.samples[std::size_t(c) * layer.planeSize() + std::size_t(2 * w + 3)] = 0.25f; // behind the structure
    }

    qve::Image left, right;
    qve::renderEyes(src, depth, p, left, right, &stars, {}, nullptr, nullptr);
    EXPECT_FLOAT_EQ(at(left, 0, 3, 1), 0.0f);  // hidden behind the structure
    EXPECT_FLOAT_EQ(at(left, 0, 15, 1), 0.5f); // open sky
    EXPECT_FLOAT_EQ(at(right, 1, 15, 1), 0.5f);

    qve::renderEyes(src, depth, p, left, right, &stars, {}, &layer, &layerDepth);
    EXPECT_FLOAT_EQ(at(left, 0, 15, 1), 0.0f); // the list is not painted
    EXPECT_FLOAT_EQ(at(left, 2, 12, 2), 0.25f);
    EXPECT_FLOAT_EQ(at(right, 2, 12, 2), 0.25f);
    EXPECT_EQ(at(left, 0, 3, 2), 0.0f); // hidden by each eye's warped depth
    EXPECT_EQ(at(right, 0, 3, 2), 0.0f);

    // An empty layer image leaves the stars to the list.
    const qve::Image emptyLayer;
    qve::renderEyes(src, depth, p, left, right, &stars, {}, &emptyLayer, &layerDepth);
    EXPECT_FLOAT_EQ(at(left, 0, 15, 1), 0.5f);
    EXPECT_FLOAT_EQ(at(right, 0, 15, 1), 0.5f);

    p.postContrast = -1.0f; // maps everything to 0.5
    qve::renderEyes(src, depth, p, left, right, &stars, {}, nullptr, nullptr);
    for (const float v : right.samples) ASSERT_FLOAT_EQ(v, 0.5f);
}

// The pair is each eye's own warp (the left by +1, the right by -1) with its
// warped depth, whether the outputs are fresh, kept from a pair of another
// size, or the left one is the source itself; every flavour.
TEST(RenderEyes, BothEyesAreTheirOwnWarpsWithTheirWarpedDepths)
{
    struct Case {
        const char* what;
        int w, h, channels;
        DepthKind kind;
        float parallax, maxDisparity, occlusion;
        bool reuse;     // outputs kept from a pair of another size
        bool leftIsSource;
    } cases[] = {
        {"smooth colour pair", 203, 6, 3, DepthKind::Smooth, 30.0f, 0.0f, 0.0f, false, false},
        {"terraces with warped depths", 150, 5, 3, DepthKind::Terraces, 40.0f, 0.0f, 0.5f, false, false},
        {"grey noise, clamped, kept outputs", 77, 9, 1, DepthKind::Noise, 25.0f, 6.0f, 0.4f, true, false},
        {"four planes, a row off the view", 97, 3, 4, DepthKind::RowOffView, 10.0f, 0.0f, 0.3f, true, false},
        {"the left view is the source", 64, 4, 3, DepthKind::Terraces, 18.0f, 0.0f, 0.6f, false, true},
    };
    unsigned seed = 90;
    for (const Case& k : cases) {
        const qve::Image src = texturedSource(k.w, k.h, k.channels);
        const qve::Image depth = depthOfKind(k.kind, k.w, k.h, ++seed);
        qve::QVParams p;
        p.autoConvergence = false;
        p.convergence = 0.45f;
        p.parallaxAmount = k.parallax;
        p.maxDisparity = k.maxDisparity;
        p.starOcclusion = k.occlusion;
        ASSERT_TRUE(qve::isColorPostNeutral(p));
        forEachSimdFlavour([&] {
            qve::Image wantLeft, wantRight, wantLeftDepth, wantRightDepth;
            qve::renderEye(src, depth, wantLeft, p.parallaxAmount, p.convergence, +1.0, p.maxDisparity, {},
                           &wantLeftDepth);
            // A source that is the left view itself has become that view
            // when the right eye is made, one eye after the other.
            qve::renderEye(k.leftIsSource ? wantLeft : src, depth, wantRight, p.parallaxAmount, p.convergence, -1.0,
                           p.maxDisparity, {}, &wantRightDepth);
            qve::Image left = k.leftIsSource ? src : qve::Image(), right, leftDepth, rightDepth;
            if (k.reuse) {
                left = qve::Image(k.w + 3, k.h, k.channels, src.color);
                right = qve::Image(5, 5, 1, 0);
                leftDepth = qve::Image(k.w, k.h, 1, 0);
                rightDepth = qve::Image(k.w, k.h + 1, 1, 0);
            }
            const qve::Image& source = k.leftIsSource ? left : src;
            qve::renderEyes(source, depth, p, left, right, nullptr, {}, nullptr, nullptr, &leftDepth, &rightDepth);
            EXPECT_EQ(left.samples, wantLeft.samples) << k.what;
            EXPECT_EQ(right.samples, wantRight.samples) << k.what;
            EXPECT_EQ(left.width, k.w) << k.what;
            EXPECT_EQ(right.channels, k.channels) << k.what;
            if (k.occlusion > 0.0f) {
                ASSERT_EQ(leftDepth.samples.size(), wantLeftDepth.samples.size()) << k.what;
                ASSERT_EQ(rightDepth.samples.size(), wantRightDepth.samples.size()) << k.what;
                EXPECT_EQ(0, std::memcmp(leftDepth.samples.data(), wantLeftDepth.samples.data(),
                                         leftDepth.samples.size() * sizeof(float)))
                    << k.what;
                EXPECT_EQ(0, std::memcmp(rightDepth.samples.data(), wantRightDepth.samples.data(),
                                         rightDepth.samples.size() * sizeof(float)))
                    << k.what;
            }
        });
    }
}

TEST(RenderEyes, ProgressRunsThroughTheLeftThenTheRightEye)
{
    const qve::Image src = texturedSource(2, 100, 1);
    const qve::Image depth = flatDepth(2, 100, 0.5f);
    std::vector<double> seen;
    qve::Image left, right;
    qve::renderEyes(src, depth, qve::QVParams(), left, right, nullptr, [&](double v) { seen.push_back(v); },
                    nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.5 * 0.64, 0.5, 0.5 + 0.5 * 0.64}));
}

// --- depth levels --------------------------------------------------------------

TEST(DepthLevels, HistogramBinCentres)
{
    EXPECT_EQ(qve::medianDepth(qve::Image()), 0.5);
    EXPECT_EQ(qve::depthPercentile(qve::Image(), 0.9), 0.5);
    EXPECT_EQ(qve::medianDepth(qve::Image(4, 4, 0, 0)), 0.5);

    qve::Image d(10, 1, 1, 0);
    const float values[10] = {-0.5f, std::nanf(""), 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.8f, 1.0f, 7.0f};
    for (int i = 0; i < 10; ++i) d.samples[std::size_t(i)] = values[i];
    // Bins: 0, 0, 102, 204, 307, 409, 614, 819, 1023, 1023. Median target 5.
    EXPECT_DOUBLE_EQ(qve::medianDepth(d), 307.5 / 1024.0);
    struct Case {
        double fraction;
        double level;
    } cases[] = {{0.0, 0.5 / 1024}, {-3.0, 0.5 / 1024}, {0.2, 0.5 / 1024}, {0.3, 102.5 / 1024},
                 {0.85, 819.5 / 1024}, {1.0, 1023.5 / 1024}, {9.0, 1023.5 / 1024}, {std::nan(""), 1.0}};
    for (const Case& k : cases) EXPECT_DOUBLE_EQ(qve::depthPercentile(d, k.fraction), k.level) << k.fraction;
}

// Whole vectors of samples take the same bins as the one-at-a-time tail:
// every special value at every lane position, each flavour.
TEST(DepthLevels, EveryFlavourBinsLikeTheDefinition)
{
    const float specials[] = {-0.0f, 0.0f, -1e-30f, 1e-40f, std::nanf(""), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity(), 1e38f, 1023.0f / 1024.0f,
                              std::nextafter(1.0f, 0.0f), 1.0f, 0.5f, std::nextafter(0.5f, 0.0f), 3.0f / 1024.0f};
    const auto bin = [](float v) {
        const double b = double(v) * 1024.0;
        return !(b >= 0.0) ? 0 : b >= 1024.0 ? 1023 : int(b);
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> spread(-0.2f, 1.2f);
    qve::Image d(1000, 3, 1, 0);  // not a multiple of any chunk
    for (float& v : d.samples) v = spread(rng);
    for (std::size_t k = 0; k < d.samples.size(); k += 7) d.samples[k] = specials[(k / 7) % std::size(specials)];
    std::vector<int> order;
    for (float v : d.samples) order.push_back(bin(v));
    std::sort(order.begin(), order.end());
    const auto level = [&](std::size_t target) {
        return target == 0 ? 0.5 / 1024 : (order[target - 1] + 0.5) / 1024.0;
    };
    const std::size_t n = d.samples.size();
    forEachSimdFlavour([&] {
        EXPECT_DOUBLE_EQ(qve::medianDepth(d), level(n / 2));
        for (double fraction : {0.01, 0.25, 0.8, 0.999})
            EXPECT_DOUBLE_EQ(qve::depthPercentile(d, fraction), level(std::size_t(std::trunc(double(n) * fraction))))
                << fraction;
    });
}

TEST(ShiftStarPosition, FollowsTheWarpLawWithZoomScale)
{
    double x, y, s;
    qve::shiftStarPosition(10.0, 20.0, 0.75, 16.0, 0.5, -1.0, 0.0, 0.0, 0.0, -1.0, -1.0, x, y, s);
    EXPECT_DOUBLE_EQ(x, 8.0);
    EXPECT_DOUBLE_EQ(y, 20.0);
    EXPECT_DOUBLE_EQ(s, 1.0);
    // Zoom about a negative centre is taken as given (no image-centre default).
    qve::shiftStarPosition(10.0, 20.0, 1.0, 0.0, 0.5, 1.0, 0.0, 0.0, 2.0, -10.0, 0.0, x, y, s);
    EXPECT_DOUBLE_EQ(s, 2.0);
    EXPECT_DOUBLE_EQ(x, 30.0);
    EXPECT_DOUBLE_EQ(y, 40.0);
    // Far stars get no zoom push.
    qve::shiftStarPosition(10.0, 20.0, 0.25, 0.0, 0.5, 1.0, 0.0, 0.0, 2.0, 0.0, 0.0, x, y, s);
    EXPECT_DOUBLE_EQ(s, 1.0);
    EXPECT_DOUBLE_EQ(x, 10.0);
}

} // namespace

namespace {

// --- two-dimensional warp details -----------------------------------------

// One row, background at the convergence 0 (never moves), a run [a, b) of
// pixels so deep that they leave the image: the run becomes a hole whose
// pixels are filled only from warped cells within the search distance.
struct HoleCase {
    const char* what;
    double strength, dirX, zoomGain, zoomCenterX;
    int searchDistance;
    int a, b; // the run
    double maxDisparity = 0.0;
};

TEST(EyeWarpZoomed, HoleSearchReachesExactlyItsDistanceAlongTheMotionOrRadius)
{
    const int w = 260;
    qve::Image src(w, 1, 1, 0), depth(w, 1, 1, 0);
    for (int x = 0; x < w; ++x) src.samples[std::size_t(x)] = 0.25f + float(x) / 1024.0f;
    const HoleCase cases[] = {
        {"slow motion keeps the floor of 8", 4.0, 1.0, 0.0, -1.0, 8, 20, 240},
        {"motion: half the strength plus 4", 30.0, 1.0, 0.0, -1.0, 19, 20, 240},
        {"direction length counts", 10.0, 2.0, 0.0, -1.0, 14, 20, 240},
        {"capped at 96", 1000.0, 1.0, 0.0, -1.0, 96, 20, 240},
        {"both sides in reach", 4.0, 1.0, 0.0, -1.0, 8, 100, 110},
        // A comfort limit would hold the run in the image: a run without
        // depth (never warped) makes the hole instead.
        {"comfort limit: half of it plus 4", 30.0, 1.0, 0.0, -1.0, 9, 20, 240, 10.0},
        // Zoom about (0, 0): the radius of every pixel of row 0 points along
        // +x; ceil(sqrt(260^2 + 1) * 0.5 * 0.1) + 4 = 18.
        {"zoom: radial search over half the diagonal times the gain", 0.0, 0.0, 0.1, 0.0, 18, 20, 240},
    };
    for (const HoleCase& k : cases) {
        const int a = k.a, b = k.b;
        // Deep enough to leave the image whatever the strength or zoom.
        const float runDepth = k.maxDisparity > 0.0 ? std::nanf("")
                               : k.zoomGain != 0.0  ? 1000.0f
                                                    : float(4000.0 / k.strength);
        for (int x = 0; x < w; ++x) depth.samples[std::size_t(x)] = x >= a && x < b ? runDepth : 0.0f;
        qve::Image out, warped;
        qve::renderEyeZoomed(src, depth, out, k.strength, 0.0, k.dirX, 0.0, k.maxDisparity, k.zoomGain,
                             k.zoomCenterX, 0.0, false, &warped);
        for (int x = 0; x < w; ++x) {
            // Both neighbours lie at depth 0: the forward find (the first
            // column after the run) wins the tie.
            int from = x;
            if (x >= a && x < b) from = b - x <= k.searchDistance ? b : x - (a - 1) <= k.searchDistance ? a - 1 : -1;
            ASSERT_EQ(out.samples[std::size_t(x)], from < 0 ? 0.0f : src.samples[std::size_t(from)])
                << k.what << " column " << x;
            ASSERT_EQ(warped.samples[std::size_t(x)], from < 0 ? -1.0f : 0.0f) << k.what << " column " << x;
        }
    }
}

TEST(EyeWarpZoomed, ShrinkingZoomKeepsTheFirstPixelInRowOrderAndSamplesWithinOnePixelOfIt)
{
    // Zoom gain -0.75 about (0, 0) at depth 1: g = -0.75, k = 0.25, so column x
    // lands on floor(0.25 x + 0.5): cell 0 <- {0, 1}, cell 1 <- {2, 3, 4, 5},
    // cell 2 <- {6, 7}; the first of each wins. Output column x samples
    // u = x / k = 4x, clamped to within one pixel of its winner: cell 1 reads
    // column 3 (its winner 2 + 1), cell 2 column 7. Columns 3..7 are holes
    // filled along the radius from cell 2.
    const int w = 8;
    qve::Image src(w, 1, 1, 0);
    for (int x = 0; x < w; ++x) src.samples[std::size_t(x)] = 0.1f + 0.1f * float(x);
    const qve::Image depth = flatDepth(w, 1, 1.0f);
    qve::Image out, warped;
    qve::renderEyeZoomed(src, depth, out, 0.0, 0.0, 0.0, 0.0, 0.0, -0.75, 0.0, 0.0, false, &warped);
    const int shown[w] = {0, 3, 7, 7, 7, 7, 7, 7};
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(out.samples[std::size_t(x)], src.samples[std::size_t(shown[x])]) << x;
        EXPECT_EQ(warped.samples[std::size_t(x)], 1.0f) << x;
    }
}

TEST(StarLayerComposite, OcclusionMarginAndWarpChoiceFollowTheMotion)
{
    const int w = 16, h = 12;
    qve::Image layer(w, h, 1, 0), layerDepth = flatDepth(w, h, 0.3f);
    for (int y = 3; y < 9; ++y)
        for (int x = 4; x < 12; ++x) {
            layer.samples[std::size_t(y * w + x)] = 0.05f * float(x + y);
            layerDepth.samples[std::size_t(y * w + x)] = 0.8f;
        }
    // Stars at 0.3 are hidden only where the scene is nearer by more than
    // 0.001: 0.3005 does not hide them, 0.302 does.
    {
        qve::Image starOnly(w, h, 1, 0);
        starOnly.samples[std::size_t(w + 2)] = 0.5f;
        starOnly.samples[std::size_t(w + 9)] = 0.5f;
        qve::Image scene = flatDepth(w, h, 0.3005f);
        scene.samples[std::size_t(w + 9)] = 0.302f;
        qve::Image view(w, h, 1, 0);
        qve::compositeStarLayer(starOnly, flatDepth(w, h, 0.3f), view, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0,
                                &scene, 0.5f);
        EXPECT_EQ(at(view, 0, 2, 1), 0.5f);
        EXPECT_EQ(at(view, 0, 9, 1), 0.0f);
    }
    struct Case {
        const char* what;
        double dirX, dirY, zoom;
        bool twoDim, splat;
    } cases[] = {
        {"horizontal", 1.0, 0.0, 0.0, false, false},
        {"vertical part: 2-D without splat", 0.3, 0.9, 0.0, true, false},
        {"zoom: 2-D with splat", 0.0, 0.0, 1.3, true, true},
    };
    for (const Case& k : cases) {
        qve::Image warped;
        if (k.twoDim)
            qve::renderEyeZoomed(layer, layerDepth, warped, 6.0, 0.5, k.dirX, k.dirY, 0.0, k.zoom, -1.0, -1.0, k.splat,
                                 nullptr);
        else
            qve::renderEye(layer, layerDepth, warped, 6.0, 0.5, k.dirX, 0.0, {}, nullptr);
        qve::Image other;
        qve::renderEyeZoomed(layer, layerDepth, other, 6.0, 0.5, k.dirX, k.dirY, 0.0, k.zoom, -1.0, -1.0, !k.splat,
                             nullptr);
        ASSERT_NE(warped.samples, other.samples) << k.what; // the choice is visible
        qve::Image view = flatDepth(w, h, 0.6f);
        qve::compositeStarLayer(layer, layerDepth, view, 6.0, 0.5, k.dirX, k.dirY, 0.0, k.zoom, -1.0, -1.0, nullptr,
                                0.0f);
        for (std::size_t i = 0; i < view.samples.size(); ++i)
            ASSERT_EQ(view.samples[i], float(std::min(1.0, double(0.6f) + double(warped.samples[i])))) << k.what << " " << i;
    }
    // A 3-channel layer over a 4-channel view (the fourth takes the layer's
    // first channel): its faint background (depth 0.3, below the level 0.5)
    // is hidden on the left where the scene is at 0.9, its block (0.8) is not.
    qve::Image colourLayer(w, h, 3, 1);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < w * h; ++i)
            colourLayer.samples[std::size_t(c * w * h + i)] = (layer.samples[std::size_t(i)] + 0.1f) * 0.25f * float(c + 1);
    qve::Image scene(w, h, 1, 0);
    for (int i = 0; i < w * h; ++i) scene.samples[std::size_t(i)] = i % w < w / 2 ? 0.9f : 0.1f;
    qve::Image warped, starDepth;
    qve::renderEye(colourLayer, layerDepth, warped, 6.0, 0.5, -1.0, 0.0, {}, &starDepth);
    qve::Image view(w, h, 4, 0);
    std::fill(view.samples.begin(), view.samples.end(), 0.3f);
    qve::compositeStarLayer(colourLayer, layerDepth, view, 6.0, 0.5, -1.0, 0.0, 0.0, 0.0, -1.0, -1.0, &scene, 0.5f);
    int hiddenLight = 0;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < w * h; ++i) {
            const float sd = starDepth.samples[std::size_t(i)];
            const bool hidden = 0.5f > sd && scene.samples[std::size_t(i)] > sd + 0.001f;
            const float l = warped.samples[std::size_t((c < 3 ? c : 0) * w * h + i)];
            hiddenLight += hidden && l > 0.0f ? 1 : 0;
            ASSERT_EQ(view.samples[std::size_t(c * w * h + i)], hidden ? 0.3f : float(std::min(1.0, double(0.3f) + l)))
                << c << " " << i;
        }
    EXPECT_GT(hiddenLight, 20);
}

} // namespace

namespace {

TEST(StarLayerComposite, RowsWithoutStarsStillSaturateAndTheViewMayBeTheLayer)
{
    const int w = 10, h = 4;
    qve::Image layer(w, h, 3, 1), layerDepth = flatDepth(w, h, 0.5f);
    for (std::size_t i = 0; i < layer.samples.size(); ++i) layer.samples[i] = 0.01f * float(i % 37);
    // Row 1 of the layer lies so deep that all of it leaves the view.
    for (int x = 0; x < w; ++x) layerDepth.samples[std::size_t(w + x)] = 1e6f;
    qve::Image view(w, h, 3, 1);
    std::fill(view.samples.begin(), view.samples.end(), 1.5f); // above 1: every added sample saturates
    view.samples[std::size_t(w + 3)] = 0.25f;
    qve::compositeStarLayer(layer, layerDepth, view, 4.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    EXPECT_EQ(at(view, 0, 3, 1), 0.25f); // nothing landed on row 1: adds 0
    EXPECT_EQ(at(view, 0, 4, 1), 1.0f);
    for (const float v : view.samples) EXPECT_LE(v, 1.0f);

    qve::Image wantView = layer;
    qve::compositeStarLayer(layer, layerDepth, wantView, 4.0, 0.5, -1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    qve::Image self = layer;
    qve::compositeStarLayer(self, layerDepth, self, 4.0, 0.5, -1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    EXPECT_EQ(self.samples, wantView.samples);
    qve::Image depthAsView = layerDepth, want = layerDepth;
    qve::compositeStarLayer(layer, layerDepth, want, 4.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    qve::compositeStarLayer(layer, depthAsView, depthAsView, 4.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
    EXPECT_EQ(depthAsView.samples, want.samples);
}

} // namespace
