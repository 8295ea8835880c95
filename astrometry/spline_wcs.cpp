/*
 * Maps pixels to sky and back through an intermediate projection plane, using one spline per
 * direction. Construction either loads a stored model or reads control points, and in both cases
 * finishes by recording the linear part handed in. fitSplines turns the control points into two
 * homographies and then two splines, so the points, weights and settings must be in place before
 * it runs. The mapping methods only read that state.
 */
#include "astrometry/spline_wcs.h"

#include "astrometry/astrometry_error.h"

#include <exception>
#include <utility>

namespace kvra::isa_base {

SplineWCS::SplineWCS(std::unique_ptr<Projection> projection, int width, int height)
    : projection_(std::move(projection)), width_(width), height_(height)
{
    // The public constructors delegate here first, so a null projection is rejected before any
    // property is read, and without the prefix that the stored-model form adds.
    if (!projection_)
        throw Error("SplineWCS: the solution has no projection.");
}

SplineWCS::SplineWCS(StoredModelForm, const std::vector<XisfProperty>& properties,
                     std::unique_ptr<Projection> projection, const LinearCoefficients& linear,
                     double linearDeterminant, int width, int height)
    : SplineWCS(std::move(projection), width, height)
{
    linear_ = linear;
    linearDeterminant_ = linearDeterminant;
    try {
        readDistortionModel(properties);
    } catch (const Error& e) {
        throw Error(std::string("SplineWorldTransformation: ") + e.what());
    }
}

SplineWCS::SplineWCS(ControlPointForm, const std::vector<XisfProperty>& properties,
                     std::unique_ptr<Projection> projection, const LinearCoefficients& linear,
                     double linearDeterminant, int width, int height)
    : SplineWCS(std::move(projection), width, height)
{
    readSplineWorldTransformation(properties);
    linear_ = linear;
    linearDeterminant_ = linearDeterminant;
}

bool SplineWCS::imageToSky(double* sky, const double* pixel) const
{
    // Without a usable spline the homography alone maps the point, so a model stored without
    // splines still works.
    const PlanePoint p = splineToNative_.usable() ? splineToNative_.evaluate(pixel[0], pixel[1])
                                                  : toNative_.apply(pixel[0], pixel[1]);
    const double native[2] = {p.x, p.y};
    return planeToSky(*projection_, native, sky);
}

bool SplineWCS::skyToImage(double* pixel, const double* sky) const
{
    return skyToImageThrough(*projection_, pixel, sky);
}

double* SplineWCS::nativeToImage(double* pixel, const double* native) const
{
    const PlanePoint p = splineToImage_.usable() ? splineToImage_.evaluate(native[0], native[1])
                                                 : toImage_.apply(native[0], native[1]);
    pixel[0] = p.x;
    pixel[1] = p.y;
    return pixel;
}

void SplineWCS::fitSplines()
{
    try {
        const std::size_t n = nativePoints_.size();
        // With a limit of 2100 and parameters read, 3000 points are simplified if simplifiers are
        // on, else cut to the first 2100; 500 points are fitted whole either way.
        const bool simplify = useSimplifiers_ && (!parametersRead_ || n > std::size_t(maxPoints_));
        std::vector<PlanePoint> native = nativePoints_;
        std::vector<PlanePoint> image = imagePoints_;
        // Weights are dropped whenever simplifiers are enabled, even if this point count leaves
        // simplify false.
        std::vector<float> fitWeights = useSimplifiers_ ? std::vector<float>() : weights_;
        if (!simplify && n > std::size_t(maxPoints_)) {
            truncated_ = true;
            native.resize(std::size_t(maxPoints_));
            image.resize(std::size_t(maxPoints_));
            // Only a longer list is cut: resizing an empty one would fill it with zero weights.
            if (fitWeights.size() > std::size_t(maxPoints_))
                fitWeights.resize(std::size_t(maxPoints_));
        } else {
            truncated_ = false;
        }
        // Both homographies use the full point lists, even when the splines get truncated copies.
        toImage_.h = Homography::fromPoints(nativePoints_, imagePoints_);
        toImage_.valid = true;
        toNative_.h = Homography::fromPoints(imagePoints_, nativePoints_);
        toNative_.valid = true;

        SplineFitParameters parameters;
        parameters.kernel = kernel_;
        parameters.smoothing = smoothing_;
        parameters.order = order_;
        parameters.simplify = simplify;
        parameters.rejectFraction = rejectFraction_;
        parameters.maxPoints = maxPoints_;

        splineToImage_.homography = toImage_;
        splineToNative_.homography = toNative_;
        // The tasks share their inputs read-only and each writes its own spline, with source and
        // target swapped. Both capture locals by reference, so they must finish before this block
        // ends.
        runInParallel([&] { splineToImage_.fit(native, image, parameters, simplify, fitWeights); },
                      [&] { splineToNative_.fit(image, native, parameters, simplify, fitWeights); });
    } catch (const Error& e) {
        throw Error(std::string("SplineWCS: ") + e.what());
    } catch (const std::exception& e) {
        // Other standard exceptions, such as a failed allocation, are converted too, so callers
        // need handle only Error.
        throw Error(std::string("SplineWCS: the splines could not be generated: ") + e.what());
    }
}

} // namespace kvra::isa_base
