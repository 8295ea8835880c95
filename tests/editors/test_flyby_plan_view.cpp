// The flyby depth view offscreen: fitted bounds, zoom limits, Fit, panning,
// camera and aim drags at positions from FlybyPlanView::toWidget, the
// double-click insert (which must not copy the camera's comment lines),
// keys, the wheel, and the star band and its label.
#include "editors/flyby_plan_view.h"

#include "app/theme_manager.h"
#include "tests/app/app_test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// lookY is set off zero so that a test can see that drags in this view leave the height of the aim
// alone.
qve::FlightWaypoint cam(double x, double z, double lookX, double lookZ) {
    qve::FlightWaypoint w;
    w.posX = x;
    w.posZ = z;
    w.lookX = lookX;
    w.lookZ = lookZ;
    w.lookY = 0.25;
    return w;
}

qve::FlightPath threeCameras() {
    qve::FlightPath f;
    f.start = cam(-0.3, -0.6, -0.3, 0.4);
    f.start.comment = "# the start";
    f.waypoints = {cam(0.0, -0.4, 0.1, 0.5), cam(0.3, -0.2, 0.3, 0.6)};
    f.waypoints[0].comment = "# first leg\n# slow";
    f.waypoints[1].comment = "# second leg";
    f.waypoints[0].hold = 12;
    f.waypoints[1].hold = 7;
    return f;
}

// Mouse events take whole pixels. Expected positions are therefore worked out from at(p) and not
// from p, or they would be off by up to half a pixel.
QPoint at(const QPointF& p) { return p.toPoint(); }

// The members are public because the rows of the button table reach them through a PlanView&,
// which protected members would not allow from the derived test class. flight stands before view,
// so the view, which holds a pointer to it, is destroyed first.
class PlanView : public ::testing::Test {
public:
    void SetUp() override {
        flight = threeCameras();
        view.resize(700, 260);
        // The view reads and edits flight through this pointer; tests change flight directly and
        // the fitted bounds follow without another call.
        view.setFlight(&flight, 1.5);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.grab();   // the first paint places the buttons
    }
    // 0 is the start camera and k the waypoint at index k - 1, the same count the view uses for
    // its selection.
    QPointF camAt(int k) const {
        const qve::FlightWaypoint& c = k == 0 ? flight.start : flight.waypoints[k - 1];
        return view.toWidget(c.posX, c.posZ);
    }
    double spanX() const { return view.boundsInForce().xMax - view.boundsInForce().xMin; }
    double spanZ() const { return view.boundsInForce().zMax - view.boundsInForce().zMin; }

    qve::FlightPath flight;
    FlybyPlanView view;
};

TEST_F(PlanView, FittedBoundsHoldEveryCameraAndTargetWithMargins) {
    flight.waypoints[1].posX = 2.0;     // far to the right
    flight.waypoints[0].lookZ = 3.0;    // far behind
    flight.start.posZ = -1.5;
    const FlybyPlanView::Bounds b = view.fitView();
    // The image itself counts, from -0.75 to 0.75 at aspect 1.5, so the left edge is the image's
    // and the right one the camera's at 2.0. The margins are 0.08 * 2.75 = 0.22 across and 0.1 *
    // 4.5 = 0.45 in depth.
    const double x0 = -0.75, x1 = 2.0, z0 = -1.5, z1 = 3.0;
    const double mx = std::max(0.08 * (x1 - x0), 0.05), mz = std::max(0.1 * (z1 - z0), 0.05);
    EXPECT_DOUBLE_EQ(b.xMin, x0 - mx);
    EXPECT_DOUBLE_EQ(b.xMax, x1 + mx);
    EXPECT_DOUBLE_EQ(b.zMin, z0 - mz);
    EXPECT_DOUBLE_EQ(b.zMax, z1 + mz);
    // Without a flight: the image across, 0 to 0.35 deep, the small margins.
    FlybyPlanView bare;
    bare.setFlight(nullptr, 0.0);   // a degenerate aspect reads as 1
    const FlybyPlanView::Bounds e = bare.fitView();
    EXPECT_DOUBLE_EQ(e.xMin, -0.5 - 0.08);
    // A tenth of 0.35 is 0.035, so the least margin of 0.05 applies.
    EXPECT_DOUBLE_EQ(e.zMax, 0.35 + 0.05);
    // The star depth scale deepens the fitted view.
    qve::FlightPath f;
    f.scene.starDepthScale = 2.0f;
    f.start = cam(0, -0.1, 0, 0.1);
    bare.setFlight(&f, 1.0);
    EXPECT_DOUBLE_EQ(bare.fitView().zMax, 2.0 + std::max(0.1 * 2.1, 0.05));
}

TEST_F(PlanView, ZoomStopsAtSpansAndFitRestores) {
    const FlybyPlanView::Bounds fitted = view.fitView();
    const QPointF centre(350, 130);
    // A factor below 1 narrows the view. Sixty halvings go far past the limit: the narrower span
    // stops at 0.01, and on the way out the wider one stops at 400.
    for (int i = 0; i < 60; ++i) view.zoomAt(centre, 0.5);
    EXPECT_FALSE(view.fitMode());
    EXPECT_NEAR(std::min(spanX(), spanZ()), 0.01, 1e-9);
    const FlybyPlanView::Bounds in = view.boundsInForce();
    view.zoomAt(centre, 0.5);   // at the limit: nothing changes
    EXPECT_EQ(view.boundsInForce(), in);
    for (int i = 0; i < 60; ++i) view.zoomAt(centre, 3.0);
    EXPECT_NEAR(std::max(spanX(), spanZ()), 400.0, 1e-6);
    // The Fit button brings the fitted bounds back exactly.
    view.grab();
    QTest::mouseClick(&view, Qt::LeftButton, {}, at(view.fitButton().center()));
    EXPECT_TRUE(view.fitMode());
    EXPECT_EQ(view.boundsInForce(), fitted);
}

TEST_F(PlanView, ButtonsAndKeysTable) {
    struct Row {
        const char* name;
        std::function<void(PlanView&)> act;
        double spanFactor;   // of the fitted span
        bool fit;
    };
    // Keys and buttons change the span by a factor of 1.3 a step. The wheel uses 1.15 per notch of
    // 120, as a power: an angle of 12 is a tenth of a notch and gives 1 / 1.15^0.1, about 0.986,
    // whatever the pixel delta says. A wheel event without a vertical part is left unaccepted and
    // does not end fit mode.
    const Row rows[] = {
        {"+ button", [](PlanView& t) { QTest::mouseClick(&t.view, Qt::LeftButton, {}, at(t.view.plusButton().center())); },
         1 / 1.3, false},
        {"- button", [](PlanView& t) { QTest::mouseClick(&t.view, Qt::LeftButton, {}, at(t.view.minusButton().center())); },
         1.3, false},
        {"+ key", [](PlanView& t) { QTest::keyClick(&t.view, Qt::Key_Plus); }, 1 / 1.3, false},
        {"= key", [](PlanView& t) { QTest::keyClick(&t.view, Qt::Key_Equal); }, 1 / 1.3, false},
        {"- key", [](PlanView& t) { QTest::keyClick(&t.view, Qt::Key_Minus); }, 1.3, false},
        {"_ key", [](PlanView& t) { QTest::keyClick(&t.view, Qt::Key_Underscore); }, 1.3, false},
        {"F after a zoom", [](PlanView& t) {
             QTest::keyClick(&t.view, Qt::Key_Minus);
             QTest::keyClick(&t.view, Qt::Key_F);
         }, 1.0, true},
        {"a mouse notch toward the user zooms in", [](PlanView& t) {
             QWheelEvent ev(QPointF(350, 130), t.view.mapToGlobal(QPointF(350, 130)), QPoint(), QPoint(0, 120),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(&t.view, &ev);
             EXPECT_TRUE(ev.isAccepted());
         }, 1 / 1.15, false},
        {"a touchpad step of 12", [](PlanView& t) {
             QWheelEvent ev(QPointF(350, 130), t.view.mapToGlobal(QPointF(350, 130)), QPoint(0, 3), QPoint(0, 12),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(&t.view, &ev);
         }, std::pow(1 / 1.15, 0.1), false},
        {"a horizontal-only wheel does nothing", [](PlanView& t) {
             QWheelEvent ev(QPointF(350, 130), t.view.mapToGlobal(QPointF(350, 130)), QPoint(), QPoint(120, 0),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(&t.view, &ev);
             EXPECT_FALSE(ev.isAccepted());
         }, 1.0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Back to the fitted view before each row; otherwise the zoom of one row would carry over
        // into the next.
        view.setFitMode();
        const double fx = view.fitView().xMax - view.fitView().xMin;
        const double fz = view.fitView().zMax - view.fitView().zMin;
        r.act(*this);
        EXPECT_NEAR(spanX(), fx * r.spanFactor, 1e-9);
        EXPECT_NEAR(spanZ(), fz * r.spanFactor, 1e-9);
        EXPECT_EQ(view.fitMode(), r.fit);
    }
}

TEST_F(PlanView, PanStartsAfterThreePixelsInFitMode) {
    const QPointF empty = view.toWidget(-0.6, 1.0);
    const FlybyPlanView::Bounds fitted = view.boundsInForce();
    QTest::mousePress(&view, Qt::LeftButton, {}, at(empty));
    // The distance is |dx| + |dy|: 2 + 1 = 3 does not start the pan, 3 + 1 = 4 does.
    QTest::mouseMove(&view, at(empty + QPointF(2, 1)));   // 3 px in all: not yet
    EXPECT_TRUE(view.fitMode());
    EXPECT_EQ(view.boundsInForce(), fitted);
    QTest::mouseMove(&view, at(empty + QPointF(3, 1)));
    EXPECT_FALSE(view.fitMode());
    const double sx = fitted.xMax - fitted.xMin;
    // Once begun, the pan counts from the press, so the first three pixels are not lost. The
    // drawing area is 16 px narrower than the widget: 3 / 684 of the fitted span of 1.74 is about
    // 0.0076.
    EXPECT_NEAR(view.boundsInForce().xMin, fitted.xMin - 3.0 / (700 - 16) * sx, 1e-9);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at(empty + QPointF(3, 1)));
}

TEST_F(PlanView, CameraDragFreezesTheViewAndCarriesTheTarget) {
    QSignalSpy model(&view, &FlybyPlanView::modelChanged);
    QSignalSpy sel(&view, &FlybyPlanView::selectionChanged);
    const QPointF from = camAt(1);
    QTest::mousePress(&view, Qt::LeftButton, {}, at(from));
    EXPECT_EQ(view.selected(), 1);
    EXPECT_EQ(sel.count(), 1);
    // Far outside the fitted view, the second step past the look target.
    const QPointF steps[] = {from + QPointF(150, 60), from + QPointF(330, 200)};
    for (const QPointF& s : steps) {
        qve::FlightWaypoint& c = flight.waypoints[0];
        // Read before the move, since the drag changes the same waypoint. lead is the distance in
        // depth from camera to target; the first step shortens it, because the target stays where
        // it is.
        const double lead = c.lookZ - c.posZ, oldX = c.posX, oldLookX = c.lookX, oldLookZ = c.lookZ;
        QTest::mouseMove(&view, at(s));
        const QPointF now = camAt(1);   // the view did not re-frame
        // In fit mode a moved camera would change the bounds and slide away from under the
        // pointer. The view is frozen from press to release, so the camera stays at the pixel of
        // the mouse.
        EXPECT_NEAR(now.x(), at(s).x(), 1e-6);
        EXPECT_NEAR(now.y(), at(s).y(), 1e-6);
        const QPointF m = view.toScene(at(s));
        // The target has to stay at least 0.08 deeper than the camera. Nearer than that, it moves
        // along: it keeps the lead it had before this step, or 0.08 if that was less, and shifts
        // sideways by as much as the camera.
        if (oldLookZ - m.y() < 0.08) {   // carried along
            EXPECT_NEAR(c.lookZ, m.y() + std::max(0.08, lead), 1e-9);
            EXPECT_NEAR(c.lookX, oldLookX + (m.x() - oldX), 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(c.lookZ, oldLookZ);
            EXPECT_DOUBLE_EQ(c.lookX, oldLookX);
        }
    }
    EXPECT_GT(view.toScene(at(steps[1])).y(), 0.5);   // the second step did pass the target
    EXPECT_GE(flight.waypoints[0].lookZ - flight.waypoints[0].posZ, 0.08);
    EXPECT_EQ(model.count(), 2);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at(steps[1]));
    EXPECT_EQ(sel.count(), 2);
    EXPECT_EQ(sel.last()[0].toInt(), 1);
    EXPECT_EQ(view.boundsInForce(), view.fitView());   // unfrozen: the fit follows again
    EXPECT_DOUBLE_EQ(flight.waypoints[0].lookY, 0.25);
}

TEST_F(PlanView, AimDragKeepsTheDistanceAndStaysInFront) {
    qve::FlightWaypoint& c = flight.waypoints[0];
    // hypot(0.1, 0.9), about 0.906: an aim drag to the side turns the line of sight at this length
    // and does not stretch it to the pointer.
    const double dist = std::hypot(c.lookX - c.posX, c.lookZ - c.posZ);
    const double px = c.posX, pz = c.posZ;
    QTest::mousePress(&view, Qt::LeftButton, {}, at(view.aimTip(1)));
    EXPECT_EQ(view.selected(), 1);
    // To the side: turned, not moved, the distance kept.
    const QPointF side = view.toWidget(c.posX + 0.4, c.posZ + 0.3);
    QTest::mouseMove(&view, at(side));
    EXPECT_DOUBLE_EQ(c.posX, px);
    EXPECT_DOUBLE_EQ(c.posZ, pz);
    EXPECT_NEAR(std::hypot(c.lookX - c.posX, c.lookZ - c.posZ), dist, 1e-9);
    EXPECT_GT(c.lookX, c.posX);
    // Behind the camera: the aim stays 0.08 in front.
    QTest::mouseMove(&view, at(view.toWidget(c.posX - 0.05, c.posZ - 0.3)));
    EXPECT_NEAR(c.lookZ, c.posZ + 0.08, 1e-12);
    QSignalSpy sel(&view, &FlybyPlanView::selectionChanged);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at(view.toWidget(c.posX - 0.05, c.posZ - 0.3)));
    EXPECT_EQ(sel.count(), 1);
}

TEST_F(PlanView, DoubleClickInsertsAfterTheSelectionWithoutItsComments) {
    struct Row {
        int selected;
        int newIndex;   // waypoint index of the new camera
    };
    // The new camera goes in right after the selected one: with the start camera selected it gets
    // index 0, with camera 1 index 1. A selection of 7 is past the end and counts as the last
    // camera, so the new one lands at index 2.
    for (const Row r : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{7, 2}}) {
        SCOPED_TRACE(r.selected);
        // Assigned in place, so that the pointer the view holds stays valid.
        flight = threeCameras();
        view.setSelected(r.selected);
        QSignalSpy model(&view, &FlybyPlanView::modelChanged);
        QSignalSpy sel(&view, &FlybyPlanView::selectionChanged);
        const QPointF where = view.toWidget(-0.5, 1.0);
        QTest::mouseDClick(&view, Qt::LeftButton, {}, at(where));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at(where));
        ASSERT_EQ(flight.waypoints.size(), 3u);
        const qve::FlightWaypoint& w = flight.waypoints[r.newIndex];
        const QPointF scene = view.toScene(at(where));
        EXPECT_NEAR(w.posX, scene.x(), 1e-9);
        EXPECT_NEAR(w.posZ, scene.y(), 1e-9);
        // The hold of 12 or 7 is not copied, nor is the comment, which would otherwise stand in
        // the script twice.
        EXPECT_EQ(w.hold, 0);
        EXPECT_TRUE(w.comment.empty());
        const qve::FlightWaypoint& from = r.newIndex == 0 ? threeCameras().start : threeCameras().waypoints[r.newIndex - 1];
        EXPECT_DOUBLE_EQ(w.lookX, from.lookX);   // otherwise a copy of the selected camera
        EXPECT_DOUBLE_EQ(w.fov, from.fov);
        // The others keep their comments, once each.
        int comments = 0;
        for (const qve::FlightWaypoint& o : flight.waypoints) comments += !o.comment.empty();
        EXPECT_EQ(comments, 2);
        EXPECT_EQ(view.selected(), r.newIndex + 1);
        EXPECT_EQ(model.count(), 1);
        // The clicks of a double-click may signal the selection more than once, so the last value
        // is what counts.
        ASSERT_GE(sel.count(), 1);
        EXPECT_EQ(sel.last()[0].toInt(), r.newIndex + 1);
    }
    // A double-click on a camera adds nothing.
    flight = threeCameras();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, at(camAt(2)));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at(camAt(2)));
    EXPECT_EQ(flight.waypoints.size(), 2u);
}

TEST_F(PlanView, DeleteKeyOnWaypointsOnly) {
    QSignalSpy del(&view, &FlybyPlanView::pointDeleteRequested);
    view.setSelected(0);
    QKeyEvent onStart(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&view, &onStart);
    EXPECT_EQ(del.count(), 0);
    EXPECT_FALSE(onStart.isAccepted());   // went to the base handler
    view.setSelected(2);
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_EQ(del.count(), 1);
    // A request with the camera number, not the waypoint index: 2 is the waypoint at index 1.
    EXPECT_EQ(del[0][0].toInt(), 2);
}

TEST(FlybyStarBandLabel, DistributionsTable) {
    struct Row {
        const char* name;
        std::vector<float> bins;
        int count;
        bool found;
        int lo, hi;
        const char* label;
    };
    // The band grows from the first of the highest bins to both sides while a bin holds at least a
    // quarter of that height; hi is one past the end. In "one peak" 0.3 stays in and 0.2 does not:
    // lo 2, hi 4. The label gives hi / size and lo / size, the greater first: 4 / 6 = 0.67 and 2 /
    // 6 = 0.33. With nothing found both read 0.00.
    const Row rows[] = {
        {"no stars", {}, 0, false, 0, 0, "stars  depth 0.00 - 0.00"},
        {"all zero", {0, 0, 0, 0}, 5, false, 0, 0, "stars (5)  depth 0.00 - 0.00"},
        {"one peak", {0, 0.1f, 1, 0.3f, 0.2f, 0}, 40, true, 2, 4, "stars (40)  depth 0.67 - 0.33"},
        {"a quarter exactly stays in", {0.25f, 1, 0.25f, 0.24f}, 3, true, 0, 3, "stars (3)  depth 0.75 - 0.00"},
        {"the first of two highest", {1, 0, 0, 1}, 2, true, 0, 1, "stars (2)  depth 0.25 - 0.00"},
        {"the top bin", {0, 0, 0.5f, 1}, 9, true, 2, 4, "stars (9)  depth 1.00 - 0.50"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const FlybyStarBand b = flybyStarBand(r.bins);
        EXPECT_EQ(b.found, r.found);
        if (r.found) {
            EXPECT_EQ(b.lo, r.lo);
            EXPECT_EQ(b.hi, r.hi);
        }
        FlybyOccupancy occ;
        occ.starDepths = r.bins;
        occ.starCount = r.count;
        EXPECT_EQ(flybyStarLabel(occ), QString::fromUtf8(r.label));
    }
}

TEST_F(PlanView, ScreenshotsInBothPalettes) {
    FlybyOccupancy occ;
    for (int i = 0; i < 64; ++i) {
        // Two smooth humps over 64 bins, the star depths around bin 40 and the depth histogram
        // around bin 20, so the pictures show the two apart.
        occ.starDepths.push_back(float(std::exp(-std::pow((i - 40) / 6.0, 2))));
        occ.depthHistogram.push_back(float(std::sqrt(std::exp(-std::pow((i - 20) / 12.0, 2)))));
    }
    occ.starCount = 1834;
    occ.structureDepth = 0.62;
    view.setOccupancy(occ);
    view.setSelected(1);
    for (bool dark : {true, false}) {
        view.setPalette(ThemeManager::defaultPalette(dark));
        const QImage shot = view.grab().toImage();
        const QColor bg = dark ? QColor(24, 27, 33) : QColor(244, 246, 249);
        EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), bg);
        shot.save(screenshotPath(dark ? "flyby_depth_view_dark.png" : "flyby_depth_view_light.png"));
    }
    // Without a flight only the background is drawn.
    view.setFlight(nullptr, 1.5);
    const QImage empty = view.grab().toImage();
    EXPECT_EQ(empty.pixelColor(350, 130), empty.pixelColor(2, 2));
}

} // namespace
