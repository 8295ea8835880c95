// "--selftest-objects": well-known names in several spellings resolve to
// rows with plausible distances, every row is reachable by its own id, and
// nonsense does not resolve. Printed on standard output only; no file is
// written.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "astrometry/object_table.h"

#include <array>

namespace {

// A well-known object in one spelling, with the lowest and highest distance
// (parsecs, both included) a sound table can give it.
struct NameCheck {
    // Passed to the lookup exactly as spelled here, so spacing and letter case are part of what is
    // tested.
    const char* name;
    double lowest;
    double highest;
};

// The nebulae astrophotographers shoot most, in the spellings users type.
constexpr std::array<NameCheck, 37> kNames{{
    {"NGC 2023", 200, 900},          {"NGC2023", 200, 900},
    {"ngc2023", 200, 900},           {"NGC 2024", 200, 900},
    {"Flame Nebula", 200, 900},      {"Sh2-277", 200, 900},
    {"IC 434", 200, 900},            {"B33", 200, 900},
    {"Horsehead Nebula", 200, 900},  {"Barnard 33", 200, 900},
    {"NGC 1977", 200, 900},          {"Running Man Nebula", 200, 900},
    {"IC 2118", 100, 600},           {"NGC 1499", 100, 700},
    {"California Nebula", 100, 700}, {"NGC 281", 1500, 4500},
    {"Pacman Nebula", 1500, 4500},   {"IC 5070", 300, 1200},
    {"Pelican Nebula", 300, 1200},   {"IC 443", 700, 2500},
    {"Jellyfish Nebula", 700, 2500}, {"NGC 2359", 1500, 6000},
    {"Thor's Helmet", 1500, 6000},   {"NGC 6334", 700, 2500},
    {"Cat's Paw Nebula", 700, 2500}, {"IC 4628", 900, 3000},
    {"Prawn Nebula", 900, 3000},     {"NGC 6995", 250, 900},
    {"Tulip Nebula", 900, 3500},     {"Spaghetti Nebula", 400, 2000},
    {"M42", 200, 900},               {"NGC 7000", 300, 1200},
    {"M8", 700, 2500},               {"NGC 7023", 200, 900},
    {"NGC 2237", 700, 3000},         {"Rosette Nebula", 700, 3000},
    {"NGC 2174", 700, 3000},
}};

}  // namespace

// The lookup answers with a row index, or a negative number for a miss, and fills in the distance.
// The return value is the number of failures, with one line of output for each; the passes run to
// the end, so one run shows every problem.
int objectTableCheck(const qve::ObjectRecord* rows, int rowCount, const ObjectLookup& lookup,
                     QString* output) {
    int failures = 0;
    for (const NameCheck& check : kNames) {
        float distance = 0.0f;
        const int row = lookup(check.name, &distance);
        // A miss counts once and its distance is not looked at. For a hit the bounds themselves
        // pass: NGC 2023 is accepted at 200 and at 900 parsecs, but not at 901.
        if (row < 0) {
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
        // If rows 3 and 7 carry the same id and the lookup answers 3, row 7 is reported. An id
        // that does not resolve at all lands here too.
        if (lookup(rows[r].id, &distance) != r) {
            *output += QString::asprintf("  FAIL duplicate id %s (row %d is unreachable by its own id)\n",
                                         rows[r].id, r);
            ++duplicates;
            ++failures;
        }
        // A row may have a null or an empty name; the pointer has to be tested before its first
        // character is read.
        if (rows[r].name && rows[r].name[0]) {
            const int named = lookup(rows[r].name, &distance);
            // Two rows may share a name, so this is counted for the summary and leaves the
            // failures alone. A name that does not resolve is not counted either.
            if (named >= 0 && named != r) ++sharedNames;
        }
    }
    float distance = 0.0f;
    // Catches a lookup that falls back to some row instead of reporting a miss, which the id pass
    // alone would not show.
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

// Binds the check to the program's own table and lookup, and reduces the failure count to exit
// code 0 or 1.
int runObjectTableCheck(const QStringList&) {
    QString output;
    const int failures =
        objectTableCheck(qve::objectTable, qve::objectTableSize, qve::findObject, &output);
    printToStdout(output);
    return failures == 0 ? 0 : 1;
}
