/*
 * Turns two star sources, a built-in bright table and the caller's catalogue, into sprites for a
 * solved image. Both are projected into one candidate list, which is cut to the brightest entries
 * before the distance range is measured, so dropped stars do not influence depth. Each remaining
 * candidate then gets a colour, a flux, a Gaussian profile in a square box and a depth on a
 * logarithmic distance scale. Stars too dim to show are left out, and results are appended to the
 * caller's list.
 */
#include "stars/synthetic_stars.h"

#include "stars/bright_star_table.h"
#include "stars/pdepth_band.h"

#include <algorithm>
#include <cmath>

namespace qve {

namespace {

// Common form of both sources. x and y are already image pixels, and the origin flag later selects
// the sprite profile.
struct SkyStar {
    double x, y;
    double magnitude;
    double distancePc;  // 0 = none
    double colourIndex; // -99 = none
    bool hasDistance;
    bool fromBrightTable;
};

constexpr std::size_t kMaxSyntheticStars = 50000;
constexpr double kMarginPx = 200.0;
// Serves three times: as the least flux for a star, the least value for a sprite pixel and the
// level that fixes the sprite radius.
constexpr double kFluxFloor = 0.004;
constexpr double kMaxSpriteRadius = 170.0;

struct ColourStop {
    double index, r, g, b;
};
// Must stay in ascending index order, with ends equal to the clamp limits in colourIndexToRgb.
constexpr ColourStop kColourTable[] = {
    {-0.4, 0.50, 0.66, 1.00}, {0.2, 0.72, 0.84, 1.00}, {0.8, 1.00, 0.96, 0.90},
    {1.6, 1.00, 0.82, 0.60},  {2.6, 1.00, 0.62, 0.36}, {4.0, 1.00, 0.48, 0.28},
};

} // namespace

void colourIndexToRgb(double index, float* r, float* g, float* b)
{
    if (!(index > -90.0)) {  // unknown (and NaN) colours are white
        *r = *g = *b = 1.0f;
        return;
    }
    const double c = std::clamp(index, -0.4, 4.0);
    constexpr std::size_t stops = sizeof kColourTable / sizeof kColourTable[0];
    std::size_t hi = 1;
    // Stops at the first entry not below c, or at the last entry. Index 0.5 falls halfway between
    // 0.2 and 0.8, giving 0.86, 0.90, 0.95 before the boost.
    while (hi + 1 < stops && kColourTable[hi].index < c)
        ++hi;
    const ColourStop& a = kColourTable[hi - 1];
    const ColourStop& z = kColourTable[hi];
    const double span = z.index - a.index;
    const double t = span > 0.0 ? (c - a.index) / span : 0.0;
    double rgb[3] = {a.r + (z.r - a.r) * t, a.g + (z.g - a.g) * t, a.b + (z.b - a.b) * t};
    const double k = c < 0.35 ? 3.4 : 2.4;
    const double m = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
    // Pushes each channel away from the grey value m. For index 0.5, m is about 0.89 and k is 2.4,
    // giving roughly 0.81, 0.91 and 1 after clamping.
    for (double& v : rgb)
        v = std::clamp((v - m) * k + m, 0.0, 1.0);
    *r = float(rgb[0]);
    *g = float(rgb[1]);
    *b = float(rgb[2]);
}

void collectSkyStars(const std::vector<CatalogStar>& catalogStars, const Wcs& wcs, int width, int height,
                     int channels, const SyntheticStarSettings& settings, std::vector<Star>& out)
{
    if (!wcs.valid || width <= 0 || height <= 0)
        return;
    // A NaN coordinate fails these comparisons, so it never reaches the integer box arithmetic
    // below.
    const auto nearFrame = [width, height](double px, double py) {
        return px >= -kMarginPx && px <= width + kMarginPx && py >= -kMarginPx && py <= height + kMarginPx;
    };

    std::vector<SkyStar> cand;
    cand.reserve(catalogStars.size() + std::size_t(brightStarTableSize));
    // The magnitude limit is not applied to this table, only to the catalogue.
    for (int i = 0; i < brightStarTableSize; ++i) {
        const BrightStar& s = brightStarTable[i];
        double ra = 0.0, dec = 0.0, px = 0.0, py = 0.0;
        brightStarPositionAt(s, settings.epoch, &ra, &dec);
        if (!wcs.skyToImage(ra, dec, &px, &py) || !nearFrame(px, py))
            continue;
        // Milliarcseconds to parsecs: 100 gives 10 pc. A parallax that is not positive, or a
        // distance beyond the limit, counts as no distance rather than being clipped.
        double dist = s.parallaxMas > 0.0f ? 1000.0 / double(s.parallaxMas) : 0.0;
        if (dist > kMaxStarDistancePc)
            dist = 0.0;
        const double colour = s.colourBV >= 90.0f ? -99.0 : double(s.colourBV) * 1.25 + 0.05;
        cand.push_back({px, py, double(s.vMag), dist, colour, false, true});
    }
    for (const CatalogStar& s : catalogStars) {
        if (s.magnitude > settings.limitMag)
            continue;
        double px = 0.0, py = 0.0;
        if (!wcs.skyToImage(s.ra, s.dec, &px, &py) || !nearFrame(px, py))
            continue;
        const double dist = s.distancePc > 0.0 && s.distancePc <= kMaxStarDistancePc ? s.distancePc : 0.0;
        cand.push_back({px, py, double(s.magnitude), dist, s.hasColour ? double(s.colour) : -99.0, false, false});
    }
    for (SkyStar& c : cand)
        c.hasDistance = c.distancePc > 0.0;
    if (cand.size() > kMaxSyntheticStars) {
        // Only partitions the list, which is cheaper than sorting. The kept stars are the
        // brightest but in no particular order.
        std::nth_element(cand.begin(), cand.begin() + std::ptrdiff_t(kMaxSyntheticStars), cand.end(),
                         [](const SkyStar& a, const SkyStar& b) { return a.magnitude < b.magnitude; });
        cand.resize(kMaxSyntheticStars);
    }

    std::vector<double> logs;
    for (const SkyStar& c : cand)
        if (c.hasDistance)
            logs.push_back(std::log10(std::max(c.distancePc, 1.0)));
    // With fewer than two known distances the relative scale keeps this default, 1 to 10 pc.
    double lo = 0.0, hi = 1.0;
    if (settings.depthScale == 1) {
        absoluteLogRange(settings.absNearPc, settings.absFarPc, &lo, &hi);
    } else if (logs.size() >= 2) {
        const double smallest = *std::min_element(logs.begin(), logs.end());
        const double largest = *std::max_element(logs.begin(), logs.end());
        percentileLogRange(logs, &lo, &hi);
        // If the percentiles coincide, the full spread is used. If that is empty too, as with
        // every star at 100 pc, the range becomes 2 to 2.01 so that the division below stays
        // finite.
        if (lo >= hi) {
            lo = smallest;
            hi = largest;
            if (lo == hi)
                hi = smallest + 0.01;
        }
    }
    const double inv = hi > lo ? 1.0 / (hi - lo) : 0.0;
    const double half = double(settings.exaggeration) * 0.5 * double(settings.range);
    const DepthBand band = fitDepthBand(settings.plane + half, settings.plane - half);

    // A Gaussian's full width at half maximum is 2.3548 sigma, so 1.5 pixels give about 0.64. The
    // lower bound keeps sigma above zero for tiny widths.
    const double sigma = std::max(double(settings.fwhm) / 2.3548, 0.35);
    const double w = settings.brightness;
    const bool colour = channels >= 3;
    for (const SkyStar& c : cand) {
        float R = 1.0f, G = 1.0f, B = 1.0f;
        colourIndexToRgb(c.colourIndex, &R, &G, &B);
        // Magnitude 11 has flux 1 at brightness 1, and five magnitudes are a factor of 100. A
        // faintBoost of 1 takes the square root, lifting 0.01 to 0.1.
        double E = std::pow(10.0, -0.4 * (c.magnitude - 11.0)) * w;
        if (settings.faintBoost > 0.0f)
            E = std::pow(std::max(E, 1e-12), 1.0 / (double(settings.faintBoost) + 1.0));
        // Written as a negation so that NaN is dropped as well. At brightness 1 without boost the
        // cut lies near magnitude 17.
        if (!(E > kFluxFloor))
            continue;
        E = std::min(E, 5000.0);

        double core = sigma, haloAmp = 0.0, haloWidth = 0.0;
        const bool halo = c.fromBrightTable;
        if (halo) {
            // t runs from 0 at magnitude 5.5 to 1 at magnitude -1. The peak no longer depends on
            // magnitude here; brighter stars show through a wider core and a stronger halo.
            const double t = std::clamp((5.5 - c.magnitude) / 6.5, 0.0, 1.0);
            core = (6.0 * t * t + 1.0) * 1.5 * sigma;
            E = 1.7 * w;
            haloAmp = (0.4 * t + 0.15) * w;
            haloWidth = std::max(3.0, 25.5 / std::max(core, 3.0)) * core;
        } else {
            if (c.magnitude < 8.0)
                core = ((8.0 - c.magnitude) * 0.14 + 1.0) * sigma;
            // Reached by catalogue stars brighter than about magnitude 4.4, whose wide cores would
            // otherwise carry very high peaks.
            if (core > 1.5 * sigma)
                E = std::min(E, 3.0 * w);
        }

        // Solves E * exp(-r * r / (2 * core * core)) = kFluxFloor for r; E = 1 gives about 3.3
        // core widths. The 1.0001 keeps the logarithm positive, so the root is defined.
        double r = core * std::sqrt(2.0 * std::log(std::max(E / kFluxFloor, 1.0001)));
        if (halo)
            r = std::max(r, haloWidth * std::sqrt(2.0 * std::log(std::max(haloAmp / kFluxFloor, 1.0001))));
        r = std::min(std::max(r, 1.2 * core), kMaxSpriteRadius);
        const int n = std::max(1, int(std::ceil(r)));

        Star s;
        s.x = c.x;
        s.y = c.y;
        s.boxX = int(std::floor(c.x)) - n;
        s.boxY = int(std::floor(c.y)) - n;
        s.boxW = s.boxH = 2 * n + 1;
        s.channels = colour ? 3 : 1;
        s.brightness = float(E);
        s.distancePc = float(c.distancePc);
        s.hidden = false;
        s.pixels.assign(std::size_t(s.boxW) * std::size_t(s.boxH) * std::size_t(s.channels), 0.0f);
        const double ox = c.x - s.boxX, oy = c.y - s.boxY;
        const double coreK = 1.0 / (2.0 * core * core);
        const double haloK = halo ? 1.0 / (2.0 * haloWidth * haloWidth) : 0.0;
        const double grey = 0.299 * R + 0.587 * G + 0.114 * B;
        float* px = s.pixels.data();
        for (int j = 0; j < s.boxH; ++j) {
            const double dy = j + 0.5 - oy;
            // The pixel pointer advances in the loop header, so the continue below still moves it
            // on and leaves the pixel at zero.
            for (int i = 0; i < s.boxW; ++i, px += s.channels) {
                const double dx = i + 0.5 - ox;
                const double d2 = dx * dx + dy * dy;
                double v = E * std::exp(-d2 * coreK);
                if (halo)
                    v += haloAmp * std::exp(-d2 * haloK);
                if (v <= kFluxFloor)
                    continue;
                if (colour) {
                    px[0] = float(R * v);
                    px[1] = float(G * v);
                    px[2] = float(B * v);
                } else {
                    px[0] = float(grey * v);
                }
            }
        }
        // Stars without a distance sit at the far end of the band.
        double depth = band.bottom;
        if (c.hasDistance) {
            // Uses the same 1 pc floor as the range. With lo 1 and hi 3, 100 pc gives 0.5, the
            // middle of the band; stars outside the range are clamped to its ends.
            const double u = (std::log10(std::max(c.distancePc, 1.0)) - lo) * inv;
            depth = band.top - std::clamp(u, 0.0, 1.0) * band.span;
        }
        s.depth = float(std::clamp(depth, 0.0, 1.0));
        out.push_back(std::move(s));
    }
}

} // namespace qve
