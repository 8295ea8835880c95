// A long session of mixed edits through real mouse and key events, drawn
// from a fixed seed: strokes, gizmo drags, Undo and Redo in the middle of a
// gesture, window resizes that change the working size, deletions, region
// navigation, typed values and model reloads. After every operation each
// cover has the working size and the depth shown is the regions applied to
// the base; at the end, undoing everything gives back the state the history
// started from, and redoing everything the end state.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "app/undo_stack.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

using qve::DepthAction;
using qve::Image;
using Access = DepthEditorTestAccess;

namespace {

// Tall and narrow: "Optimized" then works at the canvas height, a few
// hundred rows but little area, and every change of the window's height
// changes the working size.
constexpr int kFullW = 240;
constexpr int kFullH = 1000;

struct State {
    std::vector<std::vector<float>> covers;
    std::vector<std::vector<double>> settings;
    std::vector<float> result;
    bool operator==(const State&) const = default;
};

State stateOf(const DepthEditorWindow& w) {
    State s;
    for (const DepthAction& r : w.regions()) {
        s.covers.push_back(r.cover.samples);
        s.settings.push_back({r.feather, double(r.grow), double(r.type), r.p1, r.p2, double(r.p3), r.p4, r.p5, r.p6,
                              r.gradient, r.amount});
    }
    s.result = w.result().samples;
    return s;
}

class DepthEditorRandomSession : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();  // "Optimized"
        editor = std::make_unique<DepthEditorWindow>();
        editor->open(depth, Image(), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        ASSERT_EQ(editor->workingScaleSetting(), 0.0);
        ASSERT_LT(editor->baseDepth().height, kFullH);
        canvas = Access::canvas(*editor);
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }
    QPoint somewhere() {
        canvas->grab();
        const Image& b = editor->baseDepth();
        return editor->imageToCanvas({double(pick(0, b.width - 1)) + 0.5, double(pick(0, b.height - 1)) + 0.5});
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    void chooseTool(int tool) { click(Access::toolButton(*editor, tool)); }
    void press(QPoint p) { QTest::mousePress(canvas, Qt::LeftButton, {}, p); }
    void move(QPoint p) { QTest::mouseMove(canvas, p); }
    void release(QPoint p) { QTest::mouseRelease(canvas, Qt::LeftButton, {}, p); }
    void undoKey() { QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier); }
    void redoKey() { QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

    // A press somewhere, a few moves, and its release; in the middle, maybe
    // an Undo or a Redo from the keyboard.
    void gesture(QPoint from, bool interrupt) {
        press(from);
        QPoint p = from;
        const int moves = pick(1, 5);
        for (int i = 0; i < moves; ++i) {
            p = somewhere();
            move(p);
            if (interrupt && i == moves / 2) (pick(0, 1) ? undoKey() : redoKey());
        }
        release(p);
    }
    // A press on the gizmo: inside (move), a corner (scale) or the lever
    // (rotate); nothing when no region is current.
    void gizmoDrag(bool interrupt) {
        chooseTool(kToolTransform);
        canvas->grab();
        if (!Access::gizmoValid(*editor)) return;
        const qve::ImagePoint c = Access::gizmoCentre(*editor);
        const qve::ImagePoint h = Access::gizmoHalf(*editor);
        const QPoint centre = editor->imageToCanvas(c);
        const QPoint handles[] = {centre, editor->imageToCanvas({c.x + h.x, c.y + h.y}),
                                  QPoint(centre.x(), editor->imageToCanvas({c.x, c.y - h.y}).y() - 22)};
        gesture(handles[pick(0, 2)], interrupt);
    }
    void resizeWindow() {
        editor->resize(pick(900, 1300), pick(640, 1000));
        QApplication::sendPostedEvents();
        if (QTimer* timer = Access::resizeTimer(*editor)) QMetaObject::invokeMethod(timer, "timeout");
    }
    // Returns whether the editor took the model (and so a new history).
    bool reload() {
        editor->close();
        const bool handedBack = pick(0, 2) != 0;
        if (handedBack) {
            // The model the editor last handed over: it keeps its own edits.
            editor->open(depth, Image(), editor->depthModel());
        } else {
            // Another document's model: one box at the full size.
            DepthAction a;
            const int x0 = pick(0, kFullW / 2), y0 = pick(0, kFullH / 2);
            a.cover = boxCover(kFullW, kFullH, x0, y0, x0 + kFullW / 3, y0 + kFullH / 4);
            a.type = qve::kDepthOffset;
            a.p1 = 0.1 * pick(-3, 3);
            editor->open(depth, Image(), {a});
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        return !handedBack;
    }
    void typeThenNavigate() {
        QLineEdit* box = Access::box(*editor, pick(0, 1) ? "Feather:" : "Amount:");
        QTest::mouseClick(box, Qt::LeftButton);
        box->selectAll();
        QTest::keyClicks(box, QString::number(pick(0, 6)));
        click(pick(0, 1) ? Access::previous(*editor) : Access::next(*editor));
    }

    const Image depth = waveDepth(kFullW, kFullH, 90.0);
    std::mt19937 random{33};
    std::unique_ptr<DepthEditorWindow> editor;
    QWidget* canvas = nullptr;
};

TEST_F(DepthEditorRandomSession, UndoingEverythingGivesBackTheStart) {
    enum Op {
        Rectangle, SelectionStroke, DepthStroke, GizmoDrag, Wand, WholeCanvas, Undo, Redo, InterruptedStroke,
        InterruptedDrag, Resize, Delete, ClearAll, Navigate, Effect, Level, Typed, Reload, ClearThenResize, OpCount
    };
    // How often each comes, in that order: edits most, then what ends a
    // history; clearing and then resizing is how a user meets a working-size
    // change with a history behind it.
    std::discrete_distribution<int> ops({3, 3, 3, 3, 1, 1, 3, 2, 2, 2, 2, 2, 1, 2, 2, 1, 2, 1, 1});
    const int effects[] = {qve::kDepthOffset, qve::kDepthFlatten, qve::kDepthGradient, qve::kDepthPosterize,
                           qve::kDepthSpherize, qve::kDepthNone};
    Access::slider(*editor, "Brush size:")->setValue(24);

    // The state the history starts from: replaced whenever the history is
    // rightly dropped (a model taken, a working-size change).
    State start = stateOf(*editor);
    int restarts = 0, sizeChanges = 0, deepest = 0;
    for (int step = 0; step < 300; ++step) {
        const Op op = Op(ops(random));
        SCOPED_TRACE(::testing::Message() << "step " << step << ", operation " << op);
        const QSize sizeBefore(editor->baseDepth().width, editor->baseDepth().height);
        const int undosBefore = editor->history()->undoCount();
        const int redosBefore = editor->history()->redoCount();
        bool taken = false;
        switch (op) {
        case Rectangle:
            chooseTool(kToolRectangle);
            gesture(somewhere(), false);
            break;
        case SelectionStroke:
        case DepthStroke:
            if (editor->tool() != (op == SelectionStroke ? kToolSelectionBrush : kToolDepthBrush) || pick(0, 3) == 0)
                chooseTool(op == SelectionStroke ? kToolSelectionBrush : kToolDepthBrush);
            gesture(somewhere(), false);
            break;
        case GizmoDrag: gizmoDrag(false); break;
        case Wand:
            chooseTool(kToolMagicWand);
            QTest::mouseClick(canvas, Qt::LeftButton, {}, somewhere());
            break;
        case WholeCanvas: click(Access::wholeCanvas(*editor)); break;
        case Undo: undoKey(); break;
        case Redo: redoKey(); break;
        case InterruptedStroke:
            chooseTool(pick(0, 1) ? kToolSelectionBrush : kToolDepthBrush);
            gesture(somewhere(), true);
            break;
        case InterruptedDrag: gizmoDrag(true); break;
        case Resize: resizeWindow(); break;
        case Delete: click(Access::remove(*editor)); break;
        case ClearAll: click(Access::clearAll(*editor)); break;
        case Navigate: {
            QToolButton* buttons[] = {Access::first(*editor), Access::previous(*editor), Access::next(*editor),
                                      Access::last(*editor)};
            click(buttons[pick(0, 3)]);
            break;
        }
        case Effect:
            if (editor->currentIndex() >= 0) Access::effect(*editor)->setCurrentIndex(effects[pick(0, 5)]);
            break;
        case Level: {
            QSlider* level = Access::slider(*editor, "Level:");
            level->setFocus();
            QTest::keyClick(level, pick(0, 1) ? Qt::Key_PageUp : Qt::Key_PageDown);
            break;
        }
        case Typed: typeThenNavigate(); break;
        case Reload: taken = reload(); break;
        case ClearThenResize:
            click(Access::clearAll(*editor));
            resizeWindow();
            break;
        case OpCount: break;
        }
        ASSERT_TRUE(editorIsConsistent(*editor));
        ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
        deepest = std::max(deepest, editor->history()->undoCount());
        const bool resized = QSize(editor->baseDepth().width, editor->baseDepth().height) != sizeBefore;
        if (resized) {
            ++sizeChanges;
            EXPECT_EQ(editor->history()->undoCount(), 0);
            EXPECT_EQ(editor->history()->redoCount(), 0);
        }
        if (op == Reload && !taken && !resized) {
            // Reopened on its own model: nothing of the history is lost.
            EXPECT_EQ(editor->history()->undoCount(), undosBefore);
            EXPECT_EQ(editor->history()->redoCount(), redosBefore);
        }
        if (resized || taken) {
            start = stateOf(*editor);
            ++restarts;
        }
    }
    // The session really went through what it is meant to test.
    EXPECT_GE(sizeChanges, 3);
    EXPECT_GE(restarts, 5);
    EXPECT_GE(deepest, 20);

    // The end: whatever was left to redo, redone.
    while (editor->history()->redoCount() > 0) redoKey();
    ASSERT_TRUE(editorIsConsistent(*editor));
    const State end = stateOf(*editor);
    const int depth = editor->history()->undoCount();
    EXPECT_GE(depth, 5);
    RecordProperty("sizeChanges", sizeChanges);
    RecordProperty("restarts", restarts);
    RecordProperty("deepest", deepest);
    RecordProperty("undone", depth);
    while (editor->history()->undoCount() > 0) {
        undoKey();
        ASSERT_TRUE(editorIsConsistent(*editor)) << editor->history()->undoCount() << " steps left";
    }
    EXPECT_TRUE(stateOf(*editor) == start) << restarts << " restarts, " << depth << " steps undone";
    while (editor->history()->redoCount() > 0) {
        redoKey();
        ASSERT_TRUE(editorIsConsistent(*editor)) << editor->history()->redoCount() << " steps left";
    }
    EXPECT_TRUE(stateOf(*editor) == end);
}

} // namespace
