/*
 * Compiles short camera-code texts and compares frames, final camera and error text with worked
 * values. Most tests go through run(), which hands qve::compileFlightCode a fresh FlightCodeState,
 * so no case sees the camera, ease or variables of another. Within one text that state links the
 * lines: a command starts from the camera the previous one left. The expression and easedMove
 * tests fill a state by hand and call their function directly.
 */
#include "animation/flight_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// state.camera is where the code left the camera, frames is what it emitted. The two are kept
// apart because campos, lookat, fov and roll move the camera without adding a frame.
struct CodeRun {
    bool ok;
    std::string error;
    std::vector<qve::Camera3D> frames;
    qve::FlightCodeState state;
};

// lines gives the number to report for each line of code; left empty, errors count from 1. A
// failed compile is returned like a good one, so callers check ok themselves.
CodeRun run(const std::string& code, const std::vector<int>& lines = {}) {
    CodeRun r;
    r.state.camera = qve::Camera3D(); // pos (0, 0, -1) looking at the origin
    r.ok = qve::compileFlightCode(code, r.state, r.frames, &r.error, lines);
    return r;
}

} // namespace

TEST(FlightCode, ReportsErrorsWithTheirLineInThePathText) {
    struct Case {
        std::string code;
        std::string error;
    };
    // The messages are compared whole, so a change of wording breaks these cases. Moves are named
    // with a colon in their usage even when typed without one. Command and ease names are
    // case-sensitive, unlike the keywords of the path text. An unclosed repeat is only noticed at
    // the end, and its message has no line prefix.
    const Case cases[] = {
        {"campos 1 2", "line 1: usage: campos <x> <y> <z>"},
        {"fov 10 $nothing", "line 1: usage: fov <degrees>"},
        {"update\nlookat 1 2 x", "line 2: usage: lookat <x> <y> <z>"},
        {"camto 0 0", "line 1: usage: camto: <x> <y> <z> <frames>"},
        {"flyto: 1 2 3 4 5 6", "line 1: usage: flyto: <camx> <camy> <camz> <lookx> <looky> <lookz> <frames>"},
        {"fovto 20", "line 1: usage: fovto: <degrees> <frames>"},
        {"rollto", "line 1: usage: rollto: <degrees> <frames>"},
        {"dolly 1", "line 1: usage: dolly: <distance> <frames>"},
        {"orbit 1", "line 1: usage: orbit: <degrees> <frames>"},
        {"hold", "line 1: usage: hold <frames>"},
        {"setfps", "line 1: usage: setfps <n>"},
        {"repeat", "line 1: usage: repeat <count>"},
        {"ease Linear", "line 1: ease expects linear, in, out or inout"},
        {"ease", "line 1: ease expects linear, in, out or inout"},
        {"repeat 2\nrepeat 2\nend\nend", "line 2: 'repeat' cannot be nested"},
        {"end", "line 1: 'end' without 'repeat'"},
        {"repeat 3\nupdate", "'repeat' was never closed by 'end'"},
        {"$a 5", "line 1: a $variable line needs '='"},
        {"$a = $b + 1", "line 1: could not evaluate ' $b + 1'"},
        {"$a = (1", "line 1: could not evaluate ' (1'"},
        {"CAMPOS 1 2 3", "line 1: unknown command 'CAMPOS'"},
        {"zoom 2", "line 1: unknown command 'zoom'"},
        {"camto 0 0 +1 3", "line 1: usage: camto: <x> <y> <z> <frames>"}, // no leading plus
    };
    for (const Case& c : cases) {
        const CodeRun r = run(c.code);
        EXPECT_FALSE(r.ok) << c.code;
        EXPECT_EQ(r.error, c.error) << c.code;
    }
    // Line numbers come from the path text when they are given.
    const CodeRun r = run("update\n\nwarp 3", {5, 6, 7});
    // warp is the third line of the code, so it is reported as lines[2], which is 7; the blank
    // line takes up an entry too.
    EXPECT_EQ(r.error, "line 7: unknown command 'warp'");
    EXPECT_EQ(r.frames.size(), 1u); // frames made before the error stay
}

TEST(FlightCode, EasedMoveReachesTheTargetOnItsLastFrame) {
    for (const char* code : {"camto 0 0 -0.5 10", "camto: 0 0 -0.5 10"}) {
        const CodeRun r = run(code);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.frames.size(), 10u) << code;
        EXPECT_DOUBLE_EQ(r.frames.back().posZ, -0.5);
        // The first frame is already one step along the move; the start pose is not emitted again.
        EXPECT_GT(r.frames.front().posZ, -1.0);
        // inout ease: the first step is 2 (1/10)^2 of the way.
        EXPECT_NEAR(r.frames.front().posZ, -1.0 + 0.5 * 0.02, 1e-12);
        EXPECT_DOUBLE_EQ(r.state.camera.posZ, -0.5);
        EXPECT_EQ(r.frames.front().segment, 0);
    }
}

TEST(FlightCode, CommandsSetTheCameraAndEmitTheirFrames) {
    struct Case {
        const char* code;
        std::size_t frames;
        double posX, posZ, lookZ, fov, roll;
    };
    // Fractional counts are cut (hold 2.7 gives 2), and a move of 0 frames still makes one. repeat
    // 0 still runs its body once. orbit 90 carries the camera from z = -1 round the origin to x =
    // sin 90 = 1, z = -cos 90 = 0. dolly 0.5 shifts position and look point together: -1 to -0.5
    // and 0 to 0.5. The assignment inside the repeat is evaluated on each pass, so $k goes 3, 6,
    // 12.
    const Case cases[] = {
        {"campos 1 2 3\nlookat 0 0 5\nfov 30\nroll 4", 0, 1, 3, 5, 30, 4},
        {"hold 0\nhold -3", 0, 0, -1, 0, 55, 0},
        {"hold 2.7", 2, 0, -1, 0, 55, 0},
        {"update\nupdate", 2, 0, -1, 0, 55, 0},
        {"repeat 3\nupdate\nend", 3, 0, -1, 0, 55, 0},
        {"repeat 0\nupdate\nend", 1, 0, -1, 0, 55, 0},
        {"$n = 2\ncamto 0 0 ($n * -0.5) $n", 2, 0, -1, 0, 55, 0},
        {"lookto 0 0 2 3", 3, 0, -1, 2, 55, 0},
        {"fovto 20 0", 1, 0, -1, 0, 20, 0},
        {"rollto 15 4", 4, 0, -1, 0, 55, 15},
        {"flyto 1 0 -2 1 0 3 5", 5, 1, -2, 3, 55, 0},
        {"ease linear\norbit 90 4", 4, 1, 0, 0, 55, 0},
        {"dolly 0.5 5", 5, 0, -0.5, 0.5, 55, 0},
        {"campos 0 0 0\ndolly: 0.5 5", 5, 0, 0.5, 0.5, 55, 0},  // pos at look: along +z
        {"$k = 3\nrepeat 2\n$k = $k * 2\nend\ncampos $k 0 0", 0, 12, 0, 0, 55, 0},
        {"camto (1/0) 0 -1 1", 1, 0, -1, 0, 55, 0},  // division by zero gives 0
        {"campos $pi-3 0 $camz*2", 0, std::acos(-1.0) - 3, -2, 0, 55, 0},
        {"camto 1e-1 0 -1 1", 1, 0.1, -1, 0, 55, 0},
    };
    for (const Case& c : cases) {
        const CodeRun r = run(c.code);
        ASSERT_TRUE(r.ok) << c.code << ": " << r.error;
        EXPECT_EQ(r.frames.size(), c.frames) << c.code;
        const qve::Camera3D& cam = r.state.camera;
        EXPECT_NEAR(cam.posX, c.posX, 1e-12) << c.code;
        EXPECT_NEAR(cam.posZ, c.posZ, 1e-12) << c.code;
        EXPECT_NEAR(cam.lookZ, c.lookZ, 1e-12) << c.code;
        EXPECT_NEAR(cam.fov, c.fov, 1e-12) << c.code;
        EXPECT_NEAR(cam.roll, c.roll, 1e-12) << c.code;
        // No case moves the camera after its last frame, so that frame and the final camera must
        // agree.
        if (!r.frames.empty()) {
            const qve::Camera3D& last = r.frames.back();
            EXPECT_NEAR(last.posX, c.posX, 1e-12) << c.code;
            EXPECT_NEAR(last.posZ, c.posZ, 1e-12) << c.code;
        }
    }
}

TEST(FlightCode, OrbitTurnsAboutTheLookPointAlongTheEase) {
    const CodeRun r = run("ease linear\norbit: 90 4");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.frames.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Four frames share 90 degrees, so frame i has turned (i + 1) * 22.5 degrees, or (i + 1) *
        // pi / 8.
        const double theta = (i + 1) * std::acos(-1.0) / 8.0;
        EXPECT_NEAR(r.frames[i].posX, std::sin(theta), 1e-12);
        EXPECT_NEAR(r.frames[i].posZ, -std::cos(theta), 1e-12);
        EXPECT_DOUBLE_EQ(r.frames[i].lookZ, 0.0);
    }
    // The "in" ease starts slowly: the first of four frames turns 1/16 of it.
    const CodeRun slow = run("ease in\norbit 90 4");
    EXPECT_NEAR(slow.frames[0].posX, std::sin(std::acos(-1.0) / 2.0 / 16.0), 1e-12);
}

TEST(FlightCode, ExpressionsAndBuiltInVariables) {
    qve::FlightCodeState s;
    s.camera.posX = 0.5;
    s.fps = 30;
    s.aspect = 1.5;
    s.depth = 0.4;
    s.starDepth = 1.1;
    s.refDist = 0.9;
    s.variables["$camx"] = 7; // a user variable wins over the built-in name
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Operators of equal rank group from the left: 8 / 2 / 2 is 2 and 1 - 2 - 3 is -4. A minus may
    // stand before a value but a plus may not, and text left over after a full expression fails
    // it.
    const Case cases[] = {
        {"1 + 2 * 3", true, 7}, {"(1 + 2) * 3  \t", true, 9}, {"-2 - -3", true, 1}, {"8 / 2 / 2", true, 2},
        {"1 - 2 - 3", true, -4}, {"$camx", true, 7}, {"$fps * $aspect", true, 45}, {"$depth + $stardepth", true, 1.5},
        {"$refdist", true, 0.9}, {"2.5e1", true, 25}, {"5 / (2 - 2)", true, 0}, {"+1", false, 0},
        {"1 +", false, 0}, {"$unknown", false, 0}, {"1 2", false, 0}, {"", false, 0}, {"e5", false, 0},
        {"1.2.3", false, 0}, {"(((1)))", true, 1},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a failing expression passes only if the call really wrote 0 to
        // v.
        double v = -99;
        EXPECT_EQ(qve::evalFlightExpression(c.text, s, v), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    // Deep nesting fails instead of exhausting the stack.
    double v;
    EXPECT_FALSE(qve::evalFlightExpression(std::string(100000, '(') + "1" + std::string(100000, ')'), s, v));
    EXPECT_FALSE(qve::evalFlightExpression(std::string(100000, '-') + "1", s, v));
}

TEST(FlightCode, HostileCodeStopsQuicklyWithAnError) {
    struct Case {
        std::string code;
        std::string error;
    };
    const Case cases[] = {
        {"repeat 2000000000\n$a = 1\nend", "line 3: the camera code runs more than 250000 steps"},
        {"repeat 2000000000\n$a = 1" + std::string(3000, ' ') + "\nend", "line 2: the camera code runs more than 250000 steps"},
        {"repeat 1e300\nhold 100\nend", "line 2: the flight would have more than 1000000 frames"},
        {"hold 1e12", "line 1: the flight would have more than 1000000 frames"},
        {"camto 0 0 0 2e9", "line 1: the flight would have more than 1000000 frames"},
        {"orbit 10 1e15", "line 1: the flight would have more than 1000000 frames"},
    };
    for (const Case& c : cases) {
        // Unbounded, these would run for hours (or exhaust memory); the
        // bound turns them into an error at a fixed amount of work.
        const CodeRun r = run(c.code);
        EXPECT_FALSE(r.ok) << c.code;
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.code;
        EXPECT_LE(r.frames.size(), std::size_t(qve::kMaxFlightFrames));
    }
}

TEST(FlightCode, EasedMoveHelperTakesAtLeastOneFrame) {
    qve::FlightCodeState s;
    std::vector<qve::Camera3D> frames(2);
    qve::Camera3D target;
    target.posX = 1;
    target.fov = 30;
    target.segment = 4;
    s.ease = 0;
    qve::easedMove(s, frames, target, 0);
    ASSERT_EQ(frames.size(), 3u); // appended, never cleared
    EXPECT_DOUBLE_EQ(frames[2].posX, 1);
    EXPECT_EQ(frames[2].segment, 0);
    // The state takes over the target whole, its segment included, while the emitted frame carries
    // segment 0.
    EXPECT_EQ(s.camera.segment, 4);
    // This move runs from posX 1 and fov 30 back to the default 0 and 55. The first of four linear
    // frames is a quarter of the way: 1 - 0.25 = 0.75 and 30 + 25 / 4 = 36.25.
    qve::easedMove(s, frames, qve::Camera3D(), 4);
    EXPECT_DOUBLE_EQ(frames[3].posX, 0.75);
    EXPECT_DOUBLE_EQ(frames[3].fov, 36.25);
}
