// A smooth map of the plane onto itself fitted to point pairs: a stored
// homography plus two surface splines for what it leaves over in x and y.
// runInParallel is the only place the astrometry code starts a thread.
// Failures throw kvra::Error with messages beginning "PointSpline: " or
// those of the surface-spline fit.
#pragma once

#include "astrometry/homography.h"
#include "astrometry/surface_spline.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kvra {

struct SplineFitParameters {
    int32_t kernel = ThinPlateSpline;
    float smoothing = 0.0f;
    int32_t order = 2;
    bool simplify = false;
    float rejectFraction = 0.1f;
    int32_t maxPoints = 2100;
};

struct PointSpline {
    SurfaceSpline splineX;  // x residual as a function of the source point
    SurfaceSpline splineY;
    Homography homography;  // stored by the owner before a fit
    double toleranceX = 0.0;
    double toleranceY = 0.0;
    bool truncatedX = false;
    bool truncatedY = false;

    // Fits both splines to what the stored homography leaves over; x on the
    // calling thread, y on one worker. Longer target and weight lists are
    // accepted; only their first source.size() entries are used.
    void fit(const std::vector<PlanePoint>& source, const std::vector<PlanePoint>& target,
             const SplineFitParameters& parameters, bool simplify,
             const std::vector<float>& weights);
    // Homography plus spline residuals; no test of usability.
    PlanePoint evaluate(double x, double y) const;
    // A valid homography and coefficients in both splines.
    bool usable() const;
};

// Fits one axis spline to the first min(maxPoints, n) points (after the
// simplifier when simplify), with weights only when useWeights.
void fitAxisSpline(const SplineFitParameters& parameters, bool simplify, const double* xs,
                   const double* ys, const double* values, int32_t n, int32_t maxPoints,
                   bool useWeights, const float* weights, SurfaceSpline& spline,
                   double& tolerance, bool& truncated);

// Runs jobA on the calling thread and jobB on a new std::thread, both to the
// end, then rethrows jobA's exception, else jobB's. When the thread cannot be
// started, jobB runs on the calling thread after jobA.
void runInParallel(const std::function<void()>& jobA, const std::function<void()>& jobB);

// How runInParallel starts its worker. Tests install a starter that throws
// std::system_error to stand for a system out of threads; nullptr restores
// the std::thread default. Returns the starter that was installed before.
using WorkerStarter = std::thread (*)(std::function<void()> body);
WorkerStarter setWorkerStarter(WorkerStarter starter);

} // namespace kvra
