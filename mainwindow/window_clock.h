// The main window's monotonic clock in milliseconds. Long-wait projections
// (and the autosave schedule) read it here so that tests can move time
// forward instead of waiting for it.
#pragma once

#include <QtGlobal>

#include <functional>

namespace WindowClock {
qint64 nowMs();
// An empty function puts the real clock back.
void setForTests(std::function<qint64()> clock);
}  // namespace WindowClock
