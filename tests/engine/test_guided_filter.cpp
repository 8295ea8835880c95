#include "engine/guided_filter.h"
#include "engine/image_ops.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using qve::Image;

namespace {

Image noisy(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
    Image img(w, h, 1, 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (float& v : img.samples) v = dist(rng);
    return img;
}

// A vertical edge at x = w / 2 in both guide and depth, with noise on the
// depth so that smoothing has something to remove.
struct EdgeScene {
    Image guide, depth;
};

EdgeScene edgeScene(int w, int h) {
    EdgeScene s{Image(w, h, 1, 0), noisy(w, h, 3, -0.05f, 0.05f)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            s.guide.samples[size_t(y) * w + x] = right ? 0.9f : 0.1f;
            s.depth.samples[size_t(y) * w + x] += right ? 0.8f : 0.2f;
        }
    return s;
}

double meanAbsDiff(const Image& a, const Image& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(double(a.samples[i]) - b.samples[i]);
    return sum / double(a.samples.size());
}

} // namespace

TEST(GuidedFilter, FollowsTheLocalLinearModelStepByStep) {
    const int w = 37, h = 23;
    const float sigma = 2.5f, eps = 0.01f;
    const Image guide = noisy(w, h, 1);
    Image image = noisy(w, h, 2);
    const size_t n = size_t(w) * h;

    // Every mean is the engine blur; products and coefficients in double,
    // stored as float.
    const auto blurred = [&](const Image& src) {
        Image out = src;
        qve::gaussianBlur(out, sigma, 0.01f);
        return out;
    };
    const Image meanI = blurred(guide), meanP = blurred(image);
    Image ii(w, h, 1, 0), ip(w, h, 1, 0);
    for (size_t i = 0; i < n; ++i) {
        ii.samples[i] = float(double(guide.samples[i]) * guide.samples[i]);
        ip.samples[i] = float(double(guide.samples[i]) * image.samples[i]);
    }
    const Image corrI = blurred(ii), corrIP = blurred(ip);
    Image a(w, h, 1, 0), b(w, h, 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const double mi = meanI.samples[i], mp = meanP.samples[i];
        const double ai = (corrIP.samples[i] - mi * mp) / (corrI.samples[i] - mi * mi + eps);
        a.samples[i] = float(ai);
        b.samples[i] = float(mp - ai * mi);
    }
    const Image meanA = blurred(a), meanB = blurred(b);
    std::vector<float> expected(n);
    for (size_t i = 0; i < n; ++i)
        expected[i] = float(double(meanA.samples[i]) * guide.samples[i] + meanB.samples[i]);

    forEachSimdFlavour([&] {
        Image filtered = image;
        qve::guidedFilter(guide, filtered, sigma, eps);
        EXPECT_EQ(filtered.samples, expected);
    });
}

TEST(GuidedFilter, ConstantInputs) {
    // A constant image stays constant.
    Image flat(30, 20, 1, 0);
    std::fill(flat.samples.begin(), flat.samples.end(), 0.4f);
    qve::guidedFilter(noisy(30, 20, 5), flat, 3.0, 0.0002f);
    for (float v : flat.samples) EXPECT_NEAR(v, 0.4f, 1e-5f);

    // A zero guide gives a = 0 exactly, so the result is the image blurred
    // twice (meanP, then meanB).
    const Image source = noisy(30, 20, 6);
    Image twice = source;
    qve::gaussianBlur(twice, 3.0f, 0.01f);
    qve::gaussianBlur(twice, 3.0f, 0.01f);
    Image filtered = source;
    qve::guidedFilter(Image(30, 20, 1, 0), filtered, 3.0, 0.05f);
    EXPECT_EQ(filtered.samples, twice.samples);
}

TEST(GuidedFilter, RegularisationTradesEdgesForSmoothing) {
    const EdgeScene scene = edgeScene(48, 16);
    Image blurred = scene.depth;
    qve::gaussianBlur(blurred, 4.0f, 0.01f);

    Image keep = scene.depth, smooth = scene.depth;
    qve::guidedFilter(scene.guide, keep, 4.0, 0.0002f);
    qve::guidedFilter(scene.guide, smooth, 4.0, 10.0f);

    // Large eps: close to the plain blur; small eps: far from it.
    EXPECT_LT(meanAbsDiff(smooth, blurred), meanAbsDiff(keep, blurred));
    EXPECT_LT(meanAbsDiff(smooth, blurred), 0.05);

    // Small eps keeps the step across the guide's edge nearly whole, while
    // the plain blur spreads it out.
    const auto stepAt = [](const Image& img, int row) {
        const float* r = img.samples.data() + size_t(row) * img.width;
        return r[img.width / 2] - r[img.width / 2 - 1];
    };
    EXPECT_GT(stepAt(keep, 8), 0.5f);
    EXPECT_LT(stepAt(blurred, 8), 0.2f);
    // ... and still removes the noise away from the edge.
    double noise = 0.0, left = 0.0;
    for (int x = 2; x < 14; ++x) {
        noise += std::abs(keep.samples[size_t(8) * 48 + x] - 0.2f);
        left += std::abs(scene.depth.samples[size_t(8) * 48 + x] - 0.2f);
    }
    EXPECT_LT(noise, 0.5 * left);
}

TEST(GuidedFilter, ZeroRadiusReturnsTheImageAndReportsOnlyTheEnd) {
    for (double radius : {0.0, -2.0, std::nan("")}) {
        Image image = noisy(17, 9, 8);
        const Image before = image;
        std::vector<double> seen;
        qve::guidedFilter(noisy(17, 9, 9), image, radius, 0.0002f,
                          [&](double p) { seen.push_back(p); });
        EXPECT_EQ(image.samples, before.samples) << "radius " << radius;
        EXPECT_EQ(seen, std::vector<double>{1.0});
    }
}

TEST(GuidedFilter, ProgressWalksTheSixStagesInOrder) {
    // Each blur of the 300 x 100 plane counts 400 units: six reports.
    const int w = 300, h = 100;
    Image image = noisy(w, h, 10);
    std::vector<double> seen;
    qve::guidedFilter(noisy(w, h, 11), image, 1.5, 0.01f, [&](double p) { seen.push_back(p); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1.0);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    // Stage k reports (k + p) / 6 for each of its blur's own reports p.
    std::vector<double> expected;
    for (int k = 0; k < 6; ++k)
        for (int u = 64; u <= w + h; u += 64) expected.push_back((k + double(u) / (w + h)) / 6.0);
    expected.push_back(1.0);
    EXPECT_EQ(seen, expected);
}

TEST(GuidedFilter, TouchesOnlyTheFirstPlaneAndToleratesShortInputs) {
    const Image guide = noisy(12, 10, 12);
    Image rgb(12, 10, 3, 1);
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (float& v : rgb.samples) v = dist(rng);
    const Image before = rgb;
    qve::guidedFilter(guide, rgb, 2.0, 0.01f);
    EXPECT_EQ(rgb.channels, 3);
    EXPECT_NE(std::vector<float>(rgb.plane(0), rgb.plane(1)),
              std::vector<float>(before.plane(0), before.plane(1)));
    EXPECT_TRUE(std::equal(rgb.plane(1), rgb.plane(0) + rgb.samples.size(), before.plane(1)));

    // An image smaller than the guide would be written past its end; it is
    // left unchanged instead.
    Image small = noisy(5, 5, 14);
    const Image smallBefore = small;
    qve::guidedFilter(guide, small, 2.0, 0.01f);
    EXPECT_EQ(small.samples, smallBefore.samples);
}

// A guide mean handed in (the blur the filter would make) gives the bits of
// the filter that blurs it itself, in every vector flavour; one of another
// size is not used.
TEST(GuidedFilter, GivenGuideMeanGivesTheSameBits) {
    const int w = 1037, h = 611;
    const Image guide = noisy(w, h, 31);
    const Image depth = noisy(w, h, 32);
    for (const double radius : {0.7, 2.0, 5.0}) {
        Image plain = depth;
        qve::guidedFilter(guide, plain, radius, 0.01f);
        forEachSimdFlavour([&] {
            Image mean = guide;
            qve::gaussianBlur(mean, float(radius), 0.01f);
            Image given = depth;
            std::vector<double> seen;
            qve::guidedFilter(guide, given, radius, 0.01f, [&](double p) { seen.push_back(p); }, std::move(mean));
            EXPECT_EQ(given.samples, plain.samples) << radius;
            EXPECT_TRUE(mean.samples.empty());
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.front(), 1.0 / 6.0);
            EXPECT_EQ(seen.back(), 1.0);

            Image other = depth;
            qve::guidedFilter(guide, other, radius, 0.01f, {}, noisy(w - 1, h, 33));
            EXPECT_EQ(other.samples, plain.samples) << radius;
        });
    }
}

// Planes kept from call to call, of the same or another size, with and
// without the mean made ahead, with the guide's statistics kept for its
// revision and sigma or made afresh, change no bit of the result.
TEST(GuidedFilter, KeptScratchGivesTheSameBits) {
    struct Call {
        int w, h;
        double radius;
        float eps;
        bool meanAhead;
        int guide;          // which guide picture
        uint64_t revision;  // what the caller names it
    };
    const Call calls[] = {
        {311, 207, 2.0, 0.02f, false, 0, 1}, {311, 207, 2.0, 0.05f, false, 0, 1},  // kept statistics
        {311, 207, 2.5, 0.02f, true, 0, 1},  {311, 207, 2.5, 0.02f, false, 0, 1},  // new sigma, then kept
        {311, 207, 2.5, 0.02f, true, 1, 2},  {311, 207, 2.5, 0.02f, false, 1, 2},  // new guide, new revision
        {311, 207, 2.0, 0.02f, true, 0, 0},  {311, 207, 2.0, 0.02f, false, 0, 0},  // unknown revision
        {173, 299, 1.2, 0.02f, false, 2, 3}, {311, 207, 4.0, 0.02f, false, 0, 4},  // other sizes
        {311, 207, 0.0, 0.02f, true, 0, 4},  {311, 207, 4.0, 0.01f, false, 0, 4}};
    const Image guides[3] = {noisy(311, 207, 91), noisy(311, 207, 92), noisy(173, 299, 93)};
    forEachSimdFlavour([&] {
        qve::GuidedFilterScratch scratch;
        unsigned seed = 100;
        for (const Call& c : calls) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius << " guide " << c.guide
                                            << " revision " << c.revision);
            const Image& guide = guides[c.guide];
            const Image depth = noisy(c.w, c.h, ++seed);
            Image plain = depth;
            qve::guidedFilter(guide, plain, c.radius, c.eps);
            Image mean;
            if (c.meanAhead) {
                mean = guide;
                if (c.radius > 0.0) qve::gaussianBlur(mean, float(c.radius), 0.01f);
                scratch.meanAhead = &mean;
            }
            scratch.guideRevision = c.revision;
            Image kept = depth;
            qve::guidedFilter(guide, kept, c.radius, c.eps, {}, scratch);
            EXPECT_EQ(kept.samples, plain.samples);
            EXPECT_EQ(scratch.meanAhead, nullptr);
        }
    });
}

// The statistics are taken on the caller's word: a guide changed under
// the revision they were made for is the caller's fault and shows; a new
// revision makes them again.
TEST(GuidedFilter, KeptStatisticsFollowTheGuideRevision) {
    const Image first = noisy(120, 90, 7), second = noisy(120, 90, 8), depth = noisy(120, 90, 9);
    Image withFirst = depth, withSecond = depth;
    qve::guidedFilter(first, withFirst, 3.0, 0.02f);
    qve::guidedFilter(second, withSecond, 3.0, 0.02f);
    ASSERT_NE(withFirst.samples, withSecond.samples);
    qve::GuidedFilterScratch scratch;
    scratch.guideRevision = 5;
    Image out = depth;
    qve::guidedFilter(first, out, 3.0, 0.02f, {}, scratch);
    EXPECT_EQ(out.samples, withFirst.samples);
    out = depth;
    qve::guidedFilter(second, out, 3.0, 0.02f, {}, scratch);
    EXPECT_NE(out.samples, withSecond.samples) << "the same revision keeps the first guide's statistics";
    scratch.guideRevision = 6;
    out = depth;
    qve::guidedFilter(second, out, 3.0, 0.02f, {}, scratch);
    EXPECT_EQ(out.samples, withSecond.samples);
}
