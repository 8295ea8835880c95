#include "engine/color_post.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>

// The colour steps run on a vector of pixels at a time (as many doubles as
// the flavour's registers hold: 8, 4 or 2) in double precision,
// written with selects instead of branches; every lane performs exactly the
// operations of the per-pixel formulas, so results do not depend on the
// instruction set chosen at load time.
//
// The gamma power is the costly part. It is taken from per-call tables and
// a short series, within a known bound of the C library's power; that
// bound is carried through the steps to the stored float values, and a
// pixel is kept only when every value it could have had rounds to the same
// float. The rare pixel that lies nearer a float rounding boundary than the
// bound (or near a threshold of the colour steps) is computed again with
// std::pow, so the stored results are those of the exact formulas, bit for
// bit.

namespace qve {

namespace {

constexpr int kChunk = 64;  // pixels per pass of the per-step loops

#define QV_INLINE QV_SIMD_INLINE

// The scalar semantics of std::max / std::min / std::clamp, lane by lane.
template <typename VD>
QV_INLINE VD vmax(const VD& a, const VD& b) { return a < b ? b : a; }
template <typename VD>
QV_INLINE VD vmin(const VD& a, const VD& b) { return b < a ? b : a; }
template <typename VD>
QV_INLINE VD vabs(const VD& v) { return v < VD{} ? -v : v; }
template <typename VD>
QV_INLINE VD vclamp01(const VD& v) {
    const VD zero = {}, one = zero + 1.0;
    return v < zero ? zero : (one < v ? one : v);
}

// floor() of every lane: rounding through 2^52 gives the nearest integer
// of any |x| < 2^52 exactly; larger values are integers already.
template <typename VD>
QV_INLINE VD vfloor(const VD& x) {
    const VD zero = {};
    const VD big = zero + 4503599627370496.0;
    const VD shift = x < zero ? -big : big;
    const VD nearest = (x + shift) - shift;
    const VD down = nearest > x ? nearest - 1.0 : nearest;
    const VD magnitude = x < zero ? -x : x;
    return magnitude < big ? down : x;
}

// a where lane of sector equals k, else b.
template <typename VD>
QV_INLINE VD pick(const VD& sector, double k, const VD& a, const VD& b) { return sector == k ? a : b; }

template <typename VD>
QV_INLINE VD loadVec(const double* p) {
    VD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename VD>
QV_INLINE void storeVec(double* p, const VD& v) { std::memcpy(p, &v, sizeof v); }

// Exponents the table power serves; its series would need more terms
// beyond (std::pow takes larger ones: gammas below 0.1).
constexpr double kLargestTableExponent = 10.0;

struct Settings {
    // tone curve
    double black, gain, exponent, offset, contrast;
    bool gamma;
    // colour steps
    bool warmth, saturation, hue;
    double redGain, greenGain, blueGain, vibrance, satFactor, turns;
    // The table power serves exponents in (0, kLargestTableExponent] (any
    // other takes std::pow throughout).
    bool tablePower;
    // Rounding allowance of the tone curve's last steps, and how much the
    // colour steps can widen a difference of their inputs (a Lipschitz
    // bound in the largest channel difference, with room to spare).
    double toneSlack, stepGain;

    explicit Settings(const QVParams& p)
        : black(p.postBlack),
          gain(1.0 / std::max(0.0001, double(p.postWhite) - double(p.postBlack))),
          exponent(1.0 / std::max(double(p.postGamma), 0.01)),
          offset(p.postBrightness),
          contrast(double(p.postContrast) + 1.0),
          gamma(p.postGamma != 1.0f),
          warmth(p.postTemperature != 0.0f || p.postTint != 0.0f),
          saturation(p.postSaturation != 0.0f || p.postVibrance != 0.0f),
          hue(p.postHue != 0.0f),
          redGain(1.0 + 0.3 * double(p.postTemperature)),
          greenGain(1.0 - 0.3 * double(p.postTint)),
          blueGain(1.0 - 0.3 * double(p.postTemperature)),
          vibrance(p.postVibrance),
          satFactor(double(p.postSaturation) + 1.0),
          turns(double(p.postHue) / 360.0) {
        tablePower = gamma && exponent > 0.0 && exponent <= kLargestTableExponent;
        toneSlack = (std::fabs(contrast) + 1.0) * (std::fabs(offset) + 2.0) * 0x1p-50;
        // Warmth scales each channel; saturation moves a channel by at most
        // (1 + 2|K| + 2|vibrance||saturation + 1|) times the input change,
        // with |K| <= (|vibrance| + 1)|saturation + 1|; the hexcone round trip
        // by at most 7 times (taken as 16).
        double gainBound = 1.0;
        if (warmth) gainBound *= std::max({std::fabs(redGain), std::fabs(greenGain), std::fabs(blueGain), 1.0});
        if (saturation)
            gainBound *= 1.0 + 2.0 * (std::fabs(vibrance) + 1.0) * std::fabs(satFactor) +
                         2.0 * std::fabs(vibrance) * std::fabs(satFactor);
        if (hue) gainBound *= 16.0;
        stepGain = gainBound;
    }
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The tone curve of one sample, exactly as defined: levels, optional gamma
// through the C library's power, then brightness and contrast around
// mid-grey.
double exactTone(float v, const Settings& s) {
    double u = clamp01((double(v) - s.black) * s.gain);
    // pow(1, e) is 1 and pow(0, e) is 0 for e > 0: clipped samples skip the call.
    if (s.gamma && !(u == 1.0 || (u == 0.0 && s.exponent > 0.0))) u = std::pow(u, s.exponent);
    return clamp01((u + s.offset - 0.5) * s.contrast + 0.5);
}

// Samples whose power goes through the tables: normal u in (2^-1000, 1).
constexpr int kMaxBinade = 1000;
constexpr double kSmallestTableBase = 0x1p-1000;
constexpr int kStepBits = 9;
constexpr int kMantissaSteps = 1 << kStepBits;  // sub-intervals of each binade
constexpr int kSeriesDegree = 5;
// The table power is a product of three values of a few ulps each and two
// roundings: within 2^-47 of std::pow's, relatively, with room to spare.
constexpr double kTablePowerError = 0x1p-47;

// u^e for u = 2^-k m, m in [1, 2), as (2^-k)^e times c^e times (1 + t)^e,
// where c is the centre of m's 1/512 of the binade (m's leading mantissa
// bits followed by a one) and t = (m - c) / c, |t| < 2^-10, goes through
// the binomial series to t^5, whose remainder is below 2^-52 for exponents
// up to kLargestTableExponent. The first two factors come from std::pow
// once per call.
struct PowerTables {
    double binade[kMaxBinade + 1];
    double centrePower[kMantissaSteps];
    double series[kSeriesDegree + 1];

    explicit PowerTables(double e) {
        for (int k = 0; k <= kMaxBinade; ++k) binade[k] = std::pow(std::ldexp(1.0, -k), e);
        for (int j = 0; j < kMantissaSteps; ++j) centrePower[j] = std::pow(1.0 + (j + 0.5) / kMantissaSteps, e);
        series[0] = 1.0;
        for (int n = 1; n <= kSeriesDegree; ++n) series[n] = series[n - 1] * (e - (n - 1)) / n;
    }
};

// The tone curve of count samples (count a multiple of 8) into out, with
// the value before its last limit in pre (may be null) and, in err, a bound
// on how far out may lie from exactTone (0 where it is exactTone's own
// value).
template <int L>
QV_SIMD_INLINE void toneCurveKernel(const float* in, int count, const Settings& s, const PowerTables* tables,
                                    double* out, double* pre, double* err) {
    if (s.gamma && !tables) {
        for (int i = 0; i < count; ++i) {
            out[i] = exactTone(in[i], s);
            if (pre) pre[i] = out[i];
            err[i] = 0.0;
        }
        return;
    }
    constexpr int D = L / 2;  // doubles per vector
    using VD = SimdVec<double, D>;
    using VL = SimdVec<int64_t, D>;
    using VF = SimdVec<float, D>;
    // Every select below is driven by one comparison of doubles: masks
    // combined any other way are applied lane by lane by the compiler.
    const VD zero = {}, one = zero + 1.0;
    const VD smallest = zero + kSmallestTableBase, almostOne = zero + (1.0 - 0x1p-53);
    const double errorScale = std::fabs(s.contrast) * kTablePowerError;
    double scalar[kChunk];
    VD anyScalar = zero;
    for (int i = 0; i < count; i += D) {
        VF v;
        std::memcpy(&v, in + i, sizeof v);
        VD u = vclamp01((__builtin_convertvector(v, VD) - s.black) * s.gain);
        VD bound = zero, slow = zero;
        if (s.gamma) {
            // Normal u in (kSmallestTableBase, 1) takes the table power; 0
            // and 1 are their own powers (the exponent is positive);
            // anything else (a NaN, a tiny u) takes std::pow below.
            const VD base = vmin(vmax(u, smallest), almostOne);
            const VD normal = (u > smallest ? one : zero) * (u < one ? one : zero);
            const VD clipped = vmax(u == one ? one : zero, u == zero ? one : zero);
            slow = one - vmax(normal, clipped);
            const VL bits = (VL)base;
            const VL binade = 1023 - (bits >> 52);
            constexpr int64_t kMantissa = 0x000FFFFFFFFFFFFFll, kOne = 0x3FF0000000000000ll;
            constexpr int kLowBits = 52 - kStepBits;
            const VL step = (bits >> kLowBits) & (kMantissaSteps - 1);
            const VD m = (VD)((bits & kMantissa) | kOne);
            const VD c = (VD)((bits & (kMantissa & ~((int64_t(1) << kLowBits) - 1))) |
                                    (int64_t(1) << (kLowBits - 1)) | kOne);
            VD scale, cp;
            for (int l = 0; l < D; ++l) {
                scale[l] = tables->binade[binade[l]];
                cp[l] = tables->centrePower[step[l]];
            }
            const VD t = (m - c) / c;
            const double* a = tables->series;
            const VD t2 = t * t;
            const VD series = t2 * t2 * (t * a[5] + a[4]) + (t2 * (t * a[3] + a[2]) + (t * a[1] + a[0]));
            const VD power = scale * (cp * series);
            bound = normal == one ? power * errorScale + s.toneSlack : zero;
            u = normal == one ? power : u;
        }
        const VD t = (u + s.offset - 0.5) * s.contrast + 0.5;
        // A value beyond a limit by more than its bound is limited to it
        // exactly, as the exact value is.
        bound = t + bound < zero ? zero : bound;
        bound = t - bound > one ? zero : bound;
        storeVec<VD>(out + i, vclamp01(t));
        if (pre) storeVec<VD>(pre + i, t);
        storeVec<VD>(err + i, bound);
        storeVec<VD>(scalar + i, slow);
        anyScalar = vmax(anyScalar, slow);
    }
    bool someScalar = false;
    for (int k = 0; k < D; ++k) someScalar |= anyScalar[k] != 0.0;
    if (!someScalar) return;
    for (int i = 0; i < count; ++i)
        if (scalar[i] != 0.0) {
            out[i] = exactTone(in[i], s);
            if (pre) pre[i] = out[i];
        }
}

QV_SIMD_DISPATCH(void, toneCurve, toneCurveKernel,
                 (const float* in, int count, const Settings& s, const PowerTables* tables, double* out, double* pre,
                  double* err),
                 (in, count, s, tables, out, pre, err))

// 1 where a value carried with an error bound might be stored as another
// float than the exact value's (some value of [pre - err, pre + err]
// limited to 0..1 rounds to a different float), else 0.
template <typename VD, typename VF>
QV_INLINE VD mayRoundOtherwise(const VD& pre, const VD& err) {
    const VD zero = {}, one = zero + 1.0;
    const VD low = __builtin_convertvector(__builtin_convertvector(vclamp01(pre - err), VF), VD);
    const VD high = __builtin_convertvector(__builtin_convertvector(vclamp01(pre + err), VF), VD);
    return low == high ? zero : one;
}

// Warmth and tint, saturation and vibrance, hue rotation, in that order, on
// count toned pixels (count a multiple of 8), each limited to 0..1. With
// an error bound per pixel (the largest of its toned channels'), unsure[i]
// is 1 (else 0) where the stored floats might differ from those of the exact
// toned values: the bound, widened by the steps, reaches a float rounding
// boundary or one of the steps' thresholds.
template <int L, bool Checked>
QV_INLINE void colourStepsOf(double* red, double* green, double* blue, int count, const Settings& s,
                             const double* err, double* unsure) {
    constexpr int D = L / 2;  // doubles per vector
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    const VD zero = {}, one = zero + 1.0;
    for (int i = 0; i < count; i += D) {
        VD r = loadVec<VD>(red + i), g = loadVec<VD>(green + i), b = loadVec<VD>(blue + i);
        VD e = {}, doubt = {};
        if constexpr (Checked) {
            // The steps' own rounding can differ on nearby inputs: a few
            // ulps of their unit-range values, allowed for generously.
            e = loadVec<VD>(err + i);
            e = e > zero ? (e + 0x1p-46) * s.stepGain : zero;
        }
        if (s.warmth) {
            r = vclamp01(r * s.redGain);
            g = vclamp01(g * s.greenGain);
            b = vclamp01(b * s.blueGain);
        }
        if (s.saturation) {
            const VD mx = vmax(vmax(r, g), b), mn = vmin(vmin(r, g), b);
            // Near its threshold, or too near 0 for the bound on how s
            // moves (about 2e/mx) to hold, a pixel is redone; never where e is 0.
            if constexpr (Checked) doubt = vmax(doubt, vabs(mx - 1e-9) < e * 1024.0 ? one : zero);
            const VD sat = mx > 1e-9 ? (mx - mn) / mx : zero;
            const VD y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const VD k = ((one - sat) * s.vibrance + 1.0) * s.satFactor;
            r = vclamp01(y + (r - y) * k);
            g = vclamp01(y + (g - y) * k);
            b = vclamp01(y + (b - y) * k);
        }
        if (s.hue) {
            const VD v = vmax(vmax(r, g), b);
            const VD d = v - vmin(vmin(r, g), b);
            if constexpr (Checked) {
                // The same for the value and chroma thresholds (s and the
                // hue move by about 3e/v and 4e/d).
                doubt = vmax(doubt, vabs(v - 1e-9) < e * 1024.0 ? one : zero);
                doubt = vmax(doubt, vabs(d - 1e-9) < e * 2048.0 ? one : zero);
            }
            const VD sv = v > 1e-9 ? d / v : zero;
            // One division for the three hexcone cases. Red as maximum adds
            // 0 where the formula adds nothing, which can only turn a -0 hue
            // into +0: no difference once the non-zero rotation is added.
            const VD num = r == v ? g - b : (g == v ? b - r : r - g);
            const VD base = r == v ? (b > g ? zero + 6.0 : zero) : (g == v ? zero + 2.0 : zero + 4.0);
            const VD h = d < 1e-9 ? zero : (num / d + base) / 6.0;
            const VD x = h + s.turns;
            const VD l = 6.0 * (x - vfloor(x));
            const VD fi = vfloor(l);
            const VD f = l - fi;
            const VD p = (one - sv) * v;
            const VD q = (one - f * sv) * v;
            const VD t = (one - (one - f) * sv) * v;
            // Sector fi in 1..5; 0, the 6 that rounding can give, and NaN
            // all take sector 0.
            // The sectors are tested in an order where neighbouring tests
            // give different values: the compiler would otherwise merge
            // them into combined masks that it applies lane by lane.
            r = pick(fi, 2, p, pick(fi, 1, q, pick(fi, 3, p, pick(fi, 4, t, v))));
            g = pick(fi, 1, v, pick(fi, 4, p, pick(fi, 2, v, pick(fi, 5, p, pick(fi, 3, q, t)))));
            b = pick(fi, 3, v, pick(fi, 1, p, pick(fi, 4, v, pick(fi, 2, t, pick(fi, 5, q, p)))));
        }
        if constexpr (Checked) {
            // With e 0 both ends are the value itself (a NaN is redone, to no harm).
            doubt = vmax(vmax(doubt, mayRoundOtherwise<VD, VF>(r, e)), vmax(mayRoundOtherwise<VD, VF>(g, e), mayRoundOtherwise<VD, VF>(b, e)));
            storeVec<VD>(unsure + i, doubt);
        }
        storeVec<VD>(red + i, vclamp01(r));
        storeVec<VD>(green + i, vclamp01(g));
        storeVec<VD>(blue + i, vclamp01(b));
    }
}

template <int L>
QV_SIMD_INLINE void colourStepsKernel(double* red, double* green, double* blue, int count, const Settings& s) {
    colourStepsOf<L, false>(red, green, blue, count, s, nullptr, nullptr);
}
QV_SIMD_DISPATCH(void, colourSteps, colourStepsKernel,
                 (double* red, double* green, double* blue, int count, const Settings& s),
                 (red, green, blue, count, s))

template <int L>
QV_SIMD_INLINE void colourStepsCheckedKernel(double* red, double* green, double* blue, int count, const Settings& s,
                                             const double* err, double* unsure) {
    colourStepsOf<L, true>(red, green, blue, count, s, err, unsure);
}
QV_SIMD_DISPATCH(void, colourStepsChecked, colourStepsCheckedKernel,
                 (double* red, double* green, double* blue, int count, const Settings& s, const double* err,
                  double* unsure),
                 (red, green, blue, count, s, err, unsure))

// Picks the larger error bound of each pixel's three channels.
void largestBound(const double* a, const double* b, const double* c, int count, double* out) {
    for (int i = 0; i < count; ++i) out[i] = std::max({a[i], b[i], c[i]});
}

} // namespace

bool isColorPostNeutral(const QVParams& p) {
    return p.postBlack == 0.0f && p.postWhite == 1.0f && p.postGamma == 1.0f &&
           p.postBrightness == 0.0f && p.postContrast == 0.0f && p.postTemperature == 0.0f &&
           p.postTint == 0.0f && p.postSaturation == 0.0f && p.postVibrance == 0.0f &&
           p.postHue == 0.0f;
}

void applyColorPost(Image& picture, const QVParams& p) {
    if (!p.postEnabled || isColorPostNeutral(p) || picture.empty()) return;

    const Settings s(p);
    const size_t n = picture.planeSize();
    std::unique_ptr<PowerTables> tableStore;
    if (s.tablePower) tableStore = std::make_unique<PowerTables>(s.exponent);
    const PowerTables* tables = tableStore.get();
    // Chunk scratch: floats padded to whole vectors, toned values, their
    // values before the last limit and their error bounds, per channel.
    float in[3][kChunk];
    double toned[3][kChunk], pre[kChunk], err[3][kChunk], bound[kChunk], unsure[kChunk];

    if (picture.channels < 3) {
        float* v = picture.plane(0);
        for (size_t i0 = 0; i0 < n; i0 += kChunk) {
            const int count = int(std::min<size_t>(kChunk, n - i0));
            const int padded = (count + 7) & ~7;
            std::memcpy(in[0], v + i0, sizeof(float) * size_t(count));
            std::fill(in[0] + count, in[0] + padded, 0.0f);
            toneCurve(in[0], padded, s, tables, toned[0], pre, err[0]);
            for (int k = 0; k < count; ++k) {
                const float stored = float(toned[0][k]);
                // A value within its bound of a rounding boundary is taken
                // the exact way.
                const bool sure =
                    err[0][k] == 0.0 || float(clamp01(pre[k] - err[0][k])) == float(clamp01(pre[k] + err[0][k]));
                v[i0 + size_t(k)] = sure ? stored : float(exactTone(in[0][k], s));
            }
        }
        return;
    }

    float* planes[3] = {picture.plane(0), picture.plane(1), picture.plane(2)};
    for (size_t i0 = 0; i0 < n; i0 += kChunk) {
        const int count = int(std::min<size_t>(kChunk, n - i0));
        const int padded = (count + 7) & ~7;
        for (int c = 0; c < 3; ++c) {
            std::memcpy(in[c], planes[c] + i0, sizeof(float) * size_t(count));
            std::fill(in[c] + count, in[c] + padded, 0.0f);
            // A plane equal to the one before over the chunk (a grey
            // stretch, a monochrome picture held as RGB) takes its values.
            if (c > 0 && std::memcmp(in[c], in[c - 1], sizeof(float) * size_t(padded)) == 0) {
                std::memcpy(toned[c], toned[c - 1], sizeof(double) * size_t(padded));
                std::memcpy(err[c], err[c - 1], sizeof(double) * size_t(padded));
            } else {
                toneCurve(in[c], padded, s, tables, toned[c], nullptr, err[c]);
            }
        }
        largestBound(err[0], err[1], err[2], padded, bound);
        colourStepsChecked(toned[0], toned[1], toned[2], padded, s, bound, unsure);
        for (int k = 0; k < count; ++k) {
            const size_t i = i0 + size_t(k);
            for (int c = 0; c < 3; ++c) planes[c][i] = float(toned[c][k]);
        }
        // The unsure pixels again from the exact tone curve, eight at a time.
        double r[8], g[8], b[8];
        int at[8];
        int m = 0;
        const auto flush = [&]() {
            for (int k = m; k < 8; ++k) r[k] = g[k] = b[k] = 0.0;
            colourSteps(r, g, b, 8, s);
            for (int k = 0; k < m; ++k) {
                const size_t i = i0 + size_t(at[k]);
                planes[0][i] = float(r[k]);
                planes[1][i] = float(g[k]);
                planes[2][i] = float(b[k]);
            }
            m = 0;
        };
        for (int k = 0; k < count; ++k) {
            if (unsure[k] == 0.0) continue;
            r[m] = exactTone(in[0][k], s);
            g[m] = exactTone(in[1][k], s);
            b[m] = exactTone(in[2][k], s);
            at[m++] = k;
            if (m == 8) flush();
        }
        if (m > 0) flush();
    }
}

} // namespace qve
