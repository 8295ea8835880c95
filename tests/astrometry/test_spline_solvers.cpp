/*
 * Checks the dense symmetric solvers and the spline system built on them by putting solutions back
 * into equations assembled separately, not by comparing them with stored answers. Matrices with
 * known eigenvalue bounds go through a factor call and then a solve call, which share the
 * overwritten matrix and, for the indefinite solver, the pivot list. The later tests build kernel
 * and polynomial equations from scattered nodes and hold the null-space and direct methods to the
 * same error limit. Singular, indefinite and non-finite input must be reported by a false return
 * or an Error.
 */
#include "astrometry/astrometry_error.h"
#include "astrometry/rbf_kernels.h"
#include "astrometry/spline_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kvra;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A dense symmetric matrix kept whole for reference products; `stored` is
// its upper triangle in a row length wider than n, with NaN below the
// diagonal and in the padding, so a solver that reads them fails.
struct SymmetricCase {
    int64_t n = 0;
    // Distance between the starts of two rows in `stored`; `full` is packed with rows of n.
    int64_t ld = 0;
    std::vector<double> full;
    std::vector<double> stored;
};

SymmetricCase store(int64_t n, const std::vector<double>& full)
{
    SymmetricCase c;
    c.n = n;
    // Three padding elements per row make a solver that steps by n instead of ld pick up wrong
    // entries or NaN.
    c.ld = n + 3;
    c.full = full;
    c.stored.assign(std::size_t(n * c.ld), kNaN);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i; j < n; ++j)
            c.stored[std::size_t(i * c.ld + j)] = full[std::size_t(i * n + j)];
    return c;
}

// Q D Q^T with Q a product of random reflections and |D| in [1, 10]: a
// well-conditioned symmetric matrix, indefinite unless `definite`.
std::vector<double> wellConditioned(std::mt19937_64& rng, int64_t n, bool definite)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(std::size_t(n * n), 0.0);
    // The diagonal holds the eigenvalues, with magnitudes from 1 to 10. A definite matrix draws no
    // random sign, since the test of `definite` comes first and ends the condition.
    for (int64_t i = 0; i < n; ++i) {
        const double mag = 1.0 + 9.0 * std::fabs(u(rng));
        a[std::size_t(i * n + i)] = (definite || u(rng) > 0.0) ? mag : -mag;
    }
    // Each reflection is orthogonal, so the eigenvalues survive and the condition number stays at
    // 10 or below while the entries fill in.
    for (int r = 0; r < 3; ++r) {
        std::vector<double> v(static_cast<std::size_t>(n));
        double vv = 0.0;
        for (double& e : v) {
            e = u(rng);
            vv += e * e;
        }
        // a = H a H with H = I - 2 v v^T / vv
        for (int pass = 0; pass < 2; ++pass) {
            for (int64_t j = 0; j < n; ++j) {  // rows: a <- H a (columns of a)
                double s = 0.0;
                for (int64_t i = 0; i < n; ++i)
                    s += v[std::size_t(i)] * a[std::size_t(i * n + j)];
                // Subtracting (2 v^T a / vv) v from a column applies the reflection without
                // forming H. Doing this, transposing, and doing both again gives H a H, because a
                // and H are symmetric.
                s *= 2.0 / vv;
                for (int64_t i = 0; i < n; ++i)
                    a[std::size_t(i * n + j)] -= s * v[std::size_t(i)];
            }
            // transpose so the second pass applies H from the other side
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = i + 1; j < n; ++j)
                    std::swap(a[std::size_t(i * n + j)], a[std::size_t(j * n + i)]);
        }
    }
    for (int64_t i = 0; i < n; ++i)  // symmetrise the rounding
        for (int64_t j = i + 1; j < n; ++j)
            a[std::size_t(j * n + i)] = a[std::size_t(i * n + j)];
    return a;
}

// [[0, B], [B^T, 0]] with B well-conditioned: zero diagonal, so every pivot
// must be a 2 x 2 one.
std::vector<double> zeroDiagonal(std::mt19937_64& rng, int64_t half)
{
    const std::vector<double> b = wellConditioned(rng, half, false);
    // The eigenvalues of this block matrix are plus and minus the singular values of B, which lie
    // in [1, 10]. It is as well-conditioned as B although its diagonal is zero.
    const int64_t n = 2 * half;
    std::vector<double> a(std::size_t(n * n), 0.0);
    for (int64_t i = 0; i < half; ++i)
        for (int64_t j = 0; j < half; ++j) {
            a[std::size_t(i * n + half + j)] = b[std::size_t(i * half + j)];
            a[std::size_t((half + j) * n + i)] = b[std::size_t(i * half + j)];
        }
    return a;
}

// Largest error of A x - b relative to the largest entry of b. It needs the whole matrix, because
// factoring overwrites the stored triangle.
double relativeResidual(const std::vector<double>& full, int64_t n, const std::vector<double>& x,
                        const std::vector<double>& b)
{
    double r = 0.0, bn = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t j = 0; j < n; ++j)
            s += full[std::size_t(i * n + j)] * x[std::size_t(j)];
        r = std::max(r, std::fabs(s - b[std::size_t(i)]));
        bn = std::max(bn, std::fabs(b[std::size_t(i)]));
    }
    return r / bn;
}

std::vector<double> randomVector(std::mt19937_64& rng, int64_t n)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double& e : b)
        e = u(rng);
    return b;
}

// The factor call works in place, and its output goes unchanged to the solve call together with
// the same n, ld and pivots.
TEST(SplineSolvers, BunchKaufmanSolvesWellConditionedSystems)
{
    std::mt19937_64 rng(101);
    struct Case {
        const char* what;
        int64_t n;
        bool zeroDiag;
    };
    const Case cases[] = {{"1", 1, false},        {"2", 2, false},         {"5", 5, false},
                          {"37", 37, false},      {"150", 150, false},     {"zero diag 2", 2, true},
                          {"zero diag 40", 40, true}, {"zero diag 130", 130, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t n = c.zeroDiag ? c.n : c.n;
        const std::vector<double> full =
            c.zeroDiag ? zeroDiagonal(rng, n / 2) : wellConditioned(rng, n, false);
        SymmetricCase s = store(n, full);
        std::vector<int32_t> piv(static_cast<std::size_t>(n));
        ASSERT_TRUE(factorSymmetricIndefinite(s.stored.data(), n, s.ld, piv.data()));
        if (c.zeroDiag) {
            // A negative entry marks a 2 x 2 block, and both rows of the block carry the same
            // value.
            EXPECT_LT(piv[0], 0);
            EXPECT_EQ(piv[0], piv[1]);
        }
        // Several right-hand sides share one factorisation, so a solve that disturbed the factor
        // or the pivots would fail on the next.
        for (int rhs = 0; rhs < 3; ++rhs) {
            const std::vector<double> b = randomVector(rng, n);
            // The solver takes the right-hand side in x and replaces it by the solution, so b is
            // kept for the residual.
            std::vector<double> x = b;
            solveSymmetricIndefinite(s.stored.data(), n, s.ld, piv.data(), x.data());
            EXPECT_LE(relativeResidual(full, n, x, b), 1e-12);
        }
    }
}

// A non-negative pivot is the zero-based row exchanged with the current one, so {0, 1} means no
// exchange. In the 2 x 2 cases both entries are -2, standing for row 1.
TEST(SplineSolvers, BunchKaufmanPivotChoiceAndEncoding)
{
    struct Case {
        const char* what;
        std::vector<double> full;  // 2 x 2
        std::vector<int32_t> pivots;
    };
    // The usual Bunch-Kaufman constant is about 0.64. In the second case 1 is below 0.64 * 2, but
    // the other diagonal entry, 10, is large enough to be swapped in. In the last case both
    // diagonal entries are below 0.64 * 5, so the two rows are eliminated together.
    const Case cases[] = {
        {"diagonal dominant: no interchange", {4, 1, 1, 3}, {0, 1}},
        {"large second diagonal: interchange", {1, 2, 2, 10}, {1, 1}},
        {"zero diagonal: 2x2 with row 1", {0, 1, 1, 0}, {-2, -2}},
        {"small diagonals: 2x2", {1, 5, 5, 1}, {-2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymmetricCase s = store(2, c.full);
        // Filling with 99, which is no valid row here, exposes an entry the factorisation leaves
        // unset.
        std::vector<int32_t> piv(2, 99);
        ASSERT_TRUE(factorSymmetricIndefinite(s.stored.data(), 2, s.ld, piv.data()));
        EXPECT_EQ(piv, c.pivots);
        std::vector<double> x{1.0, -2.0};
        const std::vector<double> b = x;
        solveSymmetricIndefinite(s.stored.data(), 2, s.ld, piv.data(), x.data());
        EXPECT_LE(relativeResidual(c.full, 2, x, b), 1e-15);
    }
}

TEST(SplineSolvers, SingularMatricesAreReported)
{
    struct Case {
        const char* what;
        int64_t n;
        std::vector<double> full;
    };
    // Small integers make the elimination exact, so the last pivot is truly zero and not a
    // rounding remainder. For the rank-one matrix Cholesky finds 4 - 2 * 2 = 0, and the all-ones
    // matrix gives 1 - 1 * 1 = 0.
    const Case cases[] = {
        {"zero", 2, {0, 0, 0, 0}},
        {"rank one, exact elimination", 2, {1, 2, 2, 4}},
        {"all ones", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"zero last row", 3, {2, 1, 0, 1, 3, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymmetricCase s = store(c.n, c.full);
        std::vector<int32_t> piv(static_cast<std::size_t>(c.n));
        EXPECT_FALSE(factorSymmetricIndefinite(s.stored.data(), c.n, s.ld, piv.data()));
        // The failed attempt above may have changed its matrix, so Cholesky gets a fresh copy.
        SymmetricCase t = store(c.n, c.full);
        EXPECT_FALSE(factorCholesky(t.stored.data(), c.n, t.ld));
    }
}

TEST(SplineSolvers, SwapInterchangesRowsAndColumnsOfTheUpperTriangle)
{
    std::mt19937_64 rng(5);
    const int64_t n = 7;
    const std::vector<double> full = wellConditioned(rng, n, false);
    // The pairs cover the two ends, adjacent rows, a pair inside the matrix and a swap of a row
    // with itself, which must change nothing.
    for (const auto& pq : {std::pair<int64_t, int64_t>{0, 6}, {2, 3}, {1, 5}, {4, 4}}) {
        SymmetricCase s = store(n, full);
        swapSymmetric(s.stored.data(), s.ld, 0, pq.first, pq.second);
        // The swapped matrix at (i, j) must equal the original at (perm[i], perm[j]). That can
        // point below the diagonal: after swapping 2 and 3, entry (2, 3) comes from (3, 2). `full`
        // is exactly symmetric, so the mirrored entry serves.
        std::vector<int64_t> perm(static_cast<std::size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            perm[std::size_t(i)] = i;
        std::swap(perm[std::size_t(pq.first)], perm[std::size_t(pq.second)]);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = i; j < n; ++j)
                EXPECT_EQ(s.stored[std::size_t(i * s.ld + j)],
                          full[std::size_t(perm[std::size_t(i)] * n + perm[std::size_t(j)])])
                    << pq.first << "," << pq.second << " at " << i << "," << j;
    }
}

TEST(SplineSolvers, CholeskySolvesDefiniteSystemsAcrossPanelAndTileEdges)
{
    std::mt19937_64 rng(77);
    // The sizes lie just below, at and just above 4 and 64. 129 is two blocks of 64 and one row
    // more, and 520 is eight blocks and a remainder of 8.
    for (int64_t n : {1, 3, 4, 5, 63, 64, 65, 129, 520}) {
        SCOPED_TRACE(n);
        const std::vector<double> full = wellConditioned(rng, n, true);
        SymmetricCase s = store(n, full);
        ASSERT_TRUE(factorCholesky(s.stored.data(), n, s.ld));
        const std::vector<double> b = randomVector(rng, n);
        std::vector<double> x = b;
        solveCholesky(s.stored.data(), n, s.ld, x.data());
        EXPECT_LE(relativeResidual(full, n, x, b), 1e-12);
    }
}

// A Cholesky factor exists just for a positive definite matrix, so an indefinite one must produce
// a bad pivot somewhere, not necessarily at the start.
TEST(SplineSolvers, CholeskyRefusesIndefiniteAndNonFinitePivots)
{
    std::mt19937_64 rng(78);
    struct Case {
        const char* what;
        std::vector<double> full;
    };
    std::vector<double> indefinite = wellConditioned(rng, 70, false);
    // NaN fails a test for being positive, but infinity passes it, so a finite check is needed
    // too. Each of the small matrices has its bad value in the very first pivot.
    const Case cases[] = {
        {"negative first", {-1, 0, 0, 1}},
        {"NaN", {kNaN, 0, 0, 1}},
        {"infinite", {std::numeric_limits<double>::infinity(), 0, 0, 1}},
        {"indefinite 70", indefinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four entries mean a 2 x 2 matrix; the only other case here has 70 rows.
        const int64_t n = c.full.size() == 4 ? 2 : 70;
        SymmetricCase s = store(n, c.full);
        EXPECT_FALSE(factorCholesky(s.stored.data(), n, s.ld));
    }
}

// The residual comes in two pieces, and the norm is the largest magnitude over both. A plain
// maximum can skip NaN because comparisons with it are false, so NaN has to be turned into
// infinity. Two empty pieces give zero.
TEST(SplineSolvers, ResidualNormIsTheLargestMagnitudeOrInfinity)
{
    const double r[3] = {0.5, -2.0, 1.0};
    const double s[2] = {1.5, -0.25};
    EXPECT_EQ(residualNorm(r, 3, s, 2), 2.0);
    const double bad[2] = {1.0, kNaN};
    EXPECT_EQ(residualNorm(r, 3, bad, 2), std::numeric_limits<double>::infinity());
    EXPECT_EQ(residualNorm(r, 0, s, 0), 0.0);
}

// ---- the bordered spline system -------------------------------------------------

struct Problem {
    // Node positions and the values to interpolate; entry i of each vector belongs to node i.
    std::vector<double> x, y, z;
    int32_t n() const { return int32_t(x.size()); }
};

// Coordinates within 0.7 of zero keep each node inside the unit disc, since 0.7 * sqrt(2) is about
// 0.99. The sine in the values keeps a low-order polynomial from fitting them exactly.
Problem unitDiscNodes(uint32_t seed, int n)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.7, 0.7);
    Problem p;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        p.x.push_back(x);
        p.y.push_back(y);
        p.z.push_back(std::sin(3.0 * x) + y * y);
    }
    return p;
}

// Normwise backward error of x in the dense bordered system built here from
// the kernel row and polynomial primitives.
double borderedBackwardError(const Problem& p, int32_t kernel, double eps2, int32_t m,
                             bool polynomial, float lambda, const float* w,
                             const std::vector<double>& x)
{
    const int32_t n = p.n();
    // Unknowns are ordered as n kernel coefficients followed by mt polynomial coefficients.
    // Without the polynomial the border vanishes and the system is the kernel matrix alone.
    const int32_t mt = polynomial ? polynomialTermCount(m) : 0;
    const int32_t d = n + mt;
    std::vector<double> k(std::size_t(d) * std::size_t(d), 0.0);
    std::vector<double> row(static_cast<std::size_t>(n));
    std::vector<double> t(36);
    const int32_t base = baseKernel(kernel);
    // The variable-order kernel changes sign with odd m, so the smoothing term has to change with
    // it or it would work against the kernel.
    const double sigma = (base == VariableOrder && m % 2 == 1) ? -1.0 : 1.0;
    for (int32_t i = 0; i < n; ++i) {
        fillKernelRow(base, n, p.x.data(), p.y.data(), p.x[std::size_t(i)], p.y[std::size_t(i)],
                      eps2, m, row.data());
        for (int32_t j = 0; j < n; ++j)
            k[std::size_t(i * d + j)] = row[std::size_t(j)];
        // Smoothing affects just the diagonal and is divided by the node's weight, with 1 used
        // when no weights are given. Kernels with a base number above 1 ignore it.
        if (lambda > 0 && base <= 1)
            k[std::size_t(i * d + i)] += double(lambda) / (w ? double(w[i]) : 1.0) * sigma;
        if (mt > 0) {
            polynomialTerms(t.data(), m, p.x[std::size_t(i)], p.y[std::size_t(i)]);
            // Each polynomial term fills a column on the right and the matching row below; the
            // corner where the two borders meet stays zero.
            for (int32_t c = 0; c < mt; ++c) {
                k[std::size_t(i * d + n + c)] = t[std::size_t(c)];
                k[std::size_t((n + c) * d + i)] = t[std::size_t(c)];
            }
        }
    }
    double rmax = 0.0, kmax = 0.0, xmax = 0.0, bmax = 0.0;
    for (int32_t i = 0; i < d; ++i) {
        double s = 0.0, rowSum = 0.0;
        for (int32_t j = 0; j < d; ++j) {
            s += k[std::size_t(i * d + j)] * x[std::size_t(j)];
            rowSum += std::fabs(k[std::size_t(i * d + j)]);
        }
        // The extra equations have zero on the right: the kernel coefficients must be orthogonal
        // to the polynomial terms.
        const double b = i < n ? p.z[std::size_t(i)] : 0.0;
        rmax = std::max(rmax, std::fabs(s - b));
        kmax = std::max(kmax, rowSum);
        xmax = std::max(xmax, std::fabs(x[std::size_t(i)]));
        bmax = std::max(bmax, std::fabs(b));
    }
    // Dividing by the size of the matrix times the solution, plus the right-hand side, makes the
    // measure independent of conditioning. A stable solver stays near rounding level even where
    // the kernel matrix is nearly singular.
    return rmax / (kmax * xmax + bmax);
}

TEST(SplineSolvers, BothMethodsSolveTheBorderedSystem)
{
    const Problem p = unitDiscNodes(3, 120);
    struct Case {
        const char* what;
        int32_t kernel;
        double eps2;
        int32_t m;
        float lambda;
        double sign;
    };
    // The last column is the factor that makes the kernel positive definite once polynomials are
    // projected out. It is -1 for odd variable order and for the multiquadrics.
    const Case cases[] = {
        {"thin plate", ThinPlateSpline, 0.0, 2, 0.0f, 1.0},
        {"thin plate order 4", ThinPlateSpline, 0.0, 4, 0.0f, 1.0},
        {"thin plate smoothed", ThinPlateSpline, 0.0, 2, 0.01f, 1.0},
        {"variable order 3", VariableOrder, 0.0, 3, 0.0f, -1.0},
        {"variable order 3 smoothed", VariableOrder, 0.0, 3, 0.01f, -1.0},
        {"variable order 4", VariableOrder, 0.0, 4, 0.0f, 1.0},
        {"multiquadric", Multiquadric, 25.0, 2, 0.0f, -1.0},
        {"gaussian", Gaussian, 25.0, 2, 0.0f, 1.0},
        {"inverse multiquadric", InverseMultiquadric, 25.0, 3, 0.0f, 1.0},
        {"variant 102", DDMMultiquadric, 25.0, 2, 0.0f, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t mt = polynomialTermCount(c.m);
        // The solution has one slot per node and one per polynomial term: 120 + 3 for order 2.
        std::vector<double> x(std::size_t(p.n() + mt));
        const SplineSystem ns(c.kernel, c.eps2, true, p.x.data(), p.y.data(), p.n(), c.m, c.lambda,
                              nullptr);
        EXPECT_TRUE(ns.nullSpace);
        EXPECT_EQ(ns.sign, c.sign);
        EXPECT_EQ(ns.kernel, baseKernel(c.kernel));
        const double rho = ns.solveRefined(x.data(), p.z.data());
        EXPECT_LE(borderedBackwardError(p, c.kernel, c.eps2, c.m, true, c.lambda, nullptr, x),
                  1e-13);
        // The returned norm is that of the final solution's residual.
        std::vector<double> r(std::size_t(p.n() + mt));
        // The right-hand side is passed in two pieces, node values and these zeros for the
        // polynomial equations.
        const std::vector<double> zeros(std::size_t(mt), 0.0);
        ns.residual(r.data(), r.data() + p.n(), x.data(), p.z.data(), zeros.data());
        // Exact equality holds only if the returned norm was computed from the x handed back, not
        // from the one before a last correction.
        EXPECT_EQ(rho, residualNorm(r.data(), p.n(), r.data() + p.n(), mt));

        // The trailing false turns off the null-space method for a system that otherwise
        // qualifies, so both methods face the same equations and the same limit.
        const SplineSystem direct(c.kernel, c.eps2, true, p.x.data(), p.y.data(), p.n(), c.m,
                                  c.lambda, nullptr, false);
        EXPECT_FALSE(direct.nullSpace);
        std::vector<double> xd(x.size());
        direct.solveRefined(xd.data(), p.z.data());
        EXPECT_LE(borderedBackwardError(p, c.kernel, c.eps2, c.m, true, c.lambda, nullptr, xd),
                  1e-13);
    }
}

TEST(SplineSolvers, MethodChoiceFollowsTheShapeOfTheSystem)
{
    const Problem p = unitDiscNodes(4, 30);
    {  // no polynomial: direct, and the thin-plate zero diagonal starts with a 2x2 pivot
        const SplineSystem s(ThinPlateSpline, 0.0, false, p.x.data(), p.y.data(), p.n(), 2, 0.0f,
                             nullptr);
        EXPECT_FALSE(s.nullSpace);
        // The order argument is still 2 here, but without the polynomial it adds no equations, so
        // the dimension is the node count.
        EXPECT_EQ(s.dimension, 30);
        EXPECT_LT(s.pivots[0], 0);
    }
    {  // N = M: direct
        // Only the first three nodes are passed, as many as an order 2 polynomial has terms.
        // Nothing remains once the polynomial is projected out, and the dimension is 3 + 3 = 6.
        const SplineSystem s(ThinPlateSpline, 0.0, true, p.x.data(), p.y.data(), 3, 2, 0.0f,
                             nullptr);
        EXPECT_FALSE(s.nullSpace);
        EXPECT_EQ(s.dimension, 6);
    }
    {  // nodes on one line: dependent polynomial columns, the null space refuses
        // With y = 0.25 x the column of y is a multiple of the column of x, so the three
        // polynomial columns have rank two.
        std::vector<double> lx, ly;
        for (int i = 0; i < 10; ++i) {
            lx.push_back(-0.5 + 0.1 * i);
            ly.push_back(0.25 * (-0.5 + 0.1 * i));
        }
        // Starting from true means the test passes in just two ways: the constructor chose the
        // direct method, or it threw Error.
        bool nullSpace = true;
        try {
            const SplineSystem s(ThinPlateSpline, 0.0, true, lx.data(), ly.data(), 10, 2, 0.0f,
                                 nullptr);
            nullSpace = s.nullSpace;
        } catch (const Error&) {
            nullSpace = false;  // the direct method may find the system singular
        }
        EXPECT_FALSE(nullSpace);
    }
}

TEST(SplineSolvers, SmoothingDiagonalSignAndWeights)
{
    const Problem p = unitDiscNodes(6, 5);
    const float w[5] = {1.0f, 2.0f, 4.0f, 0.5f, 8.0f};
    struct Case {
        int32_t kernel;
        int32_t m;
        double sign;  // 0: smoothing ignored
    };
    // The set covers both signs of the smoothing term and one kernel that must ignore it.
    for (const Case c : {Case{ThinPlateSpline, 2, 1.0}, Case{VariableOrder, 3, -1.0},
                         Case{VariableOrder, 2, 1.0}, Case{Gaussian, 2, 0.0}}) {
        SCOPED_TRACE(c.kernel * 10 + c.m);
        std::vector<double> plain(25, 0.0), smoothed(25, 0.0);
        fillKernelMatrix(plain.data(), 5, c.kernel, 2.0, 5, c.m, p.x.data(), p.y.data(), 0.0f,
                         nullptr);
        fillKernelMatrix(smoothed.data(), 5, c.kernel, 2.0, 5, c.m, p.x.data(), p.y.data(), 0.5f, w);
        for (int i = 0; i < 5; ++i)
            for (int j = i; j < 5; ++j) {
                // The weights are powers of two, so 0.5 / w is exact: 0.5, 0.25, 0.125, 1 and
                // 0.0625. A single rounded addition remains, which is why the results can be
                // compared for equality.
                const double expect = plain[std::size_t(i * 5 + j)] +
                                      (i == j ? c.sign * 0.5 / double(w[i]) : 0.0);
                EXPECT_EQ(smoothed[std::size_t(i * 5 + j)], expect) << i << "," << j;
            }
    }
}

TEST(SplineSolvers, DriverReportsSingularAndNonFiniteSystems)
{
    const Problem p = unitDiscNodes(8, 12);
    // Room for 12 kernel coefficients and the 3 polynomial terms of order 2; the first call below
    // uses no polynomial.
    std::vector<double> coeffs(15);
    // A flat Gaussian (eps2 = 0) makes every kernel entry 1: rank one.
    try {
        solveSplineCoefficients(coeffs.data(), Gaussian, 0.0, false, p.x.data(), p.y.data(),
                                p.z.data(), p.n(), 2, 0.0f, nullptr);
        // Reached when the call returned normally. Without it a missing error would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "SurfaceSpline: singular system: the nodes do not define a spline.");
    }
    Problem bad = p;
    // The NaN is in the values and not in the node positions, so the matrix itself is sound and
    // the refusal cannot come from factoring it.
    bad.z[4] = kNaN;
    EXPECT_THROW(solveSplineCoefficients(coeffs.data(), ThinPlateSpline, 0.0, true, bad.x.data(),
                                         bad.y.data(), bad.z.data(), bad.n(), 2, 0.0f, nullptr),
                 Error);
    // A sound system goes through and satisfies its equations.
    solveSplineCoefficients(coeffs.data(), ThinPlateSpline, 0.0, true, p.x.data(), p.y.data(),
                            p.z.data(), p.n(), 2, 0.0f, nullptr);
    // The coefficients are judged against equations assembled apart from the driver, so a mistake
    // in its own matrix would show here.
    EXPECT_LE(borderedBackwardError(p, ThinPlateSpline, 0.0, 2, true, 0.0f, nullptr, coeffs), 1e-13);
}

} // namespace
