/*
 * Covers how flight texts are recognised, read, written and checked. parse() reads a text into a
 * fresh qve::FlightPath, so a setting the text leaves out shows its default. What a line means
 * depends on its place: header comments, camera code before the block, waypoints inside it and
 * code after it each go to their own field. The round-trip test ties reader and writer together,
 * so a key has to be known to both. The last tests work on a FlightPath built in memory, for
 * look-target warnings and for poses taken from recorded frames.
 */
#include "animation/flight_path.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

TEST(FlightPathText, TellsThreeDimensionalFlightsFromFlybyScripts) {
    struct Case {
        const char* text;
        bool flight;
    };
    // mode=3d has to stand on the path_start line itself; the CRLF case puts it on the next line
    // and is no flight. A # ends the statement, so neither a mode=3d nor a path_start behind it
    // counts.
    const Case cases[] = {
        {"path_start mode=3d x=0 y=0 z=-1\npath_begin\npath_end\n", true},
        {"# a comment\n\npath_start fps=30 mode=3d\n", true},  // lines before are skipped
        {"  PATH_START MODE=3D\n", true},                      // keywords ignore case
        {"path_start fps=30\npath_start mode=3d\n", false},    // only the first path_start counts
        {"path_start fps=30 x=10\n", false},
        {"zoom 1.5\nmode=3d\n", false},                        // no path_start at all
        {"", false},
        {"# path_start mode=3d\n", false},                     // a comment is not a path_start line
        {"path_start\r\nmode=3d\r\n", false},
        // The statement decides, not a comment behind it.
        {"path_start # mode=3d\n", false},
        {"path_start fps=30 #mode=3d\npath_start mode=3d\n", false},
        {"  # path_start fps=30\npath_start mode=3d # a flight\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(qve::isFlight3DScript(c.text), c.flight) << c.text;
}

namespace {

struct ParseResult {
    bool ok;
    std::string error;
    qve::FlightPath path;
};

// The path is returned even when reading fails, so callers check ok before they use it.
ParseResult parse(const std::string& text) {
    ParseResult r;
    r.ok = qve::parseFlightPath(text, r.path, &r.error);
    return r;
}

const char* kMinimal = "path_start mode=3d\npath_begin\npath_end\n";

} // namespace

TEST(FlightPathText, ReportsEveryReadingErrorWithItsLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A message names its line unless the fault is of the whole text, such as no path_start or a
    // block left open. Settings may stand before path_start but are held to the same limits there;
    // camera code may not. Inside the block neither is accepted. frames=0.5 is cut to 0 and so
    // counts as missing. focus_blur is a real number, so 10.001 is already too much, and 1e999,
    // more than a double can hold, fails by the same limit.
    const Case cases[] = {
        {"", "no 'path_start ... mode=3d' line"},
        {"# only a comment\n\n", "no 'path_start ... mode=3d' line"},
        {"path_start fps=30\n", "line 1: this is not a 3D path (path_start is missing mode=3d)"},
        {"path_start mode=3d\npath_start mode=3d\n", "line 2: a second 'path_start': a script holds one path"},
        {"path_begin\n", "line 1: 'path_begin' before 'path_start'"},
        {"path_start mode=3d\npath_begin\npath_begin\n", "line 3: 'path_begin' twice"},
        {"path_start mode=3d\npath_begin\nscene depth_scale=1\npath_end\n", "line 3: 'scene' must come before path_begin"},
        {"path_start mode=3d\npath_begin\nrender samples=2\npath_end\n", "line 3: 'render' must come before path_begin"},
        {"path_start mode=3d\npath_begin\n stars plane=1\npath_end\n", "line 3: 'stars' must come before path_begin"},
        {"waypoint frames=3\n", "line 1: 'waypoint' outside path_begin/path_end"},
        {"path_end\n", "line 1: 'path_end' without 'path_begin'"},
        {"path_start mode=3d\npath_begin\n  waypoint pos=0,0,-1\npath_end\n", "line 3: waypoint needs frames=<n>"},
        {"path_start mode=3d\npath_begin\n  waypoint frames=0.5\npath_end\n", "line 3: waypoint needs frames=<n>"},
        {"campos 0 0 -1\npath_start mode=3d\n", "line 1: unknown command 'campos' in a 3D path"},
        {"path_start mode=3d\npath_begin\n  update\npath_end\n", "line 3: unknown command 'update' in a 3D path"},
        {"path_start mode=3d\npath_begin\n  waypoint frames=2\n", "'path_begin' was never closed by 'path_end'"},
        // Counts the text may ask for are bounded.
        {"render width=20000\npath_start mode=3d\n", "line 1: 'width' must be at most 16384"},
        {"path_start mode=3d\nrender height=1e9\n", "line 2: 'height' must be at most 16384"},
        {"path_start mode=3d\nrender samples=100000\n", "line 2: 'samples' must be at most 256"},
        {"path_start mode=3d\nscene particles=1e12\n", "line 2: 'particles' must be at most 50000000"},
        {"path_start mode=3d\npath_begin hold=1e10\npath_end\n", "line 2: 'hold' must be at most 100000"},
        {"path_start mode=3d\npath_begin\nwaypoint frames=100001\npath_end\n", "line 3: 'frames' must be at most 100000"},
        {"path_start mode=3d\npath_begin\nwaypoint frames=3 hold=2e9\npath_end\n", "line 3: 'hold' must be at most 100000"},
        {"path_start mode=3d\nrender focus_blur=100000\n", "line 2: 'focus_blur' must be at most 10"},
        {"render samples=2 focus_blur=10.001\npath_start mode=3d\n", "line 1: 'focus_blur' must be at most 10"},
        {"path_start mode=3d\nrender focus_blur=1e999\n", "line 2: 'focus_blur' must be at most 10"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parse(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(FlightPathText, ReadsKeysNumbersVectorsAndEases) {
    const ParseResult r = parse(
        "# title\n\n# second\n"
        "scene star_depth_scale=2\n"
        "render star_exposure=3 width=640\n"
        "path_start version=7 mode=3d fps=30 pos=1,2,-3 look=0.5,0.25,4 fov=40 roll=5\n"
        "stars plane=0.25 range=0.5 floatation=2\n"
        "campos 0 0 -2 # code\n"
        "\n"
        "path_begin hold=-4\n"
        "  # before one\n"
        "  waypoint frames=2.9 pos=1,1,1 ease=outback hold=2\n"
        "  waypoint frames=3 pos=5, 6,7 fov=30 ease=Linear\n"
        "  waypoint frames=1 ease=inner\n"
        "  waypoint frames=1 ease=inout\n"
        "  waypoint frames=1 ease=linear look=1x,2,3\n"
        "  # tail\n"
        "path_end\n"
        "orbit 10 4\n");
    ASSERT_TRUE(r.ok) << r.error;
    const qve::FlightPath& p = r.path;
    // The comments above the first statement form the header, with the blank line between them but
    // without a final line break.
    EXPECT_EQ(p.header, "# title\n\n# second");
    // The scene and render lines come before path_start and take effect all the same; keys they do
    // not name keep their defaults, such as 0.35 for depth_scale.
    EXPECT_FLOAT_EQ(p.scene.starDepthScale, 2.0f);
    EXPECT_FLOAT_EQ(p.scene.depthScale, 0.35f);
    EXPECT_FLOAT_EQ(p.render.starExposure, 3.0f);
    EXPECT_FLOAT_EQ(p.render.exposure, 1.0f);
    EXPECT_EQ(p.render.width, 640);
    EXPECT_EQ(p.fps, 30);
    EXPECT_DOUBLE_EQ(p.start.posX, 1);
    EXPECT_DOUBLE_EQ(p.start.posZ, -3);
    EXPECT_DOUBLE_EQ(p.start.lookY, 0.25);
    EXPECT_DOUBLE_EQ(p.start.fov, 40);
    EXPECT_DOUBLE_EQ(p.start.roll, 5);
    EXPECT_FLOAT_EQ(p.stars.plane, 0.25f);
    EXPECT_FLOAT_EQ(p.stars.floatation, 2.0f);
    // Code is kept as typed, trailing comment included, but the blank line before path_begin is
    // dropped.
    EXPECT_EQ(p.regionA, "campos 0 0 -2 # code");
    EXPECT_EQ(p.regionALines, std::vector<int>{8});
    EXPECT_EQ(p.regionB, "orbit 10 4");
    EXPECT_EQ(p.regionBLines, std::vector<int>{19});
    // A negative hold reads as 0.
    EXPECT_EQ(p.startHold, 0);
    ASSERT_EQ(p.waypoints.size(), 5u);
    const qve::FlightWaypoint& w1 = p.waypoints[0];
    EXPECT_EQ(w1.comment, "  # before one");
    EXPECT_EQ(w1.frames, 2);
    // Eases are 0 linear, 1 in, 2 out and 3 inout. A longer word counts by its beginning, so
    // outback reads as out and inner as in; inout must therefore be recognised before in.
    EXPECT_EQ(w1.ease, 2);
    EXPECT_EQ(w1.hold, 2);
    EXPECT_DOUBLE_EQ(w1.lookY, 0.25); // inherited from the start pose
    EXPECT_DOUBLE_EQ(w1.fov, 40);
    const qve::FlightWaypoint& w2 = p.waypoints[1];
    EXPECT_DOUBLE_EQ(w2.posX, 1); // "5," alone is not three numbers
    EXPECT_DOUBLE_EQ(w2.fov, 30);
    EXPECT_EQ(w2.ease, 0);
    // hold belongs to one waypoint: the 2 of the waypoint before is not passed on, unlike its
    // pose.
    EXPECT_EQ(w2.hold, 0);
    EXPECT_EQ(p.waypoints[2].ease, 1);
    // Inherited from the waypoint just before, not from the start pose with its 40.
    EXPECT_DOUBLE_EQ(p.waypoints[2].fov, 30);
    EXPECT_EQ(p.waypoints[3].ease, 3);
    EXPECT_DOUBLE_EQ(p.waypoints[4].lookZ, 4); // letters between the numbers: unchanged
    // No waypoint follows this comment to own it, so the path itself keeps it.
    EXPECT_EQ(p.tailComments, "  # tail");
}

TEST(FlightPathText, WaypointWithOnlyFramesRepeatsThePreviousPose) {
    const ParseResult r = parse("path_start mode=3d\npath_begin\nwaypoint frames=4 pos=1,2,3 look=4,5,6 fov=20 roll=9 "
                                "ease=linear hold=3\nwaypoint frames=5\npath_end\n");
    ASSERT_TRUE(r.ok) << r.error;
    const qve::FlightWaypoint& a = r.path.waypoints[0];
    const qve::FlightWaypoint& b = r.path.waypoints[1];
    EXPECT_EQ(std::tie(b.posX, b.posY, b.posZ, b.lookX, b.lookY, b.lookZ, b.fov, b.roll),
              std::tie(a.posX, a.posY, a.posZ, a.lookX, a.lookY, a.lookZ, a.fov, a.roll));
    // Only the pose is inherited. Without a key, ease and hold go back to inout and 0, whatever
    // the waypoint before had.
    EXPECT_EQ(b.ease, 3);
    EXPECT_EQ(b.hold, 0);
    EXPECT_EQ(b.frames, 5);
}

TEST(FlightPathText, SettingsLinesAreAcceptedOutsideTheBlockAndCodeBeforeItGoesToRegionA) {
    // A scene line is refused between path_begin and path_end but taken again after path_end, even
    // with another block to come.
    const ParseResult r = parse("path_start mode=3d\ncampos 1 2 3\npath_begin\npath_end\nscene depth_scale=0.5\n"
                                "path_begin\nwaypoint frames=2\npath_end\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path.regionA, "campos 1 2 3");
    EXPECT_EQ(r.path.regionALines, std::vector<int>{2});
    EXPECT_FLOAT_EQ(r.path.scene.depthScale, 0.5f);
    EXPECT_EQ(r.path.waypoints.size(), 1u); // a second block appends
    // A block reopened after a path_end may stay open.
    EXPECT_TRUE(parse(std::string(kMinimal) + "path_begin\nwaypoint frames=2\n").ok);
}

TEST(FlightPathText, WritesTheDefaultPath) {
    const std::string text = qve::writeFlightPath(qve::FlightPath());
    // rfind with position 0 matches only at the very start of the text. A path starts at z =
    // -0.96, not at the -1 of a plain Camera3D.
    EXPECT_EQ(text.rfind("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0 fov=55\n", 0), 0u) << text;
    // The leading line break pins the keyword to the start of its line; the closing blank lets
    // further keys follow.
    EXPECT_NE(text.find("\nscene depth_scale=0.35 "), std::string::npos);
    EXPECT_NE(text.find("\nrender structure_3d=1 thickness=0.1 samples=6 "), std::string::npos);
    EXPECT_NE(text.find("\nstars plane=0.5 range=0.9 floatation=1\n"), std::string::npos);
    EXPECT_NE(text.find("\npath_begin\npath_end\n"), std::string::npos);
    // A roll of 0 is left out of the text.
    EXPECT_EQ(text.find("roll="), std::string::npos);
}

TEST(FlightPathText, RoundTripKeepsEveryKeyPoseCommentAndCode) {
    // Values such as 30 fps, a roll of -3 and a depth scale of 0.5 differ from the defaults, so a
    // key that writer or reader forgets comes back as its default and fails the comparison.
    qve::FlightPath p;
    p.header = "# my flight\n\n# by me";
    p.fps = 30;
    p.start.posX = 0.125;
    p.start.posY = -0.25;
    p.start.posZ = -1.5;
    p.start.lookZ = 0.75;
    p.start.fov = 48;
    p.start.roll = -3;
    p.startHold = 4;
    p.scene.particles = 123456;
    p.scene.depthScale = 0.5f;
    p.scene.floor = 0.05f;
    p.scene.starDepthScale = 1.7f;
    p.scene.refDist = 1.25f;
    qve::FlightRenderSettings& r = p.render;
    r.width = 800;
    r.height = 600;
    r.cloudSize = 2.25f;
    r.starSize = 2.5f;
    r.starMaxScale = 4.5f;
    r.exposure = 1.75f;
    r.starExposure = 0.625f;
    r.thickness = 0.2f;
    r.samples = 9;
    r.focusBlur = 0.05f;
    r.focusOnset = 1.5f;
    r.structure3d = 0.3f;
    p.stars = {0.3f, 0.7f, 1.9f};
    // A comment line between two commands is part of the code and must not end up in the header or
    // at a waypoint.
    p.regionA = "campos 0 0 -2\n# a note\nupdate";
    p.regionB = "orbit 30 10";
    qve::FlightWaypoint w;
    w.posX = 0.1;
    w.posY = 0.2;
    w.posZ = -0.5;
    w.lookX = 0.05;
    w.lookZ = 1;
    // fov and roll repeat the start pose here and change at the second waypoint, so both a value
    // that could be inherited and a new one are covered.
    w.fov = 48;
    w.roll = -3;
    w.frames = 12;
    w.ease = 1;
    w.hold = 2;
    w.comment = "  # first";
    p.waypoints.push_back(w);
    w.fov = 35;
    w.roll = 10;
    w.frames = 7;
    w.ease = 0;
    w.hold = 0;
    w.comment.clear();
    p.waypoints.push_back(w);
    // The third waypoint differs from the second only in its ease, so its whole pose could be
    // inherited.
    w.ease = 2;
    p.waypoints.push_back(w);
    p.tailComments = "  # the end";

    const std::string text = qve::writeFlightPath(p);
    qve::FlightPath q;
    std::string error;
    ASSERT_TRUE(qve::parseFlightPath(text, q, &error)) << error << "\n" << text;
    EXPECT_EQ(q.header, p.header);
    EXPECT_EQ(q.fps, p.fps);
    EXPECT_EQ(q.startHold, p.startHold);
    EXPECT_EQ(q.regionA, p.regionA);
    EXPECT_EQ(q.regionB, p.regionB);
    EXPECT_EQ(q.tailComments, p.tailComments);
    // The tuples are compared with ==, so each pose number has to survive the text exactly, even
    // one like 0.1 that has no finite binary form.
    auto pose = [](const qve::FlightWaypoint& a) {
        return std::make_tuple(a.posX, a.posY, a.posZ, a.lookX, a.lookY, a.lookZ, a.fov, a.roll);
    };
    EXPECT_EQ(pose(q.start), pose(p.start));
    ASSERT_EQ(q.waypoints.size(), p.waypoints.size());
    for (std::size_t i = 0; i < p.waypoints.size(); ++i) {
        EXPECT_EQ(pose(q.waypoints[i]), pose(p.waypoints[i])) << i;
        EXPECT_EQ(q.waypoints[i].frames, p.waypoints[i].frames) << i;
        EXPECT_EQ(q.waypoints[i].ease, p.waypoints[i].ease) << i;
        EXPECT_EQ(q.waypoints[i].hold, p.waypoints[i].hold) << i;
        EXPECT_EQ(q.waypoints[i].comment, p.waypoints[i].comment) << i;
    }
    // Every key of the scene, render and stars lines comes back.
    EXPECT_EQ(q.scene.particles, p.scene.particles);
    EXPECT_FLOAT_EQ(q.scene.depthScale, p.scene.depthScale);
    EXPECT_FLOAT_EQ(q.scene.floor, p.scene.floor);
    EXPECT_FLOAT_EQ(q.scene.starDepthScale, p.scene.starDepthScale);
    EXPECT_FLOAT_EQ(q.scene.refDist, p.scene.refDist);
    const qve::FlightRenderSettings& s = q.render;
    EXPECT_EQ(s.width, r.width);
    EXPECT_EQ(s.height, r.height);
    EXPECT_FLOAT_EQ(s.cloudSize, r.cloudSize);
    EXPECT_FLOAT_EQ(s.starSize, r.starSize);
    EXPECT_FLOAT_EQ(s.starMaxScale, r.starMaxScale);
    EXPECT_FLOAT_EQ(s.exposure, r.exposure);
    EXPECT_FLOAT_EQ(s.starExposure, r.starExposure);
    EXPECT_FLOAT_EQ(s.thickness, r.thickness);
    EXPECT_EQ(s.samples, r.samples);
    EXPECT_FLOAT_EQ(s.focusBlur, r.focusBlur);
    EXPECT_FLOAT_EQ(s.focusOnset, r.focusOnset);
    EXPECT_FLOAT_EQ(s.structure3d, r.structure3d);
    EXPECT_FLOAT_EQ(q.stars.plane, p.stars.plane);
    EXPECT_FLOAT_EQ(q.stars.range, p.stars.range);
    EXPECT_FLOAT_EQ(q.stars.floatation, p.stars.floatation);
    // The second write is the first: nothing drifts.
    EXPECT_EQ(qve::writeFlightPath(q), text);
}

TEST(FlightPathText, WarnsAboutLookTargetsNotAheadOfTheCamera) {
    qve::FlightPath p;
    EXPECT_TRUE(qve::checkFlight3DPath(p).empty());
    // Three waypoints at z = 0 look at z = -1, 0.05 and 0.08. The first target is behind the
    // camera, the second too close and the third far enough, so two warnings are due, numbered
    // from 1.
    qve::FlightWaypoint w;
    w.posZ = 0;
    w.lookZ = -1;
    p.waypoints.push_back(w);
    w.lookZ = 0.05;
    p.waypoints.push_back(w);
    w.lookZ = 0.08;
    p.waypoints.push_back(w);
    const std::vector<std::string> warnings = qve::checkFlight3DPath(p);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "waypoint 1: the look target is BEHIND the camera, so the view turns to face backward "
                           "here. Give look a z greater than pos's z.");
    EXPECT_EQ(warnings[1], "waypoint 2: the look target is almost exactly at the camera, so the view direction is "
                           "unstable. Move them further apart.");
    // The start pose is at z = -0.96, so a look z of -2 lies behind it. Its warning comes before
    // those of the waypoints.
    p.start.lookZ = -2;
    EXPECT_EQ(qve::checkFlight3DPath(p).front().rfind("path_start: the look target is BEHIND", 0), 0u);
}

TEST(FlightPathText, NewFlightDefaultsAndRecordedPoses) {
    qve::FlightRenderSettings render;
    qve::FlightSceneSettings scene;
    render.width = 99;
    scene.particles = 7;
    // The call changes settings that are already filled and leaves the width and the particle
    // count alone.
    qve::setNewFlightDefaults(render, scene);
    EXPECT_FLOAT_EQ(render.structure3d, 0.2f);
    EXPECT_EQ(render.samples, 10);
    EXPECT_FLOAT_EQ(scene.starDepthScale, 1.6f);
    EXPECT_EQ(render.width, 99);
    EXPECT_EQ(scene.particles, 7);

    qve::FlightPath p;
    p.fps = 12;
    p.waypoints.resize(3);
    // Without frames the old waypoints are still dropped, and the start pose goes back to the
    // default.
    qve::framesToFlightPath({}, 5, p);
    EXPECT_TRUE(p.waypoints.empty());
    EXPECT_DOUBLE_EQ(p.start.posZ, -0.96);

    qve::Camera3D a, b;
    a.posX = 0.5;
    a.fov = 30;
    b.posY = 0.25;
    b.roll = 7;
    // A single frame becomes the start pose, which leaves nothing to move to.
    qve::framesToFlightPath({a}, 5, p);
    EXPECT_TRUE(p.waypoints.empty());
    EXPECT_DOUBLE_EQ(p.start.posX, 0.5);
    EXPECT_DOUBLE_EQ(p.start.fov, 30);
    EXPECT_EQ(p.start.frames, 0);
    // The first frame is the start and the other two become waypoints joined by linear moves. The
    // count of 0 is raised to 1, the least a waypoint can be read back with.
    qve::framesToFlightPath({a, b, a}, 0, p);
    ASSERT_EQ(p.waypoints.size(), 2u);
    EXPECT_DOUBLE_EQ(p.waypoints[0].posY, 0.25);
    EXPECT_DOUBLE_EQ(p.waypoints[0].roll, 7);
    EXPECT_EQ(p.waypoints[0].frames, 1);
    EXPECT_EQ(p.waypoints[0].ease, 0);
    // The frame rate set before the three conversions is not touched by them.
    EXPECT_EQ(p.fps, 12);
}
