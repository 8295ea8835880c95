// Test helper: a catalogue around a field and the star list a camera would
// detect there (some catalogue stars missing, some false detections).
#pragma once

#include "astrometry/plate_solver.h"
#include "astrometry/wcs_handle.h"
#include "tests/astrometry/catalog_writer.h"

#include <cmath>
#include <random>
#include <vector>

namespace qvtest {

struct FrameSpec {
    double ra, dec;      // true centre
    double scale;        // arcsec per pixel
    double rotation;     // degrees
    bool mirrored;       // left-right
    int width, height;
    int starsInFrame;    // catalogue stars landing in the frame, before losses
};

inline double halfDiagonalDeg(const FrameSpec& f)
{
    return std::hypot(double(f.width), double(f.height)) * 0.5 * f.scale / 3600.0;
}

inline bool trueWcs(const FrameSpec& f, qve::Wcs* out)
{
    if (!f.mirrored)
        return qve::makeSyntheticWcs(f.ra, f.dec, f.scale, f.rotation, f.width, f.height, out);
    const double s = f.scale / 3600.0, th = f.rotation * M_PI / 180.0;
    kvra::LinearCoefficients t;
    t[0] = -s * std::cos(th);
    t[1] = -s * std::sin(th);
    t[3] = -s * std::sin(th);
    t[4] = s * std::cos(th);
    t[2] = -(t[0] * f.width * 0.5 + t[1] * f.height * 0.5);
    t[5] = -(t[3] * f.width * 0.5 + t[4] * f.height * 0.5);
    return qve::makeLinearWcs(f.ra, f.dec, t, f.width, f.height, out);
}

// Catalogue stars in a cone comfortably larger than every scan the solver
// makes around a hint near the centre, no fainter than the solver asks for.
inline std::vector<CatalogRow> fieldCatalogue(const FrameSpec& f, uint64_t seed)
{
    const double h = halfDiagonalDeg(f);
    const double K = 1.5 * h;
    const double region = 1.35 * K;
    const double faint = qve::limitingMagnitudeForField(K);
    const double frameArea = double(f.width) * f.height * (f.scale / 3600.0) * (f.scale / 3600.0);
    const double capArea = 2.0 * M_PI * (1.0 - std::cos(region * M_PI / 180.0)) * std::pow(180.0 / M_PI, 2);
    const std::size_t n = std::size_t(double(f.starsInFrame) * capArea / frameArea);
    std::mt19937_64 rng(seed);
    return randomStars(rng, n, f.ra, f.dec, region, faint - 7.0, faint);
}

// Detected stars: 30 % of the frame's catalogue stars lost, 5 % false ones,
// brightness from the magnitude, positions jittered by 0.05 px.
inline std::vector<qve::SolveStar> detectedStars(const FrameSpec& f, const std::vector<CatalogRow>& rows,
                                                 uint64_t seed)
{
    qve::Wcs truth;
    trueWcs(f, &truth);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> jitter(0.0, 0.05);
    std::vector<qve::SolveStar> stars;
    double faintest = 1e30;
    for (const CatalogRow& r : rows) {
        double x, y;
        if (!truth.skyToImage(decodedRA(r), decodedDec(r), &x, &y))
            continue;
        if (x < 0 || y < 0 || x >= f.width || y >= f.height)
            continue;
        if (u(rng) < 0.30)
            continue;
        const double flux = std::pow(10.0, -0.4 * double(decodedMag(r)));
        faintest = std::min(faintest, flux);
        stars.push_back({x + jitter(rng), y + jitter(rng), flux});
    }
    const std::size_t real = stars.size();
    for (std::size_t i = 0; i < real / 19; ++i)  // 5 % of the final list
        stars.push_back({u(rng) * f.width, u(rng) * f.height, faintest * (1.0 + 30.0 * u(rng))});
    return stars;
}

} // namespace qvtest
