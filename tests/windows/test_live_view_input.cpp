// The live view's input mapping: keys with and without Shift in both
// motion kinds and every camera mode, drags, the wheel and Control+wheel
// limits, the gamepad (each button once per press), press, release and
// the settle timer; one vertical and horizontal sense in every mode; and
// the pose recording with its two lists and its sinks.
#include "tests/windows/live_view_fixture.h"

#include "app/dialogs.h"

namespace {

using qvtest::LiveViewFixture;

// Drives the live view window with key, mouse, wheel and gamepad input and reads the result back
// from its framing, its navigator and its controls. Input that moves the view marks the frame
// dirty, sets the moving state and starts the settle timer; a tick polls the gamepad and draws,
// and the settle ends the motion. The tests share one simulated gamepad state, which has to be put
// back to rest after use or the next poll would act on it again. The recording tests at the end
// build on the same fixture and follow captured poses through the two lists to their sinks.
class LiveViewInput : public LiveViewFixture {
protected:
    void SetUp() override
    {
        LiveViewFixture::SetUp();
        show();
        // The image size has to be known before any crop test, because without an image only the
        // zoom is clamped and the centre could leave the picture.
        window->setImageSize(1000, 500, 0.5);
        // The pad counts as connected but idle, so ticks in the tests poll it without moving
        // anything.
        pad.connected = true;
    }

    // Zoom 2 on the 1000 x 500 image: a crop of 500 x 250 around (500, 250).
    void zoomTo2()
    {
        GamepadState p;
        p.connected = true;
        p.rightY = -1.0;
        pad = p;
        // A fully raised right stick multiplies the zoom by 2 to the power 1.2 * dt, so 1 / 1.2
        // seconds gives exactly one doubling. This reaches 2 only from zoom 1, which is why
        // enter() resets first.
        window->pollGamepad(1.0 / 1.2);
        // Release the stick, or the next tick would go on zooming.
        pad = GamepadState{};
        pad.connected = true;
        ASSERT_NEAR(window->framing().zoom, 2.0, 1e-9);
    }

    // Uses the real button, so the reset acts on whichever motion kind is current.
    void reset() { child<QPushButton>("resetViewButton")->click(); }

    // Kind and camera mode: -1 is the parallax flyby.
    void enter(int mode)
    {
        // The motion kind and camera mode are chosen before the reset, so the reset applies to the
        // view under test and clears what an earlier case left there. The parallax crop also needs
        // zoom 2: at zoom 1 it covers the whole 1000 x 500 image and has no room to move.
        if (mode < 0) {
            setMotion(LiveViewWindow::ParallaxFlyby);
            reset();
            zoomTo2();
        } else {
            setMotion(LiveViewWindow::Flight3D);
            setCameraMode(mode);
            reset();
        }
    }

    // The view's position: the crop centre in pixels, or the camera.
    std::pair<double, double> viewXY(int mode) const
    {
        // Both results have y growing downward, so the sign of a movement can be compared between
        // the crop and the camera although their units differ.
        if (mode < 0)
            return {window->framing().centerX, window->framing().centerY};
        const qve::Camera3D c = window->navigator().camera();
        return {c.posX, c.posY};
    }

    // Two polls make one press: the first sees the input, the second sees it released. Without the
    // second, the same button in a later call would look held and would not act again.
    void padOnce(GamepadState p, double dt = 0.016)
    {
        p.connected = true;
        pad = p;
        window->pollGamepad(dt);
        pad = GamepadState{};
        pad.connected = true;
        window->pollGamepad(dt);
    }
};

TEST_F(LiveViewInput, ParallaxKeysMoveAndZoomTheCrop)
{
    // A plain key moves the crop by 0.025 of its 500 px width, which is 12.5 px, and Shift makes
    // that 0.08, or 40 px. W and S scale the zoom by 1 plus or minus 0.1, or 0.32 with Shift, so
    // Shift+W gives 2 * 1.32 = 2.64.
    const struct {
        Qt::Key key;
        bool shift;
        double cx, cy, zoom;
    } cases[] = {
        {Qt::Key_D, false, 512.5, 250, 2},   {Qt::Key_D, true, 540, 250, 2},    {Qt::Key_A, false, 487.5, 250, 2},
        {Qt::Key_A, true, 460, 250, 2},      {Qt::Key_R, false, 500, 237.5, 2}, {Qt::Key_F, true, 500, 290, 2},
        {Qt::Key_W, false, 500, 250, 2.2},   {Qt::Key_W, true, 500, 250, 2.64}, {Qt::Key_S, false, 500, 250, 1.8},
        {Qt::Key_S, true, 500, 250, 1.36},
    };
    for (const auto& c : cases) {
        enter(-1);
        key(c.key, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_NEAR(window->framing().centerX, c.cx, 1e-6) << c.key << " shift " << c.shift;
        EXPECT_NEAR(window->framing().centerY, c.cy, 1e-6) << c.key << " shift " << c.shift;
        EXPECT_NEAR(window->framing().zoom, c.zoom, 1e-6) << c.key << " shift " << c.shift;
        // A key has no release to wait for, so the press itself must start the settle timer, or
        // the view would stay in its moving state.
        EXPECT_TRUE(window->isMoving());
        EXPECT_TRUE(window->isDirty());
        EXPECT_TRUE(window->settleTimer()->isActive());
    }
    // The crop stays inside the image, and at zoom 1 it cannot move sideways.
    enter(-1);
    // Twenty steps of 40 px would carry the centre from 500 to 1300. It stops at 750, where the
    // right half of the 500 px crop reaches the image edge.
    for (int i = 0; i < 20; ++i)
        key(Qt::Key_D, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(window->framing().centerX, 750.0);
    reset();
    for (Qt::Key k : {Qt::Key_A, Qt::Key_D}) {
        key(k);
        EXPECT_DOUBLE_EQ(window->framing().centerX, 500.0);
    }
}

TEST_F(LiveViewInput, FlightKeysByMode)
{
    // W means something different in each mode. Flyby dollies by a factor of 1.1, from -1 to -0.9;
    // Orbit divides its distance by 1.1; Free fly walks 0.025 forward, or 0.08 with Shift. The
    // sideways and vertical steps are the same 0.025 and 0.08 in the three modes.
    const struct {
        int mode;
        Qt::Key key;
        bool shift;
        double x, y, z;
    } cases[] = {
        {LiveCameraNav::Flyby, Qt::Key_W, false, 0, 0, -0.9},
        {LiveCameraNav::Flyby, Qt::Key_W, true, 0, 0, -0.68},
        {LiveCameraNav::Flyby, Qt::Key_S, false, 0, 0, -1.1},
        {LiveCameraNav::Flyby, Qt::Key_D, false, 0.025, 0, -1},
        {LiveCameraNav::Flyby, Qt::Key_A, true, -0.08, 0, -1},
        {LiveCameraNav::Flyby, Qt::Key_R, false, 0, -0.025, -1},
        {LiveCameraNav::Flyby, Qt::Key_F, true, 0, 0.08, -1},
        {LiveCameraNav::Orbit, Qt::Key_W, false, 0, 0, -1 / 1.1},
        {LiveCameraNav::Orbit, Qt::Key_S, true, 0, 0, -1 / 0.68},
        {LiveCameraNav::Orbit, Qt::Key_D, false, 0.025, 0, -1},
        {LiveCameraNav::Orbit, Qt::Key_R, true, 0, -0.08, -1},
        {LiveCameraNav::Orbit, Qt::Key_F, false, 0, 0.025, -1},
        {LiveCameraNav::FreeFly, Qt::Key_W, false, 0, 0, -0.975},
        {LiveCameraNav::FreeFly, Qt::Key_S, true, 0, 0, -1.08},
        {LiveCameraNav::FreeFly, Qt::Key_D, false, 0.025, 0, -1},
        {LiveCameraNav::FreeFly, Qt::Key_A, true, -0.08, 0, -1},
        {LiveCameraNav::FreeFly, Qt::Key_R, false, 0, -0.025, -1},
        {LiveCameraNav::FreeFly, Qt::Key_F, true, 0, 0.08, -1},
    };
    for (const auto& c : cases) {
        enter(c.mode);
        key(c.key, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        // The pose is read instead of the raw fields because Orbit keeps a target and a distance,
        // and its camera position follows from those.
        const qve::Camera3D cam = window->navigator().camera();
        EXPECT_NEAR(cam.posX, c.x, 1e-9) << "mode " << c.mode << " key " << c.key << " shift " << c.shift;
        EXPECT_NEAR(cam.posY, c.y, 1e-9) << "mode " << c.mode << " key " << c.key << " shift " << c.shift;
        EXPECT_NEAR(cam.posZ, c.z, 1e-9) << "mode " << c.mode << " key " << c.key << " shift " << c.shift;
        EXPECT_TRUE(window->isMoving());
    }
}

// Every input moves the view the same way on screen whatever the mode: R,
// a stick pushed up and the Free fly rise go up; a drag carries the
// picture with the pointer, so the view goes against it.
TEST_F(LiveViewInput, OneSenseInEveryMode)
{
    enum Input { KeyR, KeyF, KeyD, RightDragDown, RightDragRight, LeftDragDown, StickUp, StickRight, RightTrigger };
    const int parallax = -1, flyby = LiveCameraNav::Flyby, orbit = LiveCameraNav::Orbit,
              free = LiveCameraNav::FreeFly;
    // An input is listed only for the modes where it slides the view. A left drag turns the camera
    // in Orbit and Free fly, the raised left stick walks forward in Free fly, and the right
    // trigger changes the warp in the parallax flyby and the distance in Orbit.
    const struct {
        Input input;
        std::vector<int> modes;
        int sx, sy; // signs of the view's movement in x and y (y grows downward)
    } cases[] = {
        {KeyR, {parallax, flyby, orbit, free}, 0, -1},
        {KeyF, {parallax, flyby, orbit, free}, 0, +1},
        {KeyD, {parallax, flyby, orbit, free}, +1, 0},
        {RightDragDown, {parallax, flyby, orbit, free}, 0, -1},
        {RightDragRight, {parallax, flyby, orbit, free}, -1, 0},
        {LeftDragDown, {parallax, flyby}, 0, -1},
        {StickUp, {parallax, flyby, orbit}, 0, -1},
        {StickRight, {parallax, flyby, orbit, free}, +1, 0},
        {RightTrigger, {free}, 0, -1},
    };
    const QPoint at = window->frameArea().center();
    for (const auto& c : cases)
        for (int mode : c.modes) {
            SCOPED_TRACE(testing::Message() << "input " << c.input << " mode " << mode);
            // Each pair of input and mode starts from a reset view, so the crop or camera has room
            // on both sides and a limit cannot hide a movement.
            enter(mode);
            const auto [x0, y0] = viewXY(mode);
            GamepadState p;
            switch (c.input) {
            case KeyR: key(Qt::Key_R); break;
            case KeyF: key(Qt::Key_F); break;
            case KeyD: key(Qt::Key_D); break;
            case RightDragDown: drag(Qt::RightButton, at, at + QPoint(0, 20)); break;
            case RightDragRight: drag(Qt::RightButton, at, at + QPoint(20, 0)); break;
            case LeftDragDown: drag(Qt::LeftButton, at, at + QPoint(0, 20)); break;
            // Stick axes are negative upward, so -1 is a stick pushed fully up.
            case StickUp: p.leftY = -1; padOnce(p); break;
            case StickRight: p.leftX = 1; padOnce(p); break;
            case RightTrigger: p.rightTrigger = 1; padOnce(p); break;
            }
            const auto [x1, y1] = viewXY(mode);
            // Differences below 1e-12 count as no movement. The expected zeros therefore also
            // check that an input does not leak into the other axis.
            const auto sign = [](double d) { return std::abs(d) < 1e-12 ? 0 : d > 0 ? 1 : -1; };
            EXPECT_EQ(sign(x1 - x0), c.sx);
            EXPECT_EQ(sign(y1 - y0), c.sy);
        }
}

TEST_F(LiveViewInput, DragsTurnAndPan)
{
    setMotion(LiveViewWindow::Flight3D);
    const QPoint at = window->frameArea().center();

    setCameraMode(LiveCameraNav::Orbit);
    reset();
    // Turning runs at 0.3 degrees per pixel. Ten pixels to the right give yaw -3, since the camera
    // turns against the drag, and ten pixels down give pitch +3.
    drag(Qt::LeftButton, at, at + QPoint(10, 0));
    EXPECT_NEAR(window->navigator().yaw, -3.0, 1e-12);
    drag(Qt::LeftButton, at, at + QPoint(0, 10));
    EXPECT_NEAR(window->navigator().pitch, 3.0, 1e-12);

    qve::Camera3D far;
    far.posZ = -2.0;
    // Setting the start camera also moves the current view. With the look point at the origin, z =
    // -2 makes the orbit distance 2, which tests that panning scales with distance.
    window->setStartCamera(far);
    ASSERT_DOUBLE_EQ(window->navigator().distance, 2.0);
    drag(Qt::RightButton, at, at + QPoint(10, 0));
    // A pan moves 0.002 of the distance per pixel: 10 * 0.002 * 2 = 0.04, against the drag. The
    // middle button pans the same way, so the second drag adds up to -0.08.
    EXPECT_NEAR(window->navigator().target[0], -0.04, 1e-12);
    drag(Qt::MiddleButton, at, at + QPoint(10, 0));
    EXPECT_NEAR(window->navigator().target[0], -0.08, 1e-12);

    setCameraMode(LiveCameraNav::FreeFly);
    // A default camera puts the view back at distance 1, so the offset left by the Orbit drags
    // does not enter the next checks.
    window->setStartCamera(qve::Camera3D());
    drag(Qt::LeftButton, at, at + QPoint(10, 0));
    EXPECT_NEAR(window->navigator().yaw, -3.0, 1e-12);
    EXPECT_NEAR(window->navigator().position[0], 0.0, 1e-12) << "a left drag turns in place";

    setCameraMode(LiveCameraNav::Flyby);
    window->setStartCamera(qve::Camera3D());
    drag(Qt::LeftButton, at, at + QPoint(10, 0));
    // Flyby has no heading to turn, so the left button pans as well: 10 * 0.002 = 0.02 at distance
    // 1, with the yaw left at 0.
    EXPECT_NEAR(window->navigator().position[0], -0.02, 1e-12);
    EXPECT_DOUBLE_EQ(window->navigator().yaw, 0.0);
    // Other buttons move nothing.
    drag(Qt::BackButton, at, at + QPoint(10, 10));
    EXPECT_NEAR(window->navigator().position[0], -0.02, 1e-12);
}

TEST_F(LiveViewInput, ParallaxDragFollowsThePointer)
{
    enter(-1);
    const QRect fit = window->fittedRect();
    // Image pixels per widget pixel: at zoom 2 the 500 px crop fills the fitted rectangle. If that
    // were 800 wide, e would be 0.625 and a drag of 8 would move the centre by 5 image pixels.
    const double e = 1000.0 / 2.0 / fit.width();
    const QPoint at = fit.center();
    // The picture follows the pointer left and down, so the crop centre goes right and up.
    drag(Qt::LeftButton, at, at + QPoint(-8, 6));
    EXPECT_NEAR(window->framing().centerX, 500 + 8 * e, 1e-9);
    EXPECT_NEAR(window->framing().centerY, 250 - 6 * e, 1e-9);
}

TEST_F(LiveViewInput, PressReleaseAndSettle)
{
    installFlyby();
    // Drawing one frame clears the dirty mark, so the checks that follow see only what the mouse
    // does.
    tick();
    ASSERT_FALSE(window->isDirty());
    // A move without a button does nothing.
    mouse(QEvent::MouseMove, Qt::NoButton, QPoint(300, 300));
    EXPECT_FALSE(window->isDirty());
    EXPECT_FALSE(window->isMoving());

    key(Qt::Key_D);
    ASSERT_TRUE(window->settleTimer()->isActive());
    // The key has marked the frame dirty. This tick draws it, so a mark found after the press
    // could only come from the press itself.
    tick();
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(300, 300));
    EXPECT_FALSE(window->settleTimer()->isActive()) << "no settle while a button is held";
    EXPECT_TRUE(window->isMoving());
    EXPECT_FALSE(window->isDirty()) << "a press alone does not mark the frame";
    // The focus check also passes when the window is not active, since a platform may refuse to
    // activate a test window.
    EXPECT_TRUE(window->hasFocus() || QApplication::focusWidget() == window.get() || !window->isActiveWindow());
    mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(310, 300));
    EXPECT_TRUE(window->settleTimer()->isActive()) << "a move restarts the settle";
    EXPECT_TRUE(window->isDirty());
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(310, 300));
    EXPECT_TRUE(window->settleTimer()->isActive());
    EXPECT_EQ(window->settleTimer()->interval(), 140);
    EXPECT_TRUE(window->settleTimer()->isSingleShot());
    // The scale while moving has to be below 1, or the later comparison with full detail would
    // prove nothing.
    const double reduced = window->detailScale();
    ASSERT_LT(reduced, 1.0);
    tick();
    EXPECT_DOUBLE_EQ(flybyCalls.back().detailScale, reduced) << "still moving until the settle";
    // The settle brings a still frame; with the sweep off it is full detail.
    child<QCheckBox>("parallaxMotionBox")->setChecked(false);
    settle();
    EXPECT_FALSE(window->isMoving());
    // Settling must mark the frame again although the view has not moved, because the frame on
    // screen was drawn at reduced detail.
    EXPECT_TRUE(window->isDirty());
    tick();
    EXPECT_DOUBLE_EQ(flybyCalls.back().detailScale, 1.0);
}

TEST_F(LiveViewInput, WheelAndControlWheelLimits)
{
    enum What { Zoom, Warp, Distance, Fov };
    // One notch is a delta of 120. Zoom and distance change by 1.12 to the power delta / 120, so
    // 240 gives 1.12 squared; warp changes by 0.04 and the field of view by 2 degrees per notch. A
    // half notch therefore takes 55 to 54, and 30 notches of warp ask for 1.2 but stop at 1.
    const struct {
        int mode; // -1 parallax
        bool control;
        int deltaY, times;
        What what;
        double value;
    } cases[] = {
        {-1, false, 120, 1, Zoom, 1.12},
        {-1, false, 240, 1, Zoom, 1.12 * 1.12},
        {-1, false, 120, 50, Zoom, 32},
        {-1, false, -120, 50, Zoom, 0.05},
        {-1, true, 120, 1, Warp, 0.04},
        {-1, true, 120, 30, Warp, 1.0},
        {-1, true, -120, 3, Warp, 0.0},
        {LiveCameraNav::Orbit, false, 120, 1, Distance, 1 / 1.12},
        {LiveCameraNav::Orbit, false, -120, 100, Distance, 50},
        {LiveCameraNav::Orbit, true, 120, 100, Fov, 10},
        {LiveCameraNav::Flyby, true, -120, 100, Fov, 110},
        {LiveCameraNav::FreeFly, true, 60, 1, Fov, 54},
    };
    for (const auto& c : cases) {
        if (c.mode < 0) {
            setMotion(LiveViewWindow::ParallaxFlyby);
        } else {
            setMotion(LiveViewWindow::Flight3D);
            setCameraMode(c.mode);
        }
        // The rows rely on this reset for their starting values: the last one expects 54, which
        // needs the field of view back at 55 after the row before it drove it to 110.
        reset();
        for (int i = 0; i < c.times; ++i)
            wheel(c.deltaY, c.control ? Qt::ControlModifier : Qt::NoModifier);
        const double got = c.what == Zoom       ? window->framing().zoom
                           : c.what == Warp     ? window->framing().warp
                           : c.what == Distance ? window->navigator().distance
                                                : window->navigator().fov;
        EXPECT_NEAR(got, c.value, 1e-9) << "mode " << c.mode << " control " << c.control << " delta " << c.deltaY
                                        << " x" << c.times;
        EXPECT_TRUE(window->isMoving());
        settle();
    }
    // Horizontal scrolling changes nothing, not even the moving state.
    setMotion(LiveViewWindow::ParallaxFlyby);
    reset();
    // The first tick draws the reset, the settle ends the motion but asks for one more frame, and
    // the second tick draws that. Only then can both flags be expected to be clear.
    tick();
    settle();
    tick();
    wheel(0, Qt::NoModifier, 120);
    EXPECT_FALSE(window->isMoving());
    EXPECT_FALSE(window->isDirty());
    EXPECT_DOUBLE_EQ(window->framing().zoom, 1.0);
}

TEST_F(LiveViewInput, GamepadButtonsActOncePerPress)
{
    GamepadState held;
    held.connected = true;
    held.a = true;
    pad = held;
    // Each tick polls the pad, so five ticks with A down see one press and four repeats that must
    // be ignored.
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(window->recordedFramings().size(), 1u) << "holding A records one pose";
    EXPECT_EQ(text("gamepadLabel"), QStringLiteral("gamepad"));
    // The release has to be seen by a tick of its own; setting A to false and back between two
    // ticks would look like holding it.
    pad.a = false;
    tick();
    pad.a = true;
    tick();
    EXPECT_EQ(window->recordedFramings().size(), 2u);

    // Disconnecting clears the label and the remembered buttons, so A held
    // through a reconnection acts once more.
    pad = GamepadState{};
    tick();
    EXPECT_TRUE(text("gamepadLabel").isEmpty());
    pad = held;
    // The first tick after reconnecting takes the held A as a new press. The second one sees it
    // still held and adds nothing.
    tick();
    tick();
    EXPECT_EQ(window->recordedFramings().size(), 3u);
    EXPECT_EQ(text("gamepadLabel"), QStringLiteral("gamepad"));
}

TEST_F(LiveViewInput, GamepadResetToggleAndCycle)
{
    auto* sweep = child<QCheckBox>("parallaxMotionBox");
    GamepadState b;
    b.b = true;
    // Moves the zoom away from 1, so that B has something to undo.
    key(Qt::Key_W);
    ASSERT_NE(window->framing().zoom, 1.0);
    padOnce(b);
    EXPECT_DOUBLE_EQ(window->framing().zoom, 1.0) << "B resets the view";

    GamepadState x;
    x.x = true;
    padOnce(x);
    EXPECT_FALSE(sweep->isChecked());
    padOnce(x);
    EXPECT_TRUE(sweep->isChecked());
    // Presenting hides the panel, not the sweep's place in the mode: X
    // still works full screen.
    window->setPresenting(true);
    padOnce(x);
    EXPECT_FALSE(sweep->isChecked());
    padOnce(x);
    EXPECT_TRUE(sweep->isChecked());
    window->setPresenting(false);

    GamepadState y;
    y.y = true;
    // The first Y leaves the parallax flyby for 3D flight in Flyby mode. Further presses go
    // through Orbit and Free fly and back to Flyby, without returning to the parallax flyby.
    const int expected[] = {LiveCameraNav::Flyby, LiveCameraNav::Orbit, LiveCameraNav::FreeFly, LiveCameraNav::Flyby};
    padOnce(y);
    EXPECT_EQ(window->motionKind(), LiveViewWindow::Flight3D);
    EXPECT_EQ(window->navigator().mode, expected[0]);
    for (int i = 1; i < 4; ++i) {
        padOnce(y);
        EXPECT_EQ(window->navigator().mode, expected[i]);
        // The combo box index doubles as the camera mode number, so the order of its entries has
        // to match the mode values and the gamepad has to keep both in step.
        EXPECT_EQ(child<QComboBox>("cameraCombo")->currentIndex(), expected[i]);
    }
    // X does nothing in 3D flight: the sweep box is hidden there.
    padOnce(x);
    EXPECT_TRUE(sweep->isChecked());
    // B in 3D flight returns to the start camera.
    key(Qt::Key_W);
    padOnce(b);
    EXPECT_DOUBLE_EQ(window->navigator().position[2], -1.0);
}

TEST_F(LiveViewInput, GamepadAxes)
{
    // Starts from a drawn, clean frame, so that a mark or motion after the idle poll could only
    // come from the gamepad.
    installFlyby();
    tick();
    // Still sticks mark nothing.
    window->pollGamepad(0.016);
    EXPECT_FALSE(window->isDirty());
    EXPECT_FALSE(window->isMoving());

    enter(-1);
    GamepadState p;
    p.leftX = 0.5;
    p.rightY = 1.0;
    p.rightTrigger = 1.0;
    padOnce(p, 0.1);
    // Half a stick moves 0.5 * 0.6 crop widths per second, so 0.1 s gives 15 px of the 500 px
    // crop. The pan uses the crop from before the zoom change in the same poll; zooming out first
    // would widen the crop to about 543 px and move it 16.3 px.
    EXPECT_NEAR(window->framing().centerX, 500 + 500 * 0.5 * 0.6 * 0.1, 1e-9);
    // The right stick pulled down zooms out by 2 to the power -1.2 * 0.1, from 2 to about 1.84.
    // The full right trigger adds warp at 0.5 per second.
    EXPECT_NEAR(window->framing().zoom, 2.0 * std::pow(2.0, -0.12), 1e-9);
    EXPECT_NEAR(window->framing().warp, 0.05, 1e-12);
    EXPECT_TRUE(window->isMoving());
    EXPECT_TRUE(window->settleTimer()->isActive());

    enter(LiveCameraNav::Orbit);
    GamepadState turn;
    turn.rightX = 1.0;
    turn.rightTrigger = 1.0;
    padOnce(turn, 0.1);
    // A full right stick turns 90 degrees per second, so 0.1 s gives 9. The trigger divides the
    // distance by 1 + 0.9 * 0.1 in the same poll.
    EXPECT_NEAR(window->navigator().yaw, -9.0, 1e-9);
    EXPECT_NEAR(window->navigator().distance, 1 / 1.09, 1e-9);

    enter(LiveCameraNav::FreeFly);
    GamepadState walk;
    walk.leftY = -1.0;
    padOnce(walk, 0.1);
    // Free fly walks 0.5 units per second, so 0.1 s moves z from -1 to -0.95.
    EXPECT_NEAR(window->navigator().position[2], -0.95, 1e-9);

    // The tick polls with its own interval as the time step.
    enter(LiveCameraNav::Flyby);
    GamepadState slide;
    // The state is assigned directly here, without padOnce(), so the connected flag has to be set
    // by hand.
    slide.connected = true;
    slide.leftX = 1.0;
    slide.rightY = -1.0;
    pad = slide;
    tick();
    // With a step of 0.016 s the slide is 0.6 * 0.016 = 0.0096 and the dolly 0.9 * 0.016 = 0.0144,
    // the latter scaled by a distance of 1 from the plane.
    EXPECT_NEAR(window->navigator().position[0], 0.6 * 0.016, 1e-12);
    EXPECT_NEAR(window->navigator().position[2], -1.0 + 0.9 * 0.016, 1e-12);
}

TEST_F(LiveViewInput, EscapeAndF11)
{
    // It has to exist before the first key, so that a question raised by F11 would be recorded
    // here and fail the check below.
    Dialogs::ScriptedAnswerer answers;
    key(Qt::Key_F11);
    EXPECT_TRUE(window->isPresenting());
    EXPECT_TRUE(answers.asked().isEmpty()) << "F11 goes without the report";
    EXPECT_TRUE(child<QWidget>("controlPanel")->isHidden());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isPresenting());
    EXPECT_TRUE(window->isVisible()) << "Escape while presenting only leaves the presentation";
    EXPECT_FALSE(child<QWidget>("controlPanel")->isHidden());
    // F11 toggles, so two presses end outside the presentation with the window still open. The
    // Escape after them therefore closes the window instead of leaving full screen.
    key(Qt::Key_F11);
    key(Qt::Key_F11);
    EXPECT_FALSE(window->isPresenting());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape otherwise closes";
    // Closing must stop the ticks too, or a hidden window would go on polling and drawing.
    EXPECT_FALSE(window->tickTimer()->isActive());
}

// ---- recording -------------------------------------------------------------

class LiveViewRecording : public LiveViewInput {};

TEST_F(LiveViewRecording, ThreeDimensionalPosesNeedALookGap)
{
    const QString refusal = QStringLiteral(
        "<html>This pose cannot be recorded: a flight path always looks along the scene's depth axis, and from here "
        "the view faces across it or back out. Turn back toward the subject to carry on recording.</html>");
    // What counts is how far the look point lies beyond the camera along z: 0.05 is refused and
    // 0.08 accepted. Looking along +x in Free fly gives 0 and looking back gives -1, both refused,
    // while a slight turn toward (0.2, 0, 1) still leaves 0.98. Flyby replaces the look point with
    // one straight ahead, so its last row passes with the same input that Free fly refuses.
    const struct {
        int mode;
        double posZ, lookX, lookZ;
        bool recordable;
    } cases[] = {
        {LiveCameraNav::Orbit, -0.05, 0, 0, false},
        {LiveCameraNav::Orbit, -0.08, 0, 0, true},
        {LiveCameraNav::Orbit, -1.0, 0, 0, true},
        {LiveCameraNav::FreeFly, -1.0, 1.0, -1.0, false},  // looks across the depth axis
        {LiveCameraNav::FreeFly, -1.0, 0.0, -2.0, false},  // looks back out
        {LiveCameraNav::FreeFly, -1.0, 0.2, 0.0, true},
        {LiveCameraNav::Flyby, -1.0, 1.0, -1.0, true},     // a Flyby pose always faces +z
    };
    setMotion(LiveViewWindow::Flight3D);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pos z " << c.posZ << " look " << c.lookX << ","
                                        << c.lookZ);
        // The mode is set before the start camera, because each mode converts the same pose in its
        // own way.
        setCameraMode(c.mode);
        // Empties the list and the tooltip between rows. Otherwise an earlier pose would upset the
        // count, and an earlier refusal text could pass for a new one.
        child<QPushButton>("clearButton")->click();
        child<QLabel>("statusLabel")->setToolTip(QString());
        qve::Camera3D pose;
        pose.posZ = c.posZ;
        pose.lookX = c.lookX;
        pose.lookZ = c.lookZ;
        window->setStartCamera(pose);
        auto* capture = child<QPushButton>("capturePoseButton");
        EXPECT_EQ(capture->isEnabled(), c.recordable);
        // The key does not go through the button, so a disabled button does not stop it: the
        // capture itself has to refuse the pose and say why.
        key(Qt::Key_C);
        if (c.recordable) {
            ASSERT_EQ(window->recordedPoses().size(), 1u);
            EXPECT_EQ(text("recordingLabel"), QStringLiteral("1 pose recorded"));
            const qve::Camera3D got = window->recordedPoses()[0];
            // The recorded pose is compared with the navigator and not with the input, since Free
            // fly moves the look point to one unit ahead: 0 becomes about -0.02 in the sixth row.
            const qve::Camera3D now = window->navigator().camera();
            EXPECT_DOUBLE_EQ(got.posZ, now.posZ);
            EXPECT_DOUBLE_EQ(got.lookZ, now.lookZ);
            EXPECT_EQ(got.segment, 0);
        } else {
            EXPECT_TRUE(window->recordedPoses().empty());
            EXPECT_EQ(text("recordingLabel"), QStringLiteral("pose not recordable here"));
            EXPECT_EQ(child<QLabel>("statusLabel")->toolTip(), refusal);
            EXPECT_EQ(capture->toolTip(), refusal);
        }
    }
}

TEST_F(LiveViewRecording, CountsButtonsAndSend)
{
    const QString needTwo = QStringLiteral("<html>Capture at least two poses: one is a framing, not a flight.</html>");
    auto* remove = child<QPushButton>("removeLastButton");
    auto* clear = child<QPushButton>("clearButton");
    auto* send = child<QPushButton>("sendButton");
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("nothing recorded"));
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->toolTip(), needTwo);
    // Clicking a disabled button does nothing in Qt, so the empty list stays as it is.
    remove->click();
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("nothing recorded"));

    std::vector<std::pair<std::vector<LiveFlybyCam>, int>> sent;
    key(Qt::Key_C);
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("1 pose recorded"));
    // Sending needs both a sink and two poses. The sink comes first here, so the button must still
    // be disabled for lack of a second pose. Its return value tells the window whether the
    // recording was taken.
    window->setFlybyPoseSink([&](const std::vector<LiveFlybyCam>& f, int frames) {
        sent.push_back({f, frames});
        return true;
    });
    EXPECT_FALSE(send->isEnabled()) << "one pose is not a flight";
    EXPECT_EQ(send->toolTip(), needTwo);
    EXPECT_TRUE(remove->isEnabled());
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(window->recordedFramings().size(), 1u) << "Control+C does not capture";

    // Changes the zoom to 1.1 and lets the sweep run on, so the second framing differs from the
    // first in both zoom and phase and the order in the sink can be checked.
    key(Qt::Key_W);
    animate();
    child<QPushButton>("capturePoseButton")->click();
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("2 poses recorded"));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(send->toolTip().startsWith(QStringLiteral("<html>Write the recording out")));
    const LiveFlybyCam last = window->recordedFramings().back();
    EXPECT_DOUBLE_EQ(last.zoom, 1.1);
    EXPECT_DOUBLE_EQ(last.phase, 0.18);
    EXPECT_DOUBLE_EQ(last.amplitude, -1.0);

    child<QSpinBox>("framesPerLegBox")->setValue(25);
    send->click();
    ASSERT_EQ(sent.size(), 1u);
    // The sink gets the value of the frames box as it stands when the button is clicked, next to
    // the whole list of framings.
    EXPECT_EQ(sent[0].second, 25);
    ASSERT_EQ(sent[0].first.size(), 2u);
    EXPECT_DOUBLE_EQ(sent[0].first[1].zoom, 1.1);
    EXPECT_EQ(window->recordedFramings().size(), 2u) << "sending keeps the recording";
    EXPECT_EQ(window->unsentCount(LiveViewWindow::ParallaxFlyby), 0) << "what was sent is in the flyby path";

    remove->click();
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("1 pose recorded"));
    // After a change the remaining list counts as unsent as a whole. The one framing left had
    // already been sent, yet the count goes from 0 to 1.
    EXPECT_EQ(window->unsentCount(LiveViewWindow::ParallaxFlyby), 1) << "the list changed after sending";
    EXPECT_FALSE(send->isEnabled());
    clear->click();
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("nothing recorded"));
    EXPECT_FALSE(clear->isEnabled());
}

TEST_F(LiveViewRecording, OneListPerMotionKind)
{
    // Two captures of the same view make two entries, as repeated poses are not merged.
    key(Qt::Key_C);
    key(Qt::Key_C);
    setMotion(LiveViewWindow::Flight3D);
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("nothing recorded"));
    std::vector<qve::Camera3D> got;
    int frames = 0;
    key(Qt::Key_C);
    // A dolly from -1 to -0.9 between the captures makes the two poses distinct, so their order
    // can be checked in the sink.
    key(Qt::Key_W);
    key(Qt::Key_C);
    EXPECT_FALSE(child<QPushButton>("sendButton")->isEnabled()) << "no flight sink yet";
    // The sink returns this flag by reference, so the same sink can first refuse the recording and
    // later accept it.
    bool taken = false;
    window->setFlightPoseSink([&](const std::vector<qve::Camera3D>& p, int n) {
        got = p;
        frames = n;
        return taken;
    });
    // Installing a sink has to refresh the button at once, since two poses are already waiting.
    EXPECT_TRUE(child<QPushButton>("sendButton")->isEnabled());
    child<QPushButton>("sendButton")->click();
    ASSERT_EQ(got.size(), 2u);
    // The frames box was not touched in this test, so 40 is its default.
    EXPECT_EQ(frames, 40);
    EXPECT_DOUBLE_EQ(got[0].posZ, -1.0);
    EXPECT_DOUBLE_EQ(got[1].posZ, -0.9);
    EXPECT_EQ(window->unsentCount(LiveViewWindow::Flight3D), 2) << "a refused recording stays unsent";
    EXPECT_EQ(window->unsentCount(LiveViewWindow::ParallaxFlyby), 2);
    taken = true;
    child<QPushButton>("sendButton")->click();
    EXPECT_EQ(window->unsentCount(LiveViewWindow::Flight3D), 0);
    // Clear empties only the list of the current motion kind; the two parallax framings are still
    // there after switching back.
    child<QPushButton>("clearButton")->click();
    EXPECT_TRUE(window->recordedPoses().empty());
    setMotion(LiveViewWindow::ParallaxFlyby);
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("2 poses recorded"));
    EXPECT_EQ(window->recordedFramings().size(), 2u);
    // A flyby sink is not a flight sink.
    EXPECT_FALSE(child<QPushButton>("sendButton")->isEnabled());
    setMotion(LiveViewWindow::Flight3D);
    // Puts a pose back into the flight list, so that both lists hold something when the recording
    // is discarded.
    key(Qt::Key_C);
    window->discardRecording();
    EXPECT_TRUE(window->recordedFramings().empty()) << "a document change empties both lists";
    EXPECT_TRUE(window->recordedPoses().empty());
    EXPECT_EQ(text("recordingLabel"), QStringLiteral("nothing recorded"));
}

} // namespace
