// Undo and Redo of the flyby editor from the keyboard, with the platform's
// own key bindings: under offscreen Qt Redo is Ctrl+Y, Alt+Shift+Backspace
// and Ctrl+Shift+Z, under xcb only Ctrl+Shift+Z, so a second Ctrl+Shift+Z
// shortcut there would make the key ambiguous. The same program runs under
// both (see CMakeLists.txt).
#include "tests/editors/flyby_editor_fixture.h"

#include "app/dialogs.h"
#include "app/undo_stack.h"

#include <QGuiApplication>
#include <QShortcut>

namespace {

QList<QKeySequence> redoKeys() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!keys.contains(QKeySequence("Ctrl+Shift+Z"))) keys << QKeySequence("Ctrl+Shift+Z");
    return keys;
}

class FlybyEditorKeys : public FlybyEditorFixture {
public:
    void activate() {
        show();
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        editor->canvas()->setFocus();
    }
    void edited() {
        fireCommitTimer();
        states << editor->fullScript();
    }
    UndoStack& stack() { return editor->history().stack(); }
    QStringList states;
};

TEST_F(FlybyEditorKeys, PlatformBindingsAreEachBoundOnce) {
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
        EXPECT_FALSE(bound.contains(s->key())) << s->key().toString().toStdString();
        bound << s->key();
    }
    for (const QKeySequence& k : redoKeys()) EXPECT_TRUE(bound.contains(k)) << k.toString().toStdString();
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Undo)) EXPECT_TRUE(bound.contains(k));
}

TEST_F(FlybyEditorKeys, CanvasPanelAndDepthViewEditsComeBackExactly) {
    open(kTenPoints);
    activate();
    states << editor->fullScript();
    // A canvas edit, a point panel edit, then a 3D flight with a depth view
    // drag and a 3D panel edit; each committed as one step.
    QTest::mouseClick(editor->canvas(), Qt::LeftButton, {}, imageAt(5600, 3700));
    edited();
    editor->canvas()->setSelected(2);
    find<QSlider>("framesSlider")->setValue(77);
    edited();
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::pressed(QMessageBox::Yes));
    editor->onNew3DFlight();
    edited();
    FlybyPlanView* plan = editor->planView();
    plan->grab();
    const qve::FlightWaypoint& w = editor->document().flight.waypoints[0];
    const QPoint from = plan->toWidget(w.posX, w.posZ).toPoint();
    QTest::mousePress(plan, Qt::LeftButton, {}, from);
    QTest::mouseMove(plan, from + QPoint(40, 25));
    QTest::mouseRelease(plan, Qt::LeftButton, {}, from + QPoint(40, 25));
    edited();
    find<QSlider>("fovSlider")->setValue(40);
    edited();
    ASSERT_EQ(stack().undoCount(), 5);
    editor->canvas()->setFocus();

    for (int k = states.size() - 2; k >= 0; --k) {
        QTest::keyClick(editor->canvas(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(editor->fullScript(), states[k]) << "undo to " << k;
    }
    EXPECT_EQ(stack().undoCount(), 0);
    const QList<QKeySequence> keys = redoKeys();
    for (int k = 1; k < states.size(); ++k) {
        const QKeySequence& key = keys[k % keys.size()];
        QTest::keySequence(editor->canvas(), key);
        EXPECT_EQ(editor->fullScript(), states[k]) << key.toString().toStdString();   // one step per press
    }
    EXPECT_EQ(stack().redoCount(), 0);
}

TEST_F(FlybyEditorKeys, ALineEditKeepsItsOwnUndoAndOtherWindowsDoNothing) {
    open(kTenPoints);
    activate();
    QTest::mouseClick(editor->canvas(), Qt::LeftButton, {}, imageAt(5600, 3700));
    edited();
    ASSERT_EQ(stack().undoCount(), 1);
    editor->canvas()->setSelected(1);
    auto* zoom = find<QLineEdit>("zoomEdit");
    zoom->setFocus();
    const QString before = zoom->text();
    QTest::keyClicks(zoom, "7");
    QTest::keyClick(zoom, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(zoom->text(), before);           // the field's own undo
    EXPECT_EQ(stack().undoCount(), 1);        // the path's history untouched
    EXPECT_EQ(stack().redoCount(), 0);

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(stack().undoCount(), 1);
    EXPECT_EQ(stack().redoCount(), 0);
}

} // namespace
