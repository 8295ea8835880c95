// The depth build on a 6000 x 4000 photograph: the cue map with the default
// record (main smoothing on), and a depth model of 20 region edits replayed
// onto a map of that size, as the main window does for every depth render.
// Run one at a time (--benchmark_filter) to read each one's peak memory.
#include "bench/bench_flavours.h"
#include "engine/depth_actions.h"
#include "engine/depth_cues.h"
#include "engine/image.h"
#include "engine/params.h"
#include "engine/region_tools.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A smooth sky with noise and a few hard-edged patches, values in 0..1.
qve::Image makePhoto() {
    qve::Image img(kWidth, kHeight, 1);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> noise(0.0f, 0.15f);
    for (int c = 0; c < 3; ++c) {
        float* p = img.plane(c);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float base = 0.25f + 0.2f * std::sin(0.0011f * float(x + 5 * c)) * std::cos(0.0009f * float(y));
                const float patch = ((x / 700 + y / 500) % 4 == 0) ? 0.3f : 0.0f;
                p[size_t(y) * kWidth + x] = base + patch + noise(rng);
            }
    }
    return img;
}

void BM_BuildDepthCues(benchmark::State& state) {
    const qve::Image photo = makePhoto();
    const qve::QVParams params;  // smoothness 2: the guided filter runs
    qve::Image depth;
    for (auto _ : state) {
        qve::buildDepthCues(photo, params, qve::DepthInputs(), depth);
        benchmark::DoNotOptimize(depth.samples.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_BuildDepthCues, ->Unit(benchmark::kMillisecond)->Iterations(3));

// Twenty regions of the kinds the editor makes (ellipses and outlines,
// grown, shrunk and feathered) cycling through the nine effects.
std::vector<qve::DepthAction> makeRegions() {
    std::vector<qve::DepthAction> list;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> ux(0.0, kWidth), uy(0.0, kHeight), size(300.0, 1800.0);
    for (int i = 0; i < 20; ++i) {
        qve::DepthAction a;
        a.cover = qve::Image(kWidth, kHeight, 1, 0);
        const double cx = ux(rng), cy = uy(rng), r = size(rng);
        if (i % 2 == 0) {
            qve::rasterizeOutline({{cx - r, cy - 0.7 * r}, {cx + r, cy + 0.7 * r}}, true, a.cover);
        } else {
            std::vector<qve::ImagePoint> outline;
            for (int k = 0; k < 24; ++k) {
                const double t = 2.0 * M_PI * k / 24.0, rr = r * (0.6 + 0.4 * std::sin(3.0 * t));
                outline.push_back({cx + rr * std::cos(t), cy + rr * std::sin(t)});
            }
            qve::rasterizeOutline(outline, false, a.cover);
        }
        a.type = i % 9;
        a.feather = float(4 + 6 * (i % 4));
        a.grow = (i % 3) * 5 - 5;
        a.p1 = a.type == qve::kDepthPosterize ? 6.0 : (a.type == qve::kDepthBlur ? 0.05 : 0.15);
        a.p2 = a.type == qve::kDepthContour ? 120.0 : 0.7;
        a.gradient = 30.0 * i;
        a.amount = i % 5 == 0 ? 0.7 : 1.0;
        list.push_back(std::move(a));
    }
    return list;
}

void BM_ApplyTwentyRegionActions(benchmark::State& state) {
    const qve::QVParams params;
    qve::Image base;
    qve::buildDepthCues(makePhoto(), params, qve::DepthInputs(), base);
    qve::Image guide = base;
    const std::vector<qve::DepthAction> regions = makeRegions();
    qve::Image out;
    for (auto _ : state) {
        qve::applyDepthActions(base, regions, guide, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 20);
}
BENCHMARK(BM_ApplyTwentyRegionActions)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
