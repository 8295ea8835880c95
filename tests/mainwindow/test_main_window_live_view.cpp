// The live view as the window opens it on the document: one window from
// the Window menu, the ready texts it shows, the
// start pose and the new-flight settings, the image size and output
// aspect, and recorded routes sent back as the flyby path. The 3D frames
// themselves need OpenGL: the LiveViewGpu cases run under a virtual X
// display (they skip elsewhere), the LiveViewNoGpu cases where no OpenGL 3.3
// context can be made (offscreen, or a driver held below 3.3).
#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "app/dialogs.h"
#include "app/gamepad.h"
#include "app/preview_view.h"
#include "app/gpu_choice.h"
#include "app/settings.h"
#include "engine/color_post.h"
#include "engine/image.h"
#include "engine/param_text.h"
#include "files/project_file.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "windows/live_view_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

QAction* liveViewMenuAction(MainWindow& window) {
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != QStringLiteral("&Window") || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == QStringLiteral("&Live View...")) return action;
    }
    return nullptr;
}

// One frame of the live view, as its tick timer asks for it.
void renderOnce(LiveViewWindow* live) {
    live->sceneChanged();
    // The window may have paused its tick after a refused frame; fire it as the loop would.
    ASSERT_TRUE(QMetaObject::invokeMethod(live->tickTimer(), "timeout", Qt::DirectConnection));
}

void chooseMotion(LiveViewWindow* live, int kind) {
    auto* combo = live->findChild<QComboBox*>(QStringLiteral("motionCombo"));
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(kind);
    ASSERT_EQ(live->motionKind(), kind);
}

uint64_t plentyOfMemory() { return uint64_t(8) << 30; }

struct ImageWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    explicit ImageWindow(int w = 240, int h = 160) {
        clearSettings();
        window = std::make_unique<MainWindow>();
        mwtest::giveOutputModes(*window);
        mwtest::openFresh(*window, mwtest::writePng(dir, "image.png", w, h));
    }
    MainWindow& w() { return *window; }
};

TEST(LiveViewJoin, MenuOpensOneWindowWithTheNewFlightStart) {
    clearSettings();
    MainWindow window;
    mwtest::giveOutputModes(window);
    QAction* open = liveViewMenuAction(window);
    ASSERT_NE(open, nullptr);
    open->trigger();
    LiveViewWindow* live = window.liveViewWindow();
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->isVisible());
    EXPECT_EQ(live->parent(), nullptr);

    // A 2.5D document: a live 3D flight starts from a new flight's settings.
    EXPECT_EQ(live->flightSamples(), 10);
    EXPECT_FLOAT_EQ(window.playback().compiledFlight.scene.depthScale, 0.35f);
    const qve::Camera3D start = live->navigator().camera();
    EXPECT_NEAR(start.posZ, -double(window.playback().compiledFlight.scene.refDist), 1e-9);
    EXPECT_NEAR(start.posX, 0.0, 1e-9);
    EXPECT_NEAR(start.posY, 0.0, 1e-9);
    EXPECT_NEAR(start.fov, 55.0, 1e-9);

    live->hide();
    open->trigger();
    EXPECT_EQ(window.liveViewWindow(), live);
    EXPECT_TRUE(live->isVisible());

    // New keeps the live view open.
    window.closeToolWindows();
    EXPECT_TRUE(live->isVisible());
}

TEST(LiveViewJoin, ReadyTextsInOrder) {
    const QString openText = QStringLiteral("Open an image to fly it.");
    const QString prefsText = QStringLiteral(
        "The GPU preview is turned off in Preferences. The live view needs it; the pre-rendered flight path "
        "does not.");
    {
        clearSettings();
        MainWindow window;
        mwtest::giveOutputModes(window);
        liveViewMenuAction(window)->trigger();
        LiveViewWindow* live = window.liveViewWindow();
        for (int kind : {LiveViewWindow::ParallaxFlyby, LiveViewWindow::Flight3D}) {
            chooseMotion(live, kind);
            renderOnce(live);
            EXPECT_EQ(live->message(), openText) << kind;
            EXPECT_TRUE(live->frame().isNull());
            QString why;
            EXPECT_FALSE(kind == LiveViewWindow::Flight3D ? window.liveFlightReady(&why)
                                                          : window.liveFlybyReady(&why));
            EXPECT_EQ(why, openText);
            // No reason asked for: none written, still refused.
            EXPECT_FALSE(kind == LiveViewWindow::Flight3D ? window.liveFlightReady(nullptr)
                                                          : window.liveFlybyReady(nullptr));
        }
    }
    ImageWindow doc;
    setGpu3dPreview(false);
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    chooseMotion(live, LiveViewWindow::Flight3D);
    renderOnce(live);
    EXPECT_EQ(live->message(), prefsText);
    // The 2.5D flyby renders on the CPU from a scaled scene.
    chooseMotion(live, LiveViewWindow::ParallaxFlyby);
    renderOnce(live);
    EXPECT_TRUE(live->message().isEmpty()) << live->message().toStdString();
    EXPECT_FALSE(live->frame().isNull());
    // Without the GPU renderer the 3D callback gives no frame.
    EXPECT_TRUE(doc.w().liveFlightFrame(qve::Camera3D(), 64, 48, 1, 1.0).isNull());
}

struct AspectCase {
    int frameW, frameH;
    double aspect;
};

TEST(LiveViewJoin, ImageSizeAndOutputAspectFollowTheFlybyFrameSize) {
    const AspectCase cases[] = {
        {0, 0, 160.0 / 240.0},     // the working image itself
        {1920, 0, 160.0 / 240.0},  // wider than the image: the image width
        {120, 0, 160.0 / 120.0},
        {0, 80, 80.0 / 240.0},
        {200, 1000, 160.0 / 200.0},
    };
    ImageWindow doc(240, 160);
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    EXPECT_EQ(live->imageWidth(), 240);
    EXPECT_EQ(live->imageHeight(), 160);
    for (const AspectCase& c : cases) {
        doc.w().parameters().flybyFrameW = c.frameW;
        doc.w().parameters().flybyFrameH = c.frameH;
        doc.w().parameters().wiggleAmplitude = 3.25f;
        liveViewMenuAction(doc.w())->trigger();
        EXPECT_NEAR(live->frameAspect(), c.aspect, 1e-9) << c.frameW << "x" << c.frameH;
        EXPECT_NEAR(live->parallaxAmount(), 3.25, 1e-6);
        EXPECT_NEAR(live->parallaxSpeed(), 0.18, 1e-12);
    }
}

LiveFlybyCam framing(double x, double y, double zoom, double warp) {
    LiveFlybyCam c;
    c.centerX = x;
    c.centerY = y;
    c.zoom = zoom;
    c.warp = warp;
    return c;
}

// A sky without detail finer than a few pixels: soft glows on a gradient,
// so that frames drawn from the source at different sizes may be compared.
QString writeSmoothSky(const QTemporaryDir& dir, int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    const double glows[][3] = {{0.3, 0.35, 0.08}, {0.7, 0.6, 0.12}, {0.5, 0.2, 0.05}, {0.15, 0.8, 0.1}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double glow = 0.0;
            for (const auto& g : glows) glow += std::exp(-((u - g[0]) * (u - g[0]) + (v - g[1]) * (v - g[1])) / (g[2] * g[2]));
            const auto level = [](double t) { return std::clamp(int(t * 255.0 + 0.5), 0, 255); };
            image.setPixel(x, y, qRgb(level(0.1 + 0.3 * u + 0.5 * glow), level(0.15 + 0.2 * v + 0.4 * glow),
                                      level(0.25 + 0.1 * (u + v) + 0.3 * glow)));
        }
    const QString path = dir.filePath(QStringLiteral("sky.png"));
    image.save(path, "PNG");
    return path;
}

double meanLevelDifference(const QImage& a, const QImage& b) {
    const QImage p = a.convertToFormat(QImage::Format_RGB32), q = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            sum += std::abs(qRed(s) - qRed(t)) + std::abs(qGreen(s) - qGreen(t)) + std::abs(qBlue(s) - qBlue(t));
        }
    return sum / (3.0 * p.width() * p.height());
}

struct SkyWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    SkyWindow(int w, int h) {
        clearSettings();
        window = std::make_unique<MainWindow>();
        mwtest::giveOutputModes(*window);
        mwtest::openFresh(*window, writeSmoothSky(dir, w, h));
    }
    MainWindow& w() { return *window; }
};

bool holdsBucketAt(const MainWindow& w, double scale) {
    for (const auto& b : w.playback().buckets)
        if (std::abs(b->scale - scale) < 1e-9) return true;
    return false;
}

// A moving frame at detail 1 is drawn from the source reduced to the
// output's pixel density; it must show what the full source shows, at
// every pose: centred, zoomed, panned against each edge, warped, rolled.
TEST(LiveViewJoin, AMovingFrameAtDetailOneShowsWhatTheFullSourceShowsAtEveryPose) {
    constexpr int kW = 1200, kH = 800, kOutW = 240, kOutH = 160;
    // Mean difference in 8-bit levels per channel allowed between the two
    // roads: resampling a smooth sky twice instead of once, and the sweep's
    // displacement rounded at the coarser grid (about 0.1 here).
    constexpr double kTolerance = 0.5;
    setMemAvailableReader(&plentyOfMemory);
    SkyWindow doc(kW, kH);
    ASSERT_TRUE(doc.w().liveFlybyReady(nullptr));
    const qvlabel::Options labels;
    struct Pose {
        const char* name;
        double x, y, zoom, warp, roll;
        double scale;  // the source scale the live road draws from
    };
    const Pose poses[] = {
        {"whole image", 600, 400, 1.0, 0.0, 0.0, 0.25},
        {"zoomed into the top left corner", 0, 0, 2.0, 0.0, 0.0, 0.5},
        {"zoomed against the right edge", 1200, 420, 2.5, 0.0, 0.0, 0.5},
        {"zoomed against the bottom edge", 500, 800, 1.2, 0.0, 0.0, 0.25},
        {"panned and diving", 820, 300, 1.6, 0.4, 0.0, 0.5},
        {"rolled", 600, 400, 1.5, 0.0, 12.0, 0.5},
    };
    for (const Pose& pose : poses) {
        LiveFlybyCam cam = framing(pose.x, pose.y, pose.zoom, pose.warp);
        cam.roll = pose.roll;
        cam.phase = 0.7;
        cam.amplitude = 2.0;
        cam.clampToImage(kW, kH, double(kOutH) / kOutW);
        const QImage full = doc.w().liveFlybyFrame(cam, kOutW, kOutH, 1.0, true, labels, true);
        const QImage live = doc.w().liveFlybyFrame(cam, kOutW, kOutH, 1.0, true, labels, false);
        ASSERT_FALSE(full.isNull()) << pose.name;
        ASSERT_EQ(live.size(), full.size()) << pose.name;
        EXPECT_TRUE(holdsBucketAt(doc.w(), pose.scale)) << pose.name << ": drawn from the reduced source";
        EXPECT_LE(meanLevelDifference(live, full), kTolerance) << pose.name;
        // The tolerance tells framings apart: a fifth closer and a tenth of
        // the view to the side is far beyond it.
        LiveFlybyCam aside = cam;
        aside.zoom = cam.zoom * 1.25;
        aside.centerX += (cam.centerX > kW / 2 ? -0.1 : 0.1) * kW / cam.zoom;
        aside.clampToImage(kW, kH, double(kOutH) / kOutW);
        const QImage moved = doc.w().liveFlybyFrame(aside, kOutW, kOutH, 1.0, true, labels, true);
        EXPECT_GT(meanLevelDifference(moved, full), 2.0 * kTolerance) << pose.name;
    }
    // Where the output is as dense as the source, the live road is the full one.
    LiveFlybyCam close = framing(300, 200, 5.0, 0.0);
    close.clampToImage(kW, kH, double(kOutH) / kOutW);
    EXPECT_EQ(doc.w().liveFlybyFrame(close, kOutW, kOutH, 1.0, true, labels, false),
              doc.w().liveFlybyFrame(close, kOutW, kOutH, 1.0, true, labels, true));
    // A coarser detail than the output needs is kept as asked.
    const LiveFlybyCam whole = framing(600, 400, 1.0, 0.0);
    EXPECT_EQ(doc.w().liveFlybyFrame(whole, kOutW, kOutH, 0.0625, true, labels, false),
              doc.w().liveFlybyFrame(whole, kOutW, kOutH, 0.0625, true, labels, true));
    setMemAvailableReader(nullptr);
}

// The window asks for the full source only for a full-detail frame: the
// sweep off with nothing moving, or the full detail box on.
TEST(LiveViewJoin, OnlyAFullDetailFrameIsDrawnFromTheFullSource) {
    setMemAvailableReader(&plentyOfMemory);
    SkyWindow doc(1200, 800);
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    live->resize(480, 360);
    const qvlabel::Options labels = live->labelOptions();
    const auto shown = [live] {
        LiveFlybyCam cam = live->framing();
        cam.amplitude = live->parallaxAmount();
        return cam;
    };
    ASSERT_TRUE(live->parallaxMotionOn());
    renderOnce(live);
    ASSERT_FALSE(live->frame().isNull());
    EXPECT_FALSE(live->fullDetailFrame());
    const QSize size = live->frame().size();
    EXPECT_EQ(live->frame(), doc.w().liveFlybyFrame(shown(), size.width(), size.height(), 0.25, true, labels, false));

    auto* fullBox = live->findChild<QCheckBox*>(QStringLiteral("fullDetailBox"));
    ASSERT_NE(fullBox, nullptr);
    fullBox->setChecked(true);
    EXPECT_TRUE(live->fullDetailFrame());
    renderOnce(live);
    EXPECT_EQ(live->frame(), doc.w().liveFlybyFrame(shown(), size.width(), size.height(), 1.0, true, labels, true));
    fullBox->setChecked(false);

    auto* sweep = live->findChild<QCheckBox*>(QStringLiteral("parallaxMotionBox"));
    ASSERT_NE(sweep, nullptr);
    sweep->setChecked(false);
    EXPECT_TRUE(live->fullDetailFrame());
    renderOnce(live);
    EXPECT_EQ(live->frame(), doc.w().liveFlybyFrame(shown(), size.width(), size.height(), 1.0, false, labels, true));
    setMemAvailableReader(nullptr);
}

TEST(LiveViewJoin, RecordedFramingsBecomeTheFlybyPath) {
    ImageWindow doc;
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    ASSERT_TRUE(doc.w().flybyScriptText().trimmed().isEmpty());

    // One framing is no path.
    doc.w().sendLiveFramings({framing(100, 80, 1.0, 0.0)}, 30);
    EXPECT_TRUE(doc.w().flybyScriptText().isEmpty());

    // Two with an empty script: applied without a question; warp in whole percents, halves up.
    {
        ScriptedAnswerer none;
        doc.w().sendLiveFramings({framing(100, 80, 1.0, 0.0), framing(140, 90, 2.0, 0.335)}, 30);
        EXPECT_EQ(none.asked().size(), 0);
    }
    const QString first = doc.w().flybyScriptText();
    EXPECT_TRUE(first.contains(QStringLiteral("warp=34"))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("warp=33"))) << first.toStdString();
    EXPECT_EQ(doc.w().statusBar()->currentMessage(), QStringLiteral("Recorded 2 framings into the flyby path."));

    // A script in place: the question, Cancel keeps it.
    const QString question =
        QStringLiteral("This replaces the flyby path you have now with the 3 framings recorded here.\n\nContinue?");
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Cancel));
        doc.w().sendLiveFramings({framing(10, 10, 1, 0), framing(20, 20, 1, 0), framing(30, 30, 1, 0)}, 12);
        EXPECT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().back().text, question);
    }
    EXPECT_EQ(doc.w().flybyScriptText(), first);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Yes));
        doc.w().sendLiveFramings({framing(10, 10, 1, 0), framing(20, 20, 1, 0), framing(30, 30, 1, 0)}, 12);
    }
    EXPECT_NE(doc.w().flybyScriptText(), first);

    // Through the window's own button: the framings it recorded.
    live->capturePose();
    live->capturePose();
    ASSERT_EQ(live->recordedFramings().size(), 2u);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Yes));
        live->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        EXPECT_EQ(answers.asked().size(), 1);
    }
    EXPECT_EQ(doc.w().statusBar()->currentMessage(), QStringLiteral("Recorded 2 framings into the flyby path."));
}

qve::Camera3D pose(double z, double lookZ) {
    qve::Camera3D c;
    c.posZ = z;
    c.lookZ = lookZ;
    return c;
}

TEST(LiveViewJoin, RecordedPosesBecomeAFlightAndStartTheViewAtTheMiddlePose) {
    ImageWindow doc;
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();

    doc.w().sendLivePoses({pose(-1.0, 0.0)}, 20);
    EXPECT_TRUE(doc.w().flybyScriptText().isEmpty());

    // A pose looking backwards: the problems listed, the script unchanged.
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Ok));
        doc.w().sendLivePoses({pose(-1.0, 0.0), pose(-0.5, -2.0)}, 20);
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_TRUE(answers.asked().back().text.startsWith(QStringLiteral("The recorded path has problems:\n\n  ")))
            << answers.asked().back().text.toStdString();
    }
    EXPECT_TRUE(doc.w().flybyScriptText().isEmpty());

    // Many problems: the first six listed.
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Ok));
        std::vector<qve::Camera3D> backwards;
        for (int i = 0; i < 9; ++i) backwards.push_back(pose(-1.0 + 0.05 * i, -3.0));
        doc.w().sendLivePoses(backwards, 20);
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().back().text.count(QStringLiteral("\n  ")), 6)
            << answers.asked().back().text.toStdString();
    }
    EXPECT_TRUE(doc.w().flybyScriptText().isEmpty());

    {
        ScriptedAnswerer none;
        doc.w().sendLivePoses({pose(-1.0, 0.0), pose(-0.9, 0.0), pose(-0.8, 0.0), pose(-0.7, 0.0), pose(-0.6, 0.0)},
                              1);
        EXPECT_EQ(none.asked().size(), 0);
    }
    ASSERT_TRUE(qve::isFlight3DScript(doc.w().flybyScriptText().toStdString()));
    EXPECT_EQ(doc.w().statusBar()->currentMessage(), QStringLiteral("Recorded 5 poses into the flyby path."));

    doc.w().rebuildFlybyProgram();
    ASSERT_TRUE(doc.w().isFlybyFlight3D());
    const auto& frames = doc.w().playback().compiledFlight.frames;
    ASSERT_FALSE(frames.empty());
    live->hide();
    liveViewMenuAction(doc.w())->trigger();
    EXPECT_NEAR(live->navigator().camera().posZ, frames[frames.size() / 2].posZ, 1e-9);
}

TEST(LiveViewJoin, LabelBoxesOfTheLiveViewSetTheWindowsLabelControls) {
    ImageWindow doc;
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    QCheckBox* labels = live->findChild<QCheckBox*>(QStringLiteral("objectLabelsBox"));
    QCheckBox* ic = live->findChild<QCheckBox*>(QStringLiteral("icBox"));
    ASSERT_NE(labels, nullptr);
    ASSERT_NE(ic, nullptr);
    ASSERT_NE(doc.w().controls().showLabels, nullptr);
    const bool wasOn = doc.w().labelOptions().enabled;
    labels->setChecked(!wasOn);
    EXPECT_EQ(doc.w().labelOptions().enabled, !wasOn);
    EXPECT_EQ(doc.w().controls().showLabels->isChecked(), !wasOn);
    const bool icWas = doc.w().labelOptions().catalogs.ic;
    ic->setChecked(!icWas);
    EXPECT_EQ(doc.w().labelOptions().catalogs.ic, !icWas);
    EXPECT_EQ(doc.w().controls().labelIc->isChecked(), !icWas);
    // And the main window's controls come back to the live view on the next open.
    doc.w().labelOptions().catalogs.messier = false;
    doc.w().syncLabelOptionControls();
    EXPECT_FALSE(live->labelOptions().catalogs.messier);
}

}  // namespace

namespace {

struct UnwritableCase {
    const char* what;
    std::vector<LiveFlybyCam> framings;
    int framesPerLeg;
    int listed;          // error lines shown
    const char* error;   // one of them
};

TEST(LiveViewJoin, FramingsThatCannotBeWrittenAsAFlybyAreListedAndChangeNothing) {
    const std::vector<UnwritableCase> cases = {
        {"zoom above the range", {framing(100, 80, 64.0, 0.0), framing(120, 80, 64.0, 0.2)}, 30, 2,
         "'zoom' must be 0.05 to 32."},
        {"more errors than are listed",
         std::vector<LiveFlybyCam>(8, framing(100, 80, 0.01, 0.0)), 30, 6, "'zoom' must be 0.05 to 32."},
        {"legs too long", {framing(100, 80, 1.0, 0.0), framing(120, 80, 2.0, 0.0)}, 3000000, 1,
         "'frames' must be <= 2000000."},
    };
    ImageWindow doc;
    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    const QString prefix = QStringLiteral("The recorded path could not be written as a flyby:\n");
    for (const UnwritableCase& c : cases) {
        doc.w().statusBar()->clearMessage();
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Ok));
        doc.w().sendLiveFramings(c.framings, c.framesPerLeg);
        ASSERT_EQ(answers.asked().size(), 1) << c.what;
        const auto& box = answers.asked().back();
        EXPECT_EQ(box.title, QStringLiteral("Send to flyby path")) << c.what;
        EXPECT_TRUE(box.text.startsWith(prefix + QStringLiteral("\n  "))) << box.text.toStdString();
        EXPECT_EQ(box.text.count(QStringLiteral("\n  ")), c.listed) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QString::fromLatin1(c.error))) << box.text.toStdString();
        EXPECT_TRUE(doc.w().flybyScriptText().isEmpty()) << c.what;
        EXPECT_TRUE(doc.w().statusBar()->currentMessage().isEmpty()) << c.what;
    }

    // Over a script in place: the question first, then the problems; the script stays.
    const QString before = QStringLiteral("moveto: 10 10 5\n");
    doc.w().flybyScriptText() = before;
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Yes));
        answers.push(Answer::pressed(QMessageBox::Ok));
        doc.w().sendLiveFramings(cases[0].framings, 30);
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_TRUE(answers.asked()[0].text.startsWith(QStringLiteral("This replaces the flyby path")));
        EXPECT_TRUE(answers.asked()[1].text.startsWith(prefix));
    }
    EXPECT_EQ(doc.w().flybyScriptText(), before);
    // The window's own recording stays inside the range: a clamped zoom is written.
    live->capturePose();
    live->capturePose();
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Yes));
        live->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        EXPECT_EQ(answers.asked().size(), 1);
    }
    EXPECT_NE(doc.w().flybyScriptText(), before);
}

// Opening a project, and recovering work based on it, while the live view
// ticks: the tick (and a pending render's timer) runs from inside every
// progress step of the load, as the steps' event processing would run them.
// The document must come with the file's own parameters, its stars detected
// once, and the view must draw it once the entry is over.
TEST(LiveViewJoin, ADocumentOpenedWhileTheViewTicksKeepsEveryParameterOfTheFile) {
    struct Case {
        const char* name;
        bool recovery;
    };
    for (const Case c : {Case{"project", false}, Case{"recovery", true}}) {
        SCOPED_TRACE(c.name);
        ImageWindow doc(240, 160);
        MainWindow& w = doc.w();
        const ControlPanelWidgets& ui = w.controls();
        ui.convergence->setValue(23);
        ui.parallaxAmount->setValue(20);
        mwtest::fire(w.renderTimerObject());
        const QString path = doc.dir.filePath("saved.qvproj");
        {
            ScriptedAnswerer answers;
            w.doSaveProject(path);
        }
        ProjectData file;
        ASSERT_TRUE(readProjectFile(path, file, nullptr));
        ASSERT_FLOAT_EQ(file.params.convergence, 0.23f);
        ASSERT_FLOAT_EQ(file.params.parallaxAmount, 20.0f);
        ProjectData snapshot;
        w.buildSessionState(snapshot);

        // The work goes on after the save; its controls are what a stray
        // tick would copy over the document.
        ui.convergence->setValue(81);
        ui.parallaxAmount->setValue(3);
        mwtest::fire(w.renderTimerObject());
        ASSERT_FLOAT_EQ(w.parameters().convergence, 0.81f);

        liveViewMenuAction(w)->trigger();
        LiveViewWindow* live = w.liveViewWindow();
        chooseMotion(live, LiveViewWindow::ParallaxFlyby);
        // A stick held all through: every tick moves the view and asks for a frame.
        live->setGamepadReader([] {
            GamepadState pad;
            pad.connected = true;
            pad.leftX = 0.8;
            return pad;
        });
        renderOnce(live);
        ASSERT_FALSE(live->frame().isNull()) << live->message().toStdString();

        const int detectionsBefore = w.stageBuildCounts().detection;
        int ticks = 0;
        std::vector<QString> refused;
        ModalProgress::setObserver([&](const QString& title, int, const QString& label) {
            if (title != QStringLiteral("Opening project")) return;
            ++ticks;
            renderOnce(live);
            refused.push_back(live->message());
            // The render asked for before the entry runs out where the
            // file's parameters are in but not yet the controls.
            if (label == QStringLiteral("Updating controls...") && w.renderTimerObject()->isActive())
                mwtest::fire(w.renderTimerObject());
        });
        w.renderTimerObject()->start(120);
        {
            ScriptedAnswerer answers;
            if (c.recovery)
                w.recoverAutosave(snapshot, QStringLiteral("saved"));
            else
                w.loadProjectFile(path);
        }
        ModalProgress::setObserver(nullptr);

        ASSERT_GE(ticks, 4) << "the load's own steps and its render's";
        for (const QString& message : refused) EXPECT_EQ(message, QStringLiteral("Opening the document..."));
        EXPECT_EQ(paramsToText(w.parameters(), 0, {}, {}), paramsToText(file.params, 0, {}, {}));
        EXPECT_EQ(ui.convergence->value(), 23);
        EXPECT_EQ(ui.parallaxAmount->value(), 20);
        EXPECT_EQ(w.isModified(), c.recovery) << "a project opens unmodified, recovered work modified";
        EXPECT_EQ(w.stageBuildCounts().detection - detectionsBefore, 1);
        EXPECT_FALSE(w.isBusy());
        EXPECT_FALSE(w.documentBusy());
        // The render that waited runs now, from the document's controls.
        mwtest::fire(w.renderTimerObject());
        EXPECT_EQ(paramsToText(w.parameters(), 0, {}, {}), paramsToText(file.params, 0, {}, {}));

        // After the entry the view draws the document, and a save keeps the
        // file's values.
        ASSERT_TRUE(QMetaObject::invokeMethod(live->tickTimer(), "timeout", Qt::DirectConnection));
        EXPECT_TRUE(live->message().isEmpty()) << live->message().toStdString();
        EXPECT_FALSE(live->frame().isNull());
        {
            ScriptedAnswerer answers;
            w.doSaveProject(path);
        }
        ProjectData again;
        ASSERT_TRUE(readProjectFile(path, again, nullptr));
        EXPECT_EQ(paramsToText(again.params, 0, {}, {}), paramsToText(file.params, 0, {}, {}));
    }
}


TEST(LiveViewJoin, ALabelBoxOfTheLiveViewRedrawsTheShownPlaybackFrame) {
    setMemAvailableReader(&plentyOfMemory);
    ImageWindow doc(96, 64);
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs(88.7929, 7.4071, 1.0, 0.0, 96, 64, &wcs));  // Betelgeuse in the middle
    doc.w().setSourceSolution(wcs);
    doc.w().playFlyby()->trigger();
    ASSERT_TRUE(doc.w().playFlyby()->isChecked());
    doc.w().onPauseClicked();
    ASSERT_GE(doc.w().playback().cache.frames.size(), 3u);
    doc.w().onTimelineSeek(2);
    const QImage cached = doc.w().playback().cache.frames[2].convertToFormat(QImage::Format_RGB32);
    const auto shown = [&] {
        return doc.w().preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    };
    ASSERT_EQ(shown(), cached);

    liveViewMenuAction(doc.w())->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    QCheckBox* labels = live->findChild<QCheckBox*>(QStringLiteral("objectLabelsBox"));
    QCheckBox* named = live->findChild<QCheckBox*>(QStringLiteral("namedStarsBox"));
    ASSERT_NE(labels, nullptr);
    ASSERT_NE(named, nullptr);
    ASSERT_FALSE(labels->isChecked());
    named->setChecked(true);
    EXPECT_EQ(shown(), cached);  // labels still off
    renderOnce(live);
    ASSERT_FALSE(live->isDirty());
    labels->setChecked(true);
    EXPECT_TRUE(doc.w().controls().showLabels->isChecked());
    EXPECT_NE(shown(), cached) << "the paused frame is drawn again with its labels";
    EXPECT_EQ(doc.w().playback().frame, 2) << "the same frame, not the next one";
    EXPECT_EQ(doc.w().playback().cache.frames[2].convertToFormat(QImage::Format_RGB32), cached)
        << "the cache stays clean";
    EXPECT_TRUE(live->isDirty()) << "the live view renders its own frame again";
    labels->setChecked(false);
    EXPECT_EQ(shown(), cached);
    setMemAvailableReader(nullptr);
}

}  // namespace

namespace {

const QString kNoDepthText = QStringLiteral(
    "No depth map could be built for this image. Check the Depth tab: with no depth there is nothing to fly.");
const QString kNoParticlesText = QStringLiteral(
    "The depth map produced no particles. A floor level that rejects the whole image will do that.");
const QString kPrefsOffText = QStringLiteral(
    "The GPU preview is turned off in Preferences. The live view needs it; the pre-rendered flight path does not.");
const QString kUnavailableText = QStringLiteral("The GPU renderer is unavailable on this machine.");

// A document with the live view open in 3D flight mode and one frame asked for.
struct FlightView {
    ImageWindow doc;
    LiveViewWindow* live = nullptr;
    FlightView() {
        setGpu3dPreview(true);
        liveViewMenuAction(doc.w())->trigger();
        live = doc.w().liveViewWindow();
        live->resize(960, 640);
        chooseMotion(live, LiveViewWindow::Flight3D);
        renderOnce(live);
    }
    MainWindow& w() { return doc.w(); }
    bool hasGpu() const { return bool(doc.window->playback().gpu); }
};

double meanChannelDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// The OpenGL cases skip without a context unless the run asks for one
// (QV_REQUIRE_GL=1, the run under a virtual X display).
#define QV_NEED_GPU(view)                                                                               \
    if (!(view).hasGpu()) {                                                                             \
        if (qEnvironmentVariableIntValue("QV_REQUIRE_GL") == 1) FAIL() << "no OpenGL 3.3 context";      \
        GTEST_SKIP() << "no OpenGL here";                                                               \
    }

TEST(LiveViewGpu, TheViewShowsTheGpuFrameOfItsCamera) {
    FlightView view;
    QV_NEED_GPU(view);
    ASSERT_TRUE(view.live->message().isEmpty()) << view.live->message().toStdString();
    const QImage shown = view.live->frame().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shown.isNull());
    const QRect area = view.live->frameArea();
    EXPECT_EQ(shown.size(), area.size());

    // The same camera through the processor's renderer with the settings
    // the view passed: samples, surface and the size of its frame area.
    qve::FlightRenderSettings settings = view.w().playback().compiledFlight.render;
    settings.width = area.width();
    settings.height = area.height();
    settings.samples = view.live->flightSamples();
    settings.structure3d = float(view.live->surface());
    qve::Image cpu;
    ASSERT_TRUE(qve::renderFlightFrame(view.w().playback().flightScene, view.live->navigator().camera(), settings,
                                       cpu));
    qve::applyColorPost(cpu, view.w().parameters());
    const QImage reference = qve::toQImage(cpu).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), shown.size());
    EXPECT_LE(meanChannelDifference(reference, shown), 0.5);
    int lit = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) lit += qGray(shown.pixel(x, y)) > 8 ? 1 : 0;
    EXPECT_GT(lit, shown.width() * shown.height() / 10) << "the image's particles are on screen";
    EXPECT_TRUE(view.live->grab().save(screenshotPath("main_window_live_view_gpu_flight.png")));

    // The callback renders the size it is asked for.
    EXPECT_EQ(view.w().liveFlightFrame(view.live->navigator().camera(), 80, 50, 1, 0.0).size(), QSize(80, 50));

    // The GPU preview turned off: the Preferences text, though a renderer exists.
    setGpu3dPreview(false);
    renderOnce(view.live);
    EXPECT_EQ(view.live->message(), kPrefsOffText);
    EXPECT_TRUE(view.live->frame().isNull());
    EXPECT_TRUE(view.hasGpu());
    setGpu3dPreview(true);
    renderOnce(view.live);
    EXPECT_TRUE(view.live->message().isEmpty());
    EXPECT_FALSE(view.live->frame().isNull());
}

// Without a choice of the user's the flight preview leaves a software
// OpenGL driver to the processor, but the live view, which has no renderer
// that keeps up on the processor, still flies on OpenGL.
TEST(LiveViewGpu, ASoftwareDriversDefaultStillFliesTheLiveView) {
    FlightView view;
    QV_NEED_GPU(view);
    QSettings().remove(QStringLiteral("preview/gpu3d"));
    const GpuFlightChoice choice = gpuFlightChoice();
    if (!choice.software) GTEST_SKIP() << "a hardware driver: " << choice.renderer.toStdString();
    EXPECT_FALSE(gpu3dPreview());
    renderOnce(view.live);
    EXPECT_TRUE(view.live->message().isEmpty()) << view.live->message().toStdString();
    EXPECT_FALSE(view.live->frame().isNull());
    // Turned off by the user, it stops, with the Preferences text.
    setGpu3dPreview(false);
    renderOnce(view.live);
    EXPECT_EQ(view.live->message(), kPrefsOffText);
}

TEST(LiveViewGpu, NoDepthAndNoParticlesReplaceTheGpuFrameWithTheirReasons) {
    FlightView view;
    QV_NEED_GPU(view);
    ASSERT_FALSE(view.live->frame().isNull());

    view.w().setPlaybackDepth(qve::Image());
    renderOnce(view.live);
    EXPECT_EQ(view.live->message(), kNoDepthText);
    EXPECT_TRUE(view.live->frame().isNull());
    QString why;
    EXPECT_FALSE(view.w().liveFlightReady(&why));
    EXPECT_EQ(why, kNoDepthText);

    view.w().recomputePlaybackScene();
    renderOnce(view.live);
    EXPECT_TRUE(view.live->message().isEmpty()) << view.live->message().toStdString();
    EXPECT_FALSE(view.live->frame().isNull());

    // A flight whose floor level rejects every pixel of the image.
    view.w().applyFlybyScript(QStringLiteral("path_start mode=3d fps=15 pos=0,0,-2\n"
                                             "scene particles=3000 floor=2\n"
                                             "path_begin\n"
                                             "waypoint pos=0,0,-1.5 frames=4 ease=linear\n"
                                             "path_end\n"),
                              false);
    view.w().rebuildFlybyProgram();
    ASSERT_TRUE(view.w().isFlybyFlight3D());
    renderOnce(view.live);
    EXPECT_EQ(view.live->message(), kNoParticlesText);
    EXPECT_TRUE(view.live->frame().isNull());
    EXPECT_TRUE(view.w().playback().flightScene.points.empty());
}

TEST(LiveViewNoGpu, WithoutAnOpenGl33ContextTheRendererIsUnavailable) {
    FlightView view;
    if (view.hasGpu()) {
        if (qEnvironmentVariableIntValue("QV_REQUIRE_NO_GL") == 1) FAIL() << "an OpenGL 3.3 context was made";
        GTEST_SKIP() << "an OpenGL 3.3 context is available here";
    }
    EXPECT_EQ(view.live->message(), kUnavailableText);
    EXPECT_TRUE(view.live->frame().isNull());
    EXPECT_TRUE(view.w().playback().gpuFailed);
    EXPECT_TRUE(view.w().statusBar()->currentMessage().startsWith(QStringLiteral("GPU preview unavailable (")))
        << view.w().statusBar()->currentMessage().toStdString();
    // Asked again, the answer stands without a second attempt.
    view.w().statusBar()->clearMessage();
    renderOnce(view.live);
    EXPECT_EQ(view.live->message(), kUnavailableText);
    EXPECT_TRUE(view.w().statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(view.w().liveFlightFrame(view.live->navigator().camera(), 64, 48, 1, 1.0).isNull());
    // The parallax flyby renders on the processor all the same.
    chooseMotion(view.live, LiveViewWindow::ParallaxFlyby);
    renderOnce(view.live);
    EXPECT_TRUE(view.live->message().isEmpty()) << view.live->message().toStdString();
    EXPECT_FALSE(view.live->frame().isNull());
}

}  // namespace
