#include "astrometry/rbf_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kvra;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One kernel value between a node at (d, 0) and the origin; the kernels see
// r2 = d * d exactly.
double phi(int32_t base, double d, double eps2 = 0.0, int32_t m = 2)
{
    const double x = d, y = 0.0;
    double out = -1.0;
    fillKernelRow(base, 1, &x, &y, 0.0, 0.0, eps2, m, &out);
    return out;
}

TEST(RbfKernels, BaseCodesOfTheVariants)
{
    const int32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},   {4, 4},    {5, 5},
                                {100, 0}, {101, 1}, {102, 3}, {103, 103}, {6, 6}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(baseKernel(c[0]), c[1]) << c[0];
}

// The inline logarithm and exponential against the C library across the
// range the kernels meet: relative error within a few units in the last place.
TEST(RbfKernels, LogarithmicAndGaussianKernelsMatchTheLibraryFunctions)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> expo(-60.0, 60.0);
    // The logarithm has an absolute error of a few 1e-16 on the reduced range
    // plus rounding relative to its size.
    auto tpsTolerance = [](double r2) {
        return 0.5 * r2 * (3e-16 + 4e-16 * std::fabs(std::log(r2)));
    };
    for (int i = 0; i < 20000; ++i) {
        const double d = std::exp2(expo(rng) / 2.0);
        const double r2 = d * d;
        const double tps = 0.5 * r2 * std::log(r2);
        EXPECT_NEAR(phi(ThinPlateSpline, d), tps, tpsTolerance(r2)) << r2;
        const double eps2 = std::exp2(expo(rng) / 10.0);
        const double t = std::max(-eps2 * r2, -700.0);
        const double g = std::exp(t);
        EXPECT_NEAR(phi(Gaussian, d, eps2), g, 6e-16 * g) << r2 << " " << eps2;
    }
    // Around sqrt(2) (the reduction switches there) and at powers of two.
    for (double r2 : {1.4142135623730949, 1.4142135623730951, 1.4142135623730954,
                      0.7071067811865475, 1.0, 2.0, 0.5}) {
        const double d = std::sqrt(r2);
        const double exact = d * d;
        EXPECT_NEAR(phi(ThinPlateSpline, d), 0.5 * exact * std::log(exact), tpsTolerance(exact))
            << r2;
    }
}

TEST(RbfKernels, ValueAtTheNodeIsZeroOrOne)
{
    for (int32_t base = 0; base <= 5; ++base) {
        const double v = phi(base, 0.0, 2.5, 3);
        EXPECT_FALSE(std::isnan(v)) << base;
        EXPECT_EQ(v, base <= 1 ? 0.0 : 1.0) << base;
    }
    // The logarithm of 0 is the finite value of exponent field 0.
    EXPECT_EQ(phi(VariableOrder, 0.0, 0.0, 1), -709.0895657128241);
}

TEST(RbfKernels, VariableOrderRelations)
{
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(1e-3, 2.0);
    for (int i = 0; i < 2000; ++i) {
        const double d = u(rng);
        const double r2 = d * d;
        EXPECT_TRUE(sameBits(phi(VariableOrder, d, 0.0, 2), 2.0 * phi(ThinPlateSpline, d)));
        const double r4ln = r2 * r2 * std::log(r2);
        EXPECT_NEAR(phi(VariableOrder, d, 0.0, 3), r4ln,
                    r2 * r2 * (4e-16 + 6e-16 * std::fabs(std::log(r2))));
    }
}

TEST(RbfKernels, ShapedKernelsFormulasFloorAndFlatLimit)
{
    const double d = 0.61, r2 = d * d, e2 = 3.1;
    EXPECT_EQ(phi(Multiquadric, d, e2), std::sqrt(e2 * r2 + 1.0));
    EXPECT_EQ(phi(InverseMultiquadric, d, e2), 1.0 / std::sqrt(e2 * r2 + 1.0));
    EXPECT_EQ(phi(InverseQuadratic, d, e2), 1.0 / (e2 * r2 + 1.0));
    // The Gaussian never falls below e^-700 (a normal number).
    const double floor = phi(Gaussian, 2.0, 500.0);
    EXPECT_GT(floor, 0.0);
    EXPECT_TRUE(std::isnormal(floor));
    EXPECT_NEAR(floor, 9.86e-305, 0.01e-305);
    EXPECT_EQ(phi(Gaussian, 1e3, 1e6), floor);
    for (int32_t base = 2; base <= 5; ++base)
        EXPECT_EQ(phi(base, 11.0, 0.0), 1.0) << base;
    for (int32_t unknown : {6, 100, 101, 102, -3})
        EXPECT_EQ(phi(unknown, 0.5, 1.0), 0.0) << unknown;
}

// A plain loop that adds node i into partial sum i mod 8 and combines the
// sums in the fixed order must give the vectorised sum to the bit, for run
// lengths around the eight-node step.
TEST(RbfKernels, KernelSumFollowsTheFixedPartialSumOrder)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t base = 0; base <= 5; ++base) {
        for (int32_t n : {1, 7, 8, 9, 16, 17, 31}) {
            SCOPED_TRACE("base " + std::to_string(base) + " n " + std::to_string(n));
            const std::size_t count = static_cast<std::size_t>(n);
            std::vector<double> xs(count), ys(count), c(count), values(count);
            for (int32_t i = 0; i < n; ++i) {
                xs[std::size_t(i)] = u(rng);
                ys[std::size_t(i)] = u(rng);
                c[std::size_t(i)] = u(rng);
            }
            const double px = u(rng), py = u(rng), e2 = 1.7;
            const int32_t m = 3;
            fillKernelRow(base, n, xs.data(), ys.data(), px, py, e2, m, values.data());
            double p[8] = {};
            for (int32_t i = 0; i < n; ++i)
                p[i % 8] = p[i % 8] + c[std::size_t(i)] * values[std::size_t(i)];
            const double expected = ((p[4] + p[5]) + (p[6] + p[7])) + ((p[2] + p[3]) + (p[0] + p[1]));
            const double got =
                evaluateRbf(base, e2, m, false, n, xs.data(), ys.data(), c.data(), px, py);
            EXPECT_TRUE(sameBits(got, expected)) << got << " vs " << expected;
            // Each row entry equals the one-node value (vector lanes and the
            // scalar tail compute the same formula).
            for (int32_t i = 0; i < n; ++i) {
                double one = 0.0;
                fillKernelRow(base, 1, &xs[std::size_t(i)], &ys[std::size_t(i)], px, py, e2, m, &one);
                EXPECT_TRUE(sameBits(one, values[std::size_t(i)])) << i;
            }
        }
    }
}

TEST(RbfKernels, VariantCodesContributeNoKernelSum)
{
    const double xs[3] = {0.1, 0.5, -0.3}, ys[3] = {0.2, -0.4, 0.0};
    const double coeffs[6] = {1.0, 2.0, 3.0, 0.5, -1.0, 2.0};
    for (int32_t code : {100, 101, 102, 7})
        EXPECT_EQ(evaluateRbf(code, 1.0, 2, true, 3, xs, ys, coeffs, 0.3, 0.7),
                  evaluatePolynomial(coeffs + 3, 2, 0.3, 0.7))
            << code;
}

TEST(RbfKernels, PolynomialTermOrder)
{
    double t[36];
    polynomialTerms(t, 3, 2.0, 3.0);
    EXPECT_EQ(std::vector<double>(t, t + 6), (std::vector<double>{1, 2, 3, 4, 6, 9}));
    polynomialTerms(t, 8, 0.0, 0.0);
    EXPECT_EQ(t[0], 1.0);
    for (int k = 1; k < 36; ++k)
        EXPECT_EQ(t[k], 0.0) << k;
    polynomialTerms(t, 4, 2.0, 3.0);  // degree 3: x^3, x^2 y, x y^2, y^3
    EXPECT_EQ(std::vector<double>(t + 6, t + 10), (std::vector<double>{8, 12, 18, 27}));
    EXPECT_EQ(polynomialTermCount(8), 36);

    // The polynomial value is the running sum of coefficient times term.
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int32_t m = 1; m <= 8; ++m) {
        double d[36];
        for (double& v : d)
            v = u(rng);
        const double x = u(rng), y = u(rng);
        polynomialTerms(t, m, x, y);
        double sum = 0.0;
        for (int k = 0; k < polynomialTermCount(m); ++k)
            sum = sum + d[k] * t[k];
        EXPECT_TRUE(sameBits(evaluatePolynomial(d, m, x, y), sum)) << m;
    }
}

} // namespace
