// The depth editor's history and panel check: four self-test methods, each
// on a window of its own, their failures added up. Quiet unless something
// failed; the verdict line names the five areas.
#pragma once

#include <QString>

// The summed failure count of the four methods, their findings appended
// to the report.
int undoDepthFailures(QString* report);
// Prints by the quiet-unless-failed pattern; 0 passed, 1 failed.
int runUndoDepthCheck();
