// Region history: the five kinds of step, their labels and costs, undo and
// redo back and forth through a whole editing session, what records
// nothing, the byte limit, and the Undo and Redo buttons.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "app/undo_stack.h"

#include "engine/region_tools.h"

#include <QGuiApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using qve::DepthAction;
using qve::Image;
using Access = DepthEditorTestAccess;

namespace {

// What an undo or redo must bring back exactly.
struct RegionState {
    int type;
    double amount;
    float feather;
    int grow;
    std::vector<float> cover;
    bool operator==(const RegionState&) const = default;
};

// Regions are compared in order, so a region put back at the wrong index counts as a difference.
// The current index is not held here, which means that selecting another region leaves the state
// equal.
struct EditorState {
    std::vector<RegionState> regions;
    bool operator==(const EditorState&) const = default;
};

// Copies the covers sample by sample, so later edits cannot alter a stored state. Settings outside
// these five, such as p1 or gradient, are not compared, and neither are the cover's width and
// height.
EditorState stateOf(const DepthEditorWindow& w) {
    EditorState s;
    for (const DepthAction& r : w.regions()) s.regions.push_back({r.type, r.amount, r.feather, r.grow, r.cover.samples});
    return s;
}

class DepthEditorHistory : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
        // The covers made by box() are 64 x 48, so the editor has to work at the full size of the
        // depth. At 0.5 it would work 32 pixels wide and the covers would not fit.
        editor->setWorkingScale(1.0);
        editor->open(waveDepth(64, 48), Image(), {});
    }
    Image box(int x0, int y0, int x1, int y1) const { return boxCover(64, 48, x0, y0, x1, y1); }
    UndoStack& history() const { return *editor->history(); }

    std::unique_ptr<DepthEditorWindow> editor;
};

TEST_F(DepthEditorHistory, EditingSessionStepsBackAndForth) {
    // The empty start is states[0], so states[k] is the editor after k steps and labels[k - 1]
    // names step k.
    std::vector<EditorState> states{stateOf(*editor)};
    std::vector<QString> labels;
    // Call this once, straight after each edit: undoLabel() names only the newest step, so two
    // edits before one call would lose a label.
    auto record = [&] {
        states.push_back(stateOf(*editor));
        labels.push_back(history().undoLabel());
    };

    editor->addRegion(box(4, 4, 30, 30));
    record();
    editor->setEffectType(qve::kDepthOffset);
    record();
    // Writing to the settings records nothing by itself. Both values reach the region in the one
    // apply call below, so they make a single step.
    Access::settings(*editor).feather = 3.0f;
    Access::settings(*editor).amount = 0.6;
    editor->applySettingsToCurrentRegion();
    record();
    editor->addRegion(box(20, 10, 60, 40));
    record();
    {
        // A gizmo drag on the second region: moved and turned.
        Image earlier = Access::cover(*editor, 1);
        DepthAction moved;
        // 40, 25 is the centre of the box just added, which spans 20 to 60 across and 10 to 40
        // down.
        qve::transformLayer(earlier, 40, 25, 0.4, 1.0, 1.0, -6, 3, moved);
        Access::cover(*editor, 1) = moved.cover;
        // The new cover is already in the region, so the step is given the old one, which undo
        // needs. The old cover has to be copied before the region is overwritten.
        editor->pushCoverStep(1, std::move(earlier));
    }
    record();
    // Selecting is not a step, hence no record() here. Without it the delete would take the second
    // region, which is current after being added.
    editor->selectRegion(0);
    editor->deleteCurrentRegion();
    record();
    editor->addRegion(box(0, 30, 64, 48));
    record();
    editor->clearAllRegions();
    record();

    const std::vector<QString> expected = {"add region",       "change region settings", "change region settings",
                                           "add region",       "transform region",       "delete region",
                                           "add region",       "clear all regions"};
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(history().undoCount(), 8);
    // One cover is 64 * 48 * 4 = 12288 bytes, and 86016 is seven of them: one each for the three
    // adds, the transform and the delete, two for clearing two regions, and none for the settings
    // changes.
    EXPECT_EQ(history().bytesHeld(), 86016);
    // Each recorded state is really a different one.
    for (std::size_t k = 1; k < states.size(); ++k) EXPECT_FALSE(states[k] == states[k - 1]) << k;

    // The editor is at states[8] now, so the first undo must give states[7] and the last one the
    // empty start.
    for (int k = 7; k >= 0; --k) {
        editor->undo();
        EXPECT_EQ(stateOf(*editor), states[k]) << "after undoing step " << k + 1;
        // Equal samples do not prove an equal shape, so the width is checked separately.
        for (const DepthAction& r : editor->regions()) EXPECT_EQ(r.cover.width, 64);
    }
    EXPECT_EQ(history().undoCount(), 0);
    EXPECT_EQ(history().redoCount(), 8);
    for (int k = 1; k <= 8; ++k) {
        editor->redo();
        EXPECT_EQ(stateOf(*editor), states[k]) << "after redoing step " << k;
    }
    // The depth follows the regions: all cleared again, the base shows.
    EXPECT_EQ(editor->result().samples, editor->baseDepth().samples);
    // Every recompute on the way gave the wait cursor back.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DepthEditorHistory, UndoingADeleteBringsTheRegionBackWhereItWas) {
    // Each region gets its own place and amount (0.2, 0.4, 0.6), so a region restored in the wrong
    // slot or with another's settings shows up.
    for (int i = 0; i < 3; ++i) {
        editor->addRegion(box(10 * i, 0, 10 * i + 8, 20));
        Access::settings(*editor).amount = 0.2 * (i + 1);
        editor->applySettingsToCurrentRegion();
    }
    struct Case {
        int deleted;
        int currentAfterRedo;
    };
    // After a delete the region before it becomes current, or index 0 if the first was deleted: 2
    // gives 1, 1 gives 0, 0 stays 0.
    for (const Case& c : {Case{1, 0}, Case{0, 0}, Case{2, 1}}) {
        const EditorState before = stateOf(*editor);
        editor->selectRegion(c.deleted);
        editor->deleteCurrentRegion();
        editor->undo();
        EXPECT_EQ(stateOf(*editor), before);
        EXPECT_EQ(editor->currentIndex(), c.deleted);
        EXPECT_DOUBLE_EQ(editor->currentSettings().amount, editor->regions()[c.deleted].amount);
        editor->redo();
        EXPECT_EQ(editor->regions().size(), 2u);
        EXPECT_EQ(editor->currentIndex(), c.currentAfterRedo) << c.deleted;
        // Leaves all three regions in place for the next case.
        editor->undo();
    }
}

TEST_F(DepthEditorHistory, UnchangedSettingsRecordNothing) {
    editor->addRegion(box(0, 0, 32, 32));
    ASSERT_EQ(history().undoCount(), 1);
    editor->applySettingsToCurrentRegion();
    editor->setEffectType(qve::kDepthNone);  // chosen again
    editor->setEffectChoice(0);
    EXPECT_EQ(history().undoCount(), 1);
    // A gizmo drag released where it started records nothing either: the
    // tools push only when the cover changed, and an out-of-range index is
    // refused.
    editor->pushCoverStep(5, Image(64, 48, 1, 0));
    // With one region, 0 is the only valid index. The three calls try indices both past the end
    // and below zero.
    editor->pushParamStep(-1, DepthAction());
    editor->pushAddStep(3);
    EXPECT_EQ(history().undoCount(), 1);
    // A real change records one step; a change back records another.
    editor->setEffectType(qve::kDepthOffset);
    EXPECT_EQ(history().undoCount(), 2);
    EXPECT_EQ(history().undoLabel(), "change region settings");
}

TEST_F(DepthEditorHistory, ByteLimitDropsTheOldestButKeepsOne) {
    EXPECT_EQ(history().maxBytes(), DepthEditorWindow::kHistoryBytes);
    const qint64 cover = 64 * 48 * 4;
    // Two and a half covers, 30720 bytes: two add steps take 24576 and fit, a third would make
    // 36864, so the oldest is dropped.
    history().setMaxBytes(cover * 5 / 2);
    for (int i = 0; i < 4; ++i) editor->addRegion(box(i, 0, 40, 40));
    EXPECT_EQ(history().undoCount(), 2);
    EXPECT_EQ(history().bytesHeld(), 2 * cover);
    // Undoing what is left takes back the two newest regions only.
    editor->undo();
    editor->undo();
    // Only two steps are held, so this third undo finds nothing and must leave the regions alone.
    // Dropping a step from the history does not remove its region: 4 - 2 = 2 remain.
    editor->undo();
    EXPECT_EQ(editor->regions().size(), 2u);

    // Now even a single step of 12288 bytes exceeds the limit of 6144, yet the newest one is kept
    // so that the last edit can still be undone.
    history().setMaxBytes(cover / 2);
    editor->addRegion(box(0, 0, 10, 10));
    EXPECT_EQ(history().undoCount(), 1);
    EXPECT_EQ(history().bytesHeld(), cover);
}

TEST_F(DepthEditorHistory, ButtonsAndTooltipsFollowTheHistory) {
    QToolButton* undo = Access::undo(*editor);
    QToolButton* redo = Access::redo(*editor);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(undo->toolTip(), "<html>Undo (Ctrl+Z). Nothing to undo yet.</html>");
    EXPECT_EQ(redo->toolTip(), "<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>");

    editor->addRegion(box(0, 0, 10, 10));
    EXPECT_TRUE(undo->isEnabled());
    // The wording follows the count, "1 step" here and "2 steps" after the next add; the redo
    // tooltip does the same.
    EXPECT_EQ(undo->toolTip(), "<html>Undo the last edit (Ctrl+Z). 1 step held.</html>");
    editor->addRegion(box(5, 5, 20, 20));
    EXPECT_EQ(undo->toolTip(), "<html>Undo the last edit (Ctrl+Z). 2 steps held.</html>");

    QTest::mouseClick(undo, Qt::LeftButton);
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->toolTip(), "<html>Undo (Ctrl+Z). Nothing to undo yet.</html>");
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_EQ(redo->toolTip(), "<html>Redo the edit just undone (Ctrl+Shift+Z). 2 steps available.</html>");
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(redo->toolTip(), "<html>Redo the edit just undone (Ctrl+Shift+Z). 1 step available.</html>");
    EXPECT_EQ(editor->regions().size(), 1u);
}

TEST_F(DepthEditorHistory, ClearedWhenTheWorkingSizeChanges) {
    editor->addRegion(box(0, 0, 30, 30));
    editor->undo();
    editor->redo();
    ASSERT_EQ(history().undoCount(), 1);
    // Steps hold covers 64 pixels wide while the editor now works at 32, so undoing across the
    // change would mix sizes. The history is emptied, but the region itself stays and is resized.
    editor->setWorkingScale(0.5);
    EXPECT_EQ(history().undoCount(), 0);
    EXPECT_EQ(history().redoCount(), 0);
    EXPECT_FALSE(Access::undo(*editor)->isEnabled());
    EXPECT_FALSE(Access::redo(*editor)->isEnabled());
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_EQ(editor->regions()[0].cover.width, 32);
    // The current region's mask follows it to the new size.
    EXPECT_EQ(editor->selectionMask().width, 32);
}

TEST_F(DepthEditorHistory, EditsThatAreNotRegionEditsRecordNothing) {
    editor->addRegion(box(0, 0, 30, 30));
    editor->addRegion(box(10, 10, 40, 40));
    // The two adds are counted first, so the final check concerns only the calls in between:
    // selecting, the underlay, applying and a new source image.
    const int steps = history().undoCount();
    editor->selectRegion(0);
    editor->selectRegion(1);
    editor->setSourceUnderlay(true, 0.5);
    editor->apply();
    editor->setSourceImage(QImage(64, 48, QImage::Format_RGB888));
    EXPECT_EQ(history().undoCount(), steps);
}

} // namespace
