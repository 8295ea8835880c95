/*
 * Checks how raw controller readings become navigation input, and offers a live monitor for a real
 * pad. The functions under test travel together in a GamepadMapping, so the same checks can judge
 * the program's mapping or a substitute. gamepadMappingReport tries fixed points first and then
 * sweeps the range for limits and order, while runGamepadCheck adds the report file and exit code.
 * The monitor takes its reader and clock as arguments too, and uses pressedEdge to print a button
 * once for each press.
 */
#include "selftest/check_gamepad.h"

#include "selftest/check_harness.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <memory>

// The caller has to keep the previous reading. Readings of up, down, down, up give one true, at
// the second.
bool pressedEdge(bool downNow, bool downBefore) { return downNow && !downBefore; }

GamepadMapping programGamepadMapping() {
    return {stickAxis, triggerAxis, pressedEdge, pollGamepad};
}

int gamepadMappingReport(QString* report, const GamepadMapping& m) {
    int failures = 0;
    // The context points at the same counter and report that the loops below use directly, so both
    // ways of recording a failure end up in one total.
    const CheckContext c{report, &failures};
    constexpr int dz = kLeftStickDeadZone;
    const auto stick = [&](int raw) { return m.stick(raw, dz); };

    recordCheck(c, nearlyEqual(stick(0), 0.0, 1e-9), "center is not zero");
    recordCheck(c, nearlyEqual(stick(7849), 0.0, 1e-9), "the deadzone edge is not zero");
    recordCheck(c, nearlyEqual(stick(-7849), 0.0, 1e-9), "the negative deadzone edge is not zero");
    recordCheck(c, nearlyEqual(stick(32767), 1.0, 1e-9), "full right is not 1");
    recordCheck(c, nearlyEqual(stick(-32767), -1.0, 1e-9), "full left is not -1");
    // The sweep starts at -32768, one step beyond the full-left value tested above, so a mapping
    // that only divides by 32767 without a limit goes slightly past -1 there. The negated test
    // also catches NaN, and the break keeps a broken mapping to one line.
    for (int raw = -32768; raw <= 32767; raw += 311) {
        const double v = stick(raw);
        if (!(v >= -1.000000001 && v <= 1.000000001)) {
            appendReportLine(report, QStringLiteral("  FAILED: axis out of range at raw %1").arg(raw));
            ++failures;
            break;
        }
    }
    // 40 units past the edge the response must still be tiny. Rescaled from the edge it is
    // linearly about 40 / 24918 = 0.0016; raw / 32767 would jump to about 0.24 and fail.
    const double edge = stick(7889);
    recordCheck(c, edge > 0.0 && edge < 0.02, "the deadzone edge steps instead of easing in");
    // Starts below any valid stick value, so the first reading cannot count as a fall. The 1e-12
    // allows for rounding noise between neighbouring steps.
    double previous = -2.0;
    bool monotonic = true;
    for (int raw = 0; raw <= 32767; raw += 97) {
        const double v = stick(raw);
        if (v < previous - 1e-12) monotonic = false;
        previous = v;
    }
    recordCheck(c, monotonic, "the stick response is not monotonic");
    recordCheck(c, nearlyEqual(stick(20000), -stick(-20000), 1e-12), "the stick response is not symmetric");
    // Tells a curve from a straight line: rescaled linearly, 16383 gives (16383 - 7849) / 24918,
    // about 0.34, which is over the limit. Squaring that gives about 0.12, which passes.
    const double half = stick(16383);
    recordCheck(c, half > 0.0 && half < 0.3, "half deflection is not eased");

    recordCheck(c, nearlyEqual(m.trigger(0), 0.0, 1e-9), "trigger at rest is not zero");
    recordCheck(c, nearlyEqual(m.trigger(30), 0.0, 1e-9), "the trigger floor is not zero");
    recordCheck(c, nearlyEqual(m.trigger(255), 1.0, 1e-9), "a full trigger is not 1");
    // The trigger has just 256 raw values, so each one is tried, unlike the stick, which is
    // sampled in steps.
    for (int raw = 0; raw <= 255; ++raw) {
        const double v = m.trigger(raw);
        if (!(v >= 0.0 && v <= 1.000000001)) {
            appendReportLine(report, QStringLiteral("  FAILED: trigger out of range at %1").arg(raw));
            ++failures;
            break;
        }
    }

    recordCheck(c, m.edge(true, false), "a press was not detected");
    recordCheck(c, !m.edge(true, true), "a held button repeated");
    recordCheck(c, !m.edge(false, true), "a release counted as a press");
    recordCheck(c, !m.edge(false, false), "an idle button reported a press");

    // What can be tested depends on the machine. With a pad connected the absent-pad case is noted
    // as not exercised and adds no failure; without one, sticks, triggers and the A button must
    // all read as idle.
    const GamepadState pad = m.poll();
    if (pad.connected) {
        appendReportLine(report, QStringLiteral("  (a gamepad IS connected here; the absent-pad case was not exercised)"));
    } else {
        const bool quiet = pad.leftX == 0.0 && pad.leftY == 0.0 && pad.rightX == 0.0 && pad.rightY == 0.0 &&
                           pad.leftTrigger == 0.0 && pad.rightTrigger == 0.0 && !pad.a;
        recordCheck(c, quiet, "an absent gamepad returned non-zero input");
    }

    if (failures)
        appendReportLine(report, QStringLiteral("  %1 check(s) failed").arg(failures));
    else
        appendReportLine(report, QStringLiteral("  gamepad mapping: deadzone, range, easing, monotonic, symmetric, "
                                                "triggers, button edges, absent pad"));
    return failures;
}

int runGamepadCheck(const QString& reportPath, const GamepadMapping& mapping) {
    // Comes before any check runs, so a refused report path costs no work and leaves the existing
    // file as it was.
    if (!refuseExistingReport(reportPath, "gamepad")) return 2;
    QString report;
    const int failures = gamepadMappingReport(&report, mapping);
    const bool written =
        writeReportFile(reportPath, report + (failures ? QStringLiteral("FAIL\n") : QStringLiteral("ALL PASS\n")));
    printToStdout(report);
    return exitCodeAfterWrite(failures ? 1 : 0, written);
}

MonitorClock realMonitorClock() {
    // The timer is shared because the clock is a pair of copyable functions: each copy has to
    // measure from the same start.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return {[timer] { return timer->elapsed(); }, [](int ms) { QThread::msleep(ms); }};
}

double monitorSeconds(const QStringList& arguments) {
    // The value is the third entry of the list, so at least three are needed before at(2) may be
    // read.
    if (arguments.size() < 3) return 20.0;
    bool ok = false;
    const double seconds = arguments.at(2).toDouble(&ok);
    // A text such as "abc" gives 0, and the monitor's loop then ends before its first poll.
    return ok ? seconds : 0.0;
}

int runGamepadMonitor(double seconds, const std::function<GamepadState()>& poll, const MonitorClock& clock) {
    // The reader behind pollGamepad is the kernel's joystick device, so the
    // hint names that device rather than a Windows controller library.
    printToStdout(QStringLiteral("Watching controller 0 for %1 s. Move the sticks and triggers; press buttons.\n")
                      .arg(seconds, 0, 'f', 0));
    printToStdout(QStringLiteral("If every line says NOT CONNECTED, the pad is not reaching %1: check it is plugged "
                                 "in, that the joystick driver made that device and that you may read it.\n\n")
                      .arg(QString::fromLatin1(kGamepadDevicePath)));
    // Time is measured from this reading, so the clock handed in need not start at zero.
    const qint64 start = clock.elapsedMs();
    bool before[4] = {false, false, false, false};
    long long polls = 0;
    while (double(clock.elapsedMs() - start) < seconds * 1000.0) {
        const GamepadState pad = poll();
        if (pad.connected) {
            const bool now[4] = {pad.a, pad.b, pad.x, pad.y};
            static const char* const names[4] = {"A", "B", "X", "Y"};
            QStringList pressed;
            for (int i = 0; i < 4; ++i)
                if (pressedEdge(now[i], before[i])) pressed << QString::fromLatin1(names[i]);
            // Remembered after the edges are taken; done earlier, no press would ever show. While
            // the pad is absent the array keeps its last state, so a button held across a gap is
            // not reported as a new press.
            for (int i = 0; i < 4; ++i) before[i] = now[i];
            const bool still = pad.leftX == 0.0 && pad.leftY == 0.0 && pad.rightX == 0.0 && pad.rightY == 0.0 &&
                               pad.leftTrigger == 0.0 && pad.rightTrigger == 0.0;
            // A line is printed when a stick or trigger is off zero or a button has just gone
            // down. A button merely held with the sticks at rest prints nothing.
            if (!still || !pressed.isEmpty()) {
                char line[160];
                std::snprintf(line, sizeof line, "L %+.3f %+.3f   R %+.3f %+.3f   LT %.3f RT %.3f   ", pad.leftX,
                              pad.leftY, pad.rightX, pad.rightY, pad.leftTrigger, pad.rightTrigger);
                printToStdout(QString::fromLatin1(line) + pressed.join(QLatin1Char(' ')) + QLatin1Char('\n'));
            }
        } else if (polls % 20 == 0) {
            // With a 50 ms pause between polls, every 20th is about one message a second. The
            // count includes polls with a pad present, so after unplugging the first message can
            // take up to that long.
            printToStdout(QStringLiteral("NOT CONNECTED\n"));
        }
        clock.sleep(50);
        ++polls;
    }
    printToStdout(QStringLiteral("\ndone. A stick at rest should print NOTHING: any constant non-zero reading is "
                                 "drift past the deadzone.\n"));
    return 0;
}
