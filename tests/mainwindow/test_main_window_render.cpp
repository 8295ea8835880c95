// The render road: bursts of control changes render once, suspended
// changes do nothing, and a render requested through the event loop while
// another runs waits for it.
#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QActionGroup>
#include <QMetaObject>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>


#include <gtest/gtest.h>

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

}  // namespace
