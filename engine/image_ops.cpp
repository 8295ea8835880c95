#include "engine/image_ops.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// The blur passes are written on generic vectors of L floats, L the native
// width of each instruction-set flavour they are built for (see
// simd_clones.h), so accumulators and taps stay in registers on every
// processor. Every output sample keeps its own scalar accumulation order
// (taps from -R to R, one multiply then one add each, single precision), so
// all flavours give the same bits; fused multiply-add is never used.

namespace qve {

namespace {

constexpr int kMaxLanes = 16;                       // floats per vector, widest flavour
constexpr int kBlockVecs = 8;                       // accumulators per block
constexpr int kMaxBlock = kMaxLanes * kBlockVecs;   // samples per block, widest flavour

template <typename V>
QV_SIMD_INLINE V loadVec(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
QV_SIMD_INLINE void storeVec(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// The horizontally filtered rows wait for the vertical pass in column
// tiles kTile samples wide: tile j holds columns [j * kTile, (j + 1) * kTile)
// of every ring row, one row after the other. The rows a vertical batch
// reads at a column then lie in one short block, which the caches and the
// address translation keep near, where plain rows would be a plane's width
// apart.
constexpr int kTile = 128;
static_assert(kTile % kMaxBlock == 0 && (kTile & (kTile - 1)) == 0, "a tile holds whole blocks");

// Where column x of a ring row lands: row points at that row in tile 0,
// tileStride samples separate the tiles.
inline float* tileSample(float* row, size_t tileStride, int x) {
    return row + size_t(x / kTile) * tileStride + size_t(x % kTile);
}

// out[i] = sum_k taps[k] * src[i + k] for kBlockVecs * L consecutive i,
// columns x on of a ring row (see tileSample). Eight independent sums per
// tap keep the adds from waiting on each other.
template <int L>
QV_SIMD_INLINE void convolveBlock(const float* src, const float* taps, int tapCount, float* out, size_t tileStride,
                                  int x) {
    using V = SimdVec<float, L>;
    V a[kBlockVecs] = {};
    for (int k = 0; k < tapCount; ++k) {
        const float t = taps[k];
        const float* p = src + k;
#pragma GCC unroll 8
        for (int j = 0; j < kBlockVecs; ++j) a[j] += loadVec<V>(p + j * L) * t;
    }
    // A block never straddles two tiles, so one address serves it whole.
    static_assert(kTile % (kBlockVecs * L) == 0, "a tile holds whole blocks");
    float* const dst = tileSample(out, tileStride, x);
#pragma GCC unroll 8
    for (int j = 0; j < kBlockVecs; ++j) storeVec<V>(dst + j * L, a[j]);
}

// Horizontal pass of one row into a ring row (see kTile). Blocks whose
// taps all fall inside the row read it in place; the others read pad, the
// row with R edge copies on each side and at least kMaxBlock slack samples
// after them, of which only the first and last 2R + kMaxBlock samples of
// the row need be there. ahead, when set, is the next row to be filtered
// (width samples), asked for from memory a block at a time while this one
// is.
template <int L>
QV_SIMD_INLINE void blurRowKernel(const float* row, const float* pad, const float* taps, int tapCount, int width,
                                  float* out, size_t tileStride, const float* ahead) {
    constexpr int block = L * kBlockVecs;
    constexpr int kLine = 64 / int(sizeof(float));
    const int radius = tapCount / 2;
    int x = 0;
    for (; x + block <= width; x += block) {
        if (ahead)
            for (int off = 0; off < block; off += kLine) __builtin_prefetch(ahead + x + off, 0, 2);
        const bool inside = x >= radius && x + block + radius <= width;
        convolveBlock<L>(inside ? row + (x - radius) : pad + x, taps, tapCount, out, tileStride, x);
    }
    if (x < width) {
        // The block into plain samples (tiles of kTile side by side), then
        // only the row's samples into the ring.
        float tail[block];
        convolveBlock<L>(pad + x, taps, tapCount, tail, kTile, 0);
        for (int i = x; i < width; ++i) *tileSample(out, tileStride, i) = tail[i - x];
    }
}
QV_SIMD_DISPATCH(void, blurRow, blurRowKernel,
                 (const float* row, const float* pad, const float* taps, int tapCount, int width, float* out,
                  size_t tileStride, const float* ahead),
                 (row, pad, taps, tapCount, width, out, tileStride, ahead))

// Index patterns for transposeSquare, lane i of the result taken from the
// pair (a, b) of L-lane vectors (0 <= index < L from a, L on from b). Within
// each group of four lanes: the first and second halves of an interleave
// of single lanes, then of pairs; across groups: the first and second
// halves of an interleave of whole groups of four.
template <int L>
struct InterleaveLanes {
    static constexpr int at(int i) { return ((i % 4) % 2 ? L : 0) + 4 * (i / 4) + (i % 4) / 2; }
};
template <int L>
struct InterleaveLanesHigh {
    static constexpr int at(int i) { return InterleaveLanes<L>::at(i) + 2; }
};
template <int L>
struct InterleavePairs {
    static constexpr int at(int i) { return ((i % 4) / 2 ? L : 0) + 4 * (i / 4) + (i % 4) % 2; }
};
template <int L>
struct InterleavePairsHigh {
    static constexpr int at(int i) { return InterleavePairs<L>::at(i) + 2; }
};
template <int L>
struct InterleaveGroups {
    static constexpr int at(int i) { return ((i / 4) % 2 ? L : 0) + 4 * ((i / 4) / 2) + i % 4; }
};
template <int L>
struct InterleaveGroupsHigh {
    static constexpr int at(int i) { return InterleaveGroups<L>::at(i) + 4 * (L / 8); }
};

template <typename Pattern, int L, std::size_t... I>
QV_SIMD_INLINE SimdVec<float, L> shuffleBy(const SimdVec<float, L>& a, const SimdVec<float, L>& b,
                                           std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, Pattern::at(int(I))...);
}
template <template <int> class Pattern, int L>
QV_SIMD_INLINE SimdVec<float, L> shuffle(const SimdVec<float, L>& a, const SimdVec<float, L>& b) {
    return shuffleBy<Pattern<L>, L>(a, b, std::make_index_sequence<L>{});
}

// Transposes the L x L matrix whose rows are v[0..L): afterwards lane i of
// v[j] is what lane j of v[i] was. A 4 x 4 transpose inside every group of
// four lanes of each four rows, then a transpose of the groups themselves
// (none for four lanes), in steps of interleaves, which the instruction
// sets do in one instruction each.
template <int L>
QV_SIMD_INLINE void transposeSquare(SimdVec<float, L>* v) {
    using V = SimdVec<float, L>;
    constexpr int G = L / 4;  // groups of four lanes
    V u[G][4];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        const V* r = v + 4 * g;
        const V t0 = shuffle<InterleaveLanes, L>(r[0], r[1]), t1 = shuffle<InterleaveLanesHigh, L>(r[0], r[1]);
        const V t2 = shuffle<InterleaveLanes, L>(r[2], r[3]), t3 = shuffle<InterleaveLanesHigh, L>(r[2], r[3]);
        u[g][0] = shuffle<InterleavePairs, L>(t0, t2);
        u[g][1] = shuffle<InterleavePairsHigh, L>(t0, t2);
        u[g][2] = shuffle<InterleavePairs, L>(t1, t3);
        u[g][3] = shuffle<InterleavePairsHigh, L>(t1, t3);
    }
    // Lane group l of u[g][c] now holds column 4 l + c of rows 4 g .. 4 g + 3.
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        V w[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) w[g] = u[g][c];
#pragma GCC unroll 4
        for (int step = 1; step < G; step *= 2) {
            V n[G];
#pragma GCC unroll 4
            for (int i = 0; i < G / 2; ++i) {
                n[2 * i] = shuffle<InterleaveGroups, L>(w[i], w[i + G / 2]);
                n[2 * i + 1] = shuffle<InterleaveGroupsHigh, L>(w[i], w[i + G / 2]);
            }
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) w[g] = n[g];
        }
#pragma GCC unroll 4
        for (int l = 0; l < G; ++l) v[4 * l + c] = w[l];
    }
}

// Horizontal pass of L rows at once (src: the first, rowLen samples apart)
// into the ring rows out[0..L) (see kTile). The rows go through trans
// turned on their side: trans[(R + x) * L + l] is sample x of row l, with R
// edge copies before and after each row and then at least kMaxLanes
// columns of slack (any finite values), so that every tap of a vector of
// outputs is one aligned load: one vector per tap read straight from the
// row, as the single-row pass does, would cross a cache line for almost
// half the taps, which costs more than the two transposes. The sums are
// the single-row pass's, lane by lane.
template <int L>
QV_SIMD_INLINE void blurRowGroupKernel(const float* src, size_t rowLen, int width, const float* taps, int tapCount,
                                       float* trans, float* const* out, size_t tileStride, const float* ahead) {
    using V = SimdVec<float, L>;
    constexpr int block = L > kBlockVecs ? L : kBlockVecs;  // output columns per block, whole transposes
    constexpr int kLine = 64 / int(sizeof(float));
    const int radius = tapCount / 2;
    for (int i = 0; i < radius; ++i)
        for (int l = 0; l < L; ++l) trans[size_t(i) * L + size_t(l)] = src[size_t(l) * rowLen];
    int c = 0;
    for (; c + L <= width; c += L) {
        V v[L];
#pragma GCC unroll 16
        for (int l = 0; l < L; ++l) v[l] = loadVec<V>(src + size_t(l) * rowLen + size_t(c));
        transposeSquare<L>(v);
#pragma GCC unroll 16
        for (int j = 0; j < L; ++j) storeVec<V>(trans + size_t(radius + c + j) * L, v[j]);
    }
    for (; c < width; ++c)
        for (int l = 0; l < L; ++l) trans[size_t(radius + c) * L + size_t(l)] = src[size_t(l) * rowLen + size_t(c)];
    for (int i = 0; i < radius; ++i)
        for (int l = 0; l < L; ++l)
            trans[size_t(radius + width + i) * L + size_t(l)] = src[size_t(l) * rowLen + size_t(width - 1)];
    for (int x = 0; x < width; x += block) {
        if (ahead && x % kLine == 0)
            for (int l = 0; l < L; ++l) __builtin_prefetch(ahead + size_t(l) * rowLen + size_t(x), 0, 2);
        V a[block] = {};
        for (int k = 0; k < tapCount; ++k) {
            const float t = taps[k];
            // Tap k + 1 reads what tap k read, one vector on; seeing that,
            // the optimiser would carry the loads from turn to turn in more
            // registers than there are. The empty asm hides it.
            const float* p = trans + size_t(x + k) * L;
            asm("" : "+r"(p));
#pragma GCC unroll 16
            for (int j = 0; j < block; ++j) a[j] += loadVec<V>(p + j * L) * t;
        }
#pragma GCC unroll 4
        for (int q = 0; q < block; q += L) {
            if (x + q >= width) break;
            V v[L];
#pragma GCC unroll 16
            for (int j = 0; j < L; ++j) v[j] = a[q + j];
            transposeSquare<L>(v);
            // A run of L columns never straddles two tiles.
            static_assert(kTile % L == 0, "a tile holds whole runs");
            if (x + q + L <= width) {
#pragma GCC unroll 16
                for (int l = 0; l < L; ++l) storeVec<V>(tileSample(out[l], tileStride, x + q), v[l]);
            } else {
                for (int l = 0; l < L; ++l) {
                    float run[L];
                    storeVec<V>(run, v[l]);
                    for (int i = 0; x + q + i < width; ++i) *tileSample(out[l], tileStride, x + q + i) = run[i];
                }
            }
        }
    }
}
QV_SIMD_DISPATCH(void, blurRowGroup, blurRowGroupKernel,
                 (const float* src, size_t rowLen, int width, const float* taps, int tapCount, float* trans,
                  float* const* out, size_t tileStride, const float* ahead),
                 (src, rowLen, width, taps, tapCount, trans, out, tileStride, ahead))

// How many rows blurRowGroup filters at once in the flavour in use for a
// kernel of tapCount taps, or 0 where rows go one by one. The transposes
// cost about what a short kernel's loads across lines do (measured on Zen 3
// AVX2: slower below about 31 taps, a fifth faster from 39), and four-lane
// loads cross lines too seldom for it to pay at all.
constexpr int kGroupMinTaps = 33;
template <int L>
QV_SIMD_INLINE int blurGroupRowsKernel(int tapCount) {
    return L > 4 && tapCount >= kGroupMinTaps ? L : 0;
}
QV_SIMD_DISPATCH(int, blurGroupRows, blurGroupRowsKernel, (int tapCount), (tapCount))

// Vertical pass of one output row at the columns [x, x + kBlockVecs * L)
// of a tile, taps [t0, t1): rows[t] is the source row of tap t inside the
// tile, already clamped to the image. From tap 0 the sums start at zero;
// later ranges go on from the sums an earlier range left in out, so the
// taps still add up from first to last. The same shape as the horizontal
// block: each source vector is read once, straight into its product, and
// the tap stays in a register for all eight sums, which keeps the
// instructions per product to the fewest.
template <int L>
QV_SIMD_INLINE void columnsBlock(const float* const* rows, const float* taps, int t0, int t1, int x, float* out) {
    using V = SimdVec<float, L>;
    V a[kBlockVecs] = {};
    if (t0 > 0)
#pragma GCC unroll 8
        for (int j = 0; j < kBlockVecs; ++j) a[j] = loadVec<V>(out + x + j * L);
    for (int t = t0; t < t1; ++t) {
        const float k = taps[t];
        const float* p = rows[t] + x;
#pragma GCC unroll 8
        for (int j = 0; j < kBlockVecs; ++j) a[j] += loadVec<V>(p + j * L) * k;
    }
#pragma GCC unroll 8
    for (int j = 0; j < kBlockVecs; ++j) storeVec<V>(out + x + j * L, a[j]);
}

// count consecutive output rows of the vertical pass over the columns
// [0, width) of one tile: output row r takes tap t from rows[r + t] (inside
// the tile), and out[r] is that row at the tile's first column. Block by
// block of columns every output row runs before the next block, so the
// source rows that consecutive outputs share are read from the first-level
// cache; long kernels run in ranges of taps whose rows of a block fit
// there (kWindowBytes), as a window only a little larger than the cache
// would miss on almost every row. What each output needs anew is asked for
// from further away ahead of time: the source row kAhead outputs on, the
// row's next block (in the next tile, tileStride samples on, after the
// tile's last block) and the output lines of the next tile, which would
// otherwise be read from memory only when the first store to each arrives.
// nextWidth is the next tile's width, 0 for the last tile.
template <int L>
QV_SIMD_INLINE void blurColumnsBatchKernel(const float* const* rows, const float* taps, int tapCount, int count,
                                           int width, ptrdiff_t tileStride, int nextWidth, float* const* out) {
    using V = SimdVec<float, L>;
    constexpr int block = kBlockVecs * L;
    constexpr int kLine = 64 / int(sizeof(float));
    constexpr int kAhead = 2;
    constexpr int kWindowBytes = 14 * 1024;
    constexpr int kWindowTaps = kWindowBytes / (block * int(sizeof(float)));
    // Ranges of about equal length, none longer than the window.
    const int ranges = (tapCount + kWindowTaps - 1) / kWindowTaps;
    const int rangeTaps = (tapCount + ranges - 1) / ranges;
    const int span = tapCount + count - 1;
    int x = 0;
    for (; x + block <= width; x += block) {
        const bool lastBlock = x + 2 * block > width;
        const ptrdiff_t nextBlock = !lastBlock ? ptrdiff_t(x + block) : nextWidth > 0 ? tileStride : 0;
        for (int t0 = 0; t0 < tapCount; t0 += rangeTaps) {
            const int t1 = std::min(tapCount, t0 + rangeTaps);
            const bool lastRange = t1 == tapCount;
            for (int r = 0; r < count; ++r) {
                if (r + t1 - 1 + kAhead < span)
                    for (int off = 0; off < block; off += kLine)
                        __builtin_prefetch(rows[r + t1 - 1 + kAhead] + x + off, 0, 3);
                if (lastRange && nextBlock != 0)
                    for (int off = 0; off < block; off += kLine)
                        __builtin_prefetch(rows[r] + nextBlock + off, 0, 3);
                if (lastRange && lastBlock && nextWidth > 0) {
                    for (int off = 0; off < nextWidth; off += kLine) __builtin_prefetch(out[r] + kTile + off, 1, 3);
                    __builtin_prefetch(out[r] + kTile + nextWidth - 1, 1, 3);
                }
                columnsBlock<L>(rows + r, taps, t0, t1, x, out[r]);
            }
        }
    }
    for (; x + L <= width; x += L)
        for (int r = 0; r < count; ++r) {
            V a = {};
            for (int t = 0; t < tapCount; ++t) a += loadVec<V>(rows[r + t] + x) * taps[t];
            storeVec<V>(out[r] + x, a);
        }
    for (; x < width; ++x)
        for (int r = 0; r < count; ++r) {
            float a = 0.0f;
            for (int t = 0; t < tapCount; ++t) a += taps[t] * rows[r + t][x];
            out[r][x] = a;
        }
}
QV_SIMD_DISPATCH(void, blurColumnsBatch, blurColumnsBatchKernel,
                 (const float* const* rows, const float* taps, int tapCount, int count, int width,
                  ptrdiff_t tileStride, int nextWidth, float* const* out),
                 (rows, taps, tapCount, count, width, tileStride, nextWidth, out))

// Adds one source row to the running sums of cells N samples wide.
template <int N>
QV_SIMD_INLINE void sumBlocksOf(const float* row, int cells, double* sums) {
    for (int j = 0; j < cells; ++j) {
        double a = sums[j];
        for (int k = 0; k < N; ++k) a += double(row[j * N + k]);
        sums[j] = a;
    }
}

// The compiler vectorises these at the width of the flavour they are
// built for; L only selects the build.
#define QV_SUM_BLOCKS(N)                                                                              \
    template <int L>                                                                                  \
    QV_SIMD_INLINE void sumBlocks##N##Kernel(const float* row, int cells, double* sums) {             \
        sumBlocksOf<N>(row, cells, sums);                                                             \
    }                                                                                                 \
    QV_SIMD_DISPATCH(void, sumBlocks##N, sumBlocks##N##Kernel, (const float* row, int cells, double* sums), \
                     (row, cells, sums))
QV_SUM_BLOCKS(1)
QV_SUM_BLOCKS(2)
QV_SUM_BLOCKS(3)
QV_SUM_BLOCKS(4)
#undef QV_SUM_BLOCKS

template <int N>
void sumBlocks(const float* row, int cells, double* sums) {
    if constexpr (N == 1) sumBlocks1(row, cells, sums);
    else if constexpr (N == 2) sumBlocks2(row, cells, sums);
    else if constexpr (N == 3) sumBlocks3(row, cells, sums);
    else sumBlocks4(row, cells, sums);
}

// Counts finished rows and columns and reports every 64th.
struct BlurProgress {
    const std::function<void(double)>& callback;
    long long done = 0;
    long long total = 0;

    void advance(long long units) {
        if (!callback) return;
        for (long long u = 0; u < units; ++u) {
            ++done;
            if (done % 64 == 0) callback(double(done) / double(total));
        }
    }
};

} // namespace

void resizeImage(const Image& src, int32_t newWidth, int32_t newHeight, Image& out) {
    if (newWidth == src.width && newHeight == src.height) {
        if (&out != &src) out = src;
        return;
    }
    if (&out == &src) {
        // The output is re-dimensioned before the source is read.
        Image resampled;
        resizeImage(src, newWidth, newHeight, resampled);
        out = std::move(resampled);
        return;
    }
    if (src.channels >= 3)
        out.allocate(newWidth, newHeight, 3, 1);
    else
        out.allocate(newWidth, newHeight, 1, 0);
    if (out.empty()) return;

    const int64_t W = src.width, H = src.height;
    const int64_t W2 = out.width, H2 = out.height;
    const int planes = std::min(src.channels, out.channels);

    // Column blocks are the same for every row and plane.
    std::vector<int32_t> colStart(static_cast<size_t>(W2)), colEnd(static_cast<size_t>(W2));
    for (int64_t j = 0; j < W2; ++j) {
        int64_t x0 = (j * W) / W2;
        int64_t x1 = ((j + 1) * W) / W2;
        if (x1 <= x0) x1 = x0 + 1;
        x1 = std::min(x1, W);
        colStart[size_t(j)] = int32_t(x0);
        colEnd[size_t(j)] = int32_t(x1);
    }

    // Each cell's sum runs over its rows top to bottom and, inside a row,
    // left to right, exactly as a cell-by-cell loop would; walking whole
    // source rows into a row of running sums keeps the reads sequential and
    // lets a uniform block width run in vector registers.
    const bool uniform = W2 <= W && W % W2 == 0;
    const int64_t blockWidth = uniform ? W / W2 : 0;
    std::vector<double> sums(static_cast<size_t>(W2));
    for (int c = 0; c < planes; ++c) {
        const float* in = src.plane(c);
        float* dst = out.plane(c);
        for (int64_t i = 0; i < H2; ++i) {
            int64_t y0 = (i * H) / H2;
            int64_t y1 = ((i + 1) * H) / H2;
            if (y1 <= y0) y1 = y0 + 1;
            y1 = std::min(y1, H);
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int64_t y = y0; y < y1; ++y) {
                const float* s = in + size_t(y) * size_t(W);
                switch (blockWidth) {
                case 1: sumBlocks<1>(s, int(W2), sums.data()); break;
                case 2: sumBlocks<2>(s, int(W2), sums.data()); break;
                case 3: sumBlocks<3>(s, int(W2), sums.data()); break;
                case 4: sumBlocks<4>(s, int(W2), sums.data()); break;
                default:
                    for (int64_t j = 0; j < W2; ++j) {
                        double a = sums[size_t(j)];
                        for (int32_t x = colStart[size_t(j)]; x < colEnd[size_t(j)]; ++x) a += double(s[x]);
                        sums[size_t(j)] = a;
                    }
                }
            }
            float* row = dst + size_t(i) * size_t(W2);
            for (int64_t j = 0; j < W2; ++j) {
                const int32_t x0 = colStart[size_t(j)], x1 = colEnd[size_t(j)];
                const int64_t count = (y1 - y0) * int64_t(x1 > x0 ? x1 - x0 : 0);
                row[j] = count > 0 ? float(sums[size_t(j)] / double(count)) : 0.0f;
            }
        }
    }
}

namespace {

// The blur of the planes of src into the same planes of dst (which may be
// src itself), channels planes of w x h.
void blurPlanes(const float* src, float* dst, int w, int h, int channels, float sigma, float eps,
                const std::function<void(double)>& progress) {
    const double s = double(sigma);
    const double reach = std::ceil(std::sqrt(-2.0 * std::log(double(eps))) * s);
    if (!(reach < double(std::numeric_limits<int>::max() / 4))) {
        if (dst != src) std::memcpy(dst, src, sizeof(float) * size_t(w) * size_t(h) * size_t(channels));
        return;
    }
    const int radius = std::max(1, int(reach));
    const int tapCount = 2 * radius + 1;

    std::vector<float> taps(static_cast<size_t>(tapCount));
    double sum = 0.0;
    for (int k = 0; k < tapCount; ++k) {
        const double d = double(k - radius);
        const double v = std::exp(-(d * d) / (2.0 * (s * s)));
        taps[size_t(k)] = float(v);
        sum += v;
    }
    const float norm = float(1.0 / sum);
    for (float& t : taps) t *= norm;
    const size_t rowLen = size_t(w);
    const size_t planeLen = rowLen * size_t(h);
    std::vector<float> pad(rowLen + size_t(2 * radius) + size_t(kMaxBlock), 0.0f);
    // The samples at each end of a row that blocks reaching past it read.
    const size_t edgeLen = std::min(rowLen, size_t(2 * radius) + size_t(kMaxBlock));

    BlurProgress report{progress};
    report.total = (long long)channels * ((long long)w + (long long)h);

    // Both passes run row by row through a ring of horizontally filtered
    // rows (at most one plane, in column tiles: see kTile), so each plane
    // is read and written once. The vertical pass writes kBatchRows rows at
    // a time, tile by tile. Rows are filtered at most R + kBatchRows - 1
    // ahead of the first row being written, and the ring holds all rows a
    // batch reads, so an in-place update never reads a row it has replaced.
    constexpr int kBatchRows = 64;
    const int batchSpan = tapCount + kBatchRows - 1;
    const size_t ringRows = std::min<size_t>(size_t(batchSpan), size_t(h));
    const int tiles = (w + kTile - 1) / kTile;
    const size_t tileStride = ringRows * size_t(kTile);
    // Tiles start on cache lines, so the vertical pass reads whole lines.
    constexpr size_t kLineFloats = 64 / sizeof(float);
    std::vector<float> ringStore(size_t(tiles) * tileStride + kLineFloats);
    float* const ring =
        ringStore.data() + (kLineFloats - (reinterpret_cast<std::uintptr_t>(ringStore.data()) / sizeof(float)) %
                                              kLineFloats) % kLineFloats;
    // The rows on their side for blurRowGroup, starting on a cache line;
    // zero slack.
    const int groupRows = blurGroupRows(tapCount);
    std::vector<float> transStore(
        groupRows > 0 ? (size_t(w) + size_t(2 * radius) + size_t(kMaxLanes)) * size_t(groupRows) + kLineFloats : 0);
    float* const trans =
        transStore.data() + (kLineFloats - (reinterpret_cast<std::uintptr_t>(transStore.data()) / sizeof(float)) %
                                               kLineFloats) % kLineFloats;
    std::vector<int> ringOffsets(static_cast<size_t>(batchSpan));
    std::vector<const float*> batchRows(static_cast<size_t>(batchSpan));

    for (int c = 0; c < channels; ++c) {
        const float* from = src + size_t(c) * planeLen;
        float* plane = dst + size_t(c) * planeLen;
        int next = 0;  // next source row to filter horizontally
        for (int y = 0; y < h;) {
            const int count = std::min(kBatchRows, h - y);
            const int span = tapCount + count - 1;
            const int last = std::min(h - 1, y + count - 1 + radius);
            for (; groupRows > 0 && next + groupRows - 1 <= last; next += groupRows) {
                float* rings[kMaxLanes];
                for (int l = 0; l < groupRows; ++l) rings[l] = ring + (size_t(next + l) % ringRows) * size_t(kTile);
                const float* rows = from + size_t(next) * rowLen;
                const bool more = next + 2 * groupRows <= h;
                blurRowGroup(rows, rowLen, w, taps.data(), tapCount, trans, rings, tileStride,
                             more ? rows + size_t(groupRows) * rowLen : nullptr);
                report.advance(groupRows);
            }
            for (; next <= last; ++next) {
                const float* row = from + size_t(next) * rowLen;
                std::fill(pad.begin(), pad.begin() + radius, row[0]);
                std::memcpy(pad.data() + radius, row, sizeof(float) * edgeLen);
                std::memcpy(pad.data() + radius + (rowLen - edgeLen), row + (rowLen - edgeLen),
                            sizeof(float) * edgeLen);
                std::fill(pad.begin() + radius + w, pad.begin() + 2 * radius + w, row[w - 1]);
                blurRow(row, pad.data(), taps.data(), tapCount, w, ring + (size_t(next) % ringRows) * size_t(kTile),
                        tileStride, next + 1 < h ? row + rowLen : nullptr);
                report.advance(1);
            }
            // Where each source row of the batch (clamped to the image)
            // starts inside a tile.
            for (int u = 0; u < span; ++u)
                ringOffsets[size_t(u)] = int((size_t(std::clamp(y + u - radius, 0, h - 1)) % ringRows) * size_t(kTile));
            float* out[kBatchRows];
            for (int tile = 0; tile < tiles; ++tile) {
                const int x0 = tile * kTile;
                const float* base = ring + size_t(tile) * tileStride;
                for (int u = 0; u < span; ++u) batchRows[size_t(u)] = base + ringOffsets[size_t(u)];
                for (int r = 0; r < count; ++r) out[r] = plane + size_t(y + r) * rowLen + size_t(x0);
                blurColumnsBatch(batchRows.data(), taps.data(), tapCount, count, std::min(kTile, w - x0),
                                 ptrdiff_t(tileStride), std::clamp(w - x0 - kTile, 0, kTile), out);
            }
            y += count;
        }
        // The vertical pass counts its columns once the plane is done, which
        // gives the same sequence of reports as a column-by-column pass.
        report.advance(w);
    }
}

bool blurWanted(float sigma) { return sigma > 0.0f && std::isfinite(sigma); }

float blurEps(float eps) { return eps > 0.0f && eps < 1.0f ? eps : 0.01f; }

} // namespace

void gaussianBlur(Image& image, float sigma, float eps,
                  const std::function<void(double)>& progress) {
    // A sigma that is not a finite positive number has no meaningful kernel
    // (and would overflow the radius), so it leaves the image as it is.
    if (!blurWanted(sigma) || image.empty()) return;
    blurPlanes(image.samples.data(), image.samples.data(), image.width, image.height, image.channels, sigma,
               blurEps(eps), progress);
}

namespace {

// Gives v n elements for a kernel that writes every one before any is read:
// a plane that already holds n (kept from the last call of its size) is not
// filled with zeros first.
void sizeForOverwrite(std::vector<float>& v, size_t n) {
    if (v.size() == n) return;
    reserveUntouched(v, n);
    v.resize(n);
}

} // namespace

void gaussianBlurInto(const Image& src, Image& dst, float sigma, float eps,
                      const std::function<void(double)>& progress) {
    if (&dst == &src) {
        gaussianBlur(dst, sigma, eps, progress);
        return;
    }
    if (src.empty()) {
        dst = src;
        return;
    }
    const size_t count = src.planeSize() * size_t(src.channels);
    dst.width = src.width;
    dst.height = src.height;
    dst.channels = src.channels;
    dst.color = src.color;
    if (!blurWanted(sigma) || src.samples.size() < count) {
        reserveUntouched(dst.samples, count);
        dst.samples.assign(src.samples.begin(), src.samples.end());
        return;
    }
    sizeForOverwrite(dst.samples, count);
    blurPlanes(src.samples.data(), dst.samples.data(), src.width, src.height, src.channels, sigma, blurEps(eps),
               progress);
}

void gaussianBlurPlane(const Image& src, int channel, Image& dst, float sigma, float eps,
                       const std::function<void(double)>& progress) {
    if (&dst == &src) {
        Image plane;
        gaussianBlurPlane(src, channel, plane, sigma, eps, progress);
        dst = std::move(plane);
        return;
    }
    dst.width = std::max(src.width, 0);
    dst.height = std::max(src.height, 0);
    dst.channels = 1;
    dst.color = 0;
    const size_t n = size_t(dst.width) * size_t(dst.height);
    if (src.empty() || channel < 0 || channel >= src.channels || src.samples.size() < n * size_t(channel + 1)) {
        reserveUntouched(dst.samples, n);
        dst.samples.resize(n);
        return;
    }
    const float* from = src.plane(channel);
    if (!blurWanted(sigma)) {
        reserveUntouched(dst.samples, n);
        dst.samples.assign(from, from + n);
        return;
    }
    sizeForOverwrite(dst.samples, n);
    blurPlanes(from, dst.samples.data(), dst.width, dst.height, 1, sigma, blurEps(eps), progress);
}

namespace {

constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;
// Samples read as one run: the refresh compares and reads again whole runs,
// and every kernel below works on one run at a time.
constexpr int kLightnessChunk = 128;
// Vectors carried side by side through each step of the power and the
// root. Both are long chains of dependent operations; interleaving
// independent ones lets the processor overlap them instead of waiting out
// each chain's latency (eight ran about a tenth faster than four, and four
// nearly twice as fast as one). Every lane's operations are unchanged. (The
// unroll pragmas of the group loops name the same count; a run holds a
// whole number of groups in every flavour.)
constexpr int kGroup = 8;
// Range over which the vector cube root is used; others take std::cbrt.
constexpr double kCbrtHigh = 1e30;
// The vector root and std::cbrt agree to a few ulps of double (under 1e-15
// relative, see cubeRoot), and L* / 100 carries that at most threefold
// (116 f against 116 f - 16 >= 8). A result whose window of +-kRootSlack
// around it rounds to one float is therefore the float std::cbrt gives; a
// result nearer a rounding boundary than that (about one sample in 30 000)
// is recomputed with std::cbrt itself.
constexpr double kRootSlack = 1e-12;

float srgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// L* / 100 of one relative luminance, exactly as defined.
float lightnessOf(double y) {
    const double f = y > kLabEpsilon ? std::cbrt(y) : (y * kLabKappa + 16.0) / 116.0;
    return float(std::clamp(116.0 * f - 16.0, 0.0, 100.0) / 100.0);
}

// Cube root for x in [kLabEpsilon, kCbrtHigh], kGroup vectors of doubles
// at a time, without a division: r = x^(-1/3) from a float bit-pattern
// estimate (within 3.5 per cent on every float) and four Newton steps
// r (4 - x r^3) / 3 in double, each of which takes a relative error e to
// about 2 e^2 (3.5e-2, 2.4e-3, 1.2e-5, 2.8e-10, 1.6e-19), then x r^2. The
// rounding of those steps leaves the root within 1e-15 of the exact one,
// relatively (8.3e-16 the most found on twenty million random x of the
// range).
template <typename VD, typename VF, typename VI>
QV_SIMD_INLINE void cubeRoot(const VD* x, VD* root) {
    VD r[kGroup];
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g) {
        const VI bits = (VI)__builtin_convertvector(x[g], VF);
        const VI guess = 1419915936 - __builtin_convertvector(__builtin_convertvector(bits, VD) * (1.0 / 3.0), VI);
        r[g] = __builtin_convertvector((VF)guess, VD);
    }
    for (int k = 0; k < 4; ++k)
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) {
            const VD r3 = r[g] * r[g] * r[g];
            r[g] = r[g] * (4.0 - x[g] * r3) * (1.0 / 3.0);
        }
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g) root[g] = x[g] * r[g] * r[g];
}

// The power of the sRGB curve, b^2.4f with the exponent as the float it is
// (2.4 + 0.4 x 2^-22), for bases in [kPowerLow, kPowerHigh): b^2.4 as
// b^3 r^3 with r = b^(-1/5) (a bit-pattern estimate within 3.2 per cent,
// three Newton steps in single precision and one in double, no division),
// times b^(2.4f - 2.4) = 1 + 0.4 x 2^-22 ln b (ln b to 1e-6 from the base's
// exponent and a short series in z = (m - 1) / (m + 1)). The result is
// within 1e-12 of the exact power, relatively. The C library's power
// (rounded from its own double) was found within 1.3e-10 of the exact value
// on every float it rounds differently from the exact one, so a result
// whose window of +-kPowerSlack rounds to one float is the float the
// library gives; the others (about one base in a hundred) take the
// library's power itself.
constexpr float kPowerLow = 0.0625f;
constexpr float kPowerHigh = 4.0f;
constexpr double kPowerSlack = 4e-10;
constexpr double kPowerExcess = 0.4 / 4194304.0; // 2.4f - 2.4, exactly

// The single-precision part of srgbPower for kGroup vectors of bases: r
// near b^(-1/5) and ln b.
template <typename VF, typename VI>
QV_SIMD_INLINE void srgbPowerStart(const VF* b, VF* r, VF* lnb) {
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g)
        r[g] = (VF)__builtin_convertvector(1277928859.0f - __builtin_convertvector((VI)b[g], VF) * 0.2f, VI);
    for (int step = 0; step < 3; ++step)
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) {
            const VF r2 = r[g] * r[g];
            r[g] = r[g] * ((6.0f - b[g] * (r2 * r2 * r[g])) * 0.2f);
        }
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g) {
        // b = m 2^k with m in [sqrt(1/2), sqrt(2)).
        const VI bits = (VI)b[g];
        VF m = (VF)((bits & 0x007fffff) | 0x3f800000);
        const VI upper = m >= 1.41421356f;
        m = upper ? m * 0.5f : m;
        const VI k = ((bits >> 23) & 0xff) - 127 - upper;
        const VF z = (m - 1.0f) / (m + 1.0f);
        const VF z2 = z * z;
        lnb[g] = __builtin_convertvector(k, VF) * 0.693147181f + 2.0f * z * (1.0f + z2 * (1.0f / 3.0f + z2 * 0.2f));
    }
}

// The double-precision end, lane for lane.
template <typename VD>
QV_SIMD_INLINE VD srgbPowerEnd(const VD& b, VD r, const VD& lnb) {
    const VD r2 = r * r;
    r = r * ((6.0 - b * (r2 * r2 * r)) * 0.2);
    return (b * b * b) * (r * r * r) * (1.0 + lnb * kPowerExcess);
}

// The sRGB curve of one run of kLightnessChunk samples, kGroup vectors of
// L at a time: a sample that is exactly a byte level k x 1/255 takes
// curve[k] (made with srgbToLinear itself), the others srgbToLinear's
// result, its power from srgbPower where that is sure to be the C
// library's and from the library otherwise, one lane at a time. A stage
// runs only when some lane of the group needs it, so a picture of byte
// levels never computes a power and a float photograph never reads the
// table. The double end of the power runs on all L lanes of a vector at
// once (two vectors of doubles). out may be v.
template <int L>
QV_SIMD_INLINE void srgbCurveChunk(const float* v, const float* curve, float* out) {
    using VF = SimdVec<float, L>;
    using VI = SimdVec<int32_t, L>;
    using VD = SimdVec<double, L>;
    static_assert(kLightnessChunk % (kGroup * L) == 0);
    for (int i = 0; i < kLightnessChunk; i += kGroup * L) {
        VF x[kGroup], y[kGroup];
        VI k[kGroup], isByte[kGroup], powered[kGroup];
        VI anyPowered = {}, anyLinear = {}, anyByte = {}, allByte = ~VI{};
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) {
            std::memcpy(&x[g], v + i + g * L, sizeof x[g]);
            const VF scaled = x[g] * 255.0f;
            const VI inRange = (scaled >= 0.0f) & (scaled <= 255.0f);
            const VF held = inRange ? scaled : VF{};
            // 0..255 on every lane, so the table may be read for all of them.
            k[g] = __builtin_convertvector(held + 0.5f, VI);
            isByte[g] = inRange & (__builtin_convertvector(k[g], VF) * kByteToUnit == x[g]);
            const VI low = x[g] <= 0.04045f;
            powered[g] = ~isByte[g] & ~low;
            anyPowered |= powered[g];
            anyLinear |= ~isByte[g] & low;
            anyByte |= isByte[g];
            allByte &= isByte[g];
        }
        const auto table = [&](int g) QV_SIMD_INLINE_LAMBDA {
            int32_t level[L];
            float t[L];
            std::memcpy(level, &k[g], sizeof level);
            for (int j = 0; j < L; ++j) t[j] = curve[level[j]];
            VF values;
            std::memcpy(&values, t, sizeof values);
            return values;
        };
        if (allLanes(allByte)) {
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) {
                const VF t = table(g);
                std::memcpy(out + i + g * L, &t, sizeof t);
            }
            continue;
        }
        if (anyLane(anyLinear))
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) y[g] = x[g] / 12.92f;
        else
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) y[g] = x[g];
        if (anyLane(anyPowered)) {
            VF b[kGroup], r[kGroup], lnb[kGroup];
            VI doubt[kGroup], anyDoubt = {};
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) b[g] = (x[g] + 0.055f) / 1.055f;
            srgbPowerStart<VF, VI>(b, r, lnb);
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) {
                const VD p = srgbPowerEnd<VD>(__builtin_convertvector(b[g], VD), __builtin_convertvector(r[g], VD),
                                              __builtin_convertvector(lnb[g], VD));
                const VF rounded = __builtin_convertvector(p, VF);
                const VF below = __builtin_convertvector(p * (1.0 - kPowerSlack), VF);
                const VF above = __builtin_convertvector(p * (1.0 + kPowerSlack), VF);
                const VI sure = (b[g] >= kPowerLow) & (b[g] < kPowerHigh) & (below == above);
                y[g] = (powered[g] & sure) ? rounded : y[g];
                doubt[g] = powered[g] & ~sure;
                anyDoubt |= doubt[g];
            }
            if (anyLane(anyDoubt))
#pragma GCC unroll 8
                for (int g = 0; g < kGroup; ++g) {
                    if (!anyLane(doubt[g])) continue;
                    int32_t lanes[L];
                    float base[L], value[L];
                    std::memcpy(lanes, &doubt[g], sizeof lanes);
                    std::memcpy(base, &b[g], sizeof base);
                    std::memcpy(value, &y[g], sizeof value);
                    for (int j = 0; j < L; ++j)
                        if (lanes[j]) value[j] = std::pow(base[j], 2.4f);
                    std::memcpy(&y[g], value, sizeof value);
                }
        }
        if (anyLane(anyByte))
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g)
                if (anyLane(isByte[g])) y[g] = isByte[g] ? table(g) : y[g];
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) std::memcpy(out + i + g * L, &y[g], sizeof y[g]);
    }
}

// The curve of count samples, one run at a time; a last short run is read
// through a zero-padded copy.
template <int L>
QV_SIMD_INLINE void srgbCurveRunKernel(const float* v, std::size_t count, const float* curve, float* out) {
    std::size_t i = 0;
    for (; i + kLightnessChunk <= count; i += kLightnessChunk) srgbCurveChunk<L>(v + i, curve, out + i);
    if (i == count) return;
    float pad[kLightnessChunk] = {};
    std::memcpy(pad, v + i, sizeof(float) * (count - i));
    srgbCurveChunk<L>(pad, curve, pad);
    std::memcpy(out + i, pad, sizeof(float) * (count - i));
}
QV_SIMD_DISPATCH(void, srgbCurveRun, srgbCurveRunKernel,
                 (const float* v, std::size_t count, const float* curve, float* out), (v, count, curve, out))

// L* / 100 of the relative luminances of one run (curve values lr, lg, lb
// of kLightnessChunk pixels, lg and lb null for grey; the weighted sum in
// double, left to right) into out, kGroup vectors of D = L / 2 doubles at a
// time: the vector cube root where y > kLabEpsilon, the linear part of L*
// (exact, as lightnessOf computes it) elsewhere, each only when some lane
// of the group takes it.
template <int L>
QV_SIMD_INLINE void lightnessFromCurveChunk(const float* lr, const float* lg, const float* lb, float* out) {
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    using VI = SimdVec<int32_t, D>;
    using VL = SimdVec<int64_t, D>;
    static_assert(kLightnessChunk % (kGroup * D) == 0);
    const VD eps = VD{} + kLabEpsilon, high = VD{} + kCbrtHigh, zero = {}, hundred = VD{} + 100.0;
    for (int i = 0; i < kLightnessChunk; i += kGroup * D) {
        VD y[kGroup];
        VL rooted[kGroup], anyRooted = {}, allRooted = ~VL{};
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) {
            const int at = i + g * D;
            VF cr;
            std::memcpy(&cr, lr + at, sizeof cr);
            if (lg) {
                VF cg, cb;
                std::memcpy(&cg, lg + at, sizeof cg);
                std::memcpy(&cb, lb + at, sizeof cb);
                y[g] = 0.2126 * __builtin_convertvector(cr, VD) + 0.7152 * __builtin_convertvector(cg, VD) +
                       0.0722 * __builtin_convertvector(cb, VD);
            } else {
                y[g] = __builtin_convertvector(cr, VD);
            }
            rooted[g] = y[g] > eps;
            anyRooted |= rooted[g];
            allRooted &= rooted[g];
        }
        VD fromRoot[kGroup], fromLinear[kGroup];
        VL again[kGroup], anyAgain = {};
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) {
            fromRoot[g] = zero;
            fromLinear[g] = zero;
            again[g] = VL{};
        }
        if (anyLane(anyRooted)) {
            VD arg[kGroup], root[kGroup];
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) {
                arg[g] = rooted[g] ? y[g] : eps;
                arg[g] = high < arg[g] ? high : arg[g];
            }
            cubeRoot<VD, VF, VI>(arg, root);
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) {
                VD l = 116.0 * root[g] - 16.0;
                l = l < zero ? zero : l;
                l = hundred < l ? hundred : l;
                // The product for the quotient is within an ulp of it,
                // far inside the window.
                fromRoot[g] = l * 0.01;
                const VF below = __builtin_convertvector(fromRoot[g] * (1.0 - kRootSlack), VF);
                const VF above = __builtin_convertvector(fromRoot[g] * (1.0 + kRootSlack), VF);
                const VL unsure = (y[g] > high) | __builtin_convertvector((VI)(below != above), VL);
                again[g] = rooted[g] & unsure;
                anyAgain |= again[g];
            }
        }
        if (!allLanes(allRooted))
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) {
                const VD f = (y[g] * kLabKappa + 16.0) / 116.0;
                VD l = 116.0 * f - 16.0;
                l = l < zero ? zero : l;
                l = hundred < l ? hundred : l;
                fromLinear[g] = l / 100.0;
            }
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) {
            const VF result = __builtin_convertvector(rooted[g] ? fromRoot[g] : fromLinear[g], VF);
            std::memcpy(out + i + g * D, &result, sizeof result);
        }
        if (anyLane(anyAgain))
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g) {
                if (!anyLane(again[g])) continue;
                int64_t lanes[D];
                double lum[D];
                std::memcpy(lanes, &again[g], sizeof lanes);
                std::memcpy(lum, &y[g], sizeof lum);
                for (int j = 0; j < D; ++j)
                    if (lanes[j]) out[i + g * D + j] = lightnessOf(lum[j]);
            }
    }
}

template <int L>
QV_SIMD_INLINE void lightnessChunk(const float* r, const float* g, const float* b, const float* curve,
                                   float* dst) {
    float lr[kLightnessChunk], lg[kLightnessChunk], lb[kLightnessChunk];
    srgbCurveChunk<L>(r, curve, lr);
    if (!g) {
        lightnessFromCurveChunk<L>(lr, nullptr, nullptr, dst);
        return;
    }
    srgbCurveChunk<L>(g, curve, lg);
    srgbCurveChunk<L>(b, curve, lb);
    lightnessFromCurveChunk<L>(lr, lg, lb, dst);
}

// The lightness of count pixels of planes r, g, b (g and b null for grey)
// into dst, one run at a time; a last short run is read through
// zero-padded copies. Every pixel's value depends on that pixel alone.
template <int L>
QV_SIMD_INLINE void lightnessRunKernel(const float* r, const float* g, const float* b, std::size_t count,
                                       const float* curve, float* dst) {
    std::size_t i = 0;
    for (; i + kLightnessChunk <= count; i += kLightnessChunk)
        lightnessChunk<L>(r + i, g ? g + i : nullptr, g ? b + i : nullptr, curve, dst + i);
    if (i == count) return;
    const std::size_t rest = count - i;
    float pad[4][kLightnessChunk] = {};
    std::memcpy(pad[0], r + i, sizeof(float) * rest);
    if (g) {
        std::memcpy(pad[1], g + i, sizeof(float) * rest);
        std::memcpy(pad[2], b + i, sizeof(float) * rest);
    }
    lightnessChunk<L>(pad[0], g ? pad[1] : nullptr, g ? pad[2] : nullptr, curve, pad[3]);
    std::memcpy(dst + i, pad[3], sizeof(float) * rest);
}
QV_SIMD_DISPATCH(void, lightnessRun, lightnessRunKernel,
                 (const float* r, const float* g, const float* b, std::size_t count, const float* curve,
                  float* dst),
                 (r, g, b, count, curve, dst))

} // namespace

namespace {

// Pictures read through the toolkit hold byte x 1/255 exactly; their
// curve values come from a table made with the same function, so the
// result is unchanged and the power is computed 256 times instead of once
// per sample. Any other value takes the function itself.
struct ByteCurve {
    float values[256];
    ByteCurve() {
        for (int k = 0; k < 256; ++k) values[k] = srgbToLinear(float(k) * kByteToUnit);
    }
};

} // namespace

void srgbToLinear(const float* v, std::size_t count, float* out) {
    const ByteCurve curve;
    srgbCurveRun(v, count, curve.values, out);
}

void lightness(const Image& src, Image& out) {
    if (&out == &src) {
        // The output is re-dimensioned before the source is read.
        Image result;
        lightness(src, result);
        out = std::move(result);
        return;
    }
    if (src.empty()) {
        out.allocate(src.width, src.height, 1, 0);
        return;
    }
    // Every sample is written below.
    out.width = src.width;
    out.height = src.height;
    out.channels = 1;
    out.color = 0;
    sizeForOverwrite(out.samples, src.planeSize());

    const size_t n = src.planeSize();
    const bool rgb = src.channels >= 3;
    const float* r = src.plane(0);
    const float* g = rgb ? src.plane(1) : nullptr;
    const float* b = rgb ? src.plane(2) : nullptr;
    float* dst = out.plane(0);
    const ByteCurve curve;
    lightnessRun(r, g, b, n, curve.values, dst);
}

namespace {

// The runs where src differs from seen are read again into out; with
// update, the runs read are copied into it too (update may be &seen).
void refreshRuns(const Image& src, const Image& seen, Image& out, Image* update) {
    out.color = 0;
    const size_t n = src.planeSize();
    const bool rgb = src.channels >= 3;
    const int read = rgb ? 3 : 1;
    const float* r = src.plane(0);
    const float* g = rgb ? src.plane(1) : nullptr;
    const float* b = rgb ? src.plane(2) : nullptr;
    float* dst = out.plane(0);
    const ByteCurve curve;
    for (size_t i0 = 0; i0 < n; i0 += kLightnessChunk) {
        const size_t count = std::min<size_t>(kLightnessChunk, n - i0);
        bool changed = false;
        for (int c = 0; c < read && !changed; ++c)
            changed = std::memcmp(src.plane(c) + i0, seen.plane(c) + i0, sizeof(float) * count) != 0;
        if (!changed) continue;
        if (update)
            for (int c = 0; c < read; ++c) std::memcpy(update->plane(c) + i0, src.plane(c) + i0, sizeof(float) * count);
        lightnessRun(r + i0, rgb ? g + i0 : nullptr, rgb ? b + i0 : nullptr, count, curve.values, dst + i0);
    }
}

bool refreshShaped(const Image& src, const Image& seen, const Image& out) {
    return seen.width == src.width && seen.height == src.height && seen.channels == src.channels &&
           seen.samples.size() == src.samples.size() && out.width == src.width && out.height == src.height &&
           out.channels == 1 && out.samples.size() == src.planeSize();
}

} // namespace

void refreshLightness(const Image& src, Image& seen, Image& out) {
    if (!refreshShaped(src, seen, out) || src.empty()) {
        seen = src;
        lightness(src, out);
        return;
    }
    seen.color = src.color;
    refreshRuns(src, seen, out, &seen);
    // Planes beyond the ones read are kept equal too, so seen stays src.
    const int read = src.channels >= 3 ? 3 : 1;
    for (int c = read; c < src.channels; ++c)
        std::memcpy(seen.plane(c), src.plane(c), sizeof(float) * src.planeSize());
}

void refreshLightnessFrom(const Image& src, const Image& seen, Image& out) {
    if (!refreshShaped(src, seen, out) || src.empty()) {
        lightness(src, out);
        return;
    }
    refreshRuns(src, seen, out, nullptr);
}

} // namespace qve
