/*
 * Converts between image pixels, the projection plane and the sky. imageToSky applies the linear
 * transform and then the projection; skyToImage runs the projection first and reaches the pixel
 * through the virtual nativeToImage, so a derived class supplies its own last step. LinearWCS
 * computes the inverse transform once, at construction.
 */
#include "astrometry/wcs.h"

#include <cmath>

namespace kvra {

// fmod keeps the sign of its argument, so -390 becomes -30 and then 330. NaN fails every test and
// is returned as it came.
double normalizeRA(double ra)
{
    if (ra < 0.0 || ra >= 360.0)
        ra = std::fmod(ra, 360.0);
    if (ra < 0.0)
        ra += 360.0;
    if (ra >= 360.0)
        ra = 0.0;
    return ra;
}

LinearCoefficients invertLinear(const LinearCoefficients& t)
{
    const double det = t[4] * t[0] - t[3] * t[1];
    LinearCoefficients u{};
    u[0] = t[4] / det;
    u[1] = -t[1] / det;
    u[3] = -t[3] / det;
    u[4] = t[0] / det;
    // The offsets use the four inverse terms above, so they come last. They are the pixel of the
    // plane's origin: t = {2, 0, -10, 0, 2, -6} gives u2 = 5 and u5 = 3.
    u[2] = -(t[5] * u[1] + t[2] * u[0]);
    u[5] = -(t[5] * u[4] + t[2] * u[3]);
    return u;
}

bool isRegularLinear(const LinearCoefficients& t)
{
    const double det = t[0] * t[4] - t[1] * t[3];
    // The threshold is relative, so a tiny pixel scale alone does not fail it; an all-zero
    // transform does, since 0 > 0 is false.
    return std::isfinite(det) &&
           std::fabs(det) > (std::fabs(t[0] * t[4]) + std::fabs(t[1] * t[3])) * 8.881784197001252e-16;
}

bool WCS::center(double* sky) const
{
    const double pixel[2] = {double(width()) * 0.5, double(height()) * 0.5};
    return imageToSky(sky, pixel);
}

LinearWCS::LinearWCS(const WCSParameters& p)
    : projection_(createProjection(p.projection, p.referenceRA, p.referenceDec)),
      forward_(p.linear), inverse_(invertLinear(p.linear)), width_(p.width), height_(p.height)
{
    if (!projection_)
        throw Error("LinearWCS: unsupported projection \"" + p.projection + "\"");
}

bool WCS::planeToSky(const Projection& projection, const double* native, double* sky)
{
    double out[2];
    if (!projection.nativeToSky(native, out))
        return false;
    sky[0] = normalizeRA(out[0]);
    sky[1] = out[1];
    return true;
}

bool WCS::skyToImageThrough(const Projection& projection, double* pixel, const double* sky) const
{
    double native[2];
    if (!projection.skyToNative(sky, native))
        return false;
    nativeToImage(pixel, native);
    return true;
}

bool LinearWCS::imageToSky(double* sky, const double* pixel) const
{
    const LinearCoefficients& t = forward_;
    const double native[2] = {t[0] * pixel[0] + t[1] * pixel[1] + t[2],
                              t[3] * pixel[0] + t[4] * pixel[1] + t[5]};
    return planeToSky(*projection_, native, sky);
}

bool LinearWCS::skyToImage(double* pixel, const double* sky) const
{
    return skyToImageThrough(*projection_, pixel, sky);
}

double* LinearWCS::nativeToImage(double* pixel, const double* native) const
{
    const LinearCoefficients& u = inverse_;
    // Both inputs are copied first, so pixel and native may be the same array.
    const double px = native[0];
    const double py = native[1];
    pixel[0] = u[0] * px + u[1] * py + u[2];
    pixel[1] = u[3] * px + u[4] * py + u[5];
    return pixel;
}

} // namespace kvra
