/*
 * Fits SurfaceSpline to small sets of scattered nodes and checks both the surface and the state
 * the fit leaves behind. Each test fills a Nodes set, sets the kernel, order, shape or smoothing
 * on a spline, calls fit() and then reads evaluate() or the public members. The settings must be
 * in place before fit(), which normalises and sorts the nodes, so the stored arrays do not follow
 * the input order. Expected values come from a reference table, from closed formulas or from the
 * equations that the fit must satisfy.
 */
#include "astrometry/astrometry_error.h"
#include "astrometry/surface_spline.h"
#include "tests/astrometry/csv_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using kvra::SurfaceSpline;

// Three parallel arrays: index i describes one node at (x, y) with value z. They must have equal
// length, because fit() receives three bare pointers and the single count taken from x.
struct Nodes {
    std::vector<double> x, y, z;
    int32_t n() const { return int32_t(x.size()); }
};

// Scatters n nodes over a w by h rectangle and gives them values from a smooth function. The seed
// fixes the sequence within one standard library, but another may draw different positions, so
// tests should rely on properties of the fit rather than on particular nodes.
Nodes randomNodes(uint32_t seed, int n, double w, double h)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, w), uy(0.0, h);
    Nodes s;
    for (int i = 0; i < n; ++i) {
        // Separate initialisers run from left to right, so x is drawn before y. As arguments of
        // one call the two draws would have no fixed order.
        const double x = ux(rng), y = uy(rng);
        s.x.push_back(x);
        s.y.push_back(y);
        s.z.push_back(std::sin(x / w * 3.0) * std::cos(y / h * 2.0) + 0.01 * x / w);
    }
    return s;
}

// Returns the message of the kvra::Error that fit() throws, or an empty string if it succeeds. The
// spline is taken by value, so the caller's copy keeps its state. Other exception types pass
// through and fail the test.
std::string fitError(SurfaceSpline s, const Nodes& nodes)
{
    try {
        s.fit(nodes.x.data(), nodes.y.data(), nodes.z.data(), nodes.n(), nullptr);
    } catch (const kvra::Error& e) {
        return e.what();
    }
    return "";
}

// Serves as the value scale for tolerances. It gives 0 for an empty list and passes over NaN
// entries, because std::max keeps its first argument when the comparison is false.
double largestAbs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double a : v)
        m = std::max(m, std::fabs(a));
    return m;
}

// SciPy's RBFInterpolator (thin_plate_spline, smoothing 0, degree 1) on the
// committed problems: our fit must interpolate the nodes and agree with it
// everywhere else to 1e-9 of the value range.
TEST(SurfaceSpline, ThinPlateMatchesScipyAndInterpolatesNodes)
{
    const auto rows = qvtest::readCsv(std::string(QV_TEST_SOURCE_DIR) + "/spline_reference.csv");
    ASSERT_GT(rows.size(), 400u);
    std::map<int, Nodes> nodes;
    std::map<int, Nodes> evals;
    for (const auto& r : rows) {
        // Column 0 is the problem number and column 1 sorts the row into nodes to fit or points to
        // evaluate; columns 2 to 4 are x, y and z.
        Nodes& target = r.cells.at(1) == "node" ? nodes[int(r.num(0))] : evals[int(r.num(0))];
        target.x.push_back(r.num(2));
        target.y.push_back(r.num(3));
        target.z.push_back(r.num(4));
    }
    ASSERT_EQ(nodes.size(), 3u);
    for (const auto& [set, nd] : nodes) {
        SCOPED_TRACE("set " + std::to_string(set));
        SurfaceSpline s;
        s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
        // Equal sizes show that no node was dropped as a duplicate. The coefficients are one per
        // node followed by three for the plane 1, x, y.
        ASSERT_EQ(s.nodesX.size(), nd.x.size());
        ASSERT_EQ(s.coefficients.size(), nd.x.size() + 3);
        const double range = largestAbs(nd.z);
        for (int i = 0; i < nd.n(); ++i)
            EXPECT_NEAR(s.evaluate(nd.x[std::size_t(i)], nd.y[std::size_t(i)]),
                        nd.z[std::size_t(i)], 1e-12 * range);
        // at() throws if a problem has nodes but no evaluation points, so such a set cannot pass
        // unnoticed.
        const Nodes& ev = evals.at(set);
        ASSERT_EQ(ev.n(), 200);
        double worst = 0.0;
        for (int i = 0; i < ev.n(); ++i)
            worst = std::max(worst, std::fabs(s.evaluate(ev.x[std::size_t(i)], ev.y[std::size_t(i)]) -
                                              ev.z[std::size_t(i)]));
        EXPECT_LE(worst, 1e-9 * range);
    }
}

TEST(SurfaceSpline, ThreeNodesGiveTheirPlane)
{
    const Nodes nd{{10.0, 30.0, 12.0}, {5.0, 8.0, 40.0}, {1.0, 2.0, 3.0}};
    // z = a + b x + c y through the three nodes, solved by Cramer's rule.
    const double det = (nd.x[1] - nd.x[0]) * (nd.y[2] - nd.y[0]) -
                       (nd.x[2] - nd.x[0]) * (nd.y[1] - nd.y[0]);
    // With these nodes det is 20 * 35 - 2 * 3 = 694, so b = 29 / 694 and c = 38 / 694. It is not
    // zero because the nodes are not on one line.
    const double b = ((nd.z[1] - nd.z[0]) * (nd.y[2] - nd.y[0]) -
                      (nd.z[2] - nd.z[0]) * (nd.y[1] - nd.y[0])) / det;
    const double c = ((nd.x[1] - nd.x[0]) * (nd.z[2] - nd.z[0]) -
                      (nd.x[2] - nd.x[0]) * (nd.z[1] - nd.z[0])) / det;
    const double a = nd.z[0] - b * nd.x[0] - c * nd.y[0];
    SurfaceSpline s;
    s.fit(nd.x.data(), nd.y.data(), nd.z.data(), 3, nullptr);
    // The first three coefficients belong to the nodes. The plane alone already passes through
    // them, so the kernel part must vanish.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(s.coefficients[std::size_t(i)], 0.0, 1e-12);
    // Most of these points lie outside the triangle, where a leftover kernel term would grow and
    // show.
    for (double x : {-50.0, 0.0, 17.0, 90.0})
        for (double y : {-20.0, 9.0, 60.0})
            EXPECT_NEAR(s.evaluate(x, y), a + b * x + c * y, 1e-11);
}

TEST(SurfaceSpline, NormalisationPutsNodesInTheUnitDisc)
{
    const Nodes nd = randomNodes(3, 50, 6000.0, 4000.0);
    SurfaceSpline s;
    s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    // Summed in input order, because the centre is compared exactly and a floating-point sum
    // depends on the order of its terms.
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < nd.n(); ++i) {
        sx += nd.x[std::size_t(i)];
        sy += nd.y[std::size_t(i)];
    }
    EXPECT_EQ(s.centerX, sx / nd.n());
    EXPECT_EQ(s.centerY, sy / nd.n());
    double far = 0.0;
    for (std::size_t i = 0; i < s.nodesX.size(); ++i) {
        // The scale is set by the node farthest from the centre, which must land on the unit
        // circle.
        far = std::max(far, std::hypot(s.nodesX[i], s.nodesY[i]));
        if (i > 0) {  // ascending x', then y'
            EXPECT_TRUE(s.nodesX[i - 1] < s.nodesX[i] ||
                        (s.nodesX[i - 1] == s.nodesX[i] && s.nodesY[i - 1] <= s.nodesY[i]));
        }
    }
    EXPECT_NEAR(far, 1.0, 1e-15);
    EXPECT_EQ(s.epsilonSquared, 0.0);
}

TEST(SurfaceSpline, CoincidentNodesKeepTheFirstInInputOrder)
{
    // Nodes 1 and 3 coincide exactly, node 4 within 2^-52 of node 0 after
    // normalisation; the survivors carry their own values.
    const double tiny = 1e-17;
    // Nodes 3 and 4 carry the values 99 and 77, which must not survive. The offset of 1e-17 is
    // lost to rounding once a centre of order 1 is subtracted, so node 4 ends up at the place of
    // node 0.
    const Nodes nd{{0.0, 4.0, 0.0, 4.0, tiny}, {0.0, 0.0, 3.0, 0.0, 0.0},
                   {1.0, 2.0, 3.0, 99.0, 77.0}};
    SurfaceSpline s;
    s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    ASSERT_EQ(s.nodesX.size(), 3u);
    // Sorted as a copy because fit() reorders the nodes; what matters is which values survived,
    // not where they are.
    std::vector<double> v = s.values;
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_NEAR(s.evaluate(4.0, 0.0), 2.0, 1e-12);
    EXPECT_NEAR(s.evaluate(0.0, 0.0), 1.0, 1e-12);
}

TEST(SurfaceSpline, RejectsBadInputWithTheFirstApplicableMessage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Nodes four{{0, 1, 0, 1}, {0, 0, 1, 1}, {1, 2, 3, 4}};
    struct Case {
        const char* what;
        int32_t kernel;
        int32_t order;
        Nodes nodes;
        const char* message;
    };
    // The cases keep bare pointers into these strings, so the strings must outlive the table.
    const std::string count = "SurfaceSpline: at least three nodes are needed.";
    const std::string invalid = "SurfaceSpline: invalid kernel or order.";
    const std::string coincide = "SurfaceSpline: the nodes coincide or are not finite.";
    const std::string distinct = "SurfaceSpline: fewer than three distinct nodes.";
    // The rows also fix the order of the checks: two nodes with a bad kernel report the node
    // count, so the count is tested first. Codes 99 and 103 lie just outside the variant range 100
    // to 102. The last row has four nodes at two places, which passes the count check but leaves
    // too few after duplicates are merged.
    const Case cases[] = {
        {"two nodes", 1, 2, {{0, 1}, {0, 1}, {1, 2}}, count.c_str()},
        {"two nodes, bad kernel", 6, 2, {{0, 1}, {0, 1}, {1, 2}}, count.c_str()},
        {"order 1", 1, 1, four, invalid.c_str()},
        {"order 9", 1, 9, four, invalid.c_str()},
        {"kernel 6", 6, 2, four, invalid.c_str()},
        {"kernel 99", 99, 2, four, invalid.c_str()},
        {"kernel 103", 103, 2, four, invalid.c_str()},
        {"kernel -1", -1, 2, four, invalid.c_str()},
        {"one point", 1, 2, {{5, 5, 5, 5}, {2, 2, 2, 2}, {1, 2, 3, 4}}, coincide.c_str()},
        {"NaN", 1, 2, {{0, 1, nan, 1}, {0, 0, 1, 1}, {1, 2, 3, 4}}, coincide.c_str()},
        {"infinity", 1, 2, {{0, 1, 0, 1}, {0, 0, inf, 1}, {1, 2, 3, 4}}, coincide.c_str()},
        {"two distinct", 1, 2, {{0, 1, 0, 1}, {0, 0, 0, 0}, {1, 2, 3, 4}}, distinct.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceSpline s;
        s.kernel = c.kernel;
        s.order = c.order;
        EXPECT_EQ(fitError(s, c.nodes), c.message);
    }
}

TEST(SurfaceSpline, FailedFitEmptiesVectorsAndKeepsScalars)
{
    const Nodes good = randomNodes(5, 20, 100.0, 100.0);
    SurfaceSpline s;
    s.fit(good.x.data(), good.y.data(), good.z.data(), good.n(), nullptr);
    // Keeps the state of the successful fit, since the failing one below works on the same object.
    const SurfaceSpline before = s;
    // Three nodes satisfy the count check, so the failure comes from their being at the same
    // place.
    const Nodes bad{{1, 1, 1}, {2, 2, 2}, {0, 0, 0}};
    EXPECT_THROW(s.fit(bad.x.data(), bad.y.data(), bad.z.data(), 3, nullptr), kvra::Error);
    // Empty vectors mark the spline as unfitted, while the centre and scale still hold the values
    // of the last good fit and the settings stay usable for another attempt.
    EXPECT_TRUE(s.nodesX.empty() && s.nodesY.empty() && s.values.empty() && s.weights.empty() &&
                s.coefficients.empty());
    EXPECT_EQ(s.centerX, before.centerX);
    EXPECT_EQ(s.centerY, before.centerY);
    EXPECT_EQ(s.scale, before.scale);
    EXPECT_EQ(s.kernel, before.kernel);
    EXPECT_EQ(s.order, before.order);
}

TEST(SurfaceSpline, VariantKernelCodesFitBitForBitAsTheirBase)
{
    const Nodes nd = randomNodes(11, 40, 500.0, 300.0);
    const int32_t pairs[3][2] = {{100, 0}, {101, 1}, {102, 3}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[0]);
        SurfaceSpline variant, base;
        variant.kernel = p[0];
        base.kernel = p[1];
        variant.order = base.order = 3;
        variant.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
        base.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
        // The variant code stays in the member; it is mapped to its base for the computation
        // without being overwritten.
        EXPECT_EQ(variant.kernel, p[0]);
        // The sizes must agree first, because memcmp reads the base's byte count from both arrays.
        ASSERT_EQ(variant.coefficients.size(), base.coefficients.size());
        // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(variant.coefficients.data(), base.coefficients.data(),
                              sizeof(double) * base.coefficients.size()),
                  0);
        EXPECT_EQ(variant.epsilonSquared, base.epsilonSquared);
        for (double x : {0.0, 123.4, 499.0}) {
            const double a = variant.evaluate(x, 77.0), b = base.evaluate(x, 77.0);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        }
    }
}

// The shaped kernels get an explicit shape (epsilon about 7 in normalised
// units): the automatic one makes their systems far too ill-conditioned for
// an interpolation test.
TEST(SurfaceSpline, EveryKernelInterpolatesItsNodes)
{
    const Nodes nd = randomNodes(17, 80, 6000.0, 4000.0);
    const double range = largestAbs(nd.z);
    SurfaceSpline probe;  // learns the normalisation scale
    probe.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    // The fit multiplies the shape parameter by the scale, so 7 / scale gives an epsilon of 7 and
    // an epsilonSquared of 49, as checked below.
    const double shape = 7.0 / probe.scale;
    struct Case {
        int32_t kernel;
        int32_t order;
    };
    const Case cases[] = {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 4}, {2, 2},
                          {3, 2}, {3, 3}, {4, 2}, {5, 2}, {101, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("kernel " + std::to_string(c.kernel) + " order " + std::to_string(c.order));
        SurfaceSpline s;
        s.kernel = c.kernel;
        s.order = c.order;
        s.shapeParameter = shape;
        s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
        // A polynomial of the given order adds order * (order + 1) / 2 terms: 3, 6 or 10 for
        // orders 2, 3 and 4. With 80 nodes, order 4 gives 90 coefficients.
        ASSERT_EQ(s.coefficients.size(), std::size_t(nd.n() + c.order * (c.order + 1) / 2));
        // The comparison relies on the shaped kernels being numbered from Gaussian upwards.
        // Variant codes go through baseKernel first, or 101 would count as shaped.
        if (kvra::baseKernel(c.kernel) >= kvra::Gaussian) {
            EXPECT_DOUBLE_EQ(s.epsilonSquared, 49.0);
        }
        for (int i = 0; i < nd.n(); ++i)
            EXPECT_NEAR(s.evaluate(nd.x[std::size_t(i)], nd.y[std::size_t(i)]),
                        nd.z[std::size_t(i)], 1e-9 * range);
    }
}

TEST(SurfaceSpline, PolynomialOffUsesTheKernelAlone)
{
    const Nodes nd = randomNodes(19, 30, 10.0, 10.0);
    SurfaceSpline s;
    s.polynomial = false;
    s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    // Without the polynomial there are no extra terms, so the coefficients match the nodes one to
    // one.
    ASSERT_EQ(s.coefficients.size(), s.nodesX.size());
    for (int i = 0; i < nd.n(); ++i)
        EXPECT_NEAR(s.evaluate(nd.x[std::size_t(i)], nd.y[std::size_t(i)]), nd.z[std::size_t(i)],
                    1e-10);
}

TEST(SurfaceSpline, AutomaticShapeParameterIsAQuarterOverTheMedianDistance)
{
    // 1001 nodes: the sample of 1000 skips the last (sorted) node, so moving
    // that node far away must leave epsilon unchanged.
    Nodes nd = randomNodes(23, 1001, 1.0, 1.0);
    SurfaceSpline s;
    // The shape parameter keeps its default, which asks the fit to derive epsilon itself.
    s.kernel = kvra::Gaussian;
    s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    std::vector<double> d;
    // Takes each pair once among the first 1000 stored nodes, giving 1000 * 999 / 2 = 499500
    // distances. The stored arrays are used because the sample is taken from the sorted,
    // normalised nodes.
    for (std::size_t a = 0; a < 1000; ++a)
        for (std::size_t b = a + 1; b < 1000; ++b)
            d.push_back(std::hypot(s.nodesX[a] - s.nodesX[b], s.nodesY[a] - s.nodesY[b]));
    std::sort(d.begin(), d.end());
    // With an even count the median is the mean of the two middle entries, here 249749 and 249750.
    const double median = (d[d.size() / 2] + d[d.size() / 2 - 1]) * 0.5;  // L is even
    const double eps = 1.0 / (4.0 * median);
    EXPECT_EQ(s.epsilonSquared, eps * eps);

    SurfaceSpline fixed;
    fixed.kernel = kvra::InverseQuadratic;
    fixed.shapeParameter = 2.0;
    // The centre is (0, 0) and the farthest node is 100 away, so the scale is 0.01 and epsilon is
    // 2.0 * 0.01 = 0.02.
    const Nodes wide{{-100.0, 100.0, 0.0, 0.0}, {0.0, 0.0, 50.0, -50.0}, {1, 2, 3, 4}};
    fixed.fit(wide.x.data(), wide.y.data(), wide.z.data(), 4, nullptr);
    EXPECT_DOUBLE_EQ(fixed.scale, 0.01);
    EXPECT_DOUBLE_EQ(fixed.epsilonSquared, 0.02 * 0.02);
}

TEST(SurfaceSpline, SmoothingBalancesEachNodeByItsWeight)
{
    // With smoothing l and weights w the fit solves
    // f(node i) + (l / w_i) * c_i = z_i (sign -1 for odd VariableOrder).
    const Nodes nd = randomNodes(29, 60, 100.0, 100.0);
    std::vector<float> w(60);
    // The weights run from 0.5 to 6.5, so a weight attached to the wrong node changes the balance
    // noticeably.
    for (int i = 0; i < 60; ++i)
        w[std::size_t(i)] = 0.5f + float(i % 7);
    struct Case {
        int32_t kernel;
        int32_t order;
        double sigma;
    };
    // The sign depends on kernel and order together: kernel 0 needs -1 at order 3 but +1 at order
    // 2.
    for (const Case c : {Case{1, 2, 1.0}, Case{0, 3, -1.0}, Case{0, 2, 1.0}}) {
        SCOPED_TRACE(c.kernel * 10 + c.order);
        SurfaceSpline s;
        s.kernel = c.kernel;
        s.order = c.order;
        s.smoothing = 0.05f;
        s.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), w.data());
        ASSERT_EQ(s.weights.size(), 60u);
        double moved = 0.0;
        // Index k runs over the sorted nodes. The weights, values and first coefficients are
        // stored in that same order, so they may be combined directly, while the input array w may
        // not.
        for (std::size_t k = 0; k < s.nodesX.size(); ++k) {
            // Undoes the normalisation, since evaluate() expects input coordinates.
            const double xr = s.nodesX[k] / s.scale + s.centerX;
            const double yr = s.nodesY[k] / s.scale + s.centerY;
            const double lhs = s.evaluate(xr, yr) +
                               double(0.05f) / double(s.weights[k]) * c.sigma * s.coefficients[k];
            EXPECT_NEAR(lhs, s.values[k], 1e-9);
            moved = std::max(moved, std::fabs(s.evaluate(xr, yr) - s.values[k]));
        }
        EXPECT_GT(moved, 1e-4);  // the smoothing really took effect
    }
}

TEST(SurfaceSpline, WeightsAreIgnoredWithoutSmoothingAndByShapedKernels)
{
    const Nodes nd = randomNodes(31, 40, 10.0, 10.0);
    // Equal weights of 3 would still cut the smoothing term to a third if they were used, so they
    // can reveal a wrong dependence.
    const std::vector<float> w(40, 3.0f);
    SurfaceSpline plain, weighted;
    plain.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    weighted.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), w.data());
    // With smoothing at its default the weights are not even stored.
    EXPECT_TRUE(weighted.weights.empty());
    EXPECT_EQ(weighted.coefficients, plain.coefficients);

    SurfaceSpline shaped, shapedWeighted;
    shaped.kernel = shapedWeighted.kernel = kvra::Multiquadric;
    shaped.smoothing = shapedWeighted.smoothing = 0.5f;
    shaped.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), nullptr);
    shapedWeighted.fit(nd.x.data(), nd.y.data(), nd.z.data(), nd.n(), w.data());
    // A shaped kernel with smoothing does store the weights, yet its coefficients must equal those
    // of the unweighted fit exactly.
    EXPECT_EQ(shapedWeighted.weights.size(), 40u);
    EXPECT_EQ(shapedWeighted.coefficients, shaped.coefficients);
}

} // namespace
