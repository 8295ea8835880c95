// The depth editor's history and panel self-test methods on real editors:
// a sound editor passes every method with an empty report, and an editor
// broken in one way makes its method report exactly that fault.
#include "selftest/check_undo_depth.h"

#include "app/undo_stack.h"
#include "editors/depth_editor_window.h"
#include "tests/editors/depth_editor_test_access.h"

#include <QComboBox>
#include <QSlider>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Method = int (DepthEditorWindow::*)(QString*);

TEST(UndoDepthCheck, ASoundEditorPassesEveryMethodQuietly) {
    QString report;
    EXPECT_EQ(undoDepthFailures(&report), 0) << report.toStdString();
    EXPECT_TRUE(report.isEmpty()) << report.toStdString();
    DepthEditorWindow w;
    EXPECT_EQ(w.selftestEffectsCombo(&report), 0) << report.toStdString();
}

TEST(UndoDepthCheck, TheFirstEditorEndsRedoneWithItsHistoryFull) {
    DepthEditorWindow w;
    ASSERT_EQ(w.selftestUndoRedo(nullptr), 0);
    EXPECT_TRUE(w.regions().empty());
    EXPECT_EQ(w.history()->undoCount(), 8);
    EXPECT_EQ(w.history()->redoCount(), 0);
    EXPECT_EQ(w.history()->bytesHeld(), 86016);
}

struct BrokenCase {
    const char* name;
    std::function<void(DepthEditorWindow&)> breakIt;
    Method method;
    const char* line;  // the report line the fault must give
};

TEST(UndoDepthCheck, EachBrokenEditorIsCaughtByItsMethod) {
    const BrokenCase cases[] = {
        {"a history without its byte limit", [](DepthEditorWindow& w) { w.history()->setMaxBytes(0); },
         &DepthEditorWindow::selftestUndoRedo, "  the history has no 536870912-byte budget (limit 0)\n"},
        {"a history that keeps only three steps", [](DepthEditorWindow& w) { w.history()->setMaxSteps(3); },
         &DepthEditorWindow::selftestUndoRedo, "  8 edits produced 3 history steps\n"},
        {"an Amount slider of another range",
         [](DepthEditorWindow& w) { DepthEditorTestAccess::slider(w, "Amount:")->setRange(0, 50); },
         &DepthEditorWindow::selftestAdjustRows, "  Amount range is 0..50, not 0..100\n"},
        {"a Peak steps slider off the curve",
         [](DepthEditorWindow& w) { DepthEditorTestAccess::slider(w, "Peak steps:")->setMaximum(500); },
         &DepthEditorWindow::selftestPeakScale, "  the slider's range is not the curve's\n"},
        {"an effect combo missing None", [](DepthEditorWindow& w) { DepthEditorTestAccess::effect(w)->removeItem(9); },
         &DepthEditorWindow::selftestEffectsCombo, "  the combo lists 9 effects, the engine has 10\n"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        DepthEditorWindow w;
        c.breakIt(w);
        QString report;
        EXPECT_GE((w.*c.method)(&report), 1);
        EXPECT_TRUE(report.contains(QLatin1String(c.line))) << report.toStdString();
        // Without a report the count stays.
        DepthEditorWindow again;
        c.breakIt(again);
        EXPECT_GE((again.*c.method)(nullptr), 1);
    }
}

TEST(UndoDepthCheck, TheUndoWalkStopsAtTheFirstStepThatDoesNotRestore) {
    // A history that drops its oldest steps cannot walk back to the start:
    // the walk reports where it failed, then that the history emptied
    // early is not what stopped it.
    DepthEditorWindow w;
    w.history()->setMaxSteps(3);
    QString report;
    w.selftestUndoRedo(&report);
    EXPECT_TRUE(report.contains("  undo to step 4:\n    want n=")) << report.toStdString();
    EXPECT_EQ(report.count("  undo to step"), 1);
}

TEST(UndoDepthCheck, SetInputsLeavesOneRegionAndOneStep) {
    DepthEditorWindow w;
    EXPECT_FALSE(w.selftestCanUndo());
    w.selftestSetInputs(waveDepth(40, 30), boxCover(40, 30, 5, 5, 20, 20));
    ASSERT_EQ(w.regions().size(), 1u);
    EXPECT_EQ(w.regions()[0].type, 0);
    EXPECT_DOUBLE_EQ(w.regions()[0].p1, 0.25);
    EXPECT_TRUE(w.selftestCanUndo());
    EXPECT_EQ(w.history()->undoCount(), 1);
}

}  // namespace
