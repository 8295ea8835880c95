// The first game controller, polled on the calling thread. Sticks come out
// in [-1, 1] after a dead zone and a square response curve (pushing up gives
// a negative Y), triggers in [0, 1] above a small threshold.
#pragma once

#include <cstdint>

struct GamepadState {
    bool connected = false;
    double leftX = 0.0, leftY = 0.0, rightX = 0.0, rightY = 0.0;
    double leftTrigger = 0.0, rightTrigger = 0.0;
    bool a = false, b = false, x = false, y = false;
};

// What a controller reports before any mapping, in the XInput layout: a
// button mask (A 0x1000, B 0x2000, X 0x4000, Y 0x8000), triggers 0..255 and
// sticks as signed 16-bit values with up positive.
struct RawGamepadState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
};

constexpr int kLeftStickDeadZone = 7849;
constexpr int kRightStickDeadZone = 8689;
constexpr int kTriggerThreshold = 30;

double stickAxis(int raw, int deadZone);
double triggerAxis(int raw);
GamepadState gamepadStateFromRaw(const RawGamepadState& raw);

// The kernel joystick device that stands in for the first controller.
inline constexpr const char* kGamepadDevicePath = "/dev/input/js0";

// Opens the controller device on the first call only; without one every poll
// reports no controller.
GamepadState pollGamepad();
