/*
 * Finds the coefficients of a radial basis function surface spline: one kernel weight per node
 * and, optionally, a polynomial whose terms the weights must be orthogonal to.
 * solveSplineCoefficients() builds a SplineSystem, whose constructor fills and factors the matrix,
 * either reduced to the null space of the polynomial terms and split by Cholesky, or whole by a
 * symmetric indefinite factorisation otherwise. solveRefined() then reuses the factors for the
 * solution and its corrections. Matrices are stored by rows with just the upper triangle in use,
 * and the factorisations overwrite them, so residuals are computed from the nodes.
 */
#include "astrometry/spline_solvers.h"

#include "astrometry/astrometry_error.h"
#include "astrometry/rbf_kernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace kvra {

namespace {

const char* const kSingular = "SurfaceSpline: singular system: the nodes do not define a spline.";

// The smoothing diagonal applies to the two logarithmic kernels only, with
// the sign that keeps VariableOrder of odd order definite on the null space.
bool smoothingApplies(int32_t base, float lambda)
{
    return lambda > 0.0f && (base == VariableOrder || base == ThinPlateSpline);
}

double smoothingDiagonal(int32_t base, int32_t m, float lambda, const float* weights, int32_t i)
{
    const double sigma = (base == VariableOrder && (m % 2) != 0) ? -1.0 : 1.0;
    const double l = double(lambda);
    // A node's weight divides the smoothing, so a heavier node is held more tightly: lambda 0.5
    // with weight 2 gives 0.25. Weights must not be zero.
    return (weights ? l / double(weights[i]) : l) * sigma;
}

// b <- H b for the Householder reflection H = I - tau w w^T, where w has
// zeros before position k, 1 at k and v[i] after it.
void reflect(const double* v, double tau, int64_t k, int64_t n, double* b)
{
    // The 1 at position k is implied, not read from v, because factorNullSpace() keeps the
    // diagonal of R in that place.
    double dot = b[k];
    for (int64_t i = k + 1; i < n; ++i)
        dot += v[i] * b[i];
    const double s = tau * dot;
    b[k] -= s;
    for (int64_t i = k + 1; i < n; ++i)
        b[i] -= s * v[i];
}

} // namespace

void fillKernelMatrix(double* matrix, int64_t rowLength, int32_t base, double eps2, int32_t n,
                      int32_t m, const double* xs, const double* ys, float lambda,
                      const float* weights)
{
    for (int32_t i = 0; i < n; ++i)
        fillKernelRow(base, n - i, xs + i, ys + i, xs[i], ys[i], eps2, m,
                      matrix + int64_t(i) * rowLength + i);
    if (!smoothingApplies(base, lambda))
        return;
    for (int32_t i = 0; i < n; ++i)
        matrix[int64_t(i) * rowLength + i] += smoothingDiagonal(base, m, lambda, weights, i);
}

// Exchanges rows and columns p and q of a symmetric matrix of which only the upper triangle is
// stored, with k <= p <= q. Rows above k belong to the finished factor and stay as they are; the
// solver applies the exchanges step by step instead.
void swapSymmetric(double* a, int64_t ld, int64_t k, int64_t p, int64_t q)
{
    if (p == q)
        return;
    std::swap(a[p * ld + p], a[q * ld + q]);
    for (int64_t i = k; i < p; ++i)
        std::swap(a[i * ld + p], a[i * ld + q]);
    // Between p and q the mirror image of row p lies in column q: with p = 1 and q = 3, a[1][2]
    // changes places with a[2][3], while a[1][3] stays.
    for (int64_t i = p + 1; i < q; ++i)
        std::swap(a[p * ld + i], a[i * ld + q]);
    double* rp = a + p * ld;
    double* rq = a + q * ld;
    for (int64_t i = q + 1; i < ld; ++i)
        std::swap(rp[i], rq[i]);
}

// Bunch-Kaufman factorisation into U^T D U, where D has blocks of one or two rows, needed because
// a matrix bordered with zeros can have a zero diagonal where no single pivot works. pivots[k] is
// the exchanged row for a single pivot; both entries of a double one hold -kp - 1, so row 5 is
// stored as -6. False means singular, with the matrix partly overwritten.
bool factorSymmetricIndefinite(double* a, int64_t n, int64_t ld, int32_t* pivots)
{
    const double alpha = (1.0 + std::sqrt(17.0)) / 8.0;
    auto at = [a, ld](int64_t i, int64_t j) -> double& { return a[i * ld + j]; };
    int64_t k = 0;
    while (k < n) {
        double colmax = 0.0;
        int64_t imax = k;
        for (int64_t j = k + 1; j < n; ++j) {
            const double v = std::fabs(at(k, j));
            if (v > colmax) {
                colmax = v;
                imax = j;
            }
        }
        const double absakk = std::fabs(at(k, k));
        if (absakk == 0.0 && colmax == 0.0)
            return false;
        int64_t kp = k;
        bool twoByTwo = false;
        if (!(absakk >= alpha * colmax)) {
            double rowmax = 0.0;
            for (int64_t j = k; j < imax; ++j)
                rowmax = std::max(rowmax, std::fabs(at(j, imax)));
            for (int64_t j = imax + 1; j < n; ++j)
                rowmax = std::max(rowmax, std::fabs(at(imax, j)));
            if (absakk * rowmax >= alpha * colmax * colmax)
                kp = k;
            else if (std::fabs(at(imax, imax)) >= alpha * rowmax)
                kp = imax;
            else {
                kp = imax;
                twoByTwo = true;
            }
        }
        if (!twoByTwo) {
            swapSymmetric(a, ld, k, k, kp);
            pivots[k] = int32_t(kp);
            const double t = at(k, k);
            if (t == 0.0)
                return false;
            // The row is still undivided while it updates the rows below; it is turned into
            // multipliers afterwards.
            const double* rk = a + k * ld;
            for (int64_t j = k + 1; j < n; ++j) {
                const double f = rk[j] / t;
                double* rj = a + j * ld;
                for (int64_t l = j; l < n; ++l)
                    rj[l] -= f * rk[l];
            }
            double* rkw = a + k * ld;
            for (int64_t j = k + 1; j < n; ++j)
                rkw[j] /= t;
            k += 1;
        } else {
            swapSymmetric(a, ld, k, k + 1, kp);
            pivots[k] = pivots[k + 1] = int32_t(-kp - 1);
            const double d21 = at(k, k + 1);
            const double p1 = at(k, k) / d21;
            const double p2 = at(k + 1, k + 1) / d21;
            // The determinant of the 2 x 2 block divided by d21. Scaling by the off-diagonal
            // entry, which dominates when this branch is taken, avoids squaring it. For the block
            // (0 1; 1 0), p1 = p2 = 0 and delta = -1, so w is r1[j] and w1 is r0[j].
            const double delta = (p1 * p2 - 1.0) * d21;
            if (delta == 0.0)
                return false;
            double* r0 = a + k * ld;
            double* r1 = a + (k + 1) * ld;
            for (int64_t j = k + 2; j < n; ++j) {
                const double w = (p2 * r0[j] - r1[j]) / delta;
                const double w1 = (p1 * r1[j] - r0[j]) / delta;
                double* rj = a + j * ld;
                for (int64_t l = j; l < n; ++l)
                    rj[l] -= w1 * r1[l] + w * r0[l];
            }
            // The multipliers go in after the update, which reads the old row.
            for (int64_t j = k + 2; j < n; ++j) {
                const double w = (p2 * r0[j] - r1[j]) / delta;
                const double w1 = (p1 * r1[j] - r0[j]) / delta;
                r0[j] = w;
                r1[j] = w1;
            }
            k += 2;
        }
    }
    return true;
}

// The first loop applies the exchanges, U^T and D in one pass; the second works through U from the
// bottom and undoes the exchanges in reverse order. pivots has to come from the factorisation of
// this same matrix.
void solveSymmetricIndefinite(const double* a, int64_t n, int64_t ld, const int32_t* pivots,
                              double* b)
{
    auto at = [a, ld](int64_t i, int64_t j) { return a[i * ld + j]; };
    int64_t k = 0;
    while (k < n) {
        if (pivots[k] >= 0) {
            std::swap(b[k], b[pivots[k]]);
            const double bk = b[k];
            for (int64_t j = k + 1; j < n; ++j)
                b[j] -= at(k, j) * bk;
            b[k] /= at(k, k);
            k += 1;
        } else {
            const int64_t p = -int64_t(pivots[k]) - 1;
            std::swap(b[k + 1], b[p]);
            const double b0 = b[k];
            const double b1 = b[k + 1];
            for (int64_t j = k + 2; j < n; ++j)
                b[j] -= at(k, j) * b0 + at(k + 1, j) * b1;
            const double d21 = at(k, k + 1);
            const double p1 = at(k, k) / d21;
            const double p2 = at(k + 1, k + 1) / d21;
            const double delta = (p1 * p2 - 1.0) * d21;
            b[k + 1] = (p1 * b1 - b0) / delta;
            b[k] = (p2 * b0 - b1) / delta;
            k += 2;
        }
    }
    k = n - 1;
    while (k >= 0) {
        if (pivots[k] >= 0) {
            double s = 0.0;
            for (int64_t j = k + 1; j < n; ++j)
                s += at(k, j) * b[j];
            b[k] -= s;
            std::swap(b[k], b[pivots[k]]);
            k -= 1;
        } else {
            // Going upwards, k is the second row of a double pivot and k - 1 its partner. The sums
            // start at k + 1 for both, since the entry between the two rows belongs to D and was
            // dealt with in the first loop.
            double s1 = 0.0;
            double s0 = 0.0;
            for (int64_t j = k + 1; j < n; ++j) {
                s1 += at(k, j) * b[j];
                s0 += at(k - 1, j) * b[j];
            }
            b[k] -= s1;
            b[k - 1] -= s0;
            std::swap(b[k], b[-int64_t(pivots[k]) - 1]);
            k -= 2;
        }
    }
}

// Computes the upper factor U with U^T U = a in panels of 64 rows: each panel is factored, then
// its contribution is subtracted from everything below, so a row entering its panel has only that
// panel's rows left to apply. Returns false, with the matrix partly overwritten, if it is not
// positive definite.
bool factorCholesky(double* a, int64_t n, int64_t ld)
{
    constexpr int64_t kPanel = 64;
    constexpr int64_t kTileRows = 4;
    constexpr int64_t kTileCols = 512;
    double acc[kTileRows][kTileCols];
    for (int64_t i0 = 0; i0 < n; i0 += kPanel) {
        const int64_t i1 = std::min(i0 + kPanel, n);
        for (int64_t t = i0; t < i1; ++t) {
            double* rt = a + t * ld;
            for (int64_t s = i0; s < t; ++s) {
                const double* rs = a + s * ld;
                const double u = rs[t];
                for (int64_t l = t; l < n; ++l)
                    rt[l] -= u * rs[l];
            }
            const double d = rt[t];
            // Refuses zero, negative, infinite and NaN pivots alike, as comparisons with NaN are
            // false.
            if (!(d > 0.0 && d < DBL_MAX))
                return false;
            const double r = std::sqrt(d);
            const double inv = 1.0 / r;
            rt[t] = r;
            for (int64_t l = t + 1; l < n; ++l)
                rt[l] = rt[l] * inv;
        }
        for (int64_t r0 = i1; r0 < n; r0 += kTileRows) {
            const int64_t rows = std::min(kTileRows, n - r0);
            // Starting at c0 = r0 for all rows of the tile also changes up to three entries left
            // of the diagonal; the factor and its solver read only from the diagonal on.
            for (int64_t c0 = r0; c0 < n; c0 += kTileCols) {
                const int64_t cols = std::min(kTileCols, n - c0);
                for (int64_t g = 0; g < rows; ++g)
                    std::fill(acc[g], acc[g] + cols, 0.0);
                for (int64_t s = i0; s < i1; ++s) {
                    const double* rs = a + s * ld + c0;
                    const double* us = a + s * ld + r0;
                    if (rows == kTileRows) {
                        const double u0 = us[0], u1 = us[1], u2 = us[2], u3 = us[3];
                        for (int64_t l = 0; l < cols; ++l) {
                            const double v = rs[l];
                            acc[0][l] += u0 * v;
                            acc[1][l] += u1 * v;
                            acc[2][l] += u2 * v;
                            acc[3][l] += u3 * v;
                        }
                    } else {
                        for (int64_t g = 0; g < rows; ++g) {
                            const double u = us[g];
                            for (int64_t l = 0; l < cols; ++l)
                                acc[g][l] += u * rs[l];
                        }
                    }
                }
                for (int64_t g = 0; g < rows; ++g) {
                    double* rr = a + (r0 + g) * ld + c0;
                    for (int64_t l = 0; l < cols; ++l)
                        rr[l] -= acc[g][l];
                }
            }
        }
    }
    return true;
}

// Solves U^T y = b, then U x = y, in place. The first half pushes each result into the later
// entries instead of summing a column, so both halves run along stored rows.
void solveCholesky(const double* u, int64_t n, int64_t ld, double* b)
{
    for (int64_t i = 0; i < n; ++i) {
        const double* ri = u + i * ld;
        b[i] /= ri[i];
        const double bi = b[i];
        for (int64_t j = i + 1; j < n; ++j)
            b[j] -= bi * ri[j];
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        const double* ri = u + i * ld;
        double s = 0.0;
        for (int64_t j = i + 1; j < n; ++j)
            s += ri[j] * b[j];
        b[i] = (b[i] - s) / ri[i];
    }
}

double residualNorm(const double* r, int64_t rn, const double* s, int64_t sn)
{
    double norm = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        const double* v = pass == 0 ? r : s;
        const int64_t count = pass == 0 ? rn : sn;
        for (int64_t i = 0; i < count; ++i) {
            const double a = std::fabs(v[i]);
            // std::max would drop a NaN here, so a non-finite entry returns infinity, which
            // solveRefined() can never take for an improvement.
            if (!std::isfinite(a))
                return std::numeric_limits<double>::infinity();
            norm = std::max(norm, a);
        }
    }
    return norm;
}

SplineSystem::SplineSystem(int32_t kernelCode, double eps2, bool polynomial, const double* xs,
                           const double* ys, int32_t n, int32_t m, float lambda,
                           const float* nodeWeights, bool allowNullSpace)
    : kernel(baseKernel(kernelCode)),
      epsilonSquared(eps2),
      nodesX(xs),
      nodesY(ys),
      nodeCount(n),
      order(m),
      termCount(polynomial ? polynomialTermCount(m) : 0),
      smoothing(lambda),
      weights(nodeWeights)
{
    // The null-space way needs polynomial terms and more nodes than terms, so that the reduced
    // block has at least one row. If it fails, its leftovers are cleared and the direct way, which
    // throws on a singular matrix, takes over.
    if (allowNullSpace && termCount > 0 && nodeCount > termCount && factorNullSpace()) {
        nullSpace = true;
        return;
    }
    reflectors.clear();
    tau.clear();
    factorDirect();
}

void SplineSystem::factorDirect()
{
    const int32_t n = nodeCount;
    const int32_t mt = termCount;
    // The system is the kernel matrix bordered by the polynomial columns, with a zero block in the
    // corner: 100 nodes and 3 terms give 103 rows. The zeros come from assign(), and the
    // transposed border is not stored.
    dimension = int64_t(n) + mt;
    matrix.assign(std::size_t(dimension * dimension), 0.0);
    fillKernelMatrix(matrix.data(), dimension, kernel, epsilonSquared, n, order, nodesX, nodesY,
                     smoothing, weights);
    for (int32_t i = 0; i < n && mt > 0; ++i)
        polynomialTerms(matrix.data() + int64_t(i) * dimension + n, order, nodesX[i], nodesY[i]);
    pivots.assign(std::size_t(dimension), 0);
    if (!factorSymmetricIndefinite(matrix.data(), dimension, dimension, pivots.data()))
        throw Error(kSingular);
}

// QR-factors the matrix of polynomial terms by Householder reflections and applies Q from both
// sides to the kernel matrix. Weights orthogonal to the terms then use just the last n - mt rows
// and columns, where a suitable kernel gives a definite block for Cholesky. Returns false if the
// terms are dependent on these nodes or the block is not definite.
bool SplineSystem::factorNullSpace()
{
    const int64_t n = nodeCount;
    const int64_t mt = termCount;
    reflectors.assign(std::size_t(mt * n), 0.0);
    tau.assign(std::size_t(mt), 0.0);
    double terms[136];  // order 16 at most
    for (int64_t i = 0; i < n; ++i) {
        polynomialTerms(terms, order, nodesX[i], nodesY[i]);
        // Term k fills row k, so each column of the term matrix is contiguous. Later the row holds
        // column k of R up to the diagonal and the reflector after it.
        for (int64_t k = 0; k < mt; ++k)
            reflectors[std::size_t(k * n + i)] = terms[k];
    }

    double largestNorm = 0.0;
    for (int64_t k = 0; k < mt; ++k) {
        double* row = reflectors.data() + k * n;
        double nu = 0.0;
        for (int64_t i = k; i < n; ++i)
            nu = std::hypot(nu, row[i]);
        if (nu == 0.0)
            return false;
        const double alpha = row[k];
        // Taking the sign opposite to alpha avoids cancellation in alpha - beta. With alpha = 3
        // and nu = 5, beta is -5, the divisor 8 and tau 8 / 5 = 1.6.
        const double beta = alpha > 0.0 ? -nu : nu;
        const double scaleBy = alpha - beta;
        for (int64_t i = k + 1; i < n; ++i)
            row[i] /= scaleBy;
        tau[std::size_t(k)] = -(alpha - beta) / beta;
        row[k] = beta;
        largestNorm = std::max(largestNorm, nu);
        for (int64_t k2 = k + 1; k2 < mt; ++k2)
            reflect(row, tau[std::size_t(k)], k, n, reflectors.data() + k2 * n);
    }
    // A diagonal entry this small against the largest means a term that is nearly a combination of
    // the earlier ones at the nodes, and the solver divides by these entries.
    for (int64_t k = 0; k < mt; ++k)
        if (std::fabs(reflectors[std::size_t(k * n + k)]) <= 1e-12 * largestNorm)
            return false;

    dimension = n;
    matrix.assign(std::size_t(n * n), 0.0);
    double* a = matrix.data();
    fillKernelMatrix(a, n, kernel, epsilonSquared, nodeCount, order, nodesX, nodesY, smoothing,
                     weights);

    std::vector<double> t(static_cast<std::size_t>(n));
    std::vector<double> p(static_cast<std::size_t>(n));
    // Replaces A by H A H with a symmetric rank-two update: p = tau A t, then p less kappa t, then
    // A less t p^T + p t^T. This keeps to the upper triangle and costs about n^2 per term, not
    // n^3.
    for (int64_t k = 0; k < mt; ++k) {
        const double* v = reflectors.data() + k * n;
        for (int64_t i = 0; i < n; ++i)
            t[std::size_t(i)] = i < k ? 0.0 : (i == k ? 1.0 : v[i]);
        std::fill(p.begin(), p.end(), 0.0);
        for (int64_t i = 0; i < n; ++i) {
            const double* ri = a + i * n;
            const double ti = t[std::size_t(i)];
            double sum = p[std::size_t(i)] + ri[i] * ti;
            for (int64_t j = i + 1; j < n; ++j) {
                sum += ri[j] * t[std::size_t(j)];
                p[std::size_t(j)] += ri[j] * ti;
            }
            p[std::size_t(i)] = sum;
        }
        const double tk = tau[std::size_t(k)];
        double pt = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            p[std::size_t(i)] *= tk;
            pt += p[std::size_t(i)] * t[std::size_t(i)];
        }
        const double kappa = 0.5 * tk * pt;
        for (int64_t i = 0; i < n; ++i)
            p[std::size_t(i)] -= kappa * t[std::size_t(i)];
        const double* w = p.data();
        for (int64_t i = 0; i < n; ++i) {
            double* ri = a + i * n;
            const double ti = t[std::size_t(i)];
            const double wi = w[i];
            for (int64_t j = std::max(i, k); j < n; ++j)
                ri[j] -= ti * w[j] + wi * t[std::size_t(j)];
        }
    }

    const int64_t nb = n - mt;
    double* b = a + mt * n + mt;
    double trace = 0.0;
    for (int64_t i = 0; i < nb; ++i)
        trace += b[i * n + i];
    // A definite block has a trace of its own sign, so a negative definite one is negated for
    // Cholesky and sign remembers this for the right-hand side.
    sign = trace < 0.0 ? -1.0 : 1.0;
    if (sign < 0.0)
        for (int64_t i = 0; i < nb; ++i)
            for (int64_t j = i; j < nb; ++j)
                b[i * n + j] = -b[i * n + j];
    if (!factorCholesky(b, nb, n)) {
        matrix.clear();
        return false;
    }
    return true;
}

void SplineSystem::applyReflectors(double* b, bool forward) const
{
    const int64_t n = nodeCount;
    for (int64_t step = 0; step < termCount; ++step) {
        // Forward order gives Q^T b and backward order Q b, since each reflection is its own
        // inverse.
        const int64_t k = forward ? step : termCount - 1 - step;
        reflect(reflectors.data() + k * n, tau[std::size_t(k)], k, n, b);
    }
}

void SplineSystem::solveDirect(double* c, double* d, const double* f, const double* g) const
{
    const int32_t n = nodeCount;
    std::vector<double> b(static_cast<std::size_t>(dimension));
    std::copy(f, f + n, b.begin());
    std::copy(g, g + termCount, b.begin() + n);
    solveSymmetricIndefinite(matrix.data(), dimension, dimension, pivots.data(), b.data());
    std::copy(b.begin(), b.begin() + n, c);
    std::copy(b.begin() + n, b.end(), d);
}

// With c = Q (y, u), the constraint gives y from R^T y = g, the lower rows give u by Cholesky and
// the upper rows give d by back substitution in R. The order is fixed, because each part feeds the
// next.
void SplineSystem::solveNullSpace(double* c, double* d, const double* f, const double* g) const
{
    const int64_t n = nodeCount;
    const int64_t mt = termCount;
    const double* a = matrix.data();
    auto r = [this, n](int64_t row, int64_t col) {  // R(row, col), row <= col
        return reflectors[std::size_t(col * n + row)];
    };
    auto sym = [a, n](int64_t i, int64_t j) { return i <= j ? a[i * n + j] : a[j * n + i]; };

    std::vector<double> fh(f, f + n);
    applyReflectors(fh.data(), true);

    std::vector<double> y(static_cast<std::size_t>(mt));
    for (int64_t k = 0; k < mt; ++k) {
        double s = g[k];
        for (int64_t j = 0; j < k; ++j)
            s -= r(j, k) * y[std::size_t(j)];
        y[std::size_t(k)] = s / r(k, k);
    }

    std::vector<double> yu(static_cast<std::size_t>(n));
    double* u = yu.data() + mt;
    for (int64_t i = 0; i < n - mt; ++i) {
        double s = fh[std::size_t(mt + i)];
        // Moves the known y part to the right side. The coupling block lies outside the negated
        // and factored one, so it still has its original sign.
        for (int64_t j = 0; j < mt; ++j)
            s -= a[j * n + mt + i] * y[std::size_t(j)];
        u[i] = sign * s;
    }
    solveCholesky(a + mt * n + mt, n - mt, n, u);

    std::vector<double> e(static_cast<std::size_t>(mt));
    for (int64_t k = 0; k < mt; ++k) {
        double s = fh[std::size_t(k)];
        for (int64_t j = 0; j < mt; ++j)
            s -= sym(k, j) * y[std::size_t(j)];
        for (int64_t i = 0; i < n - mt; ++i)
            s -= a[k * n + mt + i] * u[i];
        e[std::size_t(k)] = s;
    }
    for (int64_t k = mt - 1; k >= 0; --k) {
        double s = e[std::size_t(k)];
        for (int64_t j = k + 1; j < mt; ++j)
            s -= r(k, j) * d[j];
        d[k] = s / r(k, k);
    }

    std::copy(y.begin(), y.end(), yu.begin());
    applyReflectors(yu.data(), false);
    std::copy(yu.begin(), yu.end(), c);
}

void SplineSystem::solve(double* c, double* d, const double* f, const double* g) const
{
    if (nullSpace)
        solveNullSpace(c, d, f, g);
    else
        solveDirect(c, d, f, g);
}

double SplineSystem::smoothingTerm(int32_t i) const
{
    return smoothingDiagonal(kernel, order, smoothing, weights, i);
}

void SplineSystem::residual(double* r, double* s, const double* x, const double* f,
                            const double* g) const
{
    const int32_t n = nodeCount;
    const int32_t mt = termCount;
    const bool smoothed = smoothingApplies(kernel, smoothing);
    for (int32_t i = 0; i < n; ++i) {
        // Evaluates the surface at the node afresh, since the matrix has been overwritten by its
        // factors. The smoothing is part of that matrix, so it has to be added here.
        double v = evaluateRbf(kernel, epsilonSquared, order, mt > 0, n, nodesX, nodesY, x,
                               nodesX[i], nodesY[i]);
        if (smoothed)
            v = v + smoothingTerm(i) * x[i];
        r[i] = f[i] - v;
    }
    if (mt == 0)
        return;
    double sums[136] = {};
    double terms[136];
    for (int32_t i = 0; i < n; ++i) {
        polynomialTerms(terms, order, nodesX[i], nodesY[i]);
        for (int32_t k = 0; k < mt; ++k)
            sums[k] += x[i] * terms[k];
    }
    for (int32_t k = 0; k < mt; ++k)
        s[k] = g[k] - sums[k];
}

// x receives n weights and then mt polynomial coefficients. The result is the largest absolute
// residual of the x that is kept, or infinity if a residual is not finite.
double SplineSystem::solveRefined(double* x, const double* z) const
{
    const int32_t n = nodeCount;
    const int32_t mt = termCount;
    const std::size_t total = std::size_t(n) + std::size_t(mt);
    const std::vector<double> zeros(std::size_t(mt), 0.0);
    std::vector<double> rs(total);
    solve(x, x + n, z, zeros.data());
    residual(rs.data(), rs.data() + n, x, z, zeros.data());
    double rho = residualNorm(rs.data(), n, rs.data() + n, mt);

    std::vector<double> delta(total);
    std::vector<double> candidate(total);
    std::vector<double> rsCandidate(total);
    int accepted = 0;
    while (rho > 0.0 && accepted < 2) {
        solve(delta.data(), delta.data() + n, rs.data(), rs.data() + n);
        for (std::size_t i = 0; i < total; ++i)
            candidate[i] = x[i] + delta[i];
        residual(rsCandidate.data(), rsCandidate.data() + n, candidate.data(), z, zeros.data());
        const double rhoCandidate =
            residualNorm(rsCandidate.data(), n, rsCandidate.data() + n, mt);
        // Only a strictly smaller residual is accepted, so a correction cannot make x worse by
        // this measure; at most two are made.
        if (!(rhoCandidate < rho))
            break;
        std::copy(candidate.begin(), candidate.end(), x);
        rs.swap(rsCandidate);
        rho = rhoCandidate;
        ++accepted;
    }
    return rho;
}

void solveSplineCoefficients(double* coefficients, int32_t kernel, double eps2, bool polynomial,
                             const double* xs, const double* ys, const double* z, int32_t n,
                             int32_t m, float lambda, const float* weights)
{
    const int32_t mt = polynomial ? polynomialTermCount(m) : 0;
    const std::size_t total = std::size_t(n) + std::size_t(mt);
    bool usedNullSpace = false;
    double rho1 = 0.0;
    {
        const SplineSystem system(kernel, eps2, polynomial, xs, ys, n, m, lambda, weights);
        usedNullSpace = system.nullSpace;
        rho1 = system.solveRefined(coefficients, z);
    }
    double zeta = 0.0;
    for (int32_t i = 0; i < n; ++i)
        zeta = std::max(zeta, std::fabs(z[i]));
    // The tolerance is relative to the largest value: with values up to 200 it is 2e-7. A second,
    // cubic-time factorisation is tried up to 1500 nodes and replaces the first result if its
    // residual is smaller.
    if (usedNullSpace && rho1 > 1e-9 * zeta && n <= 1500) {
        try {
            const SplineSystem direct(kernel, eps2, polynomial, xs, ys, n, m, lambda, weights,
                                      false);
            std::vector<double> second(total);
            const double rho2 = direct.solveRefined(second.data(), z);
            if (rho1 > rho2)
                std::copy(second.begin(), second.end(), coefficients);
        } catch (const Error&) {
            // The null-space solution stands.
        }
    }
    // Catches overflow and NaN that passed the factorisation's own tests; the coefficients are
    // already written when this throws.
    for (std::size_t i = 0; i < total; ++i)
        if (!std::isfinite(coefficients[i]))
            throw Error(kSingular);
}

} // namespace kvra
