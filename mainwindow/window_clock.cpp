/*
 * Gives milliseconds since the first real reading, unless a replacement function is held, which
 * then answers instead.
 */
#include "mainwindow/window_clock.h"

#include <QElapsedTimer>

namespace {
std::function<qint64()>& override() {
    static std::function<qint64()> clock;
    return clock;
}
}  // namespace

qint64 WindowClock::nowMs() {
    if (override()) return override()();
    // Started once, by the first call that gets this far.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

void WindowClock::setForTests(std::function<qint64()> clock) { override() = std::move(clock); }
