// The frame of the main window: the welcome state, the splitter memory and
// the two records every long job uses.
#include "app/splash_screen.h"
#include "mainwindow/long_wait_hint.h"
#include "mainwindow/main_window.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/window_clock.h"
#include "stars/starless_ai.h"
#include "tests/app/app_test_support.h"

#include <QHBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowFrame, StartsOnTheWelcomeViewWithAnaglyphAndOnlyTheMachineryDots) {
    // The stored settings outlive a window, so they are cleared before it is built; otherwise
    // values left by an earlier test would decide how it starts.
    clearSettings();
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Quarvel Studio");
    EXPECT_EQ(window.views()->currentWidget(), static_cast<QWidget*>(window.welcome()));
    EXPECT_NE(window.welcome()->mode(), 0);  // the embedded welcome view, not the splash
    EXPECT_EQ(window.currentOutputMode(), 2);
    EXPECT_FALSE(window.hasImage());
    EXPECT_FALSE(window.isModified());
    for (QLabel* label : window.statusPanelLabels()) {
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget(), window.statusBar());
    }
    // Without an image only the two machinery dots show, both off.
    EXPECT_TRUE(window.statusPanelLabels()[0]->text().isEmpty());
    EXPECT_TRUE(window.statusPanelLabels()[1]->text().isEmpty());
    EXPECT_TRUE(window.statusPanelLabels()[2]->text().endsWith("</span> AI"));
    EXPECT_TRUE(window.statusPanelLabels()[3]->text().endsWith("</span> Real depth"));
    // Single-shot means one start gives one render. An idle timer and a count of 0 show that
    // building and showing the window asked for none.
    EXPECT_TRUE(window.renderTimerObject()->isSingleShot());
    EXPECT_FALSE(window.renderTimerObject()->isActive());
    EXPECT_EQ(window.renderCount(), 0);
    window.grab().save(screenshotPath("main_window_welcome.png"));
}

TEST(MainWindowFrame, SplitterPositionIsWrittenOnEveryMoveAndRestoredByTheNextWindow) {
    clearSettings();
    QList<int> moved;
    {
        MainWindow window;
        window.show();
        QSplitter* splitter = window.splitter();
        ASSERT_EQ(splitter->count(), 2);
        const int before = splitter->sizes().at(0);
        // Handle 1 sits between the two panes; QSplitter keeps handle 0 hidden.
        QSplitterHandle* handle = splitter->handle(1);
        const QPoint grip(handle->width() / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(-120, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(-120, 0));
        moved = splitter->sizes();
        // Without this guard a drag that did nothing would pass the last check too, as both
        // windows would have the default sizes.
        ASSERT_NE(moved.at(0), before) << "the drag did not move the splitter";
        // Read while the first window is still alive, so the value must come from the move and not
        // from the window's destruction.
        QSettings settings;
        EXPECT_EQ(settings.value("ui/splitterState").toByteArray(), splitter->saveState());
    }
    MainWindow next;
    next.show();
    EXPECT_EQ(next.splitter()->sizes(), moved);
}

TEST(MainWindowFrame, MissingOrRejectedSplitterStateKeepsAWorkingSplit) {
    for (const QByteArray& stored : {QByteArray(), QByteArray("not a splitter state")}) {
        clearSettings();
        // Stored before the window is built. QSplitter refuses bytes that are not its own saved
        // state and leaves the sizes alone, so the default split has to be usable.
        QSettings().setValue("ui/splitterState", stored);
        MainWindow window;
        window.show();
        const QList<int> sizes = window.splitter()->sizes();
        ASSERT_EQ(sizes.size(), 2);
        EXPECT_GT(sizes.at(0), 0);
        EXPECT_GT(sizes.at(1), sizes.at(0));  // the picture gets the larger share
    }
}

TEST(ModalProgressRecord, ClampsPercentAndSkipsRepeatedSteps) {
    QWidget parent;
    ModalProgress progress(&parent, "Opening image");
    QProgressDialog* dialog = progress.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Opening image");
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_GE(dialog->minimumWidth(), 380);
    struct Step {
        int percent;
        const char* label;
        int shownValue;
        // A running total over all steps so far, so the order of the table matters.
        int repaints;
    };
    // Repeats are judged after clamping: -5 becomes 0, so the later 0 with the same label adds no
    // repaint, while label "b" at the same 0 adds one.
    const Step steps[] = {
        {150, "a", 100, 1}, {-5, "a", 0, 2}, {-5, "a", 0, 2}, {0, "a", 0, 2}, {0, "b", 0, 3}, {40, "b", 40, 4},
    };
    for (const Step& s : steps) {
        progress.step(s.percent, s.label);
        EXPECT_EQ(dialog->value(), s.shownValue);
        EXPECT_EQ(dialog->labelText(), s.label);
        EXPECT_EQ(progress.repaintedSteps(), s.repaints);
    }
}

// Replaces the window clock with a settable time in milliseconds. The installed function holds
// this object's address, so the object must not be copied, and the destructor takes the function
// out before that address goes stale.
struct FakeClock {
    qint64 now = 1000;
    FakeClock() { WindowClock::setForTests([this] { return now; }); }
    ~FakeClock() { WindowClock::setForTests(nullptr); }
};

// The cases bracket each limit without fixing it: 7 counted steps are too few and 8 enough, 3 s
// too short and 4 s enough, 44.5 s left too little and 144.5 s enough.
TEST(LongWaitHintRule, ShowsOnlyForProjectedMinutesAndThenStays) {
    FakeClock clock;
    QWidget parent;
    auto* layout = new QHBoxLayout(&parent);
    LongWaitHint hint(&parent, layout);
    ASSERT_NE(hint.icon(), nullptr);
    EXPECT_EQ(hint.icon()->toolTip(), "This one will take a few minutes.");
    EXPECT_EQ(layout->indexOf(hint.icon()), 0);

    hint.tick(5, 0);     // no total: ignored, does not start the clock
    hint.tick(0, 100);   // nothing done yet: ignored
    // Later ticks are measured from here, step 3 at time 1000, so step 10 counts as 7 steps and
    // step 11 as 8.
    hint.tick(3, 100);   // first counted step: starts the clock only
    clock.now += 10000;  // 10 s for 7 steps: too few steps
    hint.tick(10, 100);
    EXPECT_FALSE(hint.shown());
    // The time goes back to 4000, which is 3 s after the start.
    clock.now -= 7000;   // 3 s for 8 steps: too soon
    hint.tick(11, 100);
    EXPECT_FALSE(hint.shown());
    clock.now += 1000;   // 4 s for 8 steps, 89 left at 0.5 s = 44.5 s: not minutes
    hint.tick(11, 100);
    EXPECT_FALSE(hint.shown());
    // Time and step are those of the tick before; the larger total alone brings the hint up.
    hint.tick(11, 300);  // 289 left at 0.5 s = 144.5 s
    EXPECT_TRUE(hint.shown());
    // The parent is never shown, so isVisible() would be false in either case; isHidden() tells
    // whether the icon itself is hidden.
    EXPECT_FALSE(hint.icon()->isHidden());
    clock.now += 1;
    // By now 296 steps took 3001 ms, leaving about 10 ms for the last one, so the projection alone
    // would no longer call for the hint.
    hint.tick(299, 300);  // once shown it stays
    EXPECT_TRUE(hint.shown());
}

}  // namespace

TEST(MainWindowFrame, HandsTheStarSeparationModelToTheAiModule) {
    clearSettings();
    {
        MainWindow window;
        EXPECT_EQ(QString::fromStdString(StarlessAI::modelPath()),
                  QCoreApplication::applicationDirPath() + "/qv_stls.onnx");
    }
    // Set before the second window is built, since construction alone, without show(), hands the
    // path over.
    QSettings().setValue("ai/modelPath", "/models/stars.onnx");
    MainWindow window;
    EXPECT_EQ(StarlessAI::modelPath(), "/models/stars.onnx");
    clearSettings();
}
