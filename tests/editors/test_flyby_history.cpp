// The flyby editor's history and hand-over, driven the way the editor
// drives it: the nine edit steps of the window self-test, bursts, redo,
// selections, loads, the tooltips, the question before a regenerated
// script replaces text the reader could not hold; and the status texts of
// both editors.
#include "editors/flyby_history.h"
#include "editors/flyby_status.h"

#include "animation/flight_compile.h"
#include "app/dialogs.h"

#include <QMetaObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The editor's side of the history: the document, the canvas points, and
// what was handed to the main window.
struct Editor {
    // The history is declared after the path, the points and the handed list, so everything its
    // callbacks and its signal handler touch is constructed before it and destroyed after it.
    FlybyPath path;
    FlybyPointList list;
    int width = 4000, height = 3000;
    QStringList handed;
    // The history holds no document itself: it takes snapshots through the first callback and puts
    // them back through the second. Both go to this object, so tests can change path and list
    // directly and the history sees the change at its next snapshot.
    FlybyHistory history{[this] { return state(); }, [this](const FlybyEditorSnapshot& s) { restore(s); }, nullptr};

    Editor() {
        // Records each script handed over, in order, so the tests can count hand-overs and look at
        // the latest. None of the edits, undos or redos here may ask for playback.
        QObject::connect(&history, &FlybyHistory::applyRequested, [this](const QString& s, bool play) {
            EXPECT_FALSE(play);
            handed << s;
        });
    }

    FlybyEditorSnapshot state() const {
        // The selection has two homes: the selected camera for a 3D flight, the selected point for
        // a 2D path. A test that sets the wrong one changes nothing in the snapshot.
        return {fullFlybyScript(path, list.points), path.is3D ? path.selectedCamera : list.selected, path.fromText};
    }
    // The read has to sit between beginLoading and endLoading, because the history ignores edits
    // and commits in that span. endLoading also gets the original text and the read report, from
    // which it can keep text that the reader could not hold.
    void setScriptText(const QString& text, bool fromText) {
        history.beginLoading();
        const FlybyReadReport report = readFlybyScript(text, fromText, path, list, width, height);
        history.endLoading(text, fromText, report);
    }
    // A restore runs through the same begin and end calls as a load, yet the stack has to survive
    // it: a load empties both counts, while after an undo the count is just one lower.
    void restore(const FlybyEditorSnapshot& s) {
        setScriptText(s.script, s.fromText);
        if (path.is3D) {
            // The selection is not part of the script text, so it is put back only after the read.
            // The canvas is then rebuilt from the flight, so that it mirrors the restored camera.
            path.selectedCamera = s.selection;
            std::vector<QPointF> targets;
            flightToCanvas(path, width, height, list, targets);
        } else {
            list.selected = s.selection;
        }
    }
    // A canvas edit: in 3D copied into the flight, then handed over.
    void canvasEdit(const std::function<void(FlybyPointList&)>& edit) {
        edit(list);
        // In 3D the flight has to be brought up to date before propagateEdit, which hands the
        // script over at once and not when the timer fires.
        if (path.is3D) canvasToFlight(list.points, width, height, path.flight);
        history.propagateEdit();
    }
    // A flight edit: the canvas mirrors it, then handed over.
    void flightEdit(const std::function<void(FlybyPath&)>& edit) {
        edit(path);
        std::vector<QPointF> targets;
        flightToCanvas(path, width, height, list, targets);
        history.propagateEdit();
    }
    void fireCommitTimer() {
        // The active check proves that an edit armed the timer. A failed ASSERT leaves only this
        // helper, so the calling test still runs on.
        ASSERT_TRUE(history.commitTimer().isActive());
        // Invoking the signal by name runs the commit at once, without waiting out the interval.
        // It does not stop the timer by itself, so a test that finds it inactive afterwards shows
        // that the commit stopped it.
        ASSERT_TRUE(QMetaObject::invokeMethod(&history.commitTimer(), "timeout", Qt::DirectConnection));
    }
    QString script() const { return state().script; }
};

// The start and two waypoints make three canvas points, so the tests may use indices 0 to 2.
const QString k2D = QStringLiteral(
    "path_start version=1 fps=24 x=2000 y=1500 zoom=1.000 ease=inout\n"
    "path_begin\n"
    "  waypoint x=2400 y=1300 move=flyin frames=60 zoom=2.000 warp=30 ease=inout hold=0\n"
    "  waypoint x=1000 y=900 move=flyto frames=40 zoom=1.000 warp=30 ease=inout hold=12\n"
    "path_end\n");

// Three waypoints with posZ near -0.8, -0.7 and -0.6, all looking towards 0.5. Three are needed
// because the steps select camera 2 and delete waypoint 1.
QString flightText() {
    qve::FlightPath f;
    for (int i = 0; i < 3; ++i) {
        qve::FlightWaypoint w;
        w.posX = 0.1 * i;
        w.posZ = -0.8 + 0.1 * i;
        w.lookZ = 0.5;
        w.frames = 30;
        f.waypoints.push_back(w);
    }
    return QString::fromStdString(qve::writeFlightPath(f));
}

// The flight flag picks the text loaded before the step: a 3D flight for flightEdit steps, the 2D
// script for canvasEdit steps.
struct EditStep {
    const char* label;
    bool flight;
    std::function<void(Editor&)> run;
};

// Each step must alter the written script, since the test compares the text before and after. The
// amounts are therefore far from rounding away.
const EditStep kSteps[] = {
    {"scene depth", true, [](Editor& e) { e.flightEdit([](FlybyPath& p) { p.flight.scene.depthScale += 0.11f; }); }},
    {"start camera", true, [](Editor& e) { e.flightEdit([](FlybyPath& p) { p.flight.start.posZ -= 0.17; }); }},
    {"move a waypoint", true,
     [](Editor& e) { e.flightEdit([](FlybyPath& p) { p.flight.waypoints[0].posZ += 0.13; }); }},
    {"add a waypoint", true,
     [](Editor& e) {
         e.flightEdit([](FlybyPath& p) {
             qve::FlightWaypoint w = p.flight.waypoints.back();
             // Position and look point move by the same 0.4, so the new camera keeps the direction
             // of the one it was copied from.
             w.posZ += 0.4;
             w.lookZ += 0.4;
             w.frames = 33;
             w.comment.clear();
             p.flight.waypoints.push_back(w);
         });
     }},
    {"delete a waypoint", true, [](Editor& e) { e.flightEdit([](FlybyPath& p) { deleteFlightWaypoint(p, 1); }); }},
    {"move a point", false, [](Editor& e) { e.canvasEdit([](FlybyPointList& l) { l.points[1].x += 37; }); }},
    {"retime a point", false, [](Editor& e) { e.canvasEdit([](FlybyPointList& l) { l.points[1].frames += 11; }); }},
    {"add a point", false,
     [](Editor& e) {
         e.canvasEdit([](FlybyPointList& l) {
             FlybyPoint p = l.points.back();
             p.y += 51;
             l.points.push_back(p);
         });
     }},
    {"delete a point", false,
     [](Editor& e) {
         // The step changes the selection as well as the points: it was 0 at the last commit and
         // is 1 here, so undo has to bring back 0.
         e.list.selected = 1;
         e.canvasEdit([](FlybyPointList& l) {
             l.points.erase(l.points.begin() + l.selected);
             // Keeps the selection inside the shortened list. With three points and point 1
             // erased, two remain and min(1, 1) leaves 1; erasing the last point of a list would
             // move it down by one.
             l.selected = std::min(l.selected, int(l.points.size()) - 1);
         });
     }},
};

TEST(FlybyHistory, EachEditStepIsOneStepThatUndoAndRedoRestore) {
    for (const EditStep& step : kSteps) {
        Editor e;
        e.setScriptText(step.flight ? flightText() : k2D, false);
        // Both selections are set after the load, and the snapshot takes the one that fits the
        // loaded mode.
        e.path.selectedCamera = 2;
        e.list.selected = step.flight ? 2 : 0;
        e.history.commit(QString());  // the selection as a step of its own
        // The base is read from the stack and not assumed, so the later counts hold whether or not
        // the commit above found a changed selection.
        const int base = e.history.stack().undoCount();
        const FlybyEditorSnapshot before = e.state();
        // Clearing here makes handed[0] the script of the step itself.
        e.handed.clear();
        step.run(e);
        ASSERT_EQ(e.handed.size(), 1) << step.label;
        EXPECT_EQ(e.handed[0], e.script()) << step.label;
        // Half a second without a commit is what separates one step from the next. The timer fires
        // once per arming.
        EXPECT_EQ(e.history.commitTimer().interval(), 500);
        EXPECT_TRUE(e.history.commitTimer().isSingleShot());
        e.fireCommitTimer();
        EXPECT_FALSE(e.history.commitTimer().isActive());
        ASSERT_EQ(e.history.stack().undoCount(), base + 1) << step.label;
        EXPECT_EQ(e.history.stack().undoLabel(), "edit");
        const FlybyEditorSnapshot after = e.state();
        // Without a real change in the text the undo checks below would pass for nothing.
        EXPECT_NE(after.script, before.script) << step.label;

        e.history.undo();
        EXPECT_EQ(e.script().split('\n'), before.script.split('\n')) << step.label;
        EXPECT_EQ(e.state().selection, before.selection) << step.label;
        // Undo hands the restored script over too, so the main window does not stay on the edited
        // one.
        EXPECT_EQ(e.handed.last(), before.script);
        EXPECT_EQ(e.history.stack().undoCount(), base);
        EXPECT_FALSE(e.history.commitTimer().isActive());  // a restore arms nothing
        e.history.redo();
        EXPECT_EQ(e.script().split('\n'), after.script.split('\n')) << step.label;
        EXPECT_EQ(e.state().selection, after.selection) << step.label;
        EXPECT_EQ(e.history.stack().redoCount(), 0);
    }
}

TEST(FlybyHistory, ABurstIsOneStepAndPausesMakeSteps) {
    Editor e;
    e.setScriptText(k2D, false);
    // The timer is not fired between these five edits, so they share one commit, though each is
    // handed over on its own.
    for (int i = 0; i < 5; ++i) e.canvasEdit([](FlybyPointList& l) { l.points[1].x += 1; });
    e.fireCommitTimer();
    EXPECT_EQ(e.history.stack().undoCount(), 1);
    // With a commit after each edit these five become five steps, 1 + 5 = 6, and the hand-overs
    // reach 5 + 5 = 10. The x value grows by ten in all and keeps its four digits, so every script
    // has the same length, which the byte count below relies on.
    for (int i = 0; i < 5; ++i) {
        e.canvasEdit([](FlybyPointList& l) { l.points[1].x += 1; });
        e.fireCommitTimer();
    }
    EXPECT_EQ(e.history.stack().undoCount(), 6);
    EXPECT_EQ(e.handed.size(), 10);
    // Each step costs twice both texts.
    EXPECT_EQ(e.history.stack().bytesHeld(), 6 * 2 * 2 * qint64(e.script().size()));
}

TEST(FlybyHistory, ANewEditAfterUndoEmptiesRedo) {
    Editor e;
    e.setScriptText(k2D, false);
    for (int i = 0; i < 2; ++i) {
        e.canvasEdit([](FlybyPointList& l) { l.points[1].frames += 1; });
        e.fireCommitTimer();
    }
    e.history.undo();
    EXPECT_EQ(e.history.stack().redoCount(), 1);
    // The pending edit must not drop the redo step yet, because only a commit puts a new step on
    // the stack.
    e.canvasEdit([](FlybyPointList& l) { l.points[2].hold += 1; });
    EXPECT_EQ(e.history.stack().redoCount(), 1);  // until the commit
    e.fireCommitTimer();
    EXPECT_EQ(e.history.stack().redoCount(), 0);
    // Two steps, less the one undone, plus the new one.
    EXPECT_EQ(e.history.stack().undoCount(), 2);
}

TEST(FlybyHistory, ASelectionAloneArmsNothingAndUndoFirstMovesItBack) {
    Editor e;
    e.setScriptText(k2D, false);
    e.list.selected = 2;
    EXPECT_FALSE(e.history.commitTimer().isActive());
    EXPECT_TRUE(e.handed.isEmpty());
    const QString script = e.script();
    // Nothing was committed, but undo first stores the changed selection as a step and then takes
    // that step back. This is why one redo step exists afterwards and the script is the same.
    e.history.undo();
    EXPECT_EQ(e.list.selected, 0);
    EXPECT_EQ(e.script(), script);
    EXPECT_EQ(e.history.stack().redoCount(), 1);
    // With an edit it goes into that edit's step.
    e.history.redo();
    // The last snapshot still has selection 2. The new selection and the edit are committed
    // together, so one undo returns to 2 and not to 1.
    e.list.selected = 1;
    e.canvasEdit([](FlybyPointList& l) { l.points[1].x = 5; });
    e.fireCommitTimer();
    e.history.undo();
    EXPECT_EQ(e.list.selected, 2);
}

TEST(FlybyHistory, ALoadEmptiesTheHistoryAndTheTooltipsFollow) {
    Editor e;
    e.setScriptText(k2D, false);
    EXPECT_EQ(FlybyHistory::undoTooltip(e.history.stack().undoCount()),
              "<html>Undo (Ctrl+Z). Nothing to undo yet.</html>");
    EXPECT_EQ(FlybyHistory::redoTooltip(0), "<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>");
    for (int i = 0; i < 3; ++i) {
        e.canvasEdit([](FlybyPointList& l) { l.points[1].x += 10; });
        e.fireCommitTimer();
    }
    // Three steps less one leaves 2 to undo and 1 to redo, which covers both the plural and the
    // singular wording.
    e.history.undo();
    EXPECT_EQ(FlybyHistory::undoTooltip(e.history.stack().undoCount()),
              "<html>Undo the last change to the path (Ctrl+Z). 2 steps available.</html>");
    EXPECT_EQ(FlybyHistory::redoTooltip(e.history.stack().redoCount()),
              "<html>Redo the change just undone (Ctrl+Shift+Z). 1 step available.</html>");
    e.canvasEdit([](FlybyPointList& l) { l.points[1].x += 10; });  // pending, then a load
    // Drops the hand-overs of the edits so far, so the empty list below proves that a load hands
    // nothing back.
    e.handed.clear();
    e.setScriptText(flightText(), true);
    EXPECT_EQ(e.history.stack().undoCount(), 0);
    EXPECT_EQ(e.history.stack().redoCount(), 0);
    // If the timer outlived the load, the pending edit's commit could add a step to a history that
    // has just been emptied.
    EXPECT_FALSE(e.history.commitTimer().isActive());
    EXPECT_TRUE(e.handed.isEmpty());
    // The loaded document is the baseline against which the next edit is stored.
    EXPECT_EQ(e.history.lastSnapshot(), e.state());
    // Edits while a script is read are neither handed over nor armed.
    e.history.beginLoading();
    e.history.propagateEdit();
    e.history.commit("x");
    EXPECT_TRUE(e.handed.isEmpty());
    EXPECT_FALSE(e.history.commitTimer().isActive());
    EXPECT_EQ(e.history.stack().undoCount(), 0);
    e.history.endLoading(flightText(), true, {});
    EXPECT_EQ(e.history.stack().maxSteps(), 50);
    // 32 * 1024 * 1024 bytes, a second limit beside the 50 steps.
    EXPECT_EQ(e.history.stack().maxBytes(), 33554432);
}

struct KeptCase {
    const char* name;
    QString text;
    const char* question;
};

TEST(FlybyHistory, TextTheReaderCannotHoldIsKeptUntilTheFirstEditAsks) {
    const KeptCase cases[] = {
        {"unheld values", "path_start x=100 y=$top\nsetfps 30\npath_begin\n  waypoint x=5 frames=60.5\npath_end\n",
         "This script holds values the path editor cannot keep."},
        {"3D that does not parse", "path_start version=1 mode=3d\npath_begin\n  waypoint pos=0,0,-1\npath_end\n",
         "This 3D flight did not parse, so the editor shows a default flight."},
    };
    for (const KeptCase& c : cases) {
        // A new answerer for each case starts the count of questions at zero.
        Dialogs::ScriptedAnswerer answers;
        Editor e;
        e.setScriptText(c.text, true);
        EXPECT_FALSE(e.history.keptTextNote().isEmpty()) << c.name;
        EXPECT_EQ(e.history.snapshot().script, c.text) << c.name;  // what Load hands over
        EXPECT_EQ(e.history.lastSnapshot().script, c.text);
        // Copies taken before the edit, to show that Cancel brings back what was read.
        const FlybyPointList readPoints = e.list;
        const qve::FlightPath readFlight = e.path.flight;

        // The first edit asks; Cancel (the default, and what an unanswered
        // question gives) reloads the text and hands nothing over.
        auto edit = [&] {
            if (e.path.is3D)
                e.flightEdit([](FlybyPath& p) { p.flight.start.posZ -= 0.25; });
            else
                e.canvasEdit([](FlybyPointList& l) { l.points[0].x += 3; });
        };
        edit();
        // No answer has been pushed yet, so this question goes unanswered and counts as Cancel.
        ASSERT_EQ(answers.asked().size(), 1) << c.name;
        const Dialogs::Request& q = answers.asked()[0];
        EXPECT_EQ(q.text, c.question);
        EXPECT_TRUE(q.informativeText.startsWith(e.history.keptTextNote()));
        ASSERT_EQ(q.choices.size(), 2);
        EXPECT_EQ(q.defaultChoice, 1);
        EXPECT_EQ(q.choices[1].standard, QMessageBox::Cancel);
        EXPECT_TRUE(e.handed.isEmpty()) << c.name;
        EXPECT_FALSE(e.history.commitTimer().isActive());
        if (!e.path.is3D) {
            EXPECT_EQ(e.list.points, readPoints.points) << c.name;
        }
        EXPECT_EQ(e.path.flight.start.posZ, readFlight.start.posZ);
        // The kept text is still in force after Cancel, so the next edit has to ask again.
        EXPECT_EQ(e.history.snapshot().script, c.text);

        // Replace: the regenerated script goes over, and Undo gives the text back.
        answers.push(Dialogs::Answer::chose(0));
        edit();
        EXPECT_EQ(answers.asked().size(), 2);
        ASSERT_EQ(e.handed.size(), 1) << c.name;
        EXPECT_NE(e.handed[0], c.text);
        // Replacing clears the note, and this is what stops further questions.
        EXPECT_TRUE(e.history.keptTextNote().isEmpty());
        edit();  // asks no more
        EXPECT_EQ(answers.asked().size(), 2);
        e.fireCommitTimer();
        // The replacing edit and the one after it fall into one burst, so there is a single step.
        // Its earlier side is the kept text itself and not a regenerated script.
        ASSERT_EQ(e.history.stack().undoCount(), 1);
        e.history.undo();
        EXPECT_EQ(e.handed.last(), c.text) << c.name;
        EXPECT_EQ(e.history.snapshot().script, c.text);
        e.history.redo();
        EXPECT_NE(e.handed.last(), c.text);
    }
}

TEST(FlybyStatus, GraphicEditorLines) {
    EXPECT_EQ(flybyStatus2D(QString(), 0, 100, 100, 24), "No path yet.");
    Editor e;
    e.setScriptText(k2D, false);
    const QString ok = flybyStatus2D(e.script(), 3, 4000, 3000, 24);
    EXPECT_TRUE(ok.startsWith("3 points  -  ")) << ok.toStdString();
    EXPECT_TRUE(ok.contains(" frames  (~")) << ok.toStdString();
    // A second path_start makes the script invalid, and the point count gives way to the error.
    const QString bad = flybyStatus2D("path_start\npath_start\n", 1, 4000, 3000, 24);
    EXPECT_TRUE(bad.startsWith("Error: ")) << bad.toStdString();

    // Two waypoints of 40 frames with holds: the start camera counts.
    qve::FlightPath f;
    for (int i = 0; i < 2; ++i) {
        qve::FlightWaypoint w;
        w.posZ = -0.5;
        w.lookZ = 0.5;
        w.frames = 40;
        w.hold = 7;
        f.waypoints.push_back(w);
    }
    f.startHold = 1;
    std::vector<qve::Camera3D> poses;
    qve::expandFlightPath(f, poses, nullptr);
    // Two waypoints give 2 * (40 + 7) = 94 frames, and the start camera with its hold of 1 adds
    // the other two.
    ASSERT_EQ(poses.size(), 96u);
    EXPECT_EQ(flybyStatus3D(f), "3 waypoints  -  96 frames  (~4.0 s)");
    // A rate of zero must not divide: the 96 frames are then counted at one per second.
    f.fps = 0;
    EXPECT_EQ(flybyStatus3D(f), "3 waypoints  -  96 frames  (~96.0 s)");
    f.fps = 24;
    // The look point moves from in front of the camera at -0.5 to behind it, which draws a warning
    // but leaves the frame count alone.
    f.waypoints[0].lookZ = -2.0;
    EXPECT_TRUE(flybyStatus3D(f).startsWith("3 waypoints  -  96 frames  (~4.0 s)   Warning - "));
    EXPECT_FALSE(flybyStatus3D(f).contains("more)"));
    f.waypoints[1].lookZ = -2.0;
    f.start.lookZ = -2.0;
    // Both waypoints and the start now warn. The first warning is written out and the other two
    // are only counted.
    EXPECT_TRUE(flybyStatus3D(f).endsWith(" (+2 more)"));

    // Camera code from a file runs at every refresh; its loop is bounded.
    Editor hostile;
    qve::FlightPath loop;
    // Two billion rounds would hold up the test if the loop ran in full, so reaching the checks
    // below is part of the result.
    loop.regionA = "repeat 2000000000\nfov 40\nupdate\nend";
    hostile.setScriptText(QString::fromStdString(qve::writeFlightPath(loop)), true);
    ASSERT_TRUE(hostile.path.is3D);
    EXPECT_EQ(hostile.path.flight.regionA, loop.regionA);
    // The flight has no waypoints of its own, so the count of 1 is the start camera.
    EXPECT_TRUE(flybyStatus3D(hostile.path.flight).startsWith("1 waypoints  -  ")) << flybyStatus3D(hostile.path.flight).toStdString();
}

TEST(FlybyStatus, ScriptEditorValidationOutcomes) {
    qve::FlightPath f;
    qve::FlightWaypoint w;
    w.posZ = -0.5;
    w.lookZ = 0.5;
    w.frames = 47;
    f.waypoints.push_back(w);
    // At one frame per second the seconds equal the frames, so the expected text can use
    // poses.size() for both. It also shows that a flight's own rate wins over the 24 passed in
    // below.
    f.fps = 1;
    const QString flight = QString::fromStdString(qve::writeFlightPath(f));
    std::vector<qve::Camera3D> poses;
    qve::expandFlightPath(f, poses, nullptr);
    qve::FlightPath warned = f;
    warned.fps = 24;
    warned.waypoints[0].lookZ = -2.0;
    // Start, first waypoint and its appended copy each warn, which gives the "+2 more" of the
    // expected text.
    qve::FlightPath threeWarnings = warned;
    threeWarnings.start.lookZ = -2.0;
    threeWarnings.waypoints.push_back(warned.waypoints[0]);
    qve::FlightPath hostile = f;
    hostile.regionA = "repeat 2000000000\nfov 40\nupdate\nend";
    struct Case {
        QString text;
        // Zero in either one stands for no open image. Path commands then get the request to open
        // one before they are parsed, while 3D flights are validated without a size.
        int width, height;
        QString expected;  // a prefix when it ends in "*"
    };
    const Case cases[] = {
        {"  \n\t\n ", 0, 0, "Empty - the built-in push-in loop will play."},
        {"moveto 1 2", 0, 0, "Open an image to validate against its size."},
        {"nonsense words", 0, 100, "Open an image to validate against its size."},
        {flight, 0, 0, QStringLiteral("Valid 3D flight: %1 frames (~%2 s).").arg(poses.size()).arg(double(poses.size()), 0, 'f', 1)},
        {QString::fromStdString(qve::writeFlightPath(warned)), 0, 0, "Valid 3D flight: * Warning - *"},
        {QString::fromStdString(qve::writeFlightPath(threeWarnings)), 0, 0, "Valid 3D flight: *(+2 more)"},
        {"path_start version=1 mode=3d\npath_begin\n  waypoint pos=0,0,-1\npath_end\n", 0, 0, "3D flight - line *"},
        {QString::fromStdString(qve::writeFlightPath(hostile)), 0, 0, "3D flight, free-form code - line *"},
        {"moveto 100 100 24\nflyto 200 200 48 30", 400, 300, "Valid: * frames (~* s)."},
        {"frobnicate 3", 400, 300, "Line 1: *"},
    };
    for (const Case& c : cases) {
        const QString got = flybyScriptStatus(c.text, c.width, c.height, 24);
        if (c.expected.endsWith('*') || c.expected.contains('*')) {
            // The pieces between the stars must occur in this order. "Valid: * frames (~* s)."
            // gives "Valid: ", " frames (~" and " s).", each searched from the end of the one
            // before.
            const QStringList parts = c.expected.split('*');
            qsizetype at = 0;
            for (const QString& part : parts) {
                const qsizetype found = got.indexOf(part, at);
                // A missing piece gives -1, which is below at. The empty piece after a trailing
                // star is found right at the current position and so passes.
                ASSERT_GE(found, at) << got.toStdString() << " / " << c.expected.toStdString();
                at = found + part.size();
            }
            // The search alone would accept the first piece anywhere, so this ties it to the
            // beginning. The end stays open.
            EXPECT_TRUE(got.startsWith(parts.first()));
        } else {
            EXPECT_EQ(got, c.expected) << c.text.toStdString();
        }
    }
}

} // namespace
