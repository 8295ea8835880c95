/*
 * Compiles short flyby scripts and compares the resulting camera frames, error lines and messages
 * with literal expectations. Most tests are tables: a row holds a script with its expected
 * outcome, and one loop runs the rows through the compile helper, which fixes the rates that the
 * hand-worked numbers depend on. Good scripts are checked frame by frame through field(), bad ones
 * by their exact list of errors plus the number of frames that survive. The remaining tests cover
 * size limits, sway timing, loop completion, script validation, path blocks and the built-in
 * circular flight.
 */
#include "animation/flyby_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Fixes the base frame rate at 24 and the next numeric argument at 12, the value behind the phase
// step of 2*pi/12 that several tests compute. Changing either number invalidates the expected
// phases and durations below. The default loopAmplitude of -1 turns loop completion off, so frame
// counts come from the script alone.
qve::QVFlybyProgram compile(const std::string& text, std::vector<qve::QVFlybyError>& errors,
                            int w = 400, int h = 400, double loopAmplitude = -1.0,
                            int frameW = 0, int frameH = 0)
{
    return qve::QVFlybyScript::Compile(text, w, h, 24, errors, 12, loopAmplitude, frameW, frameH);
}

// Names a frame member as plain data, so that a table row can say which value it checks. A new
// entry also needs its case in field(), otherwise it reads as 0.
enum Field { X, Y, Zoom, Warp, Roll, Phase, Fps, Period, Amp, Sway, Line, Waypoint };

// Returns each member as a double so that one tolerance comparison serves them all. The integer
// members, such as the source line and waypoint, are small enough to convert exactly.
double field(const FlybyFrame& f, Field k)
{
    switch (k) {
    case X: return f.x;
    case Y: return f.y;
    case Zoom: return f.zoom;
    case Warp: return f.warp;
    case Roll: return f.roll;
    case Phase: return f.phase;
    case Fps: return f.fps;
    case Period: return f.period;
    case Amp: return f.amplitude;
    case Sway: return f.swayDeg;
    case Line: return f.sourceLine;
    case Waypoint: return f.waypoint;
    }
    // Reached only for a value outside the enumerators; without it the function would have a path
    // that returns nothing.
    return 0;
}

// One expected value. The frame index counts from 0 and must stay below the frame count of the
// Case that holds it, because the loop indexes with it directly.
struct Check {
    int frame;
    Field field;
    double value;
};

// A script that must compile without errors. The frame count is matched exactly, while checks
// lists only the values worth pinning down, so a frame without a check is merely counted.
struct Case {
    const char* name;
    std::string script;
    int width, height;
    std::size_t frames;
    std::vector<Check> checks;
};

// Expected values worked out by hand from the command table: inout eases
// 1/4, 1/2, 3/4 to 1/8, 1/2, 7/8; in eases 1/2 to 1/4; out eases 1/2 to 3/4.
TEST(FlybyScript, SmallScriptsGiveTheirFrames)
{
    // Zoom moves are geometric: halfway from 1 to 2 is 2^(1/2), not 1.5. In the same way the
    // eased-out zoomto 4 stands at 4^(3/4) after its first of two steps.
    const double sqrt2 = std::sqrt(2.0);
    // The centre is kept far enough from the border for the view to stay inside the picture. At
    // zoom 2 a 400 wide source shows 200, so x is held to 100..300, and at zoom 1 only 200 is
    // left. The inout moveto from 200 to 100 therefore gives 200 - 100/8 = 187.5, then 150, then
    // 200 - 700/8 = 112.5, then 100. With a frame size of 200 the view at zoom 2 is only 100 wide,
    // and x can go down to 50.
    const std::vector<Case> cases = {
        {"empty", "", 400, 400, 0, {}},
        {"comments only", "# nothing\n\n   # here\n", 400, 400, 0, {}},
        {"update at the centre", "update", 400, 300, 1,
         {{0, X, 200}, {0, Y, 150}, {0, Zoom, 1}, {0, Warp, 0}, {0, Roll, 0}, {0, Phase, 0},
          {0, Fps, 24}, {0, Period, -1}, {0, Amp, -1}, {0, Sway, -1e9}, {0, Line, 1}, {0, Waypoint, -1}}},
        {"zoom limits", "zoom 100\nupdate\nzoom 0\nupdate\nzoomd -1\nupdate\nzoomd 40\nupdate", 400, 400, 4,
         {{0, Zoom, 32}, {1, Zoom, 0.05}, {2, Zoom, 0.05}, {3, Zoom, 32}}},
        {"zoom 1 pins the centre", "moveto 0 0 2", 400, 300, 2, {{0, X, 200}, {1, X, 200}, {1, Y, 150}}},
        {"zoom 2 reaches the quarter point", "zoom 2\nmoveto 0 0 10", 400, 200, 10,
         {{9, X, 100}, {9, Y, 50}, {9, Zoom, 2}}},
        {"inout moveto", "zoom 2\nmoveto 100 200 4", 400, 400, 4,
         {{0, X, 187.5}, {1, X, 150}, {2, X, 112.5}, {3, X, 100}, {3, Y, 200}, {3, Line, 2}}},
        {"linear moveto with roll", "ease linear\nzoom 2\nmoveto 300 200 4 40", 400, 400, 4,
         {{0, X, 225}, {1, X, 250}, {2, X, 275}, {3, X, 300}, {0, Roll, 10}, {3, Roll, 40}}},
        {"variables in arguments", "$x = 5\nease LINEAR\nzoom 4\nmoveto $x+45 $X+95 4", 400, 400, 4,
         {{0, X, 162.5}, {1, X, 125}, {2, X, 87.5}, {3, X, 50}, {0, Y, 175}, {3, Y, 100}}},
        {"read-only names", "zoom 2\n$a = $curx+$vw+$w+$height\npanr $a-1000\nupdate", 400, 400, 1,
         {{0, X, 300}}},  // a = 200 + 200 + 400 + 400
        {"ease in rotate", "ease in\nroll 10\nrotate 80 2", 400, 400, 2, {{0, Roll, 30}, {1, Roll, 90}}},
        {"ease out zoomto", "ease out\nzoomto 4 2", 400, 400, 2, {{0, Zoom, std::pow(4.0, 0.75)}, {1, Zoom, 4}}},
        {"zoomto limits its target", "zoomto 500 1\nzoomto 0.001 1", 400, 400, 2, {{0, Zoom, 32}, {1, Zoom, 0.05}}},
        {"flyto moves the warp", "ease linear\nflyto 100 100 2 50", 400, 400, 2,
         {{0, Warp, 0.25}, {1, Warp, 0.5}, {1, X, 200}}},
        {"flyin zooms geometrically", "ease linear\nflyin 300 300 2 2 40 -20", 400, 400, 2,
         {{0, Zoom, sqrt2}, {0, X, 250}, {0, Warp, 0.2}, {0, Roll, -10}, {1, Zoom, 2}, {1, X, 300},
          {1, Y, 300}, {1, Warp, 0.4}, {1, Roll, -20}}},
        {"home resets the camera", "zoom 3\nroll 15\nflyto 10 10 1 30\nupdate\nreset\nupdate", 400, 400, 3,
         {{1, Roll, 15}, {1, Warp, 0.3}, {2, X, 200}, {2, Zoom, 1}, {2, Warp, 0}, {2, Roll, 0}}},
        {"pans divide by the zoom", "zoom 4\npan 40 -40\nupdate\npanl 80\npant 80\nupdate\npanr 20\npanb 20\nupdate",
         400, 400, 3, {{0, X, 210}, {0, Y, 190}, {1, X, 190}, {1, Y, 170}, {2, X, 195}, {2, Y, 175}}},
        {"frame size caps the view", "zoom 2\nmoveto 0 0 1", 400, 400, 1, {{0, X, 50}, {0, Y, 50}}},
        {"hold repeats the camera", "hold 0\nhold 3\nhold 2.5", 400, 400, 6, {{5, X, 200}, {5, Line, 3}}},
        {"repeat blocks", "repeat 3\nupdate\nend\nrepeat 0\nupdate\nend\nrepeat: +2\nupdate\nupdate\nend", 400, 400, 7,
         {{0, Line, 2}, {2, Line, 2}, {3, Line, 8}, {4, Line, 9}, {5, Line, 8}, {6, Line, 9}}},
        {"fps settings", "videofps 30\nupdate\nvideofps 239.6\nupdate", 400, 400, 2, {{0, Fps, 30}, {1, Fps, 240}}},
        {"sway step from the default period", "hold 13", 400, 400, 13,
         {{1, Phase, kPi / 6}, {6, Phase, kPi}}},
        {"sway step from period and rates", "period 10\nsetfps 12\nvideofps 24\nhold 2", 400, 400, 2,
         {{1, Phase, kPi / 10}, {0, Period, 10}}},
        {"period limits", "period 5000\nupdate\nperiod 1\nupdate", 400, 400, 2, {{0, Period, 600}, {1, Period, -1}}},
        {"sway settings at the first frame", "sway 45\namp 50\nupdate\namp -3\nupdate", 400, 400, 2,
         {{0, Sway, 45}, {0, Amp, 20}, {1, Amp, 20}}},
        {"motion", "motion 2.5 8 30\nupdate", 400, 400, 1, {{0, Amp, 2.5}, {0, Period, 8}, {0, Sway, 30}}},
        {"write does nothing", "writeln hello world\nwrite: $w\nwrite # $nothing", 400, 400, 0, {}},
        {"keywords in any case", "MOVETO: 10, 20, 5\nHold:1", 400, 400, 6, {{5, Line, 2}}},
    };
    // Sway phase advances per frame by 2*pi * setfps / (period * videofps). For period 10, setfps
    // 12 and videofps 24 that is 2*pi * 12 / 240 = pi/10. With the helper's defaults it is 2*pi/12
    // = pi/6, so frame 6 of a hold sits at pi.
    for (const Case& c : cases) {
        // Starts with a leftover entry, so the emptiness check below also proves that Compile
        // clears errors from an earlier run.
        std::vector<qve::QVFlybyError> errors = {{99, "stale"}};
        // The name is compared as a std::string because comparing two char pointers would test
        // addresses, not text. The name also selects the frame size: if the row is renamed without
        // these lines, it compiles with 0 and its x comes out as 100 instead of 50.
        const qve::QVFlybyProgram p = compile(c.script, errors, c.width, c.height, -1.0,
                                              c.name == std::string("frame size caps the view") ? 200 : 0,
                                              c.name == std::string("frame size caps the view") ? 200 : 0);
        EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0].message);
        EXPECT_TRUE(p.ok) << c.name;
        // Must stop the test on a mismatch, since the checks index into the frames. Counts round
        // to the nearest whole frame: hold 0, hold 3 and hold 2.5 give 0 + 3 + 3 = 6.
        ASSERT_EQ(p.frames.size(), c.frames) << c.name;
        // Pans are given in screen units and divided by the zoom. At zoom 4, pan 40 -40 moves the
        // centre from 200, 200 to 210, 190; panl 80 and pant 80 then take 20 off each, giving 190,
        // 170.
        for (const Check& k : c.checks)
            EXPECT_NEAR(field(p.frames[std::size_t(k.frame)], k.field), k.value, 1e-9)
                << c.name << " frame " << k.frame << " field " << int(k.field);
    }
}

// A script that must fail. The errors are listed in the order they are reported, and frames is
// what the valid statements still produce, because one bad line does not stop the compile.
struct BadCase {
    std::string script;
    std::vector<std::pair<int, std::string>> errors;
    std::size_t frames;
};

// Reduces errors to pairs of line and message, keeping their order, so a whole list is compared in
// one expectation and a failure prints both sides.
std::vector<std::pair<int, std::string>> linesAndMessages(const std::vector<qve::QVFlybyError>& errors)
{
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : errors)
        got.emplace_back(e.line, e.message);
    return got;
}

TEST(FlybyScript, BadScriptsReportLineAndMessage)
{
    // Shared tail of the message for 3D-only commands. It starts with the closing quote, so a row
    // supplies just the opening quote and the command name in lower case.
    const std::string threeD = "' belongs to a 3D flight path. Add mode=3d to the path_start line to compile this as one.";
    // Repeat blocks are unrolled before they run, so a bad command inside repeat 3 is reported
    // three times with the same line. A block whose count is refused is skipped together with its
    // end, which is why no stray 'end' error follows. A nested repeat is dropped on its own, and
    // the next end closes the outer block: repeat 2 around one update leaves 2 frames. A failed
    // assignment leaves its variable undefined, so $a = 1/0 causes a second error where $a is
    // used.
    const std::vector<BadCase> cases = {
        {"moveto 100 200 0", {{1, "'moveto' steps must be >= 1."}}, 0},
        {"zoomto 2 0\nrotate 5 -1\nflyto 1 1 0 0\nflyin 1 1 0.4 2 0",
         {{1, "'zoomto' steps must be >= 1."}, {2, "'rotate' steps must be >= 1."},
          {3, "'flyto' steps must be >= 1."}, {4, "'flyin' steps must be >= 1."}}, 0},
        {"moveto 100 200", {{1, "'moveto' expects 3 to 4 argument(s)."}}, 0},
        {"zoomto 1\nflyto 1 2 3\nflyin 1 2 3 4 5 6 7",
         {{1, "'zoomto' expects 2 to 3 argument(s)."}, {2, "'flyto' expects 4 to 5 argument(s)."},
          {3, "'flyin' expects 5 to 6 argument(s)."}}, 0},
        {"zoom\npan 1\nROLL 1 2\nhold", {{1, "'zoom' expects 1 argument(s)."}, {2, "'pan' expects 2 argument(s)."},
                                          {3, "'roll' expects 1 argument(s)."}, {4, "'hold' expects 1 argument(s)."}}, 0},
        {"update 3\nupdate", {{1, "'update' takes no arguments."}}, 1},
        {"hold -1", {{1, "'hold' frames must be >= 0."}}, 0},
        {"\n\nease fast", {{3, "'ease' must be linear, in, out, or inout."}}, 0},
        {"setfps 0\nvideofps 241\nsetfps 240.5", {{1, "'setfps' must be between 1 and 240."},
                                                  {2, "'videofps' must be between 1 and 240."},
                                                  {3, "'setfps' must be between 1 and 240."}}, 0},
        {"motion\nmotion 1 2 3 4", {{1, "'motion' expects 1 to 3 arguments: <amp> [<period>] [<sway>]."},
                                    {2, "'motion' expects 1 to 3 arguments: <amp> [<period>] [<sway>]."}}, 0},
        {"repeat $n\nupdate\nend", {{1, "'repeat' needs one non-negative integer count."}}, 0},
        {"repeat -1\nupdate\nend\nrepeat 1 2\nend\nrepeat\nend\nrepeat 2.0\nend",
         {{1, "'repeat' needs one non-negative integer count."}, {4, "'repeat' needs one non-negative integer count."},
          {6, "'repeat' needs one non-negative integer count."}, {8, "'repeat' needs one non-negative integer count."}}, 0},
        {"repeat 2\nrepeat 3\nupdate\nend", {{2, "Nested 'repeat' is not supported."}}, 2},
        {"end", {{1, "'end' without a matching 'repeat'."}}, 0},
        {"update\nrepeat 2\nupdate", {{2, "'repeat' without a matching 'end'."}}, 1},
        {"repeat 3\nbogus\nend", {{2, "Unknown command 'bogus'."}, {2, "Unknown command 'bogus'."},
                                  {2, "Unknown command 'bogus'."}}, 0},
        {"$zoom = 2\n$W = 1", {{1, "'$zoom' is a reserved variable; it cannot be assigned."},
                               {2, "'$w' is a reserved variable; it cannot be assigned."}}, 0},
        {"$1x = 2\n$ = 2\n$a b = 1", {{1, "Invalid variable name '$1x'."}, {2, "Invalid variable name '$'."},
                                      {3, "Invalid variable name '$a b'."}}, 0},
        {"$a =\n$b\n$c = # comment", {{1, "Assignment has no value to the right of '='."},
                                      {2, "Assignment has no value to the right of '='."},
                                      {3, "Assignment has no value to the right of '='."}}, 0},
        {"$a = 1/0\nmoveto $a 1 1", {{1, "Division by zero."}, {2, "Undefined variable $a"}}, 0},
        {"writeln $undefinedName", {{1, "Undefined variable $undefinedname"}}, 0},
        {"moveto 10 20 $steps", {{1, "Undefined variable $steps"}}, 0},
        {"moveto 1 2 3+", {{1, "Unexpected end of expression."}}, 0},
        {"scene a\nRender\nstars 1 2 3", {{1, "'scene" + threeD}, {2, "'render" + threeD}, {3, "'stars" + threeD}}, 0},
        {"fly 1 2\nupdate\nFLY", {{1, "Unknown command 'fly'."}, {3, "Unknown command 'fly'."}}, 1},
        // Errors inside a path report the source line; plain lines after
        // the block keep theirs.
        {"path_start x=1 y=1 zoom=1 ease=bad", {{1, "'ease' must be linear, in, out, or inout."}}, 0},
        {"path_start x=1 y=1 zoom=1 ease=in\npath_begin\n waypoint x=2 y=2 move=moveto frames=2 zoom=1 warp=0 "
         "ease=in hold=0 fps_before=500\npath_end\nbogus",
         {{3, "'setfps' must be between 1 and 240."}, {5, "Unknown command 'bogus'."}}, 3},
    };
    for (const BadCase& c : cases) {
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p = compile(c.script, errors);
        // ok is false as soon as there is one error, even if frames were produced, so callers
        // cannot judge success by the frame list.
        EXPECT_FALSE(p.ok) << c.script;
        EXPECT_EQ(linesAndMessages(errors), c.errors) << c.script;
        EXPECT_EQ(p.frames.size(), c.frames) << c.script;
    }
}

TEST(FlybyScript, InvalidSourceSizeIsAnInternalError)
{
    // Covers a zero width, a zero height and two negative sizes. The script itself is valid, so
    // the single error can come only from the dimensions.
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-5, -5}}) {
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p = compile("update", errors, w, h);
        EXPECT_FALSE(p.ok);
        EXPECT_TRUE(p.frames.empty());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].line, 0);
        EXPECT_EQ(errors[0].message, "Internal: invalid source dimensions.");
    }
}

// Counts come from outside text: a short line must not be able to ask for
// unbounded frames or statements, nor push a huge value through an int.
TEST(FlybyScript, FrameAndRepeatCountsAreBounded)
{
    // A count is checked as a floating-point value before it becomes an integer. Infinity is
    // refused as too long, while nan and -inf fail the lower bound, so each gets a message that
    // fits. A refused command adds no frames at all instead of being cut to the limit. Unrolled
    // statements are bounded too: repeat 2000000 with two lines would make 4000000. An oversized
    // period is not an error, so that row still yields its one frame.
    const std::vector<BadCase> cases = {
        {"hold 2000001", {{1, "'hold' would make the flyby longer than 2000000 frames."}}, 0},
        {"hold 1e12", {{1, "'hold' would make the flyby longer than 2000000 frames."}}, 0},
        {"hold inf", {{1, "'hold' would make the flyby longer than 2000000 frames."}}, 0},
        {"hold nan\nhold -inf", {{1, "'hold' frames must be >= 0."}, {2, "'hold' frames must be >= 0."}}, 0},
        {"moveto 1 1 99999999999\nzoomto 2 3e9\nflyin 1 1 nan 2 2",
         {{1, "'moveto' would make the flyby longer than 2000000 frames."},
          {2, "'zoomto' would make the flyby longer than 2000000 frames."},
          {3, "'flyin' steps must be >= 1."}}, 0},
        {"setfps 1e300\nvideofps nan\nperiod 1e300\nupdate",
         {{1, "'setfps' must be between 1 and 240."}, {2, "'videofps' must be between 1 and 240."}}, 1},
        {"repeat 3000000\nupdate\nend", {{1, "'repeat' count must be <= 2000000."}}, 0},
        {"repeat 99999999999999999999999\nupdate\nend", {{1, "'repeat' count must be <= 2000000."}}, 0},
        {"repeat 2000000\nzoom 1\nzoom 1\nend", {{1, "'repeat' makes the script longer than 2000000 statements."}}, 0},
    };
    for (const BadCase& c : cases) {
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p = compile(c.script, errors);
        EXPECT_FALSE(p.ok) << c.script;
        EXPECT_EQ(linesAndMessages(errors), c.errors) << c.script;
        EXPECT_EQ(p.frames.size(), c.frames) << c.script;
    }

    // Each copy of a repeated hold is refused once the limit is in sight;
    // the copies before it stand.
    {
        // 800 copies of 2500 frames fill the limit of 2000000 exactly, and the other 200 of the
        // 1000 copies are refused, one error each.
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p = compile("repeat 1000\nhold 2500\nend", errors, 64, 64);
        EXPECT_EQ(p.frames.size(), 2000000u);
        ASSERT_EQ(errors.size(), 200u);
        for (const auto& e : errors) {
            EXPECT_EQ(e.line, 2);
            EXPECT_EQ(e.message, "'hold' would make the flyby longer than 2000000 frames.");
        }
    }

    // The limit itself is reachable.
    std::vector<qve::QVFlybyError> errors;
    // 1999999 + 1 frames is exactly the limit, so the bound is inclusive.
    const qve::QVFlybyProgram p = compile("hold 1999999\nupdate", errors, 64, 64);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.frames.size(), 2000000u);
}

// A caller's smaller frame limit bounds frames, repeat counts, unrolled
// statements and loop completion alike, and names itself in the messages;
// what fits under it compiles as under the program's limit.
TEST(FlybyScript, ACallersFrameLimitBoundsEverythingTheProgramLimitDoes)
{
    // Like BadCase, but with a loop amplitude per row and with rows that are meant to succeed,
    // marked by an empty error list.
    struct LimitCase {
        std::string script;
        double loopAmplitude;
        std::vector<std::pair<int, std::string>> errors;
        std::size_t frames;
    };
    // The limit here is 10. hold 6 plus a moveto of 5 would make 11, so the whole moveto is
    // refused and 6 frames remain. Four copies of three statements make 12 and fail, while three
    // copies make 9 and pass. The closed hold 3 would need 12 frames for a full sway cycle;
    // completion stops at 10 without reporting an error.
    const std::vector<LimitCase> cases = {
        {"hold 9\nupdate", -1.0, {}, 10},
        {"hold 11", -1.0, {{1, "'hold' would make the flyby longer than 10 frames."}}, 0},
        {"hold 6\nmoveto 10 10 5", -1.0, {{2, "'moveto' would make the flyby longer than 10 frames."}}, 6},
        {"repeat 11\nzoom 1\nend", -1.0, {{1, "'repeat' count must be <= 10."}}, 0},
        {"repeat 4\nzoom 1\nzoom 1\nzoom 1\nend", -1.0,
         {{1, "'repeat' makes the script longer than 10 statements."}}, 0},
        {"repeat 3\nupdate\nupdate\nupdate\nend", -1.0, {}, 9},
        // A closed path asks for the rest of its sway cycle, which stops at the limit.
        {"hold 3", 3.0, {}, 10},
    };
    for (const LimitCase& c : cases) {
        std::vector<qve::QVFlybyError> errors;
        // Calls Compile directly because the helper has no parameter for the limit, which is the
        // last argument.
        const qve::QVFlybyProgram p =
            qve::QVFlybyScript::Compile(c.script, 400, 400, 24, errors, 12, c.loopAmplitude, 0, 0, 10);
        EXPECT_EQ(p.ok, c.errors.empty()) << c.script;
        EXPECT_EQ(linesAndMessages(errors), c.errors) << c.script;
        EXPECT_EQ(p.frames.size(), c.frames) << c.script;
    }

    // Without a limit argument the program's own holds.
    std::vector<qve::QVFlybyError> errors;
    // 11 + 1 = 12 frames exceed the 10 used above, which shows that a caller's limit applies to
    // its own call and does not carry over.
    const qve::QVFlybyProgram whole = compile("hold 11\nupdate", errors);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.frames.size(), 12u);
}

TEST(FlybyScript, ErrorsKeepTheFramesAroundThem)
{
    // The two bad lines add nothing and the rest run as usual: 1 + 2 + 1 = 4 frames. A bare x is
    // no variable, since variables need the leading $.
    std::vector<qve::QVFlybyError> errors;
    const qve::QVFlybyProgram p = compile("update\nbogus\nhold 2\nzoom x\nupdate", errors);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.frames.size(), 4u);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].line, 4);
    EXPECT_EQ(errors[1].message, "Expected a number, variable, or '('.");
}

TEST(FlybyScript, SwayChangesOnlyAtAZeroCrossing)
{
    std::vector<qve::QVFlybyError> errors;
    // The first two frames move the phase away from 0. Settings given before the first frame would
    // apply at once, because phase 0 is itself a crossing, and the delay would not be seen. Here
    // frames 2 to 5 keep the old values and the change comes at frame 6, where the phase reaches
    // pi.
    const qve::QVFlybyProgram p = compile("hold 2\nsway 90\namp 4\nhold 20", errors);
    ASSERT_TRUE(p.ok);
    const double step = 2 * kPi / 12;
    bool switched = false;
    for (std::size_t i = 2; i < p.frames.size(); ++i) {
        const double ph = p.frames[i].phase;
        // A crossing is the first frame at or after 0 or pi. Each window is one step wide and open
        // at its upper end, so it catches one frame per half cycle, wherever the phases fall. The
        // first test relies on the phase being wrapped below 2*pi.
        const bool crossing = ph < step || (ph >= kPi && ph < kPi + step);
        if (crossing)
            switched = true;
        // Exact comparison is fine because these settings are copied into the frame, not computed.
        // -1e9 and -1 are what a frame carries while the script has set nothing.
        EXPECT_EQ(p.frames[i].swayDeg, switched ? 90.0 : -1e9) << i;
        EXPECT_EQ(p.frames[i].amplitude, switched ? 4.0 : -1.0) << i;
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(p.frames[1].swayDeg, -1e9);
}

TEST(FlybyScript, ClosedPathsCompleteTheirSwayLoop)
{
    const double step = 2 * kPi / 12;
    {
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p = compile("update\nupdate", errors, 400, 400, 3.0);
        ASSERT_TRUE(p.ok);
        // Frames of the last pose are added until the phase wraps.
        ASSERT_GT(p.frames.size(), 2u);
        // Two frames plus ten more complete a cycle of 12 steps; the bound leaves a little room
        // for rounding but still catches a second cycle.
        EXPECT_LE(p.frames.size(), 2u + 14u);
        // One more step from the last frame has to reach 2*pi, so that playback can return to
        // frame 0 at phase 0 without a jump. The tolerance absorbs rounding from adding up the
        // steps.
        const double next = p.frames.back().phase + step;
        EXPECT_GE(next, 2 * kPi - 1e-9);
        // A phase that rises throughout shows that completion stops before the wrap; a frame past
        // it would start again near 0.
        for (std::size_t i = 1; i < p.frames.size(); ++i)
            EXPECT_GT(p.frames[i].phase, p.frames[i - 1].phase);
    }
    // Each row breaks one condition for completion: at least two frames, a positive amplitude in
    // effect, and a last pose equal to the first. In the final row the moveto leaves the camera at
    // 100, 100 instead of the starting 200, 200.
    const std::pair<std::string, double> noLoop[] = {
        {"update", 3.0},                                 // one frame never loops
        {"update\nupdate", -1.0},                        // looping off
        {"update\nupdate", 0.0},                         // no amplitude
        {"amp 0\nupdate\nupdate", 3.0},                  // the script's own zero amplitude
        {"zoom 2\nupdate\nmoveto 10 10 1", 3.0},         // not closed
    };
    for (const auto& [script, amplitude] : noLoop) {
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram p = compile(script, errors, 400, 400, amplitude);
        // The baseline is the same script with looping off, so the rows need no frame counts of
        // their own.
        const std::size_t plain = compile(script, errors, 400, 400, -1.0).frames.size();
        EXPECT_EQ(p.frames.size(), plain) << script << " " << amplitude;
    }
    // The script's own amplitude counts even when the caller's is 0.
    std::vector<qve::QVFlybyError> errors;
    EXPECT_GT(compile("amp 2\nupdate\nupdate", errors, 400, 400, 0.0).frames.size(), 2u);
}

TEST(FlybyScript, ValidationCountsFramesAndSeconds)
{
    std::vector<qve::QVFlybyError> errors;
    // Starting at -1 shows that the zeros expected for the empty script are really written by the
    // call.
    int frames = -1;
    double seconds = -1;
    EXPECT_TRUE(qve::validateFlybyScript("", 100, 100, 24, errors, &frames, &seconds, 0, 0));
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(seconds, 0.0);
    EXPECT_TRUE(qve::validateFlybyScript("hold 48", 100, 100, 24, errors, &frames, &seconds, 0, 0));
    EXPECT_EQ(frames, 48);
    EXPECT_NEAR(seconds, 2.0, 1e-12);
    // Seconds are summed per frame at the rate in force: 24/24 + 24/12 = 3. The base rate passed
    // here is 0, and the first 24 frames still count as one second, so 0 falls back to 24.
    EXPECT_TRUE(qve::validateFlybyScript("hold 24\nvideofps 12\nhold 24", 100, 100, 0, errors, &frames, &seconds, 0, 0));
    EXPECT_EQ(frames, 48);
    EXPECT_NEAR(seconds, 3.0, 1e-12);
    // Both result pointers are optional, so a caller that needs only the verdict and the errors
    // can pass null.
    EXPECT_FALSE(qve::validateFlybyScript("hold 2\nnope", 100, 100, 24, errors, nullptr, nullptr, 0, 0));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 2);
}

TEST(FlybyScript, PathFormFramesCarryWaypointAndSourceLine)
{
    const std::string text =
        "\n"
        "path_start x=100 y=100 zoom=2 ease=linear hold=1\n"
        "path_begin\n"
        "waypoint x=150 y=100 move=moveto frames=2 zoom=2 warp=0 ease=linear hold=1\n"
        "path_end\n"
        "update\n";
    std::vector<qve::QVFlybyError> errors;
    const qve::QVFlybyProgram p = compile(text, errors);
    // The message is built only on failure, and the guard keeps it from indexing an empty list if
    // ok is false without any error.
    ASSERT_TRUE(p.ok) << (errors.empty() ? "" : errors[0].message);
    ASSERT_EQ(p.frames.size(), 6u);
    // The path start counts as waypoint 1 and gives its own frame plus one held frame. Waypoint 2
    // gives two move frames plus one held frame, and the plain update after the block belongs to
    // no waypoint, hence -1.
    const int waypoint[] = {1, 1, 2, 2, 2, -1};
    const int line[] = {2, 2, 4, 4, 4, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p.frames[std::size_t(i)].waypoint, waypoint[i]) << i;
        EXPECT_EQ(p.frames[std::size_t(i)].sourceLine, line[i]) << i;
    }
    EXPECT_EQ(p.frames[0].x, 100);
    // Halfway through the linear move from 100 to 150. At zoom 2 the centre may not go below 100,
    // so the start lies just inside the range and is not shifted.
    EXPECT_EQ(p.frames[2].x, 125);
    EXPECT_EQ(p.frames[4].x, 150);
}

TEST(FlybyProgram, CircularFlybyFrames)
{
    qve::QVFlybyProgram p;
    p.ok = true;
    // Fills the program with frames beforehand, so the count below shows that makeCircularFlyby
    // replaces them instead of appending.
    p.frames.resize(7);
    // A request for 0 frames still gives one, so the result is never empty. That frame lies at
    // angle 0, to the right of the centre by 0.06 * 300 = 18.
    qve::makeCircularFlyby(0, 400, 300, p);
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_TRUE(p.ok);
    EXPECT_DOUBLE_EQ(p.frames[0].x, 200 + 0.06 * 300);
    EXPECT_DOUBLE_EQ(p.frames[0].y, 150);
    EXPECT_EQ(p.frames[0].zoom, 1.0);
    EXPECT_EQ(p.frames[0].fps, 24);

    // Four frames split the circle into quarter turns, and the last one stops a quarter short of
    // the start, so a loop does not show the same pose twice.
    qve::makeCircularFlyby(4, 400, 300, p);
    ASSERT_EQ(p.frames.size(), 4u);
    // Halfway round: opposite side, zoom 1.7, warp 0.1, three sway cycles.
    EXPECT_NEAR(p.frames[2].x, 200 - 18, 1e-9);
    EXPECT_NEAR(p.frames[2].zoom, 1.7, 1e-12);
    EXPECT_NEAR(p.frames[2].warp, 0.1, 1e-12);
    // The phase is not wrapped here: three cycles over the whole flight make 6*pi, half of which
    // is 3*pi. Script frames, in contrast, keep theirs below 2*pi.
    EXPECT_NEAR(p.frames[2].phase, 3 * kPi, 1e-12);
    // A quarter turn puts the full offset of 18 on y, and the zoom is halfway between 1 and 1.7.
    EXPECT_NEAR(p.frames[1].y, 150 + 18, 1e-9);
    EXPECT_NEAR(p.frames[1].zoom, 1.35, 1e-12);
    // The same unset values as in a script frame without sway settings or a path, so the circular
    // flight leaves amplitude and sway angle to whoever uses the frames.
    EXPECT_EQ(p.frames[3].amplitude, -1);
    EXPECT_EQ(p.frames[3].swayDeg, -1e9);
    EXPECT_EQ(p.frames[3].waypoint, -1);
}

} // namespace
