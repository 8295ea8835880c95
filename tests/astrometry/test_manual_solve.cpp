/*
 * Tests finding an image's sky solution from hand-marked points. A synthetic solution turns pixel
 * positions into exact sky positions, solveFromReferencePoints gets those pairs, and its result is
 * compared with the solution they came from. For the refusals the points are too few, collinear,
 * too coarse, swapped, displaced or impossible to project, and the tests compare the message and
 * check that the caller's output is not replaced.
 */
#include "astrometry/manual_solve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The check is EXPECT_TRUE because the ASSERT forms return void and cannot be used in a function
// that returns a value.
std::vector<qve::ReferencePoint> pointsOf(const qve::Wcs& w, const std::vector<std::pair<double, double>>& pixels)
{
    std::vector<qve::ReferencePoint> pts;
    for (auto [x, y] : pixels) {
        qve::ReferencePoint p{x, y, 0, 0};
        EXPECT_TRUE(w.imageToSky(x, y, &p.ra, &p.dec));
        pts.push_back(p);
    }
    return pts;
}

// Some cases keep just the first three or four of these, so the first three must not lie on a
// line.
const std::vector<std::pair<double, double>> kSpread = {
    {300.0, 250.0}, {3700.0, 400.0}, {2000.0, 1500.0}, {500.0, 2800.0}, {3500.0, 2600.0}};

TEST(ManualSolve, ExactPointsRecoverTheSolution)
{
    struct Case {
        double ra, dec, scale, rotation;
        std::size_t count;
    };
    const Case cases[] = {
        {83.8, -5.4, 1.85, 0.0, 5},
        {10.0, 40.0, 2.0, 33.0, 3},
        {0.02, 12.0, 1.85, -15.0, 5},  // field across RA 0
        {359.99, -60.0, 1.5, 120.0, 4},
        {250.0, 89.0, 3.0, 10.0, 5},   // pole near the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ra) + "," + std::to_string(c.dec));
        qve::Wcs truth;
        ASSERT_TRUE(qve::makeSyntheticWcs(c.ra, c.dec, c.scale, c.rotation, 4000, 3000, &truth));
        auto pts = pointsOf(truth, kSpread);
        pts.resize(c.count);
        qve::Wcs solved;
        const auto r = qve::solveFromReferencePoints(pts, 4000, 3000, &solved);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_NEAR(r.scaleArcsec, c.scale, 0.01);
        double x, y;
        ASSERT_TRUE(solved.skyToImage(c.ra, c.dec, &x, &y));
        EXPECT_LT(std::hypot(x - 2000.0, y - 1500.0), 0.05);
        EXPECT_LE(r.rmsArcsec, 0.05);
        EXPECT_EQ(r.matchedStars, int(c.count));
        EXPECT_EQ(r.fieldDeg, 0.0);
        EXPECT_EQ(r.catalogStars, 0);
        double rot;
        bool flipped;
        // remainder folds the difference below into -180 to 180, so 359.9 against 0.1 counts as
        // 0.2 and not 359.8.
        ASSERT_TRUE(truth.rotation(&rot, &flipped));
        // The tangent point is the points' mean, not the frame centre, so the
        // orientation differs by the meridians' convergence between the two.
        EXPECT_LT(std::fabs(std::remainder(r.rotationDeg - rot, 360.0)), 0.5);
        EXPECT_FALSE(r.flipped);
        EXPECT_EQ(r.message, "Manual solution from " + std::to_string(c.count) + " reference points: " +
                                 qve::formatFixed(r.scaleArcsec, 4) + "\"/px, RMS " +
                                 qve::formatFixed(r.rmsArcsec, 2) + "\".");
    }
}

TEST(ManualSolve, Refusals)
{
    qve::Wcs truth;
    ASSERT_TRUE(qve::makeSyntheticWcs(120.0, 30.0, 2.0, 0.0, 4000, 3000, &truth));
    const auto good = pointsOf(truth, kSpread);

    // Two of the points lie close together in the image; swapping the sky
    // positions of one of them with a far one breaks the scale of that pair.
    auto swapped = pointsOf(truth, {{300, 250}, {600, 300}, {3700, 2800}, {3500, 400}});
    // Points 0 and 1 are 304 pixels apart but now about 4250 pixels' worth of sky, near 28
    // arcsec/px instead of 2. Points 0 and 2 fall to about 0.14, while 1 and 2 keep their scale.
    std::swap(swapped[1].ra, swapped[2].ra);
    std::swap(swapped[1].dec, swapped[2].dec);

    auto moved = good;
    moved[2].ra += 3.0;
    moved[2].dec -= 2.0;

    const std::vector<qve::ReferencePoint> collinear = pointsOf(truth, {{100, 100}, {200, 200}, {300, 300}});
    // One pixel spans two degrees, 2 * 3600 = 7200 arcsec. The expected prefix stops at 72 and
    // leaves the later digits open.
    const std::vector<qve::ReferencePoint> tooCoarse = {
        {0, 0, 10, 0}, {1, 0, 12, 0}, {0, 1, 10, 2}};

    struct Case {
        const char* what;
        std::vector<qve::ReferencePoint> pts;
        int width, height;
        const char* prefix;
    };
    // The first row also has a zero-sized image, so its message shows that the points are counted
    // before the geometry is checked.
    const Case cases[] = {
        {"two points", {good[0], good[1]}, 0, 0, "At least 3 reference points are required."},
        {"no width", {good[0], good[1], good[2]}, 0, 3000, "Invalid image geometry."},
        {"collinear", collinear, 4000, 3000, "Reference points are collinear or degenerate; cannot fit a solution."},
        {"7200 arcsec/px", tooCoarse, 4000, 3000, "Rejected: implied scale 72"},
        {"swapped", swapped, 4000, 3000, "Rejected: reference points disagree on scale ("},
        {"moved", moved, 4000, 3000, "Rejected: reference points disagree on scale ("},
    };
    for (const Case& c : cases) {
        qve::Wcs out;
        // Starts from a usable solution so that an overwrite on refusal would show in impl.
        ASSERT_TRUE(qve::makeSyntheticWcs(1.0, 1.0, 1.0, 0.0, 10, 10, &out));
        const auto before = out.impl;
        const auto r = qve::solveFromReferencePoints(c.pts, c.width, c.height, &out);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message.rfind(c.prefix, 0), 0u) << c.what << ": " << r.message;
        EXPECT_EQ(out.impl, before) << c.what;
        if (std::string(c.what) == "swapped") {
            const std::string tail = r.message.substr(std::string(c.prefix).size());
            // stod stops at the first character that cannot belong to a number, so it reads the
            // lower scale here. The + 4 below skips the word "to" with its two spaces.
            const double lo = std::stod(tail);
            const double hi = std::stod(tail.substr(tail.find(" to ") + 4));
            EXPECT_GT(hi, 3.0 * lo);
            EXPECT_NE(tail.find(" \"/px) - one is likely misidentified."), std::string::npos);
        }
    }
}

// Sky positions that leave fewer than three points on the tangent plane,
// including directions that cancel out and coordinates that are not numbers,
// ask the user to check the coordinates.
TEST(ManualSolve, UnprojectablePointsAskToCheckTheCoordinates)
{
    const double nan = std::nan("");
    // In the first row the mean direction is near RA 0.2, so the point at 180 is behind the
    // tangent plane and two remain. In the second the three unit vectors sum to zero and define no
    // direction. In the last, three points are finite, but one NaN makes the mean itself NaN.
    const std::vector<std::vector<qve::ReferencePoint>> cases = {
        {{100, 100, 0, 0}, {2000, 300, 0.2, 0}, {900, 2500, 180.0, 0}},         // one opposite
        {{100, 100, 0, 0}, {2000, 300, 120, 0}, {900, 2500, 240, 0}},           // cancel out
        {{100, 100, 10, 0}, {2000, 300, 10.5, 0.1}, {900, 2500, nan, 0.4}},     // not a number
        {{100, 100, 10, 0}, {2000, 300, 10.5, nan}, {900, 2500, 10.1, 0.4}, {5, 5, 10, 1}},
    };
    for (const auto& pts : cases) {
        qve::Wcs out;
        const auto r = qve::solveFromReferencePoints(pts, 4000, 3000, &out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Reference points could not be projected; check the coordinates.")
            << pts[2].ra;
        EXPECT_FALSE(out.valid);
    }
}

TEST(ManualSolve, PointOppositeTheFieldIsLeftOutButCounted)
{
    qve::Wcs truth;
    ASSERT_TRUE(qve::makeSyntheticWcs(40.0, 10.0, 2.0, 0.0, 4000, 3000, &truth));
    auto pts = pointsOf(truth, kSpread);
    pts.push_back({1000.0, 1000.0, 220.0, -10.0});  // the antipode of the field
    qve::Wcs solved;
    const auto r = qve::solveFromReferencePoints(pts, 4000, 3000, &solved);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.matchedStars, 6);
    // The sixth point is counted but must not affect the fit, hence the tight bound on the scale.
    EXPECT_NEAR(r.scaleArcsec, 2.0, 1e-6);
    EXPECT_LE(r.rmsArcsec, 0.05);
}

} // namespace
