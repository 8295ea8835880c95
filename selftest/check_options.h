// The command-line checks of QuarvelStudio: one row per option, tried in a
// fixed order. Argument 0 is the program, argument 1 the option, the rest
// its parameters; a row matches when argument 1 equals its option exactly
// (case-sensitive) and at least `needs` parameters follow.
#pragma once

#include "selftest/check_harness.h"

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <span>

// Runs one check on the whole argument list; the result is the process exit
// code, passed on unchanged.
using CheckRunner = int (*)(const QStringList& arguments);

struct CheckOption {
    const char* option;
    int needs;  // parameters after the option
    // Null while the check's subsystem is not part of the program: the
    // option then matches nothing, exactly like an unknown one.
    CheckRunner run;
    // What each parameter is (see refuseOutputNamingInput): an output that
    // names one of the call's inputs is refused before the check runs, so
    // a misplaced argument never overwrites the user's own file.
    const char* roles = nullptr;
    // The names it writes beyond its parameters (suffixed names, the files
    // it puts in its folders), for the same guard.
    CheckPathNames writes = {};
};

// The program's options, in dispatch order.
std::span<const CheckOption> checkOptions();

// The exit code of the first matching check that ran (2 when one of its
// outputs names one of its inputs or its private folder could not be made),
// each check in a private settings, data and temporary folder of its own
// (see CheckSandbox),
// or nothing when the GUI should start instead (no option, an unknown one,
// too few parameters, a check this build does not have). `rawArguments`,
// when given, are the arguments' bytes: a path whose bytes Qt cannot decode
// is then still found under its own name.
std::optional<int> dispatchCheck(const QStringList& arguments,
                                 std::span<const CheckOption> options = checkOptions(),
                                 std::span<const QByteArray> rawArguments = {});
