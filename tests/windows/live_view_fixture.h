// The live view under test: shown offscreen, its frame clock and gamepad
// replaced by the test's, its timers fired by hand (never waited for), and
// fake renderers that cost what the test says and note every request.
#pragma once

#include "tests/app/app_test_support.h"
#include "windows/live_view_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace qvtest {

// One noted flight request. The renderer fills it by position, so the order of the fields must
// match the push_back in installFlight.
struct FlightCall {
    qve::Camera3D pose;
    int width, height, samples;
    double surface;
};

// One noted flyby request, also filled by position; of the label options only the enabled flag is
// kept.
struct FlybyCall {
    LiveFlybyCam framing;
    int width, height;
    double detailScale;
    bool parallaxMotion;
    bool labelsOn;
};

class LiveViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the window is built, so settings left by an earlier test cannot reach it.
        clearSettings();
        window = std::make_unique<LiveViewWindow>();
        // The clock and the pad are read from the fixture at each call, so a test changes them by
        // assigning clockNs or pad.
        window->setFrameClock([this] { return clockNs; });
        window->setGamepadReader([this] { return pad; });
    }

    // The window goes first because its callbacks use the fixture's members. Left to the
    // destructor it would go last, after the call lists, since it is declared before them.
    void TearDown() override { window.reset(); }

    // Shown, laid out and with the posted events delivered; no event loop
    // runs, so the running timers fire only when the test fires them.
    void show()
    {
        window->show();
        window->layout()->activate();
        QCoreApplication::sendPostedEvents();
    }

    // timeout is a private signal, so it is invoked by name. This works on a stopped timer too and
    // does not show that the timer was running.
    static void fire(QTimer* timer) { ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection)); }
    void tick() { fire(window->tickTimer()); }
    void settle() { fire(window->settleTimer()); }
    void animate() { fire(window->animationTimer()); }

    // One frame of either renderer: the frame clock advances by the given cost.
    QImage renderedFrame(int w, int h)
    {
        // Milliseconds to nanoseconds: a cost of 10.0 adds 10,000,000. The time passes before the
        // nullImage check, so a failed frame costs as much as a good one.
        clockNs += qint64(costMs * 1e6);
        if (nullImage)
            return QImage();
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(frameColour);
        return img;
    }

    // Either renderer's readiness: the test's override, else what was installed.
    bool readyCheck(const std::optional<bool>& override, bool ready, const QString& reason, QString* why)
    {
        ++readyChecks;
        // The reason is written only when the answer is no and the caller passed somewhere to put
        // it.
        if (!override.value_or(ready) && why)
            *why = reason;
        return override.value_or(ready);
    }

    // Renderers that advance the frame clock by the given cost.
    void installFlyby(bool ready = true, QString reason = {})
    {
        // ready and reason are fixed at installation, while flybyReady is looked up at each check,
        // so a test can change the readiness later without installing again.
        window->setFlybyRenderer(
            [this](const LiveFlybyCam& f, int w, int h, double s, bool motion, const qvlabel::Options& labels) {
                flybyCalls.push_back({f, w, h, s, motion, labels.enabled});
                return renderedFrame(w, h);
            },
            [this, ready, reason](QString* why) { return readyCheck(flybyReady, ready, reason, why); });
    }

    void installFlight(bool ready = true, QString reason = {})
    {
        window->setFlightRenderer(
            [this](const qve::Camera3D& pose, int w, int h, int samples, double surface) {
                // Noted before the frame is made, so requests that get a null image are counted as
                // well.
                flightCalls.push_back({pose, w, h, samples, surface});
                return renderedFrame(w, h);
            },
            [this, ready, reason](QString* why) { return readyCheck(flightReady, ready, reason, why); });
    }

    // Choosing the index already set emits no change signal, so the window does not react to it.
    void setMotion(int kind) { child<QComboBox>("motionCombo")->setCurrentIndex(kind); }
    void setCameraMode(int mode) { child<QComboBox>("cameraCombo")->setCurrentIndex(mode); }

    template <class T>
    T* child(const char* name) const
    {
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QString text(const char* label) const { return child<QLabel>(label)->text(); }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, mods);
        QCoreApplication::sendEvent(window.get(), &press);
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint pos)
    {
        // Follows Qt's rules: a move names no button but lists the held one, and a release names
        // its button, which is no longer held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(pos), QPointF(window->mapToGlobal(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &e);
    }

    // The whole distance arrives in a single move event.
    void drag(Qt::MouseButton button, QPoint from, QPoint to)
    {
        mouse(QEvent::MouseButtonPress, button, from);
        mouse(QEvent::MouseMove, button, to);
        mouse(QEvent::MouseButtonRelease, button, to);
    }

    // Angle deltas are in eighths of a degree, so 120 is one notch of a common wheel. The pixel
    // delta stays empty.
    void wheel(int deltaY, Qt::KeyboardModifiers mods = Qt::NoModifier, int deltaX = 0)
    {
        const QPoint pos = window->frameArea().center();
        QWheelEvent e(QPointF(pos), QPointF(window->mapToGlobal(pos)), QPoint(), QPoint(deltaX, deltaY),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &e);
    }

    std::unique_ptr<LiveViewWindow> window;
    // Within the fixture only renderedFrame moves this clock, so no time passes between frames
    // unless a test adds it.
    qint64 clockNs = 1000000000;
    double costMs = 10.0;
    bool nullImage = false;
    QColor frameColour = QColor(40, 120, 200);
    // Unset means the readiness given at installation counts; false overrides even
    // installFlyby(true).
    std::optional<bool> flybyReady, flightReady;
    int readyChecks = 0;
    GamepadState pad;
    std::vector<FlybyCall> flybyCalls;
    std::vector<FlightCall> flightCalls;
};

} // namespace qvtest
