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

// out[i] = sum_k taps[k] * src[i + k] for kBlockVecs * L consecutive i.
// Eight independent sums per tap keep the adds from waiting on each other.
template <int L>
QV_SIMD_INLINE void convolveBlock(const float* src, const float* taps, int tapCount, float* out) {
    using V = SimdVec<float, L>;
    V a[kBlockVecs] = {};
    for (int k = 0; k < tapCount; ++k) {
        const float t = taps[k];
        const float* p = src + k;
#pragma GCC unroll 8
        for (int j = 0; j < kBlockVecs; ++j) a[j] += loadVec<V>(p + j * L) * t;
    }
#pragma GCC unroll 8
    for (int j = 0; j < kBlockVecs; ++j) storeVec<V>(out + j * L, a[j]);
}

// Horizontal pass of one row. pad holds the row with R edge copies on each
// side and at least kMaxBlock slack samples after them.
template <int L>
QV_SIMD_INLINE void blurRowKernel(const float* pad, const float* taps, int tapCount, int width, float* out) {
    constexpr int block = L * kBlockVecs;
    int x = 0;
    for (; x + block <= width; x += block)
        convolveBlock<L>(pad + x, taps, tapCount, out + x);
    if (x < width) {
        float tail[block];
        convolveBlock<L>(pad + x, taps, tapCount, tail);
        std::memcpy(out + x, tail, sizeof(float) * size_t(width - x));
    }
}
QV_SIMD_DISPATCH(void, blurRow, blurRowKernel,
                 (const float* pad, const float* taps, int tapCount, int width, float* out),
                 (pad, taps, tapCount, width, out))

// One output row of the vertical pass over columns [x0, x1): rows[t] is
// the source row of tap t, already clamped to the image.
template <int L>
QV_SIMD_INLINE void blurColumnsKernel(const float* const* rows, const float* taps, int tapCount, int x0, int x1,
                                      float* out) {
    using V = SimdVec<float, L>;
    constexpr int block = 4 * L;
    int x = x0;
    for (; x + block <= x1; x += block) {
        V a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int t = 0; t < tapCount; ++t) {
            const float k = taps[t];
            const float* p = rows[t] + x;
            a0 += loadVec<V>(p) * k;
            a1 += loadVec<V>(p + L) * k;
            a2 += loadVec<V>(p + 2 * L) * k;
            a3 += loadVec<V>(p + 3 * L) * k;
        }
        storeVec<V>(out + x, a0);
        storeVec<V>(out + x + L, a1);
        storeVec<V>(out + x + 2 * L, a2);
        storeVec<V>(out + x + 3 * L, a3);
    }
    for (; x + L <= x1; x += L) {
        V a = {};
        for (int t = 0; t < tapCount; ++t) a += loadVec<V>(rows[t] + x) * taps[t];
        storeVec<V>(out + x, a);
    }
    for (; x < x1; ++x) {
        float a = 0.0f;
        for (int t = 0; t < tapCount; ++t) a += taps[t] * rows[t][x];
        out[x] = a;
    }
}
QV_SIMD_DISPATCH(void, blurColumns, blurColumnsKernel,
                 (const float* const* rows, const float* taps, int tapCount, int x0, int x1, float* out),
                 (rows, taps, tapCount, x0, x1, out))

// kRowGroup output rows of the vertical pass at once, so that every source
// row loaded serves up to kRowGroup outputs. rows[u] is the clamped source
// row for output row 0 at tap u, for u < tapCount + kRowGroup - 1; output r
// takes tap t from rows[r + t]. Each output still sums its taps from first
// to last.
constexpr int kRowGroup = 4;

template <int L>
QV_SIMD_INLINE void blurColumnsGroupKernel(const float* const* rows, const float* taps, const float* wideTaps,
                                           int tapCount, int x0, int x1, float* const* out) {
    using V = SimdVec<float, L>;
    static_assert(kRowGroup == 4, "the accumulators below are written out for four rows");
    const int span = tapCount + kRowGroup - 1;
    // Tap t in every lane, read whole: SSE2 has no broadcast from memory.
    const auto tap = [wideTaps](int t) __attribute__((always_inline)) { return loadVec<V>(wideTaps + t * kMaxLanes); };
    int x = x0;
    for (; x + 2 * L <= x1; x += 2 * L) {
        // Named accumulators, one tap of each row per source row, so that
        // nothing but the source rows and the taps is read in the loop.
        V a00 = {}, a01 = {}, a10 = {}, a11 = {}, a20 = {}, a21 = {}, a30 = {}, a31 = {};
        // Rows that reach only the first outputs.
        {
            const V v0 = loadVec<V>(rows[0] + x), v1 = loadVec<V>(rows[0] + x + L);
            a00 += v0 * tap(0);
            a01 += v1 * tap(0);
        }
        {
            const V v0 = loadVec<V>(rows[1] + x), v1 = loadVec<V>(rows[1] + x + L);
            a00 += v0 * tap(1);
            a01 += v1 * tap(1);
            a10 += v0 * tap(0);
            a11 += v1 * tap(0);
        }
        {
            const V v0 = loadVec<V>(rows[2] + x), v1 = loadVec<V>(rows[2] + x + L);
            a00 += v0 * tap(2);
            a01 += v1 * tap(2);
            a10 += v0 * tap(1);
            a11 += v1 * tap(1);
            a20 += v0 * tap(0);
            a21 += v1 * tap(0);
        }
#pragma GCC unroll 1
        for (int u = 3; u < tapCount; ++u) {
            const V v0 = loadVec<V>(rows[u] + x), v1 = loadVec<V>(rows[u] + x + L);
            // The barrier hides that tap(u - 1) is the next row's tap(u):
            // carrying taps across iterations in registers would spill the
            // accumulators where registers are few.
            const float* k = wideTaps + u * kMaxLanes;
            __asm__("" : "+r"(k));
            const V k0 = loadVec<V>(k), k1 = loadVec<V>(k - kMaxLanes), k2 = loadVec<V>(k - 2 * kMaxLanes),
                    k3 = loadVec<V>(k - 3 * kMaxLanes);
            a00 += v0 * k0;
            a01 += v1 * k0;
            a10 += v0 * k1;
            a11 += v1 * k1;
            a20 += v0 * k2;
            a21 += v1 * k2;
            a30 += v0 * k3;
            a31 += v1 * k3;
        }
        // Rows that reach only the last outputs.
        {
            const V v0 = loadVec<V>(rows[span - 3] + x), v1 = loadVec<V>(rows[span - 3] + x + L);
            a10 += v0 * tap(tapCount - 1);
            a11 += v1 * tap(tapCount - 1);
            a20 += v0 * tap(tapCount - 2);
            a21 += v1 * tap(tapCount - 2);
            a30 += v0 * tap(tapCount - 3);
            a31 += v1 * tap(tapCount - 3);
        }
        {
            const V v0 = loadVec<V>(rows[span - 2] + x), v1 = loadVec<V>(rows[span - 2] + x + L);
            a20 += v0 * tap(tapCount - 1);
            a21 += v1 * tap(tapCount - 1);
            a30 += v0 * tap(tapCount - 2);
            a31 += v1 * tap(tapCount - 2);
        }
        {
            const V v0 = loadVec<V>(rows[span - 1] + x), v1 = loadVec<V>(rows[span - 1] + x + L);
            a30 += v0 * tap(tapCount - 1);
            a31 += v1 * tap(tapCount - 1);
        }
        storeVec<V>(out[0] + x, a00);
        storeVec<V>(out[0] + x + L, a01);
        storeVec<V>(out[1] + x, a10);
        storeVec<V>(out[1] + x + L, a11);
        storeVec<V>(out[2] + x, a20);
        storeVec<V>(out[2] + x + L, a21);
        storeVec<V>(out[3] + x, a30);
        storeVec<V>(out[3] + x + L, a31);
    }
    for (int r = 0; r < kRowGroup; ++r)
        for (int xx = x; xx < x1; ++xx) {
            float acc = 0.0f;
            for (int t = 0; t < tapCount; ++t) acc += taps[t] * rows[r + t][xx];
            out[r][xx] = acc;
        }
}
QV_SIMD_DISPATCH(void, blurColumnsGroup, blurColumnsGroupKernel,
                 (const float* const* rows, const float* taps, const float* wideTaps, int tapCount, int x0, int x1,
                  float* const* out),
                 (rows, taps, wideTaps, tapCount, x0, x1, out))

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
    // Every tap repeated over the widest vector, for the vertical pass.
    std::vector<float> wideTaps(size_t(tapCount) * kMaxLanes);
    for (int k = 0; k < tapCount; ++k)
        std::fill_n(wideTaps.begin() + ptrdiff_t(k) * kMaxLanes, kMaxLanes, taps[size_t(k)]);

    const size_t rowLen = size_t(w);
    const size_t planeLen = rowLen * size_t(h);
    std::vector<float> pad(rowLen + size_t(2 * radius) + size_t(kMaxBlock), 0.0f);
    std::vector<const float*> rows(static_cast<size_t>(tapCount));
    const auto filterRow = [&](const float* row, float* out) {
        std::fill(pad.begin(), pad.begin() + radius, row[0]);
        std::memcpy(pad.data() + radius, row, sizeof(float) * rowLen);
        std::fill(pad.begin() + radius + w, pad.begin() + 2 * radius + w, row[w - 1]);
        blurRow(pad.data(), taps.data(), tapCount, w, out);
    };

    BlurProgress report{progress};
    report.total = (long long)channels * ((long long)w + (long long)h);

    // Both passes run row by row through a ring of horizontally filtered
    // rows (at most one plane), so each plane is read and written once.
    // The vertical pass writes kGroupBatch groups of kRowGroup rows at a
    // time, strip by strip of columns narrow enough that the strip of every
    // ring row it reads stays in the second-level cache for the whole
    // batch. Rows are filtered at most R + kGroupBatch * kRowGroup - 1 ahead
    // of the first row being written, and the ring holds all rows a batch
    // reads, so an in-place update never reads a row it has replaced.
    constexpr int kGroupBatch = 4;
    constexpr int kBatchRows = kGroupBatch * kRowGroup;
    const int batchSpan = tapCount + kBatchRows - 1;
    const size_t ringRows = std::min<size_t>(size_t(batchSpan), size_t(h));
    std::vector<float> ring(ringRows * rowLen);
    std::vector<const float*> groupRows(static_cast<size_t>(batchSpan));
    constexpr int kStripBytes = 256 * 1024;
    const int strip = std::max(kMaxBlock, kStripBytes / int(sizeof(float)) / batchSpan / kMaxBlock * kMaxBlock);

    for (int c = 0; c < channels; ++c) {
        const float* from = src + size_t(c) * planeLen;
        float* plane = dst + size_t(c) * planeLen;
        int next = 0;  // next source row to filter horizontally
        const auto filterUpTo = [&](int last) {
            for (last = std::min(h - 1, last); next <= last; ++next) {
                filterRow(from + size_t(next) * rowLen,
                          ring.data() + (size_t(next) % ringRows) * rowLen);
                report.advance(1);
            }
        };
        const auto ringRow = [&](int r) -> const float* {
            return ring.data() + (size_t(std::clamp(r, 0, h - 1)) % ringRows) * rowLen;
        };
        int y = 0;
        while (y + kRowGroup <= h) {
            const int groups = std::min(kGroupBatch, (h - y) / kRowGroup);
            filterUpTo(y + groups * kRowGroup - 1 + radius);
            for (int u = 0; u < tapCount + groups * kRowGroup - 1; ++u)
                groupRows[size_t(u)] = ringRow(y + u - radius);
            for (int x0 = 0; x0 < w; x0 += strip) {
                const int x1 = std::min(w, x0 + strip);
                for (int g = 0; g < groups; ++g) {
                    float* out[kRowGroup];
                    for (int r = 0; r < kRowGroup; ++r)
                        out[r] = plane + size_t(y + g * kRowGroup + r) * rowLen;
                    blurColumnsGroup(groupRows.data() + g * kRowGroup, taps.data(), wideTaps.data(), tapCount, x0, x1,
                                     out);
                }
            }
            y += groups * kRowGroup;
        }
        for (; y < h; ++y) {
            filterUpTo(y + radius);
            for (int t = 0; t < tapCount; ++t) rows[size_t(t)] = ringRow(y + t - radius);
            blurColumns(rows.data(), taps.data(), tapCount, 0, w, plane + size_t(y) * rowLen);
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

// Whether some (every) lane of a comparison's mask is set.
template <typename VM>
QV_SIMD_INLINE bool anyLane(const VM& m) {
    uint64_t words[sizeof m / 8];
    std::memcpy(words, &m, sizeof m);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any != 0;
}
template <typename VM>
QV_SIMD_INLINE bool allLanes(const VM& m) {
    uint64_t words[sizeof m / 8];
    std::memcpy(words, &m, sizeof m);
    uint64_t all = ~uint64_t(0);
    for (uint64_t w : words) all &= w;
    return all == ~uint64_t(0);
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
    out.allocate(src.width, src.height, 1, 0);
    if (src.empty()) return;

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
