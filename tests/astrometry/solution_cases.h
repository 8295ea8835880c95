// Test helper: linear solutions in every orientation, for the tests of the
// solution writers and readers (keywords, properties and whole files).
#pragma once

#include "astrometry/astrometry_error.h"
#include "astrometry/wcs.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

struct Orientation {
    double rotationDeg;
    bool flipped;  // left-right mirror image
};

// Every 15 degrees plus a few odd angles, each plain and mirrored; the
// multiples of 90 put exact zeros into the matrix.
inline std::vector<Orientation> allOrientations()
{
    std::vector<Orientation> out;
    std::vector<double> angles;
    for (int a = 0; a < 360; a += 15)
        angles.push_back(a);
    for (double a : {7.25, 93.5, 181.0, 269.75, -0.001})
        angles.push_back(a);
    for (bool flipped : {false, true}) {
        for (double a : angles)
            out.push_back({a, flipped});
    }
    return out;
}

inline std::string describe(const Orientation& o)
{
    return std::to_string(o.rotationDeg) + (o.flipped ? " mirrored" : " plain");
}

// Image-to-plane coefficients of scaleDeg per pixel, rotated and perhaps
// mirrored, whose plane origin lies at the image point (cx, cy).
inline kvra::LinearCoefficients orientedLinear(double scaleDeg, const Orientation& o, double cx, double cy)
{
    const double r = o.rotationDeg * 3.141592653589793 / 180.0;
    const double f = o.flipped ? -1.0 : 1.0;
    kvra::LinearCoefficients t;
    t[0] = -scaleDeg * std::cos(r) * f;
    t[1] = scaleDeg * std::sin(r);
    t[3] = scaleDeg * std::sin(r) * f;
    t[4] = scaleDeg * std::cos(r);
    // Exact zeros where the angle is a multiple of 90 degrees.
    for (double* v : {&t[0], &t[1], &t[3], &t[4]}) {
        if (std::fabs(*v) < scaleDeg * 1e-15)
            *v = 0.0;
    }
    t[2] = -(t[0] * cx + t[1] * cy);
    t[5] = -(t[3] * cx + t[4] * cy);
    return t;
}

inline std::unique_ptr<kvra::WCS> linearSolution(const std::string& projection, double ra, double dec,
                                                 const kvra::LinearCoefficients& t, int width, int height)
{
    return std::make_unique<kvra::LinearWCS>(kvra::WCSParameters{
        .projection = projection, .referenceRA = ra, .referenceDec = dec, .width = width, .height = height,
        .linear = t});
}

// Great-circle distance in degrees.
inline double separationDeg(double ra1, double dec1, double ra2, double dec2)
{
    const double k = 3.141592653589793 / 180.0;
    const double sd = std::sin((dec2 - dec1) * k / 2.0);
    const double sa = std::sin((ra2 - ra1) * k / 2.0);
    const double h = sd * sd + std::cos(dec1 * k) * std::cos(dec2 * k) * sa * sa;
    return 2.0 * std::asin(std::min(1.0, std::sqrt(h))) / k;
}

template <typename F>
std::string thrownMessage(F&& f)
{
    try {
        f();
    } catch (const kvra::Error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace qvtest
