// The parameter range table held against the parameter record and its text
// form: unique keys, defaults inside their ranges and equal to the record's
// own, every key understood by the text parser and read back by its
// accessor, and the row lookup and clamp at their edges.
#pragma once

#include "engine/params.h"

#include <QString>

#include <span>

// The findings as "FAIL\t<message>" lines after the "entries\t60" line
// (no result line); returns the number of failed checks. The table is the
// program's unless a test hands in another.
int rangesSelftest(QString* report, std::span<const ParamRange> table = qve::paramRanges());

// "--selftest-ranges": the report, with its result line, into the file;
// the exit code is the failure count (capped), 2 for a lost report that
// would have passed.
int runRangesSelfTest(const QString& reportPath, std::span<const ParamRange> table = qve::paramRanges());
