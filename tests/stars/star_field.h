// Synthetic star fields with known truth for the detector tests: Gaussian
// stars of chosen position, peak and width added to a smooth background,
// with reproducible noise.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace starfield {

struct TrueStar {
    double x, y;     // centre, pixel centres at whole numbers
    double peak;     // amplitude above the background
    double sigma;    // Gaussian sigma in pixels (FWHM = 2.3548 sigma)
};

// Small fixed-seed generator (splitmix64) with Box-Muller normals, so the
// fields are the same on every platform and library.
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double normal()
    {
        const double u1 = std::max(uniform(), 1e-300), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    uint64_t state_;
};

// Adds a Gaussian star to every plane (scaled per plane by tint).
inline void addStar(qve::Image& img, const TrueStar& s, const std::vector<double>& tint = {})
{
    const int r = int(std::ceil(s.sigma * 6.0));
    for (int c = 0; c < img.channels; ++c) {
        const double k = c < int(tint.size()) ? tint[std::size_t(c)] : 1.0;
        float* p = img.plane(c);
        for (int y = std::max(0, int(s.y) - r); y <= std::min(img.height - 1, int(s.y) + r + 1); ++y)
            for (int x = std::max(0, int(s.x) - r); x <= std::min(img.width - 1, int(s.x) + r + 1); ++x) {
                const double dx = x - s.x, dy = y - s.y;
                p[std::size_t(y) * img.width + x] +=
                    float(k * s.peak * std::exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma)));
            }
    }
}

// A smooth background gradient plus Gaussian noise of the given sigma.
inline qve::Image background(int w, int h, int channels, double level, double noiseSigma, uint64_t seed)
{
    qve::Image img(w, h, channels, channels == 3 ? 1 : 0);
    Noise noise(seed);
    for (int c = 0; c < channels; ++c) {
        float* p = img.plane(c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[std::size_t(y) * w + x] =
                    float(level + 0.02 * x / w + 0.01 * y / h + noiseSigma * noise.normal());
    }
    return img;
}

// Stars on a jittered grid, far enough apart never to touch.
inline std::vector<TrueStar> gridStars(int w, int h, int step, double peakLo, double peakHi,
                                       double sigma, uint64_t seed)
{
    std::vector<TrueStar> out;
    Noise noise(seed);
    for (int y = step; y + step <= h; y += step)
        for (int x = step; x + step <= w; x += step)
            out.push_back({x + noise.uniform() - 0.5, y + noise.uniform() - 0.5,
                           peakLo + (peakHi - peakLo) * noise.uniform(), sigma});
    return out;
}

// The detected star closest to (x, y), or null for an empty list; dist
// receives its distance.
inline const qve::Star* nearest(const std::vector<qve::Star>& stars, double x, double y,
                                double* dist = nullptr)
{
    const qve::Star* best = nullptr;
    double bd = 1e300;
    for (const qve::Star& s : stars) {
        const double d = std::hypot(s.x - x, s.y - y);
        if (d < bd) {
            bd = d;
            best = &s;
        }
    }
    if (dist) *dist = bd;
    return best;
}

} // namespace starfield
