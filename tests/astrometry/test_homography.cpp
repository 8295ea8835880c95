/*
 * Checks the fitting and applying of 3 x 3 projective maps and the two numerical helpers exposed
 * beside them. A known matrix produces target points, Homography::fromPoints must recover it from
 * the pairs, and rejected inputs are compared by exact message text. Point normalisation and the
 * singular value decomposition are called directly and judged by their defining properties, so
 * they need no table of expected numbers. The tests share just a constant matrix and two helpers,
 * so their order is free.
 */
#include "astrometry/astrometry_error.h"
#include "astrometry/homography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using kvra::Homography;
using kvra::Matrix3x3;
using kvra::PlanePoint;

// A projective map of a 6000 x 4000 image onto projection-plane degrees:
// rotation, scale and a mild perspective; h8 = 1.
const Matrix3x3 kKnown{2.1e-4, -3.3e-5, -0.61, 3.1e-5, 2.05e-4, -0.42, 1.7e-6, -2.4e-6, 1.0};

// Leaves valid at false, which is enough because apply works without it. At (0, 0) the denominator
// is h8 = 1, so the result is the third column, (-0.61, -0.42).
PlanePoint applyKnown(double x, double y)
{
    Homography h;
    h.h = kKnown;
    return h.apply(x, y);
}

// Gives an empty string when nothing was thrown, so a fit that wrongly succeeds also fails the
// comparison with a message.
std::string errorOf(const std::vector<PlanePoint>& a, const std::vector<PlanePoint>& b)
{
    try {
        Homography::fromPoints(a, b);
    } catch (const kvra::Error& e) {
        return e.what();
    }
    return "";
}

TEST(Homography, ApplyIsTheProjectiveFormula)
{
    Homography h;
    EXPECT_FALSE(h.valid);
    const PlanePoint id = h.apply(3.5, -2.0);
    EXPECT_EQ(id.x, 3.5);
    EXPECT_EQ(id.y, -2.0);
    // Elements are stored row by row. The quotients are exact in binary, 13 / 4 = 3.25 and 34 / 4
    // = 8.5, so plain equality holds.
    h.h = {1, 2, 3, 4, 5, 6, 0.5, 0.25, 2};
    const PlanePoint p = h.apply(2.0, 4.0);  // w = 1 + 1 + 2 = 4
    EXPECT_EQ(p.x, (2.0 + 8.0 + 3.0) / 4.0);
    EXPECT_EQ(p.y, (8.0 + 20.0 + 6.0) / 4.0);
}

TEST(Homography, FourExactPairsGiveTheMapBack)
{
    const std::vector<PlanePoint> from{{100, 200}, {5900, 150}, {5800, 3900}, {250, 3700}};
    std::vector<PlanePoint> to;
    for (const PlanePoint& p : from)
        to.push_back(applyKnown(p.x, p.y));
    const Matrix3x3 h = Homography::fromPoints(from, to);
    // A projective matrix is defined only up to a factor. Fixing the last element at 1 makes the
    // comparison by element below meaningful.
    EXPECT_EQ(h[8], 1.0);
    // The tolerance is relative with a floor: about 6e-13 for the offset -0.61, and about 1e-15
    // for the perspective term 1.7e-6, where a purely relative bound would be 1.7e-18.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(h[std::size_t(i)], kKnown[std::size_t(i)], 1e-12 * (std::fabs(kKnown[std::size_t(i)]) + 1e-3))
            << i;
}

TEST(Homography, TwoHundredNoisyPairsRecoverTheMap)
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> ux(0.0, 6000.0), uy(0.0, 4000.0);
    std::normal_distribution<double> noise(0.0, 1e-6);  // degrees, about 4 mas
    std::vector<PlanePoint> from, to;
    for (int i = 0; i < 200; ++i) {
        const double x = ux(rng), y = uy(rng);
        const PlanePoint p = applyKnown(x, y);
        from.push_back({x, y});
        to.push_back({p.x + noise(rng), p.y + noise(rng)});
    }
    Homography h;
    h.h = Homography::fromPoints(from, to);
    double worst = 0.0;
    for (double x = 0.0; x <= 6000.0; x += 500.0)
        for (double y = 0.0; y <= 4000.0; y += 500.0) {
            const PlanePoint a = h.apply(x, y), b = applyKnown(x, y);
            worst = std::max(worst, std::hypot(a.x - b.x, a.y - b.y));
        }
    EXPECT_LT(worst, 1e-6);  // well inside the noise of one pair
    // A deviation of exactly zero would mean the noise never reached the fit.
    EXPECT_GT(worst, 0.0);
    // The inverse direction is found the same way.
    Homography back;
    back.h = Homography::fromPoints(to, from);
    // At roughly 2e-4 degrees per pixel, 1e-6 degrees of noise is about 0.005 pixel, so the bound
    // of 0.01 pixel leaves some room.
    const PlanePoint round = back.apply(h.apply(3000.0, 2000.0).x, h.apply(3000.0, 2000.0).y);
    EXPECT_NEAR(round.x, 3000.0, 1e-2);
    EXPECT_NEAR(round.y, 2000.0, 1e-2);
}

TEST(Homography, BadPointSetsFailWithTheirMessages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<PlanePoint> four{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::string lengths = "Homography: the two sets have different numbers of points.";
    const std::string few = "Homography: at least four points are needed.";
    const std::string coincide = "Homography: the points coincide or are not finite.";
    const std::string degenerate =
        "Homography: the points do not define a projective transformation.";
    struct Case {
        const char* what;
        std::vector<PlanePoint> from, to;
        const std::string& message;
    };
    // The unequal sets both have at least four points, so only the length rule can refuse them. In
    // "three on a line" the targets are the corners of a square, and an invertible projective map
    // cannot send collinear points there.
    const Case cases[] = {
        {"5 and 6", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}, {3, 3}}, lengths},
        {"three", {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}, few},
        {"from coincide", {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, four, coincide},
        {"to coincide", four, {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, coincide},
        {"NaN", {{0, 0}, {1, nan}, {1, 1}, {0, 1}}, four, coincide},
        {"infinity", four, {{0, 0}, {1, 0}, {inf, 1}, {0, 1}}, coincide},
        {"three on a line", {{0, 0}, {1, 1}, {2, 2}, {0, 1}}, four, degenerate},
        {"all on a line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 5}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {4, 4}}, degenerate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.from, c.to), c.message);
    }
}

TEST(Homography, NormalisationCentresAndScales)
{
    // The centroid is (20, 40). Four points lie 22.36 from it and one at 0, a mean of 17.89, so a
    // common scale of about 0.0791 brings the mean distance to sqrt(2).
    const std::vector<PlanePoint> pts{{10, 20}, {30, 20}, {30, 60}, {10, 60}, {20, 40}};
    std::vector<PlanePoint> out;
    const Matrix3x3 t = kvra::normalizePoints(pts, out);
    ASSERT_EQ(out.size(), pts.size());
    double sx = 0, sy = 0, sd = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        sx += out[i].x;
        sy += out[i].y;
        sd += std::hypot(out[i].x, out[i].y);
        EXPECT_DOUBLE_EQ(out[i].x, t[0] * pts[i].x + t[1] * pts[i].y + t[2]);
        EXPECT_DOUBLE_EQ(out[i].y, t[3] * pts[i].x + t[4] * pts[i].y + t[5]);
    }
    EXPECT_NEAR(sx, 0.0, 1e-12);
    EXPECT_NEAR(sy, 0.0, 1e-12);
    EXPECT_NEAR(sd / 5.0, std::sqrt(2.0), 1e-14);
    EXPECT_EQ(t[6], 0.0);
    EXPECT_EQ(t[7], 0.0);
    EXPECT_EQ(t[8], 1.0);
}

// A = R diag(sigma) V^T: the right singular vectors are orthonormal, A V has
// orthogonal columns of lengths sigma (decreasing), and the squares of sigma
// add up to the squared Frobenius norm.
TEST(Homography, SingularValueDecompositionOfRandomMatrices)
{
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    struct Shape {
        int m, n;
    };
    // Covers wide, square and tall matrices. 8 x 9 is the size of the system that four point pairs
    // give, two rows each, and it always has a null vector.
    for (const Shape s : {Shape{8, 9}, Shape{9, 9}, Shape{40, 9}, Shape{12, 5}, Shape{3, 3}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        std::vector<double> a(std::size_t(s.m * s.n));
        for (double& e : a)
            e = u(rng);
        if (s.m == 40)  // make one column dependent: a zero singular value
            for (int i = 0; i < s.m; ++i)
                a[std::size_t(i * s.n + 8)] = a[std::size_t(i * s.n + 1)] - a[std::size_t(i * s.n + 2)];
        std::vector<double> work = a, sv(std::size_t(s.n)), v(std::size_t(s.n * s.n));
        kvra::singularValueDecomposition(work.data(), s.m, s.n, sv.data(), v.data());
        double fro = 0.0, sum = 0.0;
        for (double e : a)
            fro += e * e;
        for (int j = 0; j < s.n; ++j) {
            sum += sv[std::size_t(j)] * sv[std::size_t(j)];
            if (j > 0) {
                EXPECT_GE(sv[std::size_t(j - 1)], sv[std::size_t(j)]);
            }
        }
        EXPECT_NEAR(sum, fro, 1e-12 * fro);
        for (int j = 0; j < s.n; ++j)
            for (int k = j; k < s.n; ++k) {
                // vv is the dot product of columns j and k of V, av that of the same columns of A
                // V. Both are symmetric in j and k, so k starts at j.
                double vv = 0.0, av = 0.0;
                for (int i = 0; i < s.n; ++i)
                    vv += v[std::size_t(i * s.n + j)] * v[std::size_t(i * s.n + k)];
                for (int r = 0; r < s.m; ++r) {
                    double aj = 0.0, ak = 0.0;
                    for (int i = 0; i < s.n; ++i) {
                        aj += a[std::size_t(r * s.n + i)] * v[std::size_t(i * s.n + j)];
                        ak += a[std::size_t(r * s.n + i)] * v[std::size_t(i * s.n + k)];
                    }
                    av += aj * ak;
                }
                EXPECT_NEAR(vv, j == k ? 1.0 : 0.0, 1e-13);
                EXPECT_NEAR(av, j == k ? sv[std::size_t(j)] * sv[std::size_t(j)] : 0.0, 1e-12);
            }
        if (s.m == 40) {
            EXPECT_NEAR(sv[8], 0.0, 1e-12);
        }
        if (s.m < s.n) {
            EXPECT_NEAR(sv[std::size_t(s.n - 1)], 0.0, 1e-12);
        }
    }
}

} // namespace
