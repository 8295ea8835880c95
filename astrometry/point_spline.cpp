/*
 * Fits a plane-to-plane map as a homography plus corrections: fit subtracts the homography's
 * prediction from each target point and gives the x and y leftovers to two separate surface
 * splines, and evaluate adds the parts back together. The homography must be set before fit and
 * stay the same afterwards, because the splines hold corrections relative to it. The two axis fits
 * run through runInParallel; they read the same coordinate arrays and write different members, so
 * they need no lock.
 */
#include "astrometry/point_spline.h"

#include "astrometry/astrometry_error.h"
#include "astrometry/point_simplifier.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace kvra {

namespace {

std::thread startStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

// Atomic so that swapping the starter and loading it in runInParallel do not race.
std::atomic<WorkerStarter> gWorkerStarter{&startStdThread};

} // namespace

WorkerStarter setWorkerStarter(WorkerStarter starter)
{
    return gWorkerStarter.exchange(starter ? starter : &startStdThread);
}

void runInParallel(const std::function<void()>& jobA, const std::function<void()>& jobB)
{
    std::exception_ptr errorA;
    std::exception_ptr errorB;
    // An exception leaving a thread's function would end the process, so jobB's is stored and
    // rethrown by the caller after the join.
    auto runB = [&jobB, &errorB] {
        try {
            jobB();
        } catch (...) {
            errorB = std::current_exception();
        }
    };
    std::thread worker;
    bool workerRuns = false;
    try {
        worker = gWorkerStarter.load()(runB);
        workerRuns = worker.joinable();
    } catch (const std::system_error&) {
        // No thread to be had: both jobs run here, A first.
        workerRuns = false;
    }
    // jobA's exception is held back because destroying a joinable std::thread terminates the
    // process, and the worker still refers to jobB and errorB through this frame.
    try {
        jobA();
    } catch (...) {
        errorA = std::current_exception();
    }
    if (workerRuns)
        worker.join();
    else
        runB();
    if (errorA)
        std::rethrow_exception(errorA);
    if (errorB)
        std::rethrow_exception(errorB);
}

void fitAxisSpline(const SplineFitParameters& parameters, bool simplify, const double* xs,
                   const double* ys, const double* values, int32_t n, int32_t maxPoints,
                   bool useWeights, const float* weights, SurfaceSpline& spline,
                   double& tolerance, bool& truncated)
{
    spline.kernel = parameters.kernel;
    spline.order = std::max(parameters.order, int32_t(2));
    // A NaN smoothing also becomes 0, since std::max keeps its first argument when the comparison
    // is false.
    spline.smoothing = std::max(0.0f, parameters.smoothing);
    spline.polynomial = true;
    spline.shapeParameter = 0.0;
    if (simplify) {
        SimplifierSettings settings;
        settings.tolerance = 0.0;
        settings.rejection = true;
        settings.rejectFraction = parameters.rejectFraction;
        settings.includeCentroid = true;
        std::vector<double> sx, sy, sz;
        tolerance = simplifyPoints(settings, xs, ys, values, n, maxPoints, sx, sy, sz);
        const int32_t m = int32_t(sx.size());
        // The simplifier can miss the budget: with maxPoints 2100 and 2500 points returned, the
        // first 2100 are fitted and truncated is set. Weights are left out because the reduced
        // points no longer match the source points by index.
        truncated = maxPoints < m;
        spline.fit(sx.data(), sy.data(), sz.data(), std::min(maxPoints, m), nullptr);
        return;
    }
    truncated = maxPoints < n;
    spline.fit(xs, ys, values, std::min(maxPoints, n), useWeights ? weights : nullptr);
}

void PointSpline::fit(const std::vector<PlanePoint>& source, const std::vector<PlanePoint>& target,
                      const SplineFitParameters& parameters, bool simplify,
                      const std::vector<float>& weights)
{
    const std::size_t n = source.size();
    if (n < 3)
        throw Error("PointSpline: at least three points are needed.");
    if (target.size() < n || (!weights.empty() && weights.size() < n))
        throw Error("PointSpline: there are fewer values or weights than points.");
    std::vector<double> xs(n), ys(n), dx(n), dy(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = source[i].x;
        const double y = source[i].y;
        xs[i] = x;
        ys[i] = y;
        const PlanePoint p = homography.apply(x, y);
        dx[i] = target[i].x - p.x;
        dy[i] = target[i].y - p.y;
    }
    // fitAxisSpline sets a tolerance only when simplifying, so without this reset a plain fit
    // would keep the value of an earlier one.
    toleranceX = 0.0;
    toleranceY = 0.0;
    truncatedX = false;
    truncatedY = false;
    // The floor of 3 also keeps a zero or negative setting from reaching the simplifier, where it
    // would mean no budget.
    const int32_t maxPoints = std::max(parameters.maxPoints, int32_t(3));
    const bool useWeights = !simplify && !weights.empty() && parameters.smoothing > 0.0f;
    const float* w = weights.empty() ? nullptr : weights.data();
    const int32_t count = int32_t(n);
    runInParallel(
        [&] {
            fitAxisSpline(parameters, simplify, xs.data(), ys.data(), dx.data(), count, maxPoints,
                          useWeights, w, splineX, toleranceX, truncatedX);
        },
        [&] {
            fitAxisSpline(parameters, simplify, xs.data(), ys.data(), dy.data(), count, maxPoints,
                          useWeights, w, splineY, toleranceY, truncatedY);
        });
}

PlanePoint PointSpline::evaluate(double x, double y) const
{
    const PlanePoint p = homography.apply(x, y);
    return {splineX.evaluate(x, y) + p.x, splineY.evaluate(x, y) + p.y};
}

bool PointSpline::usable() const
{
    return homography.valid && !splineX.coefficients.empty() && !splineY.coefficients.empty();
}

} // namespace kvra
