// 3D flights: the close-up blur of a 1280 x 720 frame at growing radii
// beside the box passes that summed each row's first window sample by
// sample (the reference, O(r) per row); one 1920 x 1080 frame of a
// 4-million-point scene with 2000
// star sprites on the CPU at 1, 4 and 8 threads (the 1-thread run is the
// reference for the scaling), the same frame through OpenGL beside them,
// and building that scene from its image. Each CPU thread accumulates into
// a full frame buffer of its own. The OpenGL runs need a display: run
//   xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb bench_flight
// (Mesa's llvmpipe there is a software rasteriser on the processor, not a
// graphics card); without one they are skipped with a note.
#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "animation/gpu_flight_renderer.h"
#include "animation/flight_scene.h"
#include "bench/bench_photo.h"
#include "engine/image.h"
#include "stars/star_records.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 2400;  // 2400 x 1666: just under 4 megapixels, one point each
constexpr int kHeight = 1666;

struct Inputs : BenchPhoto {
    qve::FlightSceneSettings settings;
    Inputs() : BenchPhoto(kWidth, kHeight) {}
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

const qve::FlightScene& scene() {
    static const qve::FlightScene s = [] {
        qve::FlightScene out;
        const Inputs& in = inputs();
        qve::buildPointCloud(in.photo, in.depth, in.stars, in.settings, out);
        return out;
    }();
    return s;
}

void BM_BuildPointCloud4M(benchmark::State& state) {
    const Inputs& in = inputs();
    qve::FlightScene out;
    for (auto _ : state) {
        qve::buildPointCloud(in.photo, in.depth, in.stars, in.settings, out);
        benchmark::DoNotOptimize(out.points.data());
    }
    state.counters["points"] = double(out.points.size());
}
BENCHMARK(BM_BuildPointCloud4M)->Unit(benchmark::kMillisecond);

// The box passes as they were: each row's (column's) first window summed
// sample by sample, O(r) per row whatever the plane's size.
void referenceBoxPassH(const float* src, float* dst, int w, int h, int r) {
    const double inv = 1.0 / double(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        const float* s = src + std::size_t(y) * std::size_t(w);
        float* d = dst + std::size_t(y) * std::size_t(w);
        auto at = [&](int x) { return double(s[std::clamp(x, 0, w - 1)]); };
        double sum = 0.0;
        for (int k = -r; k <= r; ++k) sum += at(k);
        for (int x = 0; x < w; ++x) {
            d[x] = float(sum * inv);
            sum += at(x + r + 1) - at(x - r);
        }
    }
}

void referenceBoxPassV(const float* src, float* dst, int w, int h, int r) {
    const double inv = 1.0 / double(2 * r + 1);
    std::vector<double> sum(std::size_t(w), 0.0);
    auto row = [&](int y) { return src + std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w); };
    for (int k = -r; k <= r; ++k) {
        const float* s = row(k);
        for (int x = 0; x < w; ++x) sum[std::size_t(x)] += s[x];
    }
    for (int y = 0; y < h; ++y) {
        float* d = dst + std::size_t(y) * std::size_t(w);
        const float* in = row(y + r + 1);
        const float* out = row(y - r);
        for (int x = 0; x < w; ++x) {
            d[x] = float(sum[std::size_t(x)] * inv);
            sum[std::size_t(x)] += double(in[x]) - double(out[x]);
        }
    }
}

// Three planes, three passes each way, as the renderer blurs a frame:
// focus_blur 0.03, 1, 10 and 100 of a close-up at half the reference
// distance give sigma 10.8, 360, 3600 and 36000, box radius r.
void BM_CloseUpBlur720p(benchmark::State& state) {
    const int w = 1280, h = 720;
    const double sigma = double(state.range(0)) / 100.0 * h * 0.5;
    const int r = std::max(1, int(std::floor(std::sqrt(4.0 * sigma * sigma + 1.0) / 2.0)));
    const bool reference = state.range(1) != 0;
    std::vector<float> planes(std::size_t(w) * h * 3), scratch(std::size_t(w) * h);
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = float((i * 2654435761u) >> 8 & 0xFFFF) / 65536.0f;
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            float* p = planes.data() + std::size_t(c) * std::size_t(w) * h;
            for (int pass = 0; pass < 3; ++pass) {
                if (reference) {
                    referenceBoxPassH(p, scratch.data(), w, h, r);
                    referenceBoxPassV(scratch.data(), p, w, h, r);
                } else {
                    qve::boxPassH(p, scratch.data(), w, h, r);
                    qve::boxPassV(scratch.data(), p, w, h, r);
                }
            }
        }
        benchmark::DoNotOptimize(planes.data());
    }
    state.counters["radius"] = r;
}
BENCHMARK(BM_CloseUpBlur720p)
    ->ArgNames({"focus_blur_percent", "reference"})
    ->ArgsProduct({{3, 100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A camera moved in and to the side of the reference view, as in a flight.
qve::Camera3D flightCamera(bool closeUp) {
    qve::Camera3D c;
    c.posX = 0.08;
    c.posY = -0.03;
    c.posZ = closeUp ? -0.2 : -0.75;
    c.lookZ = 0.15;
    c.roll = 4;
    return c;
}

qve::FlightRenderSettings settings1080p(int threads) {
    qve::FlightRenderSettings r;
    r.width = 1920;
    r.height = 1080;
    r.threads = threads;
    return r;
}

void BM_RenderFlightFrame1080p(benchmark::State& state) {
    const qve::FlightScene& s = scene();
    const qve::FlightRenderSettings r = settings1080p(int(state.range(0)));
    const qve::Camera3D c = flightCamera(state.range(1) != 0);
    qve::Image out;
    for (auto _ : state) {
        qve::renderFlightFrame(s, c, r, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
    const double bufferBytes = double(r.width) * double(r.height) * 3.0 * sizeof(float);
    state.counters["points"] = double(s.points.size());
    state.counters["stars"] = double(s.stars.size());
    state.counters["samples"] = double(r.samples);
    state.counters["MB_per_thread_buffer"] = bufferBytes / 1e6;
    state.counters["MB_all_buffers"] = bufferBytes * double(r.threads) / 1e6;
}
BENCHMARK(BM_RenderFlightFrame1080p)
    ->ArgNames({"threads", "closeup"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The OpenGL renderer, made once with the scene uploaded; freed by main
// while the Qt application still exists.
std::unique_ptr<qve::GpuFlightRenderer>& gpuSlot() {
    static std::unique_ptr<qve::GpuFlightRenderer> slot;
    return slot;
}

qve::GpuFlightRenderer* gpuRenderer(QString& why) {
    static bool tried = false;
    static QString reason;
    if (!tried) {
        tried = true;
        auto r = std::make_unique<qve::GpuFlightRenderer>();
        if (!r->init(&reason)) {
            reason = "no OpenGL (" + reason + "): run under xvfb-run with QT_QPA_PLATFORM=xcb";
        } else if (!r->uploadScene(scene())) {
            reason = "scene upload failed";
        } else {
            gpuSlot() = std::move(r);
        }
    }
    why = reason;
    return gpuSlot().get();
}

// Frame time on the GPU: readback 0 waits for the GPU to finish (the
// renderer's timing run), 1 also reads the float frame back.
void BM_GpuFlightFrame1080p(benchmark::State& state) {
    QString why;
    qve::GpuFlightRenderer* gpu = gpuRenderer(why);
    if (!gpu) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const qve::FlightRenderSettings r = settings1080p(0);
    const qve::Camera3D c = flightCamera(state.range(0) != 0);
    const bool readBack = state.range(1) != 0;
    qve::Image out;
    for (auto _ : state) {
        if (!gpu->renderToImage(c, r, readBack ? &out : nullptr, nullptr)) {
            state.SkipWithError("GPU render failed");
            break;
        }
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.counters["points"] = double(gpu->pointCount());
    state.counters["stars"] = double(gpu->starCount());
    state.counters["samples"] = double(r.samples);
}
BENCHMARK(BM_GpuFlightFrame1080p)
    ->ArgNames({"closeup", "readback"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gpuSlot().reset();
    return 0;
}
