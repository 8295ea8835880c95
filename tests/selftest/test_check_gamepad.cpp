// The gamepad check with broken mappings handed in, and the monitor driven
// by a scripted pad and clock (no waiting).
#include "selftest/check_gamepad.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <vector>

namespace {

// A default state stands for a machine without a gamepad. Using it instead of the real poll keeps
// the results the same when a pad happens to be plugged in.
GamepadState absentPad() { return GamepadState(); }

struct MappingCase {
    const char* name;
    GamepadMapping mapping;
    QStringList failedLines;  // in report order
};

// Replaces the stick curve and the poll and keeps the program's trigger and edge functions, so the
// failures that follow come from the stick alone.
GamepadMapping withStick(std::function<double(int, int)> stick) {
    GamepadMapping m = programGamepadMapping();
    m.stick = std::move(stick);
    m.poll = absentPad;
    return m;
}

TEST(CheckGamepad, BrokenMappingsFailWithTheirLines) {
    GamepadMapping program = programGamepadMapping();
    program.poll = absentPad;
    GamepadMapping repeats = program;
    // Ignores the previous state, so a button held over two polls counts as pressed twice.
    repeats.edge = [](bool now, bool) { return now; };
    GamepadMapping hotTrigger = program;
    // Has no floor, since raw 1 already gives 0.005, and no upper limit: 200 gives exactly 1 and
    // 201 gives 1.005, the first value out of range.
    hotTrigger.trigger = [](int raw) { return raw / 200.0; };
    GamepadMapping driftingPad = program;
    driftingPad.poll = [] {
        GamepadState s;
        s.leftX = 0.01;
        return s;
    };
    // Leaves the dead zone at 0 and rises in a straight line, so the edge checks pass and only the
    // missing easing is found. The cap at 1 is needed for raw -32768, whose magnitude is one more
    // than 32767.
    const auto linear = [](int raw, int dz) {
        const double m = std::abs(raw);
        if (m <= dz) return 0.0;
        const double t = std::min(1.0, (m - dz) / (32767.0 - dz));
        return raw < 0 ? -t : t;
    };
    // A row lists all the failures its fault causes, because one fault can break several rules.
    // Without a dead zone the squared curve still eases half deflection, but raw -32768 gives
    // (32768 / 32767) squared, just above 1, and so leaves the range.
    const MappingCase cases[] = {
        {"the program's mapping", program, {}},
        {"linear stick", withStick(linear), {"  FAILED: half deflection is not eased"}},
        {"a step at the dead-zone edge",
         withStick([](int raw, int dz) { return std::abs(raw) <= dz ? 0.0 : (raw < 0 ? -1.0 : 1.0) * std::min(1.0, std::abs(raw) / 32767.0); }),
         {"  FAILED: the deadzone edge steps instead of easing in", "  FAILED: half deflection is not eased"}},
        {"no dead zone",
         withStick([](int raw, int) { return std::copysign(std::pow(std::abs(raw) / 32767.0, 2), raw); }),
         {"  FAILED: the deadzone edge is not zero", "  FAILED: the negative deadzone edge is not zero",
          "  FAILED: axis out of range at raw -32768", "  FAILED: the deadzone edge steps instead of easing in"}},
        {"a held button repeats", repeats, {"  FAILED: a held button repeated"}},
        {"a trigger without floor and beyond 1", hotTrigger,
         {"  FAILED: the trigger floor is not zero", "  FAILED: a full trigger is not 1",
          "  FAILED: trigger out of range at 201"}},
        {"an absent pad that reports input", driftingPad, {"  FAILED: an absent gamepad returned non-zero input"}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        const int failures = gamepadMappingReport(&report, c.mapping);
        QStringList failed;
        // The report holds other lines as well, so the failures are picked out by their prefix.
        for (const QString& line : report.split('\n'))
            if (line.startsWith("  FAILED: ")) failed << line;
        // Joined into one string, the lists are compared in order, and a mismatch prints both in
        // full.
        EXPECT_EQ(failed.join('\n').toStdString(), c.failedLines.join('\n').toStdString());
        EXPECT_EQ(failures, c.failedLines.size());
        EXPECT_TRUE(report.endsWith(failures ? QStringLiteral("  %1 check(s) failed\n").arg(failures)
                                             : QStringLiteral("absent pad\n")));
    }
}

TEST(CheckGamepad, AConnectedPadSkipsTheAbsentPadItemWithItsNote) {
    GamepadMapping m = programGamepadMapping();
    m.poll = [] {
        GamepadState s;
        s.connected = true;
        // Would fail the absent-pad item if that item ran; the result of 0 below shows it was
        // skipped.
        s.leftX = 0.5;
        return s;
    };
    QString report;
    EXPECT_EQ(gamepadMappingReport(&report, m), 0);
    EXPECT_TRUE(report.startsWith("  (a gamepad IS connected here; the absent-pad case was not exercised)\n"));

    QTemporaryDir dir;
    // Breaks the stick while the pad stays connected, so the run has something to fail on.
    m.stick = [](int, int) { return 0.0; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(runGamepadCheck(dir.filePath("g.txt"), m), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    QFile file(dir.filePath("g.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file repeats the printed text and adds the verdict line, which is not printed.
    EXPECT_EQ(file.readAll().toStdString(), out + "FAIL\n");
}

// The first argument is the state now, the second the state before; a press is the change from up
// to down.
TEST(CheckGamepad, PressedEdgeTable) {
    EXPECT_TRUE(pressedEdge(true, false));
    EXPECT_FALSE(pressedEdge(true, true));
    EXPECT_FALSE(pressedEdge(false, true));
    EXPECT_FALSE(pressedEdge(false, false));
}

// A scripted pad: one state per poll; the clock moves 50 ms per pause.
struct Script {
    std::vector<GamepadState> states;
    size_t next = 0;
    qint64 now = 0;
    // Once the list is used up, the pad reads as absent and next stays put, so next counts the
    // scripted states consumed.
    GamepadState poll() { return next < states.size() ? states[next++] : GamepadState(); }
    MonitorClock clock() {
        // Both functions hold a pointer to this object, so the script must outlive the clock and
        // must not be moved while it is in use.
        return {[this] { return now; }, [this](int ms) { now += ms; }};
    }
};

std::string monitorBody(Script& script, double seconds) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(runGamepadMonitor(seconds, [&] { return script.poll(); }, script.clock()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Cuts away the heading, which ends at the first blank line, and the closing "done." line, so
    // the tests compare just what the polls printed.
    const size_t start = out.find("\n\n") + 2;
    const size_t end = out.rfind("\ndone.");
    return out.substr(start, end - start);
}

TEST(CheckGamepadMonitor, HeldButtonPrintsOnceAndAPadAtRestPrintsNothing) {
    GamepadState rest;
    rest.connected = true;
    GamepadState holdA = rest;
    holdA.a = true;
    GamepadState moved = rest;
    moved.leftX = -0.25;
    moved.rightTrigger = 0.5;
    // Seven states for 0.35 seconds at 50 ms each. Button A prints at the second and the sixth
    // poll, because the release in between makes it a new press; the fourth rest state prints
    // nothing.
    Script script{{rest, holdA, holdA, holdA, rest, holdA, moved}};
    EXPECT_EQ(monitorBody(script, 0.35),
              "L +0.000 +0.000   R +0.000 +0.000   LT 0.000 RT 0.000   A\n"
              "L +0.000 +0.000   R +0.000 +0.000   LT 0.000 RT 0.000   A\n"
              "L -0.250 +0.000   R +0.000 +0.000   LT 0.000 RT 0.500   \n");
    EXPECT_EQ(script.next, 7u);
}

TEST(CheckGamepadMonitor, NoPadSaysSoOnceASecondAndZeroSecondsPollsNothing) {
    Script absent;
    // Forty polls fit into these two seconds, yet the notice appears at 0 and 1000 ms only.
    EXPECT_EQ(monitorBody(absent, 2.0), "NOT CONNECTED\nNOT CONNECTED\n");
    EXPECT_EQ(absent.now, 2000);
    Script none;
    EXPECT_EQ(monitorBody(none, 0.0), "");
    EXPECT_EQ(none.next, 0u);
    struct Case {
        QStringList arguments;
        double seconds;
    };
    // Without a number the monitor runs for 20 seconds. Text that is not a number gives 0, and a
    // run of 0 seconds ends without a poll, as shown above.
    for (const Case& c : {Case{{"p", "--gamepad-monitor"}, 20.0}, Case{{"p", "--gamepad-monitor", "3.5"}, 3.5},
                          Case{{"p", "--gamepad-monitor", "soon"}, 0.0}})
        EXPECT_EQ(monitorSeconds(c.arguments), c.seconds);
}

}  // namespace
