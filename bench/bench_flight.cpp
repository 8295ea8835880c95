// 3D flights: one 1920 x 1080 frame of a 4-million-point scene with 2000
// star sprites on the CPU at 1, 4 and 8 threads (the 1-thread run is the
// reference for the scaling), and building that scene from its image.
// Each thread accumulates into a full frame buffer of its own.
#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "bench/bench_photo.h"
#include "engine/image.h"
#include "stars/star_records.h"

#include <benchmark/benchmark.h>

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

// A camera moved in and to the side of the reference view, as in a flight.
void BM_RenderFlightFrame1080p(benchmark::State& state) {
    const qve::FlightScene& s = scene();
    qve::FlightRenderSettings r;
    r.width = 1920;
    r.height = 1080;
    r.threads = int(state.range(0));
    const bool closeUp = state.range(1) != 0;
    qve::Camera3D c;
    c.posX = 0.08;
    c.posY = -0.03;
    c.posZ = closeUp ? -0.2 : -0.75;
    c.lookZ = 0.15;
    c.roll = 4;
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

} // namespace

BENCHMARK_MAIN();
