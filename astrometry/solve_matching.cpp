/*
 * Pairs the points of an image with those of a catalogue without knowing scale, rotation or
 * handedness, and fits an affine map to paired points. The search describes triangles of both
 * lists by their side ratios, turns pairs of similar triangles into candidate transforms and
 * scores these by how many mapped catalogue points land near an image point. PointGrid answers
 * those lookups: build() must run first, then mayHaveNear() discards hopeless queries in bulk and
 * nearest() settles the rest. The best transform collects the pairs, in the form fitAffine()
 * takes, and affineResidualRmsPixels() measures a fitted map.
 */
#include "astrometry/solve_matching.h"
#include "engine/simd_clones.h"

#include "astrometry/wcs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace qve {

namespace {

// The table keeps only the low bits of the result, while keys of neighbouring cells differ by as
// little as 1, so shifts and multiplications spread the key over all bits. Each step can be
// inverted, so different keys still give different hashes before the mask.
inline uint64_t mixKey(int64_t key)
{
    uint64_t h = uint64_t(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Cell coordinate of a finite value. Far-out values are held at +-2^60 so
// the conversion stays defined and the neighbour and width arithmetic cannot
// overflow; such points still answer only by their true distance.
inline int64_t cellOf(double v, double cell)
{
    constexpr double kLimit = 1152921504606846976.0;  // 2^60
    // Floor, not truncation, so cells have the same width on both sides of zero: with a cell of 2,
    // -0.5 falls in cell -1 and 0.5 in cell 0. A NaN would pass both limit tests and reach the
    // conversion, so callers must filter it out first.
    const double q = std::floor(v / cell);
    if (q >= kLimit)
        return int64_t(1) << 60;
    if (q <= -kLimit)
        return -(int64_t(1) << 60);
    return int64_t(q);
}

inline bool finitePoint(const Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// What the block test of PointGrid::mayHaveNear reads of the grid.
struct BlockTest {
    double x0, x1, y0, y1;          // the bounds widened by the radius
    double standInX, standInY;      // a point inside the bounds
    double inverse, offsetX, offsetY, lastX, lastY;
    const uint64_t* blockBits;
    int32_t blockWidth;
    int blockShift;
};

// The block test of count queries, L / 2 at a time.
template <int L>
QV_SIMD_INLINE uint64_t blockTestKernel(const BlockTest& g, const double* x, const double* y, int count)
{
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VL = SimdVec<int64_t, D>;
    using VI = SimdVec<int32_t, D>;
    const VD standInX = VD{} + g.standInX, standInY = VD{} + g.standInY;
    const VD low = VD{}, highX = VD{} + g.lastX, highY = VD{} + g.lastY;
    const VD ox = VD{} + g.offsetX, oy = VD{} + g.offsetY, scale = VD{} + g.inverse;
    const VD bx0 = VD{} + g.x0, bx1 = VD{} + g.x1, by0 = VD{} + g.y0, by1 = VD{} + g.y1;
    uint64_t maybe = 0;
    for (int k0 = 0; k0 < count; k0 += D) {
        const int n = std::min(D, count - k0);
        VD vx = standInX, vy = standInY;
        if (n == D) {
            std::memcpy(&vx, x + k0, sizeof vx);
            std::memcpy(&vy, y + k0, sizeof vy);
        } else {
            for (int k = 0; k < n; ++k) {
                vx[k] = x[k0 + k];
                vy[k] = y[k0 + k];
            }
        }
        const VL inside = (vx >= bx0) & (vx <= bx1) & (vy >= by0) & (vy <= by1);
        VD fx = (inside ? vx : standInX) * scale - ox, fy = (inside ? vy : standInY) * scale - oy;
        // The clamp keeps a rounding error at the edge from indexing outside the block map; as the
        // values are then not negative, the truncating conversion below acts as a floor.
        fx = fx < low ? low : (fx > highX ? highX : fx);
        fy = fy < low ? low : (fy > highY ? highY : fy);
        // Shifted cells are below 2^15, blocks below 2^24: 32 bits hold both.
        const VI block = (__builtin_convertvector(fy, VI) >> g.blockShift) * g.blockWidth +
                         (__builtin_convertvector(fx, VI) >> g.blockShift);
        for (int k = 0; k < n; ++k) {
            const uint64_t near = (g.blockBits[std::size_t(block[k] >> 6)] >> (block[k] & 63)) & 1;
            maybe |= (near & uint64_t(inside[k] & 1)) << (k0 + k);
        }
    }
    return maybe;
}
QV_SIMD_DISPATCH(uint64_t, blockTest, blockTestKernel,
                 (const BlockTest& g, const double* x, const double* y, int count), (g, x, y, count))

} // namespace

// Different cells can share a key, such as (0, 2000003) and (1, 0). Their points then lie in one
// slot, which costs time but not correctness, because nearest() compares true distances.
int64_t PointGrid::keyOf(int64_t kx, int64_t ky)
{
    // Wrapping arithmetic: equal to kx * 2000003 + ky wherever that fits.
    return int64_t(uint64_t(kx) * 2000003u + uint64_t(ky));
}

void PointGrid::build(const Point2d* points, std::size_t count, double cellSize)
{
    cell_ = cellSize;
    points_ = points;
    order_.clear();
    slots_.clear();
    minX_ = minY_ = 0.0;
    maxX_ = maxY_ = -1.0;

    // A point without finite coordinates can never lie within a radius of a
    // query, so it is left out of the cells and of the bounds.
    std::vector<std::pair<int64_t, int32_t>> keyed;
    keyed.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!finitePoint(points[i]))
            continue;
        keyed.emplace_back(keyOf(cellOf(points[i].x, cellSize), cellOf(points[i].y, cellSize)),
                           int32_t(i));
        if (keyed.size() == 1) {
            minX_ = maxX_ = points[i].x;
            minY_ = maxY_ = points[i].y;
        } else {
            minX_ = std::min(minX_, points[i].x);
            maxX_ = std::max(maxX_, points[i].x);
            minY_ = std::min(minY_, points[i].y);
            maxY_ = std::max(maxY_, points[i].y);
        }
    }
    // Sorting by (key, index) keeps each cell's indices ascending, as a
    // single pass appending in list order would.
    std::sort(keyed.begin(), keyed.end());
    std::size_t cells = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i)
        if (i == 0 || keyed[i].first != keyed[i - 1].first)
            ++cells;
    // A power of two lets the mask replace a modulo, and at least twice as many slots as cells
    // leaves empty ones to end every probe. Nine cells need 18 slots and get 32; without points
    // there are still 16.
    std::size_t cap = 16;
    while (cap < cells * 2)
        cap <<= 1;
    slots_.assign(cap, Slot{0, 0, 0});
    mask_ = cap - 1;
    order_.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t j = i;
        while (j < keyed.size() && keyed[j].first == keyed[i].first) {
            order_[j] = keyed[j].second;
            ++j;
        }
        uint64_t s = mixKey(keyed[i].first) & mask_;
        while (slots_[s].count != 0)
            s = (s + 1) & mask_;
        slots_[s] = Slot{keyed[i].first, int32_t(i), int32_t(j - i)};
        i = j;
    }

    // Cleared before the early returns: bitW_ at 0 tells nearest() and mayHaveNear() that this
    // build has no bit maps, and maps of an earlier build must not survive.
    nearBits_.clear();
    cellBits_.clear();
    blockBits_.clear();
    bitW_ = bitH_ = blockW_ = 0;
    if (keyed.empty())
        return;
    // One spare cell on each side gives the neighbours of border points a place in the maps, so
    // the marking below needs no range checks.
    const int64_t kx0 = cellOf(minX_, cellSize) - 1;
    const int64_t ky0 = cellOf(minY_, cellSize) - 1;
    const int64_t kx1 = cellOf(maxX_, cellSize) + 1;
    const int64_t ky1 = cellOf(maxY_, cellSize) + 1;
    const int64_t w = kx1 - kx0 + 1, h = ky1 - ky0 + 1;
    // The limit keeps each cell map to at most 2^28 bits, 32 MiB, and the shifted cells within the
    // range that the 32-bit arithmetic of the block test assumes.
    if (w <= 0 || h <= 0 || w > (int64_t(1) << 14) || h > (int64_t(1) << 14))
        return;  // very sparse or far-flung points: the hash alone answers
    bitX0_ = kx0;
    bitY0_ = ky0;
    bitW_ = w;
    bitH_ = h;
    nearBits_.assign(std::size_t((w * h + 63) / 64), 0);
    cellBits_.assign(nearBits_.size(), 0);
    for (const auto& entry : keyed) {
        const Point2d& pt = points[entry.second];
        const int64_t kx = cellOf(pt.x, cellSize) - kx0;
        const int64_t ky = cellOf(pt.y, cellSize) - ky0;
        const int64_t own = ky * w + kx;
        cellBits_[std::size_t(own >> 6)] |= uint64_t(1) << (own & 63);
        for (int64_t cx = kx - 1; cx <= kx + 1; ++cx)
            for (int64_t cy = ky - 1; cy <= ky + 1; ++cy) {
                const int64_t bit = cy * w + cx;
                nearBits_[std::size_t(bit >> 6)] |= uint64_t(1) << (bit & 63);
            }
    }
    // Shifted cell coordinates run from 0 to w + 1 and 0 to h + 1.
    blockW_ = ((w + 1) >> kBlockShift) + 1;
    const int64_t blockH = ((h + 1) >> kBlockShift) + 1;
    blockBits_.assign(std::size_t((blockW_ * blockH + 63) / 64), 0);
    for (int64_t cy = 0; cy < h; ++cy)
        for (int64_t cx = 0; cx < w; ++cx) {
            const int64_t bit = cy * w + cx;
            if (!(nearBits_[std::size_t(bit >> 6)] & (uint64_t(1) << (bit & 63))))
                continue;
            // Cell cx has shifted coordinate cx + 1, so marking cx to cx + 2 covers it and a cell
            // one off to either side, as a product with the rounded inverse can give.
            for (int64_t sy = cy; sy <= cy + 2; ++sy)
                for (int64_t sx = cx; sx <= cx + 2; ++sx) {
                    const int64_t block = (sy >> kBlockShift) * blockW_ + (sx >> kBlockShift);
                    blockBits_[std::size_t(block >> 6)] |= uint64_t(1) << (block & 63);
                }
        }
}

const PointGrid::Slot* PointGrid::find(int64_t key) const
{
    // Ends at the matching key or at an empty slot, which build() guarantees to exist. Emptiness
    // is read from count, since 0 is a valid key.
    uint64_t s = mixKey(key) & mask_;
    for (;;) {
        const Slot& slot = slots_[s];
        if (slot.count == 0)
            return nullptr;
        if (slot.key == key)
            return &slot;
        s = (s + 1) & mask_;
    }
}

int PointGrid::nearest(double x, double y, double radius) const
{
    if (order_.empty())
        return -1;
    // Far outside every point: no cell lookup can succeed.
    if (!(x >= minX_ - radius && x <= maxX_ + radius && y >= minY_ - radius &&
          y <= maxY_ + radius))
        return -1;
    const int64_t kx = cellOf(x, cell_);
    const int64_t ky = cellOf(y, cell_);
    if (bitW_ > 0) {
        const int64_t bx = kx - bitX0_, by = ky - bitY0_;
        if (bx < 0 || by < 0 || bx >= bitW_ || by >= bitH_)
            return -1;
        const int64_t bit = by * bitW_ + bx;
        if (!(nearBits_[std::size_t(bit >> 6)] & (uint64_t(1) << (bit & 63))))
            return -1;
    }
    const double r2 = radius * radius;
    int best = -1;
    // Starting at the squared radius with a strict comparison excludes a point at exactly the
    // radius: with radius 2, a squared distance of 4 fails 4 < 4. Among equally near points the
    // first one visited wins.
    double bestD2 = r2;
    for (int64_t cx = kx - 1; cx <= kx + 1; ++cx) {
        for (int64_t cy = ky - 1; cy <= ky + 1; ++cy) {
            if (bitW_ > 0) {
                // Cells outside the range hold no point; empty ones need no hashing.
                const int64_t bx = cx - bitX0_, by = cy - bitY0_;
                if (bx < 0 || by < 0 || bx >= bitW_ || by >= bitH_)
                    continue;
                const int64_t bit = by * bitW_ + bx;
                if (!(cellBits_[std::size_t(bit >> 6)] & (uint64_t(1) << (bit & 63))))
                    continue;
            }
            const Slot* slot = find(keyOf(cx, cy));
            if (!slot)
                continue;
            for (int32_t k = 0; k < slot->count; ++k) {
                const int idx = order_[std::size_t(slot->start + k)];
                const double dx = points_[idx].x - x;
                const double dy = points_[idx].y - y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < bestD2) {
                    bestD2 = d2;
                    best = idx;
                }
            }
        }
    }
    return best;
}

// The block test is conservative (a cell one off still finds its block) and
// the cell test exact, so every instruction-set flavour gives the same mask.
uint64_t PointGrid::mayHaveNear(const double* x, const double* y, int count, double radius) const
{
    if (order_.empty())
        return 0;
    const double x0 = minX_ - radius, x1 = maxX_ + radius, y0 = minY_ - radius, y1 = maxY_ + radius;
    if (bitW_ == 0) {
        uint64_t maybe = 0;
        for (int k = 0; k < count; ++k)
            maybe |= uint64_t(x[k] >= x0 && x[k] <= x1 && y[k] >= y0 && y[k] <= y1) << k;
        return maybe;
    }
    // First the blocks, without branches or divisions: a query outside the
    // bounds takes a stand-in inside them and is dropped by its mask; inside
    // them the shifted cell, found by multiplying, is within one of the true
    // one and within 0 .. range + 1.
    BlockTest g;
    g.x0 = x0;
    g.x1 = x1;
    g.y0 = y0;
    g.y1 = y1;
    g.standInX = minX_;
    g.standInY = minY_;
    g.inverse = 1.0 / cell_;
    // One less than the first mapped cell, so that a query in the padding, even when rounding puts
    // it one cell too low, still gets a shifted cell of at least 0.
    g.offsetX = double(bitX0_) - 1.0;
    g.offsetY = double(bitY0_) - 1.0;
    g.lastX = double(bitW_ + 1);
    g.lastY = double(bitH_ + 1);
    g.blockBits = blockBits_.data();
    g.blockWidth = int32_t(blockW_);
    g.blockShift = kBlockShift;
    return blockTest(g, x, y, count);
}

// Takes every triple i < j < k of the first m points, so the work grows with the cube of the
// limit: 50 points give 19600 triples. A limit of zero or less gives an empty list.
void buildTriangleDescriptors(const std::vector<Point2d>& points, int limit,
                              std::vector<TriangleDescriptor>& out)
{
    out.clear();
    const int m = int(std::min<std::size_t>(points.size(), std::size_t(std::max(limit, 0))));
    auto dist = [&](int a, int b) {
        return std::hypot(points[a].x - points[b].x, points[a].y - points[b].y);
    };
    for (int i = 0; i < m; ++i) {
        for (int j = i + 1; j < m; ++j) {
            for (int k = j + 1; k < m; ++k) {
                double len[3] = {dist(j, k), dist(i, k), dist(i, j)};
                int opp[3] = {i, j, k};
                // A selection sort of the three sides, shortest first, that moves each opposite
                // vertex along with its side; the vertex order later tells which corners of two
                // triangles correspond.
                for (int a = 0; a < 2; ++a) {
                    int low = a;
                    for (int b = a + 1; b < 3; ++b)
                        if (len[b] < len[low])
                            low = b;
                    if (low != a) {
                        std::swap(len[a], len[low]);
                        std::swap(opp[a], opp[low]);
                    }
                }
                // Written as the condition to emit, so a side that is not a
                // number (a point without finite coordinates) emits nothing.
                if (!(len[2] >= 1e-6 && len[0] / len[2] >= 0.05))
                    continue;
                TriangleDescriptor d;
                d.r0 = float(len[0] / len[2]);
                d.r1 = float(len[1] / len[2]);
                d.opposite0 = opp[0];
                d.opposite1 = opp[1];
                d.opposite2 = opp[2];
                out.push_back(d);
            }
        }
    }
}

namespace {

// A similarity mapping catalogue point A' to image point A; mirrored ones
// flip the handedness.
struct Similarity {
    bool mirrored = false;
    double ax = 0, ay = 0, cx = 0, cy = 0;  // A (image), A' (catalogue)
    double p = 0, q = 0;                    // W, X or D, U

    inline void map(const Point2d& pt, double& mx, double& my) const
    {
        // The offset from A' is rotated and scaled, then attached to A, so A' itself lands on A. p
        // and q are the scale times the cosine and sine of the angle; the mirrored matrix has
        // determinant -(p^2 + q^2).
        const double dx = pt.x - cx;
        const double dy = pt.y - cy;
        if (!mirrored) {
            mx = ax + p * dx - q * dy;
            my = ay + q * dx + p * dy;
        } else {
            mx = ax + p * dx + q * dy;
            my = ay + q * dx - p * dy;
        }
    }
};

// Has to stay within the 64 queries one mask of mayHaveNear() can hold; it also sets how often
// scoreOf() can give up early.
constexpr int kScoreBatch = 16;

// The scoring set's coordinates, one array each, so that a batch of points
// is mapped by loops the compiler vectorises.
struct ScoringSet {
    std::vector<double> x, y;
    int count = 0;
};

// Maps n points from i0 exactly as Similarity::map does, lane by lane.
void mapBatch(const Similarity& s, const ScoringSet& set, int i0, int n, double* mx, double* my)
{
    const double* px = set.x.data() + i0;
    const double* py = set.y.data() + i0;
    if (!s.mirrored) {
        for (int k = 0; k < n; ++k) {
            const double dx = px[k] - s.cx, dy = py[k] - s.cy;
            mx[k] = s.ax + s.p * dx - s.q * dy;
            my[k] = s.ay + s.q * dx + s.p * dy;
        }
    } else {
        for (int k = 0; k < n; ++k) {
            const double dx = px[k] - s.cx, dy = py[k] - s.cy;
            mx[k] = s.ax + s.p * dx + s.q * dy;
            my[k] = s.ay + s.q * dx - s.p * dy;
        }
    }
}

// The score of a hypothesis, or, once the points left cannot lift it above
// best, some value not above best: only a strictly higher score replaces
// the best one, so the search goes exactly as with the full count.
int scoreOf(const Similarity& s, const ScoringSet& set, const PointGrid& grid, double r, int best)
{
    int score = 0;
    double mx[kScoreBatch], my[kScoreBatch];
    for (int i0 = 0; i0 < set.count; i0 += kScoreBatch) {
        // With best at 18 and a score of 2 after 64 of 80 points, the 16 left can only reach 18,
        // so the scoring stops.
        if (score + (set.count - i0) <= best)
            return score;
        const int n = std::min(kScoreBatch, set.count - i0);
        mapBatch(s, set, i0, n, mx, my);
        // Each pass takes the lowest set bit and ask & (ask - 1) clears it, so only queries that
        // may have a neighbour reach the exact lookup.
        for (uint64_t ask = grid.mayHaveNear(mx, my, n, r); ask != 0; ask &= ask - 1) {
            const int k = std::countr_zero(ask);
            if (grid.nearest(mx[k], my[k], r) >= 0)
                ++score;
        }
    }
    return score;
}

inline int64_t ratioKey(int64_t q0, int64_t q1) { return q0 * 1000003 + q1; }

} // namespace

bool matchTriangleHypotheses(const std::vector<Point2d>& imagePoints,
                             const std::vector<Point2d>& catalogPoints,
                             std::vector<Point2d>& matchedImage,
                             std::vector<Point2d>& matchedCatalog, int* inliers,
                             float a, int minInliers, int candidateLimit, double r)
{
    matchedImage.clear();
    matchedCatalog.clear();
    *inliers = 0;
    if (imagePoints.size() < 4 || catalogPoints.size() < 4)
        return false;

    // Cells at least r wide satisfy nearest(), which looks no further than the adjacent cells. The
    // grid starts at the first image point, so its indices apply to imagePoints directly.
    PointGrid grid;
    grid.build(imagePoints.data(), std::min<std::size_t>(imagePoints.size(), 400),
               std::max(r, 2.0));

    std::vector<TriangleDescriptor> imageTri, catalogTri;
    buildTriangleDescriptors(imagePoints, 50, imageTri);
    buildTriangleDescriptors(catalogPoints, 50, catalogTri);
    if (imageTri.empty() || catalogTri.empty())
        return false;

    // Bins are one tolerance wide, so two ratios closer than a lie in the same or adjacent bins:
    // with a = 0.02, 0.61 falls in bin 30 and 0.625 in bin 31. That is why the search visits 3 x 3
    // bins. The tolerance must be positive.
    auto quant = [a](float ratio) { return int64_t(int(std::floor(ratio / a))); };
    std::vector<std::pair<int64_t, int>> table(catalogTri.size());
    for (std::size_t i = 0; i < catalogTri.size(); ++i)
        table[i] = {ratioKey(quant(catalogTri[i].r0), quant(catalogTri[i].r1)), int(i)};
    std::sort(table.begin(), table.end());

    ScoringSet scoring;
    scoring.count = int(std::min<std::size_t>(catalogPoints.size(), 80));
    for (int i = 0; i < scoring.count; ++i) {
        scoring.x.push_back(catalogPoints[std::size_t(i)].x);
        scoring.y.push_back(catalogPoints[std::size_t(i)].y);
    }
    int best = 0;
    bool haveBest = false;
    Similarity bestS;
    long h = 0;
    bool stop = false;

    for (const TriangleDescriptor& it : imageTri) {
        if (stop)
            break;
        const int64_t q0 = quant(it.r0);
        const int64_t q1 = quant(it.r1);
        int candidates = 0;
        bool nextTriangle = false;
        for (int di = -1; di <= 1 && !nextTriangle && !stop; ++di) {
            for (int dj = -1; dj <= 1 && !nextTriangle && !stop; ++dj) {
                const int64_t key = ratioKey(q0 + di, q1 + dj);
                auto range = std::equal_range(
                    table.begin(), table.end(), std::pair<int64_t, int>(key, 0),
                    [](const std::pair<int64_t, int>& x, const std::pair<int64_t, int>& y) {
                        return x.first < y.first;
                    });
                for (auto e = range.first; e != range.second; ++e) {
                    const TriangleDescriptor& ct = catalogTri[std::size_t(e->second)];
                    // Adjacent bins admit differences of nearly two tolerances, so both ratios are
                    // checked exactly before the costly scoring.
                    if (!(std::fabs(it.r0 - ct.r0) < a && std::fabs(it.r1 - ct.r1) < a))
                        continue;
                    // The corners opposite the shortest and the middle side are the ends of the
                    // longest side, the longest base line the triangle offers. The third corner is
                    // not used, as the ratios already tie it to the other two.
                    const Point2d& A = imagePoints[std::size_t(it.opposite0)];
                    const Point2d& B = imagePoints[std::size_t(it.opposite1)];
                    const Point2d& A2 = catalogPoints[std::size_t(ct.opposite0)];
                    const Point2d& B2 = catalogPoints[std::size_t(ct.opposite1)];
                    const double dx = B.x - A.x, dy = B.y - A.y;
                    const double ex = B2.x - A2.x, ey = B2.y - A2.y;
                    const double V = ex * ex + ey * ey;
                    // A base line under 20 pixels (400 is its square) or one that vanishes in the
                    // catalogue would make scale and angle unreliable. Such a pair is not scored
                    // but still counts towards both limits.
                    if (!(V < 1e-18 || dx * dx + dy * dy < 400.0)) {
                        Similarity s1;
                        s1.ax = A.x;
                        s1.ay = A.y;
                        s1.cx = A2.x;
                        s1.cy = A2.y;
                        // As complex numbers, p + iq is the image side divided by the catalogue
                        // side. For a catalogue side (1, 0) and an image side (0, 30) this gives p
                        // = 0, q = 30: a quarter turn scaled by 30.
                        s1.p = (dy * ey + dx * ex) / V;
                        s1.q = (dy * ex - ey * dx) / V;
                        const int score1 = scoreOf(s1, scoring, grid, r, best);
                        if (score1 > best) {
                            best = score1;
                            bestS = s1;
                            haveBest = true;
                        }
                        Similarity s2 = s1;
                        s2.mirrored = true;
                        // The same quotient with the catalogue side conjugated, so this map also
                        // carries both ends of the side onto A and B but swaps the handedness.
                        s2.p = (dx * ex - dy * ey) / V;
                        s2.q = (dx * ey + dy * ex) / V;
                        const int score2 = scoreOf(s2, scoring, grid, r, best);
                        if (score2 > best) {
                            best = score2;
                            bestS = s2;
                            haveBest = true;
                        }
                    }
                    h += 2;
                    // Twenty inliers end the search at once; 300000 transforms, or 150000 triangle
                    // pairs, bound its time when nothing fits that well.
                    if (best >= 20 || h >= 300000) {
                        stop = true;
                        break;
                    }
                    if (++candidates >= candidateLimit) {
                        nextTriangle = true;
                        break;
                    }
                }
            }
        }
    }

    *inliers = best;
    // The best score is reported even when it is too low and false is returned.
    if (best < minInliers || !haveBest)
        return false;
    // Goes through the whole catalogue list, not just the scored points, so there can be more
    // pairs than inliers, and one image point can occur in several pairs.
    for (const Point2d& c : catalogPoints) {
        double mx, my;
        bestS.map(c, mx, my);
        const int idx = grid.nearest(mx, my, r);
        if (idx >= 0) {
            matchedImage.push_back(imagePoints[std::size_t(idx)]);
            matchedCatalog.push_back(c);
        }
    }
    return int(matchedImage.size()) >= minInliers;
}

bool fitAffine(const std::vector<Point2d>& source, const std::vector<Point2d>& target,
               std::array<double, 6>& t)
{
    if (source.size() < 3 || source.size() != target.size())
        return false;
    // Sums of the normal equations. Both outputs share one 3 x 3 matrix built from the source
    // points and differ only in their right-hand sides.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    double sux = 0, suy = 0, su = 0, svx = 0, svy = 0, sv = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double x = source[i].x, y = source[i].y;
        const double u = target[i].x, v = target[i].y;
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sux += u * x;
        suy += u * y;
        su += u;
        svx += v * x;
        svy += v * y;
        sv += v;
    }
    // Symmetric matrix [a b c; b d e; c e n] solved by its cofactors.
    const double a = sxx, b = sxy, c = sx, d = syy, e = sy;
    const double c00 = d * n - e * e;
    const double c01 = c * e - b * n;
    const double c02 = b * e - d * c;
    const double c11 = a * n - c * c;
    const double c12 = b * c - a * e;
    const double c22 = a * d - b * b;
    const double det = a * c00 + b * c01 + c * c02;
    // Source points on one line make the determinant zero: for (0, 0), (1, 0) and (2, 0), sy, sxy
    // and syy are 0. The negated test also rejects NaN, and t is left unchanged.
    if (!(std::fabs(det) >= 1e-12))
        return false;
    t[0] = (c00 * sux + c01 * suy + c02 * su) / det;
    t[1] = (c01 * sux + c11 * suy + c12 * su) / det;
    t[2] = (c02 * sux + c12 * suy + c22 * su) / det;
    t[3] = (c00 * svx + c01 * svy + c02 * sv) / det;
    t[4] = (c01 * svx + c11 * svy + c12 * sv) / det;
    t[5] = (c02 * svx + c12 * svy + c22 * sv) / det;
    return true;
}

double affineResidualRmsPixels(const std::array<double, 6>& t, const std::vector<Point2d>& image,
                               const std::vector<Point2d>& plane)
{
    // Mapping the plane points back through the inverse gives offsets in pixels whatever the
    // plane's unit is.
    const kvra::LinearCoefficients inv = kvra::invertLinear(t);
    double sum = 0.0;
    for (std::size_t k = 0; k < image.size(); ++k) {
        const double x = inv[0] * plane[k].x + inv[1] * plane[k].y + inv[2];
        const double y = inv[3] * plane[k].x + inv[4] * plane[k].y + inv[5];
        const double dx = x - image[k].x, dy = y - image[k].y;
        sum += dx * dx + dy * dy;
    }
    return std::sqrt(sum / double(image.size()));
}

} // namespace qve
