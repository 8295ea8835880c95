// Small hand-made stars and rows for the detected-stars table tests.
#pragma once

#include "stars/catalog_star_depths.h"
#include "stars/star_records.h"
#include "windows/star_table_rows.h"

#include <cmath>
#include <limits>
#include <vector>

namespace startable {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A w x h grey (or colour) sprite centred on (x, y): a cone of light that
// peaks at `peak` in the middle, full coverage inside, half at the rim.
inline qve::Star sprite(double x, double y, int w, int h, float peak = 1.0f, int channels = 1)
{
    qve::Star s;
    s.x = x;
    s.y = y;
    s.boxX = int(std::floor(x)) - w / 2;
    s.boxY = int(std::floor(y)) - h / 2;
    s.boxW = w;
    s.boxH = h;
    s.channels = channels;
    s.depth = 0.5f;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, rmax = std::hypot(cx, cy) + 1.0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const float v = float(peak * std::max(0.0, 1.0 - std::hypot(c - cx, r - cy) / rmax));
            for (int k = 0; k < channels; ++k)
                s.pixels.push_back(v * float(k + 1) / float(channels));
            const bool rim = r == 0 || c == 0 || r == h - 1 || c == w - 1;
            s.alpha.push_back(rim ? 0.5f : 1.0f);
        }
    return s;
}

// A default row as buildStarTableRows leaves an unmatched detected star.
inline StarTableRow row(int index, int source = 0)
{
    StarTableRow r;
    r.number = index + 1;
    r.starIndex = index;
    r.source = source;
    r.ra = r.dec = r.parallaxMas = r.magnitude = r.distancePc = kNaN;
    r.depth = 0.5;
    r.rendered = true;
    return r;
}

// Matches with one entry per star, all unmatched.
inline qve::StarCatalogMatch emptyMatches(std::size_t n)
{
    qve::StarCatalogMatch m;
    m.source.assign(n, 0);
    m.distances.assign(n, 0.0);
    m.logDistances.assign(n, 0.0);
    m.raDeg.assign(n, kNaN);
    m.decDeg.assign(n, kNaN);
    m.magnitudes.assign(n, 0.0f);
    return m;
}

} // namespace startable
