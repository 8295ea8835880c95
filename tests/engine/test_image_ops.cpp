#include "engine/image_ops.h"
#include "stars/fnv_hash.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using qve::Image;

namespace {

Image randomImage(int w, int h, int channels, unsigned seed) {
    Image img(w, h, channels, channels >= 3 ? 1 : 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.25f, 1.25f);
    for (float& v : img.samples) v = dist(rng);
    return img;
}

bool sameBits(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

// The kernel exactly as the blur must build it: double taps stored as
// float, then scaled by the float of 1 / (sum of the double taps).
std::vector<float> kernel(float sigma, int radius) {
    const double s = sigma;
    std::vector<float> taps;
    double sum = 0.0;
    for (int k = -radius; k <= radius; ++k) {
        const double v = std::exp(-double(k) * double(k) / (2.0 * s * s));
        taps.push_back(float(v));
        sum += v;
    }
    const float norm = float(1.0 / sum);
    for (float& t : taps) t *= norm;
    return taps;
}

// Straight from the definition: horizontal then vertical pass per plane,
// edges clamped, each sum over t = -R..R in order, in single precision.
void referenceBlur(Image& img, float sigma, int radius) {
    const std::vector<float> taps = kernel(sigma, radius);
    const int w = img.width, h = img.height;
    std::vector<float> tmp(size_t(w) * size_t(h));
    for (int c = 0; c < img.channels; ++c) {
        float* p = img.plane(c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float acc = 0.0f;
                for (int t = -radius; t <= radius; ++t)
                    acc += taps[size_t(t + radius)] * p[size_t(y) * w + std::clamp(x + t, 0, w - 1)];
                tmp[size_t(y) * w + x] = acc;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float acc = 0.0f;
                for (int t = -radius; t <= radius; ++t)
                    acc += taps[size_t(t + radius)] * tmp[size_t(std::clamp(y + t, 0, h - 1)) * w + x];
                p[size_t(y) * w + x] = acc;
            }
    }
}

// Half-width of the non-zero response to one bright sample in a row long
// enough that the kernel never meets an edge.
int measuredRadius(float sigma, float eps) {
    const int w = 301, centre = 150;
    Image img(w, 1, 1, 0);
    img.samples[centre] = 1.0f;
    qve::gaussianBlur(img, sigma, eps);
    int first = w, last = -1;
    for (int x = 0; x < w; ++x)
        if (img.samples[size_t(x)] != 0.0f) {
            first = std::min(first, x);
            last = x;
        }
    EXPECT_EQ(centre - first, last - centre);
    return last - centre;
}

} // namespace

// ---------------------------------------------------------------- resize

TEST(ResizeImage, ShrinkTakesBlockMeans) {
    Image src(4, 4, 1, 0);
    for (int i = 0; i < 16; ++i) src.samples[size_t(i)] = float(i);
    Image out;
    qve::resizeImage(src, 2, 2, out);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    ASSERT_EQ(out.channels, 1);
    EXPECT_EQ(out.samples, (std::vector<float>{2.5f, 4.5f, 10.5f, 12.5f}));
}

TEST(ResizeImage, BlockBoundariesFollowIntegerDivision) {
    struct Case {
        std::vector<float> row;
        int newWidth;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // Enlarging: one-sample blocks, nearest-neighbour repetition.
        {{3.0f, 7.0f}, 5, {3.0f, 3.0f, 3.0f, 7.0f, 7.0f}},
        // 3 -> 2: blocks [0, 1) and [1, 3).
        {{1.0f, 2.0f, 6.0f}, 2, {1.0f, 4.0f}},
        // 5 -> 3: blocks [0, 1), [1, 3), [3, 5).
        {{1.0f, 2.0f, 4.0f, 8.0f, 16.0f}, 3, {1.0f, 3.0f, 12.0f}},
        // 5 -> 1: the mean of everything.
        {{1.0f, 2.0f, 4.0f, 8.0f, 16.0f}, 1, {6.2f}},
        // Accumulated in double: in float the three 1s would vanish
        // against 2^24.
        {{16777216.0f, 1.0f, 1.0f, 1.0f}, 1, {4194304.75f}},
    };
    for (const Case& c : cases) {
        Image src(int(c.row.size()), 1, 1, 0);
        src.samples = c.row;
        Image out;
        qve::resizeImage(src, c.newWidth, 1, out);
        EXPECT_EQ(out.samples, c.expected) << "to width " << c.newWidth;
    }

    // Rows divide the same way as columns: 1 x 3 -> 1 x 2.
    Image col(1, 3, 1, 0);
    col.samples = {1.0f, 2.0f, 6.0f};
    Image out;
    qve::resizeImage(col, 1, 2, out);
    EXPECT_EQ(out.samples, (std::vector<float>{1.0f, 4.0f}));
}

TEST(ResizeImage, MatchesCellByCellMeans) {
    struct Case {
        int w, h, w2, h2;
    };
    // Uniform block widths 1 to 5, uneven blocks, enlarging, and a ratio
    // just below one.
    const Case cases[] = {{6, 13, 6, 3},  {16, 13, 8, 4}, {27, 13, 9, 3}, {48, 13, 12, 3},
                          {50, 13, 10, 2}, {20, 13, 7, 3}, {3, 4, 5, 9},   {40, 13, 37, 11}};
    for (const Case& c : cases) {
        const Image src = randomImage(c.w, c.h, 1, unsigned(c.w * 31 + c.h2));
        forEachSimdFlavour([&] {
        Image out;
        qve::resizeImage(src, c.w2, c.h2, out);
        size_t mismatches = 0;
        for (int i = 0; i < c.h2; ++i)
            for (int j = 0; j < c.w2; ++j) {
                const int64_t y0 = int64_t(i) * c.h / c.h2, x0 = int64_t(j) * c.w / c.w2;
                const int64_t y1 = std::min<int64_t>(std::max(int64_t(i + 1) * c.h / c.h2, y0 + 1), c.h);
                const int64_t x1 = std::min<int64_t>(std::max(int64_t(j + 1) * c.w / c.w2, x0 + 1), c.w);
                double sum = 0.0;
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x) sum += src.samples[size_t(y * c.w + x)];
                mismatches += !sameBits(out.samples[size_t(i) * c.w2 + j], float(sum / double((y1 - y0) * (x1 - x0))));
            }
        EXPECT_EQ(mismatches, 0u) << c.w << " x " << c.h << " -> " << c.w2 << " x " << c.h2;
        });
    }
}

TEST(ResizeImage, ChannelCountAndColourFlagOfTheOutput) {
    struct Case {
        int channels, color;
        int newW, newH;
        int outChannels, outColor;
    };
    const Case cases[] = {
        {1, 0, 2, 2, 1, 0}, {2, 5, 2, 2, 1, 0}, {3, 1, 2, 2, 3, 1}, {4, 0, 2, 2, 3, 1},
        {3, 0, 2, 2, 3, 1},
        // Unchanged size: an exact copy, planes and flag included.
        {2, 5, 4, 4, 2, 5}, {4, 0, 4, 4, 4, 0},
    };
    for (const Case& c : cases) {
        Image src = randomImage(4, 4, c.channels, 7);
        src.color = c.color;
        Image out;
        qve::resizeImage(src, c.newW, c.newH, out);
        EXPECT_EQ(out.channels, c.outChannels) << c.channels << " planes";
        EXPECT_EQ(out.color, c.outColor) << c.channels << " planes";
        ASSERT_EQ(out.samples.size(), size_t(c.newW) * c.newH * c.outChannels);
        if (c.newW == 4) {
            EXPECT_EQ(out.samples, src.samples);
            continue;
        }
        // Each output plane comes from the source plane of the same index.
        for (int p = 0; p < c.outChannels; ++p) {
            const float* s = src.plane(p);
            const double mean = (double(s[0]) + s[1] + s[4] + s[5]) / 4.0;
            EXPECT_EQ(out.plane(p)[0], float(mean)) << "plane " << p;
        }
    }
}

TEST(ResizeImage, NonPositiveSizeGivesEmptyOutput) {
    const Image src = randomImage(5, 4, 3, 3);
    for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, 4}, std::pair{-1, -1}}) {
        Image out = randomImage(2, 2, 1, 1);
        qve::resizeImage(src, w, h, out);
        EXPECT_TRUE(out.empty()) << w << " x " << h;
        EXPECT_TRUE(out.samples.empty());
    }
}

TEST(ResizeImage, OutputMayBeTheSourceItself) {
    Image img = randomImage(6, 4, 3, 11);
    const Image original = img;
    qve::resizeImage(img, 6, 4, img);
    EXPECT_EQ(img.samples, original.samples);

    Image expected;
    qve::resizeImage(original, 3, 2, expected);
    qve::resizeImage(img, 3, 2, img);
    EXPECT_EQ(img.samples, expected.samples);
    EXPECT_EQ(img.width, 3);
}

// ---------------------------------------------------------------- blur

TEST(GaussianBlur, RadiusFromSigmaAndTail) {
    struct Case {
        float sigma, eps;
        int radius;
    };
    const Case cases[] = {
        {1.0f, 0.01f, 4},  {2.0f, 0.01f, 7},  {10.0f, 0.01f, 31},
        {0.1f, 0.01f, 1},  // raised to at least one
        {2.0f, 0.1f, 5},   // sqrt(-2 ln 0.1) = 2.146
        // Tails outside (0, 1) fall back to 0.01.
        {2.0f, 1.5f, 7},   {2.0f, -1.0f, 7}, {2.0f, 0.0f, 7},   {2.0f, 1.0f, 7},
        {2.0f, std::numeric_limits<float>::quiet_NaN(), 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measuredRadius(c.sigma, c.eps), c.radius) << "sigma " << c.sigma << " eps " << c.eps;
}

TEST(GaussianBlur, ImpulseResponseIsTheNormalisedKernelSquared) {
    const float sigma = 1.0f;
    const int radius = 4, n = 13, centre = 6;
    Image img(n, n, 1, 0);
    img.samples[size_t(centre) * n + centre] = 1.0f;
    qve::gaussianBlur(img, sigma, 0.01f);
    const std::vector<float> taps = kernel(sigma, radius);
    int nonZero = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int dx = x - centre, dy = y - centre;
            const float v = img.samples[size_t(y) * n + x];
            if (std::abs(dx) > radius || std::abs(dy) > radius) {
                EXPECT_EQ(v, 0.0f);
                continue;
            }
            ++nonZero;
            EXPECT_TRUE(sameBits(v, taps[size_t(dy + radius)] * taps[size_t(dx + radius)]))
                << dx << ", " << dy;
        }
    EXPECT_EQ(nonZero, 81);

    float total = 0.0f;
    for (float t : taps) total += t;
    EXPECT_NEAR(total, 1.0f, 1e-6f);
}

TEST(GaussianBlur, MatchesTheDefinitionBitForBit) {
    struct Case {
        int w, h, channels;
        float sigma;
    };
    // Sizes around the vector widths, narrower and shorter than the kernel,
    // single rows and columns, and more rows than the row ring holds.
    const Case cases[] = {
        {1, 1, 1, 1.0f},   {1, 9, 1, 2.0f},   {9, 1, 1, 2.0f},    {3, 2, 3, 5.0f},
        {16, 16, 1, 1.0f}, {17, 5, 2, 1.5f},  {63, 7, 1, 2.0f},   {64, 64, 1, 3.0f},
        {65, 33, 3, 2.0f}, {97, 40, 1, 0.7f}, {130, 21, 1, 10.0f}, {40, 130, 3, 4.0f},
        {35, 11, 1, 0.3f},  // three taps
        {200, 9, 1, 3.0f}, {257, 6, 3, 1.0f},  // beyond the widest flavour's row block
        // Column tiles of 128 with a last tile that ends in whole blocks,
        // single vectors and single samples in every flavour; batches of 64
        // rows, full, one row over, and fewer rows than the kernel spans;
        // vertical sums run in two and three ranges of taps.
        {207, 129, 1, 8.0f}, {260, 192, 2, 2.0f}, {129, 70, 1, 20.0f}, {384, 65, 1, 6.0f},
        {140, 90, 1, 9.2f},
        // Long kernels filter a vector's width of rows at a time and the
        // rows left over one by one: whole groups only, one row over, a last
        // run of columns shorter than a vector and shorter than a block, rows
        // narrower than a vector, a kernel far wider than the row, and the
        // shortest kernel that does so beside the longest that does not.
        {33, 16, 1, 6.0f}, {24, 17, 2, 6.5f}, {6, 12, 1, 5.5f}, {5, 40, 1, 12.0f}, {2, 35, 2, 8.0f},
        {40, 20, 1, 5.0f}, {40, 20, 1, 4.9f},
    };
    unsigned seed = 100;
    for (const Case& c : cases) {
        Image img = randomImage(c.w, c.h, c.channels, seed++);
        Image expected = img;
        const int radius = std::max(1, int(std::ceil(std::sqrt(-2.0 * std::log(0.01)) * c.sigma)));
        referenceBlur(expected, c.sigma, radius);
        forEachSimdFlavour([&] {
            Image blurred = img;
            qve::gaussianBlur(blurred, c.sigma, 0.01f);
            size_t mismatches = 0;
            for (size_t i = 0; i < blurred.samples.size(); ++i)
                mismatches += !sameBits(blurred.samples[i], expected.samples[i]);
            EXPECT_EQ(mismatches, 0u) << c.w << " x " << c.h << " x " << c.channels << " sigma " << c.sigma;
            // Each plane blurred into another image, over stale storage of
            // another shape: the same bits, the source untouched.
            Image plane(3, 2, 2, 0);
            for (float& v : plane.samples) v = 7.0f;
            for (int ch = 0; ch < c.channels; ++ch) {
                qve::gaussianBlurPlane(img, ch, plane, c.sigma, 0.01f);
                ASSERT_EQ(plane.width, c.w);
                ASSERT_EQ(plane.height, c.h);
                ASSERT_EQ(plane.channels, 1);
                ASSERT_EQ(plane.samples.size(), img.planeSize());
                size_t off = 0;
                for (size_t i = 0; i < plane.samples.size(); ++i)
                    off += !sameBits(plane.samples[i], expected.plane(ch)[i]);
                EXPECT_EQ(off, 0u) << "plane " << ch << " of " << c.w << " x " << c.h << " sigma " << c.sigma;
            }
            Image whole = plane;
            qve::gaussianBlurInto(img, whole, c.sigma, 0.01f);
            ASSERT_EQ(whole.samples.size(), expected.samples.size());
            size_t wholeOff = 0;
            for (size_t i = 0; i < whole.samples.size(); ++i) wholeOff += !sameBits(whole.samples[i], expected.samples[i]);
            EXPECT_EQ(wholeOff, 0u) << "every plane into another image";
            EXPECT_EQ(whole.channels, c.channels);
            EXPECT_EQ(whole.color, img.color);
            EXPECT_EQ(img.samples, randomImage(c.w, c.h, c.channels, seed - 1).samples);
        });
    }
}

// A sigma that blurs nothing copies the plane; a plane the source lacks
// gives zeros; progress runs as for one plane blurred in place.
TEST(GaussianBlur, APlaneIntoAnotherImageAtTheEdges) {
    const Image img = randomImage(70, 20, 3, 31);
    for (const float sigma : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        Image out;
        qve::gaussianBlurPlane(img, 2, out, sigma);
        EXPECT_EQ(out.samples, std::vector<float>(img.plane(2), img.plane(2) + img.planeSize())) << sigma;
        EXPECT_EQ(out.channels, 1);
    }
    Image out;
    qve::gaussianBlurPlane(img, 3, out, 2.0f);
    EXPECT_EQ(out.samples, std::vector<float>(img.planeSize(), 0.0f));
    qve::gaussianBlurPlane(Image(), 0, out, 2.0f);
    EXPECT_TRUE(out.empty() && out.samples.empty());

    std::vector<double> inPlace, into;
    Image first(70, 20, 1, 0);
    std::copy(img.plane(1), img.plane(1) + img.planeSize(), first.samples.begin());
    qve::gaussianBlur(first, 1.5f, 0.01f, [&](double p) { inPlace.push_back(p); });
    qve::gaussianBlurPlane(img, 1, out, 1.5f, 0.01f, [&](double p) { into.push_back(p); });
    EXPECT_EQ(into, inPlace);
    EXPECT_FALSE(into.empty());
    EXPECT_EQ(out.samples, first.samples);

    Image self = img;
    qve::gaussianBlurPlane(self, 1, self, 1.5f);
    EXPECT_EQ(self.samples, first.samples) << "into its own source";

    Image copied;
    qve::gaussianBlurInto(img, copied, 0.0f);
    EXPECT_EQ(copied.samples, img.samples) << "nothing to blur: a copy";
    Image inPlaceWhole = img, intoWhole;
    qve::gaussianBlur(inPlaceWhole, 1.5f, 0.01f);
    qve::gaussianBlurInto(img, intoWhole, 1.5f);
    EXPECT_EQ(intoWhole.samples, inPlaceWhole.samples);
}

// An output that already holds a plane of its size (kept from an earlier
// call) is written over whole: what it held never shows through, into
// another image, one plane of it, or the lightness.
TEST(GaussianBlur, AKeptOutputOfTheSameSizeGivesTheBitsOfAFreshOne) {
    const Image img = randomImage(53, 29, 3, 77);
    const auto stale = [](const Image& like) {
        Image out = like;
        std::fill(out.samples.begin(), out.samples.end(), std::nanf(""));
        return out;
    };
    for (const float sigma : {1.5f, 6.0f}) {
        SCOPED_TRACE(sigma);
        Image fresh, kept = stale(img);
        qve::gaussianBlurInto(img, fresh, sigma);
        qve::gaussianBlurInto(img, kept, sigma);
        EXPECT_EQ(kept.samples, fresh.samples);
        Image freshPlane, keptPlane(53, 29, 1, 0);
        std::fill(keptPlane.samples.begin(), keptPlane.samples.end(), std::nanf(""));
        qve::gaussianBlurPlane(img, 2, freshPlane, sigma);
        qve::gaussianBlurPlane(img, 2, keptPlane, sigma);
        EXPECT_EQ(keptPlane.samples, freshPlane.samples);
        EXPECT_EQ(keptPlane.channels, 1);
    }
    Image freshLightness, keptLightness(53, 29, 1, 0);
    std::fill(keptLightness.samples.begin(), keptLightness.samples.end(), std::nanf(""));
    qve::lightness(img, freshLightness);
    qve::lightness(img, keptLightness);
    EXPECT_EQ(keptLightness.samples, freshLightness.samples);
    EXPECT_EQ(keptLightness.width, 53);
}

// One hash over the blurs of a photograph-sized odd image at the sigmas the
// program uses, in every flavour, against the definition's.
TEST(GaussianBlur, EveryVectorFlavourHashesLikeTheDefinition) {
    const Image src = randomImage(1037, 611, 3, 4242);
    const float sigmas[] = {0.7f, 2.0f, 5.0f, 20.0f};
    qve::Fnv1a64 expected;
    for (float sigma : sigmas) {
        Image img = src;
        referenceBlur(img, sigma, std::max(1, int(std::ceil(std::sqrt(-2.0 * std::log(0.01)) * sigma))));
        expected.addBytes(img.samples.data(), img.samples.size() * sizeof(float));
    }
    forEachSimdFlavour([&] {
        qve::Fnv1a64 hash;
        for (float sigma : sigmas) {
            Image img = src;
            qve::gaussianBlur(img, sigma, 0.01f);
            hash.addBytes(img.samples.data(), img.samples.size() * sizeof(float));
        }
        EXPECT_EQ(hash.value(), expected.value());
    });
}

TEST(SimdFlavour, OnlyFlavoursTheProcessorHasAreTaken) {
    const qve::SimdFlavour before = qve::simdFlavour();
    EXPECT_TRUE(qve::simdFlavourSupported(qve::SimdFlavour::Sse2));  // every x86-64 has it
    EXPECT_TRUE(qve::simdFlavourSupported(before));
    for (qve::SimdFlavour f : {qve::SimdFlavour::Sse2, qve::SimdFlavour::Avx2, qve::SimdFlavour::Avx512}) {
        EXPECT_EQ(qve::setSimdFlavour(f), qve::simdFlavourSupported(f)) << qve::simdFlavourName(f);
        EXPECT_EQ(qve::simdFlavour(), qve::simdFlavourSupported(f) ? f : qve::SimdFlavour::Sse2)
            << qve::simdFlavourName(f);
        qve::setSimdFlavour(qve::SimdFlavour::Sse2);
    }
    // Without a choice in the environment the widest one is in use at start.
    if (!std::getenv("QV_SIMD_FLAVOUR")) EXPECT_EQ(before, qve::supportedSimdFlavours().back());
    qve::setSimdFlavour(before);
}

TEST(GaussianBlur, ConstantStaysConstantAndEdgesRepeat) {
    Image flat(20, 15, 3, 1);
    std::fill(flat.samples.begin(), flat.samples.end(), 0.7f);
    qve::gaussianBlur(flat, 1.0f, 0.01f);
    for (float v : flat.samples) EXPECT_NEAR(v, 0.7f, 1e-6f);

    // A step at the border: the clamped edge keeps the outer value, so the
    // first columns stay at 1 far beyond what a zero border would give.
    Image step(30, 3, 1, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) step.samples[size_t(y) * 30 + x] = 1.0f;
    qve::gaussianBlur(step, 2.0f, 0.01f);
    for (int y = 0; y < 3; ++y) {
        EXPECT_NEAR(step.samples[size_t(y) * 30], 1.0f, 1e-6f);
        EXPECT_NEAR(step.samples[size_t(y) * 30 + 29], 0.0f, 1e-6f);
    }
}

TEST(GaussianBlur, NonPositiveOrInvalidSigmaLeavesTheImage) {
    for (float sigma : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
        Image img = randomImage(8, 6, 3, 5);
        const Image before = img;
        qve::gaussianBlur(img, sigma, 0.01f, [](double) { ADD_FAILURE() << "progress reported"; });
        EXPECT_EQ(img.samples, before.samples) << "sigma " << sigma;
    }
    Image empty;
    qve::gaussianBlur(empty, 2.0f, 0.01f);
    EXPECT_TRUE(empty.samples.empty());
}

TEST(GaussianBlur, ProgressEverySixtyFourRowsAndColumns) {
    struct Case {
        int w, h, channels;
    };
    for (const Case c : {Case{100, 60, 3}, Case{64, 64, 1}, Case{10, 5, 1}}) {
        Image img = randomImage(c.w, c.h, c.channels, 9);
        std::vector<double> seen;
        qve::gaussianBlur(img, 1.0f, 0.01f, [&](double p) { seen.push_back(p); });
        const long long total = (long long)c.channels * (c.w + c.h);
        std::vector<double> expected;
        for (long long k = 64; k <= total; k += 64) expected.push_back(double(k) / double(total));
        EXPECT_EQ(seen, expected) << c.w << " x " << c.h << " x " << c.channels;
    }
}

// ---------------------------------------------------------------- lightness

TEST(Lightness, CieLightnessOfKnownColours) {
    const auto lstar = [](double y) { return (116.0 * std::cbrt(y) - 16.0) / 100.0; };
    struct Case {
        std::vector<float> pixel;  // one value per plane
        double expected;           // L* / 100
        double tolerance;
    };
    const Case cases[] = {
        {{1.0f, 1.0f, 1.0f}, 1.0, 1e-6},
        {{0.0f, 0.0f, 0.0f}, 0.0, 0.0},
        {{0.5f}, 0.53389, 5e-5},               // grey 0.5, one plane
        {{0.5f, 0.9f}, 0.53389, 5e-5},         // two planes: plane 0 only
        // Primaries weigh in with the Rec. 709 luminance weights.
        {{1.0f, 0.0f, 0.0f}, lstar(0.2126), 1e-6},
        {{0.0f, 1.0f, 0.0f}, lstar(0.7152), 1e-6},
        {{0.0f, 0.0f, 1.0f}, lstar(0.0722), 1e-6},
        {{0.0f, 0.0f, 1.0f, 1.0f}, lstar(0.0722), 1e-6},  // a fourth plane is ignored
        // Linear segment of the transfer curve and of L*: v / 12.92 * 24389/27.
        {{0.01f}, 0.01 / 12.92 * (24389.0 / 27.0) / 100.0, 1e-7},
        {{0.04045f}, 0.04045 / 12.92 * (24389.0 / 27.0) / 100.0, 1e-7},
        // Limited to 0..1.
        {{2.0f, 2.0f, 2.0f}, 1.0, 0.0},
        {{-0.5f}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const int planes = int(c.pixel.size());
        Image src(1, 1, planes, planes >= 3 ? 1 : 0);
        src.samples = c.pixel;
        Image out;
        qve::lightness(src, out);
        ASSERT_EQ(out.channels, 1);
        ASSERT_EQ(out.samples.size(), 1u);
        EXPECT_NEAR(out.samples[0], c.expected, c.tolerance) << "first value " << c.pixel[0];
    }
}

TEST(Lightness, OutputShapeAndEmptySource) {
    const Image src = randomImage(7, 5, 3, 21);
    Image out = randomImage(2, 2, 3, 1);
    qve::lightness(src, out);
    EXPECT_EQ(out.width, 7);
    EXPECT_EQ(out.height, 5);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.color, 0);
    for (float v : out.samples) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }

    Image inPlace = src;
    qve::lightness(inPlace, inPlace);
    EXPECT_EQ(inPlace.samples, out.samples);

    qve::lightness(Image(0, 4, 1), out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(out.samples.empty());
}

// The curve's power takes the C library's bits without calling it for most
// samples: every float from below the linear segment's end to past the
// range the quick power serves (bases 1/16 .. 4), each flavour, against the
// formula itself, in place and not.
TEST(Lightness, SrgbCurveGivesTheLibraryPowerOnEveryFloatItServes) {
    const auto linear = [](float v) -> float {
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    const float first = 0.04f, last = 4.5f;
    uint32_t from, to;
    std::memcpy(&from, &first, sizeof from);
    std::memcpy(&to, &last, sizeof to);
    constexpr uint32_t kBlock = 1u << 20;
    std::vector<float> v(kBlock), expected(kBlock), out(kBlock);
    std::vector<std::pair<float, float>> wrong;
    for (uint32_t start = from; start < to; start += kBlock) {
        const uint32_t n = std::min(kBlock, to - start);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t bits = start + i;
            std::memcpy(&v[i], &bits, sizeof bits);
            expected[i] = linear(v[i]);
        }
        forEachSimdFlavour([&] {
            qve::srgbToLinear(v.data(), n, out.data());
            for (uint32_t i = 0; i < n; ++i)
                if (!sameBits(out[i], expected[i]) && wrong.size() < 10) wrong.emplace_back(v[i], out[i]);
        });
    }
    // In place, on an odd count (a partial vector at the end).
    std::vector<float> inPlace(v.begin(), v.begin() + 1001);
    qve::srgbToLinear(inPlace.data(), inPlace.size(), inPlace.data());
    for (size_t i = 0; i < inPlace.size(); ++i)
        if (!sameBits(inPlace[i], linear(v[i])) && wrong.size() < 10) wrong.emplace_back(v[i], inPlace[i]);
    for (const auto& [sample, got] : wrong)
        ADD_FAILURE() << std::hexfloat << sample << " gave " << got << " against " << linear(sample);
    EXPECT_TRUE(wrong.empty());
}

TEST(Lightness, MatchesTheScalarDefinitionOnManyPixels) {
    // The per-pixel definition with the C library's cube root, against
    // which the vectorised path must agree bit for bit, out-of-range and
    // non-finite samples included.
    const auto linear = [](float v) -> float {
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    const auto reference = [&](float r, float g, float b) {
        const double y = 0.2126 * double(linear(r)) + 0.7152 * double(linear(g)) + 0.0722 * double(linear(b));
        const double f = y > 216.0 / 24389.0 ? std::cbrt(y) : (y * (24389.0 / 27.0) + 16.0) / 116.0;
        return float(std::clamp(116.0 * f - 16.0, 0.0, 100.0) / 100.0);
    };
    const int w = 501, h = 301;  // not a multiple of any chunk size
    Image src = randomImage(w, h, 3, 77);
    const float specials[] = {1e20f, std::numeric_limits<float>::infinity(), -1e20f, 0.04045f,
                              0.0f, 1.0f, 3e-3f, 2.5f, -std::numeric_limits<float>::infinity(),
                              std::nextafter(0.04045f, 1.0f), 255.5f * qve::kByteToUnit, -0.0f};
    for (size_t k = 0; k < std::size(specials); ++k) src.samples[k * 997] = specials[k];
    // Every byte level as the toolkit bridge makes it, and the floats just
    // beside each level.
    Image bytes(256, 3, 3, 1);
    for (int k = 0; k < 256; ++k)
        for (int c = 0; c < 3; ++c) {
            const float level = float((k * (c + 1) * 37) % 256) * qve::kByteToUnit;
            float* row = bytes.plane(c);
            row[k] = level;
            row[256 + k] = std::nextafter(level, 2.0f);
            row[512 + k] = std::nextafter(level, -1.0f);
        }
    for (const Image* img : {&src, &bytes}) forEachSimdFlavour([&] {
        Image out;
        qve::lightness(*img, out);
        const size_t n = img->planeSize();
        const std::vector<float>& v = img->samples;
        size_t mismatches = 0;
        for (size_t i = 0; i < n; ++i)
            mismatches += !sameBits(out.samples[i], reference(v[i], v[n + i], v[2 * n + i]));
        EXPECT_EQ(mismatches, 0u) << img->width << " x " << img->height;
    });
}

TEST(Lightness, RoundsLikeTheLibraryCubeRootNearFloatBoundaries) {
    // Pixels whose L* / 100 lies so close to the midpoint between two floats
    // that a cube root a few ulps of double away from std::cbrt rounds to
    // the other float. Found by searching random colours.
    const float pixels[][3] = {
        {0x1.2f06d6p-1f, 0x1.36e85p-1f, 0x1.0db77ep-4f},
        {0x1.6ad076p-2f, 0x1.960b58p-5f, 0x1.179228p-1f},
        {0x1.78b0dep-1f, 0x1.e6b786p-1f, 0x1.8cf058p-2f},
    };
    const auto linear = [](float v) -> float {
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    const int n = int(std::size(pixels));
    Image src(n, 1, 3, 1);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) src.plane(c)[i] = pixels[i][c];
    forEachSimdFlavour([&] {
    Image out;
    qve::lightness(src, out);
    for (int i = 0; i < n; ++i) {
        const double y = 0.2126 * double(linear(pixels[i][0])) + 0.7152 * double(linear(pixels[i][1])) +
                         0.0722 * double(linear(pixels[i][2]));
        const float expected = float(std::clamp(116.0 * std::cbrt(y) - 16.0, 0.0, 100.0) / 100.0);
        EXPECT_TRUE(sameBits(out.samples[size_t(i)], expected)) << "pixel " << i << ": " << out.samples[size_t(i)]
                                                                << " against " << expected;
    }
    });
}

// A picture changed in scattered places (a star taken out here and there,
// a NaN, a zero's sign, the last partial run) gets the lightness of a full
// read, bit for bit, and the kept samples become the new picture's;
// another shape or channel count reads everything.
TEST(Lightness, RefreshReadsTheChangedRunsToTheBitsOfAFullRead) {
    struct Step {
        int w, h, channels;
        int changes;  // scattered samples changed before the refresh
    };
    const Step steps[] = {{203, 97, 3, 0}, {203, 97, 3, 40}, {203, 97, 3, 1}, {203, 97, 1, 25},
                          {203, 97, 1, 0}, {150, 64, 3, 30}, {150, 64, 2, 12}, {150, 64, 4, 9}};
    forEachSimdFlavour([&] {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        // out and seen go by refreshLightness; outFrom by refreshLightnessFrom
        // against the picture of the step before, which it must leave alone.
        qve::Image picture, seen, out, previous, outFrom;
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << step.w << "x" << step.h << "x" << step.channels);
            if (picture.width != step.w || picture.height != step.h || picture.channels != step.channels) {
                picture = qve::Image(step.w, step.h, step.channels, step.channels >= 3 ? 1 : 0);
                for (float& v : picture.samples) v = u(rng);
            }
            const size_t n = picture.planeSize();
            for (int k = 0; k < step.changes; ++k) {
                const size_t i = size_t(rng() % picture.samples.size());
                picture.samples[i] = k % 7 == 3 ? std::nanf("") : (k % 7 == 5 ? -0.0f : u(rng));
            }
            // The last sample of plane 0, in the run shorter than the others.
            if (step.changes > 0) picture.samples[n - 1] = u(rng);
            qve::refreshLightness(picture, seen, out);
            const qve::Image previousKept = previous;
            qve::refreshLightnessFrom(picture, previous, outFrom);
            qve::Image full;
            qve::lightness(picture, full);
            ASSERT_EQ(outFrom.samples.size(), full.samples.size());
            EXPECT_EQ(0, std::memcmp(outFrom.samples.data(), full.samples.data(), full.samples.size() * sizeof(float)))
                << "read against the picture before";
            EXPECT_EQ(outFrom.channels, 1);
            EXPECT_EQ(previous.samples.size(), previousKept.samples.size());
            EXPECT_EQ(0, std::memcmp(previous.samples.data(), previousKept.samples.data(),
                                     previous.samples.size() * sizeof(float)));
            previous = picture;
            ASSERT_EQ(out.samples.size(), full.samples.size());
            EXPECT_EQ(0, std::memcmp(out.samples.data(), full.samples.data(), full.samples.size() * sizeof(float)));
            EXPECT_EQ(out.channels, 1);
            ASSERT_EQ(seen.samples.size(), picture.samples.size());
            EXPECT_EQ(0, std::memcmp(seen.samples.data(), picture.samples.data(), picture.samples.size() * sizeof(float)))
                << "the kept samples are the new picture's";
            EXPECT_EQ(seen.channels, picture.channels);
        }
    });
}

namespace {

float linearByDefinition(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float lightnessByDefinition(double y) {
    const double f = y > 216.0 / 24389.0 ? std::cbrt(y) : (y * (24389.0 / 27.0) + 16.0) / 116.0;
    return float(std::clamp(116.0 * f - 16.0, 0.0, 100.0) / 100.0);
}

// Pixels of img whose lightness, in the flavour in use, differs from the
// definition in any bit.
size_t lightnessMismatches(const Image& img) {
    Image out;
    qve::lightness(img, out);
    const size_t n = img.planeSize();
    const std::vector<float>& v = img.samples;
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const double y = img.channels >= 3 ? 0.2126 * double(linearByDefinition(v[i])) +
                                                 0.7152 * double(linearByDefinition(v[n + i])) +
                                                 0.0722 * double(linearByDefinition(v[2 * n + i]))
                                           : double(linearByDefinition(v[i]));
        bad += !sameBits(out.samples[i], lightnessByDefinition(y));
    }
    return bad;
}

} // namespace

// Byte levels take the curve from a table and every other sample the power
// (the quick one where it is sure, the library's elsewhere) or the linear
// segment; whole groups of vectors skip the stages none of their lanes
// needs. Runs where only some lanes are byte levels, byte levels only, and
// byte levels beside floats that take the library's power, the linear
// segment, values outside 0..1 and non-finite ones, in grey and colour
// pictures whose size is no multiple of a run or a vector, each keep the
// definition's bits, as does the curve alone.
TEST(Lightness, MixedRunsOfByteLevelsAndOtherSamplesKeepTheDefinitionsBits) {
    const auto level = [](size_t i) { return float((i * 37 + 11) % 256) * qve::kByteToUnit; };
    // Consecutive floats from 0.3 on: about one in a hundred takes the
    // library's power.
    const auto other = [](size_t i) {
        uint32_t bits;
        const float start = 0.3f;
        std::memcpy(&bits, &start, sizeof bits);
        bits += uint32_t(i * 7);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    const float specials[] = {0.01f, 0.04045f, std::nextafter(0.04045f, 1.0f), -0.3f, 1.7f, std::nanf(""),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              1e-40f, -0.0f, 255.5f * qve::kByteToUnit, 3e38f, 5.0f};
    const auto special = [&](size_t i) { return specials[i % std::size(specials)]; };
    // Dark samples on the linear segment of the curve and of L*.
    const auto dark = [](size_t i) { return 0.001f * float(i % 40); };
    struct Pattern {
        const char* name;
        std::function<float(size_t)> sample;
    };
    const Pattern patterns[] = {
        {"byte levels only", level},
        {"every other sample a byte level", [&](size_t i) { return i % 2 ? level(i) : other(i); }},
        {"one byte level in eight", [&](size_t i) { return i % 8 == 3 ? level(i) : other(i); }},
        {"one other sample in sixteen byte levels", [&](size_t i) { return i % 16 == 5 ? other(i) : level(i); }},
        {"byte levels beside specials", [&](size_t i) { return i % 3 == 0 ? level(i) : i % 3 == 1 ? special(i) : other(i); }},
        {"runs of 64 byte levels and 64 others", [&](size_t i) { return (i / 64) % 2 ? level(i) : other(i); }},
        {"runs of 24 byte levels and 24 specials", [&](size_t i) { return (i / 24) % 2 ? level(i) : special(i); }},
        {"dark samples between low byte levels", [&](size_t i) { return i % 2 ? float(i % 11) * qve::kByteToUnit : dark(i); }},
        {"others only", other},
    };
    struct Shape {
        int w, h, channels;
    };
    const Shape shapes[] = {{131, 3, 3}, {131, 3, 1}, {64, 2, 3}, {5, 1, 3}, {1, 1, 1}, {77, 1, 2}};
    forEachSimdFlavour([&] {
        for (const Pattern& p : patterns)
            for (const Shape& s : shapes) {
                Image img(s.w, s.h, s.channels, s.channels >= 3 ? 1 : 0);
                for (size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = p.sample(i);
                EXPECT_EQ(lightnessMismatches(img), 0u) << p.name << ", " << s.w << " x " << s.h << " x " << s.channels;
                std::vector<float> curve(img.samples.size());
                qve::srgbToLinear(img.samples.data(), img.samples.size(), curve.data());
                size_t bad = 0;
                for (size_t i = 0; i < curve.size(); ++i) {
                    // A zero of either sign is byte level 0, answered by the
                    // table's +0.
                    const float x = img.samples[i];
                    bad += !sameBits(curve[i], x == 0.0f ? 0.0f : linearByDefinition(x));
                }
                EXPECT_EQ(bad, 0u) << "curve of " << p.name << ", " << img.samples.size() << " samples";
            }
    });
}

// Every fifth float from below the linear segment's end to 1 as a grey
// picture: its luminances are the curve's values, and each one's L* / 100
// must round as the library's cube root makes it round.
TEST(Lightness, GreySweepThroughTheRootedRangeRoundsLikeTheLibraryRoot) {
    const float first = 0.04f, last = 1.0f;
    uint32_t from, to;
    std::memcpy(&from, &first, sizeof from);
    std::memcpy(&to, &last, sizeof to);
    std::vector<float> v;
    for (uint32_t bits = from; bits <= to; bits += 5) {
        float x;
        std::memcpy(&x, &bits, sizeof x);
        v.push_back(x);
    }
    Image img(int(v.size()), 1, 1, 0);
    img.samples = v;
    std::vector<float> expected(v.size());
    for (size_t i = 0; i < v.size(); ++i) expected[i] = lightnessByDefinition(double(linearByDefinition(v[i])));
    forEachSimdFlavour([&] {
        Image out;
        qve::lightness(img, out);
        size_t bad = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (!sameBits(out.samples[i], expected[i]) && bad++ < 5)
                ADD_FAILURE() << std::hexfloat << v[i] << " gave " << out.samples[i] << " against " << expected[i];
        EXPECT_EQ(bad, 0u);
    });
}
