/*
 * Compares the built-in object and name tables with the two CSV files they must mirror, then
 * exercises what is built on them. A name is normalised and found by binary search in the sorted
 * name table, which leads to an object index. Category and display text are asked for by that
 * index, so they follow the object reached and not the spelling used. The tables are only read, so
 * the tests do not depend on their order.
 */
#include "astrometry/label_catalog.h"
#include "astrometry/object_table.h"
#include "tests/astrometry/catalogue_csv.h"
#include "tests/astrometry/label_catalog_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using qvtest::namelessWithPrimary;
using qvtest::objectWithPrimary;

int lookedUp(const char* name)
{
    double ra = 0.0, dec = 0.0;
    return qvlabel::lookupUtf8(name, &ra, &dec);
}

} // namespace

TEST(LabelCatalog, HoldsTheCatalogueFiles)
{
    const qvtest::CatalogueCsv objects = qvtest::readCatalogueCsv("catalog_objects.csv");
    const qvtest::CatalogueCsv names = qvtest::readCatalogueCsv("catalog_names.csv");
    // Guards against a truncated CSV file and an equally short table agreeing with each other. The
    // counts are asserted because the loop below uses CSV row numbers to index the table.
    ASSERT_GT(objects.rows.size(), 10000u);
    ASSERT_EQ(qvlabel::objectCount(), int(objects.rows.size()));
    ASSERT_EQ(qvlabel::catalogObjectCount, int(objects.rows.size()));
    for (std::size_t i = 0; i < objects.rows.size(); ++i) {
        EXPECT_EQ(std::string(qvlabel::catalogObjects[i].primary), objects.cell(i, "primary")) << i;
        EXPECT_EQ(qvlabel::catalogObjects[i].raDeg, objects.num(i, "ra_deg")) << i;
        EXPECT_EQ(qvlabel::catalogObjects[i].decDeg, objects.num(i, "dec_deg")) << i;
    }
    ASSERT_EQ(qvlabel::catalogNameCount, int(names.rows.size()));
    for (std::size_t i = 0; i < names.rows.size(); ++i) {
        const qvlabel::CatalogName& n = qvlabel::catalogNames[i];
        EXPECT_EQ(std::string(n.name), names.cell(i, "name")) << i;
        EXPECT_EQ(n.object, int(names.num(i, "object"))) << i;
    }
    EXPECT_STREQ(qvlabel::catalogObjects[qvlabel::objectCount() - 1].primary, "Zubeneschamali");
}

// The binary search relies on this order, and on every name being its own
// normal form.
TEST(LabelCatalog, NamesAreSortedUniqueAndNormalised)
{
    for (int i = 0; i < qvlabel::catalogNameCount; ++i) {
        const qvlabel::CatalogName& n = qvlabel::catalogNames[i];
        char norm[64];
        qve::normalizeDesignation(n.name, norm, sizeof norm);
        EXPECT_STREQ(norm, n.name);
        EXPECT_GE(n.object, 0);
        EXPECT_LT(n.object, qvlabel::objectCount());
        if (i > 0) {
            // Strictly less rules out duplicates as well as disorder. strcmp compares bytes, so
            // the search has to use the same byte order.
            EXPECT_LT(std::strcmp(qvlabel::catalogNames[i - 1].name, n.name), 0) << n.name;
        }
    }
}

TEST(LabelLookup, EveryNameFormFindsTheSameObject)
{
    const int orion = objectWithPrimary("Great Orion Nebula");
    const int andromeda = objectWithPrimary("Andromeda Galaxy");
    ASSERT_GE(orion, 0);
    ASSERT_GE(andromeda, 0);
    // The rows vary letter case, spacing, leading zeros (m042, ngc 0224) and catalogue (M 42 and
    // NGC 1976), and must still reach one index per object.
    struct Case {
        const char* name;
        int object;
    } cases[] = {
        {"m 42", orion},       {"M42", orion},        {"m042", orion},        {"Messier 42", orion},
        {"NGC 1976", orion},   {"ngc1976", orion},    {"great orion nebula", orion},
        {"ngc 0224", andromeda}, {"M 31", andromeda}, {"Andromeda Galaxy", andromeda},
    };
    for (const Case& c : cases) {
        double ra = -1.0, dec = -1.0;
        ASSERT_EQ(qvlabel::lookupUtf8(c.name, &ra, &dec), c.object) << c.name;
        EXPECT_EQ(ra, qvlabel::catalogObjects[c.object].raDeg) << c.name;
        EXPECT_EQ(dec, qvlabel::catalogObjects[c.object].decDeg) << c.name;
    }
}

TEST(LabelLookup, FirstAndLastNamesAndMisses)
{
    // The ends of the sorted list are where an off-by-one binary search fails.
    for (int i : {0, 1, qvlabel::catalogNameCount - 2, qvlabel::catalogNameCount - 1})
        EXPECT_EQ(lookedUp(qvlabel::catalogNames[i].name), qvlabel::catalogNames[i].object);
    // An empty string, separators alone and numbers beyond the catalogues must return -1. The
    // preset 7 and 8 show that a miss leaves the outputs untouched.
    for (const char* miss : {"", "  -' ", "AAAA", "ZZZZZZZZZZ", "NGC 99999", "M 111"}) {
        double ra = 7.0, dec = 8.0;
        EXPECT_EQ(qvlabel::lookupUtf8(miss, &ra, &dec), -1) << miss;
        EXPECT_EQ(ra, 7.0);
        EXPECT_EQ(dec, 8.0);
    }
}

TEST(LabelLookup, QStringFormFillsWhatIsGiven)
{
    const int orion = objectWithPrimary("Great Orion Nebula");
    double ra = 0.0, dec = 0.0;
    EXPECT_EQ(qvlabel::lookup(QStringLiteral("M 42"), &ra, nullptr), orion);
    EXPECT_EQ(ra, qvlabel::catalogObjects[orion].raDeg);
    EXPECT_EQ(qvlabel::lookup(QStringLiteral("M 42"), nullptr, &dec), orion);
    EXPECT_EQ(dec, qvlabel::catalogObjects[orion].decDeg);
    EXPECT_EQ(qvlabel::lookup(QStringLiteral("M 42")), orion);
    // Non-ASCII letters are dropped by the normaliser, the rest still matches.
    EXPECT_EQ(qvlabel::lookup(QString::fromUtf8("\xce\xbf Per Cloud")), lookedUp("Per Cloud"));
    // Without this, two misses would both give -1 and the comparison above would pass.
    EXPECT_GE(lookedUp("Per Cloud"), 0);
}

TEST(LabelCategory, FromNamesThenFromThePrimary)
{
    // The category belongs to the object: NGC 1976 is Messier because M42 names the same object.
    // Hyades and Horsehead Nebula are Other, not Named, because of their catalogue numbers.
    struct Case {
        const char* name;
        int category;
    } cases[] = {
        {"M42", qvlabel::CategoryMessier},      {"NGC 1976", qvlabel::CategoryMessier},
        {"NGC 1219", qvlabel::CategoryNgc},     {"IC 273", qvlabel::CategoryIc},
        {"B 206", qvlabel::CategoryOther},      {"Hyades", qvlabel::CategoryOther},  // Caldwell 41
        {"SH2 155", qvlabel::CategoryOther},    {"Achernar", qvlabel::CategoryNamed},
        {"Horsehead Nebula", qvlabel::CategoryOther},  // B33
        {"IC 434", qvlabel::CategoryIc},
    };
    for (const Case& c : cases) {
        const int object = lookedUp(c.name);
        ASSERT_GE(object, 0) << c.name;
        EXPECT_EQ(qvlabel::category(object), c.category) << c.name;
    }
    EXPECT_EQ(qvlabel::category(-1), qvlabel::CategoryOther);
    EXPECT_EQ(qvlabel::category(qvlabel::objectCount()), qvlabel::CategoryOther);
    // An object without any name falls back to its primary designation.
    const int vdb98 = namelessWithPrimary("vdB98");
    ASSERT_GE(vdb98, 0);
    // The names contribute no "other" flag here, so the result below must come from the primary
    // designation.
    EXPECT_FALSE(qvlabel::categoryFlags(vdb98).other);
    EXPECT_EQ(qvlabel::category(vdb98), qvlabel::CategoryOther);
    EXPECT_EQ(qvlabel::category(namelessWithPrimary("Hydra A")), qvlabel::CategoryNamed);
}

TEST(LabelCategory, ClassifyingADesignationText)
{
    // The rule is letters followed directly by digits up to the end. M or Messier gives 0, NGC 1,
    // IC 2 and another prefix 4, while text of a different shape gives 3. So M42a and M 42 give 3:
    // spaces are not removed here, unlike in a name lookup. The last literal is split so that the
    // hex escape does not absorb the digits 1 and 2.
    struct Case {
        const char* text;
        int category;
    } cases[] = {
        {"", 3},         {"Achernar", 3}, {"M42", 0},     {"messier42", 0}, {"NGC1976", 1},
        {"ngc1976", 1},  {"IC434", 2},    {"B33", 4},     {"vdB98", 4},     {"Sh2-155", 3},
        {"42", 3},       {"M42a", 3},     {"M 42", 3},    {"C9", 4},        {"\xce\xb7" "12", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvlabel::classifyDesignation(QString::fromUtf8(c.text)), c.category) << c.text;
}

TEST(LabelText, CatalogueDesignationOrProperName)
{
    // A primary that is itself a designation gives way to the Messier name, as NGC 6254 does to
    // M10. A proper name is kept, with an M, NGC or IC designation in brackets when the object has
    // one. The two Horsehead rows are different objects, which is why only IC 434 gets brackets.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"NGC 6254", "M10"},                        // designation primary, Messier name wins
        {"M 42", "Great Orion Nebula (M42)"},
        {"M 31", "Andromeda Galaxy (M31)"},
        {"Achernar", "Achernar"},
        {"Horsehead Nebula", "Horsehead Nebula"},   // B33: no M, NGC or IC name
        {"IC 434", "Horsehead Nebula (IC434)"},
        {"NGC 1219", "NGC1219"},
        {"Hyades", "Hyades"},
    };
    for (const Case& c : cases) {
        const int object = lookedUp(c.name);
        ASSERT_GE(object, 0) << c.name;
        EXPECT_EQ(qvlabel::displayName(object), QString::fromUtf8(c.text)) << c.name;
    }
    EXPECT_TRUE(qvlabel::displayName(-1).isEmpty());
    EXPECT_TRUE(qvlabel::displayName(qvlabel::objectCount()).isEmpty());
    EXPECT_EQ(qvlabel::displayName(namelessWithPrimary("vdB98")), QStringLiteral("vdB98"));
    // UTF-8 primaries come back as the same letters.
    EXPECT_EQ(qvlabel::displayName(lookedUp("Per Cloud")).left(1), QString::fromUtf8("\xce\xbf"));
}

TEST(LabelText, DesignationScanTakesTheSmallestMessierNumber)
{
    // Zero stands for no Messier number and an empty string for no NGC or IC name. Names come back
    // without the space.
    const qvlabel::Designations d = qvlabel::scanDesignations(lookedUp("M 42"));
    EXPECT_EQ(d.messier, 42);
    EXPECT_EQ(d.ngc, QStringLiteral("NGC1976"));
    EXPECT_TRUE(d.ic.isEmpty());
    const qvlabel::Designations none = qvlabel::scanDesignations(lookedUp("Achernar"));
    EXPECT_EQ(none.messier, 0);
    EXPECT_TRUE(none.ngc.isEmpty());
}
