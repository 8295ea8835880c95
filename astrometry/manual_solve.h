// Linear gnomonic solution from hand-identified reference points (pixel plus
// the sky position of the named object). The result record says ok or why
// not; the caller's Wcs is written only on success. Nothing throws.
#pragma once

#include "astrometry/plate_solver.h"
#include "astrometry/wcs_handle.h"

#include <vector>

namespace qve {

struct ReferencePoint {
    double x = 0.0;  // image pixels
    double y = 0.0;
    double ra = 0.0;  // degrees
    double dec = 0.0;
};

SolveResult solveFromReferencePoints(const std::vector<ReferencePoint>& points, int width,
                                     int height, Wcs* out);

} // namespace qve
