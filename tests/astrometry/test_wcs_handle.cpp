/*
 * Checks the qve::Wcs handle by building it through makeSyntheticWcs, makeLinearWcs and adoptWcs
 * and then converting between pixels and sky in both directions. Queries report success as a bool
 * and write through pointers, so several tests preload the outputs and check that a failure leaves
 * them alone. Expected positions follow from the maker's arguments: the given sky point sits at
 * half the width and half the height. ThrowingWcs replaces a real solution where the handle has to
 * turn exceptions into false.
 */
#include "astrometry/wcs_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A solution whose every conversion throws, to see the handle contain it.
class ThrowingWcs final : public kvra::WCS {
public:
    int width() const override { return 10; }
    int height() const override { return 10; }
    bool imageToSky(double*, const double*) const override { throw kvra::Error("SplineWCS: test"); }
    bool skyToImage(double*, const double*) const override { throw kvra::Error("SplineWCS: test"); }
    // Throws a standard exception instead of kvra::Error, so a handle that caught just the
    // library's own type would let this one escape.
    double* nativeToImage(double*, const double*) const override { throw std::runtime_error("x"); }
    kvra::LinearCoefficients linearPart() const override { return {1e-4, 0, 0, 0, 1e-4, 0}; }
    bool hasDistortion() const override { return true; }
};

TEST(WcsHandle, SyntheticHandleGeometry)
{
    qve::Wcs w;
    ASSERT_TRUE(qve::makeSyntheticWcs(10.0, 20.0, 1.5, 0.0, 1000, 800, &w));
    EXPECT_TRUE(w.valid);
    EXPECT_NEAR(w.resolutionArcsec, 1.5, 1e-12);
    double ra, dec;
    ASSERT_TRUE(w.center(&ra, &dec));
    EXPECT_NEAR(ra, 10.0, 1e-10);
    EXPECT_NEAR(dec, 20.0, 1e-10);
    double x, y;
    ASSERT_TRUE(w.skyToImage(10.0, 20.0, &x, &y));
    EXPECT_NEAR(x, 500.0, 1e-8);
    EXPECT_NEAR(y, 400.0, 1e-8);
    // The radius reaches from the centre to a corner: hypot(500, 400) = 640.3 pixels, times 1.5
    // arcsec, over 3600, is 0.2668 degrees. The tolerance leaves room for the small gap between
    // plane and sphere distances.
    EXPECT_NEAR(w.searchRadiusDeg(), std::hypot(500.0, 400.0) * 1.5 / 3600.0, 2e-5);
    EXPECT_NEAR(w.searchRadiusDeg(), 0.2668, 1e-4);
    EXPECT_EQ(w.projectionName(), "Gnomonic");
    ASSERT_NE(w.solution(), nullptr);
    EXPECT_EQ(w.solution()->width(), 1000);
}

TEST(WcsHandle, RotationConvention)
{
    struct Case {
        double rotation, expect;
    };
    // The reported angle is 180 minus the requested rotation, wrapped into a half-turn either side
    // of zero: -45 gives 225, which becomes -135, and 200 gives -20.
    const Case cases[] = {{0.0, 180.0}, {30.0, 150.0}, {-45.0, -135.0}, {180.0, 0.0}, {200.0, -20.0}, {90.0, 90.0}};
    for (const Case& c : cases) {
        qve::Wcs w;
        ASSERT_TRUE(qve::makeSyntheticWcs(0.0, 0.0, 2.0, c.rotation, 100, 100, &w));
        double a;
        // Starts at the opposite of the expected value, so a call that forgot to write the flag
        // would fail the check.
        bool flipped = true;
        ASSERT_TRUE(w.rotation(&a, &flipped));
        EXPECT_NEAR(a, c.expect, 1e-9) << c.rotation;
        EXPECT_FALSE(flipped);
    }
    qve::Wcs m;
    // Negating the x scale alone makes the determinant negative (-1e-8), which must be reported as
    // a mirrored image.
    ASSERT_TRUE(qve::makeLinearWcs(0.0, 0.0, {-1e-4, 0.0, 0.0, 0.0, 1e-4, 0.0}, 100, 100, &m));
    double a;
    bool flipped = false;
    ASSERT_TRUE(m.rotation(&a, &flipped));
    EXPECT_NEAR(a, 180.0, 1e-9);
    EXPECT_TRUE(flipped);
}

TEST(WcsHandle, RAStaysInRangeAcrossZero)
{
    qve::Wcs w;
    ASSERT_TRUE(qve::makeSyntheticWcs(0.0, 5.0, 10.0, 0.0, 2000, 1000, &w));
    for (double x : {0.0, 400.0, 999.0, 1000.0, 1001.0, 1600.0, 2000.0}) {
        double ra, dec;
        ASSERT_TRUE(w.imageToSky(x, 500.0, &ra, &dec));
        EXPECT_GE(ra, 0.0);
        EXPECT_LT(ra, 360.0);
        if (x < 1000.0) {
            EXPECT_GT(ra, 350.0) << x;  // decreasing RA wraps below 360
        }
        double bx, by;
        // The wrapped RA has to lead back to the same pixel, so the wrap must not look like a jump
        // of a full turn.
        ASSERT_TRUE(w.skyToImage(ra, dec, &bx, &by));
        EXPECT_NEAR(bx, x, 1e-7);
        EXPECT_NEAR(by, 500.0, 1e-7);
    }
}

TEST(WcsHandle, MakersRejectBadInputAndKeepOutput)
{
    qve::Wcs w;
    ASSERT_TRUE(qve::makeSyntheticWcs(10.0, 20.0, 1.5, 0.0, 1000, 800, &w));
    // Kept to prove that a rejected call leaves the handle on the very same solution object, not
    // on an equal rebuilt one.
    const auto before = w.impl;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        kvra::LinearCoefficients t;
        int width, height;
    };
    const Case cases[] = {
        {{1e-4, 0, 0, 0, 1e-4, 0}, 0, 100},
        {{1e-4, 0, 0, 0, 1e-4, 0}, 100, -1},
        {{1e-4, 2e-4, 0, 1e-4, 2e-4, 0}, 100, 100},  // t0*t4 == t1*t3
        {{nan, 0, 0, 0, 1e-4, 0}, 100, 100},
        {{1e300, 0, 0, 0, 1e300, 0}, 100, 100},      // determinant overflows
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qve::makeLinearWcs(1.0, 2.0, c.t, c.width, c.height, &w));
        EXPECT_TRUE(w.valid);
        EXPECT_EQ(w.impl, before);
        EXPECT_NEAR(w.resolutionArcsec, 1.5, 1e-12);
    }
    // det = 2^-48 clears (|t0 t4| + |t1 t3|) * 2^-50 (about 2^-49); 2^-49 does not.
    qve::Wcs nearlySingular;
    EXPECT_TRUE(qve::makeLinearWcs(1.0, 2.0, {1.0, 1.0, 0, 1.0, 1.0 + std::ldexp(1.0, -48), 0}, 100, 100,
                                   &nearlySingular));
    EXPECT_TRUE(nearlySingular.valid);
    // The limit is (2 + 2^-49) * 2^-50, a hair above 2^-49, so this determinant just misses it.
    EXPECT_FALSE(qve::makeLinearWcs(1.0, 2.0, {1.0, 1.0, 0, 1.0, 1.0 + std::ldexp(1.0, -49), 0}, 100, 100,
                                    &nearlySingular));
}

TEST(WcsHandle, InvalidHandleAnswersNothing)
{
    const qve::Wcs none;
    double a = 7, b = 7;
    bool f = true;
    EXPECT_FALSE(none.skyToImage(0, 0, &a, &b));
    EXPECT_FALSE(none.imageToSky(0, 0, &a, &b));
    EXPECT_FALSE(none.center(&a, &b));
    EXPECT_FALSE(none.nativeToImage(0, 0, &a, &b));
    EXPECT_FALSE(none.rotation(&a, &f));
    // The radius has no success flag, so 0 is its answer for a handle without a solution.
    EXPECT_EQ(none.searchRadiusDeg(), 0.0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(none.solution(), nullptr);
}

TEST(WcsHandle, ExceptionsOfTheSolutionBecomeFalse)
{
    qve::Wcs w;
    ASSERT_TRUE(qve::adoptWcs(std::make_unique<ThrowingWcs>(), "STG", &w));
    EXPECT_EQ(w.projectionName(), "STG");
    // Comes from linearPart alone: 1e-4 degrees per pixel times 3600 is 0.36 arcsec. Adoption
    // therefore succeeds although the conversions throw.
    EXPECT_NEAR(w.resolutionArcsec, 0.36, 1e-12);
    double a = 7, b = 7;
    EXPECT_FALSE(w.skyToImage(0, 0, &a, &b));
    EXPECT_FALSE(w.imageToSky(0, 0, &a, &b));
    EXPECT_FALSE(w.center(&a, &b));
    EXPECT_FALSE(w.nativeToImage(0, 0, &a, &b));
    EXPECT_EQ(w.searchRadiusDeg(), 0.0);
    EXPECT_EQ(a, 7);
    qve::Wcs untouched;
    EXPECT_FALSE(qve::adoptWcs(nullptr, "Gnomonic", &untouched));
    EXPECT_FALSE(untouched.valid);
}

TEST(WcsHandle, OppositePointAndPlaneOrigin)
{
    qve::Wcs w;
    ASSERT_TRUE(qve::makeSyntheticWcs(30.0, -10.0, 3.0, 25.0, 600, 400, &w));
    double x = -1, y = -1;
    // RA 210, Dec 10 is exactly opposite the centre at RA 30, Dec -10. A gnomonic plane has no
    // point for it, so the call fails and x keeps its -1.
    EXPECT_FALSE(w.skyToImage(210.0, 10.0, &x, &y));
    EXPECT_EQ(x, -1);
    // The plane's origin lands on the image centre whatever the rotation, here 25 degrees.
    ASSERT_TRUE(w.nativeToImage(0.0, 0.0, &x, &y));
    EXPECT_NEAR(x, 300.0, 1e-9);
    EXPECT_NEAR(y, 200.0, 1e-9);
    // Copies share the one solution.
    const qve::Wcs copy = w;
    EXPECT_EQ(copy.impl, w.impl);
    double r1, d1, r2, d2;
    ASSERT_TRUE(w.imageToSky(17.0, 33.0, &r1, &d1));
    ASSERT_TRUE(copy.imageToSky(17.0, 33.0, &r2, &d2));
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(d1, d2);
}

} // namespace
