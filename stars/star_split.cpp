/*
 * Splits a pixel region at its valleys with a union-find that floods from the brightest pixel
 * down. Each pixel either starts a component or joins that of its brightest labelled neighbour,
 * and components touching there are merged or left apart by their peaks. Labels are not rewritten
 * after a merge, so the last pass resolves each one through findRoot while gathering the output.
 */
#include "stars/star_split.h"

#include <algorithm>

namespace qve {

namespace {

// Follows parents to the root and points visited entries at their grandparent on the way, which
// shortens later walks.
int findRoot(std::vector<int>& parent, int x)
{
    while (parent[std::size_t(x)] != x) {
        parent[std::size_t(x)] = parent[std::size_t(parent[std::size_t(x)])];
        x = parent[std::size_t(x)];
    }
    return x;
}

} // namespace

std::vector<std::vector<int32_t>> splitRegionByPersistence(std::span<const int32_t> region,
                                                           std::span<const float> values,
                                                           int width, float persistence,
                                                           float floor)
{
    std::vector<std::vector<int32_t>> out;
    // An empty region yields one empty component, not an empty list.
    if (region.size() < 2) {
        out.emplace_back(region.begin(), region.end());
        return out;
    }

    int minX = width, minY = INT32_MAX, maxX = -1, maxY = -1;
    for (const int32_t p : region) {
        const int x = p % width, y = p / width;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    const int bw = maxX - minX + 1, bh = maxY - minY + 1;
    const std::size_t boxSize = std::size_t(bw) * std::size_t(bh);
    auto local = [&](int32_t p) {
        return std::size_t(p / width - minY) * std::size_t(bw) + std::size_t(p % width - minX);
    };
    std::vector<unsigned char> member(boxSize, 0);
    // -1 marks pixels not reached yet; the flood counts a neighbour as present only once it has a
    // label.
    std::vector<int> label(boxSize, -1);
    for (const int32_t p : region) member[local(p)] = 1;

    // Brightest first; equal values keep their list order so that one
    // region always splits the same way.
    std::vector<int32_t> order(region.begin(), region.end());
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return values[std::size_t(a)] > values[std::size_t(b)]; });

    std::vector<int> parent;
    std::vector<float> peak;
    for (const int32_t p : order) {
        const float v = values[std::size_t(p)];
        const int x = p % width, y = p / width;
        const int nx[4] = {x + 1, x - 1, x, x};
        const int ny[4] = {y, y, y + 1, y - 1};
        int roots[4];
        int rootCount = 0;
        int best = -1;
        float bestValue = -1.0f;
        for (int k = 0; k < 4; ++k) {
            // The box test also stops x - 1 and x + 1 from wrapping into the adjacent image row.
            if (nx[k] < minX || nx[k] > maxX || ny[k] < minY || ny[k] > maxY) continue;
            const std::size_t l = std::size_t(ny[k] - minY) * std::size_t(bw) + std::size_t(nx[k] - minX);
            if (!member[l] || label[l] < 0) continue;
            const int r = findRoot(parent, label[l]);
            if (std::find(roots, roots + rootCount, r) == roots + rootCount) roots[rootCount++] = r;
            const float nv = values[std::size_t(ny[k]) * std::size_t(width) + std::size_t(nx[k])];
            if (nv > bestValue) {
                bestValue = nv;
                best = r;
            }
        }
        const std::size_t lp = local(p);
        // With no labelled neighbour the pixel starts a component, and since values only fall from
        // here, v is its peak.
        if (rootCount == 0) {
            const int id = int(parent.size());
            label[lp] = id;
            parent.push_back(id);
            peak.push_back(v);
            continue;
        }
        // Values at or below -1 (or undefined) never beat the starting
        // level; the first neighbour met then leads.
        if (best < 0) best = roots[0];
        label[lp] = best;
        for (int k = 0; k < rootCount; ++k) {
            const int ra = findRoot(parent, roots[k]);
            const int rb = findRoot(parent, best);
            if (ra == rb) continue;
            const float m = std::min(peak[std::size_t(ra)], peak[std::size_t(rb)]);
            // With persistence 0.7 and floor 0.1, peaks 0.8 and 0.5 give a limit of 0.35: meeting
            // at v = 0.4 they merge, at v = 0.3 they stay apart.
            if (m < floor || v >= m * persistence) {
                parent[std::size_t(ra)] = rb;
                // The surviving root can be the one with the lower peak, so it takes over the
                // higher.
                peak[std::size_t(rb)] = std::max(peak[std::size_t(ra)], peak[std::size_t(rb)]);
            }
        }
    }

    std::vector<int> outputOf(parent.size(), -1);
    for (const int32_t p : region) {
        const int r = findRoot(parent, label[local(p)]);
        if (outputOf[std::size_t(r)] < 0) {
            outputOf[std::size_t(r)] = int(out.size());
            out.emplace_back();
        }
        out[std::size_t(outputOf[std::size_t(r)])].push_back(p);
    }
    return out;
}

} // namespace qve
