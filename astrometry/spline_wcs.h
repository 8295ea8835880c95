// Astrometric solutions with a distortion model: a sky projection plus two
// point splines, projection plane -> image and image -> projection plane,
// each a homography with residual surface splines, so neither direction
// iterates. Coordinates as in wcs.h. Made only by the solution reader from
// one of two stored forms (stored model, or control points fitted when the
// solution is loaded); immutable and thread-safe once constructed.
// Constructors throw kvra::Error.
#pragma once

#include "astrometry/homography.h"
#include "astrometry/point_spline.h"
#include "astrometry/projection.h"
#include "astrometry/wcs.h"
#include "astrometry/xisf_property.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvra::isa_base {

// Tags of the two stored forms.
struct StoredModelForm {};
struct ControlPointForm {};

class SplineWCS final : public WCS {
public:
    // The "AstrometricSolution:" form: homographies and, optionally, both
    // point splines as stored; errors carry the prefix
    // "SplineWorldTransformation: ".
    SplineWCS(StoredModelForm, const std::vector<XisfProperty>& properties, std::unique_ptr<Projection> projection,
              const LinearCoefficients& linear, double linearDeterminant, int width, int height);
    // The "PCL:AstrometricSolution:SplineWorldTransformation:" form: settings
    // and control points, fitted here.
    SplineWCS(ControlPointForm, const std::vector<XisfProperty>& properties, std::unique_ptr<Projection> projection,
              const LinearCoefficients& linear, double linearDeterminant, int width, int height);

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool imageToSky(double* sky, const double* pixel) const override;
    bool skyToImage(double* pixel, const double* sky) const override;
    double* nativeToImage(double* pixel, const double* native) const override;
    LinearCoefficients linearPart() const override { return linear_; }
    bool hasDistortion() const override { return splineToImage_.usable(); }

    const Projection& projection() const { return *projection_; }
    const std::vector<PlanePoint>& nativePoints() const { return nativePoints_; }
    const std::vector<PlanePoint>& imagePoints() const { return imagePoints_; }
    const std::vector<double>& celestialValues() const { return celestialValues_; }
    int32_t kernel() const { return kernel_; }
    bool parametersRead() const { return parametersRead_; }
    int32_t order() const { return order_; }
    float smoothing() const { return smoothing_; }
    int32_t maxPoints() const { return maxPoints_; }
    bool useSimplifiers() const { return useSimplifiers_; }
    float rejectFraction() const { return rejectFraction_; }
    const std::vector<float>& weights() const { return weights_; }
    bool truncated() const { return truncated_; }
    const Homography& toImage() const { return toImage_; }
    const Homography& toNative() const { return toNative_; }
    const PointSpline& splineToImage() const { return splineToImage_; }
    const PointSpline& splineToNative() const { return splineToNative_; }
    const std::vector<int32_t>& rejectedPoints() const { return rejectedPoints_; }
    double linearDeterminant() const { return linearDeterminant_; }

private:
    SplineWCS(std::unique_ptr<Projection> projection, int width, int height);
    void readDistortionModel(const std::vector<XisfProperty>& properties);
    void readSplineWorldTransformation(const std::vector<XisfProperty>& properties);
    // Both point splines from the stored control points, weights and settings.
    void fitSplines();

    std::unique_ptr<Projection> projection_;
    int32_t width_;
    int32_t height_;
    std::vector<PlanePoint> nativePoints_;
    std::vector<PlanePoint> imagePoints_;
    std::vector<double> celestialValues_;
    int32_t kernel_ = ThinPlateSpline;
    bool parametersRead_ = false;
    int32_t order_ = 2;
    float smoothing_ = 0.005f;
    int32_t maxPoints_ = 2100;
    bool useSimplifiers_ = true;
    float rejectFraction_ = 0.1f;
    std::vector<float> weights_;
    bool truncated_ = false;
    Homography toImage_;
    Homography toNative_;
    PointSpline splineToImage_;
    PointSpline splineToNative_;
    std::vector<int32_t> rejectedPoints_;
    LinearCoefficients linear_{1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    double linearDeterminant_ = 1.0;
};

} // namespace kvra::isa_base

// Helpers of the distortion model readers, shared by both stored forms.

// The value under key, or kvra::Error "Missing required property '<key>'".
const PropertyValue& requireProperty(const PropertyMap& group, const std::string& key);
// Lines of a text, each trimmed of blanks, empty ones dropped.
std::vector<std::string> splitLines(const std::string& text);
// A kernel name of the table; with the variant flag the codes 100..102 for
// the variable-order, thin-plate and multiquadric kernels.
int32_t basisFunctionFromName(const std::string& name, bool variant);
// As basisFunctionFromName after trimming, dropping a "PCL_" prefix and
// taking a "DDM" prefix as the variant flag.
int32_t kernelFromName(const std::string& text);
