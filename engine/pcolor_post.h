// The colour post's kernels, private to the engine: the settings and power
// tables one call derives from the parameters, the exact per-sample tone
// curve, and the vector passes as templates on the lane count. Each
// flavour and way of taking the gamma power is built in an object of its
// own (QV_COLOUR_POST_PART, instantiated by engine/CMakeLists.txt), so that
// no single file takes minutes in the instrumented builds; color_post.cpp
// picks the part at run time. Include from those sources only.
#pragma once

#include "engine/params.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The picture is swept once: a few vectors of pixels at a time (each as
// many doubles as the flavour's registers hold: 8, 4 or 2) are loaded,
// carried through every step together in double precision, statement by
// statement so that their chains of dependent operations overlap, and
// stored; written with selects instead of branches, every lane performs
// exactly the operations of the per-pixel formulas, so results do not
// depend on the instruction set chosen at load time.
//
// The gamma power is the costly part. It is taken from per-call tables and
// a short series, within a known bound of the C library's power; that
// bound is carried through the steps to the stored float values, and a
// pixel is kept only when every value it could have had rounds to the same
// float. The rare pixel that lies nearer a float rounding boundary than the
// bound (or near a threshold of the colour steps) is computed again with
// std::pow, so the stored results are those of the exact formulas, bit for
// bit.

namespace qve::colour_post {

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

inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The tone curve of one sample, exactly as defined: levels, optional gamma
// through the C library's power, then brightness and contrast around
// mid-grey.
inline double exactTone(float v, const Settings& s) {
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
// roundings (or, in the near binades, of two values and one rounding), and
// of a series no less exact than the full one but for its remainder:
// within 2^-47 of std::pow's, relatively, with room to spare, plus that
// remainder (PowerTables::seriesTail).
constexpr double kTablePowerError = 0x1p-47;
// The shortest series is taken whose remainder stays below this: then the
// bound is at most 5/4 of the full series' one and only a handful more
// pixels per million are doubted, while every term left out saves two
// operations on every sample.
constexpr double kSeriesTailAllowance = 0x1p-45;
// Binades 1 to kNearBinades (u from 2^-12 up to 1, where nearly every
// sample of a picture lies) also have (2^-k c)^e in one table, so that
// their power takes one lookup and one product instead of two of each.
// That table costs some 6000 calls of std::pow: it is built for pictures
// of enough samples to repay them.
constexpr int kNearBinades = 12;
constexpr double kNearLimit = 0x1p-12;
constexpr size_t kNearTableSamples = size_t(1) << 19;

// u^e for u = 2^-k m, m in [1, 2), as (2^-k)^e times c^e times (1 + t)^e,
// where c is the centre of m's 1/512 of the binade (m's leading mantissa
// bits followed by a one) and t = (m - c) / c, |t| < 2^-10, goes through
// the binomial series to t^2 ... t^5 (the exponent sets how far; to t^5
// the remainder is below 2^-52 for exponents up to kLargestTableExponent).
// The first two factors come from std::pow once per call.
struct PowerTables {
    double binade[kMaxBinade + 1];
    double centrePower[kMantissaSteps];
    // (2^-k c_j)^e at (k - 1) * 512 + 511 - j: the order in which the
    // kernel's index, made of the exponent and the step bits, counts down.
    double nearPower[kNearBinades * kMantissaSteps];
    double series[kSeriesDegree + 1];
    // The series' degree for this exponent (2 to kSeriesDegree) and a
    // bound of its remainder relative to the power.
    int degree;
    double seriesTail;
    bool hasNear;

    PowerTables(double e, bool near) : hasNear(near) {
        for (int k = 1; k <= (near ? kNearBinades : 0); ++k)
            for (int j = 0; j < kMantissaSteps; ++j)
                nearPower[(k - 1) * kMantissaSteps + (kMantissaSteps - 1 - j)] = std::pow(std::ldexp(1.0 + (j + 0.5) / kMantissaSteps, -k), e);
        for (int k = 0; k <= kMaxBinade; ++k) binade[k] = std::pow(std::ldexp(1.0, -k), e);
        for (int j = 0; j < kMantissaSteps; ++j) centrePower[j] = std::pow(1.0 + (j + 0.5) / kMantissaSteps, e);
        series[0] = 1.0;
        for (int n = 1; n <= kSeriesDegree; ++n) series[n] = series[n - 1] * (e - (n - 1)) / n;
        // With |t| <= tau = 2^-10, the terms beyond degree d sum to at most
        // |C(e, d+1)| tau^(d+1) / (1 - rho tau): each coefficient is the
        // one before times |e - n| / (n + 1) <= rho = max(1, e) for n >= 1,
        // a geometric tail of ratio rho tau <= 10/1024. Relative to the
        // power, (1 + t)^e >= (1 - tau)^10 > 0.99 divides it once more; the
        // factor 1.03 covers both divisions (1.0099 x 1.0101) and the
        // rounding of the coefficient computed here.
        const double tau = 0x1p-10, rho = std::max(1.0, e);
        double next = 1.0;  // C(e, d + 1)
        degree = 0;
        for (int d = 0; d <= kSeriesDegree; ++d) {
            next = next * (e - d) / (d + 1);
            seriesTail = std::fabs(next) * std::pow(tau, d + 1) / (1.0 - rho * tau) * 1.03;
            degree = d;
            if (d >= 2 && seriesTail <= kSeriesTailAllowance) break;
        }
    }
};

// How the gamma step's power is taken: no gamma step, the table power with
// its bound, or std::pow on every sample (exponents the tables do not serve).
// The table power comes with its series' degree.
enum class Power { None, Table2, Table3, Table4, Table5, Exact };
constexpr bool isTable(Power p) { return p != Power::None && p != Power::Exact; }
constexpr int seriesDegree(Power p) { return int(p) - int(Power::Table2) + 2; }

// The colour steps of count exactly toned pixels (count a multiple of 8) in
// the flavour in use, stored limited to 0..1 (color_post.cpp).
void colourSteps(double* red, double* green, double* blue, int count, const Settings& s);

// One flavour's pass for one way of taking the power, built in a part of
// its own: colourPass<Flavour><Power> over the three planes of an RGB
// picture, tonePass<Flavour><Power> over one plane, and in each flavour's
// None part colourSteps<Flavour>.
#define QV_COLOUR_POST_DECLARE_POWER(F, P)                                                                    \
    void colourPass##F##P(float* red, float* green, float* blue, size_t n, const Settings& s,                 \
                          const PowerTables* tables);                                                         \
    void tonePass##F##P(float* v, size_t n, const Settings& s, const PowerTables* tables);
#define QV_COLOUR_POST_DECLARE(F)                                                                             \
    QV_COLOUR_POST_DECLARE_POWER(F, None)                                                                     \
    QV_COLOUR_POST_DECLARE_POWER(F, Table2)                                                                   \
    QV_COLOUR_POST_DECLARE_POWER(F, Table3)                                                                   \
    QV_COLOUR_POST_DECLARE_POWER(F, Table4)                                                                   \
    QV_COLOUR_POST_DECLARE_POWER(F, Table5)                                                                   \
    QV_COLOUR_POST_DECLARE_POWER(F, Exact)                                                                    \
    void colourSteps##F(double* red, double* green, double* blue, int count, const Settings& s);
QV_COLOUR_POST_DECLARE(Sse2)
QV_COLOUR_POST_DECLARE(Avx2)
QV_COLOUR_POST_DECLARE(Avx512)
#undef QV_COLOUR_POST_DECLARE
#undef QV_COLOUR_POST_DECLARE_POWER

namespace {

#define QV_INLINE QV_SIMD_INLINE

// x > y ? x : y and x < y ? x : y lane by lane: exactly what the maximum
// and minimum instructions compute (y where the comparison is false,
// with a NaN or two zeros), which the compiler does not emit for these
// selects by itself.
template <typename VD>
QV_INLINE VD greaterOf(const VD& x, const VD& y) {
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (sizeof(VD) == 16) return __builtin_ia32_maxpd(x, y);
#if !defined(__clang__)
    if constexpr (sizeof(VD) == 32) {
        // Written out: the wider instructions have no builtin in a file
        // built for the base instruction set. (Clang, which builds only the
        // fuzzing tree, refuses a 32-byte operand here: it takes the select.)
        VD r;
        asm("vmaxpd %[y], %[x], %[r]" : [r] "=x"(r) : [x] "x"(x), [y] "x"(y));
        return r;
    }
#endif
#endif
    return x > y ? x : y;
}
template <typename VD>
QV_INLINE VD lesserOf(const VD& x, const VD& y) {
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (sizeof(VD) == 16) return __builtin_ia32_minpd(x, y);
#if !defined(__clang__)
    if constexpr (sizeof(VD) == 32) {
        VD r;
        asm("vminpd %[y], %[x], %[r]" : [r] "=x"(r) : [x] "x"(x), [y] "x"(y));
        return r;
    }
#endif
#endif
    return x < y ? x : y;
}

// The scalar semantics of std::max / std::min / std::clamp, lane by lane.
template <typename VD>
QV_INLINE VD vmax(const VD& a, const VD& b) { return greaterOf(b, a); }  // a < b ? b : a
template <typename VD>
QV_INLINE VD vmin(const VD& a, const VD& b) { return lesserOf(b, a); }  // b < a ? b : a
// |v| for comparisons only (the sign of a zero is not kept).
template <typename VD>
QV_INLINE VD vabs(const VD& v) {
    using VU = SimdVec<uint64_t, int(sizeof(VD) / sizeof(double))>;
    return (VD)((VU)v & ~(uint64_t(1) << 63));
}
// v < 0 ? 0 : (1 < v ? 1 : v), as one maximum and one minimum (a NaN stays
// a NaN, -0 stays -0).
template <typename VD>
QV_INLINE VD vclamp01(const VD& v) {
    const VD zero = {}, one = zero + 1.0;
    return lesserOf(one, greaterOf(zero, v));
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

// Whether any lane of v is not all-zero bits, tested on 64-bit words.
template <typename V>
QV_INLINE bool anyNonZero(const V& v) {
    constexpr int kWords = int(sizeof v / sizeof(uint64_t));
    uint64_t words[kWords];
    std::memcpy(words, &v, sizeof v);
    uint64_t any = 0;
    for (int w = 0; w < kWords; ++w) any |= words[w];
    return any != 0;
}

template <typename VD>
QV_INLINE VD loadVec(const double* p) {
    VD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename VD>
QV_INLINE void storeVec(double* p, const VD& v) { std::memcpy(p, &v, sizeof v); }

// The lane types of one flavour: D doubles per vector, and floats and
// 32-bit integers of as many lanes.
template <int L>
struct Lanes {
    static constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VL = SimdVec<int64_t, D>;
    using VU = SimdVec<uint64_t, D>;
    using VF = SimdVec<float, D>;
    using VI = SimdVec<int32_t, D>;
};

// table[index] in every lane.
template <int L>
QV_INLINE typename Lanes<L>::VD lookUp(const double* table, const typename Lanes<L>::VL& index) {
    typename Lanes<L>::VD v;
    for (int l = 0; l < Lanes<L>::D; ++l) v[l] = table[index[l]];
    return v;
}

// The per-call values of the pixel loop, broadcast once into registers.
template <int L>
struct Constants {
    using VD = typename Lanes<L>::VD;
    VD black, gain, offset, contrast, errorScale, toneSlack;
    VD redGain, greenGain, blueGain, vibrance, satFactor, turns, stepGain;
    VD series[kSeriesDegree + 1];

    Constants(const Settings& s, const PowerTables* tables) {
        const VD zero = {};
        for (int n = 0; n <= kSeriesDegree; ++n) series[n] = zero + (tables ? tables->series[n] : 0.0);
        black = zero + s.black;
        gain = zero + s.gain;
        offset = zero + s.offset;
        contrast = zero + s.contrast;
        errorScale = zero + std::fabs(s.contrast) * (kTablePowerError + (tables ? tables->seriesTail : 0.0));
        toneSlack = zero + s.toneSlack;
        redGain = zero + s.redGain;
        greenGain = zero + s.greenGain;
        blueGain = zero + s.blueGain;
        vibrance = zero + s.vibrance;
        satFactor = zero + s.satFactor;
        turns = zero + s.turns;
        stepGain = zero + s.stepGain;
    }
};

// The tone curve of one vector of samples: the limited value in out, the
// value before its last limit in pre, in bound how far out may lie from
// exactTone (0 where it is exactTone's own value), and 1 in slow (else 0)
// on lanes the table power does not serve (a NaN, a tiny value): those
// lanes must be taken the exact way.
template <int L, Power P, int N>
QV_INLINE void toneVec(const typename Lanes<L>::VF (&v)[N], const Settings& s, const Constants<L>& k,
                       const PowerTables* tables, typename Lanes<L>::VD (&out)[N], typename Lanes<L>::VD (&pre)[N],
                       typename Lanes<L>::VD (&bound)[N], typename Lanes<L>::VD (&slow)[N]) {
    constexpr int D = Lanes<L>::D;
    using VD = typename Lanes<L>::VD;
    using VL = typename Lanes<L>::VL;
    using VU = typename Lanes<L>::VU;
    // N independent vectors, statement by statement: their chains of
    // dependent operations overlap instead of following one another.
#define QV_EACH for (int j = 0; j < N; ++j)
    // Every select below is driven by one comparison of doubles: masks
    // combined any other way are applied lane by lane by the compiler.
    const VD zero = {}, one = zero + 1.0;
    if constexpr (P == Power::Exact) {
        QV_EACH {
            VD exact = zero;
            for (int l = 0; l < D; ++l) exact[l] = exactTone(v[j][l], s);
            out[j] = exact;
            pre[j] = exact;
            bound[j] = zero;
            slow[j] = zero;
        }
        return;
    }
    VD u[N];
    QV_EACH u[j] = vclamp01((__builtin_convertvector(v[j], VD) - k.black) * k.gain);
    QV_EACH bound[j] = zero;
    QV_EACH slow[j] = zero;
    if constexpr (isTable(P)) {
        // Normal u in (kSmallestTableBase, 1) takes the table power; 0
        // and 1 are their own powers (the exponent is positive).
        const VD smallest = zero + kSmallestTableBase, almostOne = zero + (1.0 - 0x1p-53);
        constexpr int64_t kMantissa = 0x000FFFFFFFFFFFFFll, kOne = 0x3FF0000000000000ll;
        constexpr int kLowBits = 52 - kStepBits;
        VL bits[N];
        VD m[N], c[N], t[N], t2[N], series[N], power[N];
        // Whether some normal u lies below the near binades: then these
        // vectors take the two tables.
        const VD nearLimit = zero + kNearLimit;
        VD deep = zero;
        QV_EACH deep = vmax(deep, u[j] < nearLimit ? (u[j] > smallest ? one : zero) : zero);
        const bool far = !tables->hasNear || anyNonZero(deep);
        // The table index of every lane lies inside the tables it reads, a
        // NaN's too (it takes the lowest base).
        const VD lowest = far ? smallest : nearLimit;
        QV_EACH bits[j] = (VL)lesserOf(greaterOf(u[j], lowest), almostOne);
        // Anything but 0, 1 and the normal u (a NaN, a tiny u) is slow.
        QV_EACH slow[j] = u[j] > smallest ? zero : (u[j] == zero ? zero : one);
        // bits are those of a positive value: logical shifts (one
        // instruction on every flavour, where arithmetic ones on 64-bit
        // lanes are not).
        QV_EACH m[j] = (VD)((bits[j] & kMantissa) | kOne);
        QV_EACH c[j] = (VD)((bits[j] & (kMantissa & ~((int64_t(1) << kLowBits) - 1))) |
                            (int64_t(1) << (kLowBits - 1)) | kOne);
        QV_EACH t[j] = (m[j] - c[j]) / c[j];
        const VD* a = k.series;
        QV_EACH t2[j] = t[j] * t[j];
        constexpr int S = seriesDegree(P);
        if constexpr (S == 5)
            QV_EACH series[j] = t2[j] * t2[j] * (t[j] * a[5] + a[4]) + (t2[j] * (t[j] * a[3] + a[2]) + (t[j] * a[1] + a[0]));
        else if constexpr (S == 4)
            QV_EACH series[j] = t2[j] * (t2[j] * a[4] + (t[j] * a[3] + a[2])) + (t[j] * a[1] + a[0]);
        else if constexpr (S == 3)
            QV_EACH series[j] = t2[j] * (t[j] * a[3] + a[2]) + (t[j] * a[1] + a[0]);
        else
            QV_EACH series[j] = t[j] * (t[j] * a[2] + a[1]) + a[0];
        if (far) {
            VD scale[N], cp[N];
            QV_EACH scale[j] = lookUp<L>(tables->binade, 1023 - (VL)((VU)bits[j] >> 52));
            QV_EACH cp[j] = lookUp<L>(tables->centrePower, (VL)((VU)bits[j] >> kLowBits) & (kMantissaSteps - 1));
            QV_EACH power[j] = scale[j] * (cp[j] * series[j]);
        } else {
            // The exponent field and the step bits side by side, counted
            // down from the top of binade 1.
            constexpr int64_t kTop = int64_t(1022) << kStepBits | (kMantissaSteps - 1);
            VD near[N];
            QV_EACH near[j] = lookUp<L>(tables->nearPower, kTop - (VL)((VU)bits[j] >> kLowBits));
            QV_EACH power[j] = near[j] * series[j];
        }
        QV_EACH bound[j] = u[j] < one ? (u[j] > smallest ? power[j] * k.errorScale + k.toneSlack : zero) : zero;
        QV_EACH u[j] = u[j] < one ? (u[j] > smallest ? power[j] : u[j]) : u[j];
    }
    QV_EACH pre[j] = (u[j] + k.offset - 0.5) * k.contrast + 0.5;
    // A value beyond a limit by more than its bound is limited to it
    // exactly, as the exact value is.
    QV_EACH bound[j] = pre[j] + bound[j] < zero ? zero : bound[j];
    QV_EACH bound[j] = pre[j] - bound[j] > one ? zero : bound[j];
    QV_EACH out[j] = vclamp01(pre[j]);
#undef QV_EACH
}

// Warmth and tint, saturation and vibrance, hue rotation, in that order, on
// one vector of toned pixels, each limited to 0..1 (the last limit is left
// to the caller). Checked, with e the pixels' error bound widened by the
// steps, doubt becomes 1 (else stays) where a threshold of the steps lies
// within reach of the bound.
template <int L, bool Checked, int G>
QV_INLINE void colourStepsVec(typename Lanes<L>::VD (&r)[G], typename Lanes<L>::VD (&g)[G],
                              typename Lanes<L>::VD (&b)[G], const Settings& s, const Constants<L>& k,
                              const typename Lanes<L>::VD (&e)[G], typename Lanes<L>::VD (&doubt)[G]) {
    using VD = typename Lanes<L>::VD;
    const VD zero = {}, one = zero + 1.0;
    (void)e;
    (void)doubt;
    // G independent vectors of pixels, statement by statement.
#define QV_EACH for (int j = 0; j < G; ++j)
    if (s.warmth) {
        QV_EACH {
            r[j] = vclamp01(r[j] * k.redGain);
            g[j] = vclamp01(g[j] * k.greenGain);
            b[j] = vclamp01(b[j] * k.blueGain);
        }
    }
    if (s.saturation) {
        VD mx[G], mn[G], sat[G], y[G], f[G];
        QV_EACH mx[j] = vmax(vmax(r[j], g[j]), b[j]);
        QV_EACH mn[j] = vmin(vmin(r[j], g[j]), b[j]);
        // Near its threshold, or too near 0 for the bound on how s
        // moves (about 2e/mx) to hold, a pixel is redone; never where e is 0.
        if constexpr (Checked) QV_EACH doubt[j] = vmax(doubt[j], vabs(mx[j] - 1e-9) < e[j] * 1024.0 ? one : zero);
        QV_EACH sat[j] = mx[j] > 1e-9 ? (mx[j] - mn[j]) / mx[j] : zero;
        QV_EACH y[j] = 0.2126 * r[j] + 0.7152 * g[j] + 0.0722 * b[j];
        QV_EACH f[j] = ((one - sat[j]) * k.vibrance + 1.0) * k.satFactor;
        QV_EACH {
            r[j] = vclamp01(y[j] + (r[j] - y[j]) * f[j]);
            g[j] = vclamp01(y[j] + (g[j] - y[j]) * f[j]);
            b[j] = vclamp01(y[j] + (b[j] - y[j]) * f[j]);
        }
    }
    if (s.hue) {
        VD v[G], d[G], sv[G], num[G], base[G], h[G], x[G], l[G], fi[G], f[G], p[G], q[G], t[G];
        QV_EACH v[j] = vmax(vmax(r[j], g[j]), b[j]);
        QV_EACH d[j] = v[j] - vmin(vmin(r[j], g[j]), b[j]);
        if constexpr (Checked) {
            // The same for the value and chroma thresholds (s and the
            // hue move by about 3e/v and 4e/d).
            QV_EACH doubt[j] = vmax(doubt[j], vabs(v[j] - 1e-9) < e[j] * 1024.0 ? one : zero);
            QV_EACH doubt[j] = vmax(doubt[j], vabs(d[j] - 1e-9) < e[j] * 2048.0 ? one : zero);
        }
        QV_EACH sv[j] = v[j] > 1e-9 ? d[j] / v[j] : zero;
        // One division for the three hexcone cases. Red as maximum adds
        // 0 where the formula adds nothing, which can only turn a -0 hue
        // into +0: no difference once the non-zero rotation is added.
        QV_EACH num[j] = r[j] == v[j] ? g[j] - b[j] : (g[j] == v[j] ? b[j] - r[j] : r[j] - g[j]);
        QV_EACH base[j] = r[j] == v[j] ? (b[j] > g[j] ? zero + 6.0 : zero) : (g[j] == v[j] ? zero + 2.0 : zero + 4.0);
        QV_EACH h[j] = d[j] < 1e-9 ? zero : (num[j] / d[j] + base[j]) / 6.0;
        QV_EACH x[j] = h[j] + k.turns;
        QV_EACH l[j] = 6.0 * (x[j] - vfloor(x[j]));
        QV_EACH fi[j] = vfloor(l[j]);
        QV_EACH f[j] = l[j] - fi[j];
        QV_EACH p[j] = (one - sv[j]) * v[j];
        QV_EACH q[j] = (one - f[j] * sv[j]) * v[j];
        QV_EACH t[j] = (one - (one - f[j]) * sv[j]) * v[j];
        // Sector fi in 1..5; 0, the 6 that rounding can give, and NaN
        // all take sector 0.
        // The sectors are tested in an order where neighbouring tests
        // give different values: the compiler would otherwise merge
        // them into combined masks that it applies lane by lane.
        QV_EACH {
            const VD &F = fi[j], &P = p[j], &Q = q[j], &T = t[j], &V = v[j];
            r[j] = pick(F, 2, P, pick(F, 1, Q, pick(F, 3, P, pick(F, 4, T, V))));
            g[j] = pick(F, 1, V, pick(F, 4, P, pick(F, 2, V, pick(F, 5, P, pick(F, 3, Q, T)))));
            b[j] = pick(F, 3, V, pick(F, 1, P, pick(F, 4, V, pick(F, 2, T, pick(F, 5, Q, P)))));
        }
    }
#undef QV_EACH
}

// The colour steps of count exactly toned pixels (count a multiple of 8),
// stored limited to 0..1: the way back for pixels the checked pass doubts.
template <int L>
QV_SIMD_INLINE void colourStepsKernel(double* red, double* green, double* blue, int count, const Settings& s) {
    using VD = typename Lanes<L>::VD;
    const Constants<L> k(s, nullptr);
    const VD zero = {};
    for (int i = 0; i < count; i += Lanes<L>::D) {
        VD r[1] = {loadVec<VD>(red + i)}, g[1] = {loadVec<VD>(green + i)}, b[1] = {loadVec<VD>(blue + i)};
        const VD e[1] = {zero};
        VD doubt[1] = {zero};
        colourStepsVec<L, false>(r, g, b, s, k, e, doubt);
        storeVec<VD>(red + i, vclamp01(r[0]));
        storeVec<VD>(green + i, vclamp01(g[0]));
        storeVec<VD>(blue + i, vclamp01(b[0]));
    }
}

// Pixels the fast pass doubts, with their input samples, taken again from
// the exact tone curve eight at a time.
struct Redo {
    float* planes[3];
    const Settings* s;
    float in[3][8];
    size_t at[8];
    int count = 0;

    void add(size_t i, float r, float g, float b) {
        in[0][count] = r;
        in[1][count] = g;
        in[2][count] = b;
        at[count++] = i;
        if (count == 8) flush();
    }
    void flush() {
        if (count == 0) return;
        double t[3][8] = {};
        for (int c = 0; c < 3; ++c)
            for (int m = 0; m < count; ++m) t[c][m] = exactTone(in[c][m], *s);
        colourSteps(t[0], t[1], t[2], 8, *s);
        for (int m = 0; m < count; ++m)
            for (int c = 0; c < 3; ++c) planes[c][at[m]] = float(t[c][m]);
        count = 0;
    }
};

// 1 (else 0) in each lane where some value within e of v might be stored
// as another float than v itself: the two ends round apart. (Limiting both
// ends to 0..1 first could only make them agree more often; without it the
// test stays sufficient, and a NaN is always doubted.)
template <int L>
QV_INLINE typename Lanes<L>::VI roundsApart(const typename Lanes<L>::VD& v, const typename Lanes<L>::VD& e) {
    using VF = typename Lanes<L>::VF;
    using VI = typename Lanes<L>::VI;
    const VF low = __builtin_convertvector(v - e, VF), high = __builtin_convertvector(v + e, VF);
    return (VI)(low != high);
}

// Whether any lane of a mask is set, tested on 64-bit words.
template <int L>
QV_INLINE bool anyLane(const typename Lanes<L>::VI& mask) {
    constexpr int kWords = int(sizeof mask / sizeof(uint64_t));
    uint64_t words[kWords];
    std::memcpy(words, &mask, sizeof mask);
    uint64_t any = 0;
    for (int w = 0; w < kWords; ++w) any |= words[w];
    return any != 0;
}

template <int L>
QV_INLINE typename Lanes<L>::VF loadFloats(const float* p) {
    typename Lanes<L>::VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int L>
QV_INLINE void storeFloats(float* p, const typename Lanes<L>::VF& v) {
    std::memcpy(p, &v, sizeof v);
}

// Whether three vectors hold the same samples, bit for bit, in every lane.
template <int L>
QV_INLINE bool sameSamples(const typename Lanes<L>::VF& a, const typename Lanes<L>::VF& b,
                           const typename Lanes<L>::VF& c) {
    using VI = typename Lanes<L>::VI;
    return !anyLane<L>(((VI)a != (VI)b) | ((VI)b != (VI)c));
}

// G vectors of RGB pixels (in[3 j + c] channel c of vector j) through every
// step, each value carried with its error bound; unsure[j] marks the pixels
// whose bound reaches a float rounding boundary or a threshold of the
// steps: their stored floats are to be redone exactly.
template <int L, Power P, int G>
QV_INLINE void rgbVec(const typename Lanes<L>::VF (&in)[3 * G], typename Lanes<L>::VF (&out)[3 * G],
                      const Settings& s, const Constants<L>& k, const PowerTables* tables,
                      typename Lanes<L>::VI (&unsure)[G]) {
    using VD = typename Lanes<L>::VD;
    using VF = typename Lanes<L>::VF;
    using VI = typename Lanes<L>::VI;
    const VD zero = {};
    VD value[3 * G], bound[3 * G], slow[3 * G], pre[3 * G];
    // Grey vectors (as in a monochrome picture held as RGB) are toned once.
    bool grey = true;
    for (int j = 0; j < G; ++j) grey = grey && sameSamples<L>(in[3 * j], in[3 * j + 1], in[3 * j + 2]);
    if (grey) {
        VF first[G];
        VD greyValue[G], greyPre[G], greyBound[G], greySlow[G];
        for (int j = 0; j < G; ++j) first[j] = in[3 * j];
        toneVec<L, P>(first, s, k, tables, greyValue, greyPre, greyBound, greySlow);
        for (int j = 0; j < G; ++j)
            for (int c = 0; c < 3; ++c) {
                value[3 * j + c] = greyValue[j];
                bound[3 * j + c] = greyBound[j];
                slow[3 * j + c] = greySlow[j];
            }
    } else {
        toneVec<L, P>(in, s, k, tables, value, pre, bound, slow);
    }
    VD r[G], g[G], b[G], e[G], doubt[G];
    for (int j = 0; j < G; ++j) {
        r[j] = value[3 * j];
        g[j] = value[3 * j + 1];
        b[j] = value[3 * j + 2];
        e[j] = vmax(vmax(bound[3 * j], bound[3 * j + 1]), bound[3 * j + 2]);
        // The steps' own rounding can differ on nearby inputs: a few ulps
        // of their unit-range values, allowed for generously.
        e[j] = e[j] > zero ? (e[j] + 0x1p-46) * k.stepGain : zero;
        doubt[j] = vmax(vmax(slow[3 * j], slow[3 * j + 1]), slow[3 * j + 2]);
    }
    colourStepsVec<L, true>(r, g, b, s, k, e, doubt);
    for (int j = 0; j < G; ++j) {
        unsure[j] = (VI)(__builtin_convertvector(doubt[j], VF) != VF{}) | roundsApart<L>(r[j], e[j]) |
                    roundsApart<L>(g[j], e[j]) | roundsApart<L>(b[j], e[j]);
        out[3 * j] = __builtin_convertvector(vclamp01(r[j]), VF);
        out[3 * j + 1] = __builtin_convertvector(vclamp01(g[j]), VF);
        out[3 * j + 2] = __builtin_convertvector(vclamp01(b[j]), VF);
    }
}

// Vectors of pixels taken together by the RGB pass, so that their chains of
// dependent operations overlap.
constexpr int kRgbGroup = 2;

// The RGB pass over pixels [0, n) of the three planes in one sweep: each
// vector is loaded once, carried through every step in registers and
// stored once.
template <int L, Power P>
QV_INLINE void colourPassOf(float* red, float* green, float* blue, size_t n, const Settings& s,
                            const PowerTables* tables) {
    constexpr int D = Lanes<L>::D, G = kRgbGroup, W = G * D;
    using VF = typename Lanes<L>::VF;
    using VI = typename Lanes<L>::VI;
    const Constants<L> k(s, tables);
    float* planes[3] = {red, green, blue};
    Redo redo{{red, green, blue}, &s, {}, {}, 0};
    // W pixels, read from and written to the rows.
    const auto group = [&](float* const (&rows)[3], VF (&in)[3 * G], VI (&unsure)[G]) QV_SIMD_INLINE_LAMBDA {
        VF out[3 * G];
        for (int j = 0; j < G; ++j)
            for (int c = 0; c < 3; ++c) in[3 * j + c] = loadFloats<L>(rows[c] + j * D);
        rgbVec<L, P, G>(in, out, s, k, tables, unsure);
        for (int j = 0; j < G; ++j)
            for (int c = 0; c < 3; ++c) storeFloats<L>(rows[c] + j * D, out[3 * j + c]);
    };
    // The doubted pixels of W from i0 on (only the first count are the
    // picture's), once their vectors are stored in the picture: a full
    // redo buffer writes its pixels at once.
    const auto doubted = [&](size_t i0, size_t count, const VF (&in)[3 * G],
                             const VI (&unsure)[G]) QV_SIMD_INLINE_LAMBDA {
        for (int j = 0; j < G; ++j)
            if (anyLane<L>(unsure[j]))
                for (int l = 0; l < D; ++l)
                    if (unsure[j][l] != 0 && size_t(j * D + l) < count)
                        redo.add(i0 + size_t(j * D + l), in[3 * j][l], in[3 * j + 1][l], in[3 * j + 2][l]);
    };
    size_t i = 0;
    for (; i + W <= n; i += W) {
        float* const rows[3] = {red + i, green + i, blue + i};
        VF in[3 * G];
        VI unsure[G];
        group(rows, in, unsure);
        doubted(i, W, in, unsure);
    }
    if (i < n) {
        // The last pixels, padded with zeros.
        float last[3][W] = {};
        float* const rows[3] = {last[0], last[1], last[2]};
        VF in[3 * G];
        VI unsure[G];
        for (int c = 0; c < 3; ++c) std::memcpy(last[c], planes[c] + i, sizeof(float) * (n - i));
        group(rows, in, unsure);
        for (int c = 0; c < 3; ++c) std::memcpy(planes[c] + i, last[c], sizeof(float) * (n - i));
        doubted(i, n - i, in, unsure);
    }
    // Redone pixels are written last, over what the vectors stored.
    redo.flush();
}

// The tone curve alone over samples [0, n) of one plane, in one sweep.
template <int L, Power P>
QV_INLINE void tonePassOf(float* v, size_t n, const Settings& s, const PowerTables* tables) {
    constexpr int D = Lanes<L>::D;
    using VD = typename Lanes<L>::VD;
    using VF = typename Lanes<L>::VF;
    using VI = typename Lanes<L>::VI;
    const Constants<L> k(s, tables);
    // Three vectors at a time, so that their chains overlap.
    constexpr int N = 3;
    const auto group = [&](float* at, size_t count) QV_SIMD_INLINE_LAMBDA {
        VF in[N];
        VD value[N], pre[N], bound[N], slow[N];
        for (int j = 0; j < N; ++j) in[j] = loadFloats<L>(at + j * D);
        toneVec<L, P>(in, s, k, tables, value, pre, bound, slow);
        for (int j = 0; j < N; ++j) storeFloats<L>(at + j * D, __builtin_convertvector(value[j], VF));
        for (int j = 0; j < N; ++j) {
            const VI unsure = (VI)(__builtin_convertvector(slow[j], VF) != VF{}) | roundsApart<L>(pre[j], bound[j]);
            if (anyLane<L>(unsure))
                for (int l = 0; l < D; ++l)
                    if (unsure[l] != 0 && size_t(j * D + l) < count) at[j * D + l] = float(exactTone(in[j][l], s));
        }
    };
    size_t i = 0;
    for (; i + N * D <= n; i += N * D) group(v + i, N * D);
    if (i < n) {
        float last[N * D] = {};
        std::memcpy(last, v + i, sizeof(float) * (n - i));
        group(last, n - i);
        std::memcpy(v + i, last, sizeof(float) * (n - i));
    }
}

} // namespace

} // namespace qve::colour_post

// The lanes and instruction set of each flavour (the portable build where
// the instruction sets cannot be named).
#define QV_COLOUR_POST_LANES_Sse2 4
#define QV_COLOUR_POST_LANES_Avx2 8
#define QV_COLOUR_POST_LANES_Avx512 16
#if defined(__GNUC__) && defined(__x86_64__)
#define QV_COLOUR_POST_TARGET_Sse2
#define QV_COLOUR_POST_TARGET_Avx2 __attribute__((target("avx2")))
#define QV_COLOUR_POST_TARGET_Avx512 __attribute__((target("avx512f")))
#else
#define QV_COLOUR_POST_TARGET_Sse2
#define QV_COLOUR_POST_TARGET_Avx2
#define QV_COLOUR_POST_TARGET_Avx512
#endif

// The body of one part: flavour F's two passes for power P.
#define QV_COLOUR_POST_PART_OF(F, P, LANES)                                                                   \
    namespace qve::colour_post {                                                                              \
    QV_COLOUR_POST_TARGET_##F void colourPass##F##P(float* red, float* green, float* blue, size_t n,          \
                                                     const Settings& s, const PowerTables* tables) {          \
        colourPassOf<LANES, Power::P>(red, green, blue, n, s, tables);                                        \
    }                                                                                                         \
    QV_COLOUR_POST_TARGET_##F void tonePass##F##P(float* v, size_t n, const Settings& s,                      \
                                                   const PowerTables* tables) {                               \
        tonePassOf<LANES, Power::P>(v, n, s, tables);                                                         \
    }                                                                                                         \
    }
#define QV_COLOUR_POST_PART_EXPAND(F, P, LANES) QV_COLOUR_POST_PART_OF(F, P, LANES)
#define QV_COLOUR_POST_PART(F, P) QV_COLOUR_POST_PART_EXPAND(F, P, QV_COLOUR_POST_LANES_##F)

// The colour steps of flavour F, built in its None part.
#define QV_COLOUR_POST_STEPS_OF(F, LANES)                                                                     \
    namespace qve::colour_post {                                                                              \
    QV_COLOUR_POST_TARGET_##F void colourSteps##F(double* red, double* green, double* blue, int count,        \
                                                   const Settings& s) {                                       \
        colourStepsKernel<LANES>(red, green, blue, count, s);                                                 \
    }                                                                                                         \
    }
#define QV_COLOUR_POST_STEPS_EXPAND(F, LANES) QV_COLOUR_POST_STEPS_OF(F, LANES)
#define QV_COLOUR_POST_STEPS(F) QV_COLOUR_POST_STEPS_EXPAND(F, QV_COLOUR_POST_LANES_##F)
