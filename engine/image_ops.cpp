#include "engine/image_ops.h"
#include "engine/pimage_ops.h"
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

} // namespace qve
