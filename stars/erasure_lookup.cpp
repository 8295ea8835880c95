/*
 * Files erasures by the grid cells their reach squares cover, then answers which of them touch a
 * box and how strongly they act at a point. The grid is built once; collect narrows its candidates
 * with the exact reach test, and anyModeTwo and weightsAt read only the positions collect left
 * behind. So collect must run for a box before either is asked about it. Without a grid, collect
 * walks the whole list with the same test.
 */
#include "stars/erasure_lookup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qve {

namespace {

constexpr double kCellSize = 32.0;
// An erasure covering more cells than this goes to everywhere_; a span of 32 x 32 cells is still
// filed.
constexpr long kMaxFiledCells = 1024;

int cellOf(double c, int cells)
{
    const double k = std::floor(c / kCellSize);
    // The negated test also sends NaN to cell 0, and both range checks run on the double, so the
    // cast sees only values that fit. For example, 70 / 32 floors to cell 2.
    if (!(k >= 0.0)) return 0;
    if (k >= double(cells - 1)) return cells - 1;
    return int(k);
}

} // namespace

ErasureGrid::ErasureGrid(const std::vector<StarErasure>& list, int width, int height)
{
    cellsX_ = std::max(1, int(std::ceil(std::max(width, 1) / kCellSize)));
    cellsY_ = std::max(1, int(std::ceil(std::max(height, 1) / kCellSize)));
    const std::size_t cellCount = std::size_t(cellsX_) * std::size_t(cellsY_);
    cellStart_.assign(cellCount + 1, 0);

    // Cell span of each erasure's reach square; -1 marks one filed
    // everywhere. Two passes (count, then fill) keep each cell's positions
    // ascending.
    struct Span { int x0, y0, x1, y1; };
    std::vector<Span> spans(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const StarErasure& e = list[i];
        const double r = e.radius + e.feather;
        // These must stay candidates for every box: collect's reach test is false on NaN
        // comparisons and so keeps such an erasure, as a walk over the list would.
        if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(r) || r < 0.0) {
            spans[i] = {-1, 0, 0, 0};
            continue;
        }
        Span s{cellOf(e.x - r, cellsX_), cellOf(e.y - r, cellsY_),
               cellOf(e.x + r, cellsX_), cellOf(e.y + r, cellsY_)};
        if (long(s.x1 - s.x0 + 1) * long(s.y1 - s.y0 + 1) > kMaxFiledCells) s.x0 = -1;
        spans[i] = s;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Span& s = spans[i];
        if (s.x0 < 0) continue;
        // Counts go one slot late, so the running sum below turns them into start offsets: counts
        // 2, 0, 3 become 0, 2, 2, 5.
        for (int cy = s.y0; cy <= s.y1; ++cy)
            for (int cx = s.x0; cx <= s.x1; ++cx) ++cellStart_[std::size_t(cy) * cellsX_ + cx + 1];
    }
    for (std::size_t c = 0; c < cellCount; ++c) cellStart_[c + 1] += cellStart_[c];
    cellItems_.assign(std::size_t(cellStart_[cellCount]), 0);
    std::vector<int> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Span& s = spans[i];
        if (s.x0 < 0) {
            everywhere_.push_back(int(i));
            continue;
        }
        for (int cy = s.y0; cy <= s.y1; ++cy)
            for (int cx = s.x0; cx <= s.x1; ++cx)
                cellItems_[std::size_t(fill[std::size_t(cy) * cellsX_ + cx]++)] = int(i);
    }
}

void ErasureGrid::candidates(double x0, double y0, double x1, double y1, std::vector<int>& out) const
{
    const std::size_t first = out.size();
    // A reach square and a box that touch share a point, and clamping to
    // the grid keeps that point's cell inside both cell spans.
    const int cx0 = cellOf(std::min(x0, x1), cellsX_), cx1 = cellOf(std::max(x0, x1), cellsX_);
    const int cy0 = cellOf(std::min(y0, y1), cellsY_), cy1 = cellOf(std::max(y0, y1), cellsY_);
    for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) {
            const std::size_t c = std::size_t(cy) * cellsX_ + cx;
            out.insert(out.end(), cellItems_.begin() + cellStart_[c], cellItems_.begin() + cellStart_[c + 1]);
        }
    out.insert(out.end(), everywhere_.begin(), everywhere_.end());
    // An erasure filed in several visited cells was appended once per cell. Only the part added
    // here is sorted and thinned; what out already held stays.
    std::sort(out.begin() + std::ptrdiff_t(first), out.end());
    out.erase(std::unique(out.begin() + std::ptrdiff_t(first), out.end()), out.end());
}

void ErasureHits::collect(int x, int y, int width, int height)
{
    hits.clear();
    if (!list) return;
    const double bx0 = x, by0 = y;
    const double bx1 = double(x) + double(width), by1 = double(y) + double(height);
    auto reaches = [&](const StarErasure& e) {
        const double r = e.radius + e.feather;
        return !(e.x + r < bx0 || e.x - r > bx1 || e.y + r < by0 || e.y - r > by1);
    };
    if (grid) {
        grid->candidates(bx0, by0, bx1, by1, hits);
        std::size_t kept = 0;
        // Filtering in place works because kept never passes the position being read.
        for (const int i : hits)
            if (reaches((*list)[std::size_t(i)])) hits[kept++] = i;
        hits.resize(kept);
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i)
        if (reaches((*list)[i])) hits.push_back(int(i));
}

bool ErasureHits::anyModeTwo() const
{
    if (!list) return false;
    for (const int i : hits)
        if ((*list)[std::size_t(i)].mode == EraseIntoGlow) return true;
    return false;
}

void ErasureHits::weightsAt(double x, double y, float& cover, float& toBackground, float* glow) const
{
    cover = 0.0f;
    toBackground = 0.0f;
    if (glow) *glow = 0.0f;
    if (!list) return;
    for (const int i : hits) {
        const StarErasure& e = (*list)[std::size_t(i)];
        const double s = erasureStrength(e, x, y);
        // The negated test drops NaN strengths too.
        if (!(s > 0.0)) continue;
        const float sf = float(s);
        if (e.mode == EraseIntoGlow) {
            if (glow) *glow = std::max(*glow, sf);
        } else {
            // Overlapping erasures do not add up: strengths 0.4 and 0.7 give 0.7.
            cover = std::max(cover, sf);
            if (e.mode == EraseToBackground) toBackground = std::max(toBackground, sf);
        }
    }
}

} // namespace qve
