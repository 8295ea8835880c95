// The main window's parallax-flyby callback of the live view on a 6000 x
// 4000 photograph opened in the window (its own stars and depth), called as
// the live view calls it: a framing at each detail scale (0.125, 0.25, 0.5,
// 1) into a 960 x 640 and a 1920 x 1280 frame, parallax motion on (the
// phase moves every frame), labels off; beside it the same frames drawn
// from the bucket of the detail scale itself, as a full-detail frame is. A scale's bucket is made once
// before the timing, as it stays while the user flies. Aim: 70 ms a frame.
// Beside it, the share that grows with the detail: the renderer's working
// copy of the scaled photograph, made fresh every frame (a copy into new
// memory, as the renderer's own is); and OpenCV's single-thread Gaussian
// blur (sigma 2) of the same photograph's three planes. Runs offscreen.
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/opencv_reference.h"
#include "bench/bench_photo.h"
#include "bench/qt_bench_main.h"
#include "bench/xisf_fixture.h"
#include "engine/image_ops.h"
#include "mainwindow/main_window.h"
#include "windows/live_view_window.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kScales[] = {0.125, 0.25, 0.5, 1.0};
const QSize kFrames[] = {QSize(960, 640), QSize(1920, 1280)};

const BenchPhoto& photo() {
    static const BenchPhoto p(kWidth, kHeight);
    return p;
}

// The photograph opened in a window with the live view open on it; the
// window goes before the application does.
MainWindow& window() {
    static std::unique_ptr<MainWindow> w;
    if (!w) {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/photo.xisf";
        qvbench::writeShuffledZstdXisf(photo().photo, path);
        w = std::make_unique<MainWindow>();
        qAddPostRoutine([] { w.reset(); });
        Dialogs::ScriptedAnswerer quiet;
        w->loadImageFromPath(QString::fromStdString(path));
        w->openLiveViewWindow();
        w->liveViewWindow()->hide();
    }
    return *w;
}

// fullDetail: the road of a full-detail frame, the bucket of the detail
// scale itself (what every frame took before moving frames were drawn at
// the output's density); the reference beside the live road.
void liveFlybyFrames(benchmark::State& state, bool fullDetail) {
    MainWindow& w = window();
    const double scale = kScales[state.range(0)];
    const QSize size = kFrames[state.range(1)];
    LiveViewWindow* live = w.liveViewWindow();
    if (!w.liveFlybyReady(nullptr)) {
        state.SkipWithError("the window has no parallax scene");
        return;
    }
    LiveFlybyCam camera;
    camera.centerX = kWidth / 2.0;
    camera.centerY = kHeight / 2.0;
    camera.amplitude = live->parallaxAmount();
    const qvlabel::Options labels;  // off, as the live view starts
    // The bucket of this scale, as the first frame at it makes it.
    if (w.liveFlybyFrame(camera, size.width(), size.height(), scale, true, labels, fullDetail).isNull()) {
        state.SkipWithError("no frame");
        return;
    }
    for (auto _ : state) {
        camera.phase += live->parallaxSpeed();
        const QImage frame = w.liveFlybyFrame(camera, size.width(), size.height(), scale, true, labels, fullDetail);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["scale"] = scale;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_LiveFlybyFrame(benchmark::State& state) { liveFlybyFrames(state, false); }
void BM_LiveFlybyFrameAtDetailReference(benchmark::State& state) { liveFlybyFrames(state, true); }
QV_BENCHMARK_EACH_FLAVOUR(BM_LiveFlybyFrame, ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
                                                 ->Unit(benchmark::kMillisecond)
                                                 ->UseRealTime()
                                                 ->MinTime(1.0));
QV_BENCHMARK_EACH_FLAVOUR(BM_LiveFlybyFrameAtDetailReference, ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
                                                                  ->Unit(benchmark::kMillisecond)
                                                                  ->UseRealTime()
                                                                  ->MinTime(1.0));

// Detail 1 into a 960 x 640 frame zoomed 2, 4 and 8 times, panned off the
// centre: the live road (the source at the frame's density, only the
// region shown) beside the full-detail road (the whole full-size source).
void liveFlybyZoomed(benchmark::State& state, bool fullDetail) {
    MainWindow& w = window();
    const double zoom = double(state.range(0));
    LiveViewWindow* live = w.liveViewWindow();
    if (!w.liveFlybyReady(nullptr)) {
        state.SkipWithError("the window has no parallax scene");
        return;
    }
    LiveFlybyCam camera;
    camera.centerX = kWidth * 0.62;
    camera.centerY = kHeight * 0.41;
    camera.zoom = zoom;
    camera.amplitude = live->parallaxAmount();
    camera.clampToImage(kWidth, kHeight, 640.0 / 960.0);
    const qvlabel::Options labels;
    if (w.liveFlybyFrame(camera, 960, 640, 1.0, true, labels, fullDetail).isNull()) {
        state.SkipWithError("no frame");
        return;
    }
    for (auto _ : state) {
        camera.phase += live->parallaxSpeed();
        const QImage frame = w.liveFlybyFrame(camera, 960, 640, 1.0, true, labels, fullDetail);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["zoom"] = zoom;
}
void BM_LiveFlybyZoomed(benchmark::State& state) { liveFlybyZoomed(state, false); }
void BM_LiveFlybyZoomedFullDetailReference(benchmark::State& state) { liveFlybyZoomed(state, true); }
QV_BENCHMARK_EACH_FLAVOUR(BM_LiveFlybyZoomed, ->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
                                                  ->UseRealTime()
                                                  ->MinTime(1.0));
QV_BENCHMARK_EACH_FLAVOUR(BM_LiveFlybyZoomedFullDetailReference, ->Arg(2)->Arg(4)->Arg(8)
                                                                     ->Unit(benchmark::kMillisecond)
                                                                     ->UseRealTime()
                                                                     ->MinTime(1.0));

void BM_LiveFlybyShareFreshCopy(benchmark::State& state) {
    const double scale = kScales[state.range(0)];
    qve::Image scaled;
    if (scale < 0.999)
        qve::resizeImage(photo().photo, int(std::lround(kWidth * scale)), int(std::lround(kHeight * scale)), scaled);
    else
        scaled = photo().photo;
    for (auto _ : state) {
        qve::Image view = scaled;
        benchmark::DoNotOptimize(view.samples.data());
        benchmark::ClobberMemory();
    }
    state.counters["scale"] = scale;
}
BENCHMARK(BM_LiveFlybyShareFreshCopy)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

#ifdef QV_HAVE_OPENCV
void BM_OpenCvGaussianBlurReference(benchmark::State& state) {
    qve::Image img = photo().photo;
    for (auto _ : state) {
        openCvBlurPlanes(img, 2.0);
        benchmark::DoNotOptimize(img.samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvGaussianBlurReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
#endif

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
