/*
 * Checks that an astrometric solution survives being written as XISF properties and read back, and
 * how properties and FITS keywords share the work when both are given. Small helpers build
 * matching inputs: a property list or a keyword list for a chosen projection and sky position. The
 * tests pass these to readWcsSolution, which has three outcomes: a solution, null when there is
 * too little to build one, or an exception when the data is present but invalid.
 * findProjectionSystem gets the same inputs and must name the projection that the reader would
 * use, or an empty string.
 */
#include "astrometry/solution_keywords.h"
#include "astrometry/solution_properties.h"

#include "tests/astrometry/solution_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qvtest::thrownMessage;

namespace {

PropertyValue text(const char* s) { return PropertyValue::makeString(s); }
PropertyValue pair(double a, double b) { return PropertyValue(std::vector<double>{a, b}); }

// The projection name is held by the linear class, so a cast is needed. Another kind of WCS gives
// a placeholder text, which makes the comparison fail readably instead of dereferencing null.
std::string projectionOf(const kvra::WCS& w)
{
    const auto* linear = dynamic_cast<const kvra::LinearWCS*>(&w);
    return linear ? linear->projection().name() : "(not linear)";
}

// Keywords of a simple TAN or STG solution at (ra, dec), 1"/px, centred.
std::vector<FitsKeyword> keywordSolution(const char* code, double ra, double dec, int w = 100, int h = 80)
{
    const double s = 1.0 / 3600.0;
    // The offsets put the reference point at the middle of the image. With w = 100, x is -s * 50 +
    // s * 50 = 0 at column 50, and y is likewise 0 at row 40 for h = 80. expectCentre relies on
    // this.
    const kvra::LinearCoefficients t = {-s, 0.0, s * w / 2, 0.0, -s, s * h / 2};
    std::vector<FitsKeyword> k;
    writeWcsKeywords(k, *kvra::createProjection(code, ra, dec), t, h, SolutionMetadata{});
    return k;
}

// Properties of a solution at (ra, dec) with the given projection name.
std::vector<XisfProperty> propertySolution(const std::string& prefix, const char* projection, double ra,
                                           double dec)
{
    // The scale is 2" per pixel, unlike the keyword helper's 1", but the reference pixel (50, 40)
    // is the middle of the same 100 x 80 image. Tests replace or cut entries by index, so keep
    // this order: [1] is the reference point and [3] the matrix.
    const double s = 2.0 / 3600.0;
    return {
        {prefix + "ProjectionSystem", text(projection)},
        {prefix + "ReferenceCelestialCoordinates", pair(ra, dec)},
        {prefix + "ReferenceImageCoordinates", pair(50.0, 40.0)},
        {prefix + "LinearTransformationMatrix", PropertyValue(std::vector<double>{-s, 0.0, 0.0, s}, 2, 2)},
    };
}

// Takes the list by value, so the caller's keywords stay as they were.
std::vector<FitsKeyword> withoutCrpix(std::vector<FitsKeyword> k)
{
    removeKeyword(k, "CRPIX1");
    removeKeyword(k, "CRPIX2");
    return k;
}

// Tests that pixel (50, 40), the reference pixel of both builders at their default size, lands on
// the given sky position. A failed ASSERT here leaves this helper and not the calling test, which
// carries on.
void expectCentre(const kvra::WCS& w, double ra, double dec, const std::string& what)
{
    const double p[2] = {50.0, 40.0};
    double sky[2];
    ASSERT_TRUE(w.imageToSky(sky, p)) << what;
    EXPECT_LT(qvtest::separationDeg(sky[0], sky[1], ra, dec), 1e-9) << what << ": " << sky[0] << " " << sky[1];
}

} // namespace

TEST(SolutionProperties, WrittenPropertiesInOrderWithTheirTypes)
{
    // The reference pixel (12.5, 7.25) is deliberately not the middle (15, 10) of the 30 x 20
    // image, so the reference point and the image centre are different sky positions and cannot be
    // mistaken for each other.
    const kvra::LinearCoefficients t = qvtest::orientedLinear(1e-3, {30.0, false}, 12.5, 7.25);
    const auto solution = qvtest::linearSolution("Stereographic", 40.0, 60.0, t, 30, 20);
    SolutionMetadata md;
    md.focalLength = 530;
    md.pixelSize = 3.76;
    md.referenceSystem = "FK5";
    md.creationTime = "2026-01-02T03:04:05Z";
    md.catalog = "Gaia DR3";
    md.creatorOS = "Linux";
    md.creatorApplication = "Quarvel Studio";
    md.creatorModule = "Solver";
    // An unrelated property is already in the list. The writer has to keep it and append after it,
    // which is why it comes first in the expected table.
    std::vector<XisfProperty> p = {{"Other", text("kept")}};
    writeWcsProperties(p, *solution, *kvra::createProjection("Stereographic", 40.0, 60.0), t, md);

    struct Want { const char* id; int type; };
    const Want want[] = {
        {"Other", PropertyString},
        {"Instrument:Telescope:FocalLength", PropertyFloat64},
        {"Instrument:Sensor:XPixelSize", PropertyFloat64},
        {"Instrument:Sensor:YPixelSize", PropertyFloat64},
        {"Observation:Center:RA", PropertyFloat64},
        {"Observation:Center:Dec", PropertyFloat64},
        {"Observation:CelestialReferenceSystem", PropertyString},
        {"Observation:Equinox", PropertyFloat64},
        {"AstrometricSolution:Version", PropertyString},
        {"AstrometricSolution:ProjectionSystem", PropertyString},
        {"AstrometricSolution:ReferenceCelestialCoordinates", PropertyF64Vector},
        {"AstrometricSolution:ReferenceImageCoordinates", PropertyF64Vector},
        {"AstrometricSolution:ReferenceNativeCoordinates", PropertyF64Vector},
        {"AstrometricSolution:CelestialPoleNativeCoordinates", PropertyF64Vector},
        {"AstrometricSolution:LinearTransformationMatrix", PropertyF64Matrix},
        {"AstrometricSolution:CelestialReferenceSystem", PropertyString},
        {"AstrometricSolution:CreationTime", PropertyTimePoint},
        {"AstrometricSolution:Catalog", PropertyString},
        {"AstrometricSolution:CreatorOS", PropertyString},
        {"AstrometricSolution:CreatorApplication", PropertyString},
        {"AstrometricSolution:CreatorModule", PropertyString},
    };
    // Has to be an ASSERT: the loop runs over p and indexes want, and the checks after it use
    // fixed positions. A list of another length would read past an end.
    ASSERT_EQ(p.size(), std::size(want));
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].id, want[i].id);
        EXPECT_EQ(p[i].value.type, want[i].type) << want[i].id;
    }
    // The focal length goes in as 530 and is stored as 0.53, a thousandth, while the pixel size is
    // stored unchanged. The comparison is exact, so a conversion that rounds differently would
    // fail.
    EXPECT_EQ(p[1].value.float64, 0.53);
    EXPECT_EQ(p[3].value.float64, 3.76);
    double centre[2];
    ASSERT_TRUE(solution->center(centre));
    EXPECT_EQ(p[4].value.float64, centre[0]);
    EXPECT_EQ(p[5].value.float64, centre[1]);
    EXPECT_EQ(p[6].value.text, "FK5");
    EXPECT_EQ(p[7].value.float64, 2000.0);
    EXPECT_EQ(p[8].value.text, "1.0");
    EXPECT_EQ(p[9].value.text, "Stereographic");
    EXPECT_EQ(p[10].value.f64Values, (std::vector<double>{40.0, 60.0}));
    // The pixel is folded into the offsets t[2] and t[5], so recovering it costs some rounding.
    // That is why these two checks have a tolerance while the reference point is compared exactly.
    EXPECT_NEAR(p[11].value.f64Values.at(0), 12.5, 1e-12);
    EXPECT_NEAR(p[11].value.f64Values.at(1), 7.25, 1e-12);
    EXPECT_EQ(p[12].value.f64Values, (std::vector<double>{0.0, 90.0}));
    EXPECT_EQ(p[13].value.f64Values, (std::vector<double>{180.0, 90.0}));
    EXPECT_EQ(p[14].value.rows, 2);
    EXPECT_EQ(p[14].value.columns, 2);
    // The matrix holds the four scale and rotation terms row by row. The offsets t[2] and t[5] are
    // left out, since the reference image point carries that information.
    EXPECT_EQ(p[14].value.f64Values, (std::vector<double>{t[0], t[1], t[3], t[4]}));
    EXPECT_EQ(p[16].value.text, "2026-01-02T03:04:05Z");

    // Empty metadata: no instrument, no creator texts, ICRS.
    std::vector<XisfProperty> bare;
    writeWcsProperties(bare, *solution, *kvra::createProjection("Stereographic", 40.0, 60.0), t, {});
    // Of the 21 entries above, the unrelated one, the three instrument values and the five from
    // creation time to creator module drop out, leaving 12. The equinox stays even though no
    // reference system was given.
    ASSERT_EQ(bare.size(), 12u);
    EXPECT_EQ(bare[0].id, "Observation:Center:RA");
    EXPECT_EQ(bare[2].value.text, "ICRS");
    EXPECT_EQ(bare[11].id, "AstrometricSolution:CelestialReferenceSystem");
}

TEST(SolutionProperties, WrittenPropertiesReadBackInEveryOrientation)
{
    for (const char* projection : {"Gnomonic", "Stereographic"}) {
        for (const qvtest::Orientation& o : qvtest::allOrientations()) {
            const kvra::LinearCoefficients t = qvtest::orientedLinear(2.5 / 3600.0, o, 123.4, 56.7);
            const auto solution = qvtest::linearSolution(projection, 301.5, 44.75, t, 250, 120);
            std::vector<XisfProperty> p;
            writeWcsProperties(p, *solution, *kvra::createProjection(projection, 301.5, 44.75), t, {});
            // No keywords are passed, so everything has to come from the properties. The image
            // size is not among them and must be supplied by the caller.
            const auto back = readWcsSolution(p, {}, 250, 120);
            ASSERT_TRUE(back) << qvtest::describe(o);
            EXPECT_EQ(projectionOf(*back), projection);
            EXPECT_EQ(findProjectionSystem(p, {}), projection);
            const kvra::LinearCoefficients b = back->linearPart();
            // A tolerance of 0.0 demands exact equality for the matrix terms, which are stored
            // directly. The offsets at 2 and 5 are rebuilt from the reference pixel and may differ
            // by rounding.
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(b[i], t[i], (i == 2 || i == 5) ? 1e-14 : 0.0) << qvtest::describe(o) << " t" << i;
            EXPECT_EQ(back->width(), 250);
            EXPECT_EQ(back->height(), 120);
        }
    }
}

TEST(SolutionProperties, VersionDecidesWhetherCurrentNamesCount)
{
    // The version is a property value and not a string, so that a numeric 1.0 can be tried too. It
    // does not count, although the text "1.0" does. Among texts, 1.5 is accepted while 0.9 and 2.0
    // are not.
    struct Case { PropertyValue version; bool counts; };
    PropertyValue one(1.0);
    const Case cases[] = {{text("1.0"), true},  {text("1"), true},   {text("1.5"), true}, {text(" +1"), true},
                          {text("2.0"), false}, {text(""), false},   {text("0.9"), false}, {one, false}};
    for (const Case& c : cases) {
        // Current names say 10, 20; the older ones say 30, 40.
        std::vector<XisfProperty> p = propertySolution("AstrometricSolution:", "Gnomonic", 10.0, 20.0);
        for (const XisfProperty& older : propertySolution("PCL:AstrometricSolution:", "Gnomonic", 30.0, 40.0))
            p.push_back(older);
        // The version is appended after the names it governs, so the reader cannot depend on
        // meeting it first.
        p.emplace_back("AstrometricSolution:Version", c.version);
        const auto w = readWcsSolution(p, {}, 100, 80);
        ASSERT_TRUE(w);
        expectCentre(*w, c.counts ? 10.0 : 30.0, c.counts ? 20.0 : 40.0, c.version.text);
    }
    // No version at all counts as version 1.
    const auto w = readWcsSolution(propertySolution("AstrometricSolution:", "Gnomonic", 10.0, 20.0), {}, 100, 80);
    ASSERT_TRUE(w);
    expectCentre(*w, 10.0, 20.0, "no version");

    // Ignored current names and no older ones: the keywords decide.
    std::vector<XisfProperty> p = propertySolution("AstrometricSolution:", "Gnomonic", 10.0, 20.0);
    p.emplace_back("AstrometricSolution:Version", text("2.0"));
    // The keywords differ from the ignored properties in both projection and position, so the two
    // checks below show that nothing from the properties leaked into the result.
    const auto fromKeywords = readWcsSolution(p, keywordSolution("STG", 150.0, -20.0), 100, 80);
    ASSERT_TRUE(fromKeywords);
    EXPECT_EQ(projectionOf(*fromKeywords), "Stereographic");
    expectCentre(*fromKeywords, 150.0, -20.0, "keywords");
}

TEST(SolutionProperties, ProjectionSystemNames)
{
    // A null error marks a row that must give a solution; otherwise the projection is null and the
    // message is compared. The property list holds just the projection name, so position, matrix
    // and reference pixel come from the keywords.
    struct Case { PropertyValue system; const char* keywordCode; const char* projection; const char* error; };
    const Case cases[] = {
        {text("Gnomonic"), "STG", "Gnomonic", nullptr},
        {text("Stereographic"), "TAN", "Stereographic", nullptr},
        {text("Zenithal"), "STG", "Stereographic", nullptr},  // not in the table: the keywords decide
        {text("gnomonic"), "TAN", "Gnomonic", nullptr},
        {text("Orthographic"), "TAN", nullptr, "Unknown or unsupported projection 'SIN'"},
        {text("PlateCarree"), "TAN", nullptr, "Unknown or unsupported projection 'CAR'"},
        {PropertyValue(1.0), "TAN", nullptr, "Invalid conversion of a property value to a string"},
    };
    for (const Case& c : cases) {
        std::vector<XisfProperty> p = {{"AstrometricSolution:ProjectionSystem", c.system}};
        const std::vector<FitsKeyword> k = keywordSolution(c.keywordCode, 20.0, 30.0);
        if (c.error) {
            EXPECT_EQ(thrownMessage([&] { readWcsSolution(p, k, 100, 80); }), c.error);
            // Where the reader throws, this lookup returns an empty string. It does not fall back
            // to the TAN of the keywords, because no solution would be built with it.
            EXPECT_EQ(findProjectionSystem(p, k), "");
        } else {
            const auto w = readWcsSolution(p, k, 100, 80);
            ASSERT_TRUE(w) << c.system.text;
            EXPECT_EQ(projectionOf(*w), c.projection) << c.system.text;
            EXPECT_EQ(findProjectionSystem(p, k), c.projection) << c.system.text;
        }
    }
}

TEST(SolutionProperties, ProjectionNamedForTheHandleIsTheOneUsed)
{
    // Stale current names (version 2) say Stereographic; the solution is
    // built from the older names and the keywords, which say TAN.
    std::vector<XisfProperty> stale = {{"AstrometricSolution:Version", text("2.0")},
                                       {"AstrometricSolution:ProjectionSystem", text("Stereographic")}};
    const std::vector<FitsKeyword> tan = keywordSolution("TAN", 20.0, 30.0);
    ASSERT_EQ(projectionOf(*readWcsSolution(stale, tan, 100, 80)), "Gnomonic");
    EXPECT_EQ(findProjectionSystem(stale, tan), "Gnomonic");

    // A name outside the table does not reach the handle either.
    const std::vector<XisfProperty> unknown = {{"PCL:AstrometricSolution:ProjectionSystem", text("Zenithal")}};
    EXPECT_EQ(findProjectionSystem(unknown, tan), "Gnomonic");

    // The CTYPE pair names the code; short values name none.
    EXPECT_EQ(findProjectionSystem({}, keywordSolution("STG", 1, 2)), "Stereographic");
    // One short value spoils the pair: CTYPE2 ends in TAN, but 'RA--' is too short to hold a code,
    // so no projection is named.
    EXPECT_EQ(findProjectionSystem({}, {{"CTYPE1", "'RA--'", ""}, {"CTYPE2", "'DEC--TAN'", ""}}), "");
    EXPECT_EQ(findProjectionSystem({}, {}), "");
}

TEST(SolutionProperties, ReferencePointChecks)
{
    struct Case { double ra, dec; const char* error; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limits have no slack, and the message must print enough digits to show -90.0000001
    // instead of -90. Infinity is also out of range but gets the message about finite numbers, so
    // that check has to come first. The texts speak of CRVAL even when the values come from
    // properties.
    const Case cases[] = {
        {10.0, 95.0,
         "Invalid astrometric solution: the declination of the reference point (CRVAL2 = 95) is outside the range "
         "from -90 to +90 degrees."},
        {10.0, -90.0000001,
         "Invalid astrometric solution: the declination of the reference point (CRVAL2 = -90.0000001) is outside "
         "the range from -90 to +90 degrees."},
        {nan, 10.0,
         "Invalid astrometric solution: the reference point (CRVAL1, CRVAL2) is not a pair of finite numbers."},
        {10.0, std::numeric_limits<double>::infinity(),
         "Invalid astrometric solution: the reference point (CRVAL1, CRVAL2) is not a pair of finite numbers."},
    };
    for (const Case& c : cases) {
        const auto p = propertySolution("AstrometricSolution:", "Gnomonic", c.ra, c.dec);
        EXPECT_EQ(thrownMessage([&] { readWcsSolution(p, {}, 100, 80); }), c.error);
    }
    // A reference vector of one element is no reference point.
    std::vector<XisfProperty> p = propertySolution("AstrometricSolution:", "Gnomonic", 1, 2);
    // A vector that is too short counts as absent and gives null, while a value of the wrong type,
    // as in the text case below, throws.
    p[1].value = PropertyValue(std::vector<double>{5.0});
    EXPECT_EQ(readWcsSolution(p, {}, 100, 80), nullptr);
    p[1].value = text("1 2");
    EXPECT_EQ(thrownMessage([&] { readWcsSolution(p, {}, 100, 80); }),
              "Invalid conversion of a property value to a vector");
}

TEST(SolutionProperties, MatrixAndReferencePixelSources)
{
    const std::vector<FitsKeyword> k = keywordSolution("TAN", 20.0, 30.0);
    const auto fromKeywords = readWcsSolution({}, k, 100, 80);
    ASSERT_TRUE(fromKeywords);

    // A 3 x 3 matrix is ignored and the keyword matrix used.
    std::vector<XisfProperty> p = {
        {"AstrometricSolution:LinearTransformationMatrix",
         PropertyValue(std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 3)}};
    const auto ignored = readWcsSolution(p, k, 100, 80);
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->linearPart(), fromKeywords->linearPart());

    // A matrix without a reference image point takes CRPIX1, CRPIX2 as they stand.
    const double m[4] = {1e-3, 2e-4, -3e-4, 1e-3};
    // The off-diagonal terms differ in size and sign, so swapping rows and columns would change
    // the expected offsets below.
    p = {{"AstrometricSolution:LinearTransformationMatrix", PropertyValue(std::vector<double>(m, m + 4), 2, 2)}};
    const auto withCrpix = readWcsSolution(p, k, 100, 80);
    ASSERT_TRUE(withCrpix);
    const KeywordSolution scanned = scanWcsKeywords(k);
    const kvra::LinearCoefficients t = withCrpix->linearPart();
    EXPECT_EQ(t[0], m[0]);
    EXPECT_EQ(t[4], m[3]);
    // The offset is what makes the reference pixel map to zero: m[0] * crpix1 + m[1] * crpix2 +
    // t[2] = 0. No half-pixel shift or row flip is applied to the keyword values. Equality is
    // exact, so the reader's order of arithmetic matters.
    EXPECT_EQ(t[2], -(m[0] * *scanned.crpix1 + m[1] * *scanned.crpix2));
    EXPECT_EQ(t[5], -(m[2] * *scanned.crpix1 + m[3] * *scanned.crpix2));

    // Without any reference pixel there is no solution.
    EXPECT_EQ(readWcsSolution(p, withoutCrpix(k), 100, 80), nullptr);
}

TEST(SolutionProperties, AbsentAndInvalidSolutions)
{
    EXPECT_EQ(readWcsSolution({}, {}, 100, 80), nullptr);
    // Spline-world properties without their version: a linear solution.
    std::vector<XisfProperty> p = propertySolution("AstrometricSolution:", "Gnomonic", 10, 20);
    p.emplace_back("PCL:AstrometricSolution:SplineWorldTransformation:RBFType", text("ThinPlateSpline"));
    const auto linear = readWcsSolution(p, {}, 100, 80);
    ASSERT_TRUE(linear);
    EXPECT_FALSE(linear->hasDistortion());
    EXPECT_EQ(projectionOf(*linear), "Gnomonic");

    // A reference point without any matrix: nothing; a singular matrix: an error.
    std::vector<XisfProperty> noMatrix(p.begin(), p.begin() + 3);
    EXPECT_EQ(readWcsSolution(noMatrix, {}, 100, 80), nullptr);
    // Both rows are equal, so the determinant is 1e-3 * 2e-3 - 2e-3 * 1e-3 = 0.
    p[3].value = PropertyValue(std::vector<double>{1e-3, 2e-3, 1e-3, 2e-3}, 2, 2);
    EXPECT_EQ(thrownMessage([&] { readWcsSolution(p, {}, 100, 80); }),
              "Invalid astrometric solution: singular linear transformation");
    // Here the determinant is infinite and not zero, so a plain comparison with zero would let it
    // through. Non-finite matrices must be refused with the same message.
    p[3].value = PropertyValue(std::vector<double>{1e-3, 0, 0, std::numeric_limits<double>::infinity()}, 2, 2);
    EXPECT_EQ(thrownMessage([&] { readWcsSolution(p, {}, 100, 80); }),
              "Invalid astrometric solution: singular linear transformation");
    // Keyword errors pass through.
    std::vector<FitsKeyword> k = keywordSolution("TAN", 1, 2);
    // The other keywords form a good solution, so the latitude of 91 is the sole cause of the
    // exception, which the reader must not turn into a null result.
    appendKeyword(k, "LATPOLE", "91", "");
    EXPECT_EQ(thrownMessage([&] { readWcsSolution({}, k, 100, 80); }),
              "Invalid astrometric solution: LATPOLE = 91 is not a latitude.");
}
