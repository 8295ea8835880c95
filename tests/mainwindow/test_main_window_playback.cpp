// Playback in the preview: the frame cache filled behind "Preparing ..."
// with Cancel, the transport bar, pause, seek and loop, the memory shares
// of the cache and the scale buckets, and a rebuild asked for while a
// build pumps events.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "engine/image_ops.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/main_window.h"
#include "mainwindow/playback_cache.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QAction>
#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <stdexcept>

namespace {

using mwtest::fire;

std::atomic<uint64_t> injectedMemory{0};
uint64_t injectedReader() { return injectedMemory.load(); }

// Free memory as the test says; the cache's frames stay tiny either way.
struct MemoryAs {
    explicit MemoryAs(uint64_t bytes) {
        injectedMemory = bytes;
        setMemAvailableReader(&injectedReader);
    }
    ~MemoryAs() { setMemAvailableReader(nullptr); }
};

// How often a build put up its progress dialog.
struct BuildWatch {
    int builds = 0;
    std::set<QDialog*> live;  // a later build's dialog may reuse an address
    int passes = 0;
    std::function<void(QDialog*, int, int)> also;
    BuildWatch() {
        MainWindow::setPlaybackBuildObserver([this](QDialog* d, int done, int total) {
            if (live.insert(d).second) {
                ++builds;
                QObject::connect(d, &QObject::destroyed, [this, d] { live.erase(d); });
            }
            ++passes;
            if (also) also(d, done, total);
        });
    }
    ~BuildWatch() { MainWindow::setPlaybackBuildObserver(nullptr); }
};

struct PlayWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    explicit PlayWindow(bool loop = true, int w = 96, int h = 64) {
        clearSettings();
        setFlybyContinuousLoop(loop);
        window = std::make_unique<MainWindow>();
        window->resize(900, 600);
        Dialogs::ScriptedAnswerer answers;
        window->loadImageFromPath(mwtest::writePng(dir, "frame.png", w, h));
    }
    MainWindow& w() { return *window; }
    int cachedCount() const {
        int n = 0;
        for (const QImage& f : window->playback().cache.frames) n += f.isNull() ? 0 : 1;
        return n;
    }
};

TEST(PlaybackRules, BucketScaleForZoomFollowsThePowerOfTwoLadder) {
    struct Case {
        double p, z, want;
    } cases[] = {{0.25, 2, 0.5},  {0.25, 2.0000001, 1}, {0.25, 1, 0.25}, {1, 8, 1},    {0.1, 3, 0.4},
                 {0.1, 4, 0.4},   {0.1, 0.5, 0.1},      {0, 4, 1},       {0.2, 16, 1}, {0.125, 8, 1}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(bucketScaleForZoom(c.p, c.z), c.want) << c.p << " " << c.z;
}

TEST(PlaybackRules, AutomaticPreviewScaleIsTwiceTheShownPixels) {
    struct Case {
        int w, h, vw, vh;
        double want;
    } cases[] = {{6000, 4000, 119, 800, 1.0},  {6000, 4000, 800, 119, 1.0}, {6000, 4000, 600, 400, 0.2},
                 {6000, 4000, 1200, 400, 0.2}, {60000, 40000, 200, 200, 0.05}, {100, 100, 800, 800, 1.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(automaticPreviewScale(c.w, c.h, c.vw, c.vh), c.want, 1e-12) << c.vw << "x" << c.vh;
}

TEST(PlaybackRules, CacheShareCountsHeldBucketsAndPercentIsClamped) {
    struct Case {
        int n;
        uint64_t frameBytes, freeBytes;
        int percent;
        uint64_t held;
        int want;
    } cases[] = {
        {30, 400, 100000, 80, 0, 30},         // everything fits
        {30, 400, 10000, 80, 0, 20},          // 80 % of 10000 = 8000 / 400
        {30, 400, 10000, 80, 4000, 10},       // buckets take half the share
        {30, 400, 10000, 80, 9000, 0},        // buckets take all of it
        {30, 400, 10000, 5, 0, 5},            // below 20 % counts as 20
        {30, 400, 10000, 95, 0, 20},          // above 80 % counts as 80
        {30, 400, 99, 80, 0, 0},              // less than one frame
        {0, 400, 100000, 80, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framesAheadFor(c.n, c.frameBytes, c.freeBytes, c.percent, c.held), c.want)
            << c.freeBytes << " " << c.held;
    EXPECT_EQ(bucketBudgetFor(0), uint64_t(512) << 20);
    EXPECT_EQ(bucketBudgetFor(4000), 1000u);
}

TEST(PlaybackRules, CachePlanCountsEachWorkersScratchAndDropsWorkersFirst) {
    struct Case {
        int n;
        uint64_t frameBytes, scratch, freeBytes;
        int cores;
        int wantFrames, wantWorkers;
    } cases[] = {
        // share = 80 % of free; 30 frames of 100 B = 3000 B.
        {30, 100, 50, 100000, 8, 30, 8},       // plenty: every core
        {30, 100, 500, 5000, 8, 30, 2},        // 4000 share: 3000 frames + 2 x 500
        {30, 100, 500, 4400, 8, 30, 1},        // 3520 share: one worker beside every frame
        {30, 100, 500, 2500, 8, 15, 1},        // 2000: a quarter for workers (1), 1500 for frames
        {30, 100, 100, 2500, 8, 15, 5},        // 2000: five workers in its quarter, 1500 for frames
        {30, 100, 1000, 1000, 8, 0, 0},        // one worker's scratch passes the share
        {4, 100, 10, 100000, 16, 4, 4},        // never more workers than frames
        {30, 100, 0, 2500, 8, 20, 8},          // no scratch known: frames alone
        {0, 100, 10, 100000, 8, 0, 0},
    };
    for (const Case& c : cases) {
        const CachePlan plan = cachePlanFor(c.n, c.frameBytes, c.scratch, c.freeBytes, 80, 0, c.cores);
        EXPECT_EQ(plan.framesAhead, c.wantFrames) << c.freeBytes << " " << c.scratch;
        EXPECT_EQ(plan.workers, c.wantWorkers) << c.freeBytes << " " << c.scratch;
        EXPECT_EQ(plan.share, 80 * (c.freeBytes / 100));
        EXPECT_LE(uint64_t(plan.framesAhead) * c.frameBytes + uint64_t(plan.workers) * c.scratch, plan.share);
        EXPECT_EQ(plan.framesAhead > 0, plan.workers > 0);
    }
    // Held buckets come off the share first.
    EXPECT_EQ(cachePlanFor(30, 100, 500, 5000, 80, 1000, 8).framesAhead, 25);
    // The scratch of a worker grows with the frame and its channels.
    EXPECT_GT(cacheWorkerScratch(6000, 4000, 3), cacheWorkerScratch(6000, 4000, 1));
    EXPECT_GT(cacheWorkerScratch(6000, 4000, 3), uint64_t(6000) * 4000 * 3 * 4);
    EXPECT_EQ(cacheWorkerScratch(0, 4000, 3), 0u);
}

TEST(PlaybackRules, EvictionDropsTheLeastRecentlyUsedByCountAndBudget) {
    const auto bucket = [](int stamp, int64_t bytes) {
        auto b = std::make_shared<ScaleBucket>();
        b->stamp = stamp;
        b->bytes = bytes;
        return b;
    };
    BucketList list = {bucket(3, 10), bucket(1, 10), bucket(4, 10), bucket(2, 10)};
    evictBuckets(list, 10, 1000);  // a fifth would pass four: stamp 1 goes
    ASSERT_EQ(list.size(), 3u);
    for (const auto& b : list) EXPECT_NE(b->stamp, 1);
    evictBuckets(list, 15, 30);  // 30 held + 15 > 30: the two oldest go
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->stamp, 4);
    evictBuckets(list, 100, 30);  // a single bucket larger than the budget empties the list
    EXPECT_TRUE(list.empty());
}

TEST(PlaybackRules, TimelineNoteAndScriptFpsTexts) {
    EXPECT_EQ(timelineText(0, 30, 20.0, QString()), "0.0s / 1.5s  (frame 1/30)");
    EXPECT_EQ(timelineText(11, 48, 24.0, ", p3"), "0.5s / 2.0s  (frame 12/48, p3)");
    PlaybackFrameCache c;
    c.totalFrames = 30;
    c.framesAhead = 12;
    EXPECT_EQ(playbackCacheNoteFor("Playing", c), "Playing  (cached 12/30 frames; the rest render live)");
    c.framesAhead = 30;
    EXPECT_EQ(playbackCacheNoteFor("Playing", c), "Playing");
    c.gpuFrames = true;
    EXPECT_EQ(playbackCacheNoteFor("Playing", c), "Playing  (GPU-accelerated)");
    c.framesAhead = 5;
    EXPECT_EQ(playbackCacheNoteFor("Playing", c), "Playing  (GPU-accelerated; cached 5/30 frames)");
    struct Case {
        const char* script;
        int want;
    } cases[] = {{"path_start x=1 fps=30\n", 30},       {"path_start fps=0", 0},
                 {"path_start fps=300", 0},             {"  path_start fps = 240", 240},
                 {"zoom 2\npath_start fps=12", 12},     {"path_start x=1\npath_start fps=30", 0},
                 {"Path_start fps=30", 0},              {"", 0}};
    for (const Case& k : cases) EXPECT_EQ(scriptFpsOf(QString::fromLatin1(k.script)), k.want) << k.script;
}

TEST(Playback, PlayParallaxMotionFillsTheCacheBehindTheDialogAndPlays) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    BuildWatch watch;
    pw.w().playWiggle()->trigger();
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    EXPECT_EQ(watch.builds, 1);
    const PlaybackFrameCache& cache = pw.w().playback().cache;
    EXPECT_EQ(cache.totalFrames, 30);
    EXPECT_EQ(cache.framesAhead, 30);
    EXPECT_EQ(pw.cachedCount(), 30);
    EXPECT_EQ(cache.frames[0].size(), QSize(96, 64));
    EXPECT_TRUE(pw.w().transport()->isVisibleTo(&pw.w()));
    EXPECT_EQ(pw.w().statusBar()->currentMessage(), "Parallax motion playing...");
    QTimer* anim = pw.w().animationTimer();
    ASSERT_TRUE(anim->isActive());
    EXPECT_EQ(anim->interval(), 1000 / pw.w().parameters().wiggleFps);

    const int renders = pw.w().renderCount();
    fire(anim);
    anim->start();
    EXPECT_EQ(pw.w().preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              cache.frames[0].convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(pw.w().timelineReadout()->text(), "0.0s / 1.5s  (frame 1/30)");
    fire(anim);
    anim->start();
    EXPECT_EQ(pw.w().timeline()->value(), 1);
    EXPECT_EQ(pw.w().timelineReadout()->text(), "0.1s / 1.5s  (frame 2/30)");
    EXPECT_EQ(pw.w().renderCount(), renders);  // frames come from the cache
    pw.w().grab().save(screenshotPath("playing_parallax_motion.png"));

    // A second start with nothing changed reuses the frames.
    pw.w().busyCall([&] { EXPECT_TRUE(pw.w().buildFrameCache(false)); });
    EXPECT_EQ(watch.builds, 1);

    // Parallax loops forever: from the last frame back to the first.
    pw.w().onTimelineSeek(29);
    fire(anim);
    EXPECT_EQ(pw.w().playback().frame, 0);
    QTest::mouseClick(pw.w().transportStop(), Qt::LeftButton);
    EXPECT_FALSE(pw.w().playWiggle()->isChecked());
    EXPECT_FALSE(anim->isActive());
    EXPECT_TRUE(pw.w().playback().cache.frames.empty());
    EXPECT_FALSE(pw.w().transport()->isVisibleTo(&pw.w()));
}

TEST(Playback, WiggleFpsAloneChangesOnlyTheInterval) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    BuildWatch watch;
    pw.w().playWiggle()->trigger();
    const QString key = pw.w().frameCacheKey(false);
    const QString flybyKey = pw.w().frameCacheKey(true);
    pw.w().parameters().wiggleFps = 10;
    // The controls carry the rate into the record at a render.
    pw.w().controls().wiggleFps->setValue(10);
    fire(pw.w().renderTimerObject());
    EXPECT_EQ(pw.w().frameCacheKey(false), key);
    EXPECT_NE(pw.w().frameCacheKey(true), flybyKey);
    EXPECT_EQ(watch.builds, 1);
    EXPECT_EQ(pw.w().animationTimer()->interval(), 100);
    EXPECT_EQ(pw.cachedCount(), 30);
}

TEST(Playback, TinyMemoryRendersEveryFrameLive) {
    PlayWindow pw;
    MemoryAs memory(1000);  // under one 96 x 64 frame
    BuildWatch watch;
    pw.w().playWiggle()->trigger();
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    EXPECT_EQ(pw.w().playback().cache.framesAhead, 0);
    EXPECT_EQ(pw.w().playback().cache.totalFrames, 30);
    EXPECT_EQ(pw.cachedCount(), 0);
    EXPECT_EQ(pw.w().statusBar()->currentMessage(),
              "Parallax motion playing...  (cached 0/30 frames; the rest render live)");
    fire(pw.w().animationTimer());
    const QImage shown = pw.w().preview()->pixmapItem()->pixmap().toImage();
    EXPECT_EQ(shown.size(), QSize(96, 64));
    EXPECT_EQ(pw.cachedCount(), 0);  // the live frame is not stored
}

// With little free memory the build runs fewer workers, and what it holds
// (frames plus every worker's scratch) stays within the share it read.
TEST(Playback, LowMemoryRunsFewerWorkersAndHoldsFramesAndScratchWithinTheShare) {
    PlayWindow pw;
    pw.w().busyCall([&] { pw.w().recomputePlaybackScene(); });
    const int channels = std::max(1, pw.w().working().channels);
    const uint64_t frame = 96u * 64u * 4u;
    const uint64_t scratch = cacheWorkerScratch(96, 64, channels);
    struct Case {
        uint64_t share;
        bool everyFrame;
    } cases[] = {
        {30 * frame + 2 * scratch + scratch / 2, true},  // every frame, two workers
        {10 * frame + scratch, false},                    // not every frame: one worker
    };
    for (const Case& c : cases) {
        MemoryAs memory(c.share / 80 * 100 + 100);
        std::mutex lock;
        std::set<std::thread::id> threads;
        MainWindow::setPlaybackFrameHook([&](int) {
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        });
        pw.w().parameters().wiggleAmplitude += 0.01f;  // a new key: a fresh build
        bool ok = false;
        pw.w().busyCall([&] { ok = pw.w().buildFrameCache(false); });
        MainWindow::setPlaybackFrameHook(nullptr);
        ASSERT_TRUE(ok);
        const PlaybackFrameCache& cache = pw.w().playback().cache;
        EXPECT_EQ(cache.framesAhead == 30, c.everyFrame) << cache.framesAhead;
        EXPECT_GT(cache.framesAhead, 0);
        EXPECT_EQ(pw.cachedCount(), cache.framesAhead);
        EXPECT_GE(cache.workers, 1);
        EXPECT_LE(cache.workers, c.everyFrame ? 2 : 1);
        if (hardwareThreads() >= 2 && c.everyFrame) EXPECT_EQ(cache.workers, 2);
        EXPECT_LE(int(threads.size()), cache.workers);
        EXPECT_LE(uint64_t(cache.framesAhead) * frame + uint64_t(cache.workers) * scratch, cache.budget);
        EXPECT_GE(cache.budget, c.share);
    }
}

TEST(PlaybackRules, ShownFrameSizeFitsTheViewportAndNeverEnlarges) {
    struct Case {
        QSize frame, viewport, want;
    } cases[] = {
        {{6000, 4000}, {1200, 900}, {1200, 800}},
        {{6000, 4000}, {1600, 600}, {900, 600}},
        {{1601, 1397}, {1601, 1397}, {}},  // fits as it is: kept
        {{96, 64}, {900, 600}, {}},
        {{6000, 4000}, {}, {}},
        {{}, {900, 600}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(shownFrameSize(c.frame, c.viewport), c.want) << c.frame.width();
}

// 2.5D preview frames: the flyby frame fitted into the viewport when it is
// larger, at a fixed scale below 1 the scaled scene's frame instead; and
// the 15 % a resize must move the kept scale by.
TEST(PlaybackRules, FlybyPreviewFramesFollowTheViewportUnlessTheScaleIsFixed) {
    struct Case {
        QSize depth;
        int frameW, frameH;
        double fixed;
        QSize viewport, want;
    } cases[] = {
        {{6000, 4000}, 0, 0, 0.0, {1400, 900}, {1350, 900}},
        {{6000, 4000}, 3000, 2000, 0.0, {1400, 900}, {1350, 900}},  // the frame size is what is fitted
        {{6000, 4000}, 0, 0, 0.0, {}, {6000, 4000}},                  // nothing to show in
        {{96, 64}, 0, 0, 0.0, {900, 600}, {96, 64}},                   // fits as it is
        {{96, 64}, 0, 0, 0.1, {900, 600}, {10, 6}},
        {{6000, 4000}, 3000, 2000, 0.5, {1400, 900}, {1500, 1000}},  // a fixed scale keeps its size
        {{6000, 4000}, 0, 0, 1.0, {1400, 900}, {6000, 4000}},
        {{}, 0, 0, 0.0, {1400, 900}, {}},
    };
    for (const Case& c : cases) {
        qve::QVParams params;
        params.flybyFrameW = c.frameW;
        params.flybyFrameH = c.frameH;
        EXPECT_EQ(flybyPreviewFrameSize(c.depth, params, c.fixed, c.viewport), c.want)
            << c.depth.width() << " fixed " << c.fixed << " frame " << c.frameW;
    }
    struct Move {
        double kept, now;
        bool rebuild;
    } moves[] = {{1.0, 1.15, false}, {1.0, 1.16, true}, {1.0, 0.84, true}, {0.5, 0.56, false}, {0.5, 0.42, true}};
    for (const Move& m : moves) EXPECT_EQ(resizeCallsForRebuild(m.kept, m.now), m.rebuild) << m.kept << " " << m.now;
}

// Parallax frames of a photograph larger than the preview are kept at the
// size the preview shows them, so a tick hands the view a ready picture;
// the frames are the full renders scaled, and they take less memory.
TEST(Playback, ParallaxFramesAreKeptAtTheSizeThePreviewShows) {
    PlayWindow pw(true, 1200, 800);
    MemoryAs memory(uint64_t(8) << 30);
    pw.w().resize(800, 600);
    pw.w().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pw.w()));
    pw.w().playWiggle()->trigger();
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    const PlaybackFrameCache& cache = pw.w().playback().cache;
    const QSize viewport = pw.w().preview()->viewport()->size() * pw.w().preview()->devicePixelRatioF();
    ASSERT_TRUE(cache.shownSize.isValid());
    EXPECT_LE(cache.shownSize.width(), viewport.width());
    EXPECT_LE(cache.shownSize.height(), viewport.height());
    EXPECT_TRUE(cache.shownSize.width() == viewport.width() || cache.shownSize.height() == viewport.height());
    EXPECT_NEAR(double(cache.shownSize.width()) / cache.shownSize.height(), 1.5, 0.01);
    ASSERT_EQ(pw.cachedCount(), 30);
    for (const QImage& f : cache.frames) EXPECT_EQ(f.size(), cache.shownSize);

    // A cached frame is the live render of that frame, both at the shown size.
    EXPECT_EQ(cache.frames[3].convertToFormat(QImage::Format_RGB32),
              pw.w().renderPlaybackFrame(3).convertToFormat(QImage::Format_RGB32));
    fire(pw.w().animationTimer());
    const QImage shown = pw.w().preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, cache.frames[0].convertToFormat(QImage::Format_RGB32));
    pw.w().grab().save(screenshotPath("parallax_at_shown_size.png"));

    // Frames rendered live (no memory for any) come at the same size.
    pw.w().playWiggle()->trigger();
    MemoryAs none(1000);
    pw.w().playWiggle()->trigger();
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    ASSERT_EQ(pw.cachedCount(), 0);
    fire(pw.w().animationTimer());
    EXPECT_EQ(pw.w().preview()->pixmapItem()->pixmap().size(), cache.shownSize);
}

TEST(Playback, CancelEmptiesTheCacheAndSwitchesThePlayActionOff) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    BuildWatch watch;
    watch.also = [](QDialog* dialog, int, int) {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Cancel") QTest::mouseClick(b, Qt::LeftButton);
    };
    MainWindow::setPlaybackFrameHook([](int) {});
    pw.w().playWiggle()->trigger();
    MainWindow::setPlaybackFrameHook(nullptr);
    EXPECT_GE(watch.passes, 1);
    EXPECT_FALSE(pw.w().playWiggle()->isChecked());
    EXPECT_TRUE(pw.w().playback().cache.frames.empty());
    EXPECT_EQ(pw.w().playback().cache.totalFrames, 0);
    EXPECT_EQ(pw.w().playback().cache.framesAhead, 0);
    EXPECT_EQ(pw.w().statusBar()->currentMessage(), "Playback canceled.");
    EXPECT_FALSE(pw.w().animationTimer()->isActive());
    pw.w().onAnimTick();  // no frames: nothing happens
    pw.w().onTimelineSeek(3);
    EXPECT_EQ(pw.w().playback().frame, 0);
}

TEST(Playback, AThrowingFrameLeavesItsSlotNullAndRendersLive) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    MainWindow::setPlaybackFrameHook([](int i) {
        if (i == 3) throw std::runtime_error("frame failed");
    });
    pw.w().playWiggle()->trigger();
    MainWindow::setPlaybackFrameHook(nullptr);
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    EXPECT_TRUE(pw.w().playback().cache.frames[3].isNull());
    EXPECT_EQ(pw.cachedCount(), 29);
    pw.w().onTimelineSeek(3);
    const QImage live = pw.w().renderPlaybackFrame(3);
    ASSERT_FALSE(live.isNull());
    EXPECT_EQ(pw.w().preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              live.convertToFormat(QImage::Format_RGB32));
}

TEST(Playback, PauseResumeAndSeekClamping) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    pw.w().playWiggle()->trigger();
    QToolButton* pause = pw.w().transportPause();
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->toolTip(), "Resume");
    EXPECT_FALSE(pw.w().animationTimer()->isActive());
    EXPECT_EQ(pw.w().statusBar()->currentMessage(), "Paused.");
    // The transport bar says so too, and goes back on resume.
    QLabel* what = nullptr;
    for (QLabel* l : pause->parentWidget()->findChildren<QLabel*>())
        if (l->text().contains(QStringLiteral("parallax motion"), Qt::CaseInsensitive)) what = l;
    ASSERT_NE(what, nullptr);
    EXPECT_TRUE(what->text().startsWith(QStringLiteral("Paused: "))) << what->text().toStdString();
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_TRUE(what->text().startsWith(QStringLiteral("Playing: "))) << what->text().toStdString();
    QTest::mouseClick(pause, Qt::LeftButton);
    struct Case {
        int ask, want;
    } cases[] = {{-5, 0}, {0, 0}, {17, 17}, {29, 29}, {999, 29}};
    for (const Case& c : cases) {
        pw.w().onTimelineSeek(c.ask);
        EXPECT_EQ(pw.w().playback().frame, c.want) << c.ask;
        EXPECT_EQ(pw.w().timeline()->value(), c.want);
    }
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->toolTip(), "Pause");
    EXPECT_TRUE(pw.w().animationTimer()->isActive());
    EXPECT_EQ(pw.w().statusBar()->currentMessage(), "Playing...");
    // Dragging the slider seeks too.
    pw.w().timeline()->setValue(5);
    EXPECT_EQ(pw.w().playback().frame, 5);
}

TEST(Playback, AFlybyWithoutLoopStopsAfterItsLastFrame) {
    PlayWindow pw(false);
    MemoryAs memory(uint64_t(8) << 30);
    pw.w().playFlyby()->trigger();
    ASSERT_TRUE(pw.w().playFlyby()->isChecked());
    const int n = int(pw.w().playback().cache.frames.size());
    ASSERT_EQ(n, pw.w().parameters().wiggleFrames);  // the circular fallback
    EXPECT_EQ(pw.w().statusBar()->currentMessage(), "Flyby playing...");
    pw.w().onTimelineSeek(n / 2);
    pw.w().preview()->pixmapItem()->pixmap().save(screenshotPath("flyby_frame.png"));
    pw.w().onTimelineSeek(n - 2);
    QTimer* anim = pw.w().animationTimer();
    fire(anim);
    anim->start();
    EXPECT_TRUE(pw.w().playFlyby()->isChecked());
    fire(anim);
    EXPECT_FALSE(pw.w().playFlyby()->isChecked());
    EXPECT_TRUE(pw.w().playback().cache.key.isEmpty());  // the scaled scene went with it
}

TEST(Playback, ARebuildAskedForDuringABuildWaitsAndRunsOnce) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    BuildWatch watch;
    bool asked = false;
    watch.also = [&](QDialog*, int, int) {
        if (asked) return;
        asked = true;
        // What the resize timer or a render timer would do from the pump.
        {
            const QSignalBlocker quiet(pw.w().controls().wiggleFrames);
            pw.w().controls().wiggleFrames->setValue(12);
        }
        pw.w().syncParamsFromUi();
        EXPECT_TRUE(pw.w().buildFrameCache(false));
        pw.w().refreshPlayback();
    };
    pw.w().playWiggle()->trigger();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    // The outer build finished with its 30 frames, then the deferred one ran
    // once for the new count.
    EXPECT_EQ(watch.builds, 2);
    EXPECT_EQ(pw.w().playback().cache.totalFrames, 12);
    EXPECT_EQ(pw.cachedCount(), 12);
    EXPECT_FALSE(pw.w().playback().building);
}

// At a fixed 10 % preview scale a 96 x 64 scene gives 10 x 6 frames; each
// frame is drawn from the coarsest quarter-octave rung whose view still
// holds 10 pixels across: 0.1042 of the scene times the zoom, rounded up.
TEST(Playback, APlanKeepsItsBucketsAliveBeyondTheFourTheCacheHolds) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    setFlybyScalePercent(10);
    pw.w().recomputePlaybackScene();
    std::vector<FlybyFrame>& frames = pw.w().activeFlybyFrames();
    frames.clear();
    for (double zoom : {1.0, 2.0, 4.0, 8.0, 16.0, 3.0}) {
        FlybyFrame f;
        f.x = 48;
        f.y = 32;
        f.zoom = zoom;
        frames.push_back(f);
    }
    EXPECT_EQ(pw.w().previewFlybyFrameSize(), QSize(10, 6));
    const std::vector<double> want = {std::exp2(-3.25), std::exp2(-2.25), std::exp2(-1.25),
                                      std::exp2(-0.25), 1.0,              std::exp2(-1.5)};
    const auto plan = pw.w().planZoomBuckets(6);
    ASSERT_EQ(plan.size(), 6u);
    for (size_t i = 0; i < plan.size(); ++i) {
        ASSERT_TRUE(plan[i]);
        EXPECT_DOUBLE_EQ(plan[i]->scale, want[i]) << i;
        EXPECT_EQ(plan[i]->frames.size(), frames.size());
    }
    EXPECT_LE(pw.w().playback().buckets.size(), 4u);  // the smallest went from the cache, not from the plan
    EXPECT_EQ(plan[0]->depth.width, 10);
    EXPECT_EQ(plan[4]->depth.width, 96);

    // Frames that never zoom share one source; a new document erases the
    // buckets.
    for (FlybyFrame& f : frames) f.zoom = 1.0;
    const auto flat = pw.w().planZoomBuckets(6);
    ASSERT_EQ(flat.size(), 6u);
    for (const auto& b : flat) EXPECT_EQ(b, flat[0]);
    EXPECT_DOUBLE_EQ(flat[0]->scale, want[0]);
    Dialogs::ScriptedAnswerer answers;
    pw.w().newDocument();
    EXPECT_TRUE(pw.w().playback().buckets.empty());
}

// A bucket is made from the working image, the depth and the stars as
// they were: after any of them changed, the same scale is made afresh.
TEST(Playback, ABucketOfOtherInputsIsNeverHandedOutAgain) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    pw.w().recomputePlaybackScene();
    const auto first = pw.w().bucketForScale(0.5);
    ASSERT_TRUE(first);
    EXPECT_EQ(pw.w().bucketForScale(0.5), first);  // the same inputs: a hit
    const QString key = pw.w().currentDepthCacheKey();
    pw.w().setCurrentDepthCacheKey(key + QStringLiteral("|other"));
    const auto second = pw.w().bucketForScale(0.5);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(pw.w().playback().buckets.size(), 1u);  // the stale one went
    EXPECT_EQ(pw.w().bucketForScale(0.5), second);
    pw.w().setCurrentDepthCacheKey(key);
}

// The workers render a zooming flyby from its planned buckets while the GUI
// thread, pumping the progress loop, asks for a nested rebuild and looks
// buckets up through the event loop (as the live view does), evicting some
// and refreshing the programs of the planned ones. Run under
// ThreadSanitizer by test.sh; here it checks the outcome.
TEST(Playback, ANestedRebuildAndBucketLookupsDuringAThreadedBuild) {
    PlayWindow pw;
    MemoryAs memory(uint64_t(8) << 30);
    setFlybyScalePercent(10);
    pw.w().recomputePlaybackScene();
    std::vector<FlybyFrame>& frames = pw.w().activeFlybyFrames();
    frames.clear();
    for (int i = 0; i < 24; ++i) {
        FlybyFrame f;
        f.x = 40 + i % 8;
        f.y = 32;
        f.zoom = double(1 << (i % 5));
        frames.push_back(f);
    }
    ASSERT_GE(pw.w().planZoomBuckets(24).size(), 4u);

    // Workers hold their first frame until the GUI thread is busy with the
    // lookups, so that both run at once.
    std::atomic<bool> lookingUp{false};
    MainWindow::setPlaybackFrameHook([&](int) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!lookingUp.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
    BuildWatch watch;
    int lookups = 0;
    bool asked = false;
    watch.also = [&](QDialog*, int, int) {
        if (asked) return;
        asked = true;
        EXPECT_TRUE(pw.w().buildFrameCache(true));  // deferred: the build is running
        QMetaObject::invokeMethod(
            &pw.w(),
            [&] {
                lookingUp = true;
                for (double scale : {0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1.0, 0.1, 0.2}) {
                    if (pw.w().bucketForScale(scale)) ++lookups;
                }
            },
            Qt::QueuedConnection);
    };
    bool built = false;
    pw.w().busyCall([&] { built = pw.w().buildFrameCache(true); });
    MainWindow::setPlaybackFrameHook(nullptr);
    EXPECT_TRUE(built);
    EXPECT_FALSE(pw.w().playback().rebuildPending);
    ASSERT_TRUE(asked);
    EXPECT_EQ(lookups, 10);
    EXPECT_TRUE(lookingUp.load());
    EXPECT_FALSE(pw.w().playback().building);
    EXPECT_LE(pw.w().playback().buckets.size(), 4u);
    EXPECT_EQ(pw.cachedCount(), 24);
    EXPECT_EQ(pw.w().playback().cache.totalFrames, 24);
}

TEST(Playback, ThePreviewScaleSettingAndTheAutomaticScale) {
    PlayWindow pw;
    struct Case {
        int stored;
        double want;
    } cases[] = {{5, 0.1}, {150, 1.0}, {40, 0.4}};
    for (const Case& c : cases) {
        setFlybyScalePercent(c.stored);
        EXPECT_DOUBLE_EQ(pw.w().flybyPreviewScale(), c.want) << c.stored;
    }
    setFlybyScalePercent(0);
    const QSize vp = pw.w().preview()->viewport()->size();
    EXPECT_DOUBLE_EQ(pw.w().flybyPreviewScale(), automaticPreviewScale(96, 64, vp.width(), vp.height()));
}

}  // namespace

namespace {

TEST(Playback, APreviewResizeRebuildsOnlyWhenTheAutomaticScaleMovedEnough) {
    PlayWindow pw(true, 600, 400);
    MemoryAs memory(uint64_t(8) << 30);
    pw.w().show();
    BuildWatch watch;
    pw.w().playFlyby()->trigger();
    ASSERT_TRUE(pw.w().playFlyby()->isChecked());
    ASSERT_EQ(watch.builds, 1);
    ASSERT_DOUBLE_EQ(pw.w().playback().cache.previewScale, 1.0);  // the viewport shows it at half size or more
    pw.w().onPreviewViewResized();
    QTimer* timer = pw.w().resizeRebuildTimerObject();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 500);
    fire(timer);  // the same viewport: the scale did not move
    EXPECT_EQ(watch.builds, 1);

    // A fixed percentage never rebuilds on resize.
    setFlybyScalePercent(50);
    pw.w().onPreviewViewResized();
    EXPECT_FALSE(timer->isActive());
    setFlybyScalePercent(0);

    // A much smaller viewport moves the scale by more than 15 %: one
    // rebuild, in place.
    pw.w().onTimelineSeek(4);
    pw.w().preview()->resize(150, 130);
    const double now = pw.w().flybyPreviewScale();
    ASSERT_LT(now, 0.85);
    pw.w().onPreviewViewResized();
    fire(timer);
    EXPECT_EQ(watch.builds, 2);
    EXPECT_DOUBLE_EQ(pw.w().playback().cache.previewScale, now);
    EXPECT_EQ(pw.w().playback().frame, 4);
    // The frames come at the size the smaller view shows.
    const PlaybackFrameCache& cache = pw.w().playback().cache;
    EXPECT_EQ(cache.shownSize, pw.w().previewFlybyFrameSize());
    EXPECT_LT(cache.shownSize.width(), 600);
    for (const QImage& frame : cache.frames) EXPECT_EQ(frame.size(), cache.shownSize);
}

// Parallax frames are kept at the shown size, so the real window resized
// while they play gets frames at its new size from the same single-shot
// rebuild as the flyby's; a resize by a few per cent keeps them.
TEST(Playback, AResizedWindowGetsParallaxFramesAtItsNewShownSize) {
    PlayWindow pw(true, 1200, 800);
    MemoryAs memory(uint64_t(8) << 30);
    pw.w().resize(800, 600);
    pw.w().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pw.w()));
    BuildWatch watch;
    pw.w().playWiggle()->trigger();
    ASSERT_TRUE(pw.w().playWiggle()->isChecked());
    ASSERT_EQ(watch.builds, 1);
    const PlaybackFrameCache& cache = pw.w().playback().cache;
    const QSize before = cache.shownSize;
    ASSERT_TRUE(before.isValid());

    struct Step {
        QSize window;
        bool rebuilt;
    } steps[] = {{{1300, 950}, true}, {{1310, 955}, false}, {{800, 600}, true}};
    int builds = watch.builds;
    for (const Step& step : steps) {
        const QSize kept = cache.shownSize;
        pw.w().resize(step.window);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTimer* timer = pw.w().resizeRebuildTimerObject();
        ASSERT_TRUE(timer);
        EXPECT_TRUE(timer->isActive()) << step.window.width();
        fire(timer);
        timer->stop();
        builds += step.rebuilt ? 1 : 0;
        EXPECT_EQ(watch.builds, builds) << step.window.width();
        const QSize now = pw.w().shownPlaybackSize();
        if (step.rebuilt) {
            EXPECT_NE(now, kept) << step.window.width();
            EXPECT_EQ(cache.shownSize, now) << step.window.width();
        } else {
            EXPECT_EQ(cache.shownSize, kept);
            EXPECT_LE(std::abs(double(now.width()) / kept.width() - 1.0), 0.15);
        }
        ASSERT_EQ(pw.cachedCount(), 30);
        for (const QImage& f : cache.frames) EXPECT_EQ(f.size(), cache.shownSize);
        if (step.window.width() == 1300) pw.w().grab().save(screenshotPath("parallax_after_resize.png"));
    }
    EXPECT_EQ(cache.shownSize, before);  // back at the first size
}

// A flyby's preview frames are drawn at the size shown from sources reduced
// to each frame's density, yet look as the full-size frame scaled down to
// that size does: zoomed and panned frames of a star field, at the edges
// too, stay within a few levels of an 8-bit pixel on average and never
// lose a star.
TEST(Playback, FlybyPreviewFramesMatchFullSizeFramesScaledToTheShownSize) {
    clearSettings();
    QTemporaryDir dir;
    const int W = 1500, H = 1000;
    const qve::Image field = mwtest::starField(W, H, 3, mwtest::latticeStars(W, H, 30, 20));
    MemoryAs memory(uint64_t(8) << 30);
    MainWindow window;
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writeFieldPng(dir, "field.png", field));
    }
    window.playFlyby()->trigger();
    ASSERT_TRUE(window.playFlyby()->isChecked());
    struct Pose {
        double x, y, zoom, phase;
    } poses[] = {{750, 500, 1.0, 0.0}, {700, 480, 1.3, 0.8}, {900, 400, 1.9, 1.6},
                 {300, 260, 2.6, 2.4}, {1400, 900, 3.4, 3.1}, {10, 990, 5.0, 4.0}};
    std::vector<FlybyFrame>& frames = window.activeFlybyFrames();
    frames.clear();
    for (const Pose& p : poses) {
        FlybyFrame f;
        f.x = p.x;
        f.y = p.y;
        f.zoom = p.zoom;
        f.phase = p.phase;
        frames.push_back(f);
    }
    bool built = false;
    window.busyCall([&] { built = window.buildFrameCache(true); });
    ASSERT_TRUE(built);
    const PlaybackFrameCache& cache = window.playback().cache;
    const QSize shown = window.shownPlaybackSize();
    ASSERT_TRUE(shown.isValid());
    EXPECT_EQ(cache.shownSize, shown);  // the flyby frame is the whole scene here
    ASSERT_EQ(cache.frames.size(), frames.size());

    const qve::Image& depth = window.depthImage();
    const std::vector<qve::Star>& stars = window.starList();
    std::set<double> scales;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(cache.frames[i].size(), shown) << i;
        scales.insert(previewSourceScale(frames[i], window.parameters(), depth.width, depth.height, shown));
        qve::Image full, reference;
        qve::renderFlybyFrame(window.working(), depth, frames[i], ongoingWiggle(),
                              window.playback().sceneConvergence, window.parameters(), full,
                              stars.empty() ? nullptr : &stars, nullptr, nullptr, 0.0, W, H);
        qve::resizeImage(full, shown.width(), shown.height(), reference);
        const qve::Image preview = qve::fromQImage(cache.frames[i]);
        ASSERT_EQ(preview.width, reference.width);
        double sum = 0.0, worst = 0.0, brightest[2] = {0.0, 0.0};
        for (int c = 0; c < 3; ++c)
            for (size_t k = 0; k < reference.planeSize(); ++k) {
                const double a = std::clamp(double(reference.plane(c)[k]), 0.0, 1.0), b = preview.plane(c)[k];
                sum += std::abs(a - b);
                worst = std::max(worst, std::abs(a - b));
                brightest[0] = std::max(brightest[0], a);
                brightest[1] = std::max(brightest[1], b);
            }
        const double mean = sum / double(3 * reference.planeSize());
        EXPECT_LT(mean, 3.0 / 255.0) << "frame " << i << " zoom " << frames[i].zoom;
        EXPECT_GT(brightest[1], 0.7 * brightest[0]) << "frame " << i;
    }
    EXPECT_GE(scales.size(), 4u);  // the frames came from several reduced sources
    EXPECT_LT(*scales.begin(), 1.0);
    window.onTimelineSeek(3);
    window.grab().save(screenshotPath("flyby_preview_at_shown_size.png"));
}

}  // namespace
