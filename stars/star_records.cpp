/*
 * Rates one erasure at a point from its distance: with radius 3 and feather 1.5, distance 3.75
 * gives u = 0.5 and strength 0.5.
 */
#include "stars/star_records.h"

#include <algorithm>
#include <cmath>

namespace qve {

double erasureStrength(const StarErasure& erasure, double px, double py)
{
    const double dx = px - erasure.x;
    const double dy = py - erasure.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double f = std::max(erasure.feather, 1e-6);
    const double u = (erasure.radius + f - d) / f;
    if (!(u > 0.0)) return 0.0;
    const double t = std::min(u, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

} // namespace qve
