// "--selftest-objects" on the built-in table, and on tables and lookups with
// the faults the check is there to catch.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "astrometry/object_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The program's own table passes as a user runs the check: every row
// counted, no failure line, nothing on standard error.
TEST(ObjectTableCheck, PassesOnTheBuiltInTable) {
    // Runs the check through the command line, so option parsing, exit code and both output
    // streams are covered, not just the check function.
    const CheckRun run = runProgram({"--selftest-objects"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("  FAIL ")) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith(QString("objects: %1 rows, 37 name checks, 0 duplicate ids, ").arg(qve::objectTableSize)))
        << run.out.toStdString();
    // The row count is pinned separately because the line above builds its expected text from the
    // same constant and would follow any change in the table's size. Adding or removing a row
    // means updating this number too.
    EXPECT_EQ(qve::objectTableSize, 1800);
    EXPECT_TRUE(run.out.endsWith(" shared names (informational)\nobjects: OK\n"));
    // Together with the start and end tests above, two newlines leave room for the summary line
    // and the verdict and for nothing else.
    EXPECT_EQ(run.out.count('\n'), 2);
    EXPECT_TRUE(run.err.isEmpty());
}

// Every name of the check resolves on the program's own table, within its
// range, and to the same row in all spellings of one object.
TEST(ObjectTableCheck, EveryNameOfTheCheckResolvesOnTheBuiltInTable) {
    // Spellings in one entry must all land on the same row; the limits are inclusive and in
    // parsecs. Names that need not share a row get entries of their own, as "IC 5070" and "Pelican
    // Nebula" do, so no equality is demanded between them.
    struct Spellings {
        std::vector<const char*> names;
        float lowest, highest;
    };
    const std::vector<Spellings> objects = {
        {{"NGC 2023", "NGC2023", "ngc2023"}, 200, 900},
        {{"NGC 2024", "Flame Nebula"}, 200, 900},
        {{"IC 434"}, 200, 900},
        {{"B33", "Barnard 33"}, 200, 900},
        {{"Horsehead Nebula"}, 200, 900},
        {{"NGC 1977", "Running Man Nebula"}, 200, 900},
        {{"NGC 1499", "California Nebula"}, 100, 700},
        {{"IC 5070"}, 300, 1200},
        {{"Pelican Nebula"}, 300, 1200},
        {{"IC 443", "Jellyfish Nebula"}, 700, 2500},
        {{"NGC 2359", "Thor's Helmet"}, 1500, 6000},
        {{"NGC 6334", "Cat's Paw Nebula"}, 700, 2500},
        {{"IC 4628", "Prawn Nebula"}, 900, 3000},
        {{"Tulip Nebula"}, 900, 3500},
        {{"NGC 2237"}, 700, 3000},
        {{"Rosette Nebula"}, 700, 3000},
        {{"NGC 2174"}, 700, 3000},
        {{"Sh2-277"}, 200, 900},
        {{"IC 2118"}, 100, 600},
        {{"NGC 281", "Pacman Nebula"}, 1500, 4500},
        {{"NGC 6995"}, 250, 900},
        {{"Spaghetti Nebula"}, 400, 2000},
    };
    for (const Spellings& object : objects) {
        // Holds the row found for the first spelling, with -1 meaning none yet. For "NGC 2023" it
        // takes that row, and "NGC2023" and "ngc2023" are then compared with it.
        int first = -1;
        for (const char* name : object.names) {
            SCOPED_TRACE(name);
            float distance = 0.0f;
            const int row = qve::findObject(name, &distance);
            // A name that does not resolve ends the whole test here, since neither its distance
            // nor its row would mean anything in the comparisons that follow.
            ASSERT_GE(row, 0);
            EXPECT_GE(distance, object.lowest);
            EXPECT_LE(distance, object.highest);
            if (first < 0) first = row;
            EXPECT_EQ(row, first);
        }
    }
}

namespace {

// One object of a synthetic table: its id and the spellings that find it.
struct SkyRow {
    // The id counts as a spelling as well: checkSky adds it to the names when it searches, so it
    // need not be repeated there.
    const char* id;
    std::vector<const char*> names;
    float distance;
};

// Every name of the check, each object at a plausible distance.
std::vector<SkyRow> soundSky() {
    // The grouping of names into rows decides the failure counts expected further down. B33
    // carries three spellings, so dropping that row costs three failures, while the Pelican has a
    // row apart from IC5070, so changing its distance costs one.
    return {
        {"NGC2023", {"NGC 2023"}, 400},
        {"NGC2024", {"NGC 2024", "Flame Nebula"}, 400},
        {"Sh2-277", {"Sh2-277"}, 400},
        {"IC434", {"IC 434"}, 400},
        {"B33", {"B33", "Barnard 33", "Horsehead Nebula"}, 400},
        {"NGC1977", {"NGC 1977", "Running Man Nebula"}, 400},
        {"IC2118", {"IC 2118"}, 300},
        {"NGC1499", {"NGC 1499", "California Nebula"}, 400},
        {"NGC281", {"NGC 281", "Pacman Nebula"}, 2800},
        {"IC5070", {"IC 5070"}, 795},
        {"IC5067", {"Pelican Nebula"}, 795},
        {"IC443", {"IC 443", "Jellyfish Nebula"}, 1500},
        {"NGC2359", {"NGC 2359", "Thor's Helmet"}, 3700},
        {"NGC6334", {"NGC 6334", "Cat's Paw Nebula"}, 1340},
        {"IC4628", {"IC 4628", "Prawn Nebula"}, 1800},
        {"NGC6995", {"NGC 6995"}, 725},
        {"Sh2-101", {"Tulip Nebula"}, 1800},
        {"Sh2-240", {"Spaghetti Nebula"}, 1100},
        {"M42", {"M42"}, 412},
        {"NGC7000", {"NGC 7000"}, 795},
        {"M8", {"M8"}, 1250},
        {"NGC7023", {"NGC 7023"}, 400},
        {"NGC2237", {"NGC 2237"}, 1600},
        {"NGC2238", {"Rosette Nebula"}, 1600},
        {"NGC2174", {"NGC 2174"}, 2100},
    };
}

// The check over a synthetic table with the program's own name rule.
int checkSky(const std::vector<SkyRow>& sky, QString* output) {
    std::vector<qve::ObjectRecord> rows;
    // Only the id and the distance go into the record. The other spellings reach the check solely
    // through the lookup, and the rows keep the order of the sky so that an index returned by the
    // lookup fits both.
    for (const SkyRow& r : sky) rows.push_back({r.id, "", "", 0.0, 0.0, 0.0f, r.distance, ""});
    const ObjectLookup lookup = [&sky](const char* name, float* distance) {
        char key[64], other[64];
        // Both sides of the comparison go through the same normalisation, so a name matches by the
        // program's rule and not by its exact characters.
        qve::normalizeDesignation(name, key, sizeof key);
        for (size_t r = 0; r < sky.size(); ++r) {
            // A copy, because the id is appended to it and the sky itself must stay as the caller
            // built it.
            std::vector<const char*> names = sky[r].names;
            names.push_back(sky[r].id);
            for (const char* n : names) {
                qve::normalizeDesignation(n, other, sizeof other);
                if (std::strcmp(other, key) == 0) {
                    *distance = sky[r].distance;
                    // The first matching row wins, so if two rows shared a spelling the later one
                    // would never be returned.
                    return int(r);
                }
            }
        }
        return -1;
    };
    return objectTableCheck(rows.data(), int(rows.size()), lookup, output);
}

}  // namespace

// A table that holds every name passes, which a check that cannot pass
// would not; one without the Horsehead's distance fails it in each of its
// three spellings, and one with the Pelican's old 240 pc fails its range.
TEST(ObjectTableCheck, PassesOnASoundTableAndFailsAMissingOrWrongDistance) {
    QString output;
    EXPECT_EQ(checkSky(soundSky(), &output), 0) << output.toStdString();
    EXPECT_TRUE(output.endsWith("objects: OK\n"));

    std::vector<SkyRow> noHorsehead = soundSky();
    // Compares the text of the ids with strcmp, since == on these members would compare addresses.
    std::erase_if(noHorsehead, [](const SkyRow& r) { return std::strcmp(r.id, "B33") == 0; });
    // Emptied so that the lines examined next can only come from this table and not from the run
    // before.
    output.clear();
    EXPECT_EQ(checkSky(noHorsehead, &output), 3) << output.toStdString();
    // The name is padded to 22 columns, so "B33" is followed by 19 blanks and then the separating
    // one. A change of column width in the check's output has to be repeated here and in the
    // literal lines of the other tests.
    for (const char* spelling : {"B33", "Horsehead Nebula", "Barnard 33"})
        EXPECT_TRUE(output.contains(QString::asprintf("  FAIL %-22s does not resolve at all\n", spelling)))
            << output.toStdString();
    EXPECT_TRUE(output.endsWith("objects: FAIL\n"));

    std::vector<SkyRow> oldPelican = soundSky();
    for (SkyRow& r : oldPelican)
        if (std::strcmp(r.id, "IC5067") == 0) r.distance = 240;
    output.clear();
    EXPECT_EQ(checkSky(oldPelican, &output), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("  FAIL Pelican Nebula         -> 240 pc, outside 300..1200\n")) << output.toStdString();
}

// Each case pairs a table with a lookup so that at least one fault is present, then looks for the
// failure line belonging to that fault. The line matters because a count above zero alone could
// come from some other failure.
TEST(ObjectTableCheck, FailsOnDuplicateIdsWrongDistancesAndLooseLookups) {
    std::vector<qve::ObjectRecord> rows(qve::objectTable, qve::objectTable + qve::objectTableSize);
    const int m42 = qve::findObject("M42", nullptr);
    // The row is used as an index into farOrion below, so a negative result must stop the test
    // first.
    ASSERT_GE(m42, 0);

    struct Case {
        const char* name;
        std::vector<qve::ObjectRecord> rows;
        // Left null for the two cases whose lookup has to refer to the case's own rows; the loop
        // supplies it before the check runs.
        ObjectLookup lookup;
        const char* line;
    };
    std::vector<qve::ObjectRecord> duplicated = rows;
    duplicated.push_back(rows[0]);  // same id again: the later row is unreachable
    std::vector<qve::ObjectRecord> farOrion = rows;
    farOrion[m42].distancePc = 20000.0f;
    // A lookup that works on rows of the given table, by exact id only.
    const auto lookupIn = [](const std::vector<qve::ObjectRecord>& table) {
        // Keeps a reference to the table, not a copy, so the table must outlive the lookup. That
        // is why the loop builds it from c.rows, once the vector of cases has stopped growing and
        // its elements no longer move.
        return [&table](const char* name, float* distance) {
            for (size_t r = 0; r < table.size(); ++r)
                if (std::strcmp(table[r].id, name) == 0) {
                    *distance = table[r].distancePc;
                    return int(r);
                }
            return -1;
        };
    };
    const auto tableLookup = [](const std::vector<qve::ObjectRecord>& table) {
        return [&table](const char* name, float* distance) {
            // The name is resolved on the built-in table and the row number is then applied to the
            // given one, which works only while both hold their rows in the same order. Without
            // the replaced distance, M42 would still report its built-in value and the 20000 pc
            // would go unnoticed.
            const int row = qve::findObject(name, distance);
            if (row >= 0 && distance) *distance = table[row].distancePc;
            return row;
        };
    };
    std::vector<Case> cases;
    cases.push_back({"duplicate id", duplicated, qve::findObject, "  FAIL duplicate id "});
    cases.push_back({"distance out of range", farOrion, nullptr, "  FAIL M42                    -> 20000 pc, outside 200..900\n"});
    // The spaced spelling "NGC 1499" equals no id character for character, so a lookup without
    // normalisation misses it.
    cases.push_back({"exact-id lookup", rows, nullptr, "  FAIL NGC 1499               does not resolve at all\n"});
    cases.push_back({"no M42", rows,
                     [](const char* name, float* d) {
                         char key[64];
                         qve::normalizeDesignation(name, key, sizeof key);
                         // Tests the normalised key, so other spellings that reduce to M42 are
                         // hidden too, while every other name resolves as usual.
                         return std::strcmp(key, "M42") == 0 ? -1 : qve::findObject(name, d);
                     },
                     "  FAIL M42                    does not resolve at all\n"});
    // Row 0 at 500 pc lies inside many of the ranges, so distances alone would let much of this
    // through; the nonsense name is what exposes it.
    cases.push_back({"resolves anything", rows,
                     [](const char*, float* d) { *d = 500.0f; return 0; },
                     "  FAIL tripwire: a nonsense designation resolved\n"});
    cases.push_back({"loose match", rows,
                     [](const char* name, float* d) {
                         const int exact = qve::findObject(name, d);
                         // Real names still get their correct row and distance; only a name that
                         // should fail falls back to M42. This leaves the nonsense designation as
                         // the way to notice the fault.
                         return exact >= 0 ? exact : qve::findObject("M42", d);
                     },
                     "  FAIL tripwire: a nonsense designation resolved\n"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectLookup lookup = c.lookup;
        // The case name selects the lookup here, so renaming one of these two cases without
        // changing this comparison would hand the check an empty lookup.
        if (std::string(c.name) == "distance out of range") lookup = tableLookup(c.rows);
        if (std::string(c.name) == "exact-id lookup") lookup = lookupIn(c.rows);
        QString output;
        const int failures = objectTableCheck(c.rows.data(), int(c.rows.size()), lookup, &output);
        // Only a lower bound, because one fault can break several names at once: the exact-id
        // lookup misses more than one spelling.
        EXPECT_GT(failures, 0);
        EXPECT_TRUE(output.contains(c.line)) << output.toStdString();
        EXPECT_TRUE(output.endsWith("objects: FAIL\n"));
    }
}
