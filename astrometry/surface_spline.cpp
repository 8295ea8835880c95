/*
 * Fits a smooth surface to scattered values and evaluates it anywhere in the plane. fit moves the
 * nodes into a disc of radius 1, sorts them, drops coincident ones and has solveSplineCoefficients
 * compute the coefficients; evaluate applies the same shift and scale before evaluateRbf. Both
 * read kernel, order and polynomial, so these must stay unchanged between a fit and its
 * evaluations.
 */
#include "astrometry/surface_spline.h"

#include "astrometry/astrometry_error.h"
#include "astrometry/median_private.h"
#include "astrometry/spline_solvers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace kvra {

namespace {

constexpr double kCoincide = 2.220446049250313e-16;  // 2^-52 in normalised units

// Median of the pairwise distances of at most 1000 sample nodes.
double medianSampleDistance(const std::vector<double>& xs, const std::vector<double>& ys)
{
    const std::size_t n = xs.size();
    // The cap bounds the work at 1000 * 999 / 2 = 499500 distances. Samples are spread evenly over
    // the list: of 2500 nodes it takes 0, 2, 5, 7 and so on.
    const std::size_t k = std::min<std::size_t>(n, 1000);
    std::vector<std::size_t> sample(k);
    for (std::size_t a = 0; a < k; ++a)
        sample[a] = a * n / k;
    std::vector<double> d;
    d.reserve(k * (k - 1) / 2);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b)
            d.push_back(std::hypot(xs[sample[a]] - xs[sample[b]], ys[sample[a]] - ys[sample[b]]));
    return medianBySelection(d);
}

} // namespace

void SurfaceSpline::clear()
{
    nodesX.clear();
    nodesY.clear();
    values.clear();
    weights.clear();
    coefficients.clear();
}

void SurfaceSpline::fit(const double* x, const double* y, const double* z, int32_t n,
                        const float* nodeWeights)
{
    // Emptying the vectors first means no failure below can leave an old fit in place. The input
    // arrays must therefore not be this spline's own vectors.
    clear();
    if (n < 3)
        throw Error("SurfaceSpline: at least three nodes are needed.");
    const int32_t base = baseKernel(kernel);
    if (order < 2 || order > 8 || base < 0 || base > 5)
        throw Error("SurfaceSpline: invalid kernel or order.");

    double sx = 0.0;
    double sy = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
    }
    const double cx = sx / n;
    const double cy = sy / n;
    double g = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double r = std::hypot(x[i] - cx, y[i] - cy);
        if (r > g)
            g = r;
    }
    // A NaN coordinate makes the centroid NaN, so no distance compares greater and g stays 0; an
    // infinite one is also caught here.
    if (!(g > 0.0 && g < DBL_MAX))
        throw Error("SurfaceSpline: the nodes coincide or are not finite.");
    const double s = 1.0 / g;

    std::vector<double> nx(static_cast<std::size_t>(n));
    std::vector<double> ny(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        nx[std::size_t(i)] = (x[i] - cx) * s;
        ny[std::size_t(i)] = (y[i] - cy) * s;
    }
    std::vector<int32_t> order_(static_cast<std::size_t>(n));
    std::iota(order_.begin(), order_.end(), 0);
    // Sorting by x, then y, brings coincident nodes close together for the scan below. Being
    // stable, it lets the first of several identical input nodes survive.
    std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
        if (nx[std::size_t(a)] != nx[std::size_t(b)])
            return nx[std::size_t(a)] < nx[std::size_t(b)];
        return ny[std::size_t(a)] < ny[std::size_t(b)];
    });

    std::vector<int32_t> kept;
    kept.reserve(std::size_t(n));
    for (const int32_t i : order_) {
        bool duplicate = false;
        // Looks back through the kept nodes only until x differs by more than the tolerance; nodes
        // further back are at least as far away. The value and weight of a dropped node are
        // ignored, not averaged in. Coincident nodes would give the solver identical equations.
        for (auto j = kept.rbegin(); j != kept.rend(); ++j) {
            if (nx[std::size_t(i)] - nx[std::size_t(*j)] > kCoincide)
                break;
            if (std::fabs(ny[std::size_t(i)] - ny[std::size_t(*j)]) <= kCoincide) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            kept.push_back(i);
    }
    const int32_t count = int32_t(kept.size());
    if (count < 3)
        throw Error("SurfaceSpline: fewer than three distinct nodes.");

    std::vector<double> keptX(static_cast<std::size_t>(count));
    std::vector<double> keptY(static_cast<std::size_t>(count));
    std::vector<double> keptZ(static_cast<std::size_t>(count));
    std::vector<float> keptW;
    const bool useWeights = smoothing > 0.0f && nodeWeights != nullptr;
    if (useWeights)
        keptW.resize(std::size_t(count));
    for (int32_t k = 0; k < count; ++k) {
        const std::size_t i = std::size_t(kept[std::size_t(k)]);
        keptX[std::size_t(k)] = nx[i];
        keptY[std::size_t(k)] = ny[i];
        keptZ[std::size_t(k)] = z[i];
        if (useWeights)
            keptW[std::size_t(k)] = nodeWeights[i];
    }

    double eps2 = 0.0;
    // Only Gaussian and the kernels numbered after it use a shape value. The automatic one follows
    // the node spacing: a median distance of 0.5 gives epsilon 1 / (4 * 0.5) = 0.5 and eps2 =
    // 0.25.
    if (base >= Gaussian) {
        const double eps = shapeParameter > 0.0 ? shapeParameter * s
                                                : 1.0 / (4.0 * medianSampleDistance(keptX, keptY));
        eps2 = eps * eps;
    }

    const int32_t terms = polynomial ? polynomialTermCount(order) : 0;
    // Kernel coefficients come first, then the polynomial ones: 100 nodes at order 2 need 100 + 3.
    std::vector<double> coeffs(std::size_t(count) + std::size_t(terms));
    solveSplineCoefficients(coeffs.data(), kernel, eps2, polynomial, keptX.data(), keptY.data(),
                            keptZ.data(), count, order, smoothing > 0.0f ? smoothing : 0.0f,
                            keptW.empty() ? nullptr : keptW.data());

    // The fields are replaced only after the solver has returned, so an exception from it leaves
    // centre, scale and epsilon untouched.
    epsilonSquared = eps2;
    centerX = cx;
    centerY = cy;
    scale = s;
    nodesX = std::move(keptX);
    nodesY = std::move(keptY);
    values = std::move(keptZ);
    weights = std::move(keptW);
    coefficients = std::move(coeffs);
}

// The result needs no scaling back, because fit normalises the coordinates but not the values.
double SurfaceSpline::evaluate(double x, double y) const
{
    const double u = (x - centerX) * scale;
    const double v = (y - centerY) * scale;
    return evaluateRbf(baseKernel(kernel), epsilonSquared, order, polynomial,
                       int32_t(nodesX.size()), nodesX.data(), nodesY.data(), coefficients.data(),
                       u, v);
}

} // namespace kvra
