// The flyby canvas offscreen, driven by QTest mouse strokes at positions the
// canvas itself reports (point positions, frame boxes, the image
// transform): adding, inserting, deleting and dragging 2.5D points, the
// frame box handles and the sway arrows, the 3D requests, view zoom and
// the wheel, over a 6000 x 4000 backdrop.
#include "editors/flyby_canvas.h"

#include "app/theme_manager.h"
#include "tests/app/app_test_support.h"
#include "tests/editors/flyby_backdrop_fixture.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using flybyfixture::kH;
using flybyfixture::kW;

// A night-sky-like backdrop, made once for the whole program.
const QImage& backdrop() {
    // The static local runs the drawing once, on the first call, and later calls hand out a
    // reference to the same image.
    static const QImage img = [] {
        QImage i = flybyfixture::nightGradient();
        QPainter p(&i);
        p.setPen(Qt::NoPen);
        // The dots are placed by arithmetic rather than a random generator, so the picture is the
        // same in every run. On a 6000 x 4000 image k = 1 gives the centre (7919 % 6000, 104729 %
        // 4000) = (1919, 729) and a radius of 7.
        for (int k = 0; k < 400; ++k) {
            p.setBrush(QColor(200 + k % 55, 200, 255 - k % 40));
            p.drawEllipse(QPointF((k * 7919) % kW, (k * 104729) % kH), 6 + k % 9, 6 + k % 9);
        }
        return i;
    }();
    return img;
}

// Fields other than these four keep their defaults, which matters where a whole point is compared
// with ==.
FlybyPoint pt(double x, double y, int move, double zoom) {
    FlybyPoint p;
    p.x = x;
    p.y = y;
    p.move = move;
    p.zoom = zoom;
    return p;
}

// Start, a fly-in, a fly-to: every box a quarter of the image wide, so the
// points sit at their own positions.
std::vector<FlybyPoint> threePoints() {
    // At zoom 4 a box is 1500 x 1000 image px, so the one around (4500, 3000) spans 3750 to 5250
    // and 2500 to 3500, inside the image. Segment 0 is level and segment 1 upright, so a click on
    // a segment's middle leaves one coordinate exactly known.
    return {pt(1500, 1000, FlybyPointStay, 4.0), pt(4500, 1000, FlybyPointFlyIn, 4.0),
            pt(4500, 3000, FlybyPointFlyTo, 4.0)};
}

// QTest takes whole pixels. At a scale of 0.15 one widget pixel is about 6.7 image px, so rounding
// can shift an image position by some 3.3 px, which is what the tolerances of 4 and 7 in the
// tables leave room for.
QPoint at(const QPointF& p) { return p.toPoint(); }

// Fixture with a shown canvas and mouse helpers in widget coordinates. Its members are public
// because the table rows act on it from lambdas that are not members.
class Canvas : public ::testing::Test {
public:
    void SetUp() override {
        // The same 3:2 shape as the 6000 x 4000 image, so the image can fill the widget at 900 /
        // 6000 = 600 / 4000 = 0.15 on both axes.
        canvas.resize(900, 600);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.setImage(backdrop(), kW, kH);
    }
    // Replaces points and selection together, which is how table rows sharing one canvas start
    // from a known state.
    void setPath(const std::vector<FlybyPoint>& pts, int selected) {
        canvas.setPointList({pts, selected});
    }
    // Scales first and then adds the offset. At scale 0.15 without an offset, image point (3000,
    // 3700) lands on widget pixel (450, 555).
    QPointF imageToWidget(double x, double y) const {
        const FlybyCanvas::Transform t = canvas.fitScale();
        return {x * t.scale + t.offsetX, y * t.scale + t.offsetY};
    }
    void press(const QPointF& p, Qt::KeyboardModifiers m = {}) { QTest::mousePress(&canvas, Qt::LeftButton, m, at(p)); }
    void move(const QPointF& p) { QTest::mouseMove(&canvas, at(p)); }
    void release(const QPointF& p, Qt::KeyboardModifiers m = {}) {
        QTest::mouseRelease(&canvas, Qt::LeftButton, m, at(p));
    }
    // A stroke that ends where it began sends no move event, so it is a plain click. Otherwise
    // there is exactly one move, which keeps the signal counts in the tables predictable.
    void stroke(const QPointF& from, const QPointF& to, Qt::KeyboardModifiers m = {}) {
        press(from, m);
        if (to != from) move(to);
        release(to, m);
    }

    FlybyCanvas canvas;
};

// One gesture per row on the three-point path (or the lone start point):
// what the list holds afterwards and how many signals it took.
struct Gesture {
    const char* name;
    // Keeps the first of the three points only, for the case where a new point follows the start
    // point.
    bool loneStart;
    int selected;
    // Takes the base class, but Gestures::run passes itself, so a row may cast back to Gestures to
    // reach empty().
    std::function<void(Canvas&)> act;
    // An ASSERT inside this function leaves just the function, so run() still compares the
    // selection and the signal counts afterwards.
    std::function<void(const std::vector<FlybyPoint>&)> check;
    int selectedAfter;
    int modelSignals;
    int selectionSignals;
};

class Gestures : public Canvas {
public:
    // Runs one row: path, spies, gesture, then the checks. The spies are made after setPath, so
    // signals from setting up the row are not counted.
    void run(const Gesture& g) {
        SCOPED_TRACE(g.name);
        setPath(g.loneStart ? std::vector<FlybyPoint>{threePoints()[0]} : threePoints(), g.selected);
        QSignalSpy model(&canvas, &FlybyCanvas::modelChanged);
        QSignalSpy sel(&canvas, &FlybyCanvas::selectionChanged);
        g.act(*this);
        g.check(canvas.points());
        EXPECT_EQ(canvas.selected(), g.selectedAfter);
        EXPECT_EQ(model.count(), g.modelSignals);
        EXPECT_EQ(sel.count(), g.selectionSignals);
    }
    // Empty image space far from every point, segment and handle.
    QPointF empty() const { return imageToWidget(1500, 3000); }
};

// Rows run one after another on the same canvas, and each is independent because run() sets the
// path anew. The three numbers closing a row are the selection afterwards, the model signals and
// the selection signals.
TEST_F(Gestures, TwoAndAHalfDTable) {
    const std::vector<FlybyPoint> three = threePoints();
    const std::vector<Gesture> table = {
        {"a click that moved 2 px appends a copy of the last point", false, 2,
         [](Canvas& c) {
             auto* g = static_cast<Gestures*>(&c);
             g->stroke(g->empty(), g->empty() + QPointF(2, 0));
         },
         [&](const std::vector<FlybyPoint>& p) {
             ASSERT_EQ(p.size(), 4u);
             // The new point is the last one moved to the press position. Image (1500, 3000) is
             // widget pixel (225, 450) at scale 0.15, so rounding loses nothing and the whole
             // point can be compared exactly.
             FlybyPoint want = three[2];
             want.x = 1500;
             want.y = 3000;
             EXPECT_EQ(p[3], want);   // at the press, not the release
         },
         3, 1, 1},
        {"a press that moved 3 px adds nothing", false, 2,
         [](Canvas& c) {
             auto* g = static_cast<Gestures*>(&c);
             // Three pixels is where a press stops being a click. This one hit no point or handle,
             // so there is nothing to drag either, and neither signal fires.
             g->stroke(g->empty(), g->empty() + QPointF(3, 0));
         },
         [&](const std::vector<FlybyPoint>& p) { EXPECT_EQ(p, three); }, 2, 0, 0},
        {"after the lone start point: flyin and 60 frames", true, 0,
         [](Canvas& c) {
             auto* g = static_cast<Gestures*>(&c);
             g->stroke(g->empty(), g->empty());
         },
         [&](const std::vector<FlybyPoint>& p) {
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(p[1].move, FlybyPointFlyIn);
             EXPECT_EQ(p[1].frames, 60);
             EXPECT_DOUBLE_EQ(p[1].zoom, 4.0);   // the rest copied from the start point
         },
         1, 1, 1},
        {"on segment 0 the default point", false, 0,
         [](Canvas& c) {
             // Halfway between (1500, 1000) and (4500, 1000), so the insert belongs at (3000,
             // 1000), between points 0 and 1.
             const QPointF m = (c.canvas.pointToWidget(0) + c.canvas.pointToWidget(1)) / 2.0;
             static_cast<Gestures*>(&c)->stroke(m, m);
         },
         [&](const std::vector<FlybyPoint>& p) {
             ASSERT_EQ(p.size(), 4u);
             // Starts from a default point, not a copy: an insert on the first segment does not
             // take over the start point's values.
             FlybyPoint want;
             want.x = 3000;
             want.y = 1000;
             EXPECT_NEAR(p[1].x, 3000, 4);
             // The position was checked with a tolerance above. Taking the actual x over lets the
             // comparison below be exact for the remaining fields.
             want.x = p[1].x;
             // Zoom 1.5 would make its box 2667 px high, more than twice
             // the 1000 px above it: zoomed in until the box fits there.
             want.zoom = 2.0;
             EXPECT_EQ(p[1], want);
             EXPECT_EQ(p[2], three[1]);
         },
         1, 1, 1},
        {"on segment 1 a copy of the point before it", false, 0,
         [](Canvas& c) {
             const QPointF m = (c.canvas.pointToWidget(1) + c.canvas.pointToWidget(2)) / 2.0;
             static_cast<Gestures*>(&c)->stroke(m, m);
         },
         [&](const std::vector<FlybyPoint>& p) {
             ASSERT_EQ(p.size(), 4u);
             // Here the insert does copy its predecessor, so it keeps fly-in and zoom 4. Segment 1
             // runs upright at x = 4500, and therefore just y needs to be taken over from the
             // result.
             FlybyPoint want = three[1];
             want.y = p[2].y;
             EXPECT_NEAR(p[2].y, 2000, 4);
             EXPECT_EQ(p[2], want);
         },
         2, 1, 1},
        {"Ctrl+click never deletes the start point", false, 2,
         [](Canvas& c) {
             // The start point survives, but the click still selects it: the selection goes from 2
             // to 0 with one selection signal and no model signal.
             static_cast<Gestures*>(&c)->stroke(c.canvas.pointToWidget(0), c.canvas.pointToWidget(0),
                                                Qt::ControlModifier);
         },
         [&](const std::vector<FlybyPoint>& p) { EXPECT_EQ(p, three); }, 0, 0, 1},   // the panel follows
        {"Ctrl+click deletes a waypoint", false, 0,
         [](Canvas& c) {
             // The last point goes while point 0 is selected. Two points remain, and the selection
             // ends on index 1, the new last one.
             static_cast<Gestures*>(&c)->stroke(c.canvas.pointToWidget(2), c.canvas.pointToWidget(2),
                                                Qt::ControlModifier);
         },
         [&](const std::vector<FlybyPoint>& p) {
             EXPECT_EQ(p, std::vector<FlybyPoint>(three.begin(), three.begin() + 2));
         },
         1, 1, 1},
        {"Del never deletes the start point", false, 0,
         [](Canvas& c) { QTest::keyClick(&c.canvas, Qt::Key_Delete); },
         [&](const std::vector<FlybyPoint>& p) { EXPECT_EQ(p, three); }, 0, 0, 0},
        {"Del deletes the selected waypoint", false, 1,
         [](Canvas& c) { QTest::keyClick(&c.canvas, Qt::Key_Delete); },
         [&](const std::vector<FlybyPoint>& p) {
             // The old point 2 slides down into index 1, so the selection index stays 1 but now
             // means another point.
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(p[1], three[2]);
         },
         1, 1, 1},
        {"a drag stops at the image border", false, 0,
         [](Canvas& c) {
             auto* g = static_cast<Gestures*>(&c);
             // Point 1 sits at about widget (675, 150). The drag ends near (1275, -250), outside
             // the widget on two sides, and the point must stop at the image corner (6000, 0).
             const QPointF from = c.canvas.pointToWidget(1);
             g->press(from);
             g->move(from + QPointF(1, 1));                  // under 3 px: no drag yet
             g->move(from + QPointF(600, -400));              // far beyond the top right
             g->release(from + QPointF(600, -400));
         },
         [&](const std::vector<FlybyPoint>& p) {
             EXPECT_DOUBLE_EQ(p[1].x, kW);
             EXPECT_DOUBLE_EQ(p[1].y, 0.0);
             EXPECT_EQ(p[0], three[0]);
         },
         1, 1, 2},   // selecting point 1, then one drag step
    };
    for (const Gesture& g : table) run(g);
}

// Drags the right and the bottom edge handle of a frame box to both zoom limits. It also pins the
// change of move type: a type that carries no zoom becomes one that does, move-to and fly-to
// turning into fly-in and stay into zoom-to, while the start point keeps its type.
TEST_F(Canvas, FrameEdgeHandleZoomAndMoveTable) {
    struct Row {
        int point;
        int move;
        // Zero puts the cursor on the centre, which would shrink the box to nothing and so ends at
        // the largest zoom, 32. A distance of 20000 asks for a huge box and ends at the smallest,
        // 0.05.
        double outward;   // cursor distance from the box centre, widget px
        double zoom;
        int moveAfter;
    };
    const Row rows[] = {
        {2, FlybyPointMoveTo, 0, 32.0, FlybyPointFlyIn},     {2, FlybyPointFlyTo, 0, 32.0, FlybyPointFlyIn},
        {2, FlybyPointStay, 0, 32.0, FlybyPointZoomTo},      {2, FlybyPointFlyIn, 0, 32.0, FlybyPointFlyIn},
        {2, FlybyPointZoomTo, 20000, 0.05, FlybyPointZoomTo}, {2, FlybyPointMoveTo, 20000, 0.05, FlybyPointFlyIn},
        {0, FlybyPointStay, 0, 32.0, FlybyPointStay},        {0, FlybyPointStay, 20000, 0.05, FlybyPointStay},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "point " << r.point << " move " << r.move << " out " << r.outward);
        std::vector<FlybyPoint> pts = threePoints();
        pts[r.point].move = r.move;
        setPath(pts, r.point);
        const auto box = canvas.frameBox(r.point);
        ASSERT_TRUE(box);
        for (int axis = 0; axis < 2; ++axis) {
            // The first axis has changed the zoom and perhaps the move type, so the path is set
            // again. That also keeps the box measured before the loop valid for the second axis.
            setPath(pts, r.point);
            const QPointF dir = axis == 0 ? QPointF(1, 0) : QPointF(0, 1);
            // The middle of the right edge, then of the bottom edge. No point in this path has a
            // roll, so the box is upright and no rotation is needed.
            const QPointF handle = box->centre + QPointF(dir.x() * box->halfWidth, dir.y() * box->halfHeight);
            QSignalSpy model(&canvas, &FlybyCanvas::modelChanged);
            QSignalSpy sel(&canvas, &FlybyCanvas::selectionChanged);
            press(handle);
            move(box->centre + dir * r.outward);
            release(box->centre + dir * r.outward);
            EXPECT_DOUBLE_EQ(canvas.points()[r.point].zoom, r.zoom);
            EXPECT_EQ(canvas.points()[r.point].move, r.moveAfter);
            EXPECT_EQ(model.count(), 2);   // the step and the release
            // The point was selected before the press, so these signals do not stand for a change
            // of index; the selection signal accompanies the edit as well.
            EXPECT_EQ(sel.count(), 2);
        }
    }
}

// Drags a box corner around the centre and compares the roll. Starting at 300, a turn of 90 would
// give 390 and is held at 360; starting at -340, a turn of -90 is held at -360.
TEST_F(Canvas, FrameCornerTurnsAtMostHalfATurnWithinLimits) {
    struct Row {
        double rollBefore;
        std::vector<double> turns;   // cursor angles about the centre, degrees from the press
        double rollAfter;
    };
    const Row rows[] = {
        {0, {40}, 40},
        {0, {-60}, -60},
        {0, {90, 170, 190}, -170},   // past half a turn the drag wraps round
        {300, {90}, 360},            // limited
        {-340, {-90}, -360},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rollBefore);
        std::vector<FlybyPoint> pts = threePoints();
        pts[1].roll = {true, r.rollBefore};
        setPath(pts, 1);
        const auto box = canvas.frameBox(1);
        ASSERT_TRUE(box);
        // The corner (w, h), rotated by the box roll.
        const double c = std::cos(box->roll), s = std::sin(box->roll);
        // Rotates (halfWidth, halfHeight) by the roll the box already has, so that the press meets
        // the corner where it is drawn, for example with a roll of 300 degrees.
        const QPointF rel(box->halfWidth * c - box->halfHeight * s, box->halfWidth * s + box->halfHeight * c);
        const QPointF corner = box->centre + rel;
        press(corner);
        for (double t : r.turns) {
            const double a = t * std::numbers::pi / 180.0;
            // Turns the press offset by t around the centre at a constant distance. The angles
            // count from the press, not from the previous step.
            move(box->centre + QPointF(rel.x() * std::cos(a) - rel.y() * std::sin(a),
                                       rel.x() * std::sin(a) + rel.y() * std::cos(a)));
            // Checked after each step, since the limit has to hold during the drag and not just at
            // its end.
            EXPECT_GE(canvas.points()[1].roll.value, -360.0);
            EXPECT_LE(canvas.points()[1].roll.value, 360.0);
        }
        // The release is sent at the starting corner, away from the last cursor position, yet the
        // roll reached by the last move has to stand.
        release(corner);
        EXPECT_TRUE(canvas.points()[1].roll.set);
        // Press and move positions are rounded to whole pixels, which shifts the measured angle by
        // a fraction of a degree.
        EXPECT_NEAR(canvas.points()[1].roll.value, r.rollAfter, 0.6);
    }
}

// Drags an arrow tip and checks which pair of values is written. The amplitude follows from the
// distance as (distance - 12) / 2, held to 0 to 20: 32 px gives 10, 22 px gives 5, 60 px would
// give 24 and becomes 20, and 8 px gives 0.
TEST_F(Canvas, SwayArrowsTable) {
    canvas.setShowWiggle(true);
    canvas.setWiggle(30.0, 10.0);
    struct Row {
        const char* name;
        int point;
        bool beforeArrow;
        // Which end of the arrow is grabbed. The end at -1 points the opposite way, so a cursor
        // direction of 45 degrees there means an angle of 225.
        int side;
        double distance;   // cursor distance from the point, widget px
        double angle;      // cursor direction (widget, degrees)
        double amp;
        double wantAngle;
        // The start point stores its sway in the before pair, even though its row drags the after
        // arrow.
        bool writesBefore;
    };
    const Row rows[] = {
        {"after arrow closer than 12 px", 1, false, 1, 8, 90, 0, 90, false},
        {"after arrow 52 px out", 1, false, 1, 52, 90, 20, 90, false},
        {"after arrow far out", 1, false, -1, 300, 45, 20, 225, false},
        {"after arrow 32 px", 1, false, 1, 32, 120, 10, 120, false},
        {"before arrow", 1, true, 1, 60, 10, 20, 10, true},
        {"start point", 0, false, 1, 22, 200, 5, 200, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<FlybyPoint> pts = threePoints();
        pts[1].sway_after = {true, 90.0};   // the after pair apart from the before pair
        pts[1].amp_after = {true, 5.0};
        setPath(pts, r.point);
        const FlybySwayInForce s = flybySwayInForce(pts, r.point, r.beforeArrow, 30.0, 10.0);
        const double a = s.angle * std::numbers::pi / 180.0;
        // The drawn half-length for an amplitude: 2 px per unit plus 12. The after pair of point 1
        // has amplitude 5 and so a tip 22 px out; with the wiggle amplitude of 10 it is 32 px.
        const double len = std::min(std::max(s.amplitude, 0.0), 20.0) * 2 + 12;
        const QPointF pos = canvas.pointToWidget(r.point);
        const QPointF tip = pos + QPointF(std::cos(a), std::sin(a)) * (r.side * len);
        const double b = r.angle * std::numbers::pi / 180.0;
        const QPointF to = pos + QPointF(std::cos(b), std::sin(b)) * r.distance;
        QSignalSpy model(&canvas, &FlybyCanvas::modelChanged);
        press(tip);
        move(to);
        release(to);
        EXPECT_EQ(model.count(), 2);   // the step and the release
        const FlybyPoint& p = canvas.points()[r.point];
        const FlybyOptional& angle = r.writesBefore ? p.sway_before : p.sway_after;
        const FlybyOptional& amp = r.writesBefore ? p.amp_before : p.amp_after;
        EXPECT_TRUE(angle.set && amp.set);
        EXPECT_NEAR(amp.value, r.amp, 0.6);
        // At amplitude 0 the angle is left unchecked, so the 90 in the first row is not compared.
        if (r.amp > 0) EXPECT_NEAR(angle.value, r.wantAngle, 2.0);
        // The other pair is untouched.
        const FlybyPoint& was = pts[r.point];
        if (r.writesBefore) EXPECT_EQ(p.sway_after, was.sway_after);
        else EXPECT_EQ(p.sway_before, was.sway_before);
    }
}

// Checks which earlier point supplies each value at a given index. Fields hold numbers even where
// the move type does not use them, and such numbers must not count.
TEST(FlybyValuesInForce, SmallPath) {
    std::vector<FlybyPoint> p(5);
    p[0] = pt(0, 0, FlybyPointStay, 1.2);
    p[0].roll = {true, 10};
    p[0].sway_before = {true, 45};
    p[0].amp_before = {true, 3};
    p[1] = pt(0, 0, FlybyPointMoveTo, 3.0);   // no zoom, no warp
    // A move-to ignores its warp and its zoom, so index 1 still reads zoom 1.2 from the start
    // point and warp 0.
    p[1].warp = 80;
    p[2] = pt(0, 0, FlybyPointFlyTo, 4.0);    // warp, no zoom
    p[2].warp = 50;
    p[2].roll = {true, -20};
    p[2].sway_after = {true, 90};
    p[3] = pt(0, 0, FlybyPointZoomTo, 2.5);   // zoom, no warp
    // A before value holds just for the way into its own point: index 3 reads 7 before arrival,
    // while index 4 reads the after value 9.
    p[3].amp_before = {true, 7};
    p[3].amp_after = {true, 9};
    p[4] = pt(0, 0, FlybyPointFlyIn, 6.0);
    p[4].warp = 10;
    struct Row {
        int i;
        double zoom, warp, roll, afterAngle, afterAmp, beforeAngle, beforeAmp;
    };
    // Warp is stored in percent and read as a fraction, 50 giving 0.5. At index 2 the fly-to
    // brings its own warp but keeps zoom 1.2. Its after angle of 90 is in force from there on,
    // while its amplitude 3 still comes from the start point.
    const Row rows[] = {
        {0, 1.2, 0.0, 10, 45, 3, 45, 3},      {1, 1.2, 0.0, 10, 45, 3, 45, 3},
        {2, 1.2, 0.5, -20, 90, 3, 45, 3},     {3, 2.5, 0.5, -20, 90, 9, 90, 7},
        {4, 6.0, 0.1, -20, 90, 9, 90, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.i);
        EXPECT_DOUBLE_EQ(flybyZoomInForce(p, r.i), r.zoom);
        EXPECT_DOUBLE_EQ(flybyWarpInForce(p, r.i), r.warp);
        EXPECT_DOUBLE_EQ(flybyRollInForce(p, r.i), r.roll);
        const FlybySwayInForce after = flybySwayInForce(p, r.i, false, 0, 0);
        const FlybySwayInForce before = flybySwayInForce(p, r.i, true, 0, 0);
        EXPECT_DOUBLE_EQ(after.angle, r.afterAngle);
        EXPECT_DOUBLE_EQ(after.amplitude, r.afterAmp);
        EXPECT_DOUBLE_EQ(before.angle, r.beforeAngle);
        EXPECT_DOUBLE_EQ(before.amplitude, r.beforeAmp);
    }
    // Without anything set the wiggle values are in force; an empty path zooms 1.
    const std::vector<FlybyPoint> plain(2);
    EXPECT_DOUBLE_EQ(flybySwayInForce(plain, 1, false, 33, 4).angle, 33);
    EXPECT_DOUBLE_EQ(flybySwayInForce(plain, 1, true, 33, 4).amplitude, 4);
    // Index 0 of an empty path is a permitted call and must not read an element.
    EXPECT_DOUBLE_EQ(flybyZoomInForce({}, 0), 1.0);
}

// 3D: the canvas asks, the editor changes the flight.
class Canvas3D : public Canvas {
public:
    // The base class sets size and image first. The mode is then switched before the points and
    // look targets are given, since a switch to 2D drops the targets.
    void SetUp() override {
        Canvas::SetUp();
        FlybyPath path;
        path.is3D = true;
        qve::FlightPath& f = path.flight;
        f.start.posX = -0.4;
        f.start.posY = -0.2;
        f.start.fov = 20;
        f.start.lookX = -0.4;
        f.start.lookY = 0.3;
        // Both waypoints copy the start camera and differ in x alone. The look target lies 0.1 to
        // the left of its camera, so a press can hit one without the other.
        for (double x : {0.1, 0.5}) {
            qve::FlightWaypoint w = f.start;
            w.posX = x;
            w.lookX = x - 0.1;
            f.waypoints.push_back(w);
        }
        path.selectedCamera = 0;
        FlybyPointList list;
        std::vector<QPointF> targets;
        flightToCanvas(path, kW, kH, list, targets);
        canvas.setMode2D(false);
        canvas.setPointList(list);
        canvas.setLookTargets(targets);
    }
    QPointF emptySpace() const { return imageToWidget(3000, 3700); }
};

// Counts five signals per gesture. Adding, inserting, aiming and deleting leave the canvas's own
// points as they were and just send a request; moving a camera is the gesture that changes them
// directly.
TEST_F(Canvas3D, RequestsTable) {
    struct Row {
        const char* name;
        std::function<void(Canvas3D&)> act;
        int adds, inserts, aims, deletes, models;
    };
    const Row rows[] = {
        {"empty space asks for a waypoint", [](Canvas3D& c) { c.stroke(c.emptySpace(), c.emptySpace()); }, 1, 0, 0,
         0, 0},
        {"a segment asks for an insert",
         [](Canvas3D& c) {
             const QPointF a = c.canvas.pointToWidget(0), b = c.canvas.pointToWidget(1);
             c.stroke(a + (b - a) * 0.25, a + (b - a) * 0.25);
         },
         0, 1, 0, 0, 0},
        {"Alt+click aims", [](Canvas3D& c) { c.stroke(c.emptySpace(), c.emptySpace(), Qt::AltModifier); }, 0, 0, 1,
         0, 0},
        {"dragging the look target aims at every step",
         [](Canvas3D& c) {
             const QPointF t = c.imageToWidget(c.canvas.lookTargets()[0].x(), c.canvas.lookTargets()[0].y());
             c.press(t);
             c.move(t + QPointF(20, 0));
             // Two moves give two aim requests, so neither the press nor the release sends one of
             // its own.
             c.move(t + QPointF(40, 5));
             c.release(t + QPointF(40, 5));
         },
         0, 0, 2, 0, 0},
        {"Ctrl+click deletes", [](Canvas3D& c) {
             c.stroke(c.canvas.pointToWidget(2), c.canvas.pointToWidget(2), Qt::ControlModifier);
         }, 0, 0, 0, 1, 0},
        {"Del deletes the selection", [](Canvas3D& c) { QTest::keyClick(&c.canvas, Qt::Key_Delete); }, 0, 0, 0, 1, 0},
        {"dragging a camera moves it",
         [](Canvas3D& c) {
             const QPointF p = c.canvas.pointToWidget(1);
             c.press(p);
             c.move(p + QPointF(0, 30));
             c.release(p + QPointF(0, 30));
         },
         0, 0, 0, 0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Run again for each row because the camera drag changes the points. The selection is set
        // before the spies exist and is not counted.
        SetUp();
        canvas.setSelected(0);
        QSignalSpy add(&canvas, &FlybyCanvas::pointAddRequested);
        QSignalSpy ins(&canvas, &FlybyCanvas::segmentInsertRequested);
        QSignalSpy aim(&canvas, &FlybyCanvas::aimMoveRequested);
        QSignalSpy del(&canvas, &FlybyCanvas::pointDeleteRequested);
        QSignalSpy model(&canvas, &FlybyCanvas::modelChanged);
        const std::vector<FlybyPoint> before = canvas.points();
        r.act(*this);
        EXPECT_EQ(add.count(), r.adds);
        EXPECT_EQ(ins.count(), r.inserts);
        EXPECT_EQ(aim.count(), r.aims);
        EXPECT_EQ(del.count(), r.deletes);
        EXPECT_EQ(model.count(), r.models);
        if (r.models == 0) EXPECT_EQ(canvas.points(), before);   // the canvas only asked
        if (add.count()) {
            EXPECT_NEAR(add[0][0].toDouble(), 3000, 7);
            EXPECT_NEAR(add[0][1].toDouble(), 3700, 7);
        }
        if (ins.count()) {
            EXPECT_EQ(ins[0][0].toInt(), 0);
            EXPECT_NEAR(ins[0][1].toDouble(), 0.25, 0.02);
        }
        // The first letter of the row name picks the expected index: "Del ..." deletes the
        // selected camera 0, "Ctrl+click ..." the clicked camera 2. A renamed row has to keep
        // this. The request goes out even for the start camera.
        if (del.count()) EXPECT_EQ(del[0][0].toInt(), r.name[0] == 'D' ? 0 : 2);
    }
}

TEST_F(Canvas, ZoomLimitsAndTheImagePointUnderTheCursor) {
    const QPointF cursor = imageToWidget(4200, 1300);
    struct Row {
        double factor;
        int times;
        double zoom;
    };
    // The rows build on each other: 1 becomes 2, forty steps of 1.25 end at 16, three halvings
    // lead back to 2, and sixty steps of 0.8 end at 0.1.
    const Row rows[] = {{2.0, 1, 2.0}, {1.25, 40, 16.0}, {0.5, 3, 2.0}, {0.8, 60, 0.1}};
    double z = 1.0;
    for (const Row& r : rows) {
        for (int i = 0; i < r.times; ++i) {
            const QPointF under = canvas.widgetToImage(cursor);
            canvas.zoomAt(r.factor, cursor);
            // Limited after each step, as the canvas does. Multiplying first and limiting at the
            // end would give other values once a limit has been met.
            z = std::max(std::min(z * r.factor, 16.0), 0.1);
            EXPECT_DOUBLE_EQ(canvas.viewZoom(), z);
            // While the zoomed image covers the widget the point stays put.
            if (canvas.viewZoom() > 1.0 + 1e-9) {
                const QPointF now = canvas.widgetToImage(cursor);
                EXPECT_NEAR(now.x(), under.x(), 1e-6);
                EXPECT_NEAR(now.y(), under.y(), 1e-6);
            }
        }
        EXPECT_NEAR(canvas.viewZoom(), r.zoom, 1e-9);
    }
    canvas.resetView();
    EXPECT_EQ(canvas.viewZoom(), 1.0);
    EXPECT_EQ(canvas.pan(), QPointF(0, 0));
}

// Each wheel event is one zoom step of 1.15, whatever its size; the sign of the vertical angle
// gives the direction. With no vertical part the step goes outwards, as the horizontal row shows.
TEST_F(Canvas, WheelTable) {
    struct Row {
        const char* name;
        QPoint angle;
        double factor;
    };
    const Row rows[] = {{"a mouse notch up", {0, 120}, 1.15},
                        {"a notch down", {0, -120}, 1 / 1.15},
                        {"horizontal only", {120, 0}, 1 / 1.15},
                        {"a small touchpad step up", {0, 3}, 1.15},
                        {"a small touchpad step down", {1, -2}, 1 / 1.15}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        canvas.resetView();
        // Starts at zoom 2, well away from the limits 0.1 and 16, so the factor shows
        // undiminished: 2.3 up and about 1.74 down.
        canvas.zoomAt(2.0, QPointF(450, 300));
        const QPointF pos = imageToWidget(2000, 1000);
        QWheelEvent ev(pos, canvas.mapToGlobal(pos), QPoint(), r.angle, Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&canvas, &ev);
        EXPECT_TRUE(ev.isAccepted());
        EXPECT_NEAR(canvas.viewZoom(), 2.0 * r.factor, 1e-9);
    }
}

TEST_F(Canvas, WithoutAnImageNothingIsEdited) {
    // A separate canvas, because the fixture's own already has an image.
    FlybyCanvas bare;
    bare.resize(600, 400);
    bare.show();
    QSignalSpy model(&bare, &FlybyCanvas::modelChanged);
    QTest::mouseClick(&bare, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(model.count(), 0);
    EXPECT_TRUE(bare.points().empty());
    // Painting has to work without an image too.
    const QImage shot = bare.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(Canvas, PreviewCopyAndScreenshots) {
    std::vector<FlybyPoint> pts = threePoints();
    pts[1].warp = 60;
    pts[1].sway_after = {true, 60};
    pts[1].amp_after = {true, 12};
    pts[2].roll = {true, 25};
    pts.push_back(pt(2500, 2600, FlybyPointZoomTo, 2.0));
    setPath(pts, 1);
    canvas.setShowWiggle(true);
    canvas.setWiggle(20, 8);
    canvas.setFrameSize(1920, 1080);
    // The image was set after the window was exposed and no events have run since, so nothing has
    // painted it yet. An event loop turn before this line could change that.
    EXPECT_FALSE(canvas.hasPreview());
    const QImage shot = canvas.grab().toImage();
    EXPECT_TRUE(canvas.hasPreview());   // made by the first paint of a large image
    // The image is drawn: the middle of the widget is not the background.
    const QColor bg = ThemeManager::instance()->isDark() ? QColor(58, 61, 66) : QColor(196, 196, 200);
    // Near the bottom edge, about image (3000, 3870), no point of this path is close, so the
    // colour comes from the image itself.
    EXPECT_NE(shot.pixelColor(shot.width() / 2, shot.height() - 20), bg);
    shot.save(screenshotPath("flyby_canvas_2d_path.png"));
    // A new image drops the copy.
    canvas.setImage(backdrop(), kW, kH);
    EXPECT_FALSE(canvas.hasPreview());
}

TEST_F(Canvas3D, Screenshot) {
    canvas.setSelected(1);
    canvas.grab().save(screenshotPath("flyby_canvas_3d_flight.png"));
    // One target per camera: the start camera and two waypoints.
    EXPECT_EQ(canvas.lookTargets().size(), 3u);
    canvas.setMode2D(true);   // leaving 3D drops the targets
    EXPECT_TRUE(canvas.lookTargets().empty());
}

} // namespace
