// Controller mapping (dead zones, curve, trigger threshold, button bits,
// axis signs) and the joystick device reader fed through a pipe.
#include "app/gamepad.h"
#include "app/pgamepad_device.h"

#include <QTemporaryDir>

#include <linux/joystick.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the controller path in two stages: JoystickDevice turns kernel joystick events into a
// RawGamepadState, and gamepadStateFromRaw turns that into the GamepadState callers use, applying
// stickAxis and triggerAxis on the way. The pure functions are tested first with plain numbers.
// The device is then fed real js_event records through a named pipe, and its raw result goes
// through the same mapping, so both stages are checked together.
TEST(Gamepad, StickAxisHasADeadZoneASquareCurveAndStaysInRange) {
    struct Case { int raw, deadZone; double expected; };
    // Values up to and including the dead zone give 0. The range beyond it is rescaled so that
    // 32767 reaches exactly 1, and -32768, one step further than its positive counterpart, must be
    // held at -1.
    for (const Case& c : {Case{0, 7849, 0.0}, Case{7849, 7849, 0.0}, Case{-7849, 7849, 0.0},
                          Case{32767, 7849, 1.0}, Case{-32767, 7849, -1.0},
                          Case{-32768, 7849, -1.0}, Case{32767, 8689, 1.0},
                          Case{8689, 8689, 0.0}}) {
        EXPECT_DOUBLE_EQ(stickAxis(c.raw, c.deadZone), c.expected) << c.raw << " " << c.deadZone;
    }
    const double past = stickAxis(7889, 7849);
    EXPECT_GT(past, 0.0);
    EXPECT_LT(past, 0.02);
    // (16383 - 7849) / (32767 - 7849) is about 0.342, and its square is about 0.117. A linear
    // curve would fail here.
    const double half = stickAxis(16383, 7849);
    EXPECT_NEAR(half, 0.117, 0.001);
    EXPECT_NEAR(stickAxis(20000, 7849), -stickAxis(-20000, 7849), 1e-12);
    double previous = 0.0;
    // Covers the whole 16-bit range; for non-negative input it also requires that pushing further
    // never lowers the result.
    for (int raw = -32768; raw <= 32767; ++raw) {
        const double v = stickAxis(raw, 7849);
        ASSERT_GE(v, -1.0);
        ASSERT_LE(v, 1.0);
        if (raw >= 0) {
            ASSERT_GE(v, previous) << raw;
            previous = v;
        }
    }
}

TEST(Gamepad, TriggerAxisIsLinearAboveItsThreshold) {
    EXPECT_EQ(triggerAxis(0), 0.0);
    EXPECT_EQ(triggerAxis(30), 0.0);
    // The result is (value - 30) / 225: 31 gives 1/225, 142 gives 112/225 and 255 gives exactly 1.
    EXPECT_DOUBLE_EQ(triggerAxis(31), 1.0 / 225.0);
    EXPECT_DOUBLE_EQ(triggerAxis(142), 112.0 / 225.0);
    EXPECT_EQ(triggerAxis(255), 1.0);
    for (int v = 0; v <= 255; ++v) {
        ASSERT_GE(triggerAxis(v), 0.0);
        ASSERT_LE(triggerAxis(v), 1.0);
    }
}

TEST(Gamepad, RawStatesMapToTheCallerRecord) {
    struct Case {
        RawGamepadState raw;
        GamepadState expected;
    };
    RawGamepadState up;
    up.leftY = 32767;  // stick pushed fully up
    GamepadState upState;
    upState.connected = true;
    // The vertical sign flips: up is positive in the raw state and negative in the caller's
    // record.
    upState.leftY = -1.0;

    RawGamepadState mixed;
    mixed.buttons = 0x1000 | 0x8000 | 0x0001;  // A, Y and a d-pad bit
    mixed.leftTrigger = 255;
    // Below the trigger threshold of 30, so the expected record keeps its 0.
    mixed.rightTrigger = 20;
    mixed.leftX = -32767;
    mixed.rightX = 8000;  // inside the right stick's larger dead zone
    mixed.rightY = -32768;
    GamepadState mixedState;
    mixedState.connected = true;
    mixedState.leftX = -1.0;
    mixedState.rightY = 1.0;
    mixedState.leftTrigger = 1.0;
    mixedState.a = true;
    mixedState.y = true;

    RawGamepadState bx;
    bx.buttons = 0x2000 | 0x4000;
    bx.leftX = 8000;  // outside the left stick's dead zone
    GamepadState bxState;
    bxState.connected = true;
    // 8000 is 151 past the dead zone, so the result is tiny but not zero; the same 8000 on the
    // right stick gives 0.
    bxState.leftX = stickAxis(8000, 7849);
    bxState.b = true;
    bxState.x = true;

    // Fields that an expected record leaves at their defaults are compared too, so a stray axis or
    // button also fails.
    for (const Case& c : {Case{up, upState}, Case{mixed, mixedState}, Case{bx, bxState}}) {
        const GamepadState s = gamepadStateFromRaw(c.raw);
        EXPECT_EQ(s.connected, c.expected.connected);
        EXPECT_DOUBLE_EQ(s.leftX, c.expected.leftX);
        EXPECT_DOUBLE_EQ(s.leftY, c.expected.leftY);
        EXPECT_DOUBLE_EQ(s.rightX, c.expected.rightX);
        EXPECT_DOUBLE_EQ(s.rightY, c.expected.rightY);
        EXPECT_DOUBLE_EQ(s.leftTrigger, c.expected.leftTrigger);
        EXPECT_DOUBLE_EQ(s.rightTrigger, c.expected.rightTrigger);
        EXPECT_EQ(s.a, c.expected.a);
        EXPECT_EQ(s.b, c.expected.b);
        EXPECT_EQ(s.x, c.expected.x);
        EXPECT_EQ(s.y, c.expected.y);
    }
}

void sendEvent(int fd, uint8_t type, uint8_t number, int16_t value) {
    js_event e{};
    e.type = type;
    e.number = number;
    e.value = value;
    // A failed ASSERT here leaves only this helper; the calling test carries on and fails at its
    // later checks.
    ASSERT_EQ(::write(fd, &e, sizeof e), ssize_t(sizeof e));
}

TEST(Gamepad, JoystickDeviceKeepsTheLatestEventValues) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray fifo = QFile::encodeName(tmp.path() + "/js0");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // The reader has to come first: opening a FIFO for writing with O_NONBLOCK fails while nobody
    // has it open for reading. The device's own open must not wait for a writer, or the test would
    // hang here.
    JoystickDevice device(tmp.path() + "/js0");
    ASSERT_TRUE(device.isOpen());
    const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);

    RawGamepadState raw;
    // The writer is open by now, so an empty pipe means no news and not a lost device, and read()
    // still succeeds.
    ASSERT_TRUE(device.read(raw));  // nothing pending: released triggers, centred sticks
    EXPECT_EQ(raw.leftTrigger, 0);
    EXPECT_EQ(raw.buttons, 0);

    // JS_EVENT_INIT is or-ed into the type for initial state reports, so the reader must strip it
    // to recognise an axis event. The device reports up as negative while the raw state holds it
    // as positive; the mapping flips it again, which gives -1.
    sendEvent(writer, JS_EVENT_AXIS | JS_EVENT_INIT, 1, -32767);  // left stick up
    sendEvent(writer, JS_EVENT_AXIS, 0, 12000);
    sendEvent(writer, JS_EVENT_AXIS, 5, 32767);  // right trigger fully pressed
    sendEvent(writer, JS_EVENT_AXIS, 4, 20000);  // right stick down
    sendEvent(writer, JS_EVENT_BUTTON, 0, 1);    // A
    sendEvent(writer, JS_EVENT_BUTTON, 3, 1);    // Y
    sendEvent(writer, JS_EVENT_BUTTON, 3, 0);    // Y released again
    sendEvent(writer, JS_EVENT_BUTTON, 9, 1);    // a button the record does not carry
    // A single read must drain all eight queued events. Button 3 is pressed and released within
    // the batch, and only the last value counts.
    ASSERT_TRUE(device.read(raw));
    const GamepadState s = gamepadStateFromRaw(raw);
    EXPECT_DOUBLE_EQ(s.leftY, -1.0);
    EXPECT_DOUBLE_EQ(s.leftX, stickAxis(12000, kLeftStickDeadZone));
    EXPECT_DOUBLE_EQ(s.rightY, stickAxis(20000, kRightStickDeadZone));
    EXPECT_DOUBLE_EQ(s.rightTrigger, 1.0);
    EXPECT_DOUBLE_EQ(s.leftTrigger, 0.0);
    EXPECT_TRUE(s.a);
    EXPECT_FALSE(s.y);
    EXPECT_FALSE(s.b);

    ::close(writer);  // the controller went away
    // With the only writer closed, the drained pipe reports end of file instead of no data yet,
    // and read() must turn that into a failure.
    EXPECT_FALSE(device.read(raw));
}

TEST(Gamepad, AMissingDeviceReportsNoController) {
    JoystickDevice device("/nonexistent/js0");
    EXPECT_FALSE(device.isOpen());
    RawGamepadState raw;
    EXPECT_FALSE(device.read(raw));
    // Polling is checked only where no joystick node exists, since a connected controller would
    // make the values unpredictable. Repeated polls must keep returning a neutral record.
    if (!QFileInfo::exists("/dev/input/js0")) {
        for (int i = 0; i < 3; ++i) {
            const GamepadState s = pollGamepad();
            EXPECT_FALSE(s.connected);
            EXPECT_EQ(s.leftX, 0.0);
            EXPECT_EQ(s.rightTrigger, 0.0);
            EXPECT_FALSE(s.a);
        }
    }
}

} // namespace
