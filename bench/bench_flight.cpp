// 3D flights: one 1920 x 1080 frame of a 4-million-point scene with 2000
// star sprites on the CPU at 1, 4 and 8 threads (the 1-thread run is the
// reference for the scaling), and building that scene from its image.
// Each thread accumulates into a full frame buffer of its own.
#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "engine/image.h"
#include "stars/star_records.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 2400;  // 2400 x 1666: just under 4 megapixels, one point each
constexpr int kHeight = 1666;

struct Inputs {
    qve::Image photo{kWidth, kHeight, 3, 1};
    qve::Image depth{kWidth, kHeight, 1, 0};
    std::vector<qve::Star> stars;
    qve::FlightSceneSettings settings;

    Inputs() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(0.0f, 0.1f);
        for (int c = 0; c < 3; ++c) {
            float* p = photo.plane(c);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    p[std::size_t(y) * kWidth + x] =
                        0.3f + 0.2f * std::sin(0.004f * float(x + 7 * c)) * std::cos(0.003f * float(y)) + noise(rng);
        }
        float* d = depth.plane(0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                d[std::size_t(y) * kWidth + x] = 0.5f + 0.4f * std::sin(0.002f * float(x)) * std::sin(0.0017f * float(y));
        std::uniform_real_distribution<double> ux(10, kWidth - 10), uy(10, kHeight - 10);
        for (int i = 0; i < 2000; ++i) {
            qve::Star s;
            s.x = ux(rng);
            s.y = uy(rng);
            s.depth = 0.6f + 0.3f * float(i % 10) / 10.0f;
            s.boxW = s.boxH = 7;
            s.channels = 3;
            s.pixels.assign(7 * 7 * 3, 0.0f);
            for (int r = 0; r < 7; ++r)
                for (int q = 0; q < 7; ++q)
                    for (int c = 0; c < 3; ++c)
                        s.pixels[std::size_t((r * 7 + q) * 3 + c)] =
                            std::exp(-0.5f * float((r - 3) * (r - 3) + (q - 3) * (q - 3)));
            stars.push_back(std::move(s));
        }
    }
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
