#include "engine/image_ops.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// The blur passes are written on generic 16-float vectors and compiled in
// several instruction-set flavours picked at load time, so a release build
// for plain x86-64 still uses the wide units where the processor has them.
// Every output sample keeps its own scalar accumulation order (taps from
// -R to R, one multiply then one add each, single precision), so all
// flavours give the same bits; fused multiply-add is never used.

namespace qve {

namespace {

typedef float Vec16 __attribute__((vector_size(64)));
constexpr int kLanes = 16;
constexpr int kBlockVecs = 4;                       // accumulators per block
constexpr int kBlock = kLanes * kBlockVecs;         // samples per block

inline __attribute__((always_inline)) Vec16 load16(const float* p) {
    Vec16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __attribute__((always_inline)) void store16(float* p, const Vec16& v) {
    std::memcpy(p, &v, sizeof v);
}

// out[i] = sum_k taps[k] * src[i + k] for kBlock consecutive i.
inline __attribute__((always_inline)) void convolveBlock(const float* src, const float* taps,
                                                         int tapCount, float* out) {
    Vec16 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int k = 0; k < tapCount; ++k) {
        const float t = taps[k];
        const float* p = src + k;
        a0 += load16(p) * t;
        a1 += load16(p + kLanes) * t;
        a2 += load16(p + 2 * kLanes) * t;
        a3 += load16(p + 3 * kLanes) * t;
    }
    store16(out, a0);
    store16(out + kLanes, a1);
    store16(out + 2 * kLanes, a2);
    store16(out + 3 * kLanes, a3);
}

// Horizontal pass of one row. pad holds the row with R edge copies on each
// side and at least kBlock slack samples after them.
QV_SIMD_CLONES
void blurRow(const float* pad, const float* taps, int tapCount, int width, float* out) {
    int x = 0;
    for (; x + kBlock <= width; x += kBlock)
        convolveBlock(pad + x, taps, tapCount, out + x);
    if (x < width) {
        float tail[kBlock];
        convolveBlock(pad + x, taps, tapCount, tail);
        std::memcpy(out + x, tail, sizeof(float) * size_t(width - x));
    }
}

// One output row of the vertical pass over columns [x0, x1): rows[t] is
// the source row of tap t, already clamped to the image.
QV_SIMD_CLONES
void blurColumns(const float* const* rows, const float* taps, int tapCount, int x0, int x1,
                 float* out) {
    int x = x0;
    for (; x + kBlock <= x1; x += kBlock) {
        Vec16 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int t = 0; t < tapCount; ++t) {
            const float k = taps[t];
            const float* p = rows[t] + x;
            a0 += load16(p) * k;
            a1 += load16(p + kLanes) * k;
            a2 += load16(p + 2 * kLanes) * k;
            a3 += load16(p + 3 * kLanes) * k;
        }
        store16(out + x, a0);
        store16(out + x + kLanes, a1);
        store16(out + x + 2 * kLanes, a2);
        store16(out + x + 3 * kLanes, a3);
    }
    for (; x + kLanes <= x1; x += kLanes) {
        Vec16 a = {};
        for (int t = 0; t < tapCount; ++t) a += load16(rows[t] + x) * taps[t];
        store16(out + x, a);
    }
    for (; x < x1; ++x) {
        float a = 0.0f;
        for (int t = 0; t < tapCount; ++t) a += taps[t] * rows[t][x];
        out[x] = a;
    }
}

// kRowGroup output rows of the vertical pass at once, so that every source
// row loaded serves up to kRowGroup outputs. rows[u] is the clamped source
// row for output row 0 at tap u, for u < tapCount + kRowGroup - 1; output r
// takes tap t from rows[r + t]. Each output still sums its taps from first
// to last.
constexpr int kRowGroup = 4;

QV_SIMD_CLONES
void blurColumnsGroup(const float* const* rows, const float* taps, int tapCount, int width,
                      float* const* out) {
    constexpr int G = kRowGroup;
    const int span = tapCount + G - 1;
    int x = 0;
    for (; x + 2 * kLanes <= width; x += 2 * kLanes) {
        Vec16 a[G][2] = {};
        int u = 0;
        for (; u < G - 1; ++u) {  // rows that reach only the first outputs
            const Vec16 v0 = load16(rows[u] + x), v1 = load16(rows[u] + x + kLanes);
            for (int r = 0; r <= u; ++r) {
                const float k = taps[u - r];
                a[r][0] += v0 * k;
                a[r][1] += v1 * k;
            }
        }
        for (; u < tapCount; ++u) {
            const Vec16 v0 = load16(rows[u] + x), v1 = load16(rows[u] + x + kLanes);
#pragma GCC unroll 4
            for (int r = 0; r < G; ++r) {
                const float k = taps[u - r];
                a[r][0] += v0 * k;
                a[r][1] += v1 * k;
            }
        }
        for (; u < span; ++u) {  // rows that reach only the last outputs
            const Vec16 v0 = load16(rows[u] + x), v1 = load16(rows[u] + x + kLanes);
            for (int r = u - tapCount + 1; r < G; ++r) {
                const float k = taps[u - r];
                a[r][0] += v0 * k;
                a[r][1] += v1 * k;
            }
        }
        for (int r = 0; r < G; ++r) {
            store16(out[r] + x, a[r][0]);
            store16(out[r] + x + kLanes, a[r][1]);
        }
    }
    for (int r = 0; r < G; ++r)
        for (int xx = x; xx < width; ++xx) {
            float acc = 0.0f;
            for (int t = 0; t < tapCount; ++t) acc += taps[t] * rows[r + t][xx];
            out[r][xx] = acc;
        }
}

// Adds one source row to the running sums of cells N samples wide.
template <int N>
inline __attribute__((always_inline)) void sumBlocksOf(const float* row, int cells, double* sums) {
    for (int j = 0; j < cells; ++j) {
        double a = sums[j];
        for (int k = 0; k < N; ++k) a += double(row[j * N + k]);
        sums[j] = a;
    }
}

QV_SIMD_CLONES void sumBlocks1(const float* row, int cells, double* sums) { sumBlocksOf<1>(row, cells, sums); }
QV_SIMD_CLONES void sumBlocks2(const float* row, int cells, double* sums) { sumBlocksOf<2>(row, cells, sums); }
QV_SIMD_CLONES void sumBlocks3(const float* row, int cells, double* sums) { sumBlocksOf<3>(row, cells, sums); }
QV_SIMD_CLONES void sumBlocks4(const float* row, int cells, double* sums) { sumBlocksOf<4>(row, cells, sums); }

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

void gaussianBlur(Image& image, float sigma, float eps,
                  const std::function<void(double)>& progress) {
    // A sigma that is not a finite positive number has no meaningful kernel
    // (and would overflow the radius), so it leaves the image as it is.
    if (!(sigma > 0.0f) || !std::isfinite(sigma) || image.empty()) return;
    if (!(eps > 0.0f && eps < 1.0f)) eps = 0.01f;

    const double s = double(sigma);
    const double reach = std::ceil(std::sqrt(-2.0 * std::log(double(eps))) * s);
    if (!(reach < double(std::numeric_limits<int>::max() / 4))) return;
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

    const int w = image.width, h = image.height;
    const size_t rowLen = size_t(w);
    std::vector<float> pad(rowLen + size_t(2 * radius) + size_t(kBlock), 0.0f);
    std::vector<const float*> rows(static_cast<size_t>(tapCount));
    const auto filterRow = [&](const float* row, float* out) {
        std::fill(pad.begin(), pad.begin() + radius, row[0]);
        std::memcpy(pad.data() + radius, row, sizeof(float) * rowLen);
        std::fill(pad.begin() + radius + w, pad.begin() + 2 * radius + w, row[w - 1]);
        blurRow(pad.data(), taps.data(), tapCount, w, out);
    };

    BlurProgress report{progress};
    report.total = (long long)image.channels * ((long long)w + (long long)h);

    // Both passes run row by row through a ring of horizontally filtered
    // rows (at most one plane, usually a few hundred KB), so each plane is
    // read and written once and the rows a vertical tap needs are in cache.
    // Rows are filtered at most R + kRowGroup - 1 ahead of the rows being
    // written, so the in-place update never reads a row it has replaced.
    const size_t ringRows = std::min<size_t>(size_t(tapCount + kRowGroup - 1), size_t(h));
    std::vector<float> ring(ringRows * rowLen);
    std::vector<const float*> groupRows(size_t(tapCount + kRowGroup - 1));

    for (int c = 0; c < image.channels; ++c) {
        float* plane = image.plane(c);
        int next = 0;  // next source row to filter horizontally
        const auto filterUpTo = [&](int last) {
            for (last = std::min(h - 1, last); next <= last; ++next) {
                filterRow(plane + size_t(next) * rowLen,
                          ring.data() + (size_t(next) % ringRows) * rowLen);
                report.advance(1);
            }
        };
        const auto ringRow = [&](int r) -> const float* {
            return ring.data() + (size_t(std::clamp(r, 0, h - 1)) % ringRows) * rowLen;
        };
        int y = 0;
        for (; y + kRowGroup <= h; y += kRowGroup) {
            filterUpTo(y + kRowGroup - 1 + radius);
            for (int u = 0; u < tapCount + kRowGroup - 1; ++u)
                groupRows[size_t(u)] = ringRow(y + u - radius);
            float* out[kRowGroup];
            for (int r = 0; r < kRowGroup; ++r) out[r] = plane + size_t(y + r) * rowLen;
            blurColumnsGroup(groupRows.data(), taps.data(), tapCount, w, out);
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

typedef double Vec8d __attribute__((vector_size(64)));
typedef float Vec8f __attribute__((vector_size(32)));
typedef int32_t Vec8i __attribute__((vector_size(32)));
typedef int64_t Vec8l __attribute__((vector_size(64)));

// Cube root for x in [kLabEpsilon, kCbrtHigh], eight at a time: a float
// bit-pattern estimate (a few per cent off) refined by three Halley steps
// in double.
inline __attribute__((always_inline)) Vec8d cubeRoot(const Vec8d& x) {
    const Vec8i bits = (Vec8i)__builtin_convertvector(x, Vec8f);
    const Vec8i guess = __builtin_convertvector(__builtin_convertvector(bits, Vec8d) * (1.0 / 3.0), Vec8i) +
                        709921077;
    Vec8d y = __builtin_convertvector((Vec8f)guess, Vec8d);
    for (int k = 0; k < 3; ++k) {
        const Vec8d y3 = y * y * y;
        y = y * ((y3 + x + x) / (y3 + y3 + x));
    }
    return y;
}

inline __attribute__((always_inline)) Vec8d select(const Vec8d& a, const Vec8d& b, const Vec8d& lo,
                                                  const Vec8d& hi) {
    return a < b ? lo : hi;
}

// L* / 100 of count relative luminances (count a multiple of 8; the input
// is padded by the caller).
QV_SIMD_CLONES
void lightnessFromLuminance(const double* lum, int count, float* out) {
    const Vec8d eps = Vec8d{} + kLabEpsilon, high = Vec8d{} + kCbrtHigh;
    const Vec8d zero = {}, hundred = Vec8d{} + 100.0;
    int64_t redo[kLightnessChunk];
    Vec8l anyRedo = {};
    for (int i = 0; i < count; i += 8) {
        Vec8d y;
        std::memcpy(&y, lum + i, sizeof y);
        // Both branches are computed on every lane and one is selected.
        Vec8d arg = select(y, eps, eps, y);
        arg = select(high, arg, high, arg);
        const Vec8d root = cubeRoot(arg);
        const Vec8d linear = (y * kLabKappa + 16.0) / 116.0;
        const Vec8d f = select(eps, y, root, linear);  // y > eps
        Vec8d l = 116.0 * f - 16.0;
        l = select(l, zero, zero, l);
        l = select(hundred, l, hundred, l);
        const Vec8d q = l / 100.0;
        const Vec8f result = __builtin_convertvector(q, Vec8f);
        const Vec8f below = __builtin_convertvector(q * (1.0 - kRootSlack), Vec8f);
        const Vec8f above = __builtin_convertvector(q * (1.0 + kRootSlack), Vec8f);
        const Vec8l rooted = y > eps;
        const Vec8l unsure = (y > high) | __builtin_convertvector(below != above, Vec8l);
        const Vec8l again = rooted & unsure;
        std::memcpy(out + i, &result, sizeof result);
        std::memcpy(redo + i, &again, sizeof again);
        anyRedo |= again;
    }
    bool unsureLanes = false;
    for (int k = 0; k < 8; ++k) unsureLanes |= anyRedo[k] != 0;
    if (!unsureLanes) return;
    for (int i = 0; i < count; ++i)
        if (redo[i]) out[i] = lightnessOf(lum[i]);
}

} // namespace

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

    // Pictures read through the toolkit hold byte x 1/255 exactly; their
    // curve values come from a table made with the same function, so the
    // result is unchanged and the power is computed 256 times instead of
    // once per sample. Any other value takes the function itself.
    float byteCurve[256];
    for (int k = 0; k < 256; ++k) byteCurve[k] = srgbToLinear(float(k) * kByteToUnit);
    const auto linear = [&byteCurve](float v) {
        const float scaled = v * 255.0f;
        if (scaled >= 0.0f && scaled <= 255.0f) {
            const int k = int(scaled + 0.5f);
            if (float(k) * kByteToUnit == v) return byteCurve[k];
        }
        return srgbToLinear(v);
    };

    double lum[kLightnessChunk];
    float result[kLightnessChunk];
    for (size_t i0 = 0; i0 < n; i0 += kLightnessChunk) {
        const int count = int(std::min<size_t>(kLightnessChunk, n - i0));
        for (int k = 0; k < count; ++k) {
            const size_t i = i0 + size_t(k);
            if (rgb)
                lum[k] = 0.2126 * double(linear(r[i])) + 0.7152 * double(linear(g[i])) +
                         0.0722 * double(linear(b[i]));
            else
                lum[k] = double(linear(r[i]));
        }
        const int padded = (count + 7) & ~7;
        std::fill(lum + count, lum + padded, 0.0);
        lightnessFromLuminance(lum, padded, result);
        std::memcpy(dst + i0, result, sizeof(float) * size_t(count));
    }
}

} // namespace qve
