// The flyby path model: the default path and its rescale to a new image,
// the mapping between canvas points and flight cameras, the flight edits
// and the windowed flight of the point preview.
#include "editors/flyby_path_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The seeded start point gets zoom 1, although a plain FlybyPoint has 1.5. A rescale moves points
// with the image and leaves their zoom alone.
TEST(FlybyPathModel, DefaultPathAndRescaleToANewImage) {
    FlybyPointList list;
    seedDefaultPath(list, 4000, 3000);
    ASSERT_EQ(list.points.size(), 1u);
    EXPECT_EQ(list.points[0].x, 2000.0);
    EXPECT_EQ(list.points[0].y, 1500.0);
    EXPECT_EQ(list.points[0].zoom, 1.0);
    EXPECT_EQ(list.points[0].move, FlybyPointStay);
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(FlybyPoint{}.zoom, 1.5);

    struct Case {
        int oldW, oldH, w, h;
        bool scaled;
        double x, y;
    };
    // x goes by w/oldW and y by h/oldH, independently: from 4000x3000 to 8000x3000, x 2000 becomes
    // 4000 and y stays 1500. An unchanged size, or a zero in the old or new size, returns false
    // and leaves the points as they were.
    const Case cases[] = {{4000, 3000, 2000, 1500, true, 1000.0, 750.0},
                          {4000, 3000, 4000, 3000, false, 2000.0, 1500.0},
                          {4000, 3000, 0, 1500, false, 2000.0, 1500.0},
                          {0, 3000, 2000, 1500, false, 2000.0, 1500.0},
                          {4000, 3000, 8000, 3000, true, 4000.0, 1500.0}};
    for (const Case& c : cases) {
        std::vector<FlybyPoint> pts = list.points;
        EXPECT_EQ(rescaleFlybyPoints(pts, c.oldW, c.oldH, c.w, c.h), c.scaled);
        EXPECT_EQ(pts[0].x, c.x);
        EXPECT_EQ(pts[0].y, c.y);
        EXPECT_EQ(pts[0].zoom, 1.0);
    }
    std::vector<FlybyPoint> none;
    EXPECT_FALSE(rescaleFlybyPoints(none, 10, 10, 20, 20));
}

TEST(FlybyPathModel, FieldOfViewAndZoom) {
    struct Case {
        double fov;
        double zoom;
    };
    // Zoom is tan(27.5 degrees) over the tangent of half the field of view, so 55 degrees is zoom
    // 1. The angle is first held to 1 to 179 degrees, which is why 0 and 180 are expected with
    // half angles 0.5 and 89.5; without that, 0 would divide by zero.
    const Case toZoom[] = {{55.0, 1.0}, {0.0, std::tan(27.5 * M_PI / 180) / std::tan(0.5 * M_PI / 180)},
                           {180.0, std::tan(27.5 * M_PI / 180) / std::tan(89.5 * M_PI / 180)}};
    for (const Case& c : toZoom) EXPECT_NEAR(flybyZoomFromFov(c.fov), c.zoom, 1e-9) << c.fov;
    // The way back is held to 10 to 120 degrees. Zoom 2 gives 2 * atan(0.5206 / 2), about 29.2; a
    // zoom of 0 or below takes the widest view, and 1000, which would come to about 0.06 degrees,
    // stops at 10.
    const Case toFov[] = {{55.0, 1.0}, {29.2, 2.0}, {120.0, 0.0}, {120.0, -3.0}, {10.0, 1000.0}};
    for (const Case& c : toFov) EXPECT_NEAR(flybyFovFromZoom(c.zoom), c.fov, 0.05) << c.zoom;
}

// Five waypoints whose numbers differ from leg to leg, so that a shifted index shows up: waypoint
// 3 has posX 0.3, posZ -0.7, hold 12, frames 22 and the comment "# leg 3". The start camera keeps
// its defaults.
FlybyPath flight3D() {
    FlybyPath path;
    path.is3D = true;
    for (int i = 0; i < 5; ++i) {
        qve::FlightWaypoint w;
        w.posX = 0.1 * (i + 1);
        w.posZ = -0.9 + 0.1 * i;
        w.lookX = w.posX + 0.05;
        w.lookZ = 0.3;
        w.hold = 10 + i;
        w.frames = 20 + i;
        w.comment = "# leg " + std::to_string(i + 1);
        path.flight.waypoints.push_back(w);
    }
    path.flight.startHold = 3;
    return path;
}

TEST(FlybyPathModel, FlightMirrorsOnTheCanvasAndBack) {
    FlybyPath path = flight3D();
    // A selection past the end is brought back to the last camera, here 5.
    path.selectedCamera = 99;
    FlybyPointList list;
    std::vector<QPointF> targets;
    flightToCanvas(path, 2000, 1000, list, targets);
    ASSERT_EQ(list.points.size(), 6u);
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_EQ(list.selected, 5);
    // The start camera at (0, 0) with 55 degrees: the image centre at zoom 1.
    EXPECT_NEAR(list.points[0].x, 1000.0, 1e-9);
    EXPECT_NEAR(list.points[0].y, 500.0, 1e-9);
    EXPECT_NEAR(list.points[0].zoom, 1.0, 1e-12);
    EXPECT_EQ(list.points[0].move, FlybyPointStay);
    EXPECT_EQ(list.points[0].frames, 0);
    EXPECT_EQ(list.points[2].move, FlybyPointFlyIn);
    EXPECT_EQ(list.points[2].frames, 21);
    EXPECT_EQ(list.points[2].hold, 11);
    EXPECT_TRUE(list.points[2].roll.set);
    // One scene unit is the image height, with zero at the centre: the first waypoint looks at
    // 0.10 + 0.05 = 0.15, so its target lies at 1000 + 0.15 * 1000 = 1150.
    EXPECT_NEAR(targets[1].x(), (1.0 + 0.15) * 1000.0, 1e-9);

    // A dragged camera takes its aim along; a zoom of 2 narrows the view.
    list.points[1].x += 100.0;
    list.points[1].y -= 50.0;
    list.points[1].zoom = 2.0;
    // Past the range, to show that roll is clamped to 360 and not wrapped to 140.
    list.points[1].roll = {true, 500.0};
    const qve::FlightWaypoint before = path.flight.waypoints[0];
    ASSERT_TRUE(canvasToFlight(list.points, 2000, 1000, path.flight));
    const qve::FlightWaypoint& after = path.flight.waypoints[0];
    EXPECT_NEAR(after.posX - before.posX, 0.1, 1e-12);
    EXPECT_NEAR(after.posY - before.posY, -0.05, 1e-12);
    EXPECT_NEAR(after.lookX - after.posX, before.lookX - before.posX, 1e-12);
    EXPECT_NEAR(after.lookY - after.posY, before.lookY - before.posY, 1e-12);
    EXPECT_NEAR(after.fov, 29.2, 0.05);
    EXPECT_EQ(after.roll, 360.0);
    // The canvas has no place for depth or comment, so these must come from the waypoint already
    // in the flight.
    EXPECT_EQ(after.posZ, before.posZ);
    EXPECT_EQ(after.comment, before.comment);
    EXPECT_EQ(after.frames, before.frames);
    // No image: nothing maps, the canvas holds the default point.
    EXPECT_FALSE(canvasToFlight(list.points, 0, 1000, path.flight));
    flightToCanvas(path, 0, 0, list, targets);
    EXPECT_EQ(list.points.size(), 1u);
    EXPECT_TRUE(targets.empty());
}

TEST(FlybyPathModel, FlightEdits) {
    FlybyPath path;
    path.is3D = true;
    // A first waypoint after the start camera: 40 frames, hold 0, selected.
    path.flight.start.hold = 9;
    // Camera numbers count the start camera as 0. The new waypoint does not take over the start
    // camera's hold of 9, and 1500 px becomes (1500 - 1000) / 1000 = 0.5.
    ASSERT_TRUE(addFlightWaypointAt(path, 1500, 500, 2000, 1000));
    ASSERT_EQ(path.flight.waypoints.size(), 1u);
    EXPECT_EQ(path.flight.waypoints[0].frames, 40);
    EXPECT_EQ(path.flight.waypoints[0].hold, 0);
    EXPECT_NEAR(path.flight.waypoints[0].posX, 0.5, 1e-12);
    EXPECT_EQ(path.selectedCamera, 1);
    // The next copies the selected one, after it.
    path.flight.waypoints[0].frames = 77;
    path.flight.waypoints[0].comment = "# kept";
    ASSERT_TRUE(addFlightWaypointAt(path, 0, 0, 2000, 1000));
    EXPECT_EQ(path.flight.waypoints[1].frames, 77);
    EXPECT_TRUE(path.flight.waypoints[1].comment.empty());
    EXPECT_EQ(path.selectedCamera, 2);
    ASSERT_TRUE(moveFlightAimTo(path, 1000, 1000, 2000, 1000));
    EXPECT_NEAR(path.flight.waypoints[1].lookX, 0.0, 1e-12);
    EXPECT_NEAR(path.flight.waypoints[1].lookY, 0.5, 1e-12);

    // 0 is the start camera, which cannot be deleted, and 3 is past the end, since two waypoints
    // end at camera 2.
    EXPECT_FALSE(deleteFlightWaypoint(path, 0));
    EXPECT_FALSE(deleteFlightWaypoint(path, 3));
    ASSERT_TRUE(deleteFlightWaypoint(path, 2));  // the last: the new last is selected
    EXPECT_EQ(path.selectedCamera, 1);
    EXPECT_EQ(path.flight.waypoints.size(), 1u);

    FlybyPath flat;
    EXPECT_FALSE(addFlightWaypointAt(flat, 1, 1, 10, 10));
    EXPECT_FALSE(moveFlightAimTo(flat, 1, 1, 10, 10));
    EXPECT_FALSE(deleteFlightWaypoint(flat, 1));
    EXPECT_FALSE(addFlightWaypointAt(path, 1, 1, 10, 0));
}

TEST(FlybyPathModel, CopyWiggleOptionsBothWays) {
    FlybyPointList list;
    list.points.resize(2);
    list.selected = 1;
    list.points[1].sway_before = {true, 10};
    list.points[1].fps_before = {true, 30};
    list.points[1].amp_after = {true, 4};
    // true copies before to after, false after to before. The four options go as a set: the unset
    // amp_before clears the 4 in amp_after.
    ASSERT_TRUE(copyWiggleOptions(list, true));
    EXPECT_EQ(list.points[1].sway_after, (FlybyOptional{true, 10}));
    EXPECT_EQ(list.points[1].amp_after, FlybyOptional{});
    EXPECT_EQ(list.points[1].fps_after, (FlybyOptional{true, 30}));
    list.points[1].period_after = {true, 12};
    ASSERT_TRUE(copyWiggleOptions(list, false));
    EXPECT_EQ(list.points[1].period_before, (FlybyOptional{true, 12}));
    list.selected = 5;
    EXPECT_FALSE(copyWiggleOptions(list, true));
}

TEST(FlybyPathModel, WindowedFlight) {
    FlybyPath path = flight3D();
    path.flight.render.width = 640;
    path.flight.scene.depthScale = 0.7f;
    path.flight.fps = 12;
    path.flight.regionA = "fov 40";
    path.flight.start.comment = "# start";

    struct Case {
        int first, last;
        int startFrom;  // 0 the start camera, else waypoint
        int startHold;
        std::vector<int> waypoints;
    };
    // For {3, 5} waypoint 3 becomes the start, its hold 10 + 2 = 12 becomes startHold, and 4 and 5
    // follow. From camera 0 the hold is the flight's startHold, 3. {-4, 99} is cut to the whole
    // flight; in {4, 2} the end lies before the beginning, which leaves the start camera alone.
    const Case cases[] = {{0, 2, 0, 3, {1, 2}}, {3, 5, 3, 12, {4, 5}}, {-4, 99, 0, 3, {1, 2, 3, 4, 5}},
                          {4, 2, 4, 13, {}}};
    for (const Case& c : cases) {
        const qve::FlightPath w = windowedFlight(path.flight, c.first, c.last);
        const qve::FlightWaypoint& from =
            c.startFrom == 0 ? path.flight.start : path.flight.waypoints[c.startFrom - 1];
        EXPECT_EQ(w.start.posX, from.posX) << c.first;
        EXPECT_TRUE(w.start.comment.empty());
        EXPECT_EQ(w.startHold, c.startHold) << c.first;
        ASSERT_EQ(w.waypoints.size(), c.waypoints.size()) << c.first;
        for (std::size_t i = 0; i < c.waypoints.size(); ++i)
            EXPECT_EQ(w.waypoints[i].comment, path.flight.waypoints[c.waypoints[i] - 1].comment);
        // Render, scene and frame rate go along into the window; the start's comment and the
        // region text do not.
        EXPECT_EQ(w.render.width, 640);
        EXPECT_EQ(w.scene.depthScale, 0.7f);
        EXPECT_EQ(w.fps, 12);
        EXPECT_TRUE(w.regionA.empty());
    }
}

TEST(FlybyPathModel, MoveAndEaseNames) {
    struct Case {
        const char* name;
        int move;
        int ease;
    };
    // Each name goes through both lookups, so a move name doubles as an unknown ease, and the
    // reverse. Case does not matter; an unknown or empty name gives stay (4) and inout (3).
    const Case cases[] = {{"moveto", 0, 3}, {"FLYTO", 1, 3}, {"FlyIn", 2, 3}, {"zoomto", 3, 3}, {"stay", 4, 3},
                          {"linear", 4, 0}, {"IN", 4, 1},    {"out", 4, 2},   {"inout", 4, 3}, {"", 4, 3},
                          {"warp", 4, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(flybyMoveFromName(c.name), c.move) << c.name;
        EXPECT_EQ(flybyEaseFromName(c.name), c.ease) << c.name;
    }
    EXPECT_EQ(flybyMoveName(7), "stay");
    EXPECT_EQ(flybyEaseName(-1), "inout");
}

} // namespace
