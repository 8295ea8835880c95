#include "engine/image_ops.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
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
    std::vector<int> ringOffsets(static_cast<size_t>(batchSpan));
    std::vector<const float*> batchRows(static_cast<size_t>(batchSpan));

    for (int c = 0; c < channels; ++c) {
        const float* from = src + size_t(c) * planeLen;
        float* plane = dst + size_t(c) * planeLen;
        int next = 0;  // next source row to filter horizontally
        for (int y = 0; y < h;) {
            const int count = std::min(kBatchRows, h - y);
            const int span = tapCount + count - 1;
            for (const int last = std::min(h - 1, y + count - 1 + radius); next <= last; ++next) {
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
    reserveUntouched(dst.samples, count);
    dst.width = src.width;
    dst.height = src.height;
    dst.channels = src.channels;
    dst.color = src.color;
    if (!blurWanted(sigma) || src.samples.size() < count) {
        dst.samples.assign(src.samples.begin(), src.samples.end());
        return;
    }
    dst.samples.resize(count);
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
    reserveUntouched(dst.samples, n);
    if (src.empty() || channel < 0 || channel >= src.channels || src.samples.size() < n * size_t(channel + 1)) {
        dst.samples.resize(n);
        return;
    }
    const float* from = src.plane(channel);
    if (!blurWanted(sigma)) {
        dst.samples.assign(from, from + n);
        return;
    }
    dst.samples.resize(n);
    blurPlanes(from, dst.samples.data(), dst.width, dst.height, 1, sigma, blurEps(eps), progress);
}

namespace {

constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;
constexpr int kLightnessChunk = 64;
// Range over which the vector cube root is used; others take std::cbrt.
constexpr double kCbrtHigh = 1e30;
// The vector root and std::cbrt agree to a few ulps of double (under 1e-15
// relative, observed and expected from the last Halley step), and L* / 100
// carries that at most threefold (116 f against 116 f - 16 >= 8). A result
// whose window of +-kRootSlack around it rounds to one float is therefore
// the float std::cbrt gives; a result nearer a rounding boundary than that
// (about one sample in 30 000) is recomputed with std::cbrt itself.
constexpr double kRootSlack = 1e-12;

float srgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// L* / 100 of one relative luminance, exactly as defined.
float lightnessOf(double y) {
    const double f = y > kLabEpsilon ? std::cbrt(y) : (y * kLabKappa + 16.0) / 116.0;
    return float(std::clamp(116.0 * f - 16.0, 0.0, 100.0) / 100.0);
}

// Cube root for x in [kLabEpsilon, kCbrtHigh], a vector of doubles at a
// time: a float bit-pattern estimate (a few per cent off) refined by three
// Halley steps in double.
template <typename VD, typename VF, typename VI>
QV_SIMD_INLINE VD cubeRoot(const VD& x) {
    const VI bits = (VI)__builtin_convertvector(x, VF);
    const VI guess = __builtin_convertvector(__builtin_convertvector(bits, VD) * (1.0 / 3.0), VI) + 709921077;
    VD y = __builtin_convertvector((VF)guess, VD);
    for (int k = 0; k < 3; ++k) {
        const VD y3 = y * y * y;
        y = y * ((y3 + x + x) / (y3 + y3 + x));
    }
    return y;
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

// The single-precision part of srgbPower for L bases: r near b^(-1/5) and ln b.
template <typename VF, typename VI>
QV_SIMD_INLINE void srgbPowerStart(const VF& b, VF& r, VF& lnb) {
    const VI bits = (VI)b;
    r = (VF)__builtin_convertvector(1277928859.0f - __builtin_convertvector(bits, VF) * 0.2f, VI);
    for (int step = 0; step < 3; ++step) {
        const VF r2 = r * r;
        r = r * ((6.0f - b * (r2 * r2 * r)) * 0.2f);
    }
    // b = m 2^k with m in [sqrt(1/2), sqrt(2)).
    VF m = (VF)((bits & 0x007fffff) | 0x3f800000);
    const VI upper = m >= 1.41421356f;
    m = upper ? m * 0.5f : m;
    const VI k = ((bits >> 23) & 0xff) - 127 - upper;
    const VF z = (m - 1.0f) / (m + 1.0f);
    const VF z2 = z * z;
    lnb = __builtin_convertvector(k, VF) * 0.693147181f + 2.0f * z * (1.0f + z2 * (1.0f / 3.0f + z2 * 0.2f));
}

// The double-precision end for D of them.
template <typename VD>
QV_SIMD_INLINE VD srgbPowerEnd(const VD& b, VD r, const VD& lnb) {
    const VD r2 = r * r;
    r = r * ((6.0 - b * (r2 * r2 * r)) * 0.2);
    return (b * b * b) * (r * r * r) * (1.0 + lnb * kPowerExcess);
}

// The sRGB curve of count samples (count at most kLightnessChunk), L at a
// time: a sample that is exactly a byte level k x 1/255 takes curve[k]
// (made with srgbToLinear itself), the others srgbToLinear's result, its
// power from srgbPower where that is sure to be the C library's and from
// the library otherwise, one lane at a time. The passes over the chunk
// carry no branch, so consecutive vectors overlap in the processor.
template <int L>
QV_SIMD_INLINE void srgbCurveChunk(const float* v, int count, const float* curve, float* out) {
    using VF = SimdVec<float, L>;
    using VI = SimdVec<int32_t, L>;
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VHF = SimdVec<float, D>;
    using VHI = SimdVec<int32_t, D>;
    float base[kLightnessChunk];
    int32_t power[kLightnessChunk], level[kLightnessChunk], byteLevel[kLightnessChunk];
    const int vectorEnd = count / L * L;
    VI anyByte = {};
    for (int i = 0; i < vectorEnd; i += L) {
        VF x;
        std::memcpy(&x, v + i, sizeof x);
        const VF scaled = x * 255.0f;
        const VI inRange = (scaled >= 0.0f) & (scaled <= 255.0f);
        const VF held = inRange ? scaled : VF{};
        const VI k = __builtin_convertvector(held + 0.5f, VI);
        const VI isByte = inRange & (__builtin_convertvector(k, VF) * kByteToUnit == x);
        const VI powered = ~isByte & ~(x <= 0.04045f);
        const VF b = (x + 0.055f) / 1.055f;
        const VF y = x / 12.92f;
        anyByte |= isByte;
        std::memcpy(out + i, &y, sizeof y);
        std::memcpy(base + i, &b, sizeof b);
        std::memcpy(power + i, &powered, sizeof powered);
        std::memcpy(level + i, &k, sizeof k);
        std::memcpy(byteLevel + i, &isByte, sizeof isByte);
    }
    // Lanes the library's power must give. Two doubles a vector do not pay
    // for the quick power: SSE2 takes the library's throughout.
    VI anyUnsure = {};
    if constexpr (L >= 8) {
        for (int i = 0; i < vectorEnd; i += L) {
            VF b, y;
            VI wanted;
            std::memcpy(&b, base + i, sizeof b);
            std::memcpy(&y, out + i, sizeof y);
            std::memcpy(&wanted, power + i, sizeof wanted);
            VF r, lnb, result;
            VI sure;
            srgbPowerStart<VF, VI>(b, r, lnb);
            for (int h = 0; h < 2; ++h) {
                VHF bh, rh, lh;
                std::memcpy(&bh, reinterpret_cast<const float*>(&b) + h * D, sizeof bh);
                std::memcpy(&rh, reinterpret_cast<const float*>(&r) + h * D, sizeof rh);
                std::memcpy(&lh, reinterpret_cast<const float*>(&lnb) + h * D, sizeof lh);
                const VD p = srgbPowerEnd<VD>(__builtin_convertvector(bh, VD), __builtin_convertvector(rh, VD),
                                              __builtin_convertvector(lh, VD));
                const VHF rounded = __builtin_convertvector(p, VHF);
                const VHF below = __builtin_convertvector(p * (1.0 - kPowerSlack), VHF);
                const VHF above = __builtin_convertvector(p * (1.0 + kPowerSlack), VHF);
                const VHI halfSure = (bh >= kPowerLow) & (bh < kPowerHigh) & (below == above);
                std::memcpy(reinterpret_cast<float*>(&result) + h * D, &rounded, sizeof rounded);
                std::memcpy(reinterpret_cast<int32_t*>(&sure) + h * D, &halfSure, sizeof halfSure);
            }
            y = (wanted & sure) ? result : y;
            const VI doubt = wanted & ~sure;
            anyUnsure |= doubt;
            std::memcpy(out + i, &y, sizeof y);
            std::memcpy(power + i, &doubt, sizeof doubt);
        }
    } else {
        for (int i = 0; i < vectorEnd; i += L) {
            VI wanted;
            std::memcpy(&wanted, power + i, sizeof wanted);
            anyUnsure |= wanted;
        }
    }
    bool unsure = false, bytes = false;
    for (int j = 0; j < L; ++j) {
        unsure |= anyUnsure[j] != 0;
        bytes |= anyByte[j] != 0;
    }
    if (unsure)
        for (int i = 0; i < vectorEnd; ++i)
            if (power[i]) out[i] = std::pow(base[i], 2.4f);
    if (bytes)
        for (int i = 0; i < vectorEnd; ++i)
            if (byteLevel[i]) out[i] = curve[level[i]];
    for (int i = vectorEnd; i < count; ++i) {
        const float x = v[i];
        const float scaled = x * 255.0f;
        if (scaled >= 0.0f && scaled <= 255.0f) {
            const int k = int(scaled + 0.5f);
            if (float(k) * kByteToUnit == x) {
                out[i] = curve[k];
                continue;
            }
        }
        out[i] = srgbToLinear(x);
    }
}

template <int L>
QV_SIMD_INLINE void srgbCurveRunKernel(const float* v, std::size_t count, const float* curve, float* out) {
    for (std::size_t i = 0; i < count; i += kLightnessChunk)
        srgbCurveChunk<L>(v + i, int(std::min<std::size_t>(kLightnessChunk, count - i)), curve, out + i);
}
QV_SIMD_DISPATCH(void, srgbCurveRun, srgbCurveRunKernel,
                 (const float* v, std::size_t count, const float* curve, float* out), (v, count, curve, out))

// Relative luminance of count pixels (count at most kLightnessChunk, a
// multiple of 8; g and b null for grey) in double, the three weighted
// curve values summed left to right.
template <int L>
QV_SIMD_INLINE void luminanceChunkKernel(const float* r, const float* g, const float* b, int count,
                                         const float* curve, double* lum) {
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    float lr[kLightnessChunk], lg[kLightnessChunk], lb[kLightnessChunk];
    srgbCurveChunk<L>(r, count, curve, lr);
    if (!g) {
        for (int i = 0; i < count; i += D) {
            VF x;
            std::memcpy(&x, lr + i, sizeof x);
            const VD y = __builtin_convertvector(x, VD);
            std::memcpy(lum + i, &y, sizeof y);
        }
        return;
    }
    srgbCurveChunk<L>(g, count, curve, lg);
    srgbCurveChunk<L>(b, count, curve, lb);
    for (int i = 0; i < count; i += D) {
        VF xr, xg, xb;
        std::memcpy(&xr, lr + i, sizeof xr);
        std::memcpy(&xg, lg + i, sizeof xg);
        std::memcpy(&xb, lb + i, sizeof xb);
        const VD y = 0.2126 * __builtin_convertvector(xr, VD) + 0.7152 * __builtin_convertvector(xg, VD) +
                     0.0722 * __builtin_convertvector(xb, VD);
        std::memcpy(lum + i, &y, sizeof y);
    }
}
QV_SIMD_DISPATCH(void, luminanceChunk, luminanceChunkKernel,
                 (const float* r, const float* g, const float* b, int count, const float* curve, double* lum),
                 (r, g, b, count, curve, lum))

template <typename VD>
QV_SIMD_INLINE VD select(const VD& a, const VD& b, const VD& lo, const VD& hi) {
    return a < b ? lo : hi;
}

// L* / 100 of count relative luminances (count a multiple of 8; the input
// is padded by the caller), L / 2 doubles at a time.
template <int L>
QV_SIMD_INLINE void lightnessFromLuminanceKernel(const double* lum, int count, float* out) {
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    using VI = SimdVec<int32_t, D>;
    using VL = SimdVec<int64_t, D>;
    const VD eps = VD{} + kLabEpsilon, high = VD{} + kCbrtHigh;
    const VD zero = {}, hundred = VD{} + 100.0;
    int64_t redo[kLightnessChunk];
    VL anyRedo = {};
    for (int i = 0; i < count; i += D) {
        VD y;
        std::memcpy(&y, lum + i, sizeof y);
        // Both branches are computed on every lane and one is selected.
        VD arg = select(y, eps, eps, y);
        arg = select(high, arg, high, arg);
        const VD root = cubeRoot<VD, VF, VI>(arg);
        const VD linear = (y * kLabKappa + 16.0) / 116.0;
        const VD f = select(eps, y, root, linear);  // y > eps
        VD l = 116.0 * f - 16.0;
        l = select(l, zero, zero, l);
        l = select(hundred, l, hundred, l);
        const VD q = l / 100.0;
        const VF result = __builtin_convertvector(q, VF);
        const VF below = __builtin_convertvector(q * (1.0 - kRootSlack), VF);
        const VF above = __builtin_convertvector(q * (1.0 + kRootSlack), VF);
        const VL rooted = y > eps;
        const VL unsure = (y > high) | __builtin_convertvector(below != above, VL);
        const VL again = rooted & unsure;
        std::memcpy(out + i, &result, sizeof result);
        std::memcpy(redo + i, &again, sizeof again);
        anyRedo |= again;
    }
    bool unsureLanes = false;
    for (int k = 0; k < D; ++k) unsureLanes |= anyRedo[k] != 0;
    if (!unsureLanes) return;
    for (int i = 0; i < count; ++i)
        if (redo[i]) out[i] = lightnessOf(lum[i]);
}
QV_SIMD_DISPATCH(void, lightnessFromLuminance, lightnessFromLuminanceKernel,
                 (const double* lum, int count, float* out), (lum, count, out))

} // namespace

namespace {

// The lightness of samples [i0, i0 + count) of rgb (or plane 0) into dst,
// count at most one chunk; the last chunk is read through copies padded to
// whole vectors. Every sample's value depends on that sample alone.
void lightnessChunk(const float* r, const float* g, const float* b, bool rgb, size_t i0, int count,
                    const float* byteCurve, float* dst) {
    double lum[kLightnessChunk];
    float result[kLightnessChunk];
    float tail[3][kLightnessChunk];
    const int padded = (count + 7) & ~7;
    const float* cr = r + i0;
    const float* cg = rgb ? g + i0 : nullptr;
    const float* cb = rgb ? b + i0 : nullptr;
    if (padded != count) {
        const float* from[3] = {cr, cg, cb};
        for (int c = 0; c < (rgb ? 3 : 1); ++c) {
            std::fill(tail[c], tail[c] + padded, 0.0f);
            std::memcpy(tail[c], from[c], sizeof(float) * size_t(count));
        }
        cr = tail[0];
        cg = rgb ? tail[1] : nullptr;
        cb = rgb ? tail[2] : nullptr;
    }
    luminanceChunk(cr, cg, cb, padded, byteCurve, lum);
    lightnessFromLuminance(lum, padded, result);
    std::memcpy(dst + i0, result, sizeof(float) * size_t(count));
}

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
    out.allocate(src.width, src.height, 1, 0);
    if (src.empty()) return;

    const size_t n = src.planeSize();
    const bool rgb = src.channels >= 3;
    const float* r = src.plane(0);
    const float* g = rgb ? src.plane(1) : nullptr;
    const float* b = rgb ? src.plane(2) : nullptr;
    float* dst = out.plane(0);
    const ByteCurve curve;
    for (size_t i0 = 0; i0 < n; i0 += kLightnessChunk)
        lightnessChunk(r, g, b, rgb, i0, int(std::min<size_t>(kLightnessChunk, n - i0)), curve.values, dst);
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
        lightnessChunk(r, g, b, rgb, i0, int(count), curve.values, dst);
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
