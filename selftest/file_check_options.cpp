/*
 * Adapts the file checks to one runner signature; arguments start at index 2, and the list must
 * already be long enough, since at() requires a valid index.
 */
#include "selftest/file_check_options.h"

#include "selftest/check_presets.h"
#include "selftest/check_project.h"
#include "selftest/check_ranges.h"
#include "selftest/check_xisfsub.h"

int runRangesOption(const QStringList& a) { return runRangesSelfTest(a.at(2)); }
int runXisfSubOption(const QStringList& a) { return runXisfSubblockCheck(a.at(2)); }
int runPresetsOption(const QStringList& a) { return runPresetsSelfTest(a.at(2)); }
int runProjectOption(const QStringList& a) { return runProjectSelfTest(a.at(2), a.at(3)); }
