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
    const CheckRun run = runProgram({"--selftest-objects"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("  FAIL ")) << run.out.toStdString();
    EXPECT_TRUE(run.out.startsWith(QString("objects: %1 rows, 37 name checks, 0 duplicate ids, ").arg(qve::objectTableSize)))
        << run.out.toStdString();
    EXPECT_EQ(qve::objectTableSize, 1780);
    EXPECT_TRUE(run.out.endsWith(" shared names (informational)\nobjects: OK\n"));
    EXPECT_EQ(run.out.count('\n'), 2);
    EXPECT_TRUE(run.err.isEmpty());
}

namespace {

struct SkyRow {
    const char* id;
    std::vector<const char*> names;  // normalised
    float distance;
};

// The catalogued names of the check, each at a plausible distance.
std::vector<SkyRow> cataloguedSky() {
    return {
        {"NGC1499", {"NGC1499", "CALIFORNIANEBULA"}, 400}, {"NGC281", {"NGC281", "PACMANNEBULA"}, 1700},
        {"IC5067", {"IC5067", "PELICANNEBULA"}, 240},       {"NGC6334", {"NGC6334", "CATSPAWNEBULA"}, 380},
        {"M42", {"M42"}, 412},                              {"NGC7000", {"NGC7000"}, 580},
        {"M8", {"M8"}, 1250},                               {"NGC7023", {"NGC7023"}, 400},
        {"NGC2238", {"NGC2238", "ROSETTENEBULA"}, 1600},
    };
}

// The check over a synthetic table with the program's own name rule.
int checkSky(const std::vector<SkyRow>& sky, QString* output) {
    std::vector<qve::ObjectRecord> rows;
    for (const SkyRow& r : sky) rows.push_back({r.id, "", "", 0.0, 0.0, 0.0f, r.distance, ""});
    const ObjectLookup lookup = [&sky](const char* name, float* distance) {
        char key[64];
        qve::normalizeDesignation(name, key, sizeof key);
        for (size_t r = 0; r < sky.size(); ++r)
            for (const char* n : sky[r].names)
                if (std::strcmp(n, key) == 0) {
                    *distance = sky[r].distance;
                    return int(r);
                }
        return -1;
    };
    return objectTableCheck(rows.data(), int(rows.size()), lookup, output);
}

}  // namespace

// A table that holds the catalogued names passes, which a check that cannot
// pass would not; one that gives an uncatalogued object a distance fails it
// in every spelling, since spacing and case do not matter to the resolver.
TEST(ObjectTableCheck, PassesOnTheCataloguedNamesAndFailsAnInventedDistance) {
    QString output;
    EXPECT_EQ(checkSky(cataloguedSky(), &output), 0) << output.toStdString();
    EXPECT_TRUE(output.endsWith("objects: OK\n"));

    std::vector<SkyRow> invented = cataloguedSky();
    invented.push_back({"NGC2023", {"NGC2023"}, 400});
    output.clear();
    EXPECT_EQ(checkSky(invented, &output), 3) << output.toStdString();
    for (const char* spelling : {"NGC 2023", "NGC2023", "ngc2023"})
        EXPECT_TRUE(output.contains(
            QString::asprintf("  FAIL %-22s -> 400 pc, but no distance is catalogued for it\n", spelling)))
            << output.toStdString();
    EXPECT_TRUE(output.endsWith("objects: FAIL\n"));
}

TEST(ObjectTableCheck, FailsOnDuplicateIdsWrongDistancesAndLooseLookups) {
    std::vector<qve::ObjectRecord> rows(qve::objectTable, qve::objectTable + qve::objectTableSize);
    const int m42 = qve::findObject("M42", nullptr);
    ASSERT_GE(m42, 0);

    struct Case {
        const char* name;
        std::vector<qve::ObjectRecord> rows;
        ObjectLookup lookup;
        const char* line;
    };
    std::vector<qve::ObjectRecord> duplicated = rows;
    duplicated.push_back(rows[0]);  // same id again: the later row is unreachable
    std::vector<qve::ObjectRecord> farOrion = rows;
    farOrion[m42].distancePc = 20000.0f;
    // A lookup that works on rows of the given table, by exact id only.
    const auto lookupIn = [](const std::vector<qve::ObjectRecord>& table) {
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
            const int row = qve::findObject(name, distance);
            if (row >= 0 && distance) *distance = table[row].distancePc;
            return row;
        };
    };
    std::vector<Case> cases;
    cases.push_back({"duplicate id", duplicated, qve::findObject, "  FAIL duplicate id "});
    cases.push_back({"distance out of range", farOrion, nullptr, "  FAIL M42                    -> 20000 pc, outside 200..900\n"});
    cases.push_back({"exact-id lookup", rows, nullptr, "  FAIL NGC 1499               does not resolve at all\n"});
    cases.push_back({"no M42", rows,
                     [](const char* name, float* d) {
                         char key[64];
                         qve::normalizeDesignation(name, key, sizeof key);
                         return std::strcmp(key, "M42") == 0 ? -1 : qve::findObject(name, d);
                     },
                     "  FAIL M42                    does not resolve at all\n"});
    cases.push_back({"resolves anything", rows,
                     [](const char*, float* d) { *d = 500.0f; return 0; },
                     "  FAIL tripwire: a nonsense designation resolved\n"});
    cases.push_back({"loose match", rows,
                     [](const char* name, float* d) {
                         const int exact = qve::findObject(name, d);
                         return exact >= 0 ? exact : qve::findObject("M42", d);
                     },
                     "  FAIL Horsehead Nebula       -> 412 pc, but no distance is catalogued for it\n"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectLookup lookup = c.lookup;
        if (std::string(c.name) == "distance out of range") lookup = tableLookup(c.rows);
        if (std::string(c.name) == "exact-id lookup") lookup = lookupIn(c.rows);
        QString output;
        const int failures = objectTableCheck(c.rows.data(), int(c.rows.size()), lookup, &output);
        EXPECT_GT(failures, 0);
        EXPECT_TRUE(output.contains(c.line)) << output.toStdString();
        EXPECT_TRUE(output.endsWith("objects: FAIL\n"));
    }
}
