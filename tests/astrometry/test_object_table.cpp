/*
 * Checks the compiled object table against its CSV file, then the functions that use it:
 * normalising a name, finding a row by name and finding the row nearest to a sky position.
 * Expected rows come from the CSV through rowOf(), which can serve as table indexes only because
 * the first test proves that both share one order. The two searches return a row index, or -1 for
 * a miss.
 */
#include "astrometry/object_table.h"
#include "tests/astrometry/catalogue_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The file is parsed on first use and then shared by all tests, which only read it.
const qvtest::CatalogueCsv& objectCsv()
{
    static const qvtest::CatalogueCsv csv = qvtest::readCatalogueCsv("object_table.csv");
    return csv;
}

int rowOf(const char* id)
{
    return objectCsv().find("id", id);
}

// The buffer is filled with 'x' so that a terminator written in the wrong place shows up as stray
// letters. The capacity must be from 1 to 128: with 0 nothing is written, and the buffer would be
// read without a terminator.
std::string normalised(const char* text, std::size_t capacity = 64)
{
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    qve::normalizeDesignation(text, buf, capacity);
    return buf;
}

} // namespace

// The compiled table is the CSV file, field by field, in file order:
// generator quoting, UTF-8 escapes and number copying all show up here.
TEST(ObjectTable, HoldsEveryRowOfTheCatalogueFile)
{
    const qvtest::CatalogueCsv& csv = objectCsv();
    // Guards against a file that was cut short, with which the loop could pass while checking
    // little.
    ASSERT_GT(csv.rows.size(), 1000u);
    ASSERT_EQ(qve::objectTableSize, int(csv.rows.size()));
    for (int i = 0; i < qve::objectTableSize; ++i) {
        const qve::ObjectRecord& r = qve::objectTable[i];
        SCOPED_TRACE(csv.cell(std::size_t(i), "id"));
        EXPECT_EQ(std::string(r.id), csv.cell(std::size_t(i), "id"));
        EXPECT_EQ(std::string(r.aliases), csv.cell(std::size_t(i), "aliases"));
        EXPECT_EQ(std::string(r.name), csv.cell(std::size_t(i), "name"));
        EXPECT_EQ(std::string(r.note), csv.cell(std::size_t(i), "note"));
        // Exact equality: the generated source must keep enough digits to read back as the same
        // double. Size and distance are stored as float, so the CSV value is narrowed in the same
        // way before comparing.
        EXPECT_EQ(r.raDeg, csv.num(std::size_t(i), "ra_deg"));
        EXPECT_EQ(r.decDeg, csv.num(std::size_t(i), "dec_deg"));
        EXPECT_EQ(r.sizeArcmin, float(csv.num(std::size_t(i), "size_arcmin")));
        EXPECT_EQ(r.distancePc, float(csv.num(std::size_t(i), "distance_pc")));
        EXPECT_GT(r.distancePc, 0.0f);
    }
}

TEST(ObjectTable, TellingRowsFoundByName)
{
    const int m31 = rowOf("M31");
    ASSERT_GE(m31, 0);
    EXPECT_STREQ(qve::objectTable[m31].name, "Andromeda Galaxy");
    EXPECT_FLOAT_EQ(qve::objectTable[m31].distancePc, 785000.0f);
    EXPECT_NE(std::string(qve::objectTable[m31].note).find("McConnachie"), std::string::npos);
    const int hyades = rowOf("C41");
    ASSERT_GE(hyades, 0);
    EXPECT_STREQ(qve::objectTable[hyades].name, "Hyades");
    EXPECT_FLOAT_EQ(qve::objectTable[hyades].distancePc, 47.0f);
    // The two Caldwell-only rows close the table.
    EXPECT_EQ(hyades, qve::objectTableSize - 2);
    EXPECT_STREQ(qve::objectTable[qve::objectTableSize - 1].id, "C99");
}

// Letters become upper case, and whatever is not an ASCII letter or digit is dropped, the Greek
// letter's two bytes included. Leading zeros of a number go only if another digit from 1 to 9
// follows them: "M 031" becomes M31, but "M000", "M0A" and "NGC 0" keep theirs. "Messier" is not
// shortened to M.
TEST(NormalizeDesignation, FormsOfOneName)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ngc 0224", "NGC224"}, {"M 031", "M31"},     {"Sh 2-155", "SH2155"}, {"M000", "M000"},
        {"0042", "42"},         {"m042", "M42"},      {"Messier 42", "MESSIER42"},
        {"M0A", "M0A"},         {"--- ' ..", ""},     {"", ""},
        {"vdB 0013", "VDB13"},  {"47 Tuc", "47TUC"},  {"\xce\xbf Per Cloud", "PERCLOUD"},
        {"NGC 0", "NGC0"},      {"IC 0000434", "IC434"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalised(c.in), c.out) << c.in;
}

TEST(NormalizeDesignation, StopsAtTheCapacity)
{
    // The capacity includes the terminator, so 4 leaves room for three characters and 1 for none.
    EXPECT_EQ(normalised("NGC 1976", 4), "NGC");
    EXPECT_EQ(normalised("NGC 1976", 1), "");
    // The cut applies before zeros are dropped: "M00" has no digit after them.
    EXPECT_EQ(normalised("M 0042", 4), "M00");
    EXPECT_EQ(normalised(nullptr, 8), "");
    char untouched = 'x';
    // With capacity 0 there is no room even for a terminator, so not a single byte may be written.
    qve::normalizeDesignation("M42", &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

// Ids, aliases and common names all lead to a row, in any case and spacing: "c 43" reaches NGC7814
// through an alias.
TEST(FindObject, EveryNameFormLeadsToItsRow)
{
    struct Case {
        const char* query;
        const char* id;
    } cases[] = {
        {"M31", "M31"},          {"m 31", "M31"},        {"NGC 224", "M31"},           {"ngc 0224", "M31"},
        {"andromeda galaxy", "M31"}, {"m 42", "M42"},    {"M042", "M42"},              {"NGC 1976", "M42"},
        {"Great Orion Nebula", "M42"}, {"c 43", "NGC7814"}, {"The Little Sombrero Galaxy", "NGC7814"},
        {"Hyades", "C41"},       {"C41", "C41"},         {"ngc40", "NGC40"},
    };
    for (const Case& c : cases) {
        float distance = -1.0f;
        const int row = qve::findObject(c.query, &distance);
        ASSERT_EQ(row, rowOf(c.id)) << c.query;
        EXPECT_EQ(distance, qve::objectTable[row].distancePc) << c.query;
    }
}

TEST(FindObject, UnknownOrEmptyNamesLeaveTheDistanceAlone)
{
    // The first three queries normalise to nothing, and an empty key must not match a row with an
    // empty field. Every table distance is positive, so -7 could not have come from a row.
    for (const char* q : {"", "   ", "-'-", "NGC 99999", "Not An Object", "Messier 42"}) {
        float distance = -7.0f;
        EXPECT_EQ(qve::findObject(q, &distance), -1) << q;
        EXPECT_EQ(distance, -7.0f) << q;
    }
    EXPECT_EQ(qve::findObject(nullptr, nullptr), -1);
}

TEST(NearestObject, FindsWithinTheRadiusOnly)
{
    const int m31 = rowOf("M31");
    const qve::ObjectRecord& r = qve::objectTable[m31];
    double sep = -1.0;
    EXPECT_EQ(qve::nearestObject(r.raDeg, r.decDeg, 0.75, &sep), m31);
    EXPECT_EQ(sep, 0.0);

    sep = -1.0;
    // The radius is exclusive, so a radius of 0 finds nothing even exactly on the object, and the
    // separation stays unset.
    EXPECT_EQ(qve::nearestObject(r.raDeg, r.decDeg, 0.0, &sep), -1);
    EXPECT_EQ(sep, -1.0);

    // Exactly at the radius is outside.
    const double dec = r.decDeg + 0.3;
    double d = 0.0;
    ASSERT_EQ(qve::nearestObject(r.raDeg, dec, 0.75, &d), m31);
    EXPECT_NEAR(d, 0.3, 1e-9);
    double untouched = 5.0;
    // The separation just returned serves as the radius. The same inputs give the same double
    // again, so only a strict "less than" rejects it.
    EXPECT_EQ(qve::nearestObject(r.raDeg, dec, d, &untouched), -1);
    EXPECT_EQ(untouched, 5.0);
}

TEST(NearestObject, WrapsAroundRaZero)
{
    const int row = rowOf("NGC7814");  // RA 0.8123
    const qve::ObjectRecord& r = qve::objectTable[row];
    const double dec = r.decDeg;
    double sep = 0.0;
    // Across RA 0 the two positions are 0.1 + 0.8123 = 0.9123 degrees of RA apart, not 359.0877,
    // and cos(dec) shrinks that further. Without the wrap the object would lie far outside the
    // radius of 1.
    ASSERT_EQ(qve::nearestObject(359.9, dec, 1.0, &sep), row);
    EXPECT_NEAR(sep, (r.raDeg + 0.1) * std::cos(dec * M_PI / 180.0), 1e-9);
    // Far larger RA values wrap the same way.
    ASSERT_EQ(qve::nearestObject(359.9 + 720.0, dec, 1.0, &sep), row);
    EXPECT_NEAR(sep, (r.raDeg + 0.1) * std::cos(dec * M_PI / 180.0), 1e-6);
    // A non-finite query finds nothing and never hangs.
    EXPECT_EQ(qve::nearestObject(INFINITY, dec, 1.0, &sep), -1);
    EXPECT_EQ(qve::nearestObject(NAN, dec, 1.0, &sep), -1);
}
