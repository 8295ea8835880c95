/*
 * Checks star matching from the bottom up: nearest-point look-up in a grid, triangle shapes, the
 * hypothesis search, and the affine fit that turns matched pairs into a map. Expected answers come
 * from hand-worked cases or from slower reference code kept here, such as the linear scans and
 * straightSearch(). makeField() gives exact images of catalogue points under a known similarity,
 * while cameraField() adds noise, losses and false stars. Seeds are fixed, so a failure repeats.
 * The search results are compared exactly, so straightSearch() must keep the same candidate order,
 * tie rules and stopping limits as the code under test.
 */
#include "astrometry/solve_matching.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace {

using qve::Point2d;

// nearest() answers with an index into the vector given to build(), or -1 when no point lies
// strictly closer than the radius.
TEST(PointGrid, NearestIsStrictAndFirstWinsTies)
{
    const std::vector<Point2d> pts = {{10.0, 10.0}, {14.0, 10.0}, {6.0, 10.0}, {10.0, 13.0}, {-20.5, -3.0}};
    qve::PointGrid g;
    g.build(pts, 5.0);
    struct Case {
        double x, y, r;
        int expect;
    };
    // The last case shows a plain choice between neighbours: from (13.5, 10.2) the squared
    // distance to point 1 is 0.25 + 0.04 = 0.29, against 12.25 + 0.04 = 12.29 to point 0.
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
    // A grid built from no points must still answer queries instead of indexing into empty
    // storage.
    qve::PointGrid empty;
    empty.build(std::vector<Point2d>{}, 3.0);
    EXPECT_EQ(empty.nearest(0, 0, 1), -1);
}

// 2000 points over a 600 x 600 square put about 0.6 points in a circle of radius 6, so hits and
// misses both occur often among the 3000 queries.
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
        // Starting from r * r with a strict comparison gives the linear scan the same two rules as
        // the grid: a point exactly at the radius is refused, and the lower index keeps a tie.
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
    // Index 2000 holds the same coordinates as index 17, so both lie at distance zero and the
    // answer shows which one the grid prefers.
    EXPECT_EQ(g.nearest(pts[17].x, pts[17].y, 1.0), 17);
}

// Points without finite coordinates (or far out of range) must neither hide
// the others nor break the cell arithmetic.
TEST(PointGrid, NonFiniteAndFarPointsLeaveTheOthersFindable)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Indices 3, 6 and 7 are the ordinary points. The rest have a NaN, an infinite or a huge
    // coordinate, which cannot be converted to an integer cell without a guard.
    const std::vector<Point2d> pts = {{nan, 10.0}, {10.0, nan}, {inf, 0.0},   {20.0, 20.0},
                                      {1e300, 0.0}, {-1e300, -1e300}, {40.0, 41.0}, {20.5, 20.0}};
    qve::PointGrid g;
    g.build(pts, 4.0);
    struct Case {
        double x, y;
        int expect;
    };
    // The query (10, 10) shares one finite coordinate with each of points 0 and 1, but their NaN
    // makes the distance NaN, which is below no radius. From 1e299 to the point at 1e300 the
    // squared difference overflows to infinity, so that query misses too. An infinite query misses
    // the infinite point because inf - inf is NaN.
    const Case cases[] = {
        {20.1, 20.0, 3}, {20.4, 20.1, 7}, {41.0, 41.0, 6}, {10.0, 10.0, -1},
        {1e300, 0.0, 4}, {-1e300, -1e300, 5}, {1e299, 0.0, -1}, {nan, 20.0, -1}, {inf, 0.0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.nearest(c.x, c.y, 3.0), c.expect) << c.x << "," << c.y;
}

// The quick pre-test may only clear a query's bit where nearest() finds
// nothing: checked against nearest() on queries everywhere, many of them
// next to points and on cell edges (where a cell found by multiplying can
// be one off), for a compact grid and for one spread too far for cell bits.
TEST(PointGrid, QuickPreTestNeverHidesAPoint)
{
    std::mt19937_64 rng(21);
    struct Layout {
        double low, high, cell;
        std::size_t points;
    };
    // The first layout spans 2000 cells a side and the second about 500, partly at negative
    // coordinates. The third spans over 600 million cells a side, far too many to keep one bit for
    // each.
    for (const Layout l : {Layout{0.0, 6000.0, 3.0, 400}, Layout{-900.5, 100.0, 2.0, 300},
                           Layout{-1e9, 1e9, 3.0, 200}}) {
        std::uniform_real_distribution<double> u(l.low, l.high);
        std::vector<Point2d> pts(l.points);
        for (auto& p : pts)
            p = {u(rng), u(rng)};
        qve::PointGrid g;
        g.build(pts, l.cell);
        // Offsets reach two cells each way while the search radius is one cell, so these queries
        // fall on both sides of the limit.
        std::uniform_real_distribution<double> off(-2.0 * l.cell, 2.0 * l.cell);
        std::uniform_int_distribution<std::size_t> pick(0, pts.size() - 1);
        int asked = 0, cleared = 0;  // of the queries anywhere in the layout
        for (int q = 0; q < 20000; ++q) {
            double x[64], y[64];
            // Batch lengths run through 1 to 64, the number of queries whose answers fit in one
            // 64-bit mask.
            const int n = 1 + q % 64;
            for (int k = 0; k < n; ++k) {
                const Point2d& p = pts[pick(rng)];
                // Adding q to k moves the four kinds of query through the bit positions from one
                // batch to the next.
                switch ((q + k) % 4) {
                case 0: x[k] = u(rng), y[k] = u(rng); break;            // anywhere
                case 1: x[k] = p.x + off(rng), y[k] = p.y + off(rng); break;  // near a point
                case 2:                                                 // on a cell edge near a point
                    // Rounding p.x / cell and multiplying back gives a cell edge, and nextafter()
                    // then steps to the adjacent double, up for odd k and down for even k. A cell
                    // index computed with slightly different rounding would land on the other
                    // side.
                    x[k] = std::nextafter(std::round(p.x / l.cell) * l.cell, k % 2 ? 1e300 : -1e300);
                    y[k] = std::round(p.y / l.cell) * l.cell;
                    break;
                default: x[k] = k % 2 ? std::nan("") : 1e300, y[k] = p.y; break;  // no position
                }
            }
            const uint64_t maybe = g.mayHaveNear(x, y, n, l.cell);
            // Multiples of 16 give batch lengths of 1, 17, 33 and 49. Each leaves one query over
            // after full vectors of 2, 4, 8 or 16, so the remainder handling is compared as well.
            if (q % 16 == 0)  // every vector flavour gives the same mask
                forEachSimdFlavour([&] { ASSERT_EQ(g.mayHaveNear(x, y, n, l.cell), maybe); });
            // The shift is split in two because n can be 64, and shifting a 64-bit value by 64 is
            // undefined. For n = 64 it becomes >> 63 >> 1, which leaves zero.
            ASSERT_EQ(maybe >> (n - 1) >> 1, 0u) << "bits beyond the queries";
            for (int k = 0; k < n; ++k) {
                const bool found = g.nearest(x[k], y[k], l.cell) >= 0;
                const bool ask = (maybe >> k) & 1;
                // The check goes one way: a set bit with nothing near merely costs a look-up, but
                // a clear bit beside a findable point would lose a match.
                ASSERT_TRUE(ask || !found) << x[k] << "," << y[k];
                if ((q + k) % 4 == 0) {
                    asked += ask;
                    cleared += !ask;
                }
            }
        }
        // Stars in a frame are sparse: most queries of a wrong hypothesis
        // fall far from every one and need no look-up.
        if (l.points == 400) {
            // The 400 points lie among 2000 x 2000 cells. Even if each point kept its nine
            // surrounding cells alive, that is at most 3600 of 4 million, so a ratio of ten leaves
            // ample room.
            EXPECT_GT(cleared, 10 * asked);
        }
    }
}

// r0 is the shortest side over the longest and r1 the middle side over the longest. opposite0,
// opposite1 and opposite2 name the vertices facing the shortest, middle and longest side, which is
// what lets two similar triangles be paired vertex by vertex.
TEST(TriangleDescriptors, ShapesAndRoles)
{
    std::vector<qve::TriangleDescriptor> out;
    struct Case {
        std::vector<Point2d> pts;
        std::size_t count;
        float r0, r1;
        int o0, o1, o2;
    };
    // In the 3-4-5 case the ratios are 3/5 and 4/5. In the collinear case 0.4 / 10 = 0.04 falls
    // under the 0.05 limit, so no descriptor comes out.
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
        // One output vector serves all the cases, so leftovers from an earlier call would show up
        // as a wrong count.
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
        // Four points give four choices of three, and none of these triangles is thin enough to be
        // dropped.
        ASSERT_EQ(alone.size(), 4u);
        for (const Point2d bad : {Point2d{std::nan(""), 3.0}, Point2d{5.0, std::numeric_limits<double>::infinity()}}) {
            std::vector<Point2d> pts = clean;
            // Inserting at index 2 leaves points 0 and 1 in place and moves the old 2 and 3 to 3
            // and 4, which orig() undoes below.
            pts.insert(pts.begin() + 2, bad);
            qve::buildTriangleDescriptors(pts, 50, out);
            ASSERT_EQ(out.size(), alone.size());
            // Comparing entry by entry also demands that the remaining triangles keep their order,
            // since the hypothesis search visits them in that order.
            for (std::size_t i = 0; i < out.size(); ++i) {
                auto orig = [](int v) { return v < 2 ? v : v - 1; };  // indices shift past the bad point
                EXPECT_EQ(out[i].r0, alone[i].r0);
                EXPECT_EQ(out[i].r1, alone[i].r1);
                EXPECT_EQ(orig(out[i].opposite0), alone[i].opposite0);
                EXPECT_EQ(orig(out[i].opposite2), alone[i].opposite2);
            }
        }
    }
    // Sixty points exceed the limit of 50 passed below, so the last ten must be ignored.
    std::vector<Point2d> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({std::cos(i * 1.3) * (50 + i), std::sin(i * 1.7) * (40 + 2 * i)});
    qve::buildTriangleDescriptors(many, 50, out);
    // Fifty points form 50 * 49 * 48 / 6 = 19600 triangles at most; the filter for thin ones may
    // remove some but not the bulk.
    EXPECT_LE(out.size(), 19600u);
    EXPECT_GT(out.size(), 10000u);
    for (const auto& d : out) {
        ASSERT_LT(std::max({d.opposite0, d.opposite1, d.opposite2}), 50);
        ASSERT_LE(d.r0, d.r1);
        ASSERT_GE(d.r0, 0.05f);
    }
}

// makeField() pairs the two lists by index. cameraField() does not: its image list is shorter or
// longer, reordered and mixed with false stars.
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
        // Braced initialisation evaluates from left to right, so the first draw is x and the
        // second y.
        const Point2d c{u(rng), u(rng)};
        double x = c.x, y = c.y;
        // The flip comes before the rotation and leaves the stored catalogue point alone, so the
        // map from catalogue to image gets a negative determinant.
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
        // The search may stop as soon as a hypothesis scores 20, so that is all the score can
        // promise. It is separate from the number of pairs, which is checked below.
        EXPECT_GE(inliers, 20);
        ASSERT_EQ(mi.size(), mc.size());
        EXPECT_EQ(mi.size(), f.catalog.size());  // every catalogue point finds its image
        // Pairs come out in catalogue order, and with every catalogue point matched, pair i must
        // be point i of the field.
        for (std::size_t i = 0; i < mi.size(); ++i) {
            EXPECT_NEAR(mi[i].x, f.image[i].x, 1e-6);
            EXPECT_NEAR(mi[i].y, f.image[i].y, 1e-6);
        }
        // The recovered map has the handedness of the field.
        std::array<double, 6> t{};
        ASSERT_TRUE(qve::fitAffine(mc, mi, t));
        // t[0], t[1], t[3] and t[4] form the linear part of the map, whose determinant is negative
        // exactly when the map mirrors.
        EXPECT_EQ(t[0] * t[4] - t[1] * t[3] < 0.0, mirror);
    }
}

// The hypothesis search exactly as described, one mapped star at a time,
// each looked up by a linear search: what the grid-based search must give.
struct Straight {
    bool ok = false;
    // Score of the best hypothesis, reported even when it is too low for a match and the pair
    // lists stay empty.
    int inliers = 0;
    std::vector<Point2d> image, catalog;
};

// P holds the image points and C the catalogue points. a is both the bin width and the tolerance
// for the ratios, M the least number of matches, L the most candidates tried per image triangle
// and r the match radius in pixels.
Straight straightSearch(const std::vector<Point2d>& P, const std::vector<Point2d>& C, float a, int M, int L,
                        double r)
{
    Straight out;
    if (P.size() < 4 || C.size() < 4)
        return out;
    // The linear search over the first 400 points, cut to the 8-pixel
    // columns a query's radius reaches (points beyond -8000..16000 are
    // always searched), lower index first among equals.
    const std::size_t gridCount = std::min<std::size_t>(P.size(), 400);
    // floor() keeps negative positions in order, where a plain cast would merge the columns on
    // both sides of zero. x = -0.5 gives column 999, and positions between -8000 and 16000 give 0
    // to 2999, the size of the table.
    const auto column = [](double x) { return int(std::floor(x / 8.0)) + 1000; };
    std::vector<std::vector<int>> columns(3000);
    std::vector<int> outside;
    for (std::size_t i = 0; i < gridCount; ++i) {
        const bool in = P[i].x > -8000.0 && P[i].x < 16000.0;
        (in ? columns[std::size_t(column(P[i].x))] : outside).push_back(int(i));
    }
    const auto near = [&](double x, double y) {
        int best = -1;
        double bd = r * r;
        const auto consider = [&](int i) {
            const double d = (P[std::size_t(i)].x - x) * (P[std::size_t(i)].x - x) +
                             (P[std::size_t(i)].y - y) * (P[std::size_t(i)].y - y);
            // Points are visited column by column and not by index, so a tie has to be settled
            // explicitly in favour of the lower index. A point exactly at r is still refused,
            // because best is -1 until something closer is found.
            if (d < bd || (d == bd && best > i && d < r * r)) {
                bd = d;
                best = i;
            }
        };
        for (const int i : outside)
            consider(i);
        // Both ends of the reach are tested before column() converts them to int, which also turns
        // away NaN and huge positions.
        if (x - r > -8000.0 && x + r < 16000.0)
            for (int c = column(x - r); c <= column(x + r); ++c)
                for (const int i : columns[std::size_t(c)])
                    consider(i);
        return best;
    };
    std::vector<qve::TriangleDescriptor> it, ct;
    qve::buildTriangleDescriptors(P, 50, it);
    qve::buildTriangleDescriptors(C, 50, ct);
    if (it.empty() || ct.empty())
        return out;
    // With a = 0.015 the ratios 0.5 and 0.8 fall in bins 33 and 53, giving the key 33 * 1000003 +
    // 53 = 33000152. The second bin number stays far below the multiplier, so different bin pairs
    // cannot share a key.
    const auto quant = [a](float v) { return int64_t(int(std::floor(v / a))); };
    std::vector<std::pair<int64_t, int>> table;
    for (std::size_t i = 0; i < ct.size(); ++i)
        table.push_back({quant(ct[i].r0) * 1000003 + quant(ct[i].r1), int(i)});
    // Sorting by key and then by index lists the candidates of one bin in descriptor order, which
    // decides who is tried before a limit is reached.
    std::sort(table.begin(), table.end());
    // A similarity that carries the catalogue point (cx, cy) to the image point (ax, ay). p and q
    // are the scale times the cosine and sine of the rotation; the mirrored form has determinant
    // -(p * p + q * q).
    struct Map {
        bool mirrored;
        double ax, ay, cx, cy, p, q;
        void apply(const Point2d& pt, double& mx, double& my) const
        {
            const double dx = pt.x - cx, dy = pt.y - cy;
            mx = mirrored ? ax + p * dx + q * dy : ax + p * dx - q * dy;
            my = mirrored ? ay + q * dx - p * dy : ay + q * dx + p * dy;
        }
    };
    const int scoring = int(std::min<std::size_t>(C.size(), 80));
    const auto score = [&](const Map& m) {
        int n = 0;
        for (int i = 0; i < scoring; ++i) {
            double x, y;
            m.apply(C[std::size_t(i)], x, y);
            n += near(x, y) >= 0;
        }
        return n;
    };
    int best = 0;
    bool have = false;
    Map bestMap{};
    long h = 0;
    bool stop = false;
    for (const auto& t : it) {
        int candidates = 0;
        bool next = false;
        // Ratios within the tolerance can sit in neighbouring bins: for a = 0.015, 0.449 falls in
        // bin 29 and 0.451 in bin 30. Hence the nine bins around the triangle's own.
        for (int di = -1; di <= 1 && !next && !stop; ++di)
            for (int dj = -1; dj <= 1 && !next && !stop; ++dj) {
                const int64_t key = (quant(t.r0) + di) * 1000003 + quant(t.r1) + dj;
                const auto range = std::equal_range(table.begin(), table.end(), std::pair<int64_t, int>(key, 0),
                                                    [](const auto& l, const auto& r) { return l.first < r.first; });
                for (auto e = range.first; e != range.second; ++e) {
                    const int index = e->second;
                    const auto& c = ct[std::size_t(index)];
                    // Neighbouring bins also hold ratios almost two tolerances away, so the real
                    // difference is tested here. Rejected entries count towards neither limit.
                    if (!(std::fabs(t.r0 - c.r0) < a && std::fabs(t.r1 - c.r1) < a))
                        continue;
                    // The vertices facing the shortest and the middle side are the two ends of the
                    // longest side, the steadiest base for scale and rotation.
                    const Point2d A = P[std::size_t(t.opposite0)], B = P[std::size_t(t.opposite1)];
                    const Point2d A2 = C[std::size_t(c.opposite0)], B2 = C[std::size_t(c.opposite1)];
                    const double dx = B.x - A.x, dy = B.y - A.y, ex = B2.x - A2.x, ey = B2.y - A2.y;
                    const double V = ex * ex + ey * ey;
                    // Bases shorter than 20 pixels in the image, or nearly zero in the catalogue,
                    // fix no useful rotation and are not scored.
                    if (!(V < 1e-18 || dx * dx + dy * dy < 400.0)) {
                        // Both maps send A2 to A and B2 to B and differ in where the other points
                        // go. For a catalogue base (1, 0) and an image base (0, 2000), each has p
                        // = 0 and q = 2000.
                        const Map s1{false, A.x, A.y, A2.x, A2.y, (dy * ey + dx * ex) / V, (dy * ex - ey * dx) / V};
                        const int n1 = score(s1);
                        // A strict comparison keeps the earliest of equal scores, so the plain map
                        // wins over the mirrored one of the same base.
                        if (n1 > best)
                            best = n1, bestMap = s1, have = true;
                        const Map s2{true, A.x, A.y, A2.x, A2.y, (dx * ex - dy * ey) / V, (dx * ey + dy * ex) / V};
                        const int n2 = score(s2);
                        if (n2 > best)
                            best = n2, bestMap = s2, have = true;
                    }
                    // Two hypotheses are counted even when the base was too short to score, so the
                    // total of 300000 limits the candidates visited.
                    h += 2;
                    if (best >= 20 || h >= 300000) {
                        stop = true;
                        break;
                    }
                    if (++candidates >= L) {
                        next = true;
                        break;
                    }
                }
            }
        if (stop)
            break;
    }
    out.inliers = best;
    if (best < M || !have)
        return out;
    // Scoring looked at no more than 80 catalogue points, but the pairs are collected from the
    // whole list.
    for (const Point2d& c : C) {
        double x, y;
        bestMap.apply(c, x, y);
        const int i = near(x, y);
        if (i >= 0) {
            out.image.push_back(P[std::size_t(i)]);
            out.catalog.push_back(c);
        }
    }
    out.ok = int(out.image.size()) >= M;
    return out;
}

// A field as a camera sees it: a share of the catalogue detected (none: no
// true match at all), false stars added, positions jittered, and the two
// lists ranked by brightness that only roughly agrees. A near match detects
// about 18 of the 80 brightest catalogue stars: its best hypothesis stays
// below the early stop at 20 and the search runs on, as on real frames.
Field cameraField(uint64_t seed, double rotationDeg, double pixelsPerDeg, bool mirror, double detected,
                  bool nearMatch)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5), unit(0.0, 1.0);
    std::normal_distribution<double> jitter(0.0, 0.3);
    const double th = rotationDeg * M_PI / 180.0;
    std::vector<double> mags(260);
    for (double& m : mags)
        m = unit(rng);
    std::sort(mags.begin(), mags.end());
    std::vector<std::pair<double, Point2d>> image;
    Field f;
    for (std::size_t i = 0; i < mags.size(); ++i) {
        const Point2d c{u(rng), u(rng)};
        f.catalog.push_back(c);
        // unit() draws from [0, 1), so a chance of 0 detects nothing. A near match expects 30 *
        // 0.6 = 18 detections among the first 80 stars and ignores `detected`.
        const double chance = nearMatch ? (i < 30 ? 0.6 : i < 80 ? 0.0 : 0.5) : detected;
        if (unit(rng) >= chance)
            continue;
        const double x = mirror ? -c.x : c.x, y = c.y;
        const Point2d p{(std::cos(th) * x - std::sin(th) * y) * pixelsPerDeg + 3000.0 + jitter(rng),
                        (std::sin(th) * x + std::cos(th) * y) * pixelsPerDeg + 2000.0 + jitter(rng)};
        // Up to 0.1 is added to ranks spread over 0 to 1, enough to move a star past some 26 of
        // its 260 neighbours in the image order.
        image.push_back({mags[i] + 0.1 * unit(rng), p});
    }
    for (int i = 0; i < 40; ++i)
        image.push_back({unit(rng), {unit(rng) * 6000.0, unit(rng) * 4000.0}});
    std::sort(image.begin(), image.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& e : image)
        f.image.push_back(e.second);
    return f;
}

TEST(TriangleHypotheses, SameAsTheStraightSearchOnCameraFields)
{
    struct Case {
        uint64_t seed;
        double rotation, pixelsPerDeg;
        bool mirror;
        double detected;
        bool nearMatch;
        float a;
        int M, L;
    };
    // Seed 5 has false stars alone and seeds 7 to 9 are near matches, so failed and long searches
    // are compared as well as quick successes.
    const Case cases[] = {
        {1, 28.0, 2400.0, false, 0.67, false, 0.015f, 10, 40}, {2, 117.0, 3600.0, true, 0.67, false, 0.015f, 10, 40},
        {3, -64.0, 1800.0, false, 0.67, false, 0.0225f, 8, 80}, {4, 200.0, 5000.0, true, 0.67, false, 0.0225f, 4, 80},
        {5, 0.0, 2400.0, false, 0.0, false, 0.015f, 10, 40},    {6, 45.0, 900.0, false, 0.67, false, 0.015f, 10, 40},
        {7, 12.0, 2400.0, false, 0.0, true, 0.015f, 10, 40},    {8, 301.0, 3000.0, true, 0.0, true, 0.015f, 10, 40},
        {9, 77.0, 2600.0, false, 0.0, true, 0.0225f, 8, 80},
    };
    for (const Case& c : cases) {
        const Field f = cameraField(c.seed, c.rotation, c.pixelsPerDeg, c.mirror, c.detected, c.nearMatch);
        const Straight want = straightSearch(f.image, f.catalog, c.a, c.M, c.L, 3.0);
        std::vector<Point2d> mi, mc;
        // A start value that no search can return shows whether the count was written.
        int inliers = -1;
        const bool ok = qve::matchTriangleHypotheses(f.image, f.catalog, mi, mc, &inliers, c.a, c.M, c.L, 3.0);
        EXPECT_EQ(ok, want.ok) << "seed " << c.seed;
        EXPECT_EQ(inliers, want.inliers) << "seed " << c.seed;
        ASSERT_EQ(mi.size(), want.image.size()) << "seed " << c.seed;
        for (std::size_t i = 0; i < mi.size(); ++i) {
            // Exact comparison is meant: the pairs are copies of input points, so any difference
            // means another point was chosen or the order changed.
            EXPECT_EQ(mi[i].x, want.image[i].x);
            EXPECT_EQ(mi[i].y, want.image[i].y);
            EXPECT_EQ(mc[i].x, want.catalog[i].x);
            EXPECT_EQ(mc[i].y, want.catalog[i].y);
        }
    }
}

TEST(TriangleHypotheses, TooFewPointsOrNoMatch)
{
    const Field f = makeField(10.0, 3000.0, false, 4);
    // The outputs start out filled, so the refusal below has to clear them and not just return
    // false.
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
    // A chance hit needs one of 60 points within 3 pixels in an area of 2000 x 2000, about 0.0004
    // per mapped star. Wrong hypotheses therefore score little beyond their own two base points.
    EXPECT_FALSE(qve::matchTriangleHypotheses(noise, g.catalog, mi, mc, &inliers, 0.015f, 10, 40, 3.0));
    EXPECT_LT(inliers, 10);
}

TEST(FitAffine, ExactMapsAndDegenerateSets)
{
    // The linear part has a determinant near 4e-8, so small coefficients by themselves must not be
    // taken for a degenerate set.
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
            // The absolute part covers coefficients near 1e-5, while the relative part allows the
            // offset 12.5 an error of about 1.25e-8.
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(t[std::size_t(k)], truth[std::size_t(k)], 1e-12 + 1e-9 * std::fabs(truth[std::size_t(k)]));
        }
    }
    std::array<double, 6> t{};
    EXPECT_FALSE(qve::fitAffine({{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}}, t));  // lengths differ
}

} // namespace
