// The built-in bright-star table: the Hipparcos catalogue's stars down to
// V = 5.0 with a positive parallax, ascending RA. Positions are ICRS
// degrees at the catalogue epoch J1991.25, proper motions and parallaxes in
// milliarcseconds (per year), constant data generated at build time from
// data/catalogues/bright_stars.csv.
#pragma once

namespace qve {

struct BrightStar {
    double raDeg;
    double decDeg;
    float pmRaMasYr;   // proper motion in RA times cos(Dec)
    float pmDecMasYr;
    float parallaxMas; // > 0 in every row
    float vMag;
    float colourBV;
};

extern const BrightStar brightStarTable[];
extern const int brightStarTableSize;

inline constexpr double kBrightStarEpoch = 1991.25;

// The star's position carried by its proper motion from the catalogue
// epoch to epoch (years), without wrapping RA or Dec.
void brightStarPositionAt(const BrightStar& star, double epoch, double* raDeg, double* decDeg);

} // namespace qve
