// The flyby editor as a user drives it, where an edit must land on the
// point the panel shows: Cancel on the replace question and the mouse moved
// on, Ctrl+click on the start point and then a panel edit, a panel edit of
// one field on a point whose values lie beyond the sliders, points clicked
// onto the image, lines the path cannot hold, and the window at its opening
// size in both themes (no text cut, no sideways scroll bar; screenshots).
#include "tests/editors/flyby_editor_fixture.h"

#include "animation/flyby_script.h"
#include "app/dialogs.h"
#include "app/theme_manager.h"
#include "editors/flyby_path_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>

namespace {

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

class FlybyJourneyTest : public FlybyEditorFixture {
public:
    void TearDown() override { ThemeManager::instance()->setModeTransient(1); }
    QSpinBox* hold() { return find<QSpinBox>("holdBox"); }
    FlybyPoint point(int i) const { return editor->canvas()->points().at(size_t(i)); }
};

const QString kUnheld = QStringLiteral(
    "path_start version=1 fps=24 x=3000 y=2000 zoom=1.000 ease=inout\n"
    "path_begin\n"
    "  waypoint x=1500 y=1000 move=flyin frames=60.5 zoom=2.000 warp=30 ease=inout hold=0\n"
    "  waypoint x=4500 y=1000 move=flyin frames=40 zoom=2.000 warp=30 ease=inout hold=0\n"
    "path_end\n");

// Cancel on the question asked at the first drag step ends the drag: the
// mouse moved on without a button moves nothing and asks nothing more.
TEST_F(FlybyJourneyTest, CancelOnTheReplaceQuestionEndsTheDrag) {
    open(kUnheld, true);
    show();
    const FlybyPoint before = point(2);
    ScriptedAnswerer answers;
    answers.push(Answer::chose(1));   // Cancel
    const QPoint from = pointAt(2);
    QTest::mousePress(editor->canvas(), Qt::LeftButton, {}, from);
    QTest::mouseMove(editor->canvas(), from + QPoint(40, 30));
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Replace the script?");
    EXPECT_EQ(point(2), before);
    // The question had the mouse: the release went elsewhere. Hovering on.
    for (int i = 1; i <= 3; ++i) {
        const QPointF to(from + QPoint(60 + 20 * i, 50));
        QMouseEvent hover(QEvent::MouseMove, to, to, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(editor->canvas(), &hover);
    }
    EXPECT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(point(2), before);
    EXPECT_TRUE(log.isEmpty()) << log.join(',').toStdString();
    EXPECT_EQ(editor->history().snapshot().script, kUnheld);
    // A release that does come afterwards adds no point either.
    QTest::mouseRelease(editor->canvas(), Qt::LeftButton, {}, from + QPoint(120, 50));
    EXPECT_EQ(editor->canvas()->points().size(), 3u);
    EXPECT_EQ(answers.asked().size(), 1);
}

// A point drag whose release never arrived stops at the first move
// without the button.
TEST_F(FlybyJourneyTest, MovesWithoutAHeldButtonNeverDrag) {
    open(kTenPoints);
    show();
    const QPoint from = pointAt(3);
    QTest::mousePress(editor->canvas(), Qt::LeftButton, {}, from);
    QTest::mouseMove(editor->canvas(), from + QPoint(20, 0));   // drags (the button is held)
    const double dragged = point(3).x;
    EXPECT_NE(dragged, 2000.0);   // moved from its place
    QMouseEvent hover(QEvent::MouseMove, QPointF(from + QPoint(80, 40)), QPointF(from + QPoint(80, 40)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(editor->canvas(), &hover);
    QApplication::sendEvent(editor->canvas(), &hover);
    EXPECT_DOUBLE_EQ(point(3).x, dragged);

}

// The depth view's camera drag, asked about at its first step (a flight
// that did not parse) and cancelled: the drag is over, later moves with
// the button still down move nothing and ask nothing.
TEST_F(FlybyJourneyTest, CancelOnTheReplaceQuestionEndsTheDepthViewDrag) {
    const QString broken = QStringLiteral("path_start version=1 mode=3d\npath_begin\n  waypoint pos=0,0,-1\npath_end\n");
    open(broken, true);
    show();
    QApplication::processEvents();
    FlybyPlanView* plan = editor->planView();
    ASSERT_TRUE(plan->isVisible());
    const qve::FlightWaypoint start = editor->document().flight.start;
    const QPoint at = plan->toWidget(start.posX, start.posZ).toPoint();
    ScriptedAnswerer answers;
    answers.push(Answer::chose(1));   // Cancel
    QTest::mousePress(plan, Qt::LeftButton, {}, at);
    QTest::mouseMove(plan, at + QPoint(15, 10));
    ASSERT_EQ(answers.asked().size(), 1);
    for (int i = 1; i <= 3; ++i) QTest::mouseMove(plan, at + QPoint(15 + 10 * i, 10 + 5 * i));
    QTest::mouseRelease(plan, Qt::LeftButton, {}, at + QPoint(50, 30));
    EXPECT_EQ(answers.asked().size(), 1);
    EXPECT_DOUBLE_EQ(editor->document().flight.start.posX, start.posX);
    EXPECT_DOUBLE_EQ(editor->document().flight.start.posZ, start.posZ);
    EXPECT_EQ(editor->history().snapshot().script, broken);
    EXPECT_TRUE(log.isEmpty()) << log.join(',').toStdString();
}

// Ctrl+click on the start point keeps the canvas selection and the panel
// on the same point: the next Hold edit lands on the point shown.
TEST_F(FlybyJourneyTest, CtrlClickOnTheStartPointKeepsSelectionAndPanelTogether) {
    open(kTenPoints);
    show();
    editor->canvas()->setSelected(3);
    ASSERT_TRUE(find<QLabel>("pointHeader")->text().startsWith("Point #4"));
    const FlybyPoint fourth = point(3);
    clickCanvas(pointAt(0), Qt::ControlModifier);
    EXPECT_EQ(editor->canvas()->points().size(), 10u);   // the start point stays
    EXPECT_EQ(editor->canvas()->selected(), 0);
    EXPECT_TRUE(find<QLabel>("pointHeader")->text().startsWith("Start point (#1)"))
        << find<QLabel>("pointHeader")->text().toStdString();
    hold()->setValue(7);
    EXPECT_EQ(point(0).hold, 7);
    EXPECT_DOUBLE_EQ(point(0).zoom, 1.0);   // not point #4's zoom
    EXPECT_EQ(point(3), fourth);
}

// One panel edit (Ease) on a point whose values lie beyond the sliders:
// only the ease changes, every other field keeps its value.
TEST_F(FlybyJourneyTest, APanelEditKeepsTheFieldsTheUserDidNotTouch) {
    open(QStringLiteral("path_start version=1 fps=24 x=3000 y=2000 zoom=1.000 ease=inout\n"
                        "path_begin\n"
                        "  waypoint x=3500 y=1500 move=flyin frames=5000 zoom=50.000 warp=150 ease=inout "
                        "hold=3000 sway_after=400\n"
                        "path_end\n"));
    editor->canvas()->setSelected(1);
    ScriptedAnswerer none;
    find<QComboBox>("easeBox")->setCurrentIndex(0);
    EXPECT_TRUE(none.asked().isEmpty());
    const FlybyPoint p = point(1);
    EXPECT_EQ(p.ease, 0);
    EXPECT_EQ(p.frames, 5000);
    EXPECT_DOUBLE_EQ(p.zoom, 50.0);
    EXPECT_EQ(p.warp, 150);
    EXPECT_EQ(p.hold, 3000);
    EXPECT_TRUE(p.sway_after.set);
    EXPECT_DOUBLE_EQ(p.sway_after.value, 400.0);
    ASSERT_FALSE(scripts.isEmpty());
    EXPECT_TRUE(scripts.last().contains("frames=5000 zoom=50.000 warp=150 ease=linear hold=3000 sway_after=400"))
        << scripts.last().toStdString();
    // A field the user does change is written (as the slider holds it).
    hold()->setValue(12);
    EXPECT_EQ(point(1).hold, 12);
    EXPECT_EQ(point(1).frames, 5000);
}

// Points clicked onto the image land where they were clicked, and the
// flyby passes through each of them.
TEST_F(FlybyJourneyTest, ClickedPointsLandWhereClickedAndTheFlybyPassesThem) {
    open(QString());
    show();
    const QPointF clicks[] = {{1500, 1200}, {4600, 900}, {4200, 3100}, {1000, 3300}};
    for (const QPointF& c : clicks) clickCanvas(imageAt(c.x(), c.y()));
    ASSERT_EQ(editor->canvas()->points().size(), 5u);
    const FlybyCanvas::Transform t = editor->canvas()->fitScale();
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const FlybyPoint p = point(i);
        const QPointF drawn = editor->canvas()->pointToWidget(i);
        // Where it is drawn is where it was clicked (to the click's pixel).
        EXPECT_NEAR(drawn.x(), p.x * t.scale + t.offsetX, 1e-6);
        EXPECT_NEAR(drawn.y(), p.y * t.scale + t.offsetY, 1e-6);
        EXPECT_NEAR(p.x, clicks[i - 1].x(), 1.0 / t.scale + 1e-6);
        EXPECT_NEAR(p.y, clicks[i - 1].y(), 1.0 / t.scale + 1e-6);
        EXPECT_GT(flybyZoomInForce(editor->canvas()->points(), i), 1.0);
    }
    ASSERT_FALSE(scripts.isEmpty());
    const QString script = scripts.last();
    std::vector<qve::QVFlybyError> errors;
    const qve::QVFlybyProgram program =
        qve::QVFlybyScript::Compile(script.toStdString(), 6000, 4000, 24, errors, 12, -1, 0, 0);
    ASSERT_TRUE(program.ok) << script.toStdString();
    for (int i = 1; i <= 4; ++i) {
        const FlybyFrame* last = nullptr;
        for (const FlybyFrame& f : program.frames)
            if (f.waypoint == i + 1) last = &f;
        ASSERT_TRUE(last) << i;
        EXPECT_NEAR(last->x, std::round(point(i).x), 0.51) << i << "\n" << script.toStdString();
        EXPECT_NEAR(last->y, std::round(point(i).y), 0.51) << i << "\n" << script.toStdString();
    }
}

// A script with path_start and waypoints but no path_begin: the code after
// the waypoints is kept behind the block; a line inside a block is named
// in the question asked before an edit would drop it.
TEST_F(FlybyJourneyTest, LinesThePathCannotHoldAreKeptOrNamed) {
    const QString noBegin = QStringLiteral(
        "path_start version=1 fps=24 x=3000 y=2000 zoom=1.000 ease=inout\n"
        "  waypoint x=3500 y=1500 move=flyin frames=30 zoom=2.000 warp=30 ease=inout hold=0\n"
        "zoom 2 30\n"
        "moveto 5 5 20\n");
    open(noBegin, true);
    EXPECT_TRUE(editor->history().keptTextNote().isEmpty());
    EXPECT_EQ(editor->document().afterCode, "zoom 2 30\nmoveto 5 5 20");
    EXPECT_EQ(editor->canvas()->points().size(), 2u);

    const QString inside = QStringLiteral(
        "path_start version=1 fps=24 x=3000 y=2000 zoom=1.000 ease=inout\n"
        "path_begin\n"
        "  # slow here\n"
        "  waypoint x=3500 y=1500 move=flyin frames=30 zoom=2.000 warp=30 ease=inout hold=0\n"
        "  zoom 3 10\n"
        "path_end\n");
    open(inside, true);
    EXPECT_EQ(editor->scriptForEditor(), inside);   // handed back as read
    ScriptedAnswerer answers;
    answers.push(Answer::chose(1));
    hold()->setValue(hold()->value() + 1);
    ASSERT_EQ(answers.asked().size(), 1);
    const Dialogs::Request& q = answers.asked()[0];
    EXPECT_EQ(q.text, "This script holds lines the path editor cannot keep.");
    EXPECT_TRUE(q.informativeText.contains("Line 3: the line \"# slow here\"")) << q.informativeText.toStdString();
    EXPECT_TRUE(q.informativeText.contains("Line 5: the line \"zoom 3 10\"")) << q.informativeText.toStdString();
    EXPECT_EQ(editor->history().snapshot().script, inside);
}

// The window at its opening size, in the light and the dark theme: every
// one-line text is as wide as it needs, the side panel has no sideways
// scroll bar, in 2.5D and in 3D.
TEST_F(FlybyJourneyTest, TheWindowOpensWithEveryTextWhole) {
    struct Layout {
        const char* name;
        QString script;
        int selected;
    };
    const Layout layouts[] = {{"2d", kTenPoints, 3}, {"3d", flightScript(twoWaypointFlight()), 1}};
    for (int mode : {1, 2}) {
        ThemeManager::instance()->setModeTransient(mode);
        for (const Layout& l : layouts) {
            SCOPED_TRACE(std::string(l.name) + (mode == 1 ? " light" : " dark"));
            makeEditor();
            open(l.script);
            editor->canvas()->setSelected(l.selected);
            show();
            QApplication::processEvents();
            EXPECT_GE(editor->width(), editor->minimumSizeHint().width());
            for (QLabel* label : editor->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->wordWrap()) continue;
                EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
            }
            for (QWidget* w : editor->findChildren<QWidget*>()) {
                if (!w->isVisible() || !(qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)))
                    continue;
                EXPECT_LE(w->sizeHint().width(), w->width()) << w->objectName().toStdString();
            }
            auto* scroll = editor->findChild<QScrollArea*>();
            ASSERT_TRUE(scroll);
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
            EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
            editor->grab().save(screenshotPath(QStringLiteral("flyby_editor_opening_%1_%2.png")
                                                   .arg(QLatin1String(l.name))
                                                   .arg(mode == 1 ? "light" : "dark")));
        }
    }
}

}  // namespace
