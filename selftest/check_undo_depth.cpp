#include "selftest/check_undo_depth.h"

#include "editors/depth_editor_window.h"
#include "selftest/check_harness.h"

#include <memory>

int undoDepthFailures(QString* report) {
    // The first window lives until the end; the others only around their
    // method, each starting from a fresh editor.
    DepthEditorWindow first;
    int total = first.selftestUndoRedo(report);
    total += std::make_unique<DepthEditorWindow>()->selftestEffectNone(report);
    total += std::make_unique<DepthEditorWindow>()->selftestPeakScale(report);
    total += std::make_unique<DepthEditorWindow>()->selftestAdjustRows(report);
    return total;
}

int runUndoDepthCheck() {
    QString report;
    const int total = undoDepthFailures(&report);
    return printCheckOutcome(PrintPattern::QuietUnlessFailed, report, total,
                             "undo-depth: history / None / deferred gizmo / peak scale / adjust rows %s\n");
}
