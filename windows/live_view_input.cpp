// The live view's keyboard, mouse, wheel and gamepad mappings onto the
// navigator and the framing, and the pose recording of its second row.
// Vertical input has one screen sense in every camera mode: R, a stick
// pushed up and a drag upward raise the view; a drag carries the picture
// with the pointer.
#include "windows/live_view_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Key steps are shares of the visible width, the depth or the orbit distance; in Free fly they are
// scene units.
constexpr double kKeyStep = 0.025;
constexpr double kKeyStepShift = 0.08;
constexpr double kMouseTurnDeg = 0.3;
constexpr double kMousePan = 0.002;
constexpr double kWheelFactor = 1.12;
constexpr double kWheelWarp = 0.04;
constexpr double kWheelFovDeg = 2.0;
// The gamepad values are rates, multiplied by the dt of each poll, unlike the steps per key, pixel
// or wheel notch above.
constexpr double kPadPan = 0.6;
constexpr double kPadZoom = 1.2;
constexpr double kPadWarp = 0.5;
constexpr double kPadTurnDeg = 90.0;
constexpr double kPadDolly = 0.9;
constexpr double kPadWalk = 0.5;
// The same zoom limits as in LiveFlybyCam::clampToImage, which runs after the changes made here;
// keep the two in step.
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 32.0;
// Keeps Flyby pans from coming to a standstill when the camera's z is near 0.
constexpr double kMinDepthScale = 0.08;

const char* const kRefusal =
    "This pose cannot be recorded: a flight path always looks along the scene's depth axis, and from here the "
    "view faces across it or back out. Turn back toward the subject to carry on recording.";

double clampZoom(double z)
{
    return std::max(std::min(z, kMaxZoom), kMinZoom);
}

} // namespace

// Starting a running timer restarts it, so it runs out only after a pause in the input.
void LiveViewWindow::beginMotion()
{
    moving_ = true;
    settleTimer_->start();
}

// Called once the navigator or framing holds its new values, so that what is refreshed here shows
// them.
void LiveViewWindow::endMotion()
{
    markDirty();
    refreshOverlay();
}

// A positive rise raises the view in each mode: 0.1 lowers y by 0.1 in Flyby, and does the same to
// the Orbit target at pitch 0.
void LiveViewWindow::panView(double side, double rise)
{
    // The navigator's Flyby pan runs in world axes, where up is -y; the
    // other modes pan along the camera's up vector.
    nav_.pan(side, nav_.mode == LiveCameraNav::Flyby ? -rise : rise);
}

// Takes signed steps, of which the key handler sets one at a time. Parallax changes the framing,
// Free fly walks, and the other two modes dolly and pan.
void LiveViewWindow::keyMove(double forward, double side, double vertical)
{
    beginMotion();
    if (motionKind_ == ParallaxFlyby) {
        // Visible width in source pixels: a 4000 pixel image at zoom 2 shows 2000, so a step of
        // 0.025 moves 50 pixels. Vertical steps use the width too, which keeps both directions
        // equally fast.
        const double g = imageWidth_ <= 0 ? 1.0 : imageWidth_ / framing_.zoom;
        // A plain step multiplies the zoom by 1.1 or 0.9, a Shift step by 1.32 or 0.68.
        if (forward != 0.0)
            framing_.zoom = clampZoom(framing_.zoom * (1.0 + 4.0 * forward));
        if (side != 0.0)
            framing_.centerX += g * side;
        // Image y points down, so raising the view lowers centerY.
        if (vertical != 0.0)
            framing_.centerY -= g * vertical;
        framing_.clampToImage(imageWidth_, imageHeight_, frameAspect_);
    } else if (nav_.mode == LiveCameraNav::FreeFly) {
        nav_.flyBy(forward, side, vertical);
    } else {
        if (forward != 0.0)
            nav_.dolly(1.0 + 4.0 * forward);
        if (side != 0.0 || vertical != 0.0) {
            // Scaling by depth or distance keeps a step about equally large on screen whether the
            // camera is near or far.
            const double h = nav_.mode == LiveCameraNav::Flyby ? std::max(std::abs(nav_.position[2]), kMinDepthScale)
                                                               : nav_.distance;
            panView(h * side, h * vertical);
        }
    }
    endMotion();
}

void LiveViewWindow::keyPressEvent(QKeyEvent* event)
{
    const double step = (event->modifiers() & Qt::ShiftModifier) ? kKeyStepShift : kKeyStep;
    switch (event->key()) {
    case Qt::Key_C:
        // Ctrl+C is left to the base class and captures nothing.
        if (event->modifiers() & Qt::ControlModifier)
            break;
        capturePose();
        return;
    case Qt::Key_W: keyMove(step, 0, 0); return;
    case Qt::Key_S: keyMove(-step, 0, 0); return;
    case Qt::Key_D: keyMove(0, step, 0); return;
    case Qt::Key_A: keyMove(0, -step, 0); return;
    case Qt::Key_R: keyMove(0, 0, step); return;
    case Qt::Key_F: keyMove(0, 0, -step); return;
    // The first Escape leaves the presentation; the window closes only when it is not presenting.
    case Qt::Key_Escape:
        if (presenting_)
            setPresenting(false);
        else
            close();
        return;
    case Qt::Key_F11:
        setPresenting(!presenting_);
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void LiveViewWindow::keyReleaseEvent(QKeyEvent* event)
{
    QWidget::keyReleaseEvent(event);
}

void LiveViewWindow::mousePressEvent(QMouseEvent* event)
{
    // One button is tracked at a time: a second press replaces the first, and releasing either
    // ends the drag.
    mouseButton_ = int(event->button());
    lastMouse_ = event->position().toPoint();
    moving_ = true;
    // A press alone does not run the settle timer; the first move or the release starts it again.
    settleTimer_->stop();
    setFocus(Qt::OtherFocusReason);
}

void LiveViewWindow::mouseReleaseEvent(QMouseEvent*)
{
    mouseButton_ = 0;
    settleTimer_->start();
}

void LiveViewWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (mouseButton_ == 0)
        return;
    const QPoint pos = event->position().toPoint();
    const double dx = pos.x() - lastMouse_.x();
    const double dy = pos.y() - lastMouse_.y();
    // Each event applies only the movement since the one before it.
    lastMouse_ = pos;
    beginMotion();
    const bool left = mouseButton_ == Qt::LeftButton;
    const bool panButton = mouseButton_ == Qt::RightButton || mouseButton_ == Qt::MiddleButton;
    if (motionKind_ == ParallaxFlyby) {
        const int fittedWidth = fittedRect().width();
        // Source pixels per screen pixel: a 4000 pixel image at zoom 2, fitted to 1000 pixels,
        // gives 2. A drag of 10 pixels to the right then takes 20 off centerX, and the picture
        // follows the pointer.
        const double e = imageWidth_ <= 0 || fittedWidth <= 0 ? 1.0 : imageWidth_ / framing_.zoom / fittedWidth;
        if (left || panButton) {
            framing_.centerX -= dx * e;
            framing_.centerY -= dy * e;
            framing_.clampToImage(imageWidth_, imageHeight_, frameAspect_);
        }
    } else {
        const double f = kMousePan * (nav_.mode == LiveCameraNav::Flyby
                                          ? std::max(std::abs(nav_.position[2]), kMinDepthScale)
                                          : nav_.distance);
        // Flyby ignores yaw and pitch, so its left button pans like the others. Elsewhere 100
        // pixels to the right take 30 degrees off the yaw.
        if (left && nav_.mode != LiveCameraNav::Flyby)
            nav_.orbit(-dx * kMouseTurnDeg, dy * kMouseTurnDeg);
        else if (left || panButton)
            panView(-dx * f, dy * f);
    }
    endMotion();
}

void LiveViewWindow::wheelEvent(QWheelEvent* event)
{
    // Qt reports 120 per ordinary wheel notch; finer devices give fractions.
    const double steps = event->angleDelta().y() / 120.0;
    // Purely horizontal scrolling has no y part and changes nothing.
    if (steps == 0.0)
        return;
    beginMotion();
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (motionKind_ == ParallaxFlyby) {
        if (control)
            framing_.warp = std::clamp(framing_.warp + kWheelWarp * steps, 0.0, 1.0);
        else
            framing_.zoom = clampZoom(framing_.zoom * std::pow(kWheelFactor, steps));
        framing_.clampToImage(imageWidth_, imageHeight_, frameAspect_);
    } else if (control) {
        // Wheel up narrows the field of view, which magnifies the picture without moving the
        // camera.
        nav_.fov = std::max(std::min(nav_.fov - kWheelFovDeg * steps, 110.0), 10.0);
    } else {
        // As a power, two half notches make the same change as a whole one.
        nav_.dolly(std::pow(kWheelFactor, steps));
    }
    endMotion();
}

void LiveViewWindow::pollGamepad(double dt)
{
    // The "::" matters: without it the name would mean this member function, not the global
    // reader.
    const GamepadState pad = gamepadReader_ ? gamepadReader_() : ::pollGamepad();
    if (!pad.connected) {
        if (gamepadShown_ && gamepadLabel_) {
            gamepadLabel_->clear();
            gamepadShown_ = false;
        }
        // Forgetting the old state makes a button that is held when the pad comes back count as a
        // new press.
        std::fill(std::begin(prevButtons_), std::end(prevButtons_), false);
        return;
    }
    if (!gamepadShown_) {
        gamepadShown_ = true;
        gamepadLabel_->setText(tr("gamepad"));
    }
    const bool buttons[4] = {pad.a, pad.b, pad.x, pad.y};
    // Only the change from up to down counts, so a held button acts once.
    bool pressed[4];
    for (int i = 0; i < 4; ++i)
        pressed[i] = buttons[i] && !prevButtons_[i];
    std::copy(std::begin(buttons), std::end(buttons), std::begin(prevButtons_));
    if (pressed[0])
        capturePose();
    // Going through the button means that nothing happens while it is disabled.
    if (pressed[1])
        resetButton_->click();
    // Hidden by the mode controls in 3D flight; presenting hides only the
    // panel, so the sweep still toggles full screen.
    if (pressed[2] && !parallaxBox_->isHidden())
        parallaxBox_->toggle();
    // From the parallax flyby this button switches to 3D flight; there it steps through the camera
    // modes, from the last back to the first.
    if (pressed[3]) {
        if (motionKind_ == ParallaxFlyby)
            motionCombo_->setCurrentIndex(Flight3D);
        else
            cameraCombo_->setCurrentIndex((cameraCombo_->currentIndex() + 1) % cameraCombo_->count());
    }

    // The test is for exact zeros: a stick that rests slightly off zero would restart the settle
    // timer on every poll.
    if (pad.leftX == 0.0 && pad.leftY == 0.0 && pad.rightX == 0.0 && pad.rightY == 0.0 && pad.leftTrigger == 0.0 &&
        pad.rightTrigger == 0.0)
        return;
    beginMotion();
    // Both triggers pressed equally cancel out.
    const double t = pad.rightTrigger - pad.leftTrigger;
    if (motionKind_ == ParallaxFlyby) {
        const double u = imageWidth_ <= 0 ? 1.0 : imageWidth_ / framing_.zoom;
        framing_.centerX += u * pad.leftX * kPadPan * dt;
        framing_.centerY += u * pad.leftY * kPadPan * dt;
        // An exponential rate makes the zoom depend on the total time, not on how it is split into
        // polls. Pushing the stick up gives a negative rightY and zooms in.
        if (pad.rightY != 0.0)
            framing_.zoom *= std::pow(2.0, -pad.rightY * kPadZoom * dt);
        if (t != 0.0)
            framing_.warp = std::clamp(framing_.warp + t * kPadWarp * dt, 0.0, 1.0);
        framing_.clampToImage(imageWidth_, imageHeight_, frameAspect_);
    } else if (nav_.mode == LiveCameraNav::Flyby) {
        const double s = std::max(std::abs(nav_.position[2]), kMinDepthScale);
        // leftY is positive downward, hence the minus sign for the rise.
        panView(s * pad.leftX * kPadPan * dt, -pad.leftY * s * kPadPan * dt);
        if (pad.rightY != 0.0)
            nav_.dolly(1.0 - pad.rightY * kPadDolly * dt);
    } else {
        if (pad.rightX != 0.0 || pad.rightY != 0.0)
            nav_.orbit(-pad.rightX * kPadTurnDeg * dt, pad.rightY * kPadTurnDeg * dt);
        if (nav_.mode == LiveCameraNav::FreeFly) {
            // In Free fly the left stick walks and the triggers move up and down; in Orbit the
            // triggers dolly instead.
            nav_.flyBy(-pad.leftY * kPadWalk * dt, pad.leftX * kPadWalk * dt, t * kPadWalk * dt);
        } else {
            const double d = nav_.distance;
            panView(d * pad.leftX * kPadPan * dt, -pad.leftY * d * kPadPan * dt);
            if (t != 0.0)
                nav_.dolly(1.0 + t * kPadDolly * dt);
        }
    }
    endMotion();
}

// ---- recording ----------------------------------------------------------

bool LiveViewWindow::poseRecordable() const
{
    // Measures how far the view reaches along z. In Orbit this is distance x cos(pitch) x
    // cos(yaw): distance 0.5 at yaw 60 and pitch 0 gives 0.25, and beyond 90 degrees it turns
    // negative.
    const qve::Camera3D pose = nav_.camera();
    return pose.lookZ - pose.posZ >= kMinLookGap;
}

int LiveViewWindow::recordedCount() const
{
    return int(motionKind_ == Flight3D ? recordedPoses_.size() : recordedFramings_.size());
}

// The pose is tested here as well because the C key and the gamepad do not go through the capture
// button, which is disabled for such poses.
void LiveViewWindow::capturePose()
{
    if (motionKind_ == ParallaxFlyby) {
        recordedFramings_.push_back(framing_);
        // The recording now differs from what was last sent, so it counts as unsent again.
        framingsSent_ = false;
        updateRecordingUi();
        return;
    }
    if (poseRecordable()) {
        recordedPoses_.push_back(nav_.camera());
        posesSent_ = false;
        updateRecordingUi();
        return;
    }
    // This notice stays until the next updateRecordingUi() writes the count back.
    recordingLabel_->setText(tr("pose not recordable here"));
    statusLabel_->setToolTip(QStringLiteral("<html>") + tr(kRefusal) + QStringLiteral("</html>"));
}

void LiveViewWindow::removeLast()
{
    if (motionKind_ == Flight3D) {
        if (!recordedPoses_.empty()) {
            recordedPoses_.pop_back();
            posesSent_ = false;
        }
    } else if (!recordedFramings_.empty()) {
        recordedFramings_.pop_back();
        framingsSent_ = false;
    }
    updateRecordingUi();
}

// Empties only the current kind. The sent flag can stay, since an empty recording counts as 0
// unsent and the next capture resets it.
void LiveViewWindow::clearRecording()
{
    if (motionKind_ == Flight3D)
        recordedPoses_.clear();
    else
        recordedFramings_.clear();
    updateRecordingUi();
}

void LiveViewWindow::discardRecording()
{
    recordedPoses_.clear();
    recordedFramings_.clear();
    posesSent_ = false;
    framingsSent_ = false;
    updateRecordingUi();
}

// All or nothing: after three sent poses, capturing a fourth makes four unsent, not one.
int LiveViewWindow::unsentCount(int kind) const
{
    if (kind == Flight3D)
        return posesSent_ ? 0 : int(recordedPoses_.size());
    return framingsSent_ ? 0 : int(recordedFramings_.size());
}

// The kind is a parameter, so the recording of the motion not on show can be sent too. The poses
// are kept after sending.
bool LiveViewWindow::sendRecording(int kind)
{
    const int frames = framesPerLegBox_ ? framesPerLegBox_->value() : 40;
    if (kind == Flight3D) {
        if (!flightSink_ || recordedPoses_.size() < 2)
            return false;
        // The sink's answer becomes the sent flag, so a refused recording still counts as unsent.
        posesSent_ = flightSink_(recordedPoses_, frames);
        return posesSent_;
    }
    if (!flybySink_ || recordedFramings_.size() < 2)
        return false;
    framingsSent_ = flybySink_(recordedFramings_, frames);
    return framingsSent_;
}

void LiveViewWindow::sendToFlybyPath()
{
    sendRecording(motionKind_);
}

void LiveViewWindow::updateRecordingUi()
{
    // The label stands for the whole row: the buttons below are used without a test and must exist
    // whenever it does.
    if (!recordingLabel_)
        return;
    const int n = recordedCount();
    recordingLabel_->setText(n == 0 ? tr("nothing recorded")
                                    : tr("%1 pose%2 recorded").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")));
    const bool ok = motionKind_ == ParallaxFlyby || poseRecordable();
    captureButton_->setEnabled(ok);
    captureButton_->setToolTip(
        ok ? tr("<html>Add the current framing to the recording. The C key does the same, so a flight can be flown "
                "and captured without reaching for the mouse.</html>")
           : QStringLiteral("<html>") + tr(kRefusal) + QStringLiteral("</html>"));
    removeLastButton_->setEnabled(n > 0);
    clearButton_->setEnabled(n > 0);
    const bool sink = motionKind_ == Flight3D ? bool(flightSink_) : bool(flybySink_);
    // The same conditions as in sendRecording(), which would otherwise refuse the click.
    sendButton_->setEnabled(sink && n >= 2);
    sendButton_->setToolTip(
        n < 2 ? tr("<html>Capture at least two poses: one is a framing, not a flight.</html>")
              : tr("<html>Write the recording out as a 3D flight path, replacing the current one. It becomes an "
                   "ordinary editable path: the Flyby Editor and the Script Editor can both work on it "
                   "afterwards.</html>"));
}
