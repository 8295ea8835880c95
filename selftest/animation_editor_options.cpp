/*
 * Unpacks the argument list into the parameters of the animation checks and hands their results
 * back as exit codes. The argument count must be settled before a runner is called, because at()
 * treats a missing entry as a programming error: the spike runner needs five entries, the flyby
 * parser four.
 */
#include "selftest/animation_editor_options.h"

#include "selftest/check_flight3d.h"
#include "selftest/check_flyby3dedit.h"
#include "selftest/check_flyby_parse.h"
#include "selftest/check_spike3d.h"
#include "selftest/check_planview.h"
#include "selftest/check_undo_depth.h"
#include "selftest/check_undo_flyby.h"

int runFlybyParseOption(const QStringList& a) { return runFlybyParseSelfTest(a.at(2), a.at(3)); }
int runFlight3DOption(const QStringList& a) { return runFlight3DSelfTest(a.at(2)); }
int runSpike3DOption(const QStringList& a) {
    // The sixth entry is optional; with exactly five the check gets an empty text.
    return runSpike3D(a.at(2), a.at(3), a.at(4), a.size() > 5 ? a.at(5) : QString());
}
int runUndoDepthOption(const QStringList&) { return runUndoDepthCheck(); }
int runUndoFlybyOption(const QStringList& a) { return runUndoFlybyCheck(a); }
int runPlanViewOption(const QStringList&) { return runPlanViewCheck(); }
int runFlyby3DEditOption(const QStringList& a) { return runFlyby3DEditSelfTest(a.at(2)); }
