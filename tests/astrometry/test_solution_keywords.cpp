/*
 * Checks how an astrometric solution is turned into FITS keywords and read back.
 * writeObservationKeywords first clears old solution keywords and stores the image centre, then
 * writeWcsKeywords appends the projection, the CD matrix and its CDELT/CROTA form. In the other
 * direction scanWcsKeywords collects values and linearFromKeywords builds the six coefficients,
 * with readWcsSolution going the whole way. Image rows count from the top and FITS rows from the
 * bottom, so the second matrix column changes sign on the way. The last tests compare whole
 * solutions, first with the input and then with astropy run as a separate process.
 */
#include "astrometry/solution_keywords.h"
#include "astrometry/solution_properties.h"

#include "engine/number_text.h"
#include "tests/astrometry/solution_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>

using qvtest::thrownMessage;

namespace {

// Returns the first match, compared case-sensitively, or null. The pointer goes into the caller's
// vector and must not be used once that list grows or shrinks.
const FitsKeyword* find(const std::vector<FitsKeyword>& k, const std::string& name)
{
    for (const FitsKeyword& f : k) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

std::string valueOf(const std::vector<FitsKeyword>& k, const std::string& name)
{
    const FitsKeyword* f = find(k, name);
    return f ? f->value : "(missing)";
}

// The keywords the XISF writer stores for a solution whose plane origin is
// its reference point.
std::vector<FitsKeyword> writtenKeywords(const kvra::WCS& solution, const std::string& projection, double ra,
                                         double dec, const SolutionMetadata& metadata = {})
{
    std::vector<FitsKeyword> k;
    // This call must come first: it removes CTYPE, CRVAL, CD and similar entries, which would take
    // out what writeWcsKeywords adds.
    writeObservationKeywords(k, solution, metadata);
    writeWcsKeywords(k, *kvra::createProjection(projection, ra, dec), solution.linearPart(), solution.height(),
                     metadata);
    return k;
}

std::vector<FitsKeyword> without(std::vector<FitsKeyword> k, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        removeKeyword(k, n);
    return k;
}

// Taking out one group leaves the other as the sole description of the matrix: without the CD
// names the reader has to use CDELT and the rotation.
const std::initializer_list<const char*> kCdNames = {"CD1_1", "CD1_2", "CD2_1", "CD2_2"};
const std::initializer_list<const char*> kCdeltNames = {"CDELT1", "CDELT2", "CROTA1", "CROTA2"};

// A solution that cannot convert any pixel.
struct NoSky final : kvra::WCS {
    int width() const override { return 10; }
    int height() const override { return 10; }
    bool imageToSky(double*, const double*) const override { return false; }
    bool skyToImage(double*, const double*) const override { return false; }
    double* nativeToImage(double* p, const double*) const override { return p; }
    kvra::LinearCoefficients linearPart() const override { return {1, 0, 0, 0, 1, 0}; }
    bool hasDistortion() const override { return false; }
};

} // namespace

TEST(SolutionKeywords, ListOperations)
{
    std::vector<FitsKeyword> k;
    appendKeyword(k, "A", "1", "one");
    appendKeyword(k, "B", "2", "two");
    appendKeyword(k, "A", "3", "three");
    // Setting replaces just the first A and keeps its place; with no C in the list it appends. The
    // second A keeps value 3 until removeKeyword, which takes out both.
    setKeyword(k, "A", "9", "nine");
    setKeyword(k, "C", "4", "four");
    ASSERT_EQ(k.size(), 4u);
    EXPECT_EQ(k[0].value, "9");
    EXPECT_EQ(k[0].comment, "nine");
    EXPECT_EQ(k[2].value, "3");
    EXPECT_EQ(k[3].name, "C");
    removeKeyword(k, "A");
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].name, "B");
    EXPECT_EQ(k[1].name, "C");
}

TEST(SolutionKeywords, ValueTexts)
{
    EXPECT_EQ(trimBlanks(" \t\r\nab c\n "), "ab c");
    struct Unquote { const char* in; const char* out; };
    // Outer blanks go first, then one closed pair of quotes, then the blanks inside it. A lone or
    // unclosed quote stays, and so does a doubled quote within the text.
    for (const Unquote& c : {Unquote{"  'RA---TAN'  ", "RA---TAN"}, Unquote{"' padded  '", "padded"},
                             Unquote{"'", "'"}, Unquote{"''", ""}, Unquote{"'it''s'", "it''s"},
                             Unquote{"'open", "'open"}, Unquote{"42", "42"}})
        EXPECT_EQ(unquoteKeywordValue(c.in), c.out) << c.in;

    struct Number { const char* in; bool ok; double value; };
    // The whole text has to be one number, with blanks or quotes around it allowed. On failure v
    // keeps -99, so a caller's default survives.
    for (const Number& c : {Number{"50.5", true, 50.5}, Number{" -1e-3 ", true, -1e-3}, Number{"'12'", true, 12},
                            Number{"", false, 0}, Number{"''", false, 0}, Number{"1.5x", false, 0},
                            Number{"1 2", false, 0}, Number{"abc", false, 0}}) {
        double v = -99;
        EXPECT_EQ(parseKeywordNumber(c.in, v), c.ok) << c.in;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.in;
    }
    EXPECT_EQ(formatKeywordNumber(-0.0), "-0");
    EXPECT_EQ(formatKeywordNumber(1.0 / 3600.0), "0.0002777777777777778");
    EXPECT_EQ(formatNumber("%.10g", 95.0), "95");
    EXPECT_EQ(formatNumber("%.10g", 1.0 / 3.0), "0.3333333333");
    EXPECT_EQ(formatNumber("x=%.2f!", 2.345), "x=2.35!");
}

TEST(SolutionKeywords, Sexagesimal)
{
    struct Case { double value; int decimals; bool plus; int wrap; const char* text; };
    // Rounding comes before the wrap: 359.99999999 / 15 hours lies 2.4e-6 s short of 24 h, rounds
    // up to 24 and wraps to 0. The sign follows the rounded value too: -1e-9 shows +0, whereas
    // -0.5 keeps its minus although the degrees are 0. Decimals are limited to the range 0 to 9,
    // as the rows with 12 and -3 show.
    const Case cases[] = {
        {83.63308333333333 / 15.0, 3, false, 24, "5 34 31.940"},
        {22.0145, 2, true, 0, "+22 00 52.20"},
        {359.99999999 / 15.0, 3, false, 24, "0 00 00.000"},
        {-1e-9, 2, true, 0, "+0 00 00.00"},
        {-0.5, 2, true, 0, "-0 30 00.00"},
        {-12.5, 0, false, 0, "-12 30 00"},
        {1.0 + 1.0 / 3600.0 * 5.5, 12, false, 0, "1 00 05.500000000"},
        {123.0, -3, false, 0, "123 00 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatSexagesimal(c.value, c.decimals, c.plus, c.wrap), c.text) << c.value;
}

TEST(SolutionKeywords, CdDecompositionRebuildsTheMatrixWithPositiveCdelt2)
{
    for (const qvtest::Orientation& o : qvtest::allOrientations()) {
        const kvra::LinearCoefficients t = qvtest::orientedLinear(1e-3, o, 0, 0);
        // FITS counts rows upwards and the image downwards, so the coefficients of y, elements 1
        // and 4, change sign.
        const double cd[4] = {t[0], -t[1], t[3], -t[4]};
        double d1, d2, rho;
        decomposeCdMatrix(cd[0], cd[1], cd[2], cd[3], d1, d2, rho);
        EXPECT_GT(d2, 0.0) << qvtest::describe(o);
        EXPECT_NEAR(std::fabs(d1), 1e-3, 1e-15) << qvtest::describe(o);
        // Rotation by rho times the two scales. The same matrix also results from -d1, -d2 and rho
        // + 180 degrees, so demanding d2 > 0 picks one answer and puts a mirrored image into the
        // sign of d1.
        const double rebuilt[4] = {std::cos(rho) * d1, -std::sin(rho) * d2, std::sin(rho) * d1, std::cos(rho) * d2};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rebuilt[i], cd[i], 1e-17) << qvtest::describe(o) << " element " << i;
    }
}

TEST(SolutionKeywords, WcsKeywordsOfANorthUpSolution)
{
    const double s = 1.0 / 3600.0;
    const kvra::LinearCoefficients t = {-s, 0.0, 50.0 * s, 0.0, -s, 40.0 * s};
    std::vector<FitsKeyword> k;
    writeWcsKeywords(k, *kvra::createProjection("Gnomonic", 83.5, 22.25), t, 80, SolutionMetadata{});
    // With s one arcsecond, the plane origin is image point (50, 40), which gives CRPIX1 = 50 +
    // 0.5 and CRPIX2 = 80 + 0.5 - 40 = 40.5. CD1_2 is the negated 0.0, hence -0. The order of the
    // list is checked as well.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"RADESYS", "'ICRS'"},    {"CTYPE1", "'RA---TAN'"},  {"CTYPE2", "'DEC--TAN'"},
        {"CRPIX1", "50.5"},       {"CRPIX2", "40.5"},        {"CRVAL1", "83.5"},
        {"CRVAL2", "22.25"},      {"PV1_1", "0"},            {"PV1_2", "90"},
        {"LONPOLE", "180"},       {"CD1_1", "-0.0002777777777777778"},
        {"CD1_2", "-0"},          {"CD2_1", "0"},            {"CD2_2", "0.0002777777777777778"},
        {"CDELT1", "-0.0002777777777777778"}, {"CDELT2", "0.0002777777777777778"},
        {"CROTA1", "0"},          {"CROTA2", "0"},
    };
    ASSERT_EQ(k.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(k[i].name, want[i].first);
        EXPECT_EQ(k[i].value, want[i].second) << want[i].first;
    }
    EXPECT_EQ(k[0].comment, "Coordinates referred to ICRS / J2000.0");
    EXPECT_EQ(k[1].comment, "Axis1 projection: Gnomonic");
    EXPECT_EQ(k[12].comment, "Linear transformation matrix (2,1)");
    EXPECT_EQ(k[17].comment, "Axis2 rotation angle (deg)");

    // The CD form reads back to the same six coefficients.
    const KeywordSolution scanned = scanWcsKeywords(k);
    const auto back = linearFromKeywords(scanned, *scanned.crpix1, *scanned.crpix2, 80, 22.25);
    ASSERT_TRUE(back);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR((*back)[i], t[i], 1e-16) << i;

    SolutionMetadata fk5;
    fk5.referenceSystem = "FK5";
    std::vector<FitsKeyword> f;
    writeWcsKeywords(f, *kvra::createProjection("Stereographic", 0, 0), t, 80, fk5);
    EXPECT_EQ(f[0].value, "'FK5'");
    EXPECT_EQ(f[0].comment, "Coordinates referred to FK5");
    EXPECT_EQ(f[1].value, "'RA---STG'");
    EXPECT_EQ(f[2].comment, "Axis2 projection: Stereographic");
}

TEST(SolutionKeywords, ObservationKeywords)
{
    std::vector<FitsKeyword> k;
    for (const char* name : {"CTYPE1", "CRVAL2", "CD1_1", "PC2_2", "WCSROWS", "EPOCH", "PV1_5", "PV1_", "PV2_1",
                             "FOCALLEN", "XPIXSZ", "YPIXSZ", "OBJECT", "RA"})
        appendKeyword(k, name, "1", "old");
    // Pixels of 2 arcseconds with the plane origin at (20, 10), the middle of the 40 x 20 image,
    // so the centre keywords must show the reference point itself.
    const double s = 2.0 / 3600.0;
    const auto solution = qvtest::linearSolution("Gnomonic", 83.63308333333333, 22.0145,
                                                 {-s, 0, 20 * s, 0, -s, 10 * s}, 40, 20);
    writeObservationKeywords(k, *solution, SolutionMetadata{});
    std::vector<std::string> names;
    for (const FitsKeyword& f : k)
        names.push_back(f.name);
    // Old solution keywords are gone, and so are the focal length and pixel sizes, since the
    // metadata holds none. PV2_1 stays although PV1_5 and even PV1_ go; RA is overwritten in its
    // old place while new names are added at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"PV2_1", "OBJECT", "RA", "TIMESYS", "OBJCTRA", "DEC", "OBJCTDEC"}));
    EXPECT_EQ(valueOf(k, "RA"), formatKeywordNumber(83.63308333333333));
    EXPECT_EQ(find(k, "RA")->comment, "Right ascension of the center of the image (deg)");
    EXPECT_EQ(valueOf(k, "OBJCTRA"), "'5 34 31.940'");
    EXPECT_EQ(valueOf(k, "OBJCTDEC"), "'+22 00 52.20'");
    EXPECT_EQ(valueOf(k, "TIMESYS"), "'UTC'");

    SolutionMetadata md;
    md.focalLength = 530;
    md.pixelSize = 3.76;
    writeObservationKeywords(k, *solution, md);
    EXPECT_EQ(valueOf(k, "FOCALLEN"), "530");
    EXPECT_EQ(valueOf(k, "XPIXSZ"), "3.76");
    EXPECT_EQ(valueOf(k, "YPIXSZ"), "3.76");
    EXPECT_EQ(find(k, "YPIXSZ")->comment, "Pixel size including binning, Y-axis (um)");

    // Without a centre the four centre keywords are left as they are.
    std::vector<FitsKeyword> n = {{"RA", "7", "mine"}, {"FOCALLEN", "100", ""}};
    // FOCALLEN still goes and TIMESYS is still added, so two entries remain: the untouched RA and
    // TIMESYS.
    writeObservationKeywords(n, NoSky(), SolutionMetadata{});
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].value, "7");
    EXPECT_EQ(n[1].name, "TIMESYS");
}

TEST(SolutionKeywords, ScanRules)
{
    // Repeated names follow different rules. The first readable CRVAL1 wins, so abc is passed over
    // and 10 is kept, while the last readable CDELT1 wins, giving 3. A blank CTYPE1 still counts
    // as the first, and a WCSROWS that names no order is skipped.
    const std::vector<FitsKeyword> k = {
        {"CRVAL1", "abc", ""}, {"CRVAL1", "10", ""},   {"CRVAL1", "20", ""},  {"CDELT1", "1", ""},
        {"CDELT1", "x", ""},   {"CDELT1", "3", ""},    {"CTYPE1", "' '", ""}, {"CTYPE1", "'RA---TAN'", ""},
        {"WCSROWS", "'SIDEWAYS'", ""}, {"WCSROWS", "'TOP-DOWN'", ""}, {"WCSROWS", "'BOTTOM-UP'", ""},
        {"CROTA1", "5", ""},   {"crval2", "1", ""},
    };
    const KeywordSolution s = scanWcsKeywords(k);
    EXPECT_EQ(s.crval1, 10.0);
    EXPECT_EQ(s.cdelt1, 3.0);
    // An unset value would not compare equal to an empty string, so this shows that ctype1 was set
    // from the blank entry.
    EXPECT_EQ(s.ctype1, std::string());
    EXPECT_FALSE(s.crval2);
    EXPECT_FALSE(s.crota2);
    EXPECT_EQ(s.rowOrder, RowOrderTopDown);
}

TEST(SolutionKeywords, ProjectionCodes)
{
    struct Case { const char* c1; const char* c2; const char* code; const char* error; };
    // Three outcomes: a code, an empty result for axes that are not a complete RA/Dec pair, and an
    // error. The code is cut out by position, so TAN-SIP gives TAN, and SIN comes through although
    // createProjection returns null for it. RA---TA is one character too short.
    const Case cases[] = {
        {"RA---TAN-SIP", "DEC--TAN-SIP", "TAN", nullptr},
        {"RA---STG", "DEC--STG", "STG", nullptr},
        {"RA---SIN", "DEC--SIN", "SIN", nullptr},
        {"GLON-TAN", "GLAT-TAN", nullptr, nullptr},
        {"RA---TAN", nullptr, nullptr, nullptr},
        {"RA---TA", "DEC--TAN", nullptr,
         "Unsupported WCS coordinates: CTYPE1 = 'RA---TA' names no projection (the projection code is characters 6 "
         "to 8, as in 'RA---TAN')."},
        {"RA---TAN", "DEC-", nullptr,
         "Unsupported WCS coordinates: CTYPE2 = 'DEC-' names no projection (the projection code is characters 6 "
         "to 8, as in 'RA---TAN')."},
        {"RA---TAN", "DEC--STG", nullptr, "Unsupported WCS coordinates: the two axes have different projections."},
    };
    for (const Case& c : cases) {
        KeywordSolution s;
        s.ctype1 = c.c1;
        // A null entry leaves ctype2 unset; assigning the null pointer to a string would be
        // undefined.
        if (c.c2)
            s.ctype2 = c.c2;
        if (c.error) {
            EXPECT_EQ(thrownMessage([&] { projectionCodeFromCtype(s); }), c.error) << c.c1;
        } else {
            const auto code = projectionCodeFromCtype(s);
            EXPECT_EQ(code.has_value(), c.code != nullptr) << c.c1;
            if (c.code && code) {
                EXPECT_EQ(*code, c.code);
            }
        }
    }
}

TEST(SolutionKeywords, CelestialPoleRotatesTheRows)
{
    KeywordSolution base;
    base.cd1_1 = 1.0;
    base.cd1_2 = 2.0;
    base.cd2_1 = 3.0;
    base.cd2_2 = 4.0;
    const auto plain = *linearFromKeywords(base, 0.0, 0.0, 10, 30.0);
    struct Case { std::optional<double> lonpole; double dec; int kind; };  // 0 same, 1 negated, 2 swapped
    // LONPOLE turns the plane by its distance from 180 degrees: 540 is a full turn, 0 is half a
    // turn and negates both rows, 270 is a quarter turn. When it is missing, the reference
    // declination decides: 180 at Dec 30, but 0 at Dec 90.
    for (const Case& c : {Case{180.0, 30.0, 0}, Case{std::nullopt, 30.0, 0}, Case{-180.0, 30.0, 0},
                          Case{0.0, 30.0, 1}, Case{std::nullopt, 90.0, 1}, Case{540.0, 30.0, 0},
                          Case{270.0, 30.0, 2}}) {
        KeywordSolution k = base;
        k.lonpole = c.lonpole;
        const auto t = *linearFromKeywords(k, 0.0, 0.0, 10, c.dec);
        // Each row includes its constant term, index 2 or 5, so the pixel of the plane origin
        // stays where it is.
        for (int i = 0; i < 3; ++i) {
            const double r1 = c.kind == 0 ? plain[i] : c.kind == 1 ? -plain[i] : plain[3 + i];
            const double r2 = c.kind == 0 ? plain[3 + i] : -plain[c.kind == 1 ? 3 + i : i];
            // The comparison is exact, so quarter turns must not carry the 6e-17 that cos gives
            // for 90 degrees.
            EXPECT_EQ(t[i], r1) << c.lonpole.value_or(-1) << " " << i;
            EXPECT_EQ(t[3 + i], r2) << c.lonpole.value_or(-1) << " " << i;
        }
    }
    KeywordSolution tilted = base;
    tilted.lonpole = 210.0;
    const auto t = *linearFromKeywords(tilted, 0.0, 0.0, 10, 30.0);
    const double a = std::cos(30.0 * M_PI / 180.0), b = std::sin(30.0 * M_PI / 180.0);
    // With plain[0] = 1 and plain[3] = 3, the 30 degree turn gives 0.866 + 1.5 = 2.366 here and
    // 2.598 - 0.5 = 2.098 below.
    EXPECT_NEAR(t[0], a * plain[0] + b * plain[3], 1e-15);
    EXPECT_NEAR(t[3], a * plain[3] - b * plain[0], 1e-15);

    KeywordSolution bad = base;
    bad.latpole = 95.0;
    EXPECT_EQ(thrownMessage([&] { linearFromKeywords(bad, 0, 0, 10, 0); }),
              "Invalid astrometric solution: LATPOLE = 95 is not a latitude.");
    // NaN compares false with any bound, so a plain test for being above 90 or below -90 would let
    // it pass.
    bad.latpole = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(thrownMessage([&] { linearFromKeywords(bad, 0, 0, 10, 0); }),
              "Invalid astrometric solution: LATPOLE = nan is not a latitude.");
    bad.latpole = -90.0;
    bad.lonpole = std::numeric_limits<double>::infinity();
    EXPECT_EQ(thrownMessage([&] { linearFromKeywords(bad, 0, 0, 10, 0); }),
              "Invalid astrometric solution: LONPOLE is not a finite number.");

    KeywordSolution none;
    // One scale without the other does not make a matrix; the result is empty rather than an
    // error.
    none.cdelt1 = 1.0;
    EXPECT_FALSE(linearFromKeywords(none, 0, 0, 10, 0));
}

TEST(SolutionKeywords, MatrixFormsAndStatedRowOrder)
{
    // PC with CDELT scales; missing diagonal elements are 1, missing others 0.
    KeywordSolution pc;
    pc.pc1_2 = 0.5;
    pc.cdelt1 = 2.0;
    pc.cdelt2 = 3.0;
    const auto t = *linearFromKeywords(pc, 1.0, 1.0, 10, 0.0);
    EXPECT_EQ(t[0], 2.0);  // PC1_1 1 * CDELT1
    EXPECT_EQ(t[1], -1.0); // -(PC1_2 * CDELT1), rows from the bottom
    EXPECT_EQ(t[3], 0.0);
    EXPECT_EQ(t[4], -3.0);

    // A stated row order wins over the guess; the first WCSROWS that names one counts.
    const double s = 1e-3;
    const kvra::LinearCoefficients written = {-s, 0.0, 0.0, 0.0, -s, 0.0};
    std::vector<FitsKeyword> k;
    writeWcsKeywords(k, *kvra::createProjection("TAN", 10, 10), written, 100, SolutionMetadata{});
    // The writer adds no WCSROWS itself, so these two are the only statements of row order and the
    // first one decides.
    appendKeyword(k, "WCSROWS", "'TOP-DOWN'", "");
    appendKeyword(k, "WCSROWS", "'BOTTOM-UP'", "");
    const KeywordSolution topDown = scanWcsKeywords(k);
    const auto flipped = *linearFromKeywords(topDown, *topDown.crpix1, *topDown.crpix2, 100, 10);
    EXPECT_EQ(flipped[4], s);  // read as top-down: the row axis is not negated
    k.insert(k.begin(), FitsKeyword{"WCSROWS", "'BOTTOM-UP'", ""});
    const KeywordSolution bottomUp = scanWcsKeywords(k);
    const auto same = *linearFromKeywords(bottomUp, *bottomUp.crpix1, *bottomUp.crpix2, 100, 10);
    EXPECT_EQ(same[4], -s);

    // A CDELT form with a negative CDELT2 reads as top-down unless stated.
    KeywordSolution cdelt;
    cdelt.cdelt1 = -s;
    cdelt.cdelt2 = -s;
    // The guess leaves CDELT2 as it is, -s. Stating bottom-up below negates it, giving s.
    EXPECT_EQ((*linearFromKeywords(cdelt, 0, 0, 100, 0))[4], -s);
    cdelt.rowOrder = RowOrderBottomUp;
    EXPECT_EQ((*linearFromKeywords(cdelt, 0, 0, 100, 0))[4], s);
}

// The writer's keywords read back to the same solution in every orientation,
// in the full set and in each of the two matrix forms alone.
TEST(SolutionKeywords, WrittenKeywordsReadBackInEveryOrientation)
{
    const int w = 640, h = 480;
    for (const qvtest::Orientation& o : qvtest::allOrientations()) {
        const kvra::LinearCoefficients t = qvtest::orientedLinear(1.5 / 3600.0, o, 300.25, 250.5);
        const auto solution = qvtest::linearSolution("Gnomonic", 210.5, -33.25, t, w, h);
        const std::vector<FitsKeyword> all = writtenKeywords(*solution, "Gnomonic", 210.5, -33.25);
        struct Form { const char* name; std::vector<FitsKeyword> keywords; };
        // The empty first argument leaves the keywords as the sole source. The full set comes
        // first, then each matrix form by itself, so an error in one cannot hide behind the other.
        for (const Form& form : {Form{"all", all}, Form{"CD only", without(all, kCdeltNames)},
                                 Form{"CDELT only", without(all, kCdNames)}}) {
            const auto back = readWcsSolution({}, form.keywords, w, h);
            ASSERT_TRUE(back) << form.name;
            const kvra::LinearCoefficients b = back->linearPart();
            for (int i = 0; i < 6; ++i) {
                // Elements 2 and 5 are built from a scale times a pixel position, far larger than
                // the scale of 4.2e-4 degree itself, so they round more coarsely and need the
                // wider limit.
                const double tolerance = (i == 2 || i == 5) ? 1e-12 : 1e-17;
                EXPECT_NEAR(b[i], t[i], tolerance) << qvtest::describe(o) << " " << form.name << " t" << i;
            }
            const double corners[3][2] = {{0, 0}, {640, 480}, {17.5, 401.25}};
            for (const auto& pixel : corners) {
                double a[2], c[2];
                ASSERT_TRUE(solution->imageToSky(a, pixel));
                ASSERT_TRUE(back->imageToSky(c, pixel));
                EXPECT_LT(qvtest::separationDeg(a[0], a[1], c[0], c[1]), 1e-10)
                    << qvtest::describe(o) << " " << form.name;
            }
        }
    }
}

namespace {

// Asks the same interpreter that later runs the comparison script. A missing python3 and a missing
// module both give a non-zero status; the output is thrown away to keep the test log quiet.
bool astropyAvailable()
{
    return std::system("/usr/bin/python3 -c 'import astropy.wcs' >/dev/null 2>&1") == 0;
}

} // namespace

// astropy's pixel-to-sky of the keyword sets the writer produces agrees with
// the program's reading of them over the whole image: FITS pixel
// (x + 0.5, height + 0.5 - y) is image point (x, y).
TEST(SolutionKeywords, AgreeWithAstropy)
{
    if (!astropyAvailable())
        GTEST_SKIP() << "astropy is not installed for /usr/bin/python3 (Debian package python3-astropy); "
                        "the outside check of the FITS keywords did not run";
    struct Field { const char* projection; double ra, dec; double scaleArcsec; int w, h; };
    // The second field is 3.3 by 2.5 degrees, half a degree from the pole and next to RA 360; the
    // last sits exactly on the pole, where the LONPOLE default changes from 180 to 0.
    const Field fields[] = {
        {"Gnomonic", 83.82, -5.39, 1.8, 900, 600},
        {"Gnomonic", 359.9, 89.5, 30.0, 400, 300},
        {"Stereographic", 10.7, 41.3, 120.0, 500, 700},
        {"Gnomonic", 120.0, 90.0, 10.0, 300, 300},
    };
    // Keeps the program's reading together with its points in the order they go to the file, since
    // the script's answers are matched by position alone.
    struct Probe { std::string label; std::unique_ptr<kvra::WCS> read; std::vector<std::array<double, 2>> points; };
    std::vector<Probe> probes;
    const std::string input = ::testing::TempDir() + "qv_astropy_cases.txt";
    {
        // The stream lives in its own block so that it is closed, and its text written out, before
        // the script opens the file.
        std::ofstream f(input);
        for (const Field& field : fields) {
            for (const qvtest::Orientation& o : qvtest::allOrientations()) {
                const kvra::LinearCoefficients t =
                    qvtest::orientedLinear(field.scaleArcsec / 3600.0, o, field.w * 0.37, field.h * 0.61);
                const auto solution =
                    qvtest::linearSolution(field.projection, field.ra, field.dec, t, field.w, field.h);
                const auto all = writtenKeywords(*solution, field.projection, field.ra, field.dec);
                for (int form = 0; form < 2; ++form) {
                    const auto keywords = form == 0 ? without(all, kCdeltNames) : without(all, kCdNames);
                    Probe p;
                    p.label = std::string(field.projection) + " dec " + std::to_string(field.dec) + " " +
                              qvtest::describe(o) + (form == 0 ? " CD" : " CDELT");
                    p.read = readWcsSolution({}, keywords, field.w, field.h);
                    ASSERT_TRUE(p.read) << p.label;
                    f << "case " << probes.size() << "\n";
                    for (const FitsKeyword& k : keywords) {
                        // These describe the observation and the image centre, not the pixel
                        // mapping, so they are kept out of the cards given to astropy.
                        if (k.name == "TIMESYS" || k.name == "OBJCTRA" || k.name == "OBJCTDEC" || k.name == "RA" ||
                            k.name == "DEC")
                            continue;
                        f << "card " << k.name << " " << k.value << "\n";
                    }
                    for (double fx : {0.0, 0.5, 1.0}) {
                        for (double fy : {0.0, 0.5, 1.0}) {
                            const double x = fx * field.w, y = fy * field.h;
                            p.points.push_back({x, y});
                            // In a 900 x 600 field the image corner (0, 0) becomes FITS (0.5,
                            // 600.5) and (900, 600) becomes (900.5, 0.5). 17 digits carry a double
                            // through text unchanged.
                            f << "pix " << qve::formatGeneral(x + 0.5, 17) << " "
                              << qve::formatGeneral(field.h + 0.5 - y, 17) << "\n";
                        }
                    }
                    f << "end\n";
                    probes.push_back(std::move(p));
                }
            }
        }
    }
    const std::string command = "/usr/bin/python3 " + std::string(QV_TEST_SOURCE_DIR) +
                                "/astropy_pixel_to_sky.py " + input;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Reads to the end of the output before pclose, so the script cannot stall on a full pipe.
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;

    // The position at walks through the output line by line; the script has to print one RA and
    // Dec for each pix line, in the same order.
    std::size_t at = 0, compared = 0;
    for (const Probe& p : probes) {
        for (const auto& point : p.points) {
            const std::size_t end = output.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "astropy gave too few lines";
            const std::string line = output.substr(at, end - at);
            at = end + 1;
            double ra = 0, dec = 0;
            // readCNumber returns how many characters it used, 0 if there is no number, so the
            // declination is read from where the RA ended.
            const std::size_t used = qve::readCNumber(line, ra);
            ASSERT_GT(used, 0u) << line;
            ASSERT_GT(qve::readCNumber(std::string_view(line).substr(used), dec), 0u) << line;
            double sky[2];
            ASSERT_TRUE(p.read->imageToSky(sky, point.data())) << p.label;
            // The angle between the two directions does not jump at RA 360 and stays small near
            // the pole, where RA itself may differ a lot.
            EXPECT_LT(qvtest::separationDeg(sky[0], sky[1], ra, dec), 1e-9)
                << p.label << " at " << point[0] << ", " << point[1] << ": " << sky[0] << " " << sky[1]
                << " astropy " << line;
            ++compared;
        }
    }
    EXPECT_EQ(compared, probes.size() * 9);
}
