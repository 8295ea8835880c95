// The lightness and the sRGB curve of image_ops.h, in a file of their own:
// their kernels are large, and each flavour of them takes a while to build.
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

namespace qve {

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
