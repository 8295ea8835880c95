// The flyby editor's self-test methods: its history (one step per edit,
// exact undo and redo, histories that end empty), the 3D waypoint panel's
// fields and the 3D editing rules of the canvas, depth view and scene
// panel. Each drives the editor's own operations and widgets off screen.
#include "editors/flyby_editor.h"

#include "animation/flight_path.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// A null report drops the text but the failure still counts, so callers can rely on the returned
// number alone.
void note(QString* report, int& failures, const QString& line) {
    if (report) *report += line + '\n';
    ++failures;
}

// Adds text without counting a failure, for the details of a failure counted elsewhere and for a
// check that had to be left out.
void remark(QString* report, const QString& line) {
    if (report) *report += line + '\n';
}

// Prints the fewest digits that still read back as the same double, so a deviation far below the
// usual six digits stays visible in the report.
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

} // namespace

// Runs a series of edits, storing the script after each one: snapshots[0] is the starting text and
// snapshots[i] the text after i edits. The history is then walked back and forward against that
// list. Step counts are compared with the number of edits made here, so the history has to be
// empty on entry. The starting script is loaded again at the end, except when an empty 2.5D path
// makes the test return early.
int FlybyEditor::selftestUndoRedo(QString* report) {
    int failures = 0;
    UndoStack& stack = history_.stack();
    QTimer& timer = history_.commitTimer();
    QStringList snapshots{fullScript()};

    // The edit itself has to arm the commit timer, which is looked at before the commit. The
    // commit is then called directly, so the test needs no running event loop and two edits cannot
    // merge into one step while a timer is pending.
    auto runStep = [&](const QString& label, const std::function<void()>& edit) {
        edit();
        if (!timer.isActive()) note(report, failures, QStringLiteral("  '%1' did not arm a history commit").arg(label));
        commitUndoState(QString());
        const QString text = fullScript();
        // Two equal neighbouring snapshots could not show whether an undo between them worked. The
        // text is appended even so, which keeps one snapshot for each step run.
        if (text == snapshots.last())
            note(report, failures, QStringLiteral("  '%1' changed nothing - the step is untestable").arg(label));
        snapshots << text;
    };
    // The follow-up of a direct change to the flight. The canvas points are refreshed from the
    // flight first, so that the depth view, the status line and the script passed on by
    // propagateEdit come after both sides agree.
    auto finish3d = [this] {
        syncCanvasFrom3d();
        if (planView_) planView_->update();
        refreshStatus();
        propagateEdit();
    };

    if (path_.is3D) {
        qve::FlightPath& f = path_.flight;
        runStep(QStringLiteral("scene depth"), [&] {
            f.scene.depthScale += 0.11f;
            finish3d();
        });
        runStep(QStringLiteral("start camera"), [&] {
            f.start.posZ -= 0.17;
            finish3d();
        });
        // A flight with only its start camera gets two edits, one with waypoints gets five.
        if (!f.waypoints.empty()) {
            runStep(QStringLiteral("move a waypoint"), [&] {
                f.waypoints.front().posZ += 0.13;
                finish3d();
            });
            // The new waypoint copies the last one and shifts position and aim by the same 0.4, so
            // the direction of view is kept. Its comment is cleared so that the copied text does
            // not appear twice in the script.
            runStep(QStringLiteral("add a waypoint"), [&] {
                qve::FlightWaypoint w = f.waypoints.back();
                w.posZ += 0.4;
                w.lookZ += 0.4;
                w.frames = 33;
                w.comment.clear();
                f.waypoints.push_back(w);
                finish3d();
            });
            // Cameras count from 0 for the start, so 1 is the first waypoint. The step before has
            // just added one, so at least one is left afterwards. No finish3d here: deleteWaypoint
            // has to arm the commit by itself.
            runStep(QStringLiteral("delete a waypoint"), [&] { deleteWaypoint(1); });
        }
    } else {
        if (canvas_->points().empty()) {
            note(report, failures, QStringLiteral("  2.5D path is empty"));
            return failures;
        }
        // Prefers the second point, so that the edits touch one with a leg leading to it; a path
        // of one point falls back to the start.
        const int k = canvas_->points().size() > 1 ? 1 : 0;
        // Changes a copy of the canvas's list and sets it back whole, then refreshes the status
        // and passes the edit on, as finish3d does for a flight.
        auto editPoints = [this](const std::function<void(std::vector<FlybyPoint>&)>& change) {
            FlybyPointList list = canvas_->pointList();
            change(list.points);
            canvas_->setPointList(list);
            refreshStatus();
            propagateEdit();
        };
        runStep(QStringLiteral("move a point"), [&] { editPoints([k](auto& p) { p[k].x += 37; }); });
        // The start point's frames are never written (no leg leads to it);
        // its hold is, so a path of the start point alone is retimed there.
        runStep(QStringLiteral("retime a point"), [&] {
            editPoints([k](auto& p) {
                if (k == 0) p[0].hold += 11;
                else p[k].frames += 11;
            });
        });
        // Appending a copy 51 pixels lower also guarantees at least two points for the deletion
        // that follows, even when the path began with one.
        runStep(QStringLiteral("add a point"), [&] {
            editPoints([](auto& p) {
                p.push_back(p.back());
                p.back().y += 51;
            });
        });
        runStep(QStringLiteral("delete a point"), [&] {
            // Keeps the start point: with nothing else to delete the edit does nothing, and
            // runStep reports it.
            if (canvas_->points().size() <= 1) return;
            canvas_->setSelected(1);
            // The Delete key is the canvas's own deletion of the selected
            // point; its modelChanged reaches onModelChanged.
            QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(canvas_, &del);
        });
    }

    // The first snapshot is the state before any edit, so it is not counted.
    const int edits = int(snapshots.size()) - 1;
    if (stack.undoCount() != edits)
        note(report, failures, QStringLiteral("  %1 edits produced %2 history steps").arg(edits).arg(stack.undoCount()));

    // Each undo must give the text one place earlier. With five edits there are six snapshots: the
    // first undo must match snapshots[4] and the fifth snapshots[0].
    for (int n = edits - 1; n >= 0; --n) {
        stack.undo();
        const QString got = fullScript();
        if (got == snapshots[n]) continue;
        // The mismatch and its line-by-line differences are remarks, so a step that differs in
        // many lines still adds just one failure, counted after the loop below.
        remark(report, QStringLiteral("  undo to step %1 did not restore the document").arg(n));
        const QStringList want = snapshots[n].split(QLatin1Char('\n'));
        const QStringList have = got.split(QLatin1Char('\n'));
        // Runs to the end of the longer text; where the shorter one has run out, an empty string
        // stands in for its line.
        for (int line = 0; line < std::max(want.size(), have.size()); ++line) {
            const QString a = line < want.size() ? want[line] : QString();
            const QString b = line < have.size() ? have[line] : QString();
            if (a != b)
                remark(report, QStringLiteral("    line %1:\n      want [%2]\n      got  [%3]").arg(line + 1).arg(a, b));
        }
        ++failures;
        // Once one state is wrong the earlier ones say little more, so only the first mismatch is
        // listed.
        break;
    }
    if (stack.undoCount() != 0) note(report, failures, QStringLiteral("  history did not empty"));

    // Starts from the oldest state, so the i-th redo must bring back snapshots[i], up to the text
    // after the last edit.
    for (int i = 1; i <= edits; ++i) {
        stack.redo();
        if (fullScript() != snapshots[i]) {
            note(report, failures, QStringLiteral("  redo to step %1 did not restore the document").arg(i));
            break;
        }
    }
    if (stack.redoCount() != 0) note(report, failures, QStringLiteral("  redo branch did not empty"));

    // Steps back once so that there is a redo branch for the next edit to discard. Without the
    // check below, the later test for an empty branch could pass with nothing to discard.
    stack.undo();
    if (stack.redoCount() == 0) note(report, failures, QStringLiteral("  an undo left nothing to redo"));

    // This edit differs from the one just undone, so it starts a new branch instead of repeating
    // the old text.
    if (path_.is3D) {
        path_.flight.start.roll += 5.0;
        syncCanvasFrom3d();
        if (planView_) planView_->update();
    } else if (!canvas_->points().empty()) {
        FlybyPointList list = canvas_->pointList();
        list.points[0].x += 9;
        canvas_->setPointList(list);
    }
    refreshStatus();
    propagateEdit();
    commitUndoState(QString());
    if (stack.redoCount() != 0) note(report, failures, QStringLiteral("  a new edit did not discard the redo branch"));

    // Loading a document must clear both directions of the history. Using the first snapshot also
    // leaves the editor with the script it had when the test began.
    setScriptText(snapshots[0], true);
    if (stack.undoCount() != 0 || stack.redoCount() != 0)
        note(report, failures, QStringLiteral("  loading another document left the old history in place"));
    return failures;
}

namespace {

// The slider of the row whose label reads `label` (the rows put a "label:"
// QLabel first, its number box second and its slider last).
QSlider* sliderByLabel(QWidget* group, const QString& label, QLineEdit** edit = nullptr) {
    if (!group || !group->layout()) return nullptr;
    // Looks only at the rows directly in the group's layout. Plain widgets and rows with fewer
    // than three items are passed over, and null is returned when no row matches.
    QLayout* top = group->layout();
    for (int i = 0; i < top->count(); ++i) {
        QLayout* row = top->itemAt(i)->layout();
        if (!row || row->count() < 3) continue;
        auto* name = qobject_cast<QLabel*>(row->itemAt(0)->widget());
        if (!name || name->text() != label + QLatin1Char(':')) continue;
        for (int k = 1; k < row->count(); ++k) {
            // Takes the first line edit of the row, and only if the caller's pointer is still
            // null. The number box stands before the slider, so it is picked up before the slider
            // ends the search.
            if (edit && !*edit) *edit = qobject_cast<QLineEdit*>(row->itemAt(k)->widget());
            if (auto* s = qobject_cast<QSlider*>(row->itemAt(k)->widget())) return s;
        }
    }
    return nullptr;
}

// Delivers the event directly, so the widget has handled it on return and need not be under the
// real pointer. `button` is the one that changed, `held` the buttons down after the event: a press
// lists its button in both, a release only in the first.
void sendMouse(QWidget* w, QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, modifiers);
    QApplication::sendEvent(w, &e);
}

void selftestClick(QWidget* w, const QPointF& pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers);
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, modifiers);
}

// One move covers the whole distance. As in Qt's own move events, the changed button is NoButton
// and the dragging button appears only among those held.
void selftestDrag(QWidget* w, const QPointF& from, const QPointF& to, Qt::MouseButton button = Qt::LeftButton) {
    sendMouse(w, QEvent::MouseButtonPress, from, button, button);
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, button);
    sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// Compares the full tooltip, so callers pass the translated text. Returns null when no button has
// it.
QToolButton* buttonByTip(QWidget* root, const QString& tip) {
    for (QToolButton* b : root->findChildren<QToolButton*>())
        if (b->toolTip() == tip) return b;
    return nullptr;
}

} // namespace

// Edits every row of one waypoint's panel, then looks for the values in three places: the panel
// after a reselection, the flight, and the script parsed back. `waypoint` is the camera number, 1
// for the first waypoint. The edits stay in the document.
int FlybyEditor::selftestFields3d(int waypoint, QString* report) {
    int failures = 0;
    if (!path_.is3D) {
        note(report, failures, QStringLiteral("  not a 3D path - nothing to check"));
        return failures;
    }
    if (waypoint < 1 || waypoint > int(path_.flight.waypoints.size())) {
        note(report, failures, QStringLiteral("  waypoint %1 out of range").arg(waypoint));
        return failures;
    }
    // "Field of view" is the row's own label; the rest read as listed.
    const std::pair<const char*, int> fields[9] = {{"Cam X", -37},  {"Cam Y", 26},          {"Cam Z", -155},
                                                   {"Look X", 14},  {"Look Y", -22},        {"Look Z", 33},
                                                   {"Field of view", 47}, {"Roll", 19},     {"Frames", 77}};
    loadPanel3d(waypoint);
    // The table above follows the order of Panel3dRow, so CamZ and Frames can index this array. An
    // entry stays null when its row was not found, and the checks below skip or fail it.
    QSlider* sliders[9] = {};
    int remembered[9] = {};
    for (int i = 0; i < 9; ++i) {
        sliders[i] = sliderByLabel(waypointGroup_, QLatin1String(fields[i].first));
        if (!sliders[i]) {
            note(report, failures, QStringLiteral("  %1: no such field").arg(QLatin1String(fields[i].first)));
            continue;
        }
        sliders[i]->setValue(fields[i].second);
        // Stores what the slider holds after the call, since a slider clamps a value outside its
        // range; the later comparison is against the accepted value.
        remembered[i] = sliders[i]->value();
    }
    // Takes the next entry and wraps at the end, so with four entries index 3 becomes 0. With two
    // or more entries this is a real change of the box.
    const int e = (ease3dBox_->currentIndex() + 1) % ease3dBox_->count();
    ease3dBox_->setCurrentIndex(e);
    hold3dBox_->setValue(13);

    // Selecting the neighbour and coming back makes the panel load from the flight again. Without
    // it the comparison would only read the widgets just set.
    if (waypoint - 1 >= 0) canvas_->setSelected(waypoint - 1);
    canvas_->setSelected(waypoint);

    for (int i = 0; i < 9; ++i) {
        if (sliders[i] && sliders[i]->value() != remembered[i])
            note(report, failures,
                 QStringLiteral("  %1: set %2 -> reads back %3")
                     .arg(QLatin1String(fields[i].first))
                     .arg(remembered[i])
                     .arg(sliders[i]->value()));
    }
    if (ease3dBox_->currentIndex() != e)
        note(report, failures, QStringLiteral("  Ease: set %1 -> reads back %2").arg(e).arg(ease3dBox_->currentIndex()));
    if (hold3dBox_->value() != 13)
        note(report, failures, QStringLiteral("  Hold: set %1 -> reads back %2").arg(13).arg(hold3dBox_->value()));

    const qve::FlightWaypoint& m = path_.flight.waypoints[waypoint - 1];
    if (m.frames != 77) note(report, failures, QStringLiteral("  model: frames = %1, expected 77").arg(m.frames));
    if (m.hold != 13) note(report, failures, QStringLiteral("  model: hold = %1, expected %2").arg(m.hold).arg(13));
    if (m.ease != e) note(report, failures, QStringLiteral("  model: ease = %1, expected %2").arg(m.ease).arg(e));
    // The slider counts hundredths of a scene unit: -155 stands for a posZ of -1.55. Rounding
    // keeps a product such as -154.9999 from being cut to -154.
    const long pz = std::lround(m.posZ * 100.0);
    if (sliders[CamZ] && pz != remembered[CamZ])
        note(report, failures, QStringLiteral("  model: pz = %1, expected %2").arg(pz).arg(remembered[CamZ]));

    // Reading the generated script back shows that the fields survive being written as text,
    // beyond merely being in memory.
    qve::FlightPath parsed;
    std::string error;
    if (!qve::parseFlightPath(fullScript().toStdString(), parsed, &error)) {
        note(report, failures,
             QStringLiteral("  generated script does not parse: %1").arg(QString::fromStdString(error)));
    } else if (int(parsed.waypoints.size()) >= waypoint) {
        const qve::FlightWaypoint& s = parsed.waypoints[waypoint - 1];
        if (s.frames != 77) note(report, failures, QStringLiteral("  script: frames = %1, expected 77").arg(s.frames));
        if (s.hold != 13) note(report, failures, QStringLiteral("  script: hold = %1, expected %2").arg(s.hold).arg(13));
        if (s.ease != e) note(report, failures, QStringLiteral("  script: ease = %1, expected %2").arg(s.ease).arg(e));
    }

    // A typed number that was never confirmed must survive a selection
    // change through a toolbar button that takes no focus.
    QToolButton* next = buttonByTip(this, tr("Next point"));
    QToolButton* previous = buttonByTip(this, tr("Previous point"));
    if (!next || !previous) {
        note(report, failures, QStringLiteral("  nav arrows not found - typed-value path unchecked"));
        return failures;
    }
    // Direct children only, because a spin box holds a line edit of its own that would shift the
    // positions. Index 8 is then the ninth number box, the one for Frames.
    const QList<QLineEdit*> edits = waypointGroup_->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    if (edits.size() < 9) return failures;
    canvas_->setSelected(waypoint);
    QLineEdit* frames = edits[8];
    // setText does not emit textEdited, so the signal is sent by hand. No Enter key or loss of
    // focus follows, which leaves the number typed but unconfirmed.
    frames->setText(QStringLiteral("123"));
    emit frames->textEdited(QStringLiteral("123"));
    // One step back and one forward end on the same waypoint, so the panel is reloaded there. For
    // waypoint 1 the way leads over the start camera.
    selftestClick(previous, QRectF(previous->rect()).center());
    selftestClick(next, QRectF(next->rect()).center());
    // A missing slider gives -1, which fails the comparison.
    const int panel = sliders[Frames] ? sliders[Frames]->value() : -1;
    const int model = path_.flight.waypoints[waypoint - 1].frames;
    if (panel != 123 || model != 123)
        note(report, failures,
             QStringLiteral("  Frames typed 123 -> panel %1, model %2 (a typed value is lost when the selection moves "
                            "via a focus-less toolbar button)")
                 .arg(panel)
                 .arg(model));
    return failures;
}

// Runs twelve groups of checks on the live flight, sending mouse events to the canvas and moving
// sliders. Groups lean on each other: some use positions set by an earlier one. The flight is cut
// to one waypoint and its cameras are moved, and these changes are left in place, so the caller
// should not expect its document back.
int FlybyEditor::selftestInteraction3d(QString* report) {
    int failures = 0;
    auto fail = [&](const QString& line) { note(report, failures, line); };
    if (!path_.is3D) {
        fail(QStringLiteral("  not a 3D path"));
        return failures;
    }
    QSlider* structureSlider = sliderByLabel(sceneGroup_, tr("Structure depth"));
    if (!planView_ || !structureSlider) {
        fail(QStringLiteral("  no scene panel"));
        return failures;
    }
    qve::FlightPath& f = path_.flight;
    // Remembered before any cut; the checks that need a second camera are skipped for a flight
    // without waypoints.
    const bool hadWaypoints = !f.waypoints.empty();
    // Scene units make the image 1 high, so pixels divided by this height give scene distances. At
    // least 1, to avoid dividing by zero without an image.
    const double H = std::max(1, imageHeight());
    auto cutToOne = [&] {
        if (f.waypoints.size() > 1) f.waypoints.resize(1);
    };
    // Scales first and then adds the offset: at scale 0.5 and offset 10, image x 100 lies at
    // widget x 60.
    auto imageToWidget = [this](const QPointF& image) {
        const FlybyCanvas::Transform t = canvas_->fitScale();
        return QPointF(image.x() * t.scale + t.offsetX, image.y() * t.scale + t.offsetY);
    };

    // 1. The aim travels with the camera.
    canvas_->resize(480, 320);
    cutToOne();
    f.start.posX = -0.3;
    f.start.posY = 0;
    f.start.lookX = -0.3;
    f.start.lookY = 0;
    f.start.lookZ = 0.5;
    path_.selectedCamera = 0;
    syncCanvasFrom3d();
    {
        const double lookX = f.start.lookX, lookY = f.start.lookY;
        FlybyPointList list = canvas_->pointList();
        // Moves the canvas point as a drag would and transfers it to the flight. The aim must
        // shift by the same distance: for an image 1000 high, 40 and 25 pixels are 0.04 and 0.025.
        list.points[0].x += 40;
        list.points[0].y += 25;
        canvas_->setPointList(list);
        canvasTo3d();
        const double mx = f.start.lookX - lookX, my = f.start.lookY - lookY;
        if (std::abs(mx - 40 / H) > 1e-9 || std::abs(my - 25 / H) > 1e-9)
            fail(QStringLiteral("  the aim did not travel with the camera: moved (%1,%2), expected (%3,%4)")
                     .arg(shortest(mx), shortest(my), shortest(40 / H), shortest(25 / H)));
    }

    // 2. Aiming moves neither the camera nor the aim's depth.
    {
        path_.selectedCamera = 0;
        const double x = f.start.posX, y = f.start.posY;
        moveAimTo(100, 200);
        if (std::abs(f.start.posX - x) > 1e-9 || std::abs(f.start.posY - y) > 1e-9)
            fail(QStringLiteral("  aiming moved the camera"));
        // The 0.5 was set for the first check and must still stand, since a point on the image
        // gives only x and y.
        if (std::abs(f.start.lookZ - 0.5) > 1e-9)
            fail(QStringLiteral("  aiming changed the aim's DEPTH, which belongs to the depth view"));
    }

    // 3. Alt-click aims the selected camera.
    canvas_->resize(480, 320);
    // Puts the waypoint to the lower right of the start camera, away from the click, which goes to
    // the upper right.
    if (hadWaypoints) {
        cutToOne();
        f.waypoints[0].posX = 0.3;
        f.waypoints[0].posY = 0.2;
    }
    f.start.posX = -0.3;
    f.start.posY = 0;
    f.start.lookX = -0.3;
    f.start.lookY = 0;
    path_.selectedCamera = 0;
    syncCanvasFrom3d();
    canvas_->setSelected(0);
    const size_t waypointsBefore = f.waypoints.size();
    // Widget y grows downwards, so this is 90 pixels right of the start camera and 50 above it.
    const QPointF aimPoint = canvas_->pointToWidget(0) + QPointF(90, -50);
    selftestClick(canvas_, aimPoint, Qt::AltModifier);
    // The aim began exactly at (-0.3, 0). The small margins make an unmoved aim fail while any
    // real move up and to the right passes.
    if (!(f.start.lookX > -0.299999 && f.start.lookY < -1e-6))
        fail(QStringLiteral("  Alt-click did not aim up and to the right: aim (%1,%2)")
                 .arg(shortest(f.start.lookX), shortest(f.start.lookY)));
    if (std::abs(f.start.posX + 0.3) > 1e-9 || std::abs(f.start.posY) > 1e-9)
        fail(QStringLiteral("  Alt-click moved the camera"));
    if (f.waypoints.size() != waypointsBefore) fail(QStringLiteral("  Alt-click also added a waypoint"));

    // 4. The selected camera's crosshair drags its aim.
    syncCanvasFrom3d();
    // Relies on the Alt-click having left the crosshair at aimPoint. It was 90 pixels right of the
    // camera, so 120 to the left should end 30 pixels on its other side.
    selftestDrag(canvas_, aimPoint, aimPoint - QPointF(120, 0));
    if (!(f.start.lookX < -0.05))
        fail(QStringLiteral("  dragging the crosshair left did not move the aim: %1").arg(shortest(f.start.lookX)));
    if (std::abs(f.start.posX + 0.3) > 1e-9 || std::abs(f.start.posY) > 1e-9)
        fail(QStringLiteral("  dragging the crosshair moved the camera"));

    // 5. Another camera's crosshair is not grabbable.
    if (hadWaypoints) {
        // With camera 1 selected, the first look target belongs to the start camera. Dragging from
        // there must move neither aim, not even that of the selected camera.
        canvas_->setSelected(1);
        syncCanvasFrom3d();
        const double look0 = f.start.lookX, look1 = f.waypoints[0].lookX;
        const QPointF from = canvas_->lookTargets().empty() ? canvas_->pointToWidget(0)
                                                            : imageToWidget(canvas_->lookTargets()[0]);
        selftestDrag(canvas_, from, from - QPointF(100, 0));
        if (std::abs(f.start.lookX - look0) > 1e-9 || std::abs(f.waypoints[0].lookX - look1) > 1e-9)
            fail(QStringLiteral("  an unselected waypoint's crosshair was grabbable"));
        canvas_->setSelected(0);
    }

    // 6. The canvas zooms out past the fit and centres a small image.
    canvas_->resize(400, 300);
    // Starts from the fitted view, so the zoom read next is that of the fit.
    canvas_->resetView();
    {
        const double before = canvas_->viewZoom();
        for (int i = 0; i < 12; ++i) canvas_->zoomOut();
        if (!(canvas_->viewZoom() < before - 1e-9))
            fail(QStringLiteral("  the canvas will not zoom out past the fit (%1 -> %2)")
                     .arg(shortest(before), shortest(canvas_->viewZoom())));
        // Panning is a right-button drag.
        const QPointF start(canvas_->width() / 2.0, canvas_->height() / 2.0);
        // Tries to push the small image aside. While it is smaller than the canvas both ways, it
        // must stay centred despite the pan.
        selftestDrag(canvas_, start, start + QPointF(90, 70), Qt::RightButton);
        const FlybyCanvas::Transform t = canvas_->fitScale();
        const double dw = canvas_->imageWidth() * t.scale, dh = canvas_->imageHeight() * t.scale;
        if (dw < canvas_->width() && dh < canvas_->height()) {
            // Distance between the image's centre and the canvas's. The tolerance of 0.51 allows
            // an offset rounded to whole pixels: an image 225 wide in 400 needs 87.5, and 88 is
            // off by 0.5.
            const double ox = t.offsetX + dw / 2.0 - canvas_->width() / 2.0;
            const double oy = t.offsetY + dh / 2.0 - canvas_->height() / 2.0;
            if (std::abs(ox) > 0.51 || std::abs(oy) > 0.51)
                fail(QStringLiteral("  a zoomed-out image is off center by (%1,%2)").arg(shortest(ox), shortest(oy)));
        } else {
            fail(QStringLiteral("  12 zoom-outs did not make the image smaller than the canvas"));
        }
        canvas_->resetView();
    }

    // 7. The point panel's title row, in both layouts.
    const bool was3d = path_.is3D;
    // Switches the mode flag directly and lets updateModeUi arrange the panel. The same buttons
    // are looked up in both passes, so they have to move from one title row to the other.
    for (const bool threeD : {false, true}) {
        path_.is3D = threeD;
        canvas_->update();
        updateModeUi();
        QWidget* row = threeD ? header3dRow_ : header2dRow_;
        QLabel* title = threeD ? header3d_ : pointHeader_;
        const QString name = threeD ? QStringLiteral("3D waypoint") : QStringLiteral("2.5D Point");
        QList<QToolButton*> buttons;
        for (const char* tip : {"First point", "Previous point", "Next point", "Last point", "Delete the selected point"})
            buttons << buttonByTip(this, tr(tip));
        bool inRow = true;
        for (QToolButton* b : buttons) inRow = inRow && b && b->parentWidget() == row;
        if (!inRow) {
            fail(QStringLiteral("  a nav/delete button is not in the %1 title row").arg(name));
            continue;
        }
        // A row that was never shown has no settled geometry. Giving it its preferred size and
        // activating the layout makes the positions below meaningful.
        row->resize(row->sizeHint());
        if (row->layout()) row->layout()->activate();
        const int titleRight = title->geometry().x() + title->geometry().width();
        for (QToolButton* b : buttons) {
            if (b->geometry().x() < titleRight) {
                fail(QStringLiteral("  nav/delete is not right of the %1 title").arg(name));
                break;
            }
        }
        if (!(buttons[4]->geometry().x() > buttons[3]->geometry().x()))
            fail(QStringLiteral("  delete is not right of the nav buttons (%1)").arg(name));
    }
    path_.is3D = was3d;
    canvas_->update();
    updateModeUi();

    // 8. The New path drop-down beside its button.
    if (!newArrow_) {
        fail(QStringLiteral("  New path has no drop-down button"));
    } else {
        QWidget* holder = newArrow_->parentWidget();
        QToolButton* pair = nullptr;
        for (QToolButton* b : holder->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (b != newArrow_) {
                pair = b;
                break;
            }
        if (!pair) {
            fail(QStringLiteral("  the drop-down is not paired with a button"));
        } else if (newArrow_->parent() == pair) {
            fail(QStringLiteral("  the drop-down is a child of the New path button"));
        } else {
            // The pair is laid out by hand for the same reason as the title rows. Both buttons are
            // known by now not to be parent and child, so their rectangles can be compared.
            holder->resize(holder->sizeHint());
            if (holder->layout()) holder->layout()->activate();
            // The two must touch without sharing a pixel. QRect's right() is the last column
            // inside, so a button at 0 with width 30 ends at 29 and the arrow has to start at 30.
            if (newArrow_->geometry().intersects(pair->geometry()))
                fail(QStringLiteral("  the drop-down overlaps the New path button"));
            else if (newArrow_->geometry().left() != pair->geometry().right() + 1)
                fail(QStringLiteral("  the drop-down is not flush: button ends at %1, arrow starts at %2")
                         .arg(pair->geometry().right())
                         .arg(newArrow_->geometry().left()));
        }
        if (!newArrow_->styleSheet().contains(QLatin1String("QToolButton")))
            fail(QStringLiteral("  the drop-down does not use the shared toolbar button style"));
        if (newArrow_->icon().isNull()) fail(QStringLiteral("  the drop-down has no arrow icon"));
    }

    // 9. Aim crosshairs only in 3D.
    canvas_->resize(480, 320);
    // Sets the aim 0.6 units to the side of the start camera and first confirms that crosshairs
    // exist in 3D, so that finding none in 2.5D means something.
    cutToOne();
    f.start.posX = -0.3;
    f.start.lookX = 0.3;
    syncCanvasFrom3d();
    if (canvas_->lookTargets().empty())
        fail(QStringLiteral("  no aim crosshairs in 3D - the check below would pass for the wrong reason"));
    path_.is3D = false;
    canvas_->update();
    updateModeUi();
    if (!canvas_->lookTargets().empty())
        fail(QStringLiteral("  %1 aim crosshair(s) survived into 2.5D").arg(canvas_->lookTargets().size()));
    // Goes back to 3D and refills the canvas from the flight, which the following clicks depend
    // on.
    path_.is3D = true;
    updateModeUi();
    syncCanvasFrom3d();

    // 10. A click on a path line inserts a waypoint halfway.
    if (!hadWaypoints) {
        remark(report, QStringLiteral("  (no waypoints in this path - the segment insert is untested here)"));
    } else {
        // Places the two cameras level and far apart, with depths -0.9 and -0.1. A click halfway
        // should give a depth near -0.5, with 0.04 allowed either way.
        canvas_->resize(480, 320);
        cutToOne();
        f.waypoints[0].posX = 0.3;
        f.waypoints[0].posY = 0;
        f.waypoints[0].posZ = -0.1;
        f.start.posX = -0.3;
        f.start.posY = 0;
        f.start.posZ = -0.9;
        syncCanvasFrom3d();
        // Read before the click, because the insertion divides this leg's frames between two legs;
        // 61 could become 30 and 31, but the sum must stay 61.
        const int frames = f.waypoints[0].frames;
        const QPointF mid = (canvas_->pointToWidget(1) + canvas_->pointToWidget(0)) / 2.0;
        selftestClick(canvas_, mid);
        if (f.waypoints.size() != 2) {
            fail(QStringLiteral("  clicking a path line did not insert: %1 -> %2 waypoints").arg(1).arg(f.waypoints.size()));
        } else {
            // The new waypoint comes before the old one, so it takes index 0 and camera number 1,
            // and the old one moves to index 1.
            const qve::FlightWaypoint& added = f.waypoints[0];
            const qve::FlightWaypoint& after = f.waypoints[1];
            const double mean = (f.start.posZ + after.posZ) / 2.0;
            if (std::abs(added.posZ - mean) > 0.04)
                fail(QStringLiteral("  inserted depth %1, expected about %2 (ends %3 and %4)")
                         .arg(shortest(added.posZ), shortest(mean), shortest(f.start.posZ), shortest(after.posZ)));
            if (added.frames + after.frames != frames)
                fail(QStringLiteral("  frames not split: %1 + %2 != %3").arg(added.frames).arg(after.frames).arg(frames));
            if (added.frames < 1 || after.frames < 1) fail(QStringLiteral("  a split leg got zero frames"));
            if (path_.selectedCamera != 1)
                fail(QStringLiteral("  the new waypoint is not selected (sel = %1)").arg(path_.selectedCamera));
            // Takes the inserted waypoint out again, leaving a single one.
            deleteWaypoint(1);
        }
    }

    // 11. The canvas and the depth view share a splitter that keeps both.
    auto* splitter = qobject_cast<QSplitter*>(planView_->parentWidget());
    // A vertical splitter stacks its panes, and the depth view has to be its direct child.
    if (!splitter || splitter->orientation() != Qt::Vertical) {
        fail(QStringLiteral("  the depth view is not in a vertical splitter"));
    } else {
        if (splitter->indexOf(canvas_) < 0) fail(QStringLiteral("  the image canvas is not in that splitter"));
        // A pane can override the splitter's general setting, so both the setting and each pane
        // are asked.
        bool collapsible = splitter->childrenCollapsible();
        for (int i = 0; i < splitter->count(); ++i) collapsible = collapsible || splitter->isCollapsible(i);
        if (collapsible) fail(QStringLiteral("  the splitter can collapse a pane to nothing"));
        if (canvas_->minimumHeight() < 80 || planView_->minimumHeight() < 80)
            fail(QStringLiteral("  panes can shrink below readable: canvas %1, depth view %2")
                     .arg(canvas_->minimumHeight())
                     .arg(planView_->minimumHeight()));
    }

    // 12. The scene sliders set the model and repaint the depth view.
    planView_->resize(400, 200);
    struct SceneCase {
        const char* name;
        float* value;
        int first, second;
    };
    // Each case points at the float its slider should write. The slider counts hundredths, so 20
    // and 90 mean depths of 0.2 and 0.9.
    const SceneCase cases[2] = {{"Structure depth", &f.scene.depthScale, 20, 90},
                                {"Star depth", &f.scene.starDepthScale, 60, 200}};
    for (const SceneCase& c : cases) {
        const QString name = QLatin1String(c.name);
        QSlider* slider = sliderByLabel(sceneGroup_, tr(c.name));
        if (!slider) {
            fail(QStringLiteral("  %1 has no slider").arg(name));
            continue;
        }
        // Setting a first value gives a known start, whatever the document held, so the move to
        // the second is a real change. The picture taken in between shows the depth view at that
        // start.
        slider->setValue(c.first);
        const double before = *c.value;
        const QImage strip = planView_->grabPlanStrip();
        slider->setValue(c.second);
        const double now = *c.value;
        // The three tests go from cause to effect and only the first that fails is reported: the
        // model stayed the same, it got the wrong value, or the picture did not follow.
        if (std::abs(now - before) <= 1e-6) {
            fail(QStringLiteral("  moving %1 did not change the model (%2)").arg(name, shortest(now)));
        } else if (std::abs(now - c.second * 0.01) > 1e-4) {
            fail(QStringLiteral("  %1 slider at %2 set the model to %3, expected %4")
                     .arg(name)
                     .arg(c.second)
                     .arg(shortest(now), shortest(c.second * 0.01)));
        } else if (planView_->grabPlanStrip() == strip) {
            fail(QStringLiteral("  moving %1 did not repaint the depth view").arg(name));
        }
    }
    return failures;
}
