/*
 * Tests the path form of the flyby script in both directions, and the scaling of coordinates in
 * script text. expandPathForm turns path_start and waypoint lines into plain commands plus a map
 * from output lines to waypoints and source lines, or collects errors and hands the input back.
 * writeFlybyPath goes from points to path text, and the round trip feeds that text to the compiler
 * and compares the frames with the points. The start counts as waypoint 1, so the first listed
 * point is waypoint 2.
 */
#include "animation/flyby_path.h"
#include "animation/flyby_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Map = qve::FlybyLineMap;

TEST(FlybyPathForm, TextWithoutPathKeywordsPassesThrough)
{
    const std::string text = "zoom 2\n# waypoints are not words here\n\nmoveto 1 2 3";
    std::string out;
    std::vector<qve::QVFlybyError> errors;
    Map map;
    ASSERT_TRUE(qve::expandPathForm(text, out, errors, &map));
    // The last line has no line feed and none is added here. When a path is expanded, the last
    // line does get one, as the waypoint test below expects after its update line.
    EXPECT_EQ(out, text);
    EXPECT_TRUE(errors.empty());
    // An entry is a waypoint and a source line counted from 1, with -1 for a line that belongs to
    // no waypoint. The empty line gets an entry too.
    EXPECT_EQ(map, (Map{{-1, 1}, {-1, 2}, {-1, 3}, {-1, 4}}));
}

TEST(FlybyPathForm, StartLineExpandsToItsCommandGroup)
{
    std::string out;
    std::vector<qve::QVFlybyError> errors;
    Map map;
    ASSERT_TRUE(qve::expandPathForm("path_start x=100 y=50 zoom=1.5 ease=inout", out, errors, &map));
    EXPECT_EQ(out, "# Waypoint #1\n#\nease: inout\nzoom: 1.500\nmoveto: 100 50 1\n\n");
    // The group is six lines long, counting the lone # and the closing empty line.
    EXPECT_EQ(map, Map(6, {1, 1}));

    // Optional parameters come out in their fixed order whatever order they
    // are written in; names and ease are read in any case; later repeats win.
    ASSERT_TRUE(qve::expandPathForm(
        "PATH_START: hold=5, Roll=12.5 period=30 amp=2 sway=45 fps=30 x=99.5 y=-3.7 zoom=2 ease=IN version=1 x=99.5",
        out, errors, &map));
    // Coordinates get a half added and lose their fraction, so 99.5 becomes 100 and -3.7 becomes
    // -3, not -4. The text of the first call is gone: output is replaced, not appended to.
    EXPECT_EQ(out, "# Waypoint #1\n#\nvideofps: 30\nsway: 45\namp: 2\nperiod: 30\nroll: 12.5\n"
                   "ease: in\nzoom: 2.000\nmoveto: 100 -3 1\nhold: 5\n\n");
    EXPECT_TRUE(errors.empty());
}

TEST(FlybyPathForm, WaypointMovesAndTheirMapEntries)
{
    const std::string text =
        "# a comment above is allowed\n"
        "path_start x=10 y=20 zoom=1 ease=linear hold=0\n"
        "path_begin\n"
        "  waypoint x=30 y=40 move=moveto frames=5 zoom=1 warp=0 ease=in hold=2 roll=15\n"
        "\n"
        "  waypoint x=31 y=41 move=flyto frames=6 zoom=1 warp=25.4 ease=out hold=0 fps_before=30 sway_after=90\n"
        "  waypoint x=32 y=42 move=flyin frames=7 zoom=2.5 away=60 ease=inout hold=0 roll=-5\n"
        "  waypoint x=33 y=43 move=zoomto frames=8 zoom=3 warp=0 ease=linear hold=0 amp_before=1.5 period_after=24\n"
        "  waypoint x=34 y=44 move=stay frames=24 zoom=1 warp=0 ease=linear hold=0\n"
        "  waypoint x=35 y=45 move=STAY frames=3 zoom=1 warp=0 ease=linear hold=1 roll=7\n"
        "path_end\n"
        "update";
    std::string out;
    std::vector<qve::QVFlybyError> errors;
    Map map;
    ASSERT_TRUE(qve::expandPathForm(text, out, errors, &map)) << (errors.empty() ? "" : errors[0].message);
    // A move keeps just the parameters it uses: moveto and flyto drop the zoom, and a given roll
    // follows as the last argument. Warp 25.4 becomes the whole number 25. stay has no command of
    // its own, so its 24 frames become hold: 24, and a hold of its own adds a second hold line.
    // hold=0 writes nothing. The _before settings stand ahead of the ease line, the _after ones
    // behind the move.
    const std::string expected =
        "# a comment above is allowed\n"
        "# Waypoint #1\n#\nease: linear\nzoom: 1.000\nmoveto: 10 20 1\n\n"
        "# Waypoint #2\n#\nease: in\nmoveto: 30 40 5 15\nhold: 2\n\n"
        "# Waypoint #3\n#\nsetfps: 30\nease: out\nflyto: 31 41 6 25\nsway: 90\n\n"
        "# Waypoint #4\n#\nease: inout\nflyin: 32 42 7 2.500 60 -5\n\n"
        "# Waypoint #5\n#\namp: 1.5\nease: linear\nzoomto: 3.000 8\nperiod: 24\n\n"
        "# Waypoint #6\n#\nease: linear\nhold: 24\n\n"
        "# Waypoint #7\n#\nease: linear\nroll: 7\nhold: 3\nhold: 1\n\n"
        "update\n";
    EXPECT_EQ(out, expected);

    // One entry per expanded line: the copied comment, then each group
    // with its waypoint and source line, then the line after the block.
    Map want = {{-1, 1}};
    const std::pair<int, int> groups[] = {{1, 2}, {2, 4}, {3, 6}, {4, 7}, {5, 8}, {6, 9}, {7, 10}};
    // Lines in each group, counting its two comment lines and the empty one: waypoint 3 has those
    // three plus setfps, ease, flyto and sway, so 7. A change to the expected text above must be
    // matched here.
    const int groupLines[] = {6, 6, 7, 5, 7, 5, 7};
    for (int g = 0; g < 7; ++g)
        want.insert(want.end(), std::size_t(groupLines[g]), groups[g]);
    want.push_back({-1, 12});
    EXPECT_EQ(map, want);
}

struct BadPath {
    std::string text;
    std::vector<std::pair<int, std::string>> errors;
};

TEST(FlybyPathForm, ReportsEveryProblemAtItsSourceLine)
{
    // A complete and valid set of parameters, so that the stray waypoint is refused for its
    // position alone.
    const std::string wp = " move=moveto frames=5 zoom=1 warp=0 ease=linear hold=0";
    // Errors are listed in the order they must arrive. Known parameters are checked in a fixed
    // order, not as written: sway is reported before period and hold though it stands last in its
    // line. A warp out of range is reported under the name away, a missing one under warp. Code
    // above path_start is reported at its own line, not at that of path_start.
    const std::vector<BadPath> cases = {
        {"path_start x=1 y=1 zoom=1 ease=linear\npath_start x=1 y=1 zoom=1 ease=linear",
         {{1, "Only one 'path_start' is allowed."}}},
        {"path_begin\npath_begin\npath_end", {{1, "Only one 'path_begin' is allowed."}}},
        {"path_begin\npath_end\npath_end", {{2, "Only one 'path_end' is allowed."}}},
        {"update\npath_begin", {{2, "'path_begin' and 'path_end' must be paired."}}},
        {"path_end", {{1, "'path_begin' and 'path_end' must be paired."}}},
        {"path_end\npath_begin", {{1, "'path_end' appears before 'path_begin'."}}},
        {"zoom 2\npath_start x=1 y=1 zoom=1 ease=linear",
         {{1, "No code may appear above 'path_start' (it must be the first command)."}}},
        {"waypoint x=1 y=1" + wp, {{1, "'waypoint' must be inside path_begin/path_end."}}},
        {"path_begin\n\nmoveto 1 2 3\npath_end", {{3, "Only 'waypoint' lines are allowed inside path_begin/path_end."}}},
        {"path_start x=1 y=1 zoom=1", {{1, "Missing 'ease'."}}},
        {"path_start y=1 zoom=z ease=fast", {{1, "Missing 'x'."}, {1, "'zoom' must be a number."},
                                             {1, "'ease' must be linear, in, out, or inout."}}},
        {"path_start x=1 y=1 zoom=40 ease=in", {{1, "'zoom' must be 0.05 to 32."}}},
        {"path_start x=1 y=1 zoom=1 ease=in speed=3 =4 loose",
         {{1, "Unknown parameter 'speed'."}, {1, "'=4' is not a name=value parameter."},
          {1, "'loose' is not a name=value parameter."}}},
        {"path_start x=1 y=1 zoom=1 ease=in fps=0 period=1.5 hold=2.5 sway=left",
         {{1, "'fps' must be 1 to 240."}, {1, "'sway' must be a number."},
          {1, "'period' must be a whole number."}, {1, "'hold' must be a whole number."}}},
        {"path_begin\n waypoint x=1 y=1 move=moveto frames=5 zoom=1 warp=150 ease=linear hold=0\npath_end",
         {{2, "'away' must be 0 to 100."}}},
        {"path_begin\n waypoint x=1 y=1 move=moveto frames=5 zoom=1 away=-1 ease=linear hold=0\npath_end",
         {{2, "'away' must be 0 to 100."}}},
        {"path_begin\n waypoint x=1 y=1 move=moveto frames=5 zoom=1 ease=linear hold=0\npath_end",
         {{2, "Missing 'warp'."}}},
        {"path_begin\n waypoint x=1 y=1 move=jump frames=1.5 zoom=1 warp=0 ease=linear\npath_end",
         {{2, "'move' must be moveto, flyto, flyin, zoomto, or stay."},
          {2, "'frames' must be a whole number."}, {2, "Missing 'hold'."}}},
        {"path_begin\n waypoint x=1 y=1 move=moveto frames=0 zoom=0.01 warp=0 ease=linear hold=-1\npath_end",
         {{2, "'frames' must be >= 1."}, {2, "'zoom' must be 0.05 to 32."}, {2, "'hold' must be >= 0."}}},
        {"path_begin\n waypoint x=1 y=1 move=moveto frames=5 zoom=1 warp=0 ease=linear hold=0 roll=r fps_after=q\npath_end",
         {{2, "'roll' must be a number."}, {2, "'fps_after' must be a number."}}},
        // Counts from the text are bounded like the compiler's frames.
        {"path_begin\n waypoint x=1 y=1 move=stay frames=99999999999 zoom=1 warp=0 ease=linear hold=3000000\npath_end",
         {{2, "'frames' must be <= 2000000."}, {2, "'hold' must be <= 2000000."}}},
        {"path_start x=1 y=1 zoom=1 ease=in hold=2000001", {{1, "'hold' must be <= 2000000."}}},
        // A nan passes no range: it is refused rather than reaching the camera.
        {"path_start x=1 y=1 zoom=nan ease=in", {{1, "'zoom' must be 0.05 to 32."}}},
        {"path_begin\n waypoint x=1 y=1 move=flyin frames=5 zoom=NaN warp=nan ease=linear hold=0\n"
         " waypoint x=1 y=1 move=flyto frames=5 zoom=inf away=-nan ease=linear hold=0\npath_end",
         {{2, "'zoom' must be 0.05 to 32."}, {2, "'away' must be 0 to 100."},
          {3, "'zoom' must be 0.05 to 32."}, {3, "'away' must be 0 to 100."}}},
    };
    for (const BadPath& c : cases) {
        // Output and map start with wrong contents, so the checks below prove that a failed call
        // replaces the one with the input and clears the other.
        std::string out = "stale";
        std::vector<qve::QVFlybyError> errors;
        Map map = {{9, 9}};
        EXPECT_FALSE(qve::expandPathForm(c.text, out, errors, &map)) << c.text;
        EXPECT_EQ(out, c.text);
        EXPECT_TRUE(map.empty());
        // Comparing the whole list catches an extra, missing or reordered error as well as a wrong
        // text.
        std::vector<std::pair<int, std::string>> got;
        for (const auto& e : errors)
            got.emplace_back(e.line, e.message);
        EXPECT_EQ(got, c.errors) << c.text;
    }
}

TEST(FlybyPathWriter, WritesTheCompletePathForm)
{
    qve::FlybyPathPoint start;
    start.x = 100;
    start.y = 50;
    start.zoom = 1.5;
    start.ease = 3;
    // A frame rate of 0 is written as 24, and the begin and end lines appear even without points.
    EXPECT_EQ(qve::writeFlybyPath(0, start, {}),
              "path_start version=1 fps=24 x=100 y=50 zoom=1.5 ease=inout\npath_begin\npath_end\n");

    // Several fields are out of range to show the writer's limits: frames 0 is written as 1, warp
    // 150 as 100, hold -3 as 0 and the unknown ease 9 as linear. y has one decimal at most, so
    // 3.04 becomes 3.
    qve::FlybyPathPoint a;
    a.x = 12.5;
    a.y = 3.04;
    a.zoom = 1.25;
    a.move = 0;
    a.frames = 0;
    a.warp = 150;
    a.ease = 9;
    a.hold = -3;
    qve::FlybyPathPoint b = a;
    // -0.25 lies exactly between two one-decimal values and comes out as -0.2, the one with the
    // even digit.
    b.x = -0.25;
    b.zoom = 2.00004;
    // An unknown move is written as flyto.
    b.move = 7;
    b.frames = 30;
    b.warp = -5;
    b.ease = 1;
    b.hold = 4;
    start.ease = -1;
    EXPECT_EQ(qve::writeFlybyPath(30, start, {a, b}),
              "path_start version=1 fps=30 x=100 y=50 zoom=1.5 ease=linear\npath_begin\n"
              "  waypoint x=12.5 y=3 move=moveto frames=1 zoom=1.25 warp=100 ease=linear hold=0\n"
              "  waypoint x=-0.2 y=3 move=flyto frames=30 zoom=2 warp=0 ease=in hold=4\n"
              "path_end\n");
}

// Writing a path and compiling it gives back every point: the pose of the
// last frame of each waypoint is the point (coordinates rounded as the path
// form rounds them), and each waypoint lasts its frames plus its hold.
TEST(FlybyPathWriter, RoundTripsThroughTheCompiler)
{
    const int W = 800, H = 600;
    // The fixed seed makes a failure repeatable with the same standard library; another library's
    // distributions may draw other values.
    std::mt19937 rng(20260101u);
    // At zoom 2, the smallest used here, the view is half the picture wide, so a centre must keep
    // 200 of the 800 pixels from either side. Starting at 201 leaves room for the 0.55 pixel that
    // rounding can shift it.
    std::uniform_real_distribution<double> ux(W * 0.25 + 1, W * 0.75 - 1), uy(H * 0.25 + 1, H * 0.75 - 1);
    std::uniform_real_distribution<double> uz(2.0, 32.0);
    // Frames, warp and hold reach past their limits so that the writer's clamping is exercised
    // too; the expectations below apply the same limits.
    std::uniform_int_distribution<int> umove(0, 4), uframes(-2, 12), uwarp(-10, 110), uease(0, 3), uhold(-2, 4);
    for (int round = 0; round < 200; ++round) {
        qve::FlybyPathPoint start;
        start.x = ux(rng);
        start.y = uy(rng);
        start.zoom = 4.0;  // every later centre stays clear of the clamping
        start.ease = uease(rng);
        std::vector<qve::FlybyPathPoint> points(std::size_t(1 + round % 6));
        for (auto& p : points) {
            p.x = ux(rng);
            p.y = uy(rng);
            p.zoom = uz(rng);
            p.move = umove(rng);
            p.frames = uframes(rng);
            p.warp = uwarp(rng);
            p.ease = uease(rng);
            p.hold = uhold(rng);
        }
        // Every third round passes 0 to reach the default rate. The others go up to 200, within
        // the 240 that the path form accepts.
        const int fps = round % 3 == 0 ? 0 : 1 + round;
        const std::string text = qve::writeFlybyPath(fps, start, points);
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram program =
            qve::QVFlybyScript::Compile(text, W, H, 24, errors, 12, -1, 0, 0);
        ASSERT_TRUE(program.ok) << text << (errors.empty() ? "" : errors[0].message);

        // Index of the first frame not yet checked. lastOf moves it forward, so waypoints have to
        // be asked for in order.
        std::size_t at = 0;
        // Checks that the next count frames carry the waypoint number and returns the last of
        // them. count must be at least 1, or at - 1 would name a frame of the waypoint before. A
        // program that is too short makes at() throw.
        auto lastOf = [&](int waypoint, std::size_t count) -> const FlybyFrame& {
            for (std::size_t k = 0; k < count; ++k)
                EXPECT_EQ(program.frames.at(at + k).waypoint, waypoint) << text;
            at += count;
            return program.frames.at(at - 1);
        };
        // Positions travel as 1 decimal and then whole pixels, zoom as 4 and
        // then 3 decimals.
        const FlybyFrame& first = lastOf(1, 1);
        // The worst case is 0.05 from the decimal plus 0.5 from the whole pixel: 300.46 is written
        // as 300.5 and becomes 301, which is 0.54 away.
        EXPECT_NEAR(first.x, start.x, 0.55 + 1e-9);
        EXPECT_NEAR(first.y, start.y, 0.55 + 1e-9);
        EXPECT_EQ(first.zoom, 4.0);
        EXPECT_EQ(first.fps, fps < 1 ? 24 : fps);
        // The expected pose carries over from point to point: a move changes only what it uses,
        // and the rest must stay as earlier moves left it.
        double x = start.x, y = start.y, zoom = 4.0, warp = 0.0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const auto& p = points[k];
            const int frames = std::max(p.frames, 1), hold = std::max(p.hold, 0);
            // The hold keeps the pose that the move reached, so the last held frame can be
            // compared with the target.
            const FlybyFrame& f = lastOf(int(k) + 2, std::size_t(frames + hold));
            if (p.move == 0 || p.move == 1 || p.move == 2) {
                x = p.x;
                y = p.y;
            }
            if (p.move == 2 || p.move == 3)
                zoom = p.zoom;
            // Move 0 leaves the warp alone: after a flyto with warp 40, a following moveto still
            // expects 0.4.
            if (p.move == 1 || p.move == 2)
                warp = std::clamp(p.warp, 0, 100) / 100.0;
            EXPECT_EQ(f.x, std::round(f.x)) << text;
            EXPECT_EQ(f.y, std::round(f.y)) << text;
            EXPECT_NEAR(f.x, x, 0.55 + 1e-9) << text;
            EXPECT_NEAR(f.y, y, 0.55 + 1e-9) << text;
            // Four decimals can be off by 0.00005 and three by 0.0005, together 0.00055.
            EXPECT_NEAR(f.zoom, zoom, 5.5e-4) << text;
            EXPECT_NEAR(f.warp, warp, 1e-12) << text;
        }
        // No frame may follow those of the last waypoint.
        EXPECT_EQ(at, program.frames.size());
    }
}

struct Rescale {
    const char* in;
    double sx, sy;
    const char* out;
};

TEST(FlybyRescale, ScalesOnlyLiteralImageCoordinates)
{
    // Results are whole pixels with halves rounded away from zero, even at scale 1: 0.5 becomes 1
    // and -0.5 becomes -1, while -0.4 becomes 0 without a minus sign. Arguments are judged one by
    // one, so 1x stays as it is while the 7 beside it becomes 14. Frames, zoom and warp keep their
    // values. panl uses the horizontal scale alone and panb the vertical one: 5 times 0.1 is 0.5,
    // written as 1.
    const Rescale cases[] = {
        {"moveto 100 200 30", 2, 0.5, "moveto 200 100 30"},
        {"zoomto 2 30", 2, 2, "zoomto 2 30"},
        {"flyto: 10, 20, 15, 40 # note", 1.5, 1.5, "flyto: 15, 30, 15, 40 # note"},
        {"FlyIn\t10\t20 5 2 30", 3, 4, "FlyIn\t30\t80 5 2 30"},
        {"moveto $w/2 $h/2 30", 2, 2, "moveto $w/2 $h/2 30"},
        {"moveto 1x 7 3", 2, 2, "moveto 1x 14 3"},
        {"pan 10 -10", 2, 3, "pan 20 -30"},
        {"panl 5.5", 2, 9, "panl 11"},
        {"panb 5", 9, 0.1, "panb 1"},
        {"moveto 10.4 0.5 2", 1, 1, "moveto 10 1 2"},
        {"moveto -0.5 -0.4 2", 1, 1, "moveto -1 0 2"},
        {"waypoint x=10.5 y=7 move=flyto frames=30 zoom=1 warp=0 ease=linear hold=0", 2, 2,
         "waypoint x=21 y=14 move=flyto frames=30 zoom=1 warp=0 ease=linear hold=0"},
        {"  WAYPOINT X=10 Y=$q zoom=3", 2, 2, "  WAYPOINT X=20 Y=$q zoom=3"},
        {"path_start version=1 fps=24 x=100 y=50 zoom=1.5 ease=inout", 0.5, 2,
         "path_start version=1 fps=24 x=50 y=100 zoom=1.5 ease=inout"},
        {"path_start xx=4 x=abc", 2, 2, "path_start xx=4 x=abc"},
        {"# moveto 1 2 3", 5, 5, "# moveto 1 2 3"},
        {"moveto 1 2 3\r", 5, 5, "moveto 5 10 3\r"},
        {"hold 100", 5, 5, "hold 100"},
        {"", 5, 5, ""},
    };
    for (const Rescale& c : cases)
        EXPECT_EQ(qve::scaleFlybyScriptCoordinates(c.in, c.sx, c.sy), c.out) << c.in;

    // Line structure, a final LF and untouched lines survive.
    EXPECT_EQ(qve::scaleFlybyScriptCoordinates("zoom 2\nmoveto 1 2 3\n\npanr 4\n", 2, 2),
              "zoom 2\nmoveto 2 4 3\n\npanr 8\n");
}

} // namespace
