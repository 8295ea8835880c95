/*
 * Turns whole path texts into frames and checks their number, order, poses and errors. expand()
 * parses and then calls qve::expandFlightPath, so it shows the frames made before an error;
 * compileFlightPath also decides whether the result counts as a flight. Frames come out in a fixed
 * order: camera code before the block, the start pose with its hold, the waypoints, then the code
 * after the block.
 */
#include "animation/flight_compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text has to parse: EXPECT only records a failure, and the expansion still runs. Its return
// value is dropped, so a test judges by error and the frames made so far.
std::vector<qve::Camera3D> expand(const std::string& text, std::string* error = nullptr) {
    qve::FlightPath path;
    std::string parseError;
    EXPECT_TRUE(qve::parseFlightPath(text, path, &parseError)) << parseError;
    std::vector<qve::Camera3D> frames(3); // cleared by the expansion
    qve::expandFlightPath(path, frames, error);
    return frames;
}

} // namespace

TEST(FlightCompile, PathWithoutWaypointsIsTheStartPose) {
    qve::CompiledFlight out;
    std::string error;
    ASSERT_TRUE(qve::compileFlightPath("path_start mode=3d fps=30 pos=0.1,0,-2\nrender width=320 height=200\n"
                                       "path_begin\npath_end\n",
                                       out, &error))
        << error;
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_DOUBLE_EQ(out.frames[0].posX, 0.1);
    EXPECT_DOUBLE_EQ(out.frames[0].posZ, -2);
    EXPECT_EQ(out.frames[0].segment, 0);
    EXPECT_EQ(out.fps, 30);
    EXPECT_EQ(out.render.width, 320);
}

TEST(FlightCompile, StartHoldWaypointsEasesAndSegments) {
    const std::vector<qve::Camera3D> f =
        expand("path_start mode=3d pos=0,0,-1\npath_begin hold=2\nwaypoint pos=0,0,2 frames=3 ease=linear hold=1\n"
               "waypoint pos=0,0,6 frames=4 ease=inout fov=35\npath_end\n");
    // The start pose is one frame plus its hold of 2; then come 3 move frames, 1 hold frame and 4
    // move frames.
    ASSERT_EQ(f.size(), 3u + 3u + 1u + 4u);
    struct Expect {
        double z;
        int segment;
    };
    // The linear move from -1 to 2 takes steps of 1. The inout move from 2 to 6 is 2 (1/4)^2 =
    // 0.125 of the way after one frame and 1 - 0.125 after three. The first waypoint has segment
    // 2, and its hold frame keeps it.
    const Expect expect[] = {{-1, 0}, {-1, 0}, {-1, 0}, {0, 2}, {1, 2}, {2, 2}, {2, 2},
                             {2 + 4 * 0.125, 3}, {2 + 4 * 0.5, 3}, {2 + 4 * 0.875, 3}, {6, 3}};
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(f[i].posZ, expect[i].z, 1e-12) << i;
        EXPECT_EQ(f[i].segment, expect[i].segment) << i;
    }
    EXPECT_NEAR(f[7].fov, 55 - 20 * 0.125, 1e-12);
    EXPECT_DOUBLE_EQ(f.back().fov, 35);
}

TEST(FlightCompile, CameraCodeRunsBeforeAndAfterTheWaypoints) {
    const std::vector<qve::Camera3D> f = expand("path_start mode=3d pos=0,0,-1\ncampos 1 0 -1\npath_begin\n"
                                                "waypoint pos=3,0,-1 frames=2 ease=linear\npath_end\nupdate\n");
    // campos adds no frame: one is the start, two are the move and one is from update.
    ASSERT_EQ(f.size(), 1u + 2u + 1u);
    EXPECT_DOUBLE_EQ(f[0].posX, 1); // the start frame stands where the code moved it
    EXPECT_DOUBLE_EQ(f[1].posX, 2); // and the move begins there
    EXPECT_DOUBLE_EQ(f[3].posX, 3); // regionB continues from the last waypoint
    EXPECT_EQ(f[3].segment, 2);
}

TEST(FlightCompile, CodeErrorsEndTheExpansion) {
    const std::string text = "path_start mode=3d\n# note\nupdate\n\nzoom 3\npath_begin\nwaypoint frames=2\npath_end\n";
    std::string error;
    const std::vector<qve::Camera3D> f = expand(text, &error);
    EXPECT_EQ(error, "line 5: unknown command 'zoom'");
    EXPECT_EQ(f.size(), 1u); // only the frame the code made
    qve::CompiledFlight out;
    // One frame is enough for compileFlightPath to succeed in spite of the code error.
    EXPECT_TRUE(qve::compileFlightPath(text, out, &error));

    const std::string none = "path_start mode=3d\nzoom 3\npath_begin\npath_end\n";
    EXPECT_FALSE(qve::compileFlightPath(none, out, &error));
    // The code stops before its first frame, and the empty flight is reported in place of the
    // unknown command.
    EXPECT_EQ(error, "the path has no frames");

    // regionB errors are reported, the frames stay.
    const std::vector<qve::Camera3D> g = expand("path_start mode=3d\npath_begin\npath_end\nupdate\nhold x\n", &error);
    EXPECT_EQ(g.size(), 2u);
    EXPECT_EQ(error, "line 5: usage: hold <frames>");

    out.fps = 99;
    EXPECT_FALSE(qve::compileFlightPath("path_start fps=3\n", out, &error));
    EXPECT_EQ(error, "line 1: this is not a 3D path (path_start is missing mode=3d)");
    EXPECT_EQ(out.fps, 99); // untouched on a parse failure
}

TEST(FlightCompile, TotalFramesAreBounded) {
    std::string text = "path_start mode=3d\npath_begin\n";
    for (int i = 0; i < 12; ++i) text += "waypoint frames=100000\n";
    text += "path_end\n";
    std::string error;
    const std::vector<qve::Camera3D> f = expand(text, &error);
    // Each waypoint is within its own limit of 100000, so only the sum, 1200001 with the start
    // frame, goes over.
    EXPECT_EQ(error, "the flight would have more than 1000000 frames");
    EXPECT_LE(f.size(), std::size_t(qve::kMaxFlightFrames));
}

TEST(FlightCompile, FlightBeyondTheFrameBoundIsRefusedNotCut) {
    // Eleven moves of 100000 frames: the expansion stops at the bound, and
    // the compiled flight must not pass for the whole one.
    std::string waypoints = "path_start mode=3d\npath_begin\n";
    for (int i = 0; i < 11; ++i) waypoints += "waypoint frames=100000\n";
    waypoints += "path_end\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {waypoints, "the flight would have more than 1000000 frames"},
        // Camera code after the block that pushes the flight over the bound.
        {"path_start mode=3d\npath_begin\nwaypoint frames=100000\npath_end\nrepeat 10\nhold 100000\nend\n",
         "line 6: the flight would have more than 1000000 frames"},
    };
    for (const Case& c : cases) {
        qve::CompiledFlight out;
        out.fps = 77;
        std::string error;
        EXPECT_FALSE(qve::compileFlightPath(c.text, out, &error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.frames.empty());
        EXPECT_EQ(out.fps, 77); // untouched
    }

    // Exactly at the bound the flight compiles whole.
    std::string full = "path_start mode=3d\npath_begin hold=99999\n";
    // 1 start frame + 99999 held + 9 * 100000 moved = 1000000.
    for (int i = 0; i < 9; ++i) full += "waypoint frames=100000\n";
    full += "path_end\n";
    qve::CompiledFlight out;
    std::string error;
    ASSERT_TRUE(qve::compileFlightPath(full, out, &error)) << error;
    EXPECT_EQ(out.frames.size(), std::size_t(qve::kMaxFlightFrames));
}
