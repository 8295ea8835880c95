// The render road: bursts of control changes render once, suspended
// changes do nothing, and a render requested through the event loop while
// another runs waits for it.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QActionGroup>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QMetaObject>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>


#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using mwtest::fire;

struct OpenWindow {
    QTemporaryDir dir;
    MainWindow window;
    OpenWindow() {
        clearSettings();
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "frame.png", 24, 16));
    }
};

TEST(RenderRoad, ABurstOfChangesRestartsTheTimerAndRendersOnce) {
    OpenWindow w;
    QTimer* timer = w.window.renderTimerObject();
    const int before = w.window.renderCount();
    for (int i = 0; i < 10; ++i) {
        w.window.onParamChanged();
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 120);
        EXPECT_EQ(w.window.statusBar()->currentMessage(), "Updating...");
    }
    EXPECT_TRUE(w.window.isModified());
    EXPECT_EQ(w.window.renderCount(), before);
    fire(timer);
    EXPECT_EQ(w.window.renderCount(), before + 1);
    EXPECT_FALSE(timer->isActive());
}

TEST(RenderRoad, SuspendedChangesNeitherMarkNorRender) {
    OpenWindow w;
    w.window.setSuspendParamChanges(true);
    w.window.onParamChanged();
    w.window.onOutputModeChanged();
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    EXPECT_FALSE(w.window.isModified());
    w.window.setSuspendParamChanges(false);
    const int before = w.window.renderCount();
    w.window.onOutputModeChanged();  // a view change renders at once
    EXPECT_EQ(w.window.renderCount(), before + 1);
}

TEST(RenderRoad, ARenderArrivingWhileBusyWaitsAndRunsOnceAfterwards) {
    OpenWindow w;
    const int before = w.window.renderCount();
    w.window.busyCall([&] {
        EXPECT_TRUE(w.window.isBusy());
        w.window.onRenderTimer();  // the timer firing inside a progress window's event pump
        w.window.onRenderTimer();
        EXPECT_EQ(w.window.renderCount(), before);
        w.window.renderNow();  // a direct nested call still runs at once
        EXPECT_EQ(w.window.renderCount(), before + 1);
    });
    EXPECT_FALSE(w.window.isBusy());
    EXPECT_EQ(w.window.renderCount(), before + 2);
}

TEST(RenderRoad, AFailingBodyLeavesTheWindowFreeForTheNextRender) {
    OpenWindow w;
    EXPECT_THROW(w.window.busyCall([] { throw std::runtime_error("render failed"); }), std::runtime_error);
    EXPECT_FALSE(w.window.isBusy());
    const int before = w.window.renderCount();
    w.window.onRenderTimer();
    EXPECT_EQ(w.window.renderCount(), before + 1);
}

TEST(RenderRoad, NoCheckedOutputModeActionMeansAnaglyph) {
    MainWindow window;
    EXPECT_EQ(window.currentOutputMode(), 2);
    QAction* depth = window.outputModeAction(1);
    ASSERT_NE(depth, nullptr);
    depth->setChecked(true);
    EXPECT_EQ(window.currentOutputMode(), 1);
    depth->actionGroup()->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    depth->setChecked(false);
    EXPECT_EQ(window.currentOutputMode(), 2);
}

QImage shownPicture(MainWindow& window) {
    return window.preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

// The planes a render keeps for the next slider step are the first memory
// a cache or an export short of memory takes back; the next render makes
// them again and shows the same picture.
TEST(RenderRoad, KeptPlanesAreGivenBackToABudgetShortOfMemoryAndMadeAgain) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    const qve::Image field = mwtest::starField(120, 80, 3, mwtest::latticeStars(120, 80, 5, 4));
    mwtest::openFresh(window, mwtest::writeFieldPng(dir, "field.png", field));
    window.renderNow();
    const QImage before = shownPicture(window);
    const uint64_t kept = window.keptPlaneBytes();
    ASSERT_GT(kept, 0u) << "the anaglyph render keeps its eye views and output";

    {
        // A cache that has all it can use keeps them.
        mwtest::MemoryAs plenty(uint64_t(64) << 30);
        window.playWiggle()->trigger();
        ASSERT_TRUE(window.playWiggle()->isChecked());
        EXPECT_EQ(window.keptPlaneBytes(), kept);
        window.playWiggle()->trigger();
    }
    {
        mwtest::MemoryAs scarce(64 * 1024);
        window.playWiggle()->trigger();
        EXPECT_EQ(window.keptPlaneBytes(), 0u);
        window.playWiggle()->trigger();  // the stop renders the still view again
    }
    EXPECT_GT(window.keptPlaneBytes(), 0u);
    EXPECT_EQ(shownPicture(window), before);

    // An export short of memory gives them back as well.
    const QString fake = dir.filePath("ffmpeg");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_SOURCE_DIR "/data/fake_ffmpeg.py"), fake));
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile behaviour(dir.filePath("behaviour.json"));
    ASSERT_TRUE(behaviour.open(QIODevice::WriteOnly));
    behaviour.write("{}");
    behaviour.close();
    setFfmpegPath(fake);
    window.parameters().wiggleFrames = 2;
    window.syncUiFromParams();
    window.renderNow();
    ASSERT_GT(window.keptPlaneBytes(), 0u);
    mwtest::MemoryAs scarce(64 * 1024);
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(1));
    answers.push(Dialogs::Answer::file(dir.filePath("vr.mp4")));
    mwtest::findAction(mwtest::topMenu(window, QStringLiteral("&File")), QStringLiteral("Export &VR180 (stereo pair)..."))
        ->trigger();
    EXPECT_TRUE(QFile::exists(dir.filePath("vr.mp4")));
    EXPECT_EQ(window.keptPlaneBytes(), 0u);
}

// The next photograph, when what is free would not hold another copy of
// it, opens after the old one's kept planes are given back: a smaller
// photograph then keeps planes of its own size, not the larger ones of the
// photograph before, and shows the same picture.
// However the next photograph comes (Open Image, Open Project, a stars +
// starless pair), the old one's kept planes are given back first when free
// memory would not hold another copy of it, and the new one shows as it
// does with plenty of memory.
TEST(RenderRoad, TheNextPhotographShortOfMemoryOpensAfterTheKeptPlanesAreGivenBack) {
    clearSettings();
    QTemporaryDir dir;
    const QString large =
        mwtest::writeFieldPng(dir, "large.png", mwtest::starField(400, 300, 3, mwtest::latticeStars(400, 300, 6, 5)));
    const qve::Image smallField = mwtest::starField(100, 80, 3, mwtest::latticeStars(100, 80, 4, 3));
    const QString small = mwtest::writeFieldPng(dir, "small.png", smallField);
    const QString starless = mwtest::writeFieldXisf(dir, "starless.xisf", mwtest::starField(100, 80, 3, {}));
    const QString stars =
        mwtest::writeFieldXisf(dir, "stars.xisf", mwtest::starsOnlyLayer(smallField, mwtest::starField(100, 80, 3, {})));
    QString project;
    {
        MainWindow maker;
        mwtest::giveOutputModes(maker);
        mwtest::openFresh(maker, small);
        project = dir.filePath("small.qvproj");
        maker.doSaveProject(project);
        ASSERT_TRUE(QFile::exists(project));
    }
    const struct {
        const char* how;
        std::function<void(MainWindow&)> open;
    } ways[] = {
        {"Open Image", [&](MainWindow& w) { mwtest::openFresh(w, small); }},
        {"Open Project", [&](MainWindow& w) { w.loadProjectFile(project); }},
        {"stars + starless", [&](MainWindow& w) { w.loadStarlessStarsPair(starless, stars); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const auto keptAfterOpening = [&](uint64_t freeBytes, QImage* shown) {
            MainWindow window;
            mwtest::giveOutputModes(window);
            mwtest::openFresh(window, large);
            window.renderNow();
            EXPECT_GT(window.keptPlaneBytes(), 0u);
            mwtest::MemoryAs memory(freeBytes);
            Dialogs::ScriptedAnswerer answers;
            for (int i = 0; i < 4; ++i) answers.push(Dialogs::Answer::chose(1));  // Start fresh / Discard
            way.open(window);
            window.renderNow();
            *shown = shownPicture(window);
            return window.keptPlaneBytes();
        };
        QImage withPlenty, whenShort;
        const uint64_t plenty = keptAfterOpening(uint64_t(64) << 30, &withPlenty);
        const uint64_t scarce = keptAfterOpening(64 * 1024, &whenShort);
        EXPECT_GT(scarce, 0u) << "the new photograph's render keeps its own";
        EXPECT_LT(scarce, plenty);
        EXPECT_EQ(whenShort, withPlenty);
    }
}

}  // namespace
