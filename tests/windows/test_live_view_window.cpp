// The live view window with fake renderers: what it shows without
// callbacks or when rendering is impossible, the frame size and detail it
// asks for while moving and after the settle, the adaptive detail scale
// and animation interval, the setters, the frame area, and the timers of a
// hidden window. Present's report goes through the dialog seam.
#include "tests/app/fit_check.h"
#include "tests/windows/live_view_fixture.h"

#include "app/dialogs.h"

#include <QImage>
#include <QPalette>

namespace {

using qvtest::LiveViewFixture;

// The share of pixels in a rectangle of a grabbed window that are not black.
double litShare(const QImage& img, const QRect& r)
{
    // The second counter runs in the inner loop's header, so it ends as the number of pixels
    // looked at. For an empty rectangle it stays 0 and the share is 0.0.
    int lit = 0, all = 0;
    // QRect's right and bottom are the last pixels inside it, hence the <=. A 20 x 20 rectangle at
    // left 10 covers columns 10 to 29.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++all)
            if (qGray(img.pixel(x, y)) > 24)
                ++lit;
    return all ? double(lit) / all : 0.0;
}

class LiveViewRendering : public LiveViewFixture {};

TEST_F(LiveViewRendering, WithoutCallbacksTicksRenderNothingAndShowRendering)
{
    QPalette light;
    // A light theme with black text: a message drawn in the theme's text colour would vanish on
    // the black frame area, and the check of the middle would fail.
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, Qt::black);
    window->setPalette(light);
    show();
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(window->frame().isNull());
    // The "Rendering..." text is painted without being stored as a message; message() is kept for
    // the reason why rendering is impossible.
    EXPECT_TRUE(window->message().isEmpty());
    const QImage shot = window->grab().toImage();
    const QRect area = window->frameArea();
    // A small patch just inside the corner, far from the centred text, so a lit pixel here would
    // mean the background is not black.
    const QRect corner(area.left() + 2, area.top() + 2, 20, 20);
    EXPECT_EQ(litShare(shot, corner), 0.0) << "the frame area is black";
    // "Rendering..." is drawn in its middle, readable in a light theme.
    const QRect middle(area.center().x() - 60, area.center().y() - 12, 120, 24);
    // The patch has 120 * 24 = 2880 pixels, so 29 lit ones are enough. That shows there is text
    // without tying the test to a font.
    EXPECT_GT(litShare(shot, middle), 0.01);
}

TEST_F(LiveViewRendering, ReadyCheckReasonsAndDefaultsClearedBySceneChanged)
{
    // An empty reason makes the window fall back to its own sentence for the motion kind; a reason
    // given by the ready check is shown word for word.
    const struct {
        int kind;
        QString reason;
        QString shown;
    } cases[] = {
        {LiveViewWindow::ParallaxFlyby, QString(), QStringLiteral("The flyby is not ready.")},
        {LiveViewWindow::ParallaxFlyby, QStringLiteral("No depth map yet."), QStringLiteral("No depth map yet.")},
        {LiveViewWindow::Flight3D, QString(), QStringLiteral("The 3D scene is not ready.")},
        {LiveViewWindow::Flight3D, QStringLiteral("Scene too large."), QStringLiteral("Scene too large.")},
    };
    show();
    window->setImageSize(400, 200, 0.0);
    installFlyby(false, QString());
    installFlight(false, QString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        setMotion(c.kind);
        // These two values override what the installed ready checks were told to return. Set to
        // true they let a frame through although the checks were installed as failing; after the
        // reset below the installed answer and reason count again.
        flybyReady = flightReady = true;
        window->sceneChanged();
        tick();
        // A frame has to exist first, otherwise the null frame after the failed check would prove
        // nothing about the old picture being dropped.
        ASSERT_FALSE(window->frame().isNull());
        // Now impossible, with this case's reason.
        if (c.kind == LiveViewWindow::ParallaxFlyby)
            installFlyby(false, c.reason);
        else
            installFlight(false, c.reason);
        flybyReady.reset();
        flightReady.reset();
        // Taken as a sum of both lists, so the same comparison works for either motion kind and
        // would also notice a call to the wrong renderer.
        const size_t calls = flybyCalls.size() + flightCalls.size();
        tick();
        EXPECT_EQ(window->message(), c.shown);
        EXPECT_TRUE(window->frame().isNull());
        EXPECT_TRUE(text("statusLabel").isEmpty());
        EXPECT_EQ(flybyCalls.size() + flightCalls.size(), calls) << "no render after a failed check";
        // Ready again: sceneChanged clears the reason and the next tick renders.
        flybyReady = flightReady = true;
        tick();
        // The check would pass by now, but a tick does not ask again on a clean frame, so the old
        // reason stays until something marks the scene as changed.
        EXPECT_EQ(window->message(), c.shown) << "nothing marked the frame dirty";
        window->sceneChanged();
        EXPECT_TRUE(window->message().isEmpty());
        tick();
        EXPECT_FALSE(window->frame().isNull());
        EXPECT_EQ(flybyCalls.size() + flightCalls.size(), calls + 1);
    }
}

TEST_F(LiveViewRendering, FlightWhileMovingIsReducedAndFullAfterTheSettle)
{
    show();
    installFlight();
    setMotion(LiveViewWindow::Flight3D);
    window->setFlightSamples(6);
    // Expected sizes come from the live frame area, since its height depends on the control panel
    // above it. A width of 944 becomes 519 in motion; the floor of 16 matters only for very small
    // areas.
    const QRect area = window->frameArea();
    const struct {
        bool fullDetailBox;
        bool moving;
        int width, height, samples;
    } cases[] = {
        {false, true, std::max(16, int(area.width() * 0.55)), std::max(16, int(area.height() * 0.55)), 1},
        {false, false, area.width(), area.height(), 6},
        {true, true, area.width(), area.height(), 6},
    };
    // The order of the cases matters, as they share one window: the first key press starts the
    // motion, the settle in the second ends it, and the third starts it again with full detail
    // ticked.
    for (const auto& c : cases) {
        child<QCheckBox>("fullDetailBox")->setChecked(c.fullDetailBox);
        if (c.moving) {
            key(Qt::Key_W);
            EXPECT_TRUE(window->isMoving());
            EXPECT_TRUE(window->settleTimer()->isActive());
        } else {
            settle();
            EXPECT_FALSE(window->isMoving());
        }
        flightCalls.clear();
        tick();
        ASSERT_EQ(flightCalls.size(), 1u);
        EXPECT_EQ(flightCalls[0].width, c.width);
        EXPECT_EQ(flightCalls[0].height, c.height);
        EXPECT_EQ(flightCalls[0].samples, c.samples);
        EXPECT_GE(flightCalls[0].width, 16);
        EXPECT_GE(flightCalls[0].height, 16);
        // The surface setting was not touched, so this is the window's default reaching the
        // renderer.
        EXPECT_DOUBLE_EQ(flightCalls[0].surface, 0.2);
        tick();
        EXPECT_EQ(flightCalls.size(), 1u) << "a clean frame is not rendered again";
    }
}

TEST_F(LiveViewRendering, NullImageKeepsTheLastFrameAndStillTimes)
{
    show();
    window->setImageSize(800, 400, 0.0);
    installFlyby();
    tick();
    // The cache key identifies the image's pixel data, so an equal key later means the old frame
    // was kept, not redrawn with the same content.
    const qint64 first = window->frame().cacheKey();
    ASSERT_FALSE(window->frame().isNull());
    nullImage = true;
    costMs = 100.0;
    // Advancing the sweep marks the frame dirty. Without it the tick would find a clean frame and
    // never reach the renderer that returns the null image.
    animate();
    tick();
    EXPECT_EQ(window->frame().cacheKey(), first);
    // The failed render is timed like a good one: its 100 ms count as the last cost, coarsen the
    // detail and stretch the animation interval.
    EXPECT_DOUBLE_EQ(window->lastFrameCost(), 100.0);
    EXPECT_DOUBLE_EQ(window->detailScale(), 0.25) << "10 ms went finer to 0.5, 100 ms came back";
    EXPECT_EQ(window->animationTimer()->interval(), 100);
}

TEST_F(LiveViewRendering, AdaptiveDetailAndAnimationInterval)
{
    // One frame moves the scale by at most one step of two, between 0.125 and 1.0: 20 ms takes
    // 0.25 to 0.5, 100 ms takes it to 0.125, and 32.6 ms leaves it. The interval follows the cost
    // but does not drop below 33 ms. A 500 ms frame that ends at the coarsest scale switches the
    // sweep off, while 100 ms there does not.
    const struct {
        std::vector<double> before; // frames that walk the scale to its start
        double start, cost, after;
        bool sweepAfter;
        int interval;
    } cases[] = {
        {{}, 0.25, 100, 0.125, true, 100},
        {{}, 0.25, 20, 0.5, true, 33},
        {{100}, 0.125, 500, 0.125, false, 500},
        {{}, 0.25, 500, 0.125, false, 500},
        {{100}, 0.125, 100, 0.125, true, 100},
        {{20, 20, 20}, 1.0, 10, 1.0, true, 33},
        {{20, 20, 20}, 1.0, 50, 1.0, true, 50},
        {{}, 0.25, 120, 0.125, true, 120},
        {{}, 0.25, 32.6, 0.25, true, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " cost " << c.cost);
        // A new window brings the scale back to 0.25 and the sweep back on. The clock and the
        // gamepad reader belong to the window, so both have to be set again before it is shown.
        window = std::make_unique<LiveViewWindow>();
        window->setFrameClock([this] { return clockNs; });
        window->setGamepadReader([this] { return pad; });
        show();
        window->setImageSize(2000, 1000, 0.0);
        installFlyby();
        // Three frames of 20 ms walk 0.25 to 0.5 to 1.0, and the third shows that the scale stops
        // there. Each needs its animate() so that the tick has something to draw.
        for (double b : c.before) {
            costMs = b;
            animate();
            tick();
        }
        ASSERT_DOUBLE_EQ(window->detailScale(), c.start);
        flybyCalls.clear();
        costMs = c.cost;
        animate();
        tick();
        ASSERT_EQ(flybyCalls.size(), 1u);
        // The cost of a frame is known only after it is drawn, so the request still carries the
        // old scale and the new one applies from the next frame.
        EXPECT_DOUBLE_EQ(flybyCalls[0].detailScale, c.start) << "rendered at the scale before adapting";
        EXPECT_DOUBLE_EQ(window->detailScale(), c.after);
        EXPECT_EQ(window->parallaxMotionOn(), c.sweepAfter);
        EXPECT_EQ(child<QCheckBox>("parallaxMotionBox")->isChecked(), c.sweepAfter);
        EXPECT_EQ(window->animationTimer()->interval(), c.interval);
        if (!c.sweepAfter) {
            EXPECT_EQ(text("detailLabel"), QStringLiteral("too slow to animate"));
            EXPECT_FALSE(window->animationTimer()->isActive());
            // The still frame that follows is drawn at full detail.
            flybyCalls.clear();
            // The sweep that used to mark frames dirty is off now, so the redraw has to be asked
            // for.
            window->sceneChanged();
            tick();
            ASSERT_EQ(flybyCalls.size(), 1u);
            EXPECT_DOUBLE_EQ(flybyCalls[0].detailScale, 1.0);
            // The label keeps its explanation after the full detail frame, so the user can still
            // read why the motion stopped.
            EXPECT_EQ(text("detailLabel"), QStringLiteral("too slow to animate"));
        } else {
            EXPECT_TRUE(window->animationTimer()->isActive());
        }
    }
}

TEST_F(LiveViewRendering, StillParallaxRendersAtFullDetail)
{
    show();
    window->setImageSize(2000, 1000, 0.0);
    installFlyby();
    child<QCheckBox>("parallaxMotionBox")->setChecked(false);
    EXPECT_FALSE(window->animationTimer()->isActive());
    // The phase is compared before and after animate(), because calling the step directly must
    // have no effect either, not just the stopped timer.
    const double phase = window->framing().phase;
    animate();
    EXPECT_DOUBLE_EQ(window->framing().phase, phase) << "no sweep while it is off";
    tick();
    ASSERT_EQ(flybyCalls.size(), 1u);
    EXPECT_DOUBLE_EQ(flybyCalls[0].detailScale, 1.0);
    EXPECT_FALSE(flybyCalls[0].parallaxMotion);
    EXPECT_EQ(text("detailLabel"), QStringLiteral("detail 2000 x 1000"));
    // Moving: the detail scale again, and the label says so.
    key(Qt::Key_D);
    tick();
    // Still the opening scale of 0.25: the full detail frame before it was cheap, yet it did not
    // push the scale up. Still frames stay out of the adaptation.
    EXPECT_DOUBLE_EQ(flybyCalls.back().detailScale, 0.25);
}

TEST_F(LiveViewRendering, AnimationAdvancesThePhaseAndHandsTheAmount)
{
    show();
    window->setImageSize(1000, 500, 0.0);
    window->setParallaxMotion(0.7, 0.3);
    installFlyby();
    // Two steps before one tick give a single render with the phase of both, 2 * 0.3 = 0.6. Steps
    // between ticks add up and do not queue frames.
    animate();
    animate();
    tick();
    ASSERT_EQ(flybyCalls.size(), 1u);
    EXPECT_NEAR(flybyCalls[0].framing.phase, 0.6, 1e-12);
    EXPECT_DOUBLE_EQ(flybyCalls[0].framing.amplitude, 0.7);
    // The amount is written into the framing handed to the renderer and not into the window's own,
    // which stays at -1.0.
    EXPECT_DOUBLE_EQ(window->framing().amplitude, -1.0) << "the framing keeps its own amplitude";
    EXPECT_TRUE(flybyCalls[0].parallaxMotion);
    setMotion(LiveViewWindow::Flight3D);
    const double phase = window->framing().phase;
    animate();
    EXPECT_DOUBLE_EQ(window->framing().phase, phase) << "no sweep in 3D flight";
}

TEST_F(LiveViewRendering, SettersClampAndDefault)
{
    const struct {
        int in, stored;
    } samples[] = {{0, 1}, {1, 1}, {-4, 1}, {2, 2}, {6, 6}};
    // Anything below one sample is stored as 1, as a frame needs at least one; larger values pass
    // unchanged.
    for (const auto& c : samples) {
        window->setFlightSamples(c.in);
        EXPECT_EQ(window->flightSamples(), c.stored) << c.in;
    }

    const struct {
        double in, stored;
        int slider;
        const char* label;
    } surfaces[] = {{1.7, 1.0, 100, "1.00"}, {-0.3, 0.0, 0, "0.00"}, {0.456, 0.46, 46, "0.46"}, {0.2, 0.2, 20, "0.20"},
                    {0.2, 0.2, 20, "0.20"}};
    // The surface is clamped to 0..1 and kept in the slider's hundredths: 0.456 becomes step 46
    // and reads back as 0.46. The last row sets the same value again, where a slider reports no
    // change, and the label still has to be right.
    for (const auto& c : surfaces) {
        window->setSurface(c.in);
        EXPECT_NEAR(window->surface(), c.stored, 1e-12) << c.in;
        EXPECT_EQ(child<QSlider>("surfaceSlider")->value(), c.slider) << c.in;
        EXPECT_EQ(text("surfaceValueLabel"), QLatin1String(c.label)) << c.in;
    }

    const struct {
        int w, h;
        double aspect, stored, cx, cy;
    } sizes[] = {{2000, 1000, 0.0, 0.5, 1000, 500},
                 {2000, 1000, 0.75, 0.75, 1000, 500},
                 {2000, 1000, 1e-7, 0.5, 1000, 500},
                 {0, 0, 0.0, 0.0, 0, 0},
                 {-5, 100, 0.0, 0.0, -2.5, 50}};
    // An aspect of zero, or one as tiny as 1e-7, counts as not given and becomes height / width,
    // here 1000 / 2000 = 0.5. A size that is not positive leaves 0.0, which means no aspect. The
    // centre is plainly half of each side, even for -5, which gives -2.5.
    for (const auto& c : sizes) {
        window->setImageSize(c.w, c.h, c.aspect);
        EXPECT_DOUBLE_EQ(window->frameAspect(), c.stored) << c.w;
        EXPECT_DOUBLE_EQ(window->framing().centerX, c.cx) << c.w;
        EXPECT_DOUBLE_EQ(window->framing().centerY, c.cy) << c.w;
        EXPECT_DOUBLE_EQ(window->framing().zoom, 1.0);
        EXPECT_DOUBLE_EQ(window->framing().amplitude, -1.0);
    }

    EXPECT_DOUBLE_EQ(window->parallaxSpeed(), 0.18);
    EXPECT_DOUBLE_EQ(window->parallaxAmount(), -1.0);
    // A speed of zero or less leaves the current one in place, so the amount can be changed alone.
    // That is why 0.18 survives this call and 0.3 survives the one with -1.0.
    window->setParallaxMotion(0.5, 0.0);
    EXPECT_DOUBLE_EQ(window->parallaxAmount(), 0.5);
    EXPECT_DOUBLE_EQ(window->parallaxSpeed(), 0.18);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("amountBox")->value(), 0.5);
    window->setParallaxMotion(1.5, 0.3);
    EXPECT_DOUBLE_EQ(window->parallaxSpeed(), 0.3);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("speedBox")->value(), 0.3);
    window->setParallaxMotion(2.0, -1.0);
    EXPECT_DOUBLE_EQ(window->parallaxSpeed(), 0.3);
    // The boxes feed the window back.
    child<QDoubleSpinBox>("amountBox")->setValue(3.25);
    EXPECT_DOUBLE_EQ(window->parallaxAmount(), 3.25);
}

TEST_F(LiveViewRendering, LabelOptionsDefaultsBoxesAndCallback)
{
    // A reference to the window's own options, read here before any box is touched, so these are
    // the defaults of a new window.
    const qvlabel::Options& d = window->labelOptions();
    EXPECT_FALSE(d.enabled);
    EXPECT_TRUE(d.catalogs.messier);
    EXPECT_TRUE(d.catalogs.ngc);
    EXPECT_FALSE(d.catalogs.ic);
    EXPECT_FALSE(d.catalogs.named);
    EXPECT_FALSE(d.catalogs.other);
    EXPECT_EQ(d.fade.fadeIn, 8);
    EXPECT_EQ(d.fade.hold, 48);
    EXPECT_EQ(d.fade.fadeOut, 12);
    EXPECT_EQ(d.fade.gap, 24);
    EXPECT_TRUE(d.showDistance);
    EXPECT_EQ(d.maxLabels, 24);
    EXPECT_DOUBLE_EQ(d.textScale, 1.0);
    // The catalogue boxes can be used only while labels are switched on; the icBox check after the
    // first click shows the other side of this.
    EXPECT_FALSE(child<QCheckBox>("messierBox")->isEnabled());

    int told = 0;
    qvlabel::Options last;
    // Keeps a copy of the options as well as a count, so the test sees both how often the callback
    // ran and what it was given.
    window->onLabelOptionsChanged = [&](const qvlabel::Options& o) {
        ++told;
        last = o;
    };
    child<QCheckBox>("objectLabelsBox")->setChecked(true);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(last.enabled);
    EXPECT_TRUE(child<QCheckBox>("icBox")->isEnabled());
    child<QCheckBox>("icBox")->setChecked(true);
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(last.catalogs.ic);

    qvlabel::Options pushed;
    pushed.enabled = false;
    pushed.catalogs.named = true;
    pushed.maxLabels = 7;
    // Pushing options from outside updates the boxes, which would normally report a change. The
    // callback must stay silent here, or an owner that answers it by pushing options would be
    // called back by its own update.
    window->setLabelOptions(pushed);
    EXPECT_EQ(told, 2) << "pushing options back does not call the callback";
    EXPECT_FALSE(child<QCheckBox>("objectLabelsBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("namedStarsBox")->isChecked());
    // Ticked and greyed out at once: the catalogue choice is kept while labels are off, ready for
    // when they are switched on.
    EXPECT_FALSE(child<QCheckBox>("namedStarsBox")->isEnabled());
    EXPECT_EQ(window->labelOptions().maxLabels, 7);
}

TEST_F(LiveViewRendering, ModeControlsFollowTheMotionKind)
{
    // isVisible() is false for any child of a window that is not shown, so without this the checks
    // for visible controls could not pass.
    show();
    const char* parallaxOnly[] = {"parallaxMotionBox", "amountBox", "speedBox", "detailLabel", "objectLabelsBox",
                                  "messierBox", "ngcBox", "icBox", "namedStarsBox"};
    const char* flightOnly[] = {"cameraCombo", "surfaceSlider", "surfaceValueLabel"};
    // Flight comes first, so the second round also proves that the parallax controls come back
    // after having been hidden.
    for (int kind : {LiveViewWindow::Flight3D, LiveViewWindow::ParallaxFlyby}) {
        setMotion(kind);
        const bool flight = kind == LiveViewWindow::Flight3D;
        for (const char* name : parallaxOnly)
            EXPECT_EQ(child<QWidget>(name)->isVisible(), !flight) << name;
        for (const char* name : flightOnly)
            EXPECT_EQ(child<QWidget>(name)->isVisible(), flight) << name;
        EXPECT_TRUE(child<QWidget>("fullDetailBox")->isVisible());
    }
}

TEST_F(LiveViewRendering, FrameAreaLiesBelowTheVisibleControlPanel)
{
    show();
    window->setImageSize(2000, 1000, 0.5);
    const QWidget* panel = child<QWidget>("controlPanel");
    for (int kind : {LiveViewWindow::ParallaxFlyby, LiveViewWindow::Flight3D}) {
        setMotion(kind);
        // Switching the motion shows and hides controls, and Qt applies the new layout only when
        // events are handled. Activating it here gives the panel its final geometry before it is
        // measured.
        window->layout()->activate();
        const QRect area = window->frameArea();
        EXPECT_GT(area.top(), panel->geometry().bottom()) << kind;
        for (const char* name : {"capturePoseButton", "sendButton", "recordingLabel", "objectLabelsBox", "statusLabel"}) {
            const QWidget* w = child<QWidget>(name);
            // A hidden control may still have the geometry from when it was last laid out, so
            // comparing it with the frame would say nothing.
            if (!w->isVisible())
                continue;
            // The controls lie inside other widgets, so their own positions are relative to a
            // parent. Mapping them to the window puts them in the same coordinates as the frame
            // area.
            const QRect g(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            EXPECT_FALSE(g.intersects(area)) << name << " lies over the frame";
        }
        // The margin is 8 pixels on three sides. QRect's right edge is its last pixel, so a window
        // 960 wide gives 8 to 951, which is 944 pixels.
        EXPECT_EQ(area.left(), 8);
        EXPECT_EQ(area.right(), window->width() - 9);
        EXPECT_EQ(area.bottom(), window->height() - 9);
    }
    // Presenting hides the panel and the frame fills the window.
    window->setPresenting(true);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(window->frameArea(), window->rect());
    window->setPresenting(false);
    EXPECT_FALSE(panel->isHidden());
    EXPECT_GT(window->frameArea().top(), 8);
}

TEST_F(LiveViewRendering, FittedRectangleIsCentredAtTheFrameAspect)
{
    show();
    ASSERT_EQ(window->size(), QSize(960, 640));
    window->setImageSize(2000, 1000, 0.5);
    const QRect area = window->frameArea();
    const QRect fit = window->fittedRect();
    EXPECT_EQ(fit.width(), area.width());
    // Adding 0.5 before the cut to int rounds to the nearest pixel. For a width of 944 the height
    // is 944 * 0.5 = 472, and the space left over is split above and below.
    EXPECT_EQ(fit.height(), int(area.width() * 0.5 + 0.5));
    EXPECT_EQ(fit.left(), area.left());
    EXPECT_EQ(fit.top(), area.top() + (area.height() - fit.height()) / 2);
    // A tall frame is limited by the height instead.
    window->setImageSize(1000, 2000, 2.0);
    const QRect tall = window->fittedRect();
    EXPECT_EQ(tall.height(), area.height());
    // The frame is twice as high as wide, so the area's full height is used and the width follows
    // from dividing by the aspect.
    EXPECT_EQ(tall.width(), int(area.height() / 2.0 + 0.5));
    EXPECT_EQ(tall.left(), area.left() + (area.width() - tall.width()) / 2);
    // Without an aspect the frame area itself.
    window->setImageSize(0, 0, 0.0);
    EXPECT_EQ(window->fittedRect(), area);
    // The parallax frame is requested at the fitted size.
    window->setImageSize(2000, 1000, 0.5);
    installFlyby();
    tick();
    ASSERT_FALSE(flybyCalls.empty());
    EXPECT_EQ(flybyCalls.back().width, fit.width());
    EXPECT_EQ(flybyCalls.back().height, fit.height());
}

TEST_F(LiveViewRendering, HiddenWindowStopsItsTimersAndShowingRestartsThem)
{
    int polls = 0;
    window->setGamepadReader([&] {
        ++polls;
        return pad;
    });
    EXPECT_FALSE(window->tickTimer()->isActive()) << "nothing runs before the window is shown";
    show();
    EXPECT_TRUE(window->tickTimer()->isActive());
    EXPECT_TRUE(window->animationTimer()->isActive());
    EXPECT_EQ(window->tickTimer()->interval(), 16);
    installFlyby();
    tick();
    // Taken after a tick with a renderer installed, so the count has a real starting point that
    // must not grow while the window is hidden.
    const int checks = readyChecks;
    window->hide();
    EXPECT_FALSE(window->tickTimer()->isActive());
    EXPECT_FALSE(window->animationTimer()->isActive());
    // The ready check is not called and the gamepad not read: no timer
    // drives the window while it is hidden.
    const int polled = polls;
    // Gives a timer that was wrongly left running a chance to fire before the counts are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(readyChecks, checks);
    EXPECT_EQ(polls, polled);
    window->show();
    EXPECT_TRUE(window->tickTimer()->isActive());
    EXPECT_TRUE(window->animationTimer()->isActive());
    // Showing the window marks the frame dirty, so the first tick afterwards draws a fresh
    // picture.
    EXPECT_TRUE(window->isDirty());
    // With the sweep off, showing starts the tick only.
    child<QCheckBox>("parallaxMotionBox")->setChecked(false);
    // Closing only hides this window, which is why the test can go on using its boxes and show it
    // again.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->tickTimer()->isActive());
    // Ticking the box turns the sweep on as a setting, but the timer has to wait for the window to
    // be visible. The box is cleared again before the show, so that the tick timer alone starts.
    child<QCheckBox>("parallaxMotionBox")->setChecked(true);
    EXPECT_FALSE(window->animationTimer()->isActive()) << "the sweep does not start while hidden";
    child<QCheckBox>("parallaxMotionBox")->setChecked(false);
    window->show();
    EXPECT_TRUE(window->tickTimer()->isActive());
    EXPECT_FALSE(window->animationTimer()->isActive());
}

TEST_F(LiveViewRendering, CameraComboKeepsThePlace)
{
    show();
    setMotion(LiveViewWindow::Flight3D);
    qve::Camera3D start;
    start.posX = 0.2;
    start.posY = -0.1;
    start.posZ = -1.5;
    start.lookX = 0.0;
    start.lookY = 0.1;
    start.lookZ = 0.0;
    setCameraMode(LiveCameraNav::Orbit);
    // Set while orbiting, the mode whose look point matters for the distance; the later modes are
    // then compared with the camera the navigator reports here and not with the numbers above.
    window->setStartCamera(start);
    const qve::Camera3D orbit = window->navigator().camera();
    setCameraMode(LiveCameraNav::FreeFly);
    const qve::Camera3D free = window->navigator().camera();
    EXPECT_NEAR(free.posX, orbit.posX, 1e-9);
    EXPECT_NEAR(free.posY, orbit.posY, 1e-9);
    EXPECT_NEAR(free.posZ, orbit.posZ, 1e-9);
    // Free flight keeps the viewing direction but puts the look point one unit ahead, so the
    // orbit's offset is divided by its length. For (-0.2, 0.2, 1.5) the length is about 1.526 and
    // the z part becomes about 0.983.
    const double len = std::hypot(orbit.lookX - orbit.posX, orbit.lookY - orbit.posY, orbit.lookZ - orbit.posZ);
    EXPECT_NEAR(free.lookX - free.posX, (orbit.lookX - orbit.posX) / len, 1e-9);
    EXPECT_NEAR(free.lookZ - free.posZ, (orbit.lookZ - orbit.posZ) / len, 1e-9);
    setCameraMode(LiveCameraNav::Flyby);
    const qve::Camera3D flyby = window->navigator().camera();
    EXPECT_NEAR(flyby.posX, orbit.posX, 1e-9);
    EXPECT_NEAR(flyby.posZ, orbit.posZ, 1e-9);
    // The flyby camera keeps the place but not the direction: it looks straight along z, one unit
    // ahead, whatever way the orbit was facing.
    EXPECT_DOUBLE_EQ(flyby.lookX, flyby.posX);
    EXPECT_DOUBLE_EQ(flyby.lookY, flyby.posY);
    EXPECT_DOUBLE_EQ(flyby.lookZ - flyby.posZ, 1.0);
    EXPECT_EQ(text("statusLabel").contains(QStringLiteral("depth -1.500")), true) << text("statusLabel").toStdString();
}

TEST_F(LiveViewRendering, StatusLineByKindAndMode)
{
    show();
    window->setImageSize(1000, 500, 0.0);
    installFlyby();
    installFlight();
    // 1000 / 25 gives the 40 fps in the texts below. The fake clock makes the cost exact, so whole
    // strings can be compared.
    costMs = 25.0;
    tick();
    EXPECT_EQ(text("statusLabel"), QStringLiteral("40 fps   center 500, 250   zoom 1.00x"));
    setMotion(LiveViewWindow::Flight3D);
    const struct {
        int mode;
        const char* status;
    } cases[] = {{LiveCameraNav::Flyby, "40 fps   depth -1.000   fov 55"},
                 {LiveCameraNav::Orbit, "40 fps   distance 1.00   fov 55"},
                 {LiveCameraNav::FreeFly, "40 fps   at 0.00, 0.00, -1.00   fov 55"}};
    // The pose is never set, so the line shows the default camera at z = -1: depth -1 in flyby,
    // distance 1 from the origin in orbit, and the full position in free flight.
    for (const auto& c : cases) {
        setCameraMode(c.mode);
        tick();
        EXPECT_EQ(text("statusLabel"), QLatin1String(c.status));
    }
}

// Once the 3D camera stops, the full-quality still costs far more than a
// frame in motion; the status line keeps the rate the camera moved at, and
// a slow rate never reads "0 fps".
TEST_F(LiveViewRendering, AStoppedCameraKeepsTheRateItMovedAt)
{
    show();
    window->setImageSize(1000, 500, 0.0);
    installFlight();
    setMotion(LiveViewWindow::Flight3D);
    // The camera has not moved yet, so there is no rate to keep and this still frame's own is
    // shown: 1000 / 2500 = 0.4, with a decimal because rounding would give 0.
    costMs = 2500.0;
    tick();
    EXPECT_EQ(text("statusLabel"), QStringLiteral("0.4 fps   depth -1.000   fov 55"));

    costMs = 25.0;
    // The key press before each tick keeps the camera moving, so these cheap frames count towards
    // the shown rate. Forty of them give it time to leave the slow start behind; the test then
    // asks for at least 10 and not for exactly 40.
    for (int i = 0; i < 40; ++i) {
        key(Qt::Key_W);
        tick();
    }
    ASSERT_TRUE(window->isMoving());
    const QString moving = text("statusLabel");
    // The parts of the status line are separated by three spaces, so this cuts out the rate.
    // Dropping the last four characters, " fps", leaves the bare number.
    const QString rate = moving.left(moving.indexOf(QStringLiteral("   ")));
    EXPECT_TRUE(rate.endsWith(QStringLiteral(" fps"))) << moving.toStdString();
    EXPECT_GE(rate.chopped(4).toDouble(), 10.0) << moving.toStdString();

    costMs = 2500.0;
    // The settle has to come before the tick, so that the expensive frame is drawn as a still. Its
    // 0.4 fps must not replace the text remembered from the motion.
    settle();
    EXPECT_FALSE(window->isMoving());
    tick();
    const QString still = text("statusLabel");
    EXPECT_EQ(still.left(still.indexOf(QStringLiteral("   "))), rate) << still.toStdString();
}

// ---- Texts that fit ------------------------------------------------------

// At its opening size, in both motions and both themes, with the status
// and detail texts a running view shows: no control text is cut and
// nothing scrolls.
TEST_F(LiveViewRendering, TheControlsFitTheOpeningWidthInBothMotionsAndThemes)
{
    show();
    ASSERT_EQ(window->size(), QSize(960, 640));
    window->setImageSize(1000, 872, 0.0);
    installFlyby();
    installFlight();
    costMs = 25.0;
    // The casts to int give both pairs the same type, which the braced list needs.
    for (const auto& [kind, name] : {std::pair{int(LiveViewWindow::ParallaxFlyby), "live_view_parallax"},
                                     std::pair{int(LiveViewWindow::Flight3D), "live_view_flight"}}) {
        setMotion(kind);
        // Drawing a frame fills the status and detail labels. Measured before that, they would be
        // empty and could not show a cut text.
        tick();
        ASSERT_FALSE(text("statusLabel").isEmpty());
        // The check runs once per theme. The lists are joined into one string and compared with an
        // empty one, so a failure prints the offending texts.
        fitcheck::inBothThemes(window.get(), QString::fromLatin1(name), [&](const QString& theme) {
            EXPECT_EQ(fitcheck::clippedTexts(window.get()).join('\n').toStdString(), "") << name << " " << theme.toStdString();
            EXPECT_EQ(fitcheck::scrollBarsShown(window.get()).join('\n').toStdString(), "") << name << " " << theme.toStdString();
        });
    }
}

// ---- Present -------------------------------------------------------------

class LiveViewPresentReport : public LiveViewFixture {};

TEST_F(LiveViewPresentReport, ReportByStateThroughTheDialogSeam)
{
    const QString tail = QStringLiteral("\n\nGo fullscreen? Escape or F11 returns.");
    const QString noPad = QStringLiteral("\n\nNo gamepad connected; the mouse and keyboard drive it.");
    // A parallax report names the part of the source in use: 2000 x 1000 at the opening scale of
    // 0.25 is 500 x 250, and one frame of 100 ms halves the scale, giving 250 x 125. At 40 ms
    // there is no warning about stutter. When the view cannot run, the default button changes to
    // Cancel.
    const struct {
        int kind;
        bool install, ready;
        double cost; // 0: no frame drawn
        bool gamepad;
        QString report;
        QMessageBox::StandardButton defaultButton;
    } cases[] = {
        {LiveViewWindow::ParallaxFlyby, true, true, 0, false,
         QStringLiteral("No frames drawn yet, so there is nothing measured to report.\n\nDrawing from 500 x 250 of "
                        "the source.") + noPad,
         QMessageBox::Yes},
        {LiveViewWindow::ParallaxFlyby, true, true, 100, true,
         QStringLiteral("Measured 10 fps at the current size (100.0 ms a frame).\n\nThat is slow enough to be visible "
                        "as stutter. Turning off Parallax motion, or making the window smaller, buys frame rate."
                        "\n\nDrawing from 250 x 125 of the source.\n\nA gamepad is connected."),
         QMessageBox::Yes},
        {LiveViewWindow::Flight3D, true, true, 40, false,
         QStringLiteral("Measured 25 fps at the current size (40.0 ms a frame).") + noPad, QMessageBox::Yes},
        {LiveViewWindow::Flight3D, true, false, 0, false,
         QStringLiteral("The live view cannot run:\n\nNo scene."), QMessageBox::Cancel},
        {LiveViewWindow::Flight3D, false, false, 0, false,
         QStringLiteral("The live view cannot run:\n\nit is not ready."), QMessageBox::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.toStdString());
        // The report depends on the last cost, the scale and the gamepad state, so each case
        // starts from a window that has measured nothing.
        window = std::make_unique<LiveViewWindow>();
        window->setFrameClock([this] { return clockNs; });
        window->setGamepadReader([this] { return pad; });
        show();
        window->setImageSize(2000, 1000, 0.0);
        setMotion(c.kind);
        // The last case installs no renderer at all. There is no ready check to give a reason
        // then, and the report uses its own words.
        if (c.install) {
            installFlyby(c.ready, QStringLiteral("No scene."));
            installFlight(c.ready, QStringLiteral("No scene."));
        }
        pad = GamepadState{};
        pad.connected = c.gamepad;
        if (c.cost > 0) {
            costMs = c.cost;
            tick();
        } else {
            // A case without a frame makes no tick, so the gamepad is polled by hand to let the
            // window see this case's pad.
            window->pollGamepad(0.016);
        }
        // Created anew for each case, so the list of questions starts empty and the first entry
        // belongs to this click.
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::pressed(QMessageBox::Cancel));
        child<QPushButton>("presentButton")->click();
        ASSERT_EQ(answers.asked().size(), 1);
        const Dialogs::Request& r = answers.asked()[0];
        EXPECT_EQ(r.title, QStringLiteral("Present"));
        EXPECT_EQ(r.text, c.report + tail);
        EXPECT_EQ(r.buttons, QMessageBox::Yes | QMessageBox::Cancel);
        EXPECT_EQ(r.defaultButton, c.defaultButton);
        EXPECT_FALSE(window->isPresenting()) << "Cancel stays in the window";
    }
}

} // namespace
