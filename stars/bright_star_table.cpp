/*
 * Moves a catalogue star linearly along its yearly proper motion to the requested epoch.
 */
#include "stars/bright_star_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qve {

void brightStarPositionAt(const BrightStar& star, double epoch, double* raDeg, double* decDeg)
{
    const double dt = epoch - kBrightStarEpoch;
    // The floor keeps the division below finite for a star at a pole.
    const double cosDec = std::max(std::cos(star.decDeg * std::numbers::pi / 180.0), 1e-6);
    *raDeg = star.raDeg + double(star.pmRaMasYr) * dt / 3600000.0 / cosDec;
    *decDeg = star.decDeg + double(star.pmDecMasYr) * dt / 3600000.0;
}

} // namespace qve
