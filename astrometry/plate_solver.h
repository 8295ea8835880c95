// Blind and hinted plate solving of detected stars against the solving
// catalogue. Results are a SolveResult record (ok plus message) and, on
// success only, a gnomonic linear handle written into the caller's Wcs.
// Nothing throws.
#pragma once

#include "astrometry/star_catalog.h"
#include "astrometry/wcs_handle.h"
#include "engine/number_text.h"

#include <functional>
#include <string>
#include <vector>

namespace qve {

struct SolveStar {
    double x = 0.0;
    double y = 0.0;
    double weight = 0.0;  // only the order matters: larger first
};

struct SolveHint {
    int width = 0;
    int height = 0;
    double ra = 0.0;
    double dec = 0.0;
    double scaleArcsec = 0.0;  // 0 or less: unknown, blind schedule
};

struct SolveResult {
    bool ok = false;
    std::string message;
    double scaleArcsec = 0.0;
    double centerRA = 0.0;
    double centerDec = 0.0;
    double rotationDeg = 0.0;
    bool flipped = false;
    int matchedStars = 0;
    double rmsArcsec = 0.0;
    double fieldDeg = 0.0;
    int catalogStars = 0;
};

struct SolverCatalogStar {
    double ra = 0.0;
    double dec = 0.0;
    double mag = 0.0;
    double x = 0.0;  // gnomonic plane degrees, once projected
    double y = 0.0;
};

// Text and fraction 0..1; returning false cancels at the start of a scan step.
using SolveProgress = std::function<bool(const std::string& stage, double fraction)>;

SolveResult plateSolve(const SolveHint& hint, const std::vector<SolveStar>& stars,
                       const StarCatalog& catalog, Wcs* out, const SolveProgress& progress);

// Clears out and fills it from a cone query with the default margin. A
// failed query yields 0 stars and, when error is given, its reason.
int fetchSolverCatalogStars(const StarCatalog& catalog, double ra, double dec, double radiusDeg,
                            double magLimit, std::vector<SolverCatalogStar>& out,
                            std::string* error = nullptr);

double limitingMagnitudeForField(double radiusDeg);

} // namespace qve
