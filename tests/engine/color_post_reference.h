// The colour post steps written out one pixel at a time in double
// precision, exactly as defined: the reference the fast whole-picture pass
// must match bit for bit (used by its tests and by its exactness check).
#pragma once

#include "engine/params.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qvtest {

using Rgb = std::array<float, 3>;

// Maps one colour sample through levels, gamma, brightness and contrast; referencePost runs it on
// each channel, then applies white balance, saturation and hue in that order. Each stage clamps to
// 0..1 before the next reads it, and rounding to float happens only at the end, so reordering or
// merging steps changes the result bits.
inline double toneReference(float v, const qve::QVParams& p) {
    const auto clamp01 = [](double x) { return std::clamp(x, 0.0, 1.0); };
    const double black = p.postBlack;
    // When white is at or below black the floor makes the gain 10000, turning the levels into a
    // near step just above black.
    const double gain = 1.0 / std::max(0.0001, double(p.postWhite) - black);
    const double e = 1.0 / std::max(double(p.postGamma), 0.01);
    double u = clamp01((double(v) - black) * gain);
    if (p.postGamma != 1.0f) u = std::pow(u, e);
    // Contrast pivots on 0.5: u = 0.5, brightness 0.1 and contrast 0.5 give 0.1 * 1.5 + 0.5 =
    // 0.65.
    return clamp01((u + double(p.postBrightness) - 0.5) * (double(p.postContrast) + 1.0) + 0.5);
}

// The per-pixel steps written out one pixel at a time in double precision.
inline Rgb referencePost(const Rgb& in, const qve::QVParams& p) {
    const auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    double r = toneReference(in[0], p), g = toneReference(in[1], p), b = toneReference(in[2], p);
    if (p.postTemperature != 0.0f || p.postTint != 0.0f) {
        const double w = 0.3 * double(p.postTemperature);
        r = clamp01(r * (1.0 + w));
        g = clamp01(g * (1.0 - 0.3 * double(p.postTint)));
        b = clamp01(b * (1.0 - w));
    }
    if (p.postSaturation != 0.0f || p.postVibrance != 0.0f) {
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double s = mx > 1e-9 ? (mx - mn) / mx : 0.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        // Vibrance acts more on dull colours: s = 0.25 and vibrance 0.4 give k = 1.3. Saturation
        // -1 gives k = 0, plain grey.
        const double k = ((1.0 - s) * double(p.postVibrance) + 1.0) * (double(p.postSaturation) + 1.0);
        r = clamp01(y + (r - y) * k);
        g = clamp01(y + (g - y) * k);
        b = clamp01(y + (b - y) * k);
    }
    if (p.postHue != 0.0f) {
        const double v = std::max({r, g, b}), d = v - std::min({r, g, b});
        const double s = v > 1e-9 ? d / v : 0.0;
        double h = 0.0;
        if (d >= 1e-9) {
            if (r == v) {
                h = (g - b) / d;
                // Keeps the hue from going negative: r = 1, g = 0, b = 0.5 gives -0.5 + 6 = 5.5.
                if (b > g) h += 6.0;
            } else if (g == v) {
                h = (b - r) / d + 2.0;
            } else {
                h = (r - g) / d + 4.0;
            }
            h /= 6.0;
        }
        const double x = h + double(p.postHue) / 360.0;
        // Subtracting the floor wraps turns in either direction: hue 0 turned by -90 degrees is
        // -0.25, then 0.75, so l = 4.5.
        const double l = 6.0 * (x - std::floor(x));
        const double i = std::floor(l), f = l - i;
        const double pp = (1.0 - s) * v, q = (1.0 - f * s) * v, t = (1.0 - (1.0 - f) * s) * v;
        // A tiny negative x can round to a full turn, l = 6, which the remainder sends to sector
        // 0.
        switch (int(i) % 6) {
        case 0: r = v; g = t; b = pp; break;
        case 1: r = q; g = v; b = pp; break;
        case 2: r = pp; g = v; b = t; break;
        case 3: r = pp; g = q; b = v; break;
        case 4: r = t; g = pp; b = v; break;
        default: r = v; g = pp; b = q; break;
        }
    }
    return {float(clamp01(r)), float(clamp01(g)), float(clamp01(b))};
}


} // namespace qvtest
