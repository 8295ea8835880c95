// The live view as the window opens it on the document: one window from
// the Window menu, the ready texts it shows, the
// start pose and the new-flight settings, the image size and output
// aspect, and recorded routes sent back as the flyby path.
#include "animation/flight_path.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "windows/live_view_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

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
