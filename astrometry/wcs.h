// Astrometric solutions of one image. Image coordinates have their origin at
// the outer top-left corner (pixel (i, j) centred at (i + 0.5, j + 0.5)), y
// down; plane coordinates are projection-plane degrees; every RA returned is
// in [0, 360). A linear transform is t0..t5: plane x = t0*x + t1*y + t2,
// plane y = t3*x + t4*y + t5. Conversions write their output only on success
// and never throw; constructors throw kvra::Error.
#pragma once

#include "astrometry/astrometry_error.h"
#include "astrometry/projection.h"

#include <array>
#include <memory>
#include <string>

namespace kvra {

using LinearCoefficients = std::array<double, 6>;

struct WCSParameters {
    std::string projection = "Gnomonic";
    double referenceRA = 0.0;
    double referenceDec = 0.0;
    int width = 0;
    int height = 0;
    LinearCoefficients linear{1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
};

// RA into [0, 360), the rounding case 360 - tiny -> 360 mapped to 0.
double normalizeRA(double ra);

// Plane-to-image coefficients u0..u5 of an image-to-plane transform, by its
// determinant t4*t0 - t3*t1; the caller has ruled out a singular one.
LinearCoefficients invertLinear(const LinearCoefficients& t);

// True when det = t0*t4 - t1*t3 is finite and |det| exceeds
// (|t0*t4| + |t1*t3|) * 2^-50: the transform can be inverted meaningfully.
bool isRegularLinear(const LinearCoefficients& t);

class WCS {
public:
    virtual ~WCS() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool imageToSky(double* sky, const double* pixel) const = 0;
    virtual bool skyToImage(double* pixel, const double* sky) const = 0;
    virtual double* nativeToImage(double* pixel, const double* native) const = 0;
    virtual LinearCoefficients linearPart() const = 0;
    virtual bool hasDistortion() const = 0;

    // Sky position of the image centre (width * 0.5, height * 0.5).
    bool center(double* sky) const;

protected:
    // The two halves every solution shares: a plane point to the sky
    // through the projection, RA normalised; the sky through the projection
    // to the plane and on to the image by nativeToImage. Outputs are written
    // only on success.
    static bool planeToSky(const Projection& projection, const double* native, double* sky);
    bool skyToImageThrough(const Projection& projection, double* pixel, const double* sky) const;

    WCS() = default;
    WCS(const WCS&) = delete;
    WCS& operator=(const WCS&) = delete;
};

class LinearWCS final : public WCS {
public:
    // Throws kvra::Error for a projection name createProjection does not know;
    // the transform is not checked (makers reject singular ones first).
    explicit LinearWCS(const WCSParameters& parameters);

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool imageToSky(double* sky, const double* pixel) const override;
    bool skyToImage(double* pixel, const double* sky) const override;
    double* nativeToImage(double* pixel, const double* native) const override;
    LinearCoefficients linearPart() const override { return forward_; }
    bool hasDistortion() const override { return false; }

    const Projection& projection() const { return *projection_; }

private:
    std::unique_ptr<Projection> projection_;
    LinearCoefficients forward_;
    LinearCoefficients inverse_;
    int width_;
    int height_;
};

} // namespace kvra
