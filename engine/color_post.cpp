#include "engine/color_post.h"

#include <algorithm>
#include <cmath>

namespace qve {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Levels, optional gamma, then brightness and contrast around mid-grey.
struct ToneCurve {
    double black, gain, exponent, offset, contrast;
    bool gamma;

    explicit ToneCurve(const QVParams& p)
        : black(p.postBlack),
          gain(1.0 / std::max(0.0001, double(p.postWhite) - double(p.postBlack))),
          exponent(1.0 / std::max(double(p.postGamma), 0.01)),
          offset(p.postBrightness),
          contrast(double(p.postContrast) + 1.0),
          gamma(p.postGamma != 1.0f) {}

    double operator()(float v) const {
        double u = clamp01((double(v) - black) * gain);
        if (gamma) u = std::pow(u, exponent);
        return clamp01((u + offset - 0.5) * contrast + 0.5);
    }
};

// Hue rotation by `turns` through the HSV hexcone.
void rotateHue(double& r, double& g, double& b, double turns) {
    const double v = std::max({r, g, b});
    const double d = v - std::min({r, g, b});
    const double s = v > 1e-9 ? d / v : 0.0;
    double h = 0.0;
    if (!(d < 1e-9)) {
        if (r == v)
            h = (g - b) / d + (b > g ? 6.0 : 0.0);
        else if (g == v)
            h = (b - r) / d + 2.0;
        else
            h = (r - g) / d + 4.0;
        h /= 6.0;
    }
    const double x = h + turns;
    const double l = 6.0 * (x - std::floor(x));
    const double fi = std::floor(l);
    const double f = l - fi;
    const double p = (1.0 - s) * v;
    const double q = (1.0 - f * s) * v;
    const double t = (1.0 - (1.0 - f) * s) * v;
    // l lies in [0, 6]; 6 (from rounding) wraps to sector 0, and a NaN from
    // a NaN setting must not reach the integer conversion.
    const int sector = (fi >= 0.0 && fi < 6.0) ? int(fi) : 0;
    switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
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

    const ToneCurve tone(p);
    const size_t n = picture.planeSize();
    if (picture.channels < 3) {
        float* v = picture.plane(0);
        for (size_t i = 0; i < n; ++i) v[i] = float(tone(v[i]));
        return;
    }

    const bool warmth = p.postTemperature != 0.0f || p.postTint != 0.0f;
    const double w = 0.3 * double(p.postTemperature);
    const double redGain = 1.0 + w, blueGain = 1.0 - w;
    const double greenGain = 1.0 - 0.3 * double(p.postTint);
    const bool saturation = p.postSaturation != 0.0f || p.postVibrance != 0.0f;
    const double vibrance = p.postVibrance;
    const double satFactor = double(p.postSaturation) + 1.0;
    const bool hue = p.postHue != 0.0f;
    const double turns = double(p.postHue) / 360.0;

    float* rp = picture.plane(0);
    float* gp = picture.plane(1);
    float* bp = picture.plane(2);
    for (size_t i = 0; i < n; ++i) {
        double r = tone(rp[i]), g = tone(gp[i]), b = tone(bp[i]);
        if (warmth) {
            r = clamp01(r * redGain);
            g = clamp01(g * greenGain);
            b = clamp01(b * blueGain);
        }
        if (saturation) {
            const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
            const double s = mx > 1e-9 ? (mx - mn) / mx : 0.0;
            const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const double k = ((1.0 - s) * vibrance + 1.0) * satFactor;
            r = clamp01(y + (r - y) * k);
            g = clamp01(y + (g - y) * k);
            b = clamp01(y + (b - y) * k);
        }
        if (hue) rotateHue(r, g, b, turns);
        rp[i] = float(clamp01(r));
        gp[i] = float(clamp01(g));
        bp[i] = float(clamp01(b));
    }
}

} // namespace qve
