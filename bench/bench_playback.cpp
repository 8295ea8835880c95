// The playback frame cache of a 6000 x 4000 scene: 30 parallax frames filled
// by the workers behind the progress dialog, beside the same frames rendered
// one after another on one thread (the reference); a 2.5D flyby at the
// automatic preview scale; one bucket build; one live frame; and the frames
// of a 3D flight (GPU with CPU workers where OpenGL exists, else the CPU).
// Counters give frames per second. Runs offscreen unless told otherwise.
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/xisf_fixture.h"
#include "engine/stereo_frames.h"
#include "mainwindow/main_window.h"
#include "tests/mainwindow/star_field.h"
#include "bench/qt_bench_main.h"

#include <QAction>
#include <QTemporaryDir>

#include <memory>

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
