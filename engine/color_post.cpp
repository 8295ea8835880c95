#include "engine/color_post.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>

// The colour steps run on eight pixels at a time in double precision,
// written with selects instead of branches; every lane performs exactly the
// operations of the per-pixel formulas, so results do not depend on the
// instruction set chosen at load time.

namespace qve {

namespace {

constexpr int kChunk = 64;  // pixels per pass of the per-step loops

typedef double Vec8d __attribute__((vector_size(64)));

#define QV_INLINE inline __attribute__((always_inline))

// The scalar semantics of std::max / std::min / std::clamp, lane by lane.
QV_INLINE Vec8d vmax(const Vec8d& a, const Vec8d& b) { return a < b ? b : a; }
QV_INLINE Vec8d vmin(const Vec8d& a, const Vec8d& b) { return b < a ? b : a; }
QV_INLINE Vec8d vclamp01(const Vec8d& v) {
    const Vec8d zero = {}, one = zero + 1.0;
    return v < zero ? zero : (one < v ? one : v);
}

// floor() of every lane: rounding through 2^52 gives the nearest integer
// of any |x| < 2^52 exactly; larger values are integers already.
QV_INLINE Vec8d vfloor(const Vec8d& x) {
    const Vec8d zero = {};
    const Vec8d big = zero + 4503599627370496.0;
    const Vec8d shift = x < zero ? -big : big;
    const Vec8d nearest = (x + shift) - shift;
    const Vec8d down = nearest > x ? nearest - 1.0 : nearest;
    const Vec8d magnitude = x < zero ? -x : x;
    return magnitude < big ? down : x;
}

// a where lane of sector equals k, else b.
QV_INLINE Vec8d pick(const Vec8d& sector, double k, const Vec8d& a, const Vec8d& b) { return sector == k ? a : b; }

QV_INLINE Vec8d load8(const double* p) {
    Vec8d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QV_INLINE void store8(double* p, const Vec8d& v) { std::memcpy(p, &v, sizeof v); }

struct Settings {
    // tone curve
    double black, gain, exponent, offset, contrast;
    bool gamma;
    // colour steps
    bool warmth, saturation, hue;
    double redGain, greenGain, blueGain, vibrance, satFactor, turns;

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
          turns(double(p.postHue) / 360.0) {}
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Tone curve of count samples into out: levels, optional gamma, then
// brightness and contrast around mid-grey. The power stays the C library's.
void toneCurve(const float* in, int count, const Settings& s, double* out) {
    for (int i = 0; i < count; ++i) out[i] = clamp01((double(in[i]) - s.black) * s.gain);
    if (s.gamma) {
        // A run of equal levels (flat fills, filled holes, frame borders)
        // takes the power once: the same bits in give the same bits out.
        uint64_t lastBits = 0;
        double lastPower = 0.0;
        bool haveLast = false;
        for (int i = 0; i < count; ++i) {
            const double u = out[i];
            // pow(1, e) is 1 and pow(0, e) is 0 for e > 0: clipped samples,
            // common after levels, skip the call.
            if (u == 1.0 || (u == 0.0 && s.exponent > 0.0)) continue;
            const uint64_t bits = std::bit_cast<uint64_t>(u);
            if (!haveLast || bits != lastBits) {
                lastPower = std::pow(u, s.exponent);
                lastBits = bits;
                haveLast = true;
            }
            out[i] = lastPower;
        }
    }
    for (int i = 0; i < count; ++i) out[i] = clamp01((out[i] + s.offset - 0.5) * s.contrast + 0.5);
}

// The tone curve of one plane's count samples beside a plane already toned
// into doneOut: samples equal to that plane's take its values (grey
// pixels, and every pixel of a monochrome picture held as RGB), the others
// go through the curve.
void toneCurveBeside(const float* in, const float* done, const double* doneOut, int count, const Settings& s,
                     double* out) {
    int same = 0;
    for (int i = 0; i < count; ++i) same += std::bit_cast<uint32_t>(in[i]) == std::bit_cast<uint32_t>(done[i]);
    if (same == 0) {
        toneCurve(in, count, s, out);
        return;
    }
    float rest[kChunk];
    int at[kChunk];
    int m = 0;
    for (int i = 0; i < count; ++i) {
        if (std::bit_cast<uint32_t>(in[i]) == std::bit_cast<uint32_t>(done[i])) {
            out[i] = doneOut[i];
        } else {
            rest[m] = in[i];
            at[m] = i;
            ++m;
        }
    }
    if (m == 0) return;
    double toned[kChunk];
    toneCurve(rest, m, s, toned);
    for (int k = 0; k < m; ++k) out[at[k]] = toned[k];
}

// Warmth and tint, saturation and vibrance, hue rotation, in that order, on
// count toned pixels (count a multiple of 8), each limited to 0..1.
QV_SIMD_CLONES
void colourSteps(double* red, double* green, double* blue, int count, const Settings& s) {
    const Vec8d zero = {}, one = zero + 1.0;
    for (int i = 0; i < count; i += 8) {
        Vec8d r = load8(red + i), g = load8(green + i), b = load8(blue + i);
        if (s.warmth) {
            r = vclamp01(r * s.redGain);
            g = vclamp01(g * s.greenGain);
            b = vclamp01(b * s.blueGain);
        }
        if (s.saturation) {
            const Vec8d mx = vmax(vmax(r, g), b), mn = vmin(vmin(r, g), b);
            const Vec8d sat = mx > 1e-9 ? (mx - mn) / mx : zero;
            const Vec8d y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const Vec8d k = ((one - sat) * s.vibrance + 1.0) * s.satFactor;
            r = vclamp01(y + (r - y) * k);
            g = vclamp01(y + (g - y) * k);
            b = vclamp01(y + (b - y) * k);
        }
        if (s.hue) {
            const Vec8d v = vmax(vmax(r, g), b);
            const Vec8d d = v - vmin(vmin(r, g), b);
            const Vec8d sv = v > 1e-9 ? d / v : zero;
            // One division for the three hexcone cases. Red as maximum adds
            // 0 where the formula adds nothing, which can only turn a -0 hue
            // into +0: no difference once the non-zero rotation is added.
            const Vec8d num = r == v ? g - b : (g == v ? b - r : r - g);
            const Vec8d base = r == v ? (b > g ? zero + 6.0 : zero) : (g == v ? zero + 2.0 : zero + 4.0);
            const Vec8d h = d < 1e-9 ? zero : (num / d + base) / 6.0;
            const Vec8d x = h + s.turns;
            const Vec8d l = 6.0 * (x - vfloor(x));
            const Vec8d fi = vfloor(l);
            const Vec8d f = l - fi;
            const Vec8d p = (one - sv) * v;
            const Vec8d q = (one - f * sv) * v;
            const Vec8d t = (one - (one - f) * sv) * v;
            // Sector fi in 1..5; 0, the 6 that rounding can give, and NaN
            // all take sector 0.
            // The sectors are tested in an order where neighbouring tests
            // give different values: the compiler would otherwise merge
            // them into combined masks that it applies lane by lane.
            r = pick(fi, 2, p, pick(fi, 1, q, pick(fi, 3, p, pick(fi, 4, t, v))));
            g = pick(fi, 1, v, pick(fi, 4, p, pick(fi, 2, v, pick(fi, 5, p, pick(fi, 3, q, t)))));
            b = pick(fi, 3, v, pick(fi, 1, p, pick(fi, 4, v, pick(fi, 2, t, pick(fi, 5, q, p)))));
        }
        store8(red + i, vclamp01(r));
        store8(green + i, vclamp01(g));
        store8(blue + i, vclamp01(b));
    }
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
    double r[kChunk], g[kChunk], b[kChunk];

    if (picture.channels < 3) {
        float* v = picture.plane(0);
        for (size_t i0 = 0; i0 < n; i0 += kChunk) {
            const int count = int(std::min<size_t>(kChunk, n - i0));
            toneCurve(v + i0, count, s, r);
            for (int k = 0; k < count; ++k) v[i0 + size_t(k)] = float(r[k]);
        }
        return;
    }

    float* rp = picture.plane(0);
    float* gp = picture.plane(1);
    float* bp = picture.plane(2);
    for (size_t i0 = 0; i0 < n; i0 += kChunk) {
        const int count = int(std::min<size_t>(kChunk, n - i0));
        toneCurve(rp + i0, count, s, r);
        toneCurveBeside(gp + i0, rp + i0, r, count, s, g);
        toneCurveBeside(bp + i0, gp + i0, g, count, s, b);
        const int padded = (count + 7) & ~7;
        for (int k = count; k < padded; ++k) r[k] = g[k] = b[k] = 0.0;
        colourSteps(r, g, b, padded, s);
        for (int k = 0; k < count; ++k) {
            const size_t i = i0 + size_t(k);
            rp[i] = float(r[k]);
            gp[i] = float(g[k]);
            bp[i] = float(b[k]);
        }
    }
}

} // namespace qve
