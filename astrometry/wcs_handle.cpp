/*
 * Puts a kvra::WCS behind a handle whose conversions report failure as false instead of throwing.
 * Those methods go through withSolution, which checks the handle and catches exceptions.
 * makeLinearWcs, makeSyntheticWcs and adoptWcs build the shared WcsImpl and its resolution first
 * and write to the caller's handle last, so a failure leaves that handle as it was.
 */
#include "astrometry/wcs_handle.h"

#include "astrometry/angle_units.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qve {

using kvra::kDegToRad;
using kvra::kRadToDeg;

// Owns the solution. The projection name is kept beside it because the WCS interface has no way to
// ask for it.
struct WcsImpl {
    std::unique_ptr<kvra::WCS> wcs;
    std::string projection = "Gnomonic";
};

namespace {

// Null for a handle not marked valid, one without an impl and one whose impl holds no solution, so
// callers need a single test.
const kvra::WCS* usable(const Wcs& h)
{
    if (!h.valid || !h.impl)
        return nullptr;
    return h.impl->wcs.get();
}

// The one guard of every method: body(solution) runs only on a usable
// handle, and any exception of the solution makes the call a failure.
template <class Body>
bool withSolution(const Wcs& h, Body&& body)
{
    const kvra::WCS* w = usable(h);
    if (!w)
        return false;
    try {
        return body(*w);
    } catch (...) {
        return false;
    }
}

} // namespace

bool Wcs::skyToImage(double ra, double dec, double* x, double* y) const
{
    return withSolution(*this, [&](const kvra::WCS& w) {
        const double sky[2] = {ra, dec};
        // Results land in locals first, so the caller's variables stay unchanged when the
        // conversion fails.
        double pixel[2];
        if (!w.skyToImage(pixel, sky))
            return false;
        *x = pixel[0];
        *y = pixel[1];
        return true;
    });
}

bool Wcs::imageToSky(double x, double y, double* ra, double* dec) const
{
    return withSolution(*this, [&](const kvra::WCS& w) {
        const double pixel[2] = {x, y};
        double sky[2];
        if (!w.imageToSky(sky, pixel))
            return false;
        *ra = sky[0];
        *dec = sky[1];
        return true;
    });
}

bool Wcs::center(double* ra, double* dec) const
{
    return withSolution(*this, [&](const kvra::WCS& w) {
        const double pixel[2] = {double(w.width()) * 0.5, double(w.height()) * 0.5};
        double sky[2];
        if (!w.imageToSky(sky, pixel))
            return false;
        *ra = sky[0];
        *dec = sky[1];
        return true;
    });
}

// Takes the largest angular distance from the image centre to its four corners. It returns 0 when
// the handle is unusable or the centre cannot be mapped; a corner that cannot be mapped is left
// out, so the result then covers only the others.
double Wcs::searchRadiusDeg() const
{
    double radius = 0.0;
    withSolution(*this, [&](const kvra::WCS& w) {
        const double cw = double(w.width()) * 0.5;
        const double ch = double(w.height()) * 0.5;
        double c[2];
        const double cp[2] = {cw, ch};
        if (!w.imageToSky(c, cp))
            return false;
        const double W = double(w.width());
        const double H = double(w.height());
        const double corners[4][2] = {{0.0, 0.0}, {W, 0.0}, {0.0, H}, {W, H}};
        double best = 0.0;
        for (const auto& corner : corners) {
            double s[2];
            if (!w.imageToSky(s, corner))
                continue;
            // The haversine form here (the catalogue's cone test takes the
            // arc cosine): each result is fixed to the bit as it stands.
            const double sd = std::sin((s[1] - c[1]) * std::numbers::pi / 360.0);
            // Multiplying by pi / 360 yields half the difference in radians. Crossing RA 0 needs
            // no special case: from 359 to 1 the half angle is -179 degrees, whose squared sine
            // equals that of 1 degree.
            const double sa = std::sin((s[0] - c[0]) * std::numbers::pi / 360.0);
            const double h = sd * sd + std::cos(c[1] * kDegToRad) * std::cos(s[1] * kDegToRad) * sa * sa;
            // Rounding may lift the root slightly above 1 for nearly opposite points, which asin
            // would turn into NaN.
            const double d = 2.0 * std::asin(std::min(1.0, std::sqrt(h))) * kRadToDeg;
            best = std::max(best, d);
        }
        radius = best;
        return true;
    });
    return radius;
}

bool Wcs::nativeToImage(double planeX, double planeY, double* x, double* y) const
{
    return withSolution(*this, [&](const kvra::WCS& w) {
        const double native[2] = {planeX, planeY};
        double pixel[2];
        w.nativeToImage(pixel, native);
        *x = pixel[0];
        *y = pixel[1];
        return true;
    });
}

// Derives the angle from the linear part alone, and the flip from the sign of its determinant. An
// unrotated makeSyntheticWcs solution gives atan2(s, s) = 45 and so 180; one rotated by 30 degrees
// gives 15 + 135 = 150.
bool Wcs::rotation(double* angleDeg, bool* flipped) const
{
    return withSolution(*this, [&](const kvra::WCS& w) {
        const kvra::LinearCoefficients t = w.linearPart();
        const double det = t[0] * t[4] - t[1] * t[3];
        const bool flip = det < 0.0;
        double a = std::atan2(t[0] + t[1], t[4] + t[3]) * kRadToDeg + 135.0;
        if (flip)
            a = -90.0 - a;
        // Brings the angle into (-180, 180], so -180 is reported as 180.
        while (a <= -180.0)
            a += 360.0;
        while (a > 180.0)
            a -= 360.0;
        *angleDeg = a;
        *flipped = flip;
        return true;
    });
}

const kvra::WCS* Wcs::solution() const { return usable(*this); }

std::string Wcs::projectionName() const
{
    return usable(*this) ? impl->projection : std::string();
}

// Averages the lengths of the two rows of the linear part, in degrees per pixel. A pure rotation
// does not change it: (s cos, -s sin) has length s. Distortion is not included.
double meanPixelScaleDeg(const kvra::WCS& wcs)
{
    const kvra::LinearCoefficients t = wcs.linearPart();
    return (std::hypot(t[0], t[1]) + std::hypot(t[3], t[4])) / 2.0;
}

bool makeLinearWcs(double centerRA, double centerDec, const kvra::LinearCoefficients& t,
                   int width, int height, Wcs* out)
{
    if (width < 1 || height < 1)
        return false;
    try {
        kvra::WCSParameters p;
        p.projection = "Gnomonic";
        p.referenceRA = centerRA;
        p.referenceDec = centerDec;
        p.width = width;
        p.height = height;
        p.linear = t;
        // Must come before LinearWCS is built, since its constructor divides by the determinant
        // without checking it.
        if (!kvra::isRegularLinear(t))
            return false;
        auto impl = std::make_shared<WcsImpl>();
        impl->projection = "Gnomonic";
        impl->wcs = std::make_unique<kvra::LinearWCS>(p);
        const double resolution = meanPixelScaleDeg(*impl->wcs) * 3600.0;
        out->valid = true;
        out->resolutionArcsec = resolution;
        out->impl = std::move(impl);
        return true;
    } catch (...) {
        return false;
    }
}

// Builds a transform that puts the image centre on the given sky position. A scale of 0 yields a
// singular transform, which makeLinearWcs refuses.
bool makeSyntheticWcs(double centerRA, double centerDec, double scaleArcsec, double rotationDeg,
                      int width, int height, Wcs* out)
{
    const double s = scaleArcsec / 3600.0;
    const double th = rotationDeg * std::numbers::pi / 180.0;
    const double cx = width * 0.5;
    const double cy = height * 0.5;
    kvra::LinearCoefficients t;
    t[0] = s * std::cos(th);
    t[1] = -s * std::sin(th);
    t[3] = s * std::sin(th);
    t[4] = s * std::cos(th);
    // Chosen so that the image centre maps to the plane's origin. For 100 x 80 pixels at 3.6
    // arcsec without rotation, s = 0.001, t2 = -0.05 and t5 = -0.04, so pixel (50, 40) lands on
    // (0, 0).
    t[2] = -(t[0] * cx + t[1] * cy);
    t[5] = -(t[3] * cx + t[4] * cy);
    return makeLinearWcs(centerRA, centerDec, t, width, height, out);
}

// Takes ownership even when it fails, in which case the solution is destroyed. Neither the image
// size nor the transform is checked here, and the projection name is stored as given without being
// compared with the solution.
bool adoptWcs(std::unique_ptr<kvra::WCS> solution, const std::string& projection, Wcs* out)
{
    if (!solution)
        return false;
    try {
        auto impl = std::make_shared<WcsImpl>();
        impl->projection = projection;
        impl->wcs = std::move(solution);
        const double resolution = meanPixelScaleDeg(*impl->wcs) * 3600.0;
        out->valid = true;
        out->resolutionArcsec = resolution;
        out->impl = std::move(impl);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace qve
