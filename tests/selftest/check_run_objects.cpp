// "--selftest-objects" on the built-in table, and on tables and lookups with
// the faults the check is there to catch.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "astrometry/object_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The program's own table is judged as it is: the exit code follows the
// failure lines, every row is counted, and the verdict closes the output.
TEST(ObjectTableCheck, JudgesTheBuiltInTableConsistently) {
    const CheckRun run = runProgram({"--selftest-objects"});
    const bool failed = run.out.contains("\n  FAIL ") || run.out.startsWith("  FAIL ");
    EXPECT_EQ(run.exitCode, failed ? 1 : 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QString("objects: %1 rows, 37 name checks, ").arg(qve::objectTableSize)));
    EXPECT_TRUE(run.out.endsWith(failed ? "objects: FAIL\n" : "objects: OK\n"));
}

// A table that holds every checked name at a plausible distance passes,
// which a check that cannot pass would not.
TEST(ObjectTableCheck, PassesOnATableThatHoldsEveryCheckedName) {
    struct Row {
        const char* id;
        std::vector<const char*> names;
        float distance;
    };
    const std::vector<Row> sky = {
        {"NGC2023", {"NGC2023"}, 400}, {"NGC2024", {"NGC2024", "FLAMENEBULA", "SH2277"}, 400},
        {"IC434", {"IC434"}, 400}, {"B33", {"B33", "HORSEHEADNEBULA", "BARNARD33"}, 400},
        {"NGC1977", {"NGC1977", "RUNNINGMANNEBULA"}, 400}, {"IC2118", {"IC2118"}, 300},
        {"NGC1499", {"NGC1499", "CALIFORNIANEBULA"}, 400}, {"NGC281", {"NGC281", "PACMANNEBULA"}, 2800},
        {"IC5070", {"IC5070", "PELICANNEBULA"}, 600}, {"IC443", {"IC443", "JELLYFISHNEBULA"}, 1500},
        {"NGC2359", {"NGC2359", "THORSHELMET"}, 3600}, {"NGC6334", {"NGC6334", "CATSPAWNEBULA"}, 1300},
        {"IC4628", {"IC4628", "PRAWNNEBULA"}, 1800}, {"NGC6995", {"NGC6995"}, 500},
        {"SH2101", {"SH2101", "TULIPNEBULA"}, 1800}, {"SH2240", {"SH2240", "SPAGHETTINEBULA"}, 900}, {"M42", {"M42"}, 400},
        {"NGC7000", {"NGC7000"}, 600}, {"M8", {"M8"}, 1300}, {"NGC7023", {"NGC7023"}, 400},
        {"NGC2237", {"NGC2237", "ROSETTENEBULA"}, 1500}, {"NGC2174", {"NGC2174"}, 2000},
    };
    std::vector<qve::ObjectRecord> rows;
    for (const Row& r : sky) rows.push_back({r.id, "", "", 0.0, 0.0, 0.0f, r.distance, ""});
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
    QString output;
    EXPECT_EQ(objectTableCheck(rows.data(), int(rows.size()), lookup, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.endsWith("objects: OK\n"));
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
    cases.push_back({"exact-id lookup", rows, nullptr, "  FAIL ngc2023                does not resolve at all\n"});
    cases.push_back({"resolves anything", rows,
                     [](const char*, float* d) { *d = 500.0f; return 0; },
                     "  FAIL tripwire: a nonsense designation resolved\n"});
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
