// Preparing a flyby preview ("Preparing flyby"): the same 300-frame 2.5D
// flyby, panning and zooming in to 2.5 and out again (or, the third
// argument 10, panning at zoom 1), cached for the same preview of a window
// at the same size, from a 6000 x 4000 and from a 1500 x 1000 photograph. The preview shows both at the same size, so the
// preparation should cost about the same: the larger photograph's run
// reports its time over the smaller one's (ratio_to_1500, run after it),
// and the same for the processor time of the whole program
// (cpu_ratio_to_1500), which other work on a shared machine disturbs less.
// The cache runs on 8 processors: the program keeps itself to the first 8
// it may use before the window starts. Run offscreen unless told otherwise.
//   build/bench/bench_flyby_preview
// A shorter flyby: --benchmark_filter=/60/ (60 frames of the same path).
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/qt_bench_main.h"
#include "bench/xisf_fixture.h"
#include "mainwindow/main_window.h"
#include "mainwindow/playback_cache.h"
#include "tests/mainwindow/star_field.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>

namespace {

constexpr int kProcessors = 8;

// One photograph of the given width (3:2), opened in its own window.
struct PhotoWindow {
    QTemporaryDir dir;
    MainWindow window;
    explicit PhotoWindow(int width) {
        const int height = width * 2 / 3;
        const qve::Image photo =
            mwtest::starField(width, height, 3, mwtest::latticeStars(width, height, 60, 40));
        const std::string path = dir.path().toStdString() + "/photo.xisf";
        qvbench::writeShuffledZstdXisf(photo, path);
        window.resize(1800, 1150);
        window.show();
        Dialogs::ScriptedAnswerer quiet;
        window.loadImageFromPath(QString::fromStdString(path));
        window.busyCall([this] { window.recomputePlaybackScene(); });
    }
};

MainWindow& windowFor(int width) {
    // Left to the process end on purpose: a window destroyed after the
    // application object (a static's destructor) would crash the run.
    static std::map<int, PhotoWindow*> windows;
    PhotoWindow*& w = windows[width];
    if (!w) w = std::make_unique<PhotoWindow>(width).release();
    return w->window;
}

// The flyby, in fractions of the photograph so that both sizes fly the same
// path: a slow pan across, zooming from 1 to the peak and back, with its
// sway.
std::vector<FlybyFrame> flyby(int frames, int width, int height, double peak) {
    std::vector<FlybyFrame> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = frames > 1 ? double(i) / double(frames - 1) : 0.0;
        FlybyFrame& f = out[size_t(i)];
        f.x = width * (0.35 + 0.3 * t);
        f.y = height * (0.5 + 0.1 * std::sin(2.0 * std::numbers::pi * t));
        f.zoom = 1.0 + (peak - 1.0) * std::sin(std::numbers::pi * t);
        f.phase = 2.0 * std::numbers::pi * double(i) / 24.0;
        f.waypoint = i == 0 ? 1 : -1;
    }
    return out;
}

// Processor seconds of every thread of the program so far.
double processorSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

struct BuildCost {
    double seconds = 0.0, processor = 0.0;
};
std::map<std::tuple<int, int, int>, BuildCost> smallPhotoCost;  // by (frames, peak, flavour)

void BM_FlybyPreviewPreparation(benchmark::State& state) {
    const int width = int(state.range(0));
    const int frames = int(state.range(1));
    const int peak = int(state.range(2));  // tenths
    MainWindow& w = windowFor(width);
    const qve::Image& depth = w.depthImage();
    int pass = 0;
    BuildCost cost;
    for (auto _ : state) {
        w.activeFlybyFrames() = flyby(frames, depth.width, depth.height, peak / 10.0);
        // A parameter nudge changes the key: every pass builds afresh.
        w.parameters().wiggleAmplitude = 3.0f + 0.001f * float(++pass % 7 + 1);
        const auto start = std::chrono::steady_clock::now();
        const double processorBefore = processorSeconds();
        w.busyCall([&] { benchmark::DoNotOptimize(w.buildFrameCache(true)); });
        cost.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cost.processor += processorSeconds() - processorBefore;
    }
    const PlaybackFrameCache& cache = w.playback().cache;
    const QImage* first = cache.frames.empty() ? nullptr : &cache.frames.front();
    const auto key = std::make_tuple(frames, peak, int(qve::simdFlavour()));
    if (width == 1500) {
        smallPhotoCost[key] = cost;
    } else if (smallPhotoCost.count(key)) {
        state.counters["ratio_to_1500"] = cost.seconds / smallPhotoCost[key].seconds;
        state.counters["cpu_ratio_to_1500"] = cost.processor / smallPhotoCost[key].processor;
    }
    state.counters["cpu_s"] = cost.processor / double(std::max<int64_t>(1, state.iterations()));
    state.counters["workers"] = cache.workers;
    state.counters["cached"] = cache.framesAhead;
    state.counters["frame_w"] = first ? first->width() : 0;
    state.counters["frame_h"] = first ? first->height() : 0;
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * cache.framesAhead, benchmark::Counter::kIsRate);
    // Frames and buckets released before the next photograph's run.
    w.activeFlybyFrames().clear();
    w.clearScaledScene();
}
QV_BENCHMARK_EACH_FLAVOUR(BM_FlybyPreviewPreparation,
                          ->Args({1500, 300, 25})->Args({6000, 300, 25})->Args({1500, 300, 10})
                          ->Args({6000, 300, 10})->Args({1500, 60, 25})->Args({6000, 60, 25})
                          ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime());

// The first kProcessors processors this process may run on, so that the
// cache's workers (one per processor) are as many on every machine.
void keepToProcessors(int count) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    if (taken > 0) sched_setaffinity(0, sizeof(kept), &kept);
}

}  // namespace

int main(int argc, char** argv) {
    keepToProcessors(kProcessors);
    return runWindowBenchmarks(argc, argv);
}
