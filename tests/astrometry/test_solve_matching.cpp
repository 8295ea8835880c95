#include "astrometry/solve_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using qve::Point2d;

TEST(PointGrid, NearestIsStrictAndFirstWinsTies)
{
    const std::vector<Point2d> pts = {{10.0, 10.0}, {14.0, 10.0}, {6.0, 10.0}, {10.0, 13.0}, {-20.5, -3.0}};
    qve::PointGrid g;
    g.build(pts, 5.0);
    struct Case {
        double x, y, r;
        int expect;
    };
    const Case cases[] = {
        {10.0, 10.0, 5.0, 0},
        {12.0, 10.0, 5.0, 0},          // 0 and 1 equally near: lower index
        {10.0, 15.0, 2.0, -1},         // exactly at r from point 3
        {10.0, 15.0, 2.0 + 1e-9, 3},   // just inside
        {8.0, 10.0, 2.0, -1},          // both 0 and 2 exactly at r
        {-20.0, -3.0, 1.0, 4},         // negative cells
        {100.0, 100.0, 5.0, -1},
        {13.5, 10.2, 5.0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.nearest(c.x, c.y, c.r), c.expect) << c.x << "," << c.y << " r " << c.r;
    qve::PointGrid empty;
    empty.build(std::vector<Point2d>{}, 3.0);
    EXPECT_EQ(empty.nearest(0, 0, 1), -1);
}

TEST(PointGrid, AgreesWithLinearSearch)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-300.0, 300.0);
    std::vector<Point2d> pts(2000);
    for (auto& p : pts)
        p = {u(rng), u(rng)};
    pts.push_back(pts[17]);  // a duplicate: the lower index must win
    qve::PointGrid g;
    g.build(pts, 6.0);
    for (int q = 0; q < 3000; ++q) {
        const double x = u(rng), y = u(rng), r = 6.0;
        int best = -1;
        double bd = r * r;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const double d = (pts[i].x - x) * (pts[i].x - x) + (pts[i].y - y) * (pts[i].y - y);
            if (d < bd) {
                bd = d;
                best = int(i);
            }
        }
        ASSERT_EQ(g.nearest(x, y, r), best);
    }
    EXPECT_EQ(g.nearest(pts[17].x, pts[17].y, 1.0), 17);
}

// Points without finite coordinates (or far out of range) must neither hide
// the others nor break the cell arithmetic.
TEST(PointGrid, NonFiniteAndFarPointsLeaveTheOthersFindable)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Point2d> pts = {{nan, 10.0}, {10.0, nan}, {inf, 0.0},   {20.0, 20.0},
                                      {1e300, 0.0}, {-1e300, -1e300}, {40.0, 41.0}, {20.5, 20.0}};
    qve::PointGrid g;
    g.build(pts, 4.0);
    struct Case {
        double x, y;
        int expect;
    };
    const Case cases[] = {
        {20.1, 20.0, 3}, {20.4, 20.1, 7}, {41.0, 41.0, 6}, {10.0, 10.0, -1},
        {1e300, 0.0, 4}, {-1e300, -1e300, 5}, {1e299, 0.0, -1}, {nan, 20.0, -1}, {inf, 0.0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.nearest(c.x, c.y, 3.0), c.expect) << c.x << "," << c.y;
}

TEST(TriangleDescriptors, ShapesAndRoles)
{
    std::vector<qve::TriangleDescriptor> out;
    struct Case {
        std::vector<Point2d> pts;
        std::size_t count;
        float r0, r1;
        int o0, o1, o2;
    };
    const Case cases[] = {
        // 3-4-5 triangle: sides j-k = 5 (opp 0), i-k = 4 (opp 1), i-j = 3 (opp 2)
        {{{0, 0}, {3, 0}, {0, 4}}, 1, 0.6f, 0.8f, 2, 1, 0},
        // isosceles: the two equal sides j-k and i-j keep their order
        {{{0, 0}, {1, 5}, {2, 0}}, 1, float(2.0 / std::hypot(1.0, 5.0)), 1.0f, 1, 0, 2},
        // shortest side last: the selection sort's swap moves j-k behind i-k
        {{{0, 0}, {2, 0}, {1, 5}}, 1, float(2.0 / std::hypot(1.0, 5.0)), 1.0f, 2, 1, 0},
        // collinear with the shortest side under 5% of the longest
        {{{0, 0}, {0.4, 0}, {10, 0}}, 0, 0, 0, 0, 0, 0},
        // all coincident
        {{{1, 1}, {1, 1}, {1, 1}}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        qve::buildTriangleDescriptors(c.pts, 50, out);
        ASSERT_EQ(out.size(), c.count);
        if (c.count) {
            EXPECT_FLOAT_EQ(out[0].r0, c.r0);
            EXPECT_FLOAT_EQ(out[0].r1, c.r1);
            EXPECT_EQ(out[0].opposite0, c.o0);
            EXPECT_EQ(out[0].opposite1, c.o1);
            EXPECT_EQ(out[0].opposite2, c.o2);
        }
    }
    // A point without finite coordinates takes part in no triangle: the
    // other points give exactly the triangles they give alone.
    {
        const std::vector<Point2d> clean = {{0, 0}, {30, 2}, {11, 25}, {-8, 17}};
        std::vector<qve::TriangleDescriptor> alone;
        qve::buildTriangleDescriptors(clean, 50, alone);
        ASSERT_EQ(alone.size(), 4u);
        for (const Point2d bad : {Point2d{std::nan(""), 3.0}, Point2d{5.0, std::numeric_limits<double>::infinity()}}) {
            std::vector<Point2d> pts = clean;
            pts.insert(pts.begin() + 2, bad);
            qve::buildTriangleDescriptors(pts, 50, out);
            ASSERT_EQ(out.size(), alone.size());
            for (std::size_t i = 0; i < out.size(); ++i) {
                auto orig = [](int v) { return v < 2 ? v : v - 1; };  // indices shift past the bad point
                EXPECT_EQ(out[i].r0, alone[i].r0);
                EXPECT_EQ(out[i].r1, alone[i].r1);
                EXPECT_EQ(orig(out[i].opposite0), alone[i].opposite0);
                EXPECT_EQ(orig(out[i].opposite2), alone[i].opposite2);
            }
        }
    }
    std::vector<Point2d> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({std::cos(i * 1.3) * (50 + i), std::sin(i * 1.7) * (40 + 2 * i)});
    qve::buildTriangleDescriptors(many, 50, out);
    EXPECT_LE(out.size(), 19600u);
    EXPECT_GT(out.size(), 10000u);
    for (const auto& d : out) {
        ASSERT_LT(std::max({d.opposite0, d.opposite1, d.opposite2}), 50);
        ASSERT_LE(d.r0, d.r1);
        ASSERT_GE(d.r0, 0.05f);
    }
}

struct Field {
    std::vector<Point2d> image, catalog;
};

// Catalogue plane points and their images under a similarity (optionally
// mirrored), scale in pixels per plane degree.
Field makeField(double rotationDeg, double pixelsPerDeg, bool mirror, std::size_t n)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    Field f;
    const double th = rotationDeg * M_PI / 180.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2d c{u(rng), u(rng)};
        double x = c.x, y = c.y;
        if (mirror)
            x = -x;
        const double px = (std::cos(th) * x - std::sin(th) * y) * pixelsPerDeg + 1000.0;
        const double py = (std::sin(th) * x + std::cos(th) * y) * pixelsPerDeg + 800.0;
        f.catalog.push_back(c);
        f.image.push_back({px, py});
    }
    return f;
}

TEST(TriangleHypotheses, RecoversRotatedScaledAndMirroredFields)
{
    for (bool mirror : {false, true}) {
        const Field f = makeField(30.0, 2000.0, mirror, 60);
        std::vector<Point2d> mi, mc;
        int inliers = 0;
        ASSERT_TRUE(qve::matchTriangleHypotheses(f.image, f.catalog, mi, mc, &inliers, 0.015f, 10, 40, 3.0));
        EXPECT_GE(inliers, 20);
        ASSERT_EQ(mi.size(), mc.size());
        EXPECT_EQ(mi.size(), f.catalog.size());  // every catalogue point finds its image
        for (std::size_t i = 0; i < mi.size(); ++i) {
            EXPECT_NEAR(mi[i].x, f.image[i].x, 1e-6);
            EXPECT_NEAR(mi[i].y, f.image[i].y, 1e-6);
        }
        // The recovered map has the handedness of the field.
        std::array<double, 6> t{};
        ASSERT_TRUE(qve::fitAffine(mc, mi, t));
        EXPECT_EQ(t[0] * t[4] - t[1] * t[3] < 0.0, mirror);
    }
}

TEST(TriangleHypotheses, TooFewPointsOrNoMatch)
{
    const Field f = makeField(10.0, 3000.0, false, 4);
    std::vector<Point2d> mi = {{1, 1}}, mc = {{2, 2}};
    int inliers = 99;
    std::vector<Point2d> three(f.image.begin(), f.image.begin() + 3);
    EXPECT_FALSE(qve::matchTriangleHypotheses(three, f.catalog, mi, mc, &inliers, 0.015f, 4, 40, 3.0));
    EXPECT_EQ(inliers, 0);
    EXPECT_TRUE(mi.empty());
    EXPECT_TRUE(mc.empty());
    // With four points the search runs and matches all four.
    EXPECT_TRUE(qve::matchTriangleHypotheses(f.image, f.catalog, mi, mc, &inliers, 0.015f, 4, 40, 3.0));
    EXPECT_EQ(inliers, 4);
    // Unrelated point sets: below the minimum, no pairs.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 2000.0);
    std::vector<Point2d> noise(60);
    for (auto& p : noise)
        p = {u(rng), u(rng)};
    const Field g = makeField(0.0, 2000.0, false, 60);
    EXPECT_FALSE(qve::matchTriangleHypotheses(noise, g.catalog, mi, mc, &inliers, 0.015f, 10, 40, 3.0));
    EXPECT_LT(inliers, 10);
}

TEST(FitAffine, ExactMapsAndDegenerateSets)
{
    const std::array<double, 6> truth = {2e-4, -3e-5, 12.5, 4e-5, 1.9e-4, -7.25};
    auto apply = [&](const Point2d& p) {
        return Point2d{truth[0] * p.x + truth[1] * p.y + truth[2], truth[3] * p.x + truth[4] * p.y + truth[5]};
    };
    struct Case {
        std::vector<Point2d> src;
        bool ok;
    };
    const Case cases[] = {
        {{{0, 0}, {100, 0}, {0, 100}}, true},                       // right triangle
        {{{10, 20}, {400, 33}, {250, 700}, {900, 880}, {5, 999}}, true},
        {{{0, 0}, {1, 1}, {2, 2}}, false},                          // collinear
        {{{0, 0}, {1, 1}}, false},                                  // too few
        {{{3, 3}, {3, 3}, {3, 3}, {3, 3}}, false},                  // coincident
    };
    for (const Case& c : cases) {
        std::vector<Point2d> dst;
        for (const auto& p : c.src)
            dst.push_back(apply(p));
        std::array<double, 6> t{};
        ASSERT_EQ(qve::fitAffine(c.src, dst, t), c.ok) << c.src.size();
        if (c.ok) {
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(t[std::size_t(k)], truth[std::size_t(k)], 1e-12 + 1e-9 * std::fabs(truth[std::size_t(k)]));
        }
    }
    std::array<double, 6> t{};
    EXPECT_FALSE(qve::fitAffine({{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}}, t));  // lengths differ
}

} // namespace
