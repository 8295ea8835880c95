/*
 * Tests a simplifier that thins a cloud of (x, y, z) points by replacing flat regions with a few
 * points on a fitted plane. A quadtree sorts the points into nested runs, nodes with enough points
 * get a plane and a threshold, and a node whose threshold is within the tolerance can be emitted
 * as its convex hull plus a centroid. With a point budget, the tolerance is raised until the
 * output fits. The tests take these stages in turn, mostly on seeded random clouds, and end by
 * checking the budget search against the node data.
 */
#include "astrometry/point_simplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace kvra;

// Coordinates lie in three parallel arrays because the simplifier takes separate x, y and z
// pointers. Points should go in through add, which keeps the arrays equally long; n() looks at x
// alone.
struct Cloud {
    std::vector<double> x, y, z;
    int32_t n() const { return int32_t(x.size()); }
    void add(double a, double b, double c)
    {
        x.push_back(a);
        y.push_back(b);
        z.push_back(c);
    }
};

struct Output {
    std::vector<double> x, y, z;
    double tolerance = 0.0;
    std::size_t size() const { return x.size(); }
};

// Runs the one-call interface into a fresh Output and keeps the tolerance it returns, which is the
// one finally used and not always the one in the settings. A budget of 0 sets no limit: the wavy
// cloud further down keeps over 1000 points with it.
Output simplify(const Cloud& c, int32_t budget, SimplifierSettings s = {})
{
    Output o;
    o.tolerance = simplifyPoints(s, c.x.data(), c.y.data(), c.z.data(), c.n(), budget, o.x, o.y, o.z);
    return o;
}

// Random positions on a 6000 x 4000 field over a tilted plane, with waves of the given amplitude
// and Gaussian noise on top. The noise is drawn even when its factor is 0, and the amplitude does
// not touch the generator, so equal seeds and counts give the same positions whatever the other
// arguments are.
Cloud randomCloud(uint32_t seed, int n, double noise, double amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, 6000.0), uy(0.0, 4000.0);
    std::normal_distribution<double> g(0.0, 1.0);
    Cloud c;
    for (int i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng);
        c.add(x, y, 0.2 + 1e-4 * x - 2e-4 * y + amplitude * std::sin(x / 500.0) * std::cos(y / 400.0) +
                        noise * g(rng));
    }
    return c;
}

TEST(PointSimplifier, FewerThanFourPointsPassThrough)
{
    Cloud c;
    c.add(1, 2, 3);
    c.add(4, 5, 6);
    c.add(7, 8, 10);
    SimplifierSettings s;
    s.tolerance = 0.75;
    // Three points exceed the budget of 1 but still come back untouched, and the tolerance
    // returned is simply the one from the settings.
    const Output o = simplify(c, 1, s);
    EXPECT_EQ(o.tolerance, 0.75);
    EXPECT_EQ(o.x, c.x);
    EXPECT_EQ(o.y, c.y);
    EXPECT_EQ(o.z, c.z);
}

TEST(PointSimplifier, ConvexHullVerticesCounterClockwise)
{
    Cloud c;
    // square corners, edge midpoints, interior points, a duplicate corner
    for (auto p : std::vector<std::pair<double, double>>{
             {1, 1}, {0, 1}, {0.5, 0}, {0, 0}, {1, 0}, {0.5, 0.5}, {1, 0.5}, {0.2, 0.7}, {0, 0}})
        c.add(p.first, p.second, 0.0);
    PointSimplifier ps(c.x.data(), c.y.data(), c.z.data(), c.n(), false, 0.1f, true);
    std::vector<int32_t> all(9);
    for (int i = 0; i < 9; ++i)
        all[std::size_t(i)] = i;
    const std::vector<int32_t> hull = ps.convexHull(all);
    ASSERT_EQ(hull.size(), 4u);
    const std::vector<std::pair<double, double>> expect{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (std::size_t k = 0; k < 4; ++k) {
        // Coordinates are compared and not indices, because (0, 0) is in the input twice, as
        // points 3 and 8, and either may stand for the corner.
        EXPECT_EQ(c.x[std::size_t(hull[k])], expect[k].first) << k;
        EXPECT_EQ(c.y[std::size_t(hull[k])], expect[k].second) << k;
    }
    // collinear points: the two ends; two points: as given
    const std::vector<int32_t> line = ps.convexHull({3, 2, 4});
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], 3);
    EXPECT_EQ(line[1], 4);
    // Sorted by x, point 1 at (0, 1) would come before point 5 at (0.5, 0.5); the expected {5, 1}
    // shows that a pair is returned without sorting.
    EXPECT_EQ(ps.convexHull({5, 1}), (std::vector<int32_t>{5, 1}));
}

TEST(PointSimplifier, QuadtreeRunsBoxesAndQuadrants)
{
    const Cloud c = randomCloud(1, 3000, 0.0, 1.0);
    const PointQuadTree tree(c.x.data(), c.y.data(), c.n());
    const auto& nodes = tree.nodes();
    const auto& index = tree.index();
    // The index list must be a permutation of all points: once sorted, it has to read 0, 1, 2 and
    // so on, with nothing lost or repeated.
    std::vector<int32_t> sorted = index;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < c.n(); ++i)
        ASSERT_EQ(sorted[std::size_t(i)], i);
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0].start, 0);
    EXPECT_EQ(nodes[0].end, c.n());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const QuadNode& nd = nodes[i];
        for (int32_t k = nd.start; k < nd.end; ++k) {
            const int32_t p = index[std::size_t(k)];
            ASSERT_TRUE(c.x[std::size_t(p)] >= nd.x0 && c.x[std::size_t(p)] <= nd.x1 &&
                        c.y[std::size_t(p)] >= nd.y0 && c.y[std::size_t(p)] <= nd.y1);
        }
        if (nd.isLeaf()) {
            EXPECT_LE(nd.end - nd.start, 16);
            continue;
        }
        // Quadrants are numbered lower-left, upper-left, lower-right, upper-right. The comparison
        // with the middle is strict, so a point exactly on a dividing line belongs to the left or
        // lower side.
        const double mx = (nd.x0 + nd.x1) / 2.0, my = (nd.y0 + nd.y1) / 2.0;
        int32_t at = nd.start;
        for (int q = 0; q < 4; ++q) {
            const int32_t ch = nd.children[q];
            if (ch < 0)
                continue;
            const QuadNode& cn = nodes[std::size_t(ch)];
            EXPECT_GT(ch, int32_t(i));  // parents come first
            EXPECT_EQ(cn.start, at);    // children tile the parent's run in order
            at = cn.end;
            for (int32_t k = cn.start; k < cn.end; ++k) {
                const int32_t p = index[std::size_t(k)];
                const bool right = c.x[std::size_t(p)] > mx, up = c.y[std::size_t(p)] > my;
                EXPECT_EQ(right, q >= 2);
                EXPECT_EQ(up, q % 2 == 1);
            }
        }
        // After the last child the position must have reached the end of the parent's run;
        // otherwise some points would belong to no quadrant.
        EXPECT_EQ(at, nd.end);
    }
}

TEST(PointSimplifier, EmptyLowerLeftQuadrantMakesALeaf)
{
    Cloud c;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 40; ++i) {  // upper-left, lower-right and upper-right only
        const double a = u(rng) * 5.0, b = 5.0 + u(rng) * 5.0;
        if (i % 3 == 0)
            c.add(a, b, u(rng));
        else if (i % 3 == 1)
            c.add(b, a, u(rng));
        else
            c.add(b, b, u(rng));
    }
    // These two corners stretch the data to 0..10 on both axes, which puts the dividing lines at 5
    // and leaves the lower-left quadrant empty.
    c.add(0.0, 10.0, 0.5);
    c.add(10.0, 0.0, 0.5);
    PointSimplifier ps(c.x.data(), c.y.data(), c.z.data(), c.n(), true, 0.1f, true);
    const QuadNode& root = ps.tree().nodes()[0];
    // The root holds 42 points and has an upper-left child, yet it counts as a leaf because the
    // lower-left child is absent. Counting and emitting therefore stop at the root and treat its
    // whole run as one leaf.
    EXPECT_TRUE(root.isLeaf());
    EXPECT_GE(root.children[1], 0);
    EXPECT_EQ(ps.countPoints(0, 0.0), c.n());
    Output o;
    ps.emitPoints(0, 0.0, o.x, o.y, o.z);
    ASSERT_EQ(o.size(), c.x.size());
    for (std::size_t k = 0; k < o.size(); ++k) {  // in the order of the index list
        const int32_t p = ps.tree().index()[k];
        EXPECT_EQ(o.x[k], c.x[std::size_t(p)]);
        EXPECT_EQ(o.z[k], c.z[std::size_t(p)]);
    }
}

TEST(PointSimplifier, OneLeafIsReplacedOnlyWhenItsHullIsSmaller)
{
    Cloud grid;  // 4 x 4 grid with constant values: residuals exactly 0
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            grid.add(i, j, 2.5);
    // All 16 points share one leaf. Its hull has 4 corners, and with the centroid that makes 5
    // points, fewer than 16, so the leaf is replaced even at tolerance 0.
    Output o = simplify(grid, 0);
    ASSERT_EQ(o.size(), 5u);  // four corners, counter-clockwise, then the centroid
    const double ex[5] = {0, 3, 3, 0, 1.5}, ey[5] = {0, 0, 3, 3, 1.5};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(o.x[k], ex[k]);
        EXPECT_EQ(o.y[k], ey[k]);
        EXPECT_EQ(o.z[k], 2.5);
    }
    SimplifierSettings noCentroid;
    noCentroid.includeCentroid = false;
    EXPECT_EQ(simplify(grid, 0, noCentroid).size(), 4u);

    Cloud tilted = grid;  // a tilted plane: the leaf goes once the tolerance covers rounding
    for (std::size_t k = 0; k < tilted.z.size(); ++k)
        tilted.z[k] = 1.0 + 0.3 * tilted.x[k] - 0.7 * tilted.y[k];
    SimplifierSettings loose;
    loose.tolerance = 1e-9;
    o = simplify(tilted, 0, loose);
    ASSERT_EQ(o.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(o.z[k], 1.0 + 0.3 * o.x[k] - 0.7 * o.y[k], 1e-12);

    Cloud ring;  // 16 points on a circle: hull plus centroid is 17, never smaller
    // The step is pi / 8, so 16 steps close the circle and every point is a hull vertex.
    for (int k = 0; k < 16; ++k)
        ring.add(std::cos(k * 0.3926990816987241), std::sin(k * 0.3926990816987241), 1.0);
    o = simplify(ring, 0);
    EXPECT_EQ(o.x, ring.x);
    EXPECT_EQ(o.y, ring.y);
    EXPECT_EQ(o.z, ring.z);

    Cloud rough = grid;  // one value off the plane
    rough.z[5] = 3.5;
    SimplifierSettings keepAll;
    keepAll.rejection = false;
    o = simplify(rough, 0, keepAll);  // tolerance below the residual: all points stay
    EXPECT_EQ(o.z, rough.z);
    // One of the 16 points may be rejected here. The 15 left all have the value 2.5, so the
    // residuals are 0 and the leaf passes at tolerance 0 although the outlier lies 1.0 off the
    // plane.
    o = simplify(rough, 0);  // the robust fit rejects the outlier and the plane is flat
    EXPECT_EQ(o.z, std::vector<double>(5, 2.5));
}

TEST(PointSimplifier, FewLeavesMeanThresholdsAreTheLargestResiduals)
{
    const Cloud c = randomCloud(5, 150, 0.01, 0.5);  // about a dozen leaves
    PointSimplifier ps(c.x.data(), c.y.data(), c.z.data(), c.n(), true, 0.1f, true);
    EXPECT_FALSE(ps.planesAdequate());
    int fitted = 0;
    for (const SimplifierNode& f : ps.fits()) {
        if (!f.fitted)
            continue;
        ++fitted;
        EXPECT_EQ(f.threshold, f.maxResidual);
        EXPECT_EQ(f.leafSigma, -1.0);
    }
    EXPECT_GT(fitted, 5);
}

TEST(PointSimplifier, RejectionIsBoundedAndRemovesOutliers)
{
    Cloud c;
    // The last term adds a ripple of 0 to 0.004, so the points do not lie exactly on a plane but
    // stay within the 0.01 checked below. Index 6 is the grid point i = 1, j = 2.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            c.add(i, j, 1.0 + 0.25 * i + 0.5 * j + ((i * 7 + j * 3) % 5) * 1e-3);
    c.z[6] += 5.0;  // one outlier
    for (bool rejection : {true, false}) {
        PointSimplifier ps(c.x.data(), c.y.data(), c.z.data(), c.n(), rejection, 0.1f, true);
        const SimplifierNode& f = ps.fits()[0];
        ASSERT_TRUE(f.fitted);
        if (rejection) {
            EXPECT_EQ(f.keptCount, 15);
            EXPECT_LT(f.maxResidual, 0.01);
        } else {
            EXPECT_EQ(f.keptCount, 16);
            EXPECT_GT(f.maxResidual, 1.0);
        }
    }
    // In every node at most min(m - 3, max(1, m * fraction)) points go.
    const Cloud big = randomCloud(7, 4000, 0.05, 1.0);
    PointSimplifier ps(big.x.data(), big.y.data(), big.z.data(), big.n(), true, 0.3f, true);
    for (std::size_t i = 0; i < ps.fits().size(); ++i) {
        const SimplifierNode& f = ps.fits()[i];
        const QuadNode& nd = ps.tree().nodes()[i];
        const int32_t m = nd.end - nd.start;
        EXPECT_EQ(f.fitted, m >= 3);
        if (!f.fitted)
            continue;
        // Worked with the fraction 0.3: m = 16 gives min(13, int(4.8)) = 4, so at least 12 points
        // stay; m = 4 gives min(1, 1) = 1; m = 3 gives 0, as a plane needs all three. The product
        // is taken in float so that it truncates the way a float fraction does.
        const int32_t limit = std::min(m - 3, std::max(1, int32_t(float(m) * 0.3f)));
        EXPECT_GE(f.keptCount, m - limit) << i;
        EXPECT_GE(f.keptCount, 3);
    }
}

TEST(PointSimplifier, NoiseOnAPlaneCollapsesButStructureStays)
{
    const Cloud flat = randomCloud(11, 5000, 0.01, 0.0);
    PointSimplifier flatPs(flat.x.data(), flat.y.data(), flat.z.data(), flat.n(), true, 0.1f, true);
    EXPECT_TRUE(flatPs.planesAdequate());
    // When planes describe the field down to its noise, the root's threshold is 0 even though its
    // residuals are not. That is why the call below collapses the cloud without any tolerance.
    EXPECT_EQ(flatPs.fits()[0].threshold, 0.0);
    const Output o = simplify(flat, 0);
    EXPECT_LT(o.size(), 60u);  // the hull of the whole field and its centroid
    EXPECT_EQ(o.tolerance, 0.0);

    const Cloud wavy = randomCloud(11, 5000, 0.01, 1.0);
    const Output w = simplify(wavy, 0);
    EXPECT_GT(w.size(), 1000u);
}

TEST(PointSimplifier, BudgetSearchFindsTheSmallestSufficientThreshold)
{
    const Cloud c = randomCloud(13, 20000, 0.02, 0.6);
    for (int32_t budget : {2100, 500}) {
        SCOPED_TRACE(budget);
        const Output o = simplify(c, budget);
        PointSimplifier ps(c.x.data(), c.y.data(), c.z.data(), c.n(), true, 0.1f, true);
        // The search starts only if the output at tolerance 0 is over budget; without this check
        // the test could pass with no search at all.
        ASSERT_GT(ps.countPoints(0, 0.0), budget);
        const std::vector<double> t = ps.distinctThresholds();
        ASSERT_TRUE(std::is_sorted(t.begin(), t.end()));
        EXPECT_EQ(std::adjacent_find(t.begin(), t.end()), t.end());
        const auto at = std::find(t.begin(), t.end(), o.tolerance);
        ASSERT_NE(at, t.end());
        EXPECT_LE(ps.countPoints(0, o.tolerance), budget);
        EXPECT_EQ(int32_t(o.size()), ps.countPoints(0, o.tolerance));
        // The next smaller threshold must still give too many points, which makes the one found
        // the smallest that suffices. The first threshold has no neighbour to look at.
        if (at != t.begin()) {
            EXPECT_GT(ps.countPoints(0, *(at - 1)), budget);
        }

        // Every output point is an input point with its own value, or lies
        // on the plane of a fitted node (a hull vertex or a centroid).
        std::map<std::pair<double, double>, double> input;
        for (int32_t i = 0; i < c.n(); ++i)
            input[{c.x[std::size_t(i)], c.y[std::size_t(i)]}] = c.z[std::size_t(i)];
        int fromPlanes = 0;
        for (std::size_t k = 0; k < o.size(); ++k) {
            // A hull vertex sits at an input position but carries the plane's value, so finding
            // the position is not enough and the value must match too. Points that fail this have
            // to lie exactly on some node's plane.
            const auto it = input.find({o.x[k], o.y[k]});
            if (it != input.end() && it->second == o.z[k])
                continue;
            ++fromPlanes;
            bool onPlane = false;
            for (const SimplifierNode& f : ps.fits())
                if (f.fitted && f.plane(o.x[k], o.y[k]) == o.z[k])
                    onPlane = true;
            EXPECT_TRUE(onPlane) << k;
        }
        EXPECT_GT(fromPlanes, 0);
    }
    // Within budget at the start: the starting tolerance, no search.
    SimplifierSettings s;
    s.tolerance = 0.0;
    EXPECT_EQ(simplify(c, 20000, s).tolerance, 0.0);
    // Unreachable budget: the largest threshold, more points than asked.
    PointSimplifier ps(c.x.data(), c.y.data(), c.z.data(), c.n(), true, 0.1f, true);
    // Even the root's replacement needs several hull points, so a budget of 1 cannot be met and
    // the search ends at the last threshold.
    const Output tiny = simplify(c, 1);
    EXPECT_EQ(tiny.tolerance, ps.distinctThresholds().back());
    EXPECT_GT(tiny.size(), 1u);
}

} // namespace
