// The gamepad's mapping from raw controller values to navigation input, and
// a console monitor of what a real pad sends. The mapping and the reader
// come in as arguments that default to the program's own.
#pragma once

#include "app/gamepad.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// True only on the reading where the button went down.
bool pressedEdge(bool downNow, bool downBefore);

struct GamepadMapping {
    std::function<double(int raw, int deadZone)> stick;
    std::function<double(int raw)> trigger;
    std::function<bool(bool now, bool before)> edge;
    std::function<GamepadState()> poll;
};
GamepadMapping programGamepadMapping();

// The mapping report (every line ends in "\n"); returns the failures.
int gamepadMappingReport(QString* report, const GamepadMapping& mapping = programGamepadMapping());
// "--selftest-gamepad": refuses an existing report (2); the report into the
// file with its verdict, the report on standard output; 0 pass, 1 fail.
int runGamepadCheck(const QString& reportPath, const GamepadMapping& mapping = programGamepadMapping());

// The monitor's clock and pause, so a test can drive it without waiting.
struct MonitorClock {
    std::function<qint64()> elapsedMs;
    std::function<void(int ms)> sleep;
};
MonitorClock realMonitorClock();
// "--gamepad-monitor": watches for `seconds`; always 0.
int runGamepadMonitor(double seconds, const std::function<GamepadState()>& poll = pollGamepad,
                      const MonitorClock& clock = realMonitorClock());
// Argument 2 as seconds: absent 20, a text that is no number 0.
double monitorSeconds(const QStringList& arguments);
