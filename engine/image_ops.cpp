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
