#include "selftest/file_check_options.h"

#include "selftest/check_ranges.h"

int runRangesOption(const QStringList& a) { return runRangesSelfTest(a.at(2)); }
