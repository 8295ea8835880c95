// "--selftest-objects": well-known names in several spellings resolve to
// rows with plausible distances (or, without a catalogued distance, to
// nothing), every row is reachable by its own id, and nonsense does not
// resolve. Printed on standard output only; no file is written.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "astrometry/object_table.h"

#include <array>

namespace {

// A well-known object in one spelling. The built-in table keeps only
// objects with a catalogued distance (the open catalogues it is made from
// give none for the others and none is invented), so a catalogued name must
// resolve within its range and an uncatalogued one must not resolve at all:
// a resolver that finds it anyway has matched loosely or a distance was
// made up.
struct NameCheck {
    const char* name;
    double lowest;
    double highest;
    bool catalogued;
};

// The catalogue's own distances of the Pelican (IC 5067, 240 pc) and the
// Cat's Paw (NGC 6334, 380 pc) lie below the ranges first drawn for them
// (300 and 700 pc); the low ends are lowered to take them in.
constexpr std::array<NameCheck, 37> kNames{{
    {"NGC 2023", 200, 900, false},          {"NGC2023", 200, 900, false},
    {"ngc2023", 200, 900, false},           {"NGC 2024", 200, 900, false},
    {"Flame Nebula", 200, 900, false},      {"Sh2-277", 200, 900, false},
    {"IC 434", 200, 900, false},            {"B33", 200, 900, false},
    {"Horsehead Nebula", 200, 900, false},  {"Barnard 33", 200, 900, false},
    {"NGC 1977", 200, 900, false},          {"Running Man Nebula", 200, 900, false},
    {"IC 2118", 100, 600, false},           {"NGC 1499", 100, 700, true},
    {"California Nebula", 100, 700, true},  {"NGC 281", 1500, 4500, true},
    {"Pacman Nebula", 1500, 4500, true},    {"IC 5070", 300, 1200, false},
    {"Pelican Nebula", 200, 1200, true},    {"IC 443", 700, 2500, false},
    {"Jellyfish Nebula", 700, 2500, false}, {"NGC 2359", 1500, 6000, false},
    {"Thor's Helmet", 1500, 6000, false},   {"NGC 6334", 300, 2500, true},
    {"Cat's Paw Nebula", 300, 2500, true},  {"IC 4628", 900, 3000, false},
    {"Prawn Nebula", 900, 3000, false},     {"NGC 6995", 250, 900, false},
    {"Tulip Nebula", 900, 3500, false},     {"Spaghetti Nebula", 400, 2000, false},
    {"M42", 200, 900, true},                {"NGC 7000", 300, 1200, true},
    {"M8", 700, 2500, true},                {"NGC 7023", 200, 900, true},
    {"NGC 2237", 700, 3000, false},         {"Rosette Nebula", 700, 3000, true},
    {"NGC 2174", 700, 3000, false},
}};

}  // namespace

int objectTableCheck(const qve::ObjectRecord* rows, int rowCount, const ObjectLookup& lookup,
                     QString* output) {
    int failures = 0;
    for (const NameCheck& check : kNames) {
        float distance = 0.0f;
        const int row = lookup(check.name, &distance);
        if (!check.catalogued) {
            if (row >= 0) {
                *output += QString::asprintf("  FAIL %-22s -> %.0f pc, but no distance is catalogued for it\n",
                                             check.name, double(distance));
                ++failures;
            }
        } else if (row < 0) {
            *output += QString::asprintf("  FAIL %-22s does not resolve at all\n", check.name);
            ++failures;
        } else if (distance < check.lowest || distance > check.highest) {
            *output += QString::asprintf("  FAIL %-22s -> %.0f pc, outside %.0f..%.0f\n", check.name,
                                         double(distance), check.lowest, check.highest);
            ++failures;
        }
    }
    int duplicates = 0;
    int sharedNames = 0;
    for (int r = 0; r < rowCount; ++r) {
        float distance = 0.0f;
        if (lookup(rows[r].id, &distance) != r) {
            *output += QString::asprintf("  FAIL duplicate id %s (row %d is unreachable by its own id)\n",
                                         rows[r].id, r);
            ++duplicates;
            ++failures;
        }
        if (rows[r].name && rows[r].name[0]) {
            const int named = lookup(rows[r].name, &distance);
            if (named >= 0 && named != r) ++sharedNames;
        }
    }
    float distance = 0.0f;
    if (lookup("NGC 999999", &distance) >= 0) {
        *output += QStringLiteral("  FAIL tripwire: a nonsense designation resolved\n");
        ++failures;
    }
    *output += QString::asprintf(
        "objects: %d rows, %d name checks, %d duplicate ids, %d shared names (informational)\n",
        rowCount, int(kNames.size()), duplicates, sharedNames);
    *output += failures == 0 ? QStringLiteral("objects: OK\n") : QStringLiteral("objects: FAIL\n");
    return failures;
}

int runObjectTableCheck(const QStringList&) {
    QString output;
    const int failures =
        objectTableCheck(qve::objectTable, qve::objectTableSize, qve::findObject, &output);
    printToStdout(output);
    return failures == 0 ? 0 : 1;
}
