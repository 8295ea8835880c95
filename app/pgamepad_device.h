// Private to app/: the Linux joystick device behind pollGamepad, which
// stands in for XInput. It reads the kernel's joystick events without
// blocking and keeps the latest axis and button values.
#pragma once

#include "app/gamepad.h"

#include <QString>

class JoystickDevice {
public:
    explicit JoystickDevice(const QString& path);
    ~JoystickDevice();
    JoystickDevice(const JoystickDevice&) = delete;
    JoystickDevice& operator=(const JoystickDevice&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Drains pending events; false once the device is gone (closed, error).
    bool read(RawGamepadState& out);

private:
    int fd_ = -1;
    // Latest values by joystick number; the layout of the Xbox driver
    // (axes: LX, LY, LT, RX, RY, RT; buttons: A, B, X, Y).
    int axes_[8] = {0, 0, -32767, 0, 0, -32767, 0, 0};
    bool buttons_[4] = {false, false, false, false};
};
