// Edit history: step and byte limits, the redo branch, re-entry from the
// closures, signals, and a closure that throws.
#include "app/undo_stack.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// A document of one integer list; each step appends a value.
struct Doc {
    std::vector<int> values;
    void pushEdit(UndoStack& stack, int v, qint64 cost) {
        values.push_back(v);
        stack.push(QString("add %1").arg(v), [this] { values.pop_back(); },
                   [this, v] { values.push_back(v); }, cost);
    }
};

TEST(UndoStack, UndoAndRedoReplayStepsInOrder) {
    UndoStack stack;
    Doc doc;
    for (int v : {1, 2, 3}) doc.pushEdit(stack, v, 10);
    EXPECT_EQ(stack.undoLabel(), "add 3");
    stack.undo();
    stack.undo();
    EXPECT_EQ(doc.values, (std::vector<int>{1}));
    EXPECT_EQ(stack.undoCount(), 1);
    EXPECT_EQ(stack.redoCount(), 2);
    EXPECT_EQ(stack.redoLabel(), "add 2");
    EXPECT_EQ(stack.bytesHeld(), 30);  // undone steps are still held
    stack.redo();
    EXPECT_EQ(doc.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(stack.redoLabel(), "add 3");
    // A new edit discards the undone branch and its bytes.
    doc.pushEdit(stack, 9, 5);
    EXPECT_EQ(stack.redoCount(), 0);
    EXPECT_TRUE(stack.redoLabel().isEmpty());
    EXPECT_EQ(stack.bytesHeld(), 25);
    stack.undo();
    stack.undo();
    stack.undo();
    stack.undo();  // nothing left: silent
    EXPECT_TRUE(doc.values.empty());
    EXPECT_TRUE(stack.undoLabel().isEmpty());
}

TEST(UndoStack, ByteBudgetKeepsAtLeastTheNewestStep) {
    struct Case {
        qint64 limit;
        std::vector<qint64> costs;
        int steps;
        qint64 bytes;
    };
    const std::vector<Case> cases = {
        {24576, std::vector<qint64>(8, 12288), 2, 24576},
        {100, {500}, 1, 500},          // one step larger than the budget stays alone
        {100, {500, 10}, 1, 10},       // and the next push evicts it
        {100, {-50, 60, 40}, 3, 100},  // a negative cost counts as 0
        {0, std::vector<qint64>(20, 1 << 20), 20, 20 << 20},
    };
    for (const Case& c : cases) {
        UndoStack stack;
        stack.setMaxBytes(c.limit);
        Doc doc;
        for (size_t i = 0; i < c.costs.size(); ++i) {
            doc.pushEdit(stack, int(i), c.costs[i]);
            EXPECT_GE(stack.undoCount(), 1);
        }
        EXPECT_EQ(stack.undoCount(), c.steps) << "limit " << c.limit;
        EXPECT_EQ(stack.bytesHeld(), c.bytes) << "limit " << c.limit;
    }
}

TEST(UndoStack, StepLimitDropsTheOldestSilently) {
    UndoStack stack;
    Doc doc;
    for (int v = 0; v < 10; ++v) doc.pushEdit(stack, v, 100);
    QSignalSpy spy(&stack, &UndoStack::changed);
    stack.setMaxSteps(4);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(stack.undoCount(), 4);
    EXPECT_EQ(stack.bytesHeld(), 400);
    // The oldest went: undoing all four leaves the first six values.
    for (int i = 0; i < 4; ++i) stack.undo();
    EXPECT_EQ(doc.values, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    stack.undo();
    EXPECT_EQ(doc.values.size(), 6u);
    // Redo does not trim; the next push does.
    stack.setMaxSteps(2);
    for (int i = 0; i < 4; ++i) stack.redo();
    EXPECT_EQ(stack.undoCount(), 4);
    doc.pushEdit(stack, 42, 1);
    EXPECT_EQ(stack.undoCount(), 2);
    EXPECT_EQ(stack.bytesHeld(), 101);
}

TEST(UndoStack, PushesFromInsideAClosureAndEmptyClosuresAreIgnored) {
    UndoStack stack;
    Doc doc;
    int inner = 0;
    stack.push("outer",
               [&] {
                   stack.push("inner", [&] { ++inner; }, [&] { ++inner; }, 1);
               },
               [&] {
                   stack.push("inner", [&] { ++inner; }, [&] { ++inner; }, 1);
               },
               7);
    QSignalSpy spy(&stack, &UndoStack::changed);
    stack.undo();
    EXPECT_EQ(stack.undoCount(), 0);
    EXPECT_EQ(stack.redoCount(), 1);
    stack.redo();
    EXPECT_EQ(stack.undoCount(), 1);
    EXPECT_EQ(stack.redoCount(), 0);
    EXPECT_EQ(stack.undoLabel(), "outer");
    EXPECT_EQ(stack.bytesHeld(), 7);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(spy.count(), 2);

    stack.push("no undo", {}, [] {}, 1);
    stack.push("no redo", [] {}, {}, 1);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(stack.undoCount(), 1);
}

TEST(UndoStack, ClearSignalsOnlyWhenItDropsSomething) {
    UndoStack stack;
    QSignalSpy spy(&stack, &UndoStack::changed);
    stack.clear();
    EXPECT_EQ(spy.count(), 0);
    Doc doc;
    doc.pushEdit(stack, 1, 10);
    doc.pushEdit(stack, 2, 10);
    stack.undo();
    EXPECT_EQ(spy.count(), 3);
    stack.clear();
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(stack.undoCount() + stack.redoCount(), 0);
    EXPECT_EQ(stack.bytesHeld(), 0);
}

TEST(UndoStack, DestructionRunsNoClosure) {
    int runs = 0;
    {
        UndoStack stack;
        stack.push("a", [&] { ++runs; }, [&] { ++runs; }, 1);
        stack.push("b", [&] { ++runs; }, [&] { ++runs; }, 1);
        stack.undo();
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);
}

TEST(UndoStack, AThrowingClosureLeavesTheStackUsable) {
    UndoStack stack;
    bool fail = true;
    int value = 1;
    stack.push("set 1",
               [&] {
                   if (fail) throw std::runtime_error("cannot revert");
                   value = 0;
               },
               [&] {
                   if (fail) throw std::runtime_error("cannot apply");
                   value = 1;
               },
               64);
    QSignalSpy spy(&stack, &UndoStack::changed);
    EXPECT_THROW(stack.undo(), std::runtime_error);
    // The step stays where it was and nothing signalled a change.
    EXPECT_EQ(stack.undoCount(), 1);
    EXPECT_EQ(stack.redoCount(), 0);
    EXPECT_EQ(stack.bytesHeld(), 64);
    EXPECT_EQ(spy.count(), 0);
    // Not stuck: the step can be undone once it works, and new edits record.
    fail = false;
    stack.undo();
    EXPECT_EQ(value, 0);
    EXPECT_EQ(stack.redoCount(), 1);
    fail = true;
    EXPECT_THROW(stack.redo(), std::runtime_error);
    EXPECT_EQ(stack.redoCount(), 1);
    EXPECT_EQ(stack.undoCount(), 0);
    stack.push("other", [] {}, [] {}, 1);
    EXPECT_EQ(stack.undoCount(), 1);
    EXPECT_EQ(stack.redoCount(), 0);
    EXPECT_EQ(stack.bytesHeld(), 1);
}

} // namespace
