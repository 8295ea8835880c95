#include "stars/star_split.h"

#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace qve;

namespace {

struct Field {
    int w, h;
    qve::Image img;
    std::vector<int32_t> region; // every pixel above the level, row by row
};

Field makeField(int w, int h, const std::vector<starfield::TrueStar>& stars, float level)
{
    Field f{w, h, qve::Image(w, h, 1, 0), {}};
    for (const auto& s : stars) starfield::addStar(f.img, s);
    for (int i = 0; i < w * h; ++i)
        if (f.img.samples[std::size_t(i)] > level) f.region.push_back(i);
    return f;
}

int componentOf(const std::vector<std::vector<int32_t>>& parts, int32_t pixel)
{
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (std::find(parts[k].begin(), parts[k].end(), pixel) != parts[k].end()) return int(k);
    return -1;
}

// Every pixel exactly once, each component in the given list order, and
// components in the order the list first reaches them.
void expectPartition(const std::vector<int32_t>& region, const std::vector<std::vector<int32_t>>& parts)
{
    std::vector<int32_t> all;
    std::vector<int32_t> firstSeen;
    for (const auto& p : parts) {
        ASSERT_FALSE(p.empty());
        all.insert(all.end(), p.begin(), p.end());
        for (std::size_t i = 1; i < p.size(); ++i) {
            const auto a = std::find(region.begin(), region.end(), p[i - 1]);
            const auto b = std::find(region.begin(), region.end(), p[i]);
            ASSERT_LT(a, b);
        }
        firstSeen.push_back(p.front());
    }
    std::vector<int32_t> sortedAll = all, sortedRegion = region;
    std::sort(sortedAll.begin(), sortedAll.end());
    std::sort(sortedRegion.begin(), sortedRegion.end());
    EXPECT_EQ(sortedAll, sortedRegion);
    for (std::size_t k = 1; k < firstSeen.size(); ++k) {
        const auto a = std::find(region.begin(), region.end(), firstSeen[k - 1]);
        const auto b = std::find(region.begin(), region.end(), firstSeen[k]);
        EXPECT_LT(a, b);
    }
}

} // namespace

TEST(SplitRegionByPersistence, ValleyDepthDecidesBetweenOneAndTwoStars)
{
    // Two equal Gaussians (sigma 2) whose mid-point dips to the given share
    // of their peaks: d = 2 sigma sqrt(2 ln(2 / share)).
    struct Case {
        double valley;
        std::size_t components;
    };
    const double sigma = 2.0;
    for (const Case c : {Case{0.5, 2}, Case{0.7, 1}, Case{0.3, 2}, Case{0.9, 1}}) {
        const double d = 2.0 * sigma * std::sqrt(2.0 * std::log(2.0 / c.valley));
        const double x0 = 20.0, x1 = 20.0 + d;
        const Field f = makeField(64, 40, {{x0, 20, 1.0, sigma}, {x1, 20, 1.0, sigma}}, 0.02f);
        const auto parts = splitRegionByPersistence(f.region, f.img.samples, f.w, 0.6f, 0.1f);
        ASSERT_EQ(parts.size(), c.components) << "valley " << c.valley;
        expectPartition(f.region, parts);
        if (c.components == 2) {
            // Each side of the valley belongs to its own star.
            const int left = componentOf(parts, 20 * 64 + 20);
            const int right = componentOf(parts, 20 * 64 + int(std::lround(x1)));
            EXPECT_NE(left, right);
            for (const int32_t p : f.region) {
                const double x = p % 64;
                if (x < (x0 + x1) / 2 - 1.0) {
                    EXPECT_EQ(componentOf(parts, p), left) << p;
                }
                if (x > (x0 + x1) / 2 + 1.0) {
                    EXPECT_EQ(componentOf(parts, p), right) << p;
                }
            }
        }
    }
}

TEST(SplitRegionByPersistence, FloorPersistenceZeroAndTinyRegions)
{
    // A deep valley between a bright star and a faint one (peak 0.3).
    const Field f = makeField(80, 30, {{20, 15, 1.0, 2.0}, {34, 15, 0.3, 2.0}, {27, 15, 0.05, 4.0}}, 0.01f);
    const std::vector<int32_t>& r = f.region;
    EXPECT_EQ(splitRegionByPersistence(r, f.img.samples, f.w, 0.6f, 0.2f).size(), 2u);
    // The faint peak below the floor always merges, however deep the valley.
    EXPECT_EQ(splitRegionByPersistence(r, f.img.samples, f.w, 0.6f, 0.35f).size(), 1u);
    // Persistence 0 merges at every meeting.
    EXPECT_EQ(splitRegionByPersistence(r, f.img.samples, f.w, 0.0f, 0.0f).size(), 1u);

    // Values below the starting level of the best-neighbour search still
    // make a sound partition.
    std::vector<float> negative(f.img.samples.size());
    for (std::size_t i = 0; i < negative.size(); ++i) negative[i] = f.img.samples[i] - 3.0f;
    const auto shifted = splitRegionByPersistence(r, negative, f.w, 0.6f, -10.0f);
    expectPartition(r, shifted);

    const std::vector<int32_t> one = {5 * 80 + 7};
    const auto single = splitRegionByPersistence(one, f.img.samples, f.w, 0.6f, 0.1f);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], one);
}

TEST(SplitRegionByPersistence, CompanionHighOnAHaloStaysMerged)
{
    // Bright star 0.9 (sigma 2.2) on a broad halo 0.35 (sigma 8) with a
    // companion 0.35 (sigma 1.4) 7 px away: its saddle lies far above 0.6
    // of its own peak, so the split leaves it to companion removal.
    const Field f = makeField(96, 64, {{40, 32, 0.9, 2.2}, {40, 32, 0.35, 8.0}, {47, 32, 0.35, 1.4}}, 0.02f);
    const auto parts = splitRegionByPersistence(f.region, f.img.samples, f.w, 0.6f, 0.02f);
    ASSERT_EQ(parts.size(), 1u);
    expectPartition(f.region, parts);
}

TEST(SplitRegionByPersistence, ManyWeldedStarsEachGetTheirOwnComponent)
{
    // A tight 6 x 6 grid of stars 7 px apart (valleys near 9 % of the
    // peaks) welded into one region by a shared pedestal.
    std::vector<starfield::TrueStar> stars;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) stars.push_back({10.0 + 7 * i, 10.0 + 7 * j, 0.5 + 0.05 * ((i + j) % 3), 1.3});
    Field f = makeField(64, 64, stars, -1.0f);
    for (float& v : f.img.samples) v += 0.05f;
    const auto parts = splitRegionByPersistence(f.region, f.img.samples, f.w, 0.6f, 0.1f);
    ASSERT_EQ(parts.size(), stars.size());
    expectPartition(f.region, parts);
    std::set<int> seen;
    for (const auto& s : stars) seen.insert(componentOf(parts, int32_t(s.y) * 64 + int32_t(s.x)));
    EXPECT_EQ(seen.size(), stars.size());
}

TEST(SplitRegionByPersistence, MeetingRulesOnARowOfExactValues)
{
    // One row of pixels with values chosen so that each rule decides alone.
    struct Case {
        const char* name;
        std::vector<float> row;
        float persistence;
        std::vector<std::vector<int32_t>> parts;
    };
    const std::vector<Case> cases = {
        // The join at 0.4 is exactly half of the fainter peak 0.8: merged.
        {"meeting level equal to the share", {0.8f, 0.4f, 1.0f}, 0.5f, {{0, 1, 2}}},
        {"meeting level just below the share", {0.8f, std::nextafter(0.4f, 0.0f), 1.0f}, 0.5f, {{0}, {1, 2}}},
        // Both neighbours of the valley hold 0.8: the first one met (the
        // right one) takes the valley pixel.
        {"tie between neighbours", {0.8f, 0.3f, 0.8f}, 0.6f, {{0}, {1, 2}}},
        // 0.6 joins the 1.0 star with the 0.8 one; the merged star's peak is
        // 1.0, so at 0.5 the 0.9 star (0.5 < 0.6 x 0.9) stays apart, which it
        // would not against a peak of 0.8.
        {"merged peak is the larger", {1.0f, 0.7f, 0.6f, 0.8f, 0.5f, 0.9f}, 0.6f, {{0, 1, 2, 3}, {4, 5}}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> region;
        for (std::size_t i = 0; i < c.row.size(); ++i) region.push_back(int32_t(i));
        const auto parts = splitRegionByPersistence(region, c.row, int(c.row.size()), c.persistence, 0.0f);
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}
