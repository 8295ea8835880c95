/*
 * Reads a Linux joystick device without blocking and turns its events into stick, trigger and
 * button state. JoystickDevice::read() folds the waiting events into stored axis and button values
 * and converts those to the XInput layout; gamepadStateFromRaw() then applies dead zones and
 * curves. The kernel reports changes, not full states, so the stored values must survive from one
 * poll to the next.
 */
#include "app/gamepad.h"

#include "app/pgamepad_device.h"

#include <linux/joystick.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

namespace {

constexpr double kFullDeflection = 32767.0;
constexpr double kTriggerSpan = 255.0 - kTriggerThreshold;

int16_t toInt16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Trigger axes of the joystick interface run from -32767 (released) to
// 32767 (pressed).
uint8_t triggerByte(int axis) {
    // Maps the released end to 0 and the pressed end to 255; the middle, 0, gives 127 by integer
    // division. An axis value of -32768 also ends at 0.
    return uint8_t(std::clamp((axis + 32767) * 255 / 65534, 0, 255));
}

} // namespace

double stickAxis(int raw, int deadZone) {
    const double magnitude = std::fabs(double(raw));
    if (double(deadZone) >= magnitude) return 0.0;
    // Measured from the edge of the dead zone, so output starts at 0 without a jump. With dead
    // zone 7849, raw 20308 gives 12459 / 24918 = 0.5, squared to 0.25.
    const double t = std::clamp((magnitude - deadZone) / (kFullDeflection - deadZone), 0.0, 1.0);
    return raw < 0 ? -t * t : t * t;
}

double triggerAxis(int raw) {
    if (raw <= kTriggerThreshold) return 0.0;
    return std::clamp((raw - kTriggerThreshold) / kTriggerSpan, 0.0, 1.0);
}

GamepadState gamepadStateFromRaw(const RawGamepadState& raw) {
    GamepadState s;
    s.connected = true;
    s.leftX = stickAxis(raw.leftX, kLeftStickDeadZone);
    s.leftY = -stickAxis(raw.leftY, kLeftStickDeadZone);
    s.rightX = stickAxis(raw.rightX, kRightStickDeadZone);
    s.rightY = -stickAxis(raw.rightY, kRightStickDeadZone);
    s.leftTrigger = triggerAxis(raw.leftTrigger);
    s.rightTrigger = triggerAxis(raw.rightTrigger);
    s.a = raw.buttons & 0x1000;
    s.b = raw.buttons & 0x2000;
    s.x = raw.buttons & 0x4000;
    s.y = raw.buttons & 0x8000;
    return s;
}

JoystickDevice::JoystickDevice(const QString& path) {
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

JoystickDevice::~JoystickDevice() {
    if (fd_ >= 0) ::close(fd_);
}

bool JoystickDevice::read(RawGamepadState& out) {
    if (fd_ < 0) return false;
    js_event events[32];
    for (;;) {
        const ssize_t n = ::read(fd_, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The queue is drained, which is the normal way out of the loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        if (n == 0) return false;  // the writing end (or the device) went away
        for (ssize_t i = 0; i < n / ssize_t(sizeof(js_event)); ++i) {
            const js_event& e = events[i];
            // The events that report the initial state after opening carry this extra flag;
            // masking it lets them fill the stored values like later changes.
            const int type = e.type & ~JS_EVENT_INIT;
            if (type == JS_EVENT_AXIS && e.number < 8) axes_[e.number] = e.value;
            if (type == JS_EVENT_BUTTON && e.number < 4) buttons_[e.number] = e.value != 0;
        }
    }
    // The joystick interface reports up as negative, XInput as positive.
    out.leftX = toInt16(axes_[0]);
    // Negating -32768 gives 32768, which toInt16() limits to 32767 instead of letting it wrap.
    out.leftY = toInt16(-axes_[1]);
    out.leftTrigger = triggerByte(axes_[2]);
    out.rightX = toInt16(axes_[3]);
    out.rightY = toInt16(-axes_[4]);
    out.rightTrigger = triggerByte(axes_[5]);
    out.buttons = uint16_t((buttons_[0] ? 0x1000 : 0) | (buttons_[1] ? 0x2000 : 0) |
                           (buttons_[2] ? 0x4000 : 0) | (buttons_[3] ? 0x8000 : 0));
    return true;
}

GamepadState pollGamepad() {
    // Looked for once per process, like the controller library on Windows.
    static std::unique_ptr<JoystickDevice> device = [] {
        auto d = std::make_unique<JoystickDevice>(QString::fromLatin1(kGamepadDevicePath));
        // A failed open is kept as null, so a controller connected later is not picked up by this
        // process.
        return d->isOpen() ? std::move(d) : nullptr;
    }();
    RawGamepadState raw;
    if (!device || !device->read(raw)) return GamepadState();
    return gamepadStateFromRaw(raw);
}
