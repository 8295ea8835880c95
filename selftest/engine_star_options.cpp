/*
 * Adapts the engine checks to one runner signature taking the whole argument list. Runners that
 * need input read it from index 2 on. QStringList::at does not tolerate a missing index, so the
 * list must already be long enough.
 */
#include "selftest/engine_star_options.h"

#include "selftest/check_depth_edit.h"
#include "selftest/check_erasures.h"
#include "selftest/check_sdd.h"
#include "selftest/check_star_keep.h"
#include "selftest/check_stereo_timing.h"

int runEraserOption(const QStringList& a) { return runEraserSelfTest(a.at(2)); }
int runEraseStableOption(const QStringList& a) { return runEraseStableSelfTest(a.at(2)); }
int runEraseIoOption(const QStringList& a) { return runEraseIoSelfTest(a.at(2)); }
int runOmitKeepOption(const QStringList& a) { return runOmitKeepSelfTest(a.at(2)); }
int runDepthEditOption(const QStringList& a) { return runDepthEditSelfTest(a.at(2)); }
int runDepthResOption(const QStringList&) { return runDepthResSelfTest(); }
int runWarpCombOption(const QStringList&) { return runWarpCombSelfTest(); }
int runWiggleFpsOption(const QStringList&) { return runWiggleFpsSelfTest(); }
// Reads indices 2 to 4, so the list needs at least five entries.
int runSddOption(const QStringList& a) { return runSddSelfTest(a.at(2), a.at(3), a.at(4)); }
