#include "engine/stereo_frames.h"

#include "engine/eye_renderer.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include "stereo_scene.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using stereoscene::at;
using stereoscene::oneStar;


qve::Image onePixel(std::initializer_list<float> values)
{
    qve::Image im(1, 1, int(values.size()), values.size() >= 3 ? 1 : 0);
    std::size_t c = 0;
    for (const float v : values) im.samples[c++] = v;
    return im;
}

struct Rgb {
    double r, g, b;
};

Rgb pixel(const qve::Image& im) { return {im.samples[0], im.samples[1], im.samples[2]}; }

TEST(ComposeAnaglyph, EveryModeMixesByItsTable)
{
    const qve::Image left = onePixel({0.8f, 0.4f, 0.2f});
    const qve::Image right = onePixel({0.1f, 0.6f, 0.9f});
    // grey(left) = 0.4968, grey(right) = 0.4847; mode 3 by the matrix rows.
    struct Case {
        int mode;
        Rgb want;
    } cases[] = {
        {0, {0.8, 0.6, 0.9}},       {1, {0.4968, 0.6, 0.9}},     {2, {0.4968, 0.4847, 0.4847}},
        {3, {0.5354, 0.4232, 0.9904}}, {7, {0.8, 0.6, 0.9}},     {-1, {0.8, 0.6, 0.9}},
    };
    for (const Case& k : cases) {
        qve::Image out;
        qve::composeAnaglyph(left, right, out, k.mode, 1.0, 1.0, 1.0);
        ASSERT_EQ(out.channels, 3);
        EXPECT_EQ(out.color, 1);
        const Rgb got = pixel(out);
        EXPECT_NEAR(got.r, k.want.r, 1e-6) << "mode " << k.mode;
        EXPECT_NEAR(got.g, k.want.g, 1e-6) << "mode " << k.mode;
        EXPECT_NEAR(got.b, k.want.b, 1e-6) << "mode " << k.mode;
    }
}

// Whole views (vectors and a tail, values beyond 0..1, infinities and
// NaNs) in every mode and vector flavour, in place too, against the
// per-pixel definition in double precision, bit for bit.
TEST(ComposeAnaglyph, WholeViewsMixLikeTheDefinitionInEveryVectorFlavour)
{
    const int w = 37, h = 5;
    qve::Image left(w, h, 3, 1), right(w, h, 3, 1);
    std::mt19937 rng(35);
    std::uniform_real_distribution<float> u(-0.3f, 1.4f);
    for (float& v : left.samples) v = u(rng);
    for (float& v : right.samples) v = u(rng);
    // Signalling and negative NaNs become quiet on the way through double
    // precision, signed zeros and subnormals keep their bits.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.0f, 1.0f,
                              std::numeric_limits<float>::signaling_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                              -0.0f, std::numeric_limits<float>::denorm_min(), -1e-40f,
                              std::numeric_limits<float>::max(), std::nextafter(1.0f, 2.0f)};
    for (std::size_t k = 0; k < std::size(specials); ++k) {
        left.samples[k * 41] = specials[k];
        right.samples[k * 43 + 5] = specials[k];
    }
    const auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    const auto grey = [](double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
    const std::size_t n = left.planeSize();
    const auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Glasses that change the colours, and plain ones (every gain 1).
    for (const std::array<double, 3> gains : {std::array<double, 3>{1.0, 0.9, 1.1}, std::array<double, 3>{1.0, 1.0, 1.0}})
    for (const int mode : {0, 1, 2, 3}) {
        std::vector<float> want(3 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const double Lr = left.samples[i], Lg = left.samples[n + i], Lb = left.samples[2 * n + i];
            const double Rr = right.samples[i], Rg = right.samples[n + i], Rb = right.samples[2 * n + i];
            double c[3] = {Lr, Rg, Rb};
            if (mode == 1) c[0] = grey(Lr, Lg, Lb);
            if (mode == 2) c[0] = grey(Lr, Lg, Lb), c[1] = c[2] = grey(Rr, Rg, Rb);
            if (mode == 3) {
                c[0] = 0.437 * Lr + 0.449 * Lg + 0.164 * Lb - 0.011 * Rr - 0.032 * Rg - 0.007 * Rb;
                c[1] = -0.062 * Lr - 0.062 * Lg - 0.024 * Lb + 0.377 * Rr + 0.761 * Rg + 0.009 * Rb;
                c[2] = -0.048 * Lr - 0.050 * Lg - 0.017 * Lb - 0.026 * Rr - 0.093 * Rg + 1.234 * Rb;
            }
            for (int k = 0; k < 3; ++k) want[std::size_t(k) * n + i] = unit(c[k] * gains[k]);
        }
        forEachSimdFlavour([&] {
            qve::Image out, inPlace = left, inRight = right;
            qve::composeAnaglyph(left, right, out, mode, gains[0], gains[1], gains[2]);
            qve::composeAnaglyph(inPlace, right, inPlace, mode, gains[0], gains[1], gains[2]);
            qve::composeAnaglyph(left, inRight, inRight, mode, gains[0], gains[1], gains[2]);
            int mismatches = 0;
            for (std::size_t i = 0; i < 3 * n; ++i)
                mismatches += !sameBits(out.samples[i], want[i]) + !sameBits(inPlace.samples[i], want[i]) +
                              !sameBits(inRight.samples[i], want[i]);
            EXPECT_EQ(mismatches, 0) << "mode " << mode << " gains " << gains[1];
        });
    }

    // A grey left view over a colour right view that is also the output:
    // the pair is read as grey, so the right view's first plane feeds both
    // cyan channels and is overwritten by the red one only after being read.
    qve::Image greyLeft(w, h, 1, 0);
    std::copy(left.samples.begin(), left.samples.begin() + std::ptrdiff_t(n), greyLeft.samples.begin());
    forEachSimdFlavour([&] {
        qve::Image inRight = right;
        qve::composeAnaglyph(greyLeft, inRight, inRight, 0, 1.0, 1.0, 1.0);
        int mismatches = 0;
        for (std::size_t i = 0; i < n; ++i)
            mismatches += !sameBits(inRight.samples[i], unit(greyLeft.samples[i])) +
                          !sameBits(inRight.samples[n + i], unit(right.samples[i])) +
                          !sameBits(inRight.samples[2 * n + i], unit(right.samples[i]));
        EXPECT_EQ(mismatches, 0);
    });
}

TEST(ComposeAnaglyph, GainsScaleThenClamp)
{
    const qve::Image left = onePixel({0.8f, 0.4f, 0.2f});
    const qve::Image right = onePixel({0.1f, 0.6f, 0.9f});
    qve::Image out;
    qve::composeAnaglyph(left, right, out, 0, 0.0, 1.0, 1.0);
    EXPECT_EQ(out.samples[0], 0.0f);
    EXPECT_FLOAT_EQ(out.samples[1], 0.6f);
    qve::composeAnaglyph(left, right, out, 0, 1.0, 3.0, 0.5);
    EXPECT_EQ(out.samples[1], 1.0f);
    EXPECT_FLOAT_EQ(out.samples[2], 0.45f);
    // The optimised matrix goes negative on a pure red right view: clamped to 0.
    qve::composeAnaglyph(onePixel({0, 0, 0}), onePixel({0, 0, 1}), out, 3, 1.0, 1.0, 1.0);
    EXPECT_EQ(out.samples[0], 0.0f);
    EXPECT_FLOAT_EQ(out.samples[2], 1.0f);
}

TEST(ComposeAnaglyph, GreyAndMismatchedViews)
{
    qve::Image out;
    qve::composeAnaglyph(onePixel({0.3f}), onePixel({0.7f}), out, 0, 1.0, 1.0, 1.0);
    ASSERT_EQ(out.channels, 3);
    EXPECT_FLOAT_EQ(out.samples[0], 0.3f);
    EXPECT_FLOAT_EQ(out.samples[1], 0.7f);
    EXPECT_FLOAT_EQ(out.samples[2], 0.7f);
    // A grey right view beside a colour left one is read as grey.
    qve::composeAnaglyph(onePixel({0.3f, 0.2f, 0.1f}), onePixel({0.7f}), out, 0, 1.0, 1.0, 1.0);
    EXPECT_FLOAT_EQ(out.samples[1], 0.7f);
    EXPECT_FLOAT_EQ(out.samples[2], 0.7f);
    // Views of different sizes give black at the left view's size.
    qve::composeAnaglyph(qve::Image(4, 3, 1), qve::Image(2, 2, 1), out, 0, 1.0, 1.0, 1.0);
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 3);
    for (const float v : out.samples) EXPECT_EQ(v, 0.0f);
}

TEST(ComposeAnaglyph, OutputMayBeOneOfTheViews)
{
    const qve::Image left = onePixel({0.8f, 0.4f, 0.2f});
    const qve::Image right = onePixel({0.1f, 0.6f, 0.9f});
    qve::Image want;
    qve::composeAnaglyph(left, right, want, 3, 1.0, 0.9, 1.1);
    qve::Image inPlace = left;
    qve::composeAnaglyph(inPlace, right, inPlace, 3, 1.0, 0.9, 1.1);
    EXPECT_EQ(inPlace.samples, want.samples);
    inPlace = right;
    qve::composeAnaglyph(left, inPlace, inPlace, 3, 1.0, 0.9, 1.1);
    EXPECT_EQ(inPlace.samples, want.samples);
    // A grey view re-dimensioned as the colour output is read first.
    qve::Image grey = onePixel({0.3f});
    qve::composeAnaglyph(grey, onePixel({0.7f}), grey, 0, 1.0, 1.0, 1.0);
    ASSERT_EQ(grey.channels, 3);
    EXPECT_FLOAT_EQ(grey.samples[0], 0.3f);
    EXPECT_FLOAT_EQ(grey.samples[1], 0.7f);
}

// A textured source with a near square: background at the convergence 0.5,
// square [6, 10) x [2, 5) at depth 1, so each eye moves it by
// 0.5 * 8 * 0.5 = 2 pixels.
struct Scene {
    qve::Image source;
    qve::Image depth;
    qve::QVParams params;
};

Scene squareScene(int channels)
{
    Scene s;
    const int w = 16, h = 7;
    s.source = qve::Image(w, h, channels, channels >= 3 ? 1 : 0);
    s.depth = qve::Image(w, h, 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool sq = x >= 6 && x < 10 && y >= 2 && y < 5;
            s.depth.samples[std::size_t(y * w + x)] = sq ? 1.0f : 0.5f;
            for (int c = 0; c < channels; ++c)
                s.source.samples[std::size_t(c) * s.source.planeSize() + std::size_t(y * w + x)] =
                    (sq ? 0.5f : 0.0f) + 0.01f * float(x) + 0.1f * float(c);
        }
    s.params.autoConvergence = false;
    s.params.convergence = 0.5f;
    s.params.parallaxAmount = 8.0f;
    return s;
}

// Column where the square's left edge shows on row 3 of plane c in [x0, x0 + w).
int squareLeftEdge(const qve::Image& im, int c, int x0, int w, float base)
{
    for (int x = x0; x < x0 + w; ++x)
        if (at(im, c, x, 3) - base - 0.01f * float(x - x0) > 0.25f) return x - x0;
    return -1;
}

TEST(RenderAnaglyph, RedShowsTheLeftEyeAndCyanTheRightUnlessSwapped)
{
    Scene s = squareScene(3);
    for (const bool swap : {false, true}) {
        s.params.swapEyes = swap;
        qve::Image out;
        qve::renderAnaglyph(s.source, s.depth, s.params, out, nullptr, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        ASSERT_EQ(out.width, 16);
        ASSERT_EQ(out.channels, 3);
        // Left eye: square at 8; right eye: square at 4.
        const int redEdge = squareLeftEdge(out, 0, 0, 16, 0.0f);
        const int cyanEdge = squareLeftEdge(out, 1, 0, 16, 0.1f);
        EXPECT_EQ(redEdge, swap ? 4 : 8);
        EXPECT_EQ(cyanEdge, swap ? 8 : 4);
    }
    // Whatever an output image held before does not leak into the render.
    for (const bool swap : {false, true}) {
        s.params.swapEyes = swap;
        qve::Image fresh, reused = s.source;
        std::fill(reused.samples.begin(), reused.samples.end(), 0.77f);
        qve::renderAnaglyph(s.source, s.depth, s.params, fresh, nullptr, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        qve::renderAnaglyph(s.source, s.depth, s.params, reused, nullptr, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        EXPECT_EQ(reused.samples, fresh.samples);
        // The source itself as output: the eyes are rendered from it first.
        qve::Image self = s.source;
        qve::renderAnaglyph(self, s.depth, s.params, self, nullptr, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        EXPECT_EQ(self.samples, fresh.samples);
    }
    s.params.swapEyes = false;
    s.params.anaglyphMode = 2;
    qve::Image grey;
    qve::renderAnaglyph(s.source, s.depth, s.params, grey, nullptr, {}, nullptr, nullptr, 1.0, 0.0, 1.0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(at(grey, 1, x, 3), 0.0f);
    EXPECT_FLOAT_EQ(at(grey, 2, 0, 0), float(0.299 * 0.0 + 0.587 * 0.1f + 0.114 * 0.2f));
}

// Eye views, warped depths and outputs kept between renders (stale values,
// other shapes, one scratch shared by both renders and by grey and colour
// sources, star occlusion on and off) give the pictures of fresh renders.
TEST(StereoScratch, KeptViewsAndOutputsRenderLikeFreshOnes)
{
    qve::StereoScratch scratch;
    qve::Image anaglyph, pair;
    // One star behind the square (hidden where the square is nearer), one in
    // open sky.
    const std::vector<qve::Star> stars{oneStar(7, 3, 0.3f, 0.9f), oneStar(2, 3, 0.9f, 0.9f)};
    for (const float occlusion : {0.0f, 0.5f}) {
        for (const int channels : {3, 1, 3, 4}) {
            for (const bool swap : {false, true}) {
                Scene s = squareScene(channels);
                s.params.swapEyes = swap;
                s.params.starOcclusion = occlusion;
                for (qve::Image* stale : {&scratch.left, &scratch.right, &scratch.leftDepth, &scratch.rightDepth,
                                          &anaglyph, &pair})
                    std::fill(stale->samples.begin(), stale->samples.end(), 0.77f);
                qve::Image freshAnaglyph, freshPair;
                qve::renderAnaglyph(s.source, s.depth, s.params, freshAnaglyph, &stars, {}, nullptr, nullptr, 1.0,
                                    1.0, 1.0);
                qve::renderSideBySide(s.source, s.depth, s.params, freshPair, &stars, {}, nullptr, nullptr);
                qve::renderAnaglyph(s.source, s.depth, s.params, anaglyph, &stars, {}, nullptr, nullptr, 1.0, 1.0,
                                    1.0, &scratch);
                qve::renderSideBySide(s.source, s.depth, s.params, pair, &stars, {}, nullptr, nullptr, &scratch);
                EXPECT_EQ(anaglyph.samples, freshAnaglyph.samples)
                    << channels << " planes, swap " << swap << ", occlusion " << occlusion;
                EXPECT_EQ(pair.samples, freshPair.samples)
                    << channels << " planes, swap " << swap << ", occlusion " << occlusion;
                EXPECT_EQ(pair.channels, freshPair.channels);
                EXPECT_EQ(pair.color, freshPair.color);
            }
        }
        EXPECT_EQ(scratch.leftDepth.empty(), occlusion == 0.0f) << "the warped depths are made in the scratch";
    }
    // Occlusion does hide a star behind the square (no parallax: it stays on it).
    Scene s = squareScene(3);
    s.params.parallaxAmount = 0.0f;
    qve::Image open, occluded;
    qve::renderAnaglyph(s.source, s.depth, s.params, open, &stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
    s.params.starOcclusion = 0.5f;
    qve::renderAnaglyph(s.source, s.depth, s.params, occluded, &stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
    EXPECT_NE(open.samples, occluded.samples);
}

TEST(RenderSideBySide, PlacesTheEyesInTheirHalvesWithTheSourceChannels)
{
    struct Case {
        int channels;
        bool swap;
        int outChannels, outColor;
    } cases[] = {{1, false, 1, 0}, {1, true, 1, 0}, {3, false, 3, 1}, {4, true, 3, 1}};
    for (const Case& k : cases) {
        Scene s = squareScene(k.channels);
        s.params.swapEyes = k.swap;
        qve::Image out;
        qve::renderSideBySide(s.source, s.depth, s.params, out, nullptr, {}, nullptr, nullptr);
        ASSERT_EQ(out.width, 32);
        ASSERT_EQ(out.height, 7);
        ASSERT_EQ(out.channels, k.outChannels);
        EXPECT_EQ(out.color, k.outColor);
        for (int c = 0; c < out.channels; ++c) {
            const float base = 0.1f * float(c);
            EXPECT_EQ(squareLeftEdge(out, c, 0, 16, base), k.swap ? 4 : 8) << k.channels;
            EXPECT_EQ(squareLeftEdge(out, c, 16, 16, base), k.swap ? 8 : 4) << k.channels;
        }
    }
}

TEST(AssembleStereoPair, ResizesPacksAndFillsThreeChannels)
{
    qve::Image first(4, 2, 3, 1);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i) first.samples[std::size_t(c * 8 + i)] = float(c) + float(i % 4) / 8.0f;
    qve::Image second(2, 1, 1, 0);
    second.samples = {0.25f, 0.75f};

    qve::Image out;
    qve::assembleStereoPair(first, second, out, true, 2, 1);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 1);
    ASSERT_EQ(out.channels, 3);
    EXPECT_EQ(out.color, 1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(at(out, c, 0, 0), float(c) + 0.5f / 8.0f); // mean of columns 0, 1 on both rows
        EXPECT_FLOAT_EQ(at(out, c, 1, 0), float(c) + 2.5f / 8.0f);
        EXPECT_FLOAT_EQ(at(out, c, 2, 0), 0.25f); // the grey view fills every channel
        EXPECT_FLOAT_EQ(at(out, c, 3, 0), 0.75f);
    }

    qve::assembleStereoPair(second, second, out, false, 2, 1);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    EXPECT_FLOAT_EQ(at(out, 1, 1, 0), 0.75f);
    EXPECT_FLOAT_EQ(at(out, 1, 1, 1), 0.75f);

    // Either view may be the output itself.
    qve::Image want, self = second;
    qve::assembleStereoPair(first, second, want, true, 2, 1);
    qve::assembleStereoPair(first, self, self, true, 2, 1);
    EXPECT_EQ(self.samples, want.samples);
    qve::Image firstEye = want;
    const qve::Image firstCopy = firstEye;
    qve::assembleStereoPair(firstCopy, second, want, false, 4, 1);
    qve::assembleStereoPair(firstEye, second, firstEye, false, 4, 1);
    EXPECT_EQ(firstEye.samples, want.samples);
    EXPECT_FLOAT_EQ(at(firstEye, 0, 0, 0), 0.5f / 8.0f);

    // A view of the eye size without channels stays black; eye size 0 is empty.
    qve::assembleStereoPair(qve::Image(2, 1, 0, 0), second, out, true, 2, 1);
    EXPECT_EQ(at(out, 0, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(at(out, 0, 3, 0), 0.75f);
    qve::assembleStereoPair(first, second, out, true, 0, 0);
    EXPECT_TRUE(out.empty());
}

// --- wiggle ------------------------------------------------------------------


qve::Image wiggle(const Scene& s, int frame, int frames, double amplitude, double eyeOffset = 0.0,
                  const std::vector<qve::Star>* stars = nullptr)
{
    qve::Image out;
    qve::renderWiggleFrame(s.source, s.depth, frame, frames, amplitude, 0.5, s.params, out, stars, nullptr, nullptr,
                           eyeOffset);
    return out;
}

TEST(WiggleFrame, LinearSweepOffsetsByPhase)
{
    Scene s = squareScene(1);
    // Amplitude 1 moves as far as one eye of the stereo pair: 2 pixels.
    struct Case {
        int frame, frames;
        double amplitude, eyeOffset;
        bool swap;
        int edge; // the square's left edge, 6 at rest
    } cases[] = {
        {0, 8, 1.0, 0.0, false, 6},  // frame 0: offset 0
        {2, 8, 1.0, 0.0, false, 8},  // a quarter period: the full amplitude
        {2, 8, 2.0, 0.0, false, 10},
        {6, 8, 1.0, 0.0, false, 4},  // three quarters: the other way
        {2, 8, 1.0, 0.0, true, 4},   // swapped eyes negate the sweep
        {0, 8, 1.0, 1.0, false, 8},  // left eye of a stereo animation
        {0, 8, 1.0, -1.0, false, 4}, // right eye
        {3, 0, 5.0, 0.0, false, 6},  // no frames: phase 0 every time
        {3, -4, 5.0, 0.0, false, 6},
        {2, 8, 0.0, 0.0, false, 6},  // zero amplitude
    };
    for (const Case& k : cases) {
        s.params.swapEyes = k.swap;
        const qve::Image out = wiggle(s, k.frame, k.frames, k.amplitude, k.eyeOffset);
        EXPECT_EQ(squareLeftEdge(out, 0, 0, 16, 0.0f), k.edge) << k.frame << "/" << k.frames;
    }
    s.params.swapEyes = false;
    EXPECT_EQ(wiggle(s, 0, 8, 1.0).samples, s.source.samples);
    EXPECT_EQ(wiggle(s, 5, 0, 3.0).samples, s.source.samples);
}

TEST(WiggleFrame, HorizontalPathsUseTheOneDimensionalWarpAndOthersTheTwoDimensional)
{
    // A fractional displacement separates the two warps: the 1-D warp rounds
    // to whole pixels, the 2-D one resamples.
    Scene s = squareScene(1);
    s.params.parallaxAmount = 5.0f; // amplitude 1: 0.5 * 5 * 0.5 = 1.25 px
    const double strength = 5.0;
    auto oneDim = [&](double dir) {
        qve::Image o;
        qve::renderEye(s.source, s.depth, o, strength, 0.5, dir, 0.0, {}, nullptr);
        return o.samples;
    };
    auto twoDim = [&](double dx, double dy) {
        qve::Image o;
        qve::renderEyeZoomed(s.source, s.depth, o, strength, 0.5, dx, dy, 0.0, 0.0, -1.0, -1.0, false, nullptr);
        return o.samples;
    };
    ASSERT_NE(oneDim(1.0), twoDim(1.0, 1e-12));

    s.params.wigglePathAngle = 0.0f;
    EXPECT_EQ(wiggle(s, 2, 8, 1.0).samples, oneDim(1.0));
    // 180 and 360 degrees are horizontal too, although sin(pi) is not 0.
    s.params.wigglePathAngle = 180.0f;
    EXPECT_EQ(wiggle(s, 2, 8, 1.0).samples, oneDim(-1.0));
    s.params.wigglePathAngle = 360.0f;
    EXPECT_EQ(wiggle(s, 2, 8, 1.0).samples, oneDim(1.0));
    // A diagonal path moves both ways.
    s.params.wigglePathAngle = 45.0f;
    const double c45 = std::cos(45.0 * M_PI / 180.0), s45 = std::sin(45.0 * M_PI / 180.0);
    EXPECT_EQ(wiggle(s, 2, 8, 1.0).samples, twoDim(c45, s45));

    // Circular: frame 0 is (amplitude, 0) on the 1-D warp; other frames 2-D.
    s.params.wigglePathAngle = 0.0f;
    s.params.wiggleCircular = true;
    EXPECT_EQ(wiggle(s, 0, 8, 1.0).samples, oneDim(1.0));
    const double phi = 1 * (2.0 * M_PI) / 8;
    EXPECT_EQ(wiggle(s, 1, 8, 1.0).samples, twoDim(std::cos(phi), std::sin(phi)));
    const double half = 4 * (2.0 * M_PI) / 8; // sin(pi) is not exactly 0
    EXPECT_EQ(wiggle(s, 4, 8, 1.0).samples, twoDim(std::cos(half), std::sin(half)));
}

TEST(WiggleFrame, VerticalPathMovesRowsAndStarsFollowTheirOwnDepth)
{
    Scene s = squareScene(1);
    s.params.wigglePathAngle = 90.0f;
    const std::vector<qve::Star> stars{oneStar(13, 1, 1.0f, 0.5f)};
    const qve::Image out = wiggle(s, 2, 8, 0.5, 0.0, &stars); // 0.5 * 0.5 * 8 * 0.5 = 1 row down
    // The square's top row moves from 2 to 3, column 7 as the probe.
    EXPECT_NEAR(at(out, 0, 7, 2), at(s.source, 0, 7, 1), 1e-6); // uncovered: background above
    EXPECT_NEAR(at(out, 0, 7, 3), at(s.source, 0, 7, 2), 1e-6);
    // The star (depth 1) moves one row down as well, added to the background.
    EXPECT_NEAR(at(out, 0, 13, 2) - at(s.source, 0, 13, 2), 0.5f, 1e-6);
    EXPECT_NEAR(at(out, 0, 13, 1), at(s.source, 0, 13, 1), 1e-6);
}

TEST(WiggleFrame, ColourPostIsApplied)
{
    Scene s = squareScene(3);
    s.params.postContrast = -1.0f;
    const qve::Image out = wiggle(s, 1, 8, 1.0);
    for (const float v : out.samples) ASSERT_FLOAT_EQ(v, 0.5f);
}

TEST(StereoOutputs, TinyImagesAreSafe)
{
    for (const int w : {1, 2}) {
        Scene s;
        s.source = qve::Image(w, 1, 3, 1);
        s.depth = qve::Image(w, 1, 1, 0);
        s.depth.samples[0] = 1.0f;
        s.params.parallaxAmount = 100.0f;
        s.params.starOcclusion = 0.5f;
        const std::vector<qve::Star> stars{oneStar(0, 0, 0.2f, 0.5f)};
        qve::Image out;
        qve::renderAnaglyph(s.source, s.depth, s.params, out, &stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        EXPECT_EQ(out.width, w);
        qve::renderSideBySide(s.source, s.depth, s.params, out, &stars, {}, nullptr, nullptr);
        EXPECT_EQ(out.width, 2 * w);
        s.params.wiggleCircular = true;
        qve::renderWiggleFrame(s.source, s.depth, 1, 3, 2.0, 0.5, s.params, out, &stars, nullptr, nullptr, 0.0);
        EXPECT_EQ(out.width, w);
    }
    qve::Image out;
    qve::renderAnaglyph(qve::Image(), qve::Image(), qve::QVParams(), out, nullptr, {}, nullptr, nullptr, 1, 1, 1);
    EXPECT_TRUE(out.empty());
}

} // namespace

namespace {

TEST(WiggleFrame, StarLayerFollowsTheWholeOffsetAndHidesBehindTheWarpedScene)
{
    // Vertical path, a quarter period, amplitude 0.5: the square (depth 1)
    // moves one row down, from rows 2..4 to 3..5; swapped eyes move it up.
    Scene s = squareScene(1);
    for (float& d : s.depth.samples)
        if (d < 0.9f) d = 0.2f; // the background behind the stars
    s.params.wigglePathAngle = 90.0f;
    s.params.starOcclusion = 0.5f;
    const int w = 16;
    qve::Image layer(w, 7, 1, 0), layerDepth(w, 7, 1, 0);
    std::fill(layerDepth.samples.begin(), layerDepth.samples.end(), 0.3f);
    layer.samples[std::size_t(3 * w + 7)] = 0.5f;  // behind the moved square
    layer.samples[std::size_t(3 * w + 13)] = 0.5f; // in front of the background
    layer.samples[std::size_t(3 * w + 2)] = 0.5f;  // a near star, moving with the square
    layerDepth.samples[std::size_t(3 * w + 2)] = 1.0f;
    const std::vector<qve::Star> ignored{oneStar(11, 1, 1.0f, 0.9f)}; // the layer takes precedence
    for (const bool swap : {false, true}) {
        s.params.swapEyes = swap;
        qve::Image base, out;
        qve::renderWiggleFrame(s.source, s.depth, 2, 8, 0.5, 0.5, s.params, base, nullptr, nullptr, nullptr, 0.0);
        qve::renderWiggleFrame(s.source, s.depth, 2, 8, 0.5, 0.5, s.params, out, &ignored, &layer, &layerDepth, 0.0);
        EXPECT_EQ(at(out, 0, 7, 3), at(base, 0, 7, 3)) << swap;
        if (!swap) {
            EXPECT_GT(at(out, 0, 13, 3), at(base, 0, 13, 3) + 0.1f);
        }
        EXPECT_NEAR(at(out, 0, 2, swap ? 2 : 4) - at(base, 0, 2, swap ? 2 : 4), 0.5f, 1e-6) << swap;
        for (int y = 0; y < 7; ++y) EXPECT_LT(at(out, 0, 11, y) - at(base, 0, 11, y), 0.5f) << swap;
    }
}

} // namespace
