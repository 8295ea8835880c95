// Undo and Redo from the keyboard through a session of canvas gestures and
// control edits, with the platform's own key bindings: under offscreen Qt
// Redo is Ctrl+Y, Alt+Shift+Backspace and Ctrl+Shift+Z, under xcb only
// Ctrl+Shift+Z. The same program runs under both (see CMakeLists.txt).
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "app/undo_stack.h"

#include <QGuiApplication>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using qve::DepthAction;
using qve::Image;
using Access = DepthEditorTestAccess;

namespace {

// Stores the regions after each edit as exact covers and settings, then steps back and forth by
// keyboard and compares the editor with the stored states. One test checks which shortcuts exist,
// the other that they work; both take their Redo keys from redoKeys(). Stored states and undo
// steps differ in number, because one gesture makes two steps.
struct Snapshot {
    std::vector<std::vector<float>> covers;
    std::vector<std::vector<double>> settings;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const DepthEditorWindow& w) {
    Snapshot s;
    for (const DepthAction& r : w.regions()) {
        s.covers.push_back(r.cover.samples);
        // The settings are widened to double, which loses nothing, so equality stays exact. Which
        // region is current is not part of the snapshot.
        s.settings.push_back({r.feather, double(r.grow), double(r.type), r.p1, r.p2, double(r.p3), r.p4, r.p5, r.p6,
                              r.gradient, r.amount});
    }
    return s;
}

QList<QKeySequence> redoKeys() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!keys.contains(QKeySequence("Ctrl+Shift+Z"))) keys << QKeySequence("Ctrl+Shift+Z");
    return keys;
}

class DepthEditorKeys : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(1.0);
        editor->open(waveDepth(160, 120), Image(), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        // The shortcuts have window context and fire in the active window, so the tests wait for
        // activation and not only for exposure.
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        canvas = Access::canvas(*editor);
        canvas->grab();
    }
    QPoint at(double x, double y) const { return editor->imageToCanvas({x, y}); }
    void drag(QPoint a, QPoint b) {
        QTest::mousePress(canvas, Qt::LeftButton, {}, a);
        for (int i = 1; i <= 4; ++i) QTest::mouseMove(canvas, a + (b - a) * i / 4);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, b);
    }
    void chooseTool(int tool) { QTest::mouseClick(Access::toolButton(*editor, tool), Qt::LeftButton); }

    std::unique_ptr<DepthEditorWindow> editor;
    QWidget* canvas = nullptr;
};

TEST_F(DepthEditorKeys, PlatformBindingsAreEachBoundOnce) {
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen") {
        EXPECT_EQ(QKeySequence::keyBindings(QKeySequence::Redo),
                  (QList<QKeySequence>{QKeySequence("Ctrl+Y"), QKeySequence("Alt+Shift+Backspace"),
                                       QKeySequence("Ctrl+Shift+Z")}));
    } else if (platform == "xcb") {
        EXPECT_EQ(QKeySequence::keyBindings(QKeySequence::Redo), QList<QKeySequence>{QKeySequence("Ctrl+Shift+Z")});
    }
    QList<QKeySequence> bound;
    for (QShortcut* s : editor->findChildren<QShortcut*>()) {
        EXPECT_EQ(s->context(), Qt::WindowShortcut);
        // Qt reports two enabled shortcuts on the same key as ambiguous and activates neither, so
        // a repeated key would leave its command dead.
        EXPECT_FALSE(bound.contains(s->key())) << s->key().toString().toStdString();
        bound << s->key();
    }
    for (const QKeySequence& k : redoKeys()) EXPECT_TRUE(bound.contains(k)) << k.toString().toStdString();
}

TEST_F(DepthEditorKeys, KeysStepThroughAGestureSessionExactly) {
    // states[0] is the empty editor; the five records below make states[1] to states[5].
    std::vector<Snapshot> states{snapshot(*editor)};
    auto record = [&] { states.push_back(snapshot(*editor)); };

    chooseTool(kToolRectangle);
    drag(at(10, 10), at(90, 70));
    record();
    Access::effect(*editor)->setCurrentIndex(qve::kDepthOffset);
    record();
    QLineEdit* feather = Access::box(*editor, "Feather:");
    feather->setFocus();
    // Selecting the text makes the typed 4 replace the old value, and Return commits it as one
    // undo step.
    feather->selectAll();
    QTest::keyClicks(feather, "4");
    QTest::keyClick(feather, Qt::Key_Return);
    record();
    chooseTool(kToolSelectionBrush);
    Access::slider(*editor, "Brush size:")->setValue(12);
    drag(at(100, 80), at(150, 100));  // add region, then its first stroke
    record();
    chooseTool(kToolTransform);
    canvas->grab();
    // (125, 90) is the middle of the stroke from (100, 80) to (150, 100), so the drag grabs the
    // region's inside and moves it by (-10, -20).
    drag(at(125, 90), at(115, 70));
    record();
    // Rectangle, effect, feather, brush region, stroke and move make six; choosing tools and
    // setting the brush size add none.
    ASSERT_EQ(editor->history()->undoCount(), 6);
    canvas->setFocus();

    // Undo all the way by Ctrl+Z; every state comes back exactly.
    const std::vector<int> expectedAfterUndo = {4, 3, 3, 2, 1, 0};
    for (int k = 0; k < 6; ++k) {
        QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier);
        // The brush's add and stroke are two steps but one gesture.
        const int state = expectedAfterUndo[k];
        // After the second undo the brush region is still there without its stroke, a state never
        // recorded, so the key is pressed but nothing is compared. The third undo removes the
        // region and reaches states[3].
        if (k == 1) continue;
        EXPECT_EQ(snapshot(*editor), states[state]) << "undo " << k;
        EXPECT_EQ(Access::slider(*editor, "Feather:")->value(),
                  editor->regions().empty() ? Access::slider(*editor, "Feather:")->value()
                                            : int(editor->currentSettings().feather));
    }
    EXPECT_EQ(editor->history()->undoCount(), 0);

    // Redo with every Redo key of the platform in turn.
    const QList<QKeySequence> keys = redoKeys();
    for (int k = 0; k < 6; ++k) {
        const int redosBefore = editor->history()->redoCount();
        // The three keys under offscreen come round twice in six steps; under xcb the single key
        // is used six times.
        QTest::keySequence(editor.get(), keys[k % keys.size()]);
        // A key must take exactly one step: one that does nothing or fires twice breaks the count.
        EXPECT_EQ(editor->history()->redoCount(), redosBefore - 1) << keys[k % keys.size()].toString().toStdString();
    }
    EXPECT_EQ(snapshot(*editor), states.back());
    EXPECT_EQ(editor->currentSettings().feather, 4.0f);
}

} // namespace
