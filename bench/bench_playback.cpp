// The playback frame cache of a 6000 x 4000 scene: 30 parallax frames filled
// by the workers behind the progress dialog, beside the same frames rendered
// one after another on one thread (the reference); a 2.5D flyby at the
// automatic preview scale; one bucket build; one live frame; and the frames
// of a 3D flight (GPU with CPU workers where OpenGL exists, else the CPU).
// The cache's peak memory: the share it may hold (frames plus each worker's
// scratch) against the measured growth of the peak resident memory, for 30
// and 60 frames with the free memory read as at most 5 GiB; beside it the
// measured scratch of one worker against the estimate the share counts.
// Parallax playback from a full cache: one timer tick (frame handed to the
// view and painted) at 6000 x 4000 beside the 1601 x 1397 case, against the
// 50 ms a 20 fps timer allows.
// Counters give frames per second. Runs offscreen unless told otherwise.
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/xisf_fixture.h"
#include "engine/stereo_frames.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/main_window.h"
#include "mainwindow/playback_cache.h"
#include "app/preview_view.h"
#include "tests/mainwindow/star_field.h"
#include "bench/qt_bench_main.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QTemporaryDir>

#include <QFile>

#include <algorithm>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Scene {
    QTemporaryDir dir;
    std::string field;
    Scene() {
        const qve::Image with =
            mwtest::starField(kWidth, kHeight, 3, mwtest::latticeStars(kWidth, kHeight, 60, 40));
        field = dir.path().toStdString() + "/field.xisf";
        qvbench::writeShuffledZstdXisf(with, field);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

struct OpenWindow {
    MainWindow window;
    OpenWindow() {
        window.resize(1400, 900);
        window.show();
        Dialogs::ScriptedAnswerer quiet;
        window.loadImageFromPath(QString::fromStdString(scene().field));
        window.busyCall([this] { window.recomputePlaybackScene(); });
    }
};

OpenWindow& open() {
    // Left to the process end on purpose: a window destroyed after the
    // application object (a static's destructor) would crash the run.
    static OpenWindow* w = std::make_unique<OpenWindow>().release();
    return *w;
}

// A fresh build every pass: the generation token of the key changes with a
// parameter nudge, so the cache is never reused.
void nudge(MainWindow& w, int pass) { w.parameters().wiggleAmplitude = 3.0f + 0.001f * float(pass % 7 + 1); }

void BM_ParallaxCacheFill(benchmark::State& state) {
    MainWindow& w = open().window;
    int pass = 0;
    for (auto _ : state) {
        nudge(w, ++pass);
        w.busyCall([&] { benchmark::DoNotOptimize(w.buildFrameCache(false)); });
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * w.playback().cache.framesAhead, benchmark::Counter::kIsRate);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ParallaxCacheFill, ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime());

void BM_ParallaxFramesOneThreadReference(benchmark::State& state) {
    MainWindow& w = open().window;
    const qve::QVParams params = w.parameters();
    qve::Image out;
    for (auto _ : state)
        for (int i = 0; i < 30; ++i)
            qve::renderWiggleFrame(w.working(), w.depthImage(), i, 30, double(params.wiggleAmplitude), 0.5, params,
                                   out, &w.starList(), nullptr, nullptr, 0.0);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 30, benchmark::Counter::kIsRate);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ParallaxFramesOneThreadReference,
                          ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime());

// Resident memory from /proc/self/status in bytes ("VmRSS:", "VmHWM:").
uint64_t statusBytes(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field)) {
            QByteArray v = line.mid(int(qstrlen(field))).trimmed();
            if (v.endsWith(" kB")) v.chop(3);
            return v.trimmed().toULongLong() * 1024u;
        }
    return 0;
}
// Starts a new peak: the kernel sets VmHWM back to the resident size.
void resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly)) file.write("5");
}

uint64_t readFree = 0;
uint64_t injectedFree() { return readFree; }

// The share of memory a cache build may hold, against what it held: the
// growth of the peak resident size over the size before the build.
void BM_ParallaxCachePeakMemory(benchmark::State& state) {
    MainWindow& w = open().window;
    const int frames = int(state.range(0));
    const int before = w.parameters().wiggleFrames;
    w.parameters().wiggleFrames = frames;
    setMemAvailableReader(nullptr);
    const uint64_t cap = uint64_t(5) << 30;
    const uint64_t free = std::min(effectiveFreeMemory(), cap);
    uint64_t growth = 0, share = 0;
    int workers = 0, ahead = 0, pass = 0;
    for (auto _ : state) {
        // Frames of the last build released first, so they do not count.
        readFree = 1000;
        setMemAvailableReader(&injectedFree);
        nudge(w, ++pass);
        w.busyCall([&] { w.buildFrameCache(false); });
        readFree = free;
        nudge(w, ++pass);
        resetPeak();
        const uint64_t base = statusBytes("VmRSS:");
        w.busyCall([&] { benchmark::DoNotOptimize(w.buildFrameCache(false)); });
        growth = std::max(growth, statusBytes("VmHWM:") - base);
        share = w.playback().cache.budget;
        workers = w.playback().cache.workers;
        ahead = w.playback().cache.framesAhead;
    }
    // Release the frames before the next run.
    readFree = 1000;
    nudge(w, ++pass);
    w.busyCall([&] { w.buildFrameCache(false); });
    setMemAvailableReader(nullptr);
    w.parameters().wiggleFrames = before;
    state.counters["free_MB"] = double(free) / 1048576.0;
    state.counters["budget_MB"] = double(share) / 1048576.0;
    state.counters["peak_growth_MB"] = double(growth) / 1048576.0;
    state.counters["peak_over_budget"] = share > 0 ? double(growth) / double(share) : 0.0;
    state.counters["workers"] = workers;
    state.counters["frames_ahead"] = ahead;
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ParallaxCachePeakMemory,
                          ->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime());

// Reference: what one worker really holds while it renders and converts a
// full-size frame on a fresh thread, against the estimate the share counts.
void BM_CacheWorkerScratchMeasured(benchmark::State& state) {
    MainWindow& w = open().window;
    const qve::QVParams params = w.parameters();
    uint64_t growth = 0;
    for (auto _ : state) {
        resetPeak();
        const uint64_t base = statusBytes("VmRSS:");
        std::thread worker([&] {
            qve::Image out;
            qve::renderWiggleFrame(w.working(), w.depthImage(), 3, 30, double(params.wiggleAmplitude), 0.5, params,
                                   out, &w.starList(), nullptr, nullptr, 0.0);
            const QImage frame = qve::toQImage(out);
            benchmark::DoNotOptimize(frame.constBits());
        });
        worker.join();
        growth = std::max(growth, statusBytes("VmHWM:") - base);
    }
    const uint64_t estimate =
        cacheWorkerScratch(w.working().width, w.working().height, std::max(1, w.working().channels));
    state.counters["measured_MB"] = double(growth) / 1048576.0;
    state.counters["estimate_MB"] = double(estimate) / 1048576.0;
}
QV_BENCHMARK_EACH_FLAVOUR(BM_CacheWorkerScratchMeasured, ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime());

struct SmallScene {
    QTemporaryDir dir;
    std::string field;
    SmallScene() {
        const qve::Image with = mwtest::starField(1601, 1397, 3, mwtest::latticeStars(1601, 1397, 30, 26));
        field = dir.path().toStdString() + "/small.xisf";
        qvbench::writeShuffledZstdXisf(with, field);
    }
};

MainWindow& smallWindow() {
    static SmallScene scene;
    static MainWindow* w = [] {
        auto* window = std::make_unique<MainWindow>().release();
        window->resize(1400, 900);
        window->show();
        Dialogs::ScriptedAnswerer quiet;
        window->loadImageFromPath(QString::fromStdString(scene.field));
        window->busyCall([window] { window->recomputePlaybackScene(); });
        return window;
    }();
    return *w;
}

// One tick of parallax playback with every frame cached: the frame shown
// and painted. The timer runs at 1000 / wiggleFps ms.
void BM_ParallaxPlaybackTick(benchmark::State& state) {
    MainWindow& w = state.range(0) == 6000 ? open().window : smallWindow();
    setMemAvailableReader(nullptr);
    const bool was = w.playWiggle()->isChecked();
    if (!was) w.playWiggle()->trigger();
    w.animationTimer()->stop();  // ticks come from the benchmark
    QApplication::processEvents();
    for (auto _ : state) {
        w.onAnimTick();
        w.preview()->viewport()->repaint();
    }
    const int interval = std::max(1, 1000 / std::max(1, int(w.parameters().wiggleFps)));
    state.counters["cached"] = w.playback().cache.framesAhead;
    state.counters["frame_px"] = w.playback().cache.shownSize.isValid()
                                     ? double(w.playback().cache.shownSize.width())
                                     : double(w.working().width);
    state.counters["timer_ms"] = interval;
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    w.playWiggle()->trigger();  // stop: frames released
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ParallaxPlaybackTick,
                          ->Arg(6000)->Arg(1601)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime());

// Reference: handing the view a full-size 6000 x 4000 frame per tick, as
// playback did before its frames were kept at the shown size.
void BM_FullSizeFrameToViewReference(benchmark::State& state) {
    MainWindow& w = open().window;
    QImage frames[2] = {QImage(6000, 4000, QImage::Format_RGB32), QImage(6000, 4000, QImage::Format_RGB32)};
    frames[0].fill(0xff202830u);
    frames[1].fill(0xff302820u);
    int i = 0;
    for (auto _ : state) {
        w.preview()->setImage(frames[++i & 1]);
        w.preview()->viewport()->repaint();
    }
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    w.renderNow();
}
BENCHMARK(BM_FullSizeFrameToViewReference)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_FlybyCacheFillAutomaticScale(benchmark::State& state) {
    MainWindow& w = open().window;
    w.busyCall([&] { w.rebuildFlybyProgram(); });
    int pass = 0;
    for (auto _ : state) {
        nudge(w, ++pass);
        w.busyCall([&] { benchmark::DoNotOptimize(w.buildFrameCache(true)); });
    }
    state.counters["scale"] = w.playback().cache.previewScale;
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * w.playback().cache.framesAhead, benchmark::Counter::kIsRate);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_FlybyCacheFillAutomaticScale, ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime());

void BM_OneBucketBuild(benchmark::State& state) {
    MainWindow& w = open().window;
    int pass = 0;
    for (auto _ : state) {
        // A new scale each pass misses the cache and builds.
        benchmark::DoNotOptimize(w.bucketForScale(0.5 + 0.01 * double(++pass % 40)).get());
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_OneBucketBuild, ->Unit(benchmark::kMillisecond)->Iterations(5));

void BM_OneLiveParallaxFrame(benchmark::State& state) {
    MainWindow& w = open().window;
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(w.renderPlaybackFrame(++i % 30).constBits());
}
QV_BENCHMARK_EACH_FLAVOUR(BM_OneLiveParallaxFrame, ->Unit(benchmark::kMillisecond)->Iterations(3));

void BM_FlightCacheFill(benchmark::State& state) {
    MainWindow& w = open().window;
    w.flybyScriptText() = QStringLiteral(
        "path_start mode=3d fps=24 pos=0,0,-2\nrender width=1280 height=720\n"
        "path_begin\nwaypoint pos=0,0,-1.2 frames=24 ease=linear\npath_end\n");
    w.busyCall([&] { w.rebuildFlybyProgram(); });
    int pass = 0;
    for (auto _ : state) {
        nudge(w, ++pass);
        w.busyCall([&] { benchmark::DoNotOptimize(w.buildFrameCache(true)); });
    }
    state.counters["gpu"] = w.playback().cache.gpuFrames ? 1 : 0;
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * w.playback().cache.framesAhead, benchmark::Counter::kIsRate);
    w.flybyScriptText().clear();
    w.busyCall([&] { w.rebuildFlybyProgram(); });
}
BENCHMARK(BM_FlightCacheFill)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
