/*
 * Checks the gnomonic and stereographic projections on their own, then the linear world coordinate
 * system that wraps one of them. A projection maps sky to plane and back around a reference point;
 * LinearWCS adds six coefficients between pixel and plane and brings the resulting RA into [0,
 * 360). The argument order differs: projection calls take input then output, WCS calls take output
 * then input. Expected values come from closed formulas, round trips and a reference table read
 * from disk.
 */
#include "astrometry/projection.h"
#include "astrometry/wcs.h"
#include "tests/astrometry/csv_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// fmod keeps the sign of a - b and leaves a value between -360 and 360, so one shift is enough to
// reach [-180, 180]. For 359.9 and 0.1 the difference 359.8 becomes -0.2, which lets tests compare
// angles on both sides of RA 0.
double raDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

TEST(Projection, FactoryAcceptsExactlyFourSpellings)
{
    struct Case {
        const char* name;
        const char* expectName;  // null: no projection
        const char* expectCode;
    };
    // Lookup is by exact, case-sensitive text: the long name or the FITS code. SIN is a real FITS
    // code but gives null just like a misspelling.
    const Case cases[] = {{"Gnomonic", "Gnomonic", "TAN"},
                          {"TAN", "Gnomonic", "TAN"},
                          {"Stereographic", "Stereographic", "STG"},
                          {"STG", "Stereographic", "STG"},
                          {"tan", nullptr, nullptr},
                          {"SIN", nullptr, nullptr},
                          {"", nullptr, nullptr},
                          {"gnomonic", nullptr, nullptr}};
    for (const Case& c : cases) {
        auto p = kvra::createProjection(c.name, 12.5, -33.0);
        if (!c.expectName) {
            EXPECT_EQ(p, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_STREQ(p->name(), c.expectName);
        EXPECT_STREQ(p->fitsCode(), c.expectCode);
        EXPECT_EQ(p->referenceRA(), 12.5);
        EXPECT_EQ(p->referenceDec(), -33.0);
    }
}

TEST(Projection, CloneKeepsClassAndReferencePoint)
{
    auto p = kvra::createProjection("STG", 400.0, 10.0);  // RA stored unwrapped
    auto c = p->clone();
    EXPECT_STREQ(c->name(), "Stereographic");
    EXPECT_EQ(c->referenceRA(), 400.0);
    EXPECT_EQ(c->referenceDec(), 10.0);
    const double sky[2] = {401.0, 11.0};
    double a[2], b[2];
    ASSERT_TRUE(p->skyToNative(sky, a));
    ASSERT_TRUE(c->skyToNative(sky, b));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(Projection, KnownPlaneCoordinates)
{
    const double sky[2] = {45.0, 0.0};
    double out[2];
    // On the equator the point is c = 45 degrees from the reference. The gnomonic plane distance
    // is tan c = 1 radian, which is 57.2958 degrees; the stereographic one is 2 tan(c / 2) =
    // 0.8284 radian, about 47.47 degrees.
    auto tan = kvra::createProjection("TAN", 0.0, 0.0);
    ASSERT_TRUE(tan->skyToNative(sky, out));
    EXPECT_NEAR(out[0], 57.29577951308232, 1e-12);
    EXPECT_NEAR(out[1], 0.0, 1e-15);
    auto stg = kvra::createProjection("STG", 0.0, 0.0);
    ASSERT_TRUE(stg->skyToNative(sky, out));
    EXPECT_NEAR(out[0], 2.0 * std::tan(M_PI / 8.0) * 180.0 / M_PI, 1e-12);
    for (const auto* p : {tan.get(), stg.get()}) {
        const double ref[2] = {0.0, 0.0};
        ASSERT_TRUE(p->skyToNative(ref, out));
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 0.0);
        ASSERT_TRUE(p->nativeToSky(ref, out));
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 0.0);
    }
}

TEST(Projection, FailuresLeaveOutputUntouched)
{
    struct Case {
        const char* proj;
        double ra, dec;  // sky point, reference at (0, 0)
        bool ok;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"TAN", 90.0, 0.0, false},   // exactly 90 degrees away
        {"TAN", 89.9, 0.0, true},    // just inside, huge coordinates
        {"TAN", 180.0, 0.0, false},  // far hemisphere
        {"TAN", nan, 0.0, false},
        {"STG", 179.9, 0.0, true},
        {"STG", 180.0, 0.0, false},  // antipode
        {"STG", 0.0, nan, false},
        // The two thresholds themselves: cos c = 1.05e-5 and 9.95e-6 for the
        // gnomonic one, (1 + cos c) / 2 = 6.2e-13 and 3.7e-13 for the
        // stereographic one.
        {"TAN", 89.9994, 0.0, true},
        {"TAN", 89.99943, 0.0, false},
        {"STG", 179.99991, 0.0, true},
        {"STG", 179.99993, 0.0, false},
    };
    for (const Case& c : cases) {
        auto p = kvra::createProjection(c.proj, 0.0, 0.0);
        const double sky[2] = {c.ra, c.dec};
        // -7 marks the output as unwritten: a failing call must leave both numbers alone, so a
        // caller can keep an earlier value in place.
        double out[2] = {-7.0, -7.0};
        EXPECT_EQ(p->skyToNative(sky, out), c.ok) << c.proj << " " << c.ra;
        if (!c.ok) {
            EXPECT_EQ(out[0], -7.0);
            EXPECT_EQ(out[1], -7.0);
        } else {
            EXPECT_TRUE(std::isfinite(out[0]));
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* name : {"TAN", "STG"}) {
        auto p = kvra::createProjection(name, 0.0, 0.0);
        for (const auto& in : {std::array<double, 2>{inf, 0.0}, std::array<double, 2>{0.0, nan}}) {
            double out[2] = {-7.0, -7.0};
            EXPECT_FALSE(p->nativeToSky(in.data(), out));
            EXPECT_EQ(out[0], -7.0);
        }
        const double far[2] = {1e6, -3e5};  // finite: always converts
        double out[2];
        EXPECT_TRUE(p->nativeToSky(far, out));
    }
}

TEST(Projection, RoundTripAndUnwrappedRA)
{
    for (const char* name : {"TAN", "STG"}) {
        for (double dec0 : {-89.0, -40.0, 0.0, 35.0, 88.0}) {
            auto p = kvra::createProjection(name, 359.0, dec0);
            for (double dr : {-30.0, -1.0, 0.5, 20.0}) {
                for (double dd : {-40.0, -0.3, 0.0, 25.0}) {
                    // Staying half a degree off the poles keeps RA defined: dec0 = -89 with dd =
                    // -40 gives -129, clamped to -89.5. With at most 40 degrees in declination and
                    // 30 in RA, points stay within 70 degrees of the reference, so the gnomonic
                    // case succeeds too.
                    const double dec = std::clamp(dec0 + dd, -89.5, 89.5);
                    const double sky[2] = {359.0 + dr, dec};
                    double plane[2], back[2];
                    ASSERT_TRUE(p->skyToNative(sky, plane));
                    ASSERT_TRUE(p->nativeToSky(plane, back));
                    // An RA error covers less sky near a pole, so cos(dec) turns it into a
                    // distance on the sky; at 89.5 degrees the factor is about 0.0087.
                    EXPECT_NEAR(raDiff(back[0], sky[0]) * std::cos(dec * M_PI / 180.0), 0.0, 1e-9);
                    EXPECT_NEAR(back[1], sky[1], 1e-9);
                    EXPECT_LT(std::fabs(back[0] - 359.0), 180.0);  // within 180 of ra0, unwrapped
                }
            }
        }
        auto p = kvra::createProjection(name, 359.0, 0.0);
        const double plane[2] = {2.0, 0.0};  // 2 degrees east
        double sky[2];
        // The result is about 360.999, not 0.999: a projection returns RA next to its reference
        // and leaves wrapping to LinearWCS.
        ASSERT_TRUE(p->nativeToSky(plane, sky));
        EXPECT_GT(sky[0], 360.0);
    }
}

// Every row of the astropy (wcslib) table: pixel -> sky and sky -> pixel.
TEST(LinearWcs, AgreesWithAstropyReference)
{
    const auto rows = qvtest::readCsv(std::string(QV_TEST_SOURCE_DIR) + "/projection_reference.csv");
    // Guards the loop against a table that lost its rows, with which it would pass after comparing
    // little or nothing.
    ASSERT_GT(rows.size(), 200u);
    for (const auto& r : rows) {
        // Columns are the projection name, reference RA and Dec, six coefficients, width and
        // height, the pixel and its sky position.
        kvra::WCSParameters p;
        p.projection = r.cells[0];
        p.referenceRA = r.num(1);
        p.referenceDec = r.num(2);
        for (int k = 0; k < 6; ++k)
            p.linear[std::size_t(k)] = r.num(std::size_t(3 + k));
        p.width = int(r.num(9));
        p.height = int(r.num(10));
        const kvra::LinearWCS wcs(p);
        const double pixel[2] = {r.num(11), r.num(12)};
        const double ra = r.num(13), dec = r.num(14);
        double sky[2];
        ASSERT_TRUE(wcs.imageToSky(sky, pixel));
        EXPECT_GE(sky[0], 0.0);
        EXPECT_LT(sky[0], 360.0);
        EXPECT_NEAR(raDiff(sky[0], ra), 0.0, 1e-9) << r.cells[0] << " " << p.referenceRA << " " << pixel[0] << "," << pixel[1];
        EXPECT_NEAR(sky[1], dec, 1e-9);
        const double refSky[2] = {ra, dec};
        double back[2];
        ASSERT_TRUE(wcs.skyToImage(back, refSky));
        // Pixel error expressed in degrees of the plane.
        const double scale = std::sqrt(std::fabs(p.linear[0] * p.linear[4] - p.linear[1] * p.linear[3]));
        // The square root of the determinant is the size of one pixel in degrees. At 0.001 degree
        // per pixel the limit of 1e-9 allows an error of 1e-6 pixel.
        EXPECT_LT(std::hypot(back[0] - pixel[0], back[1] - pixel[1]) * scale, 1e-9);
    }
}

TEST(LinearWcs, NormalisesRA)
{
    struct Case {
        double in, out;
    };
    // -1e-20 + 360 rounds to exactly 360 in a double, which lies outside the half-open range, so
    // this tiny negative input must come out as 0.
    const Case cases[] = {{-0.5, 359.5}, {360.0, 0.0}, {725.0, 5.0}, {12.25, 12.25}, {0.0, 0.0}, {-720.0, 0.0},
                          {-1e-20, 0.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(kvra::normalizeRA(c.in), c.out) << c.in;
    // Through a conversion: reference at RA 0, a pixel west of it.
    kvra::WCSParameters p;
    p.linear = {-0.001, 0.0, 0.0, 0.0, 0.001, 0.0};
    p.width = p.height = 100;
    const kvra::LinearWCS wcs(p);
    const double pixel[2] = {500.0, 0.0};  // plane x = -0.5
    double sky[2];
    ASSERT_TRUE(wcs.imageToSky(sky, pixel));
    // At declination 0 the RA offset is the arctangent of x in radians: -0.499987 degrees, or
    // 359.500013 after wrapping.
    EXPECT_NEAR(sky[0], 360.0 + std::atan(-0.5 * M_PI / 180.0) * 180.0 / M_PI, 1e-12);
}

TEST(LinearWcs, ContractsOfTheClass)
{
    kvra::WCSParameters defaults;
    {
        const kvra::LinearWCS wcs(defaults);
        const double origin[2] = {0.0, 0.0};
        double sky[2];
        ASSERT_TRUE(wcs.imageToSky(sky, origin));
        EXPECT_EQ(sky[0], 0.0);
        EXPECT_EQ(sky[1], 0.0);
        EXPECT_FALSE(wcs.hasDistortion());
        EXPECT_TRUE(wcs.center(sky));  // 0 x 0 image: centre pixel (0, 0)
        EXPECT_EQ(sky[0], 0.0);
    }
    kvra::WCSParameters p;
    p.referenceRA = 150.0;
    p.referenceDec = 2.0;
    p.width = 4096;
    p.height = 4096;
    p.linear = {-0.0002, -0.0, 0.4, 0.0, 0.0002, -0.41};
    const kvra::LinearWCS wcs(p);
    const auto lin = wcs.linearPart();
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(lin[std::size_t(k)], p.linear[std::size_t(k)]);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the loop above cannot see a lost sign.
    EXPECT_TRUE(std::signbit(lin[1]));  // negative zero kept
    const double zero[2] = {0.0, 0.0};
    double pix[2];
    // With these coefficients the plane origin is pixel (2000, 2050): 0.4 / 0.0002 and 0.41 /
    // 0.0002. Going there from the plane and from the reference sky position must agree.
    wcs.nativeToImage(pix, zero);
    double ref[2];
    const double refSky[2] = {150.0, 2.0};
    ASSERT_TRUE(wcs.skyToImage(ref, refSky));
    EXPECT_NEAR(pix[0], ref[0], 1e-9);
    EXPECT_NEAR(pix[1], ref[1], 1e-9);
    double c[2], direct[2];
    const double mid[2] = {2048.0, 2048.0};
    ASSERT_TRUE(wcs.center(c));
    ASSERT_TRUE(wcs.imageToSky(direct, mid));
    EXPECT_EQ(c[0], direct[0]);
    EXPECT_EQ(c[1], direct[1]);
    double untouched[2] = {-3.0, -3.0};
    // The antipode of (150, 2) is RA 150 + 180 and Dec -2, a point neither projection can map.
    const double opposite[2] = {330.0, -2.0};
    EXPECT_FALSE(wcs.skyToImage(untouched, opposite));
    EXPECT_EQ(untouched[0], -3.0);
    EXPECT_EQ(untouched[1], -3.0);
}

TEST(LinearWcs, UnknownProjectionIsRejected)
{
    kvra::WCSParameters p;
    p.projection = "SIN";
    // Unlike the factory, which answers an unknown name with null, the constructor throws, so no
    // object without a projection comes out of it.
    EXPECT_THROW(kvra::LinearWCS wcs(p), kvra::Error);
}

} // namespace
