// The two AI features on a 6000 x 4000 photograph through the real ONNX
// Runtime, with tiny models from tests/engine/make_onnx_models.py: star
// separation with a 3x3 box blur per channel (tile 512, overlap 64, as the
// main window runs it) and AI depth with two small 3x3 convolutions on the
// fixed 518 x 518 input. Each benchmark also times the inference steps
// alone on the same buffers (the reference), so the share the program
// spends outside the runtime (tiling, letterboxing, blending, copies and
// resizing) is reported beside the whole.
#include "engine/ai_depth.h"
#include "engine/image.h"
#include "stars/starless_ai.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kTile = 512;
constexpr int kOverlap = 64;

std::string model(const char* name) { return std::string(QV_ONNX_MODELS) + "/" + name + ".onnx"; }

const qve::Image& photograph()
{
    static const qve::Image img = [] {
        qve::Image p(kWidth, kHeight, 3, 1);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    p.plane(c)[std::size_t(y) * kWidth + x] =
                        float(0.4 + 0.3 * std::sin(0.003 * x * (c + 1)) * std::cos(0.002 * y));
        return p;
    }();
    return img;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The tile edges the separation feeds along one axis.
std::vector<int> tileExtents(int length)
{
    std::vector<int> extents;
    for (int o = 0;; o += kTile - kOverlap) {
        extents.push_back(std::min(length - o, kTile));
        if (o + kTile >= length) break;
    }
    return extents;
}

void BM_StarlessAI(benchmark::State& state)
{
    const qve::Image& photo = photograph();
    StarlessAI::setModelPath(model("stars_blur"));
    std::string reason;
    if (!StarlessAI::ensureSession(&reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::vector<int> xs = tileExtents(kWidth), ys = tileExtents(kHeight);
    std::vector<float> input, output;
    double whole = 0.0, inference = 0.0;
    int tiles = 0;
    qve::Image out;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!StarlessAI::run(photo, out, &reason, {}, kTile, kOverlap)) state.SkipWithError(reason.c_str());
        const auto t1 = std::chrono::steady_clock::now();
        whole += seconds(t1 - t0);
        state.PauseTiming();
        // The same tile shapes through the inference step alone.
        const auto r0 = std::chrono::steady_clock::now();
        for (int th : ys)
            for (int tw : xs) {
                const int ph = (th + 15) / 16 * 16, pw = (tw + 15) / 16 * 16;
                input.assign(std::size_t(3) * ph * pw, 0.25f);
                StarlessAI::readOutput(input, 3, ph, pw, output, &reason);
                ++tiles;
            }
        inference += seconds(std::chrono::steady_clock::now() - r0);
        state.ResumeTiming();
    }
    state.counters["tiles_per_s"] = double(tiles) / whole;
    state.counters["outside_runtime_share"] = 1.0 - inference / whole;
}

void BM_AiDepth(benchmark::State& state)
{
    const qve::Image& photo = photograph();
    AiDepth::setModelPath(model("depth_conv"));
    std::string reason;
    if (!AiDepth::ensureSession(&reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    std::vector<float> input(std::size_t(3) * AiDepth::kSide * AiDepth::kSide, 0.1f), output;
    double whole = 0.0, inference = 0.0;
    qve::Image out;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!AiDepth::run(photo, kWidth, kHeight, out, &reason)) state.SkipWithError(reason.c_str());
        whole += seconds(std::chrono::steady_clock::now() - t0);
        state.PauseTiming();
        int h = 0, w = 0;
        const auto r0 = std::chrono::steady_clock::now();
        AiDepth::readOutput(input, AiDepth::kSide, output, h, w, &reason);
        inference += seconds(std::chrono::steady_clock::now() - r0);
        state.ResumeTiming();
    }
    state.counters["outside_runtime_share"] = 1.0 - inference / whole;
}

} // namespace

BENCHMARK(BM_StarlessAI)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AiDepth)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
