// A scalar function of two coordinates: radial basis kernels centred on
// scattered nodes plus an optional polynomial, fitted by SurfaceSpline::fit.
// Nodes, centre and kernel shape live in normalised coordinates
// x' = (x - centerX) * scale, y' = (y - centerY) * scale, in which every node
// of a fit lies within distance 1 of the origin. Coefficients hold the N
// kernel coefficients, then the order(order+1)/2 polynomial coefficients.
// Failures throw kvra::Error with messages beginning "SurfaceSpline: ".
#pragma once

#include "astrometry/rbf_kernels.h"

#include <cstdint>
#include <vector>

namespace kvra {

struct SurfaceSpline {
    int32_t kernel = ThinPlateSpline;  // RbfKernel; 100..102 kept as set
    int32_t order = 2;                 // polynomial order m (2..8 for a fit)
    bool polynomial = true;
    float smoothing = 0.0f;            // > 0 turns on regularisation and weights
    double shapeParameter = 0.0;       // shaped kernels; <= 0 means automatic
    double epsilonSquared = 0.0;       // epsilon^2 in normalised coordinates
    double centerX = 0.0;
    double centerY = 0.0;
    double scale = 1.0;
    std::vector<double> nodesX;        // normalised, sorted, distinct
    std::vector<double> nodesY;
    std::vector<double> values;        // node values, not normalised
    std::vector<float> weights;        // only when smoothing > 0 and given
    std::vector<double> coefficients;

    // Fits n nodes (x, y) with values z and optional weights (null: none).
    // The caller sets kernel, order, polynomial, smoothing and shapeParameter
    // first; on success every other field is replaced. A failed fit leaves
    // the vectors empty and the scalar fields as they were.
    void fit(const double* x, const double* y, const double* z, int32_t n,
             const float* nodeWeights);
    // Value at (x, y) in the caller's coordinates; the spline must be fitted
    // or loaded. Read-only, safe on any number of threads.
    double evaluate(double x, double y) const;
    // Empties the five vectors (keeping their storage).
    void clear();
};

} // namespace kvra
