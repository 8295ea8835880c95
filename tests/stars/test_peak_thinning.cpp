/*
 * Checks thinPeaks against a plain quadratic walk on random peaks: both must keep the same peaks
 * in the same order. Earlier entries win, so the input order acts as the priority, and here it is
 * simply the order of drawing.
 */
#include "stars/residual_emission_private.h"

#include "star_field.h"

#include <gtest/gtest.h>

using namespace qve;

namespace {

// The rule as stated: each peak against every peak kept so far.
std::vector<int32_t> thinByWalk(const std::vector<int32_t>& sorted, int width, int separation)
{
    std::vector<int32_t> kept;
    const long long s2 = 1LL * separation * separation;
    for (const int32_t p : sorted) {
        bool near = false;
        for (const int32_t k : kept) {
            const long long dx = k % width - p % width, dy = k / width - p / width;
            // The limit itself counts as near: at separation 3 an offset of (3, 0) gives 9 <= 9
            // and is dropped, while (3, 1) gives 10 and stays.
            if (dx * dx + dy * dy <= s2) {
                near = true;
                break;
            }
        }
        if (!near) kept.push_back(p);
    }
    return kept;
}

} // namespace

TEST(ThinPeaks, CellFilingKeepsExactlyThePeaksOfAPlainWalk)
{
    struct Case {
        int boundsW, boundsH, peaks, separation;
    };
    // Separation 0 drops only repeated positions, and -4 must act like 4 because the walk squares
    // it.
    const std::vector<Case> cases = {
        {40, 30, 200, 3}, {300, 200, 5000, 3}, {300, 200, 5000, 0}, {300, 200, 3000, 1},
        {300, 200, 2000, -4}, {64, 64, 500, 40}, {1000, 5, 800, 7}, {7, 1, 7, 2},
    };
    starfield::Noise rnd(21);
    const int width = 1200;
    for (const Case& c : cases) {
        ComponentBounds b;
        b.minX = 100;
        b.minY = 50;
        // Bounds are inclusive: a width of 40 starting at 100 ends at 139.
        b.maxX = b.minX + c.boundsW - 1;
        b.maxY = b.minY + c.boundsH - 1;
        std::vector<int32_t> peaks;
        for (int i = 0; i < c.peaks; ++i) {
            const int x = b.minX + int(rnd.uniform() * c.boundsW);
            const int y = b.minY + int(rnd.uniform() * c.boundsH);
            peaks.push_back(y * width + x);
        }
        EXPECT_EQ(thinPeaks(peaks, width, b, c.separation), thinByWalk(peaks, width, c.separation))
            << c.boundsW << "x" << c.boundsH << " sep " << c.separation;
    }
}
