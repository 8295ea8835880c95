/*
 * Converts between sky positions and plane coordinates around a reference point. The forward path
 * rotates the sky direction into the reference frame and divides by a denominator that differs per
 * projection; the inverse path builds a direction from the plane point, and directionToSky undoes
 * the rotation. Both use the sine and cosine of the reference declination stored at construction.
 */
#include "astrometry/projection.h"

#include "astrometry/angle_units.h"

#include <cmath>

namespace kvra {

namespace {

// Both projections share the forward formula and differ only in the
// denominator and in how close to their singular point they still answer.
// The threshold test is written as !(D >= min) so a NaN denominator fails.
template <bool Stereo>
inline bool forward(const double* sky, double* native, double ra0, double sinDec0,
                    double cosDec0)
{
    const double da = (sky[0] - ra0) * kDegToRad;
    const double d = sky[1] * kDegToRad;
    const double sinDec = std::sin(d);
    const double cosDec = std::cos(d);
    const double cosDa = std::cos(da);
    // Cosine of the angular distance from the reference point: 1 there, 0 at 90 degrees, -1 at the
    // opposite point. RA enters through sine and cosine, so a difference of 359 degrees acts as
    // -1.
    const double cosC = cosDec0 * cosDec * cosDa + sinDec0 * sinDec;
    double D;
    if constexpr (Stereo) {
        D = (1.0 + cosC) * 0.5;
        if (!(D >= 5e-13))
            return false;
    } else {
        // Points 90 degrees away or farther have no image on the tangent plane; dividing by a
        // negative D would mirror them onto the near side.
        D = cosC;
        if (!(D >= 1e-5))
            return false;
    }
    const double sinDa = std::sin(da);
    native[0] = sinDa * cosDec / D * kRadToDeg;
    native[1] = (cosDec0 * sinDec - sinDec0 * cosDec * cosDa) / D * kRadToDeg;
    return true;
}

} // namespace

Projection::Projection(double ra0_, double dec0_)
    : ra0(ra0_), dec0(dec0_), sinDec0(std::sin(dec0_ * kDegToRad)),
      cosDec0(std::cos(dec0_ * kDegToRad))
{
}

void Projection::directionToSky(double X, double Y, double Z, double* sky) const
{
    const double u = cosDec0 * Z - sinDec0 * Y;
    // atan2 depends on the ratio and signs, so the direction needs no normalising. RA stays within
    // 180 degrees of ra0: ra0 = 350 and an offset of 20 give 370.
    sky[0] = std::atan2(X, u) * kRadToDeg + ra0;
    sky[1] = std::atan2(cosDec0 * Y + sinDec0 * Z, std::sqrt(u * u + X * X)) * kRadToDeg;
}

std::unique_ptr<Projection> Gnomonic::clone() const { return std::make_unique<Gnomonic>(*this); }

bool Gnomonic::skyToNative(const double* sky, double* native) const
{
    return forward<false>(sky, native, ra0, sinDec0, cosDec0);
}

bool Gnomonic::nativeToSky(const double* native, double* sky) const
{
    if (!std::isfinite(native[0]) || !std::isfinite(native[1]))
        return false;
    directionToSky(native[0] * kDegToRad, native[1] * kDegToRad, 1.0, sky);
    return true;
}

std::unique_ptr<Projection> Stereographic::clone() const
{
    return std::make_unique<Stereographic>(*this);
}

bool Stereographic::skyToNative(const double* sky, double* native) const
{
    return forward<true>(sky, native, ra0, sinDec0, cosDec0);
}

bool Stereographic::nativeToSky(const double* native, double* sky) const
{
    if (!std::isfinite(native[0]) || !std::isfinite(native[1]))
        return false;
    const double X = native[0] * kDegToRad;
    const double Y = native[1] * kDegToRad;
    // A plane radius of 2 (114.59 degrees) gives Z = 0, which is 90 degrees from the reference
    // point; larger radii give a negative Z and reach the far hemisphere.
    directionToSky(X, Y, 1.0 - (X * X + Y * Y) * 0.25, sky);
    return true;
}

std::unique_ptr<Projection> createProjection(const std::string& name, double referenceRA,
                                             double referenceDec)
{
    if (name == "Gnomonic" || name == "TAN")
        return std::make_unique<Gnomonic>(referenceRA, referenceDec);
    if (name == "Stereographic" || name == "STG")
        return std::make_unique<Stereographic>(referenceRA, referenceDec);
    return nullptr;
}

} // namespace kvra
