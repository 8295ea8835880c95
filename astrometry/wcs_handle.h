// The engine's value handle of one astrometric solution. Copies share one
// immutable solution. Every method returns false (0 for searchRadiusDeg) on
// an invalid handle or a failed conversion, writes its outputs only on
// success, and never throws: exceptions of the solution are caught here.
#pragma once

#include "astrometry/wcs.h"

#include <memory>
#include <string>

namespace qve {

struct WcsImpl;

struct Wcs {
    bool valid = false;
    double resolutionArcsec = 0.0;  // mean image scale, arcsec per pixel
    std::shared_ptr<const WcsImpl> impl;

    bool skyToImage(double ra, double dec, double* x, double* y) const;
    bool imageToSky(double x, double y, double* ra, double* dec) const;
    bool center(double* ra, double* dec) const;
    // Largest angular distance, degrees, from the image centre to a corner.
    double searchRadiusDeg() const;
    bool nativeToImage(double planeX, double planeY, double* x, double* y) const;
    // Orientation of the linear part in the program's own convention.
    bool rotation(double* angleDeg, bool* flipped) const;

    // The solution object and the projection name to store it with, for the
    // solution writers; null and empty on an invalid handle.
    const kvra::WCS* solution() const;
    std::string projectionName() const;
};

// (hypot(t0, t1) + hypot(t3, t4)) / 2, degrees per pixel.
double meanPixelScaleDeg(const kvra::WCS& wcs);

bool makeLinearWcs(double centerRA, double centerDec, const kvra::LinearCoefficients& t,
                   int width, int height, Wcs* out);
bool makeSyntheticWcs(double centerRA, double centerDec, double scaleArcsec, double rotationDeg,
                      int width, int height, Wcs* out);
// Wraps a solution made elsewhere (such as one read from a file). False, with
// the output untouched, for a null solution.
bool adoptWcs(std::unique_ptr<kvra::WCS> solution, const std::string& projection, Wcs* out);

} // namespace qve
