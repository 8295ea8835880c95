// The live view against the real renderers on a small scene: the 2.5D
// flyby renderer, the CPU flight renderer and the OpenGL one (under a
// virtual X display; elsewhere the test says why it skips after checking
// that the CPU path takes over). Screenshots of a 3D and a parallax frame
// go to build/screenshots/. Present and F11 are driven under X as well,
// where full screen is a real window state.
#include "tests/windows/live_view_fixture.h"

#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "animation/flyby_renderer.h"
#include "animation/gpu_flight_renderer.h"
#include "app/dialogs.h"
#include "engine/image.h"
#include "engine/params.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cmath>

namespace {

using qvtest::LiveViewFixture;

// A 240 x 160 picture of colour bands and bright dots over a depth hill.
struct SmallScene {
    static constexpr int W = 240, H = 160;
    qve::Image image{W, H, 3, 1};
    qve::Image depth{W, H, 1, 0};
    qve::FlightScene flight;
    qve::QVParams params;

    // Both images are filled before buildPointCloud runs, because the flight scene is built from
    // them. The flyby reads the two images and the flight renderers read the cloud, so the tests
    // draw the same scene.
    SmallScene()
    {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t i = std::size_t(y) * W + x;
                // Dots sit at x = 5, 28, 51 ... and y = 7, 26, 45 ..., which gives 11 columns by 9
                // rows, 99 white pixels on the coloured ground.
                const bool dot = (x % 23 == 5) && (y % 19 == 7);
                image.plane(0)[i] = dot ? 1.0f : 0.2f + 0.6f * float(x) / W;
                image.plane(1)[i] = dot ? 1.0f : 0.3f + 0.3f * std::sin(0.1f * float(y));
                image.plane(2)[i] = dot ? 1.0f : 0.7f - 0.5f * float(y) / H;
                // Offsets from the centre as a share of the size, so they run from -0.5 to just
                // under 0.5. The depth is 0.8 at pixel (120, 80) and falls to 0.8 * exp(-4), about
                // 0.015, in the top left corner.
                const double dx = (x - W / 2.0) / W, dy = (y - H / 2.0) / H;
                depth.plane(0)[i] = float(0.8 * std::exp(-8.0 * (dx * dx + dy * dy)));
            }
        qve::FlightSceneSettings s;
        s.particles = 40000;
        qve::buildPointCloud(image, depth, {}, s, flight);
    }

    QImage flyby(const LiveFlybyCam& framing, int w, int h, bool motion) const
    {
        qve::Image out;
        qve::renderFlybyFrame(image, depth, framing.toFlybyFrame(1.0, 24), motion, 0.5, params, out, nullptr, nullptr,
                              nullptr, 0.0, w, h);
        return qve::toQImage(out);
    }

    // Static, so a renderer callback can build its settings without holding a scene. The CPU and
    // OpenGL paths both go through it and so get the same size and sample count.
    static qve::FlightRenderSettings settings(int w, int h, int samples)
    {
        qve::FlightRenderSettings r;
        r.width = w;
        r.height = h;
        r.samples = samples;
        r.threads = 2;
        return r;
    }

    QImage cpuFlight(const qve::Camera3D& pose, int w, int h, int samples) const
    {
        qve::Image out;
        qve::renderFlightFrame(flight, pose, settings(w, h, samples), out);
        return qve::toQImage(out);
    }
};

// Built on the first call and then shared by the tests of this process. It is handed out const, so
// one test cannot change the picture another one draws.
const SmallScene& scene()
{
    static const SmallScene s;
    return s;
}

// Counts pixels whose grey value is above 24 of 255, so near-black background does not count as
// drawn. A null image gives 0.0 instead of dividing zero by zero.
double litShare(const QImage& img)
{
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 24)
                ++lit;
    return img.isNull() ? 0.0 : double(lit) / (double(img.width()) * img.height());
}

class LiveViewRealRenderers : public LiveViewFixture {
protected:
    void SetUp() override
    {
        LiveViewFixture::SetUp();
        window->setFrameClock({}); // real time: these frames are really drawn
        show();
        // The size has to match the scene's picture: with aspect 0.0 the window derives 160 / 240
        // from it and centres its framing on the middle of the image.
        window->setImageSize(SmallScene::W, SmallScene::H, 0.0);
    }

    // The callback ignores the detail scale (the unnamed double) and the label options, so the
    // picture is drawn from the full source whatever scale the window asks for. The ready check
    // passes without a reason.
    void installRealFlyby()
    {
        window->setFlybyRenderer(
            [](const LiveFlybyCam& f, int w, int h, double, bool motion, const qvlabel::Options&) {
                return scene().flyby(f, w, h, motion);
            },
            [](QString*) { return true; });
    }

    // Wraps the given renderer so that the request is recorded in flightCalls before the drawing
    // starts; tests can then check the size and samples the window chose. The surface value is
    // recorded but not handed on. Switches the window to 3D flight at the end.
    void installFlightWith(std::function<QImage(const qve::Camera3D&, int, int, int)> render)
    {
        window->setFlightRenderer(
            [this, render](const qve::Camera3D& pose, int w, int h, int samples, double surface) {
                flightCalls.push_back({pose, w, h, samples, surface});
                return render(pose, w, h, samples);
            },
            [](QString*) { return true; });
        setMotion(LiveViewWindow::Flight3D);
    }
};

TEST_F(LiveViewRealRenderers, ParallaxFlybyFrame)
{
    installRealFlyby();
    // With the sweep off nothing but the wheel changes the framing, so a different picture later
    // on can be put down to the zoom.
    child<QCheckBox>("parallaxMotionBox")->setChecked(false);
    tick();
    const QImage still = window->frame();
    ASSERT_FALSE(still.isNull());
    // A parallax frame keeps the picture's aspect and is compared with the fitted rectangle; the
    // flight frames below fill the whole frame area.
    EXPECT_EQ(still.size(), window->fittedRect().size());
    EXPECT_GT(litShare(still), 0.9);
    window->grab().save(screenshotPath("live_view_parallax.png"));

    // Zooming in shows a different, still filled picture.
    for (int i = 0; i < 4; ++i)
        wheel(120);
    // Ends the movement the wheel started, so the next tick draws the still picture and not one
    // made in motion.
    settle();
    tick();
    EXPECT_NE(window->frame(), still);
    EXPECT_GT(litShare(window->frame()), 0.9);
    EXPECT_GT(window->lastFrameCost(), 0.0);
}

TEST_F(LiveViewRealRenderers, CpuFlightFrame)
{
    installFlightWith(
        [](const qve::Camera3D& pose, int w, int h, int samples) { return scene().cpuFlight(pose, w, h, samples); });
    setCameraMode(LiveCameraNav::Orbit);
    qve::Camera3D pose;
    pose.posX = 0.15;
    pose.posY = -0.1;
    pose.posZ = -1.1;
    window->setStartCamera(pose);
    // The key press puts the camera in motion, so the first tick asks for the quick preview: one
    // sample at 0.55 of the frame area. An area 944 pixels wide gives 519.2, cut to 519.
    key(Qt::Key_W);
    tick();
    ASSERT_EQ(flightCalls.size(), 1u);
    EXPECT_EQ(flightCalls[0].samples, 1);
    EXPECT_EQ(window->frame().width(), int(window->frameArea().width() * 0.55));
    // After the settle the same view is asked for again, now at the full size of the frame area.
    // That second frame is the one measured and saved.
    settle();
    tick();
    ASSERT_EQ(flightCalls.size(), 2u);
    const QImage frame = window->frame();
    EXPECT_EQ(frame.size(), window->frameArea().size());
    EXPECT_GT(litShare(frame), 0.2) << "the cloud fills much of the view";
    window->grab().save(screenshotPath("live_view_3d.png"));
}

TEST_F(LiveViewRealRenderers, OpenGlFlightFrame)
{
    // Shared ownership lets the callback keep the renderer alive for as long as the window holds
    // the callback, and lets std::function copy it.
    auto gpu = std::make_shared<qve::GpuFlightRenderer>();
    QString why;
    const bool gl = gpu->init(&why);
    if (!gl) {
        EXPECT_FALSE(why.isEmpty()) << "a failed start names its reason";
        // Setting QV_REQUIRE_GL to 1 turns a missing OpenGL into a failure, so a machine meant to
        // have it cannot pass by falling back to the CPU.
        if (qEnvironmentVariableIntValue("QV_REQUIRE_GL") == 1)
            FAIL() << "OpenGL was required here: " << why.toStdString();
    } else {
        ASSERT_TRUE(gpu->uploadScene(scene().flight));
    }
    // The main window's way: the GPU when it started, else the CPU.
    bool usedGpu = false;
    // The choice is made per frame: a GPU render that returns false also ends in the CPU path. The
    // flag is captured by reference so that the test can read after the tick which path drew.
    installFlightWith([gpu, gl, &usedGpu](const qve::Camera3D& pose, int w, int h, int samples) {
        QImage out;
        if (gl && gpu->renderToQImage(pose, SmallScene::settings(w, h, samples), out, nullptr)) {
            usedGpu = true;
            return out;
        }
        return scene().cpuFlight(pose, w, h, samples);
    });
    tick();
    ASSERT_EQ(flightCalls.size(), 1u);
    ASSERT_FALSE(window->frame().isNull());
    EXPECT_EQ(window->frame().size(), window->frameArea().size());
    EXPECT_GT(litShare(window->frame()), 0.2);
    // The skip comes after the frame checks, so the CPU fallback has been tested by then. It also
    // leaves the test before the check that the GPU was used.
    if (!gl)
        GTEST_SKIP() << "no OpenGL context here (" << why.toStdString()
                     << "); the CPU fallback drew the frame. Run under xvfb-run with QT_QPA_PLATFORM=xcb.";
    EXPECT_TRUE(usedGpu);
    window->grab().save(screenshotPath("live_view_3d_opengl.png"));
}

// ---- full screen under X -------------------------------------------------------

class LiveViewPresentXcb : public LiveViewFixture {
protected:
    void SetUp() override
    {
        // Skipping comes first, so on other platforms no window is set up and the test bodies do
        // not run.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "full screen needs a real X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        LiveViewFixture::SetUp();
        show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->setImageSize(400, 200, 0.0);
        installFlyby();
    }

    // The window state; the screen-sized geometry follows from a window
    // manager, which a bare Xvfb display does not run.
    bool fullScreenNow() const { return window->isFullScreen() && window->windowHandle()->visibility() == QWindow::FullScreen; }
};

TEST_F(LiveViewPresentXcb, PresentAsksThenFillsTheScreenAndEscapeReturns)
{
    Dialogs::ScriptedAnswerer answers;
    // The answer is queued before the click, because the click asks its question and takes the
    // answer before it returns.
    answers.push(Dialogs::Answer::pressed(QMessageBox::Yes));
    child<QPushButton>("presentButton")->click();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Present"));
    EXPECT_EQ(answers.asked()[0].defaultButton, QMessageBox::Yes);
    EXPECT_TRUE(window->isPresenting());
    EXPECT_TRUE(child<QWidget>("controlPanel")->isHidden());
    // Presenting is a flag of the window and is set at once, but the full screen state depends on
    // the X server, so it is polled for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fullScreenNow(); }, 5000));
    EXPECT_EQ(window->frameArea(), window->rect());
    window->grab().save(screenshotPath("live_view_presenting.png"));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isPresenting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isFullScreen(); }, 5000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(child<QWidget>("controlPanel")->isHidden());
    EXPECT_GT(window->frameArea().top(), child<QWidget>("controlPanel")->geometry().bottom());
}

TEST_F(LiveViewPresentXcb, F11TogglesWithoutTheReportAndCancelStays)
{
    // No answer is queued for the two F11 presses; the empty list of questions further down shows
    // that this way in and out skips the report.
    Dialogs::ScriptedAnswerer answers;
    QTest::keyClick(window.get(), Qt::Key_F11);
    EXPECT_TRUE(window->isPresenting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fullScreenNow(); }, 5000));
    QTest::keyClick(window.get(), Qt::Key_F11);
    EXPECT_FALSE(window->isPresenting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isFullScreen(); }, 5000));
    EXPECT_TRUE(answers.asked().isEmpty());

    answers.push(Dialogs::Answer::pressed(QMessageBox::Cancel));
    child<QPushButton>("presentButton")->click();
    EXPECT_EQ(answers.asked().size(), 1);
    EXPECT_FALSE(window->isPresenting());
    EXPECT_FALSE(window->isFullScreen());
}

} // namespace
