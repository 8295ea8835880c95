// The bordered symmetric system of a surface-spline fit,
//   (A + Lambda) c + P d = z,   P^T c = 0,
// with A the kernel matrix of N nodes, Lambda the smoothing diagonal and P
// the N x M polynomial terms. Matrices are dense, row-major doubles with an
// explicit row length; symmetric ones are stored in their upper triangle
// (element (i, j), j >= i, at row i, column j) and their lower triangle is
// never read. Kernel codes may be 100..102; they are mapped to base codes.
// Failures throw kvra::Error.
#pragma once

#include <cstdint>
#include <vector>

namespace kvra {

// Rows i < n of the upper triangle of the kernel block, plus the smoothing
// diagonal (lambda / w_i, sign -1 for VariableOrder with odd m) for the two
// logarithmic kernels when lambda > 0.
void fillKernelMatrix(double* matrix, int64_t rowLength, int32_t base, double eps2, int32_t n,
                      int32_t m, const double* xs, const double* ys, float lambda,
                      const float* weights);

// Bunch-Kaufman L D L^T of the upper-stored symmetric matrix; false on a zero
// pivot. pivots[k] >= 0: 1x1 pivot interchanging row pivots[k] with k;
// pivots[k] = pivots[k+1] = -p - 1: 2x2 pivot interchanging p with k+1.
bool factorSymmetricIndefinite(double* matrix, int64_t n, int64_t rowLength, int32_t* pivots);
// Interchanges rows and columns p <= q of the upper-stored matrix from row k on.
void swapSymmetric(double* matrix, int64_t rowLength, int64_t k, int64_t p, int64_t q);
void solveSymmetricIndefinite(const double* factor, int64_t n, int64_t rowLength,
                              const int32_t* pivots, double* b);

// Blocked Cholesky A = U^T U into the upper triangle; false unless every
// pivot lies in (0, DBL_MAX).
bool factorCholesky(double* matrix, int64_t n, int64_t rowLength);
void solveCholesky(const double* factor, int64_t n, int64_t rowLength, double* b);

// Largest absolute entry over r (rn entries) and s (sn entries); +inf when
// any is infinite or NaN.
double residualNorm(const double* r, int64_t rn, const double* s, int64_t sn);

class SplineSystem {
public:
    // Assembles and factorises: the null-space method when M > 0, N > M and
    // allowNullSpace, and it succeeds; otherwise the direct method, whose
    // failure throws "SurfaceSpline: singular system: ...".
    SplineSystem(int32_t kernel, double eps2, bool polynomial, const double* xs, const double* ys,
                 int32_t n, int32_t m, float lambda, const float* weights,
                 bool allowNullSpace = true);

    void factorDirect();
    bool factorNullSpace();
    void solveDirect(double* c, double* d, const double* f, const double* g) const;
    void solveNullSpace(double* c, double* d, const double* f, const double* g) const;
    void residual(double* r, double* s, const double* x, const double* f, const double* g) const;
    // Solves for x (N + M) with right-hand side (z, 0), refining up to twice;
    // returns the final residual norm.
    double solveRefined(double* x, const double* z) const;
    // forward: H0, H1, ... (Q^T b); backward: ..., H1, H0 (Q b).
    void applyReflectors(double* b, bool forward) const;

    int32_t kernel;
    double epsilonSquared;
    const double* nodesX;
    const double* nodesY;
    int32_t nodeCount;
    int32_t order;
    int32_t termCount;
    float smoothing;
    const float* weights;
    bool nullSpace = false;
    int64_t dimension = 0;
    std::vector<double> matrix;
    std::vector<double> reflectors;
    std::vector<double> tau;
    double sign = 1.0;
    std::vector<int32_t> pivots;

private:
    void solve(double* c, double* d, const double* f, const double* g) const;
    double smoothingTerm(int32_t i) const;
};

// Fills the N + M coefficients of a surface-spline fit (see SplineSystem):
// null-space method first, direct method as fallback when its residual is
// large and N <= 1500; throws on a singular system or non-finite result.
void solveSplineCoefficients(double* coefficients, int32_t kernel, double eps2, bool polynomial,
                             const double* xs, const double* ys, const double* z, int32_t n,
                             int32_t m, float lambda, const float* weights);

} // namespace kvra
