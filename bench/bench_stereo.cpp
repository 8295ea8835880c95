// Stereo outputs on a 6000 x 4000 RGB photograph with its depth map and a
// 2000-star sprite layer, colour post on: one anaglyph (both eyes; fresh
// views and kept ones), one wiggle frame (horizontal and circular paths),
// one side-by-side pair, and the passes they are made of, the vectorised
// ones in every flavour the processor has beside the copy reference.
// Single-threaded, like the engine.
#include "bench/bench_flavours.h"
#include "engine/color_post.h"
#include "engine/eye_renderer.h"
#include "engine/image.h"
#include "engine/params.h"
#include "engine/stereo_frames.h"
#include "stars/star_sprites.h"
#include "stars/star_records.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kStars = 2000;

struct Scene {
    qve::Image photo;
    qve::Image depth;
    std::vector<qve::Star> stars;
    qve::QVParams params;
};

uint64_t step(uint64_t& s)
{
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 11;
}

const Scene& scene()
{
    static const Scene s = [] {
        Scene sc;
        sc.photo = qve::Image(kW, kH, 3, 1);
        sc.depth = qve::Image(kW, kH, 1, 0);
        const std::size_t n = sc.photo.planeSize();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const std::size_t i = std::size_t(y) * kW + std::size_t(x);
                const double glow = 0.5 + 0.5 * std::sin(x * 0.002) * std::cos(y * 0.003);
                sc.photo.samples[i] = float(0.1 + 0.4 * glow);
                sc.photo.samples[n + i] = float(0.08 + 0.3 * glow);
                sc.photo.samples[2 * n + i] = float(0.12 + 0.35 * (1.0 - glow));
                // Smooth depth with some fine structure so holes and
                // occlusions occur as in a real depth map.
                sc.depth.samples[i] = float(0.2 + 0.6 * glow + 0.05 * std::sin(x * 0.05 + y * 0.03));
            }
        uint64_t r = 12345;
        for (int k = 0; k < kStars; ++k) {
            qve::Star st;
            st.x = 20 + double(step(r) % (kW - 40));
            st.y = 20 + double(step(r) % (kH - 40));
            st.depth = 0.3f + 0.7f * float(step(r) % 1000) / 1000.0f;
            const int half = 3 + int(step(r) % 6);
            st.boxX = int(st.x) - half;
            st.boxY = int(st.y) - half;
            st.boxW = 2 * half + 1;
            st.boxH = 2 * half + 1;
            st.channels = 3;
            for (int j = 0; j < st.boxH; ++j)
                for (int i = 0; i < st.boxW; ++i) {
                    const double d2 = double((i - half) * (i - half) + (j - half) * (j - half));
                    const float v = float(0.6 * std::exp(-d2 / (0.5 * half * half)));
                    st.pixels.insert(st.pixels.end(), {v, v * 0.95f, v * 0.9f});
                    st.alpha.push_back(std::min(1.0f, v * 3.0f));
                }
            sc.stars.push_back(std::move(st));
        }
        sc.params.postSaturation = 0.2f; // colour post on, not neutral
        sc.params.postGamma = 1.1f;
        sc.params.postContrast = 0.05f;
        return sc;
    }();
    return s;
}

void setPixels(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void BM_Anaglyph(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    for (auto _ : state) {
        qve::renderAnaglyph(s.photo, s.depth, s.params, out, &s.stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_Anaglyph, ->Unit(benchmark::kMillisecond)->MinTime(3.0));

// The anaglyph as the main window renders it again and again: its eye views
// kept between frames, so no fresh whole-image storage is on the road.
void BM_AnaglyphKeptViews(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    qve::StereoScratch views;
    for (auto _ : state) {
        qve::renderAnaglyph(s.photo, s.depth, s.params, out, &s.stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0, &views);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_AnaglyphKeptViews, ->Unit(benchmark::kMillisecond)->MinTime(3.0));

void BM_WiggleFrameHorizontal(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    for (auto _ : state) {
        qve::renderWiggleFrame(s.photo, s.depth, 3, 30, 3.0, 0.5, s.params, out, &s.stars, nullptr, nullptr, 0.0);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
BENCHMARK(BM_WiggleFrameHorizontal)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WiggleFrameCircular(benchmark::State& state)
{
    const Scene& s = scene();
    qve::QVParams p = s.params;
    p.wiggleCircular = true;
    qve::Image out;
    for (auto _ : state) {
        qve::renderWiggleFrame(s.photo, s.depth, 3, 30, 3.0, 0.5, p, out, &s.stars, nullptr, nullptr, 0.0);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
BENCHMARK(BM_WiggleFrameCircular)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SideBySide(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    for (auto _ : state) {
        qve::renderSideBySide(s.photo, s.depth, s.params, out, &s.stars, {}, nullptr, nullptr);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The anaglyph without the colour post, to tell the stereo passes from it.
void BM_AnaglyphNeutralPost(benchmark::State& state)
{
    const Scene& s = scene();
    qve::QVParams p = s.params;
    p.postSaturation = 0.0f;
    p.postGamma = 1.0f;
    p.postContrast = 0.0f;
    qve::Image out;
    for (auto _ : state) {
        qve::renderAnaglyph(s.photo, s.depth, p, out, &s.stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_AnaglyphNeutralPost, ->Unit(benchmark::kMillisecond)->MinTime(3.0));

// The passes, each into a reused output.

void BM_PassEye(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    for (auto _ : state) {
        qve::renderEye(s.photo, s.depth, out, 20.0, 0.5, 1.0, 0.0, {}, nullptr);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_PassEye, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// One eye with its warped depth, as star occlusion asks for it.
void BM_PassEyeWarpedDepth(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out, warped;
    for (auto _ : state) {
        qve::renderEye(s.photo, s.depth, out, 20.0, 0.5, -1.0, 0.0, {}, &warped);
        benchmark::DoNotOptimize(out.samples.data());
        benchmark::DoNotOptimize(warped.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_PassEyeWarpedDepth, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// Both eyes of the pair as the anaglyph renders them, without stars or
// colour post, into kept views; with argument 1 also their warped depths,
// as star occlusion asks for them.
void eyePairSteps(benchmark::State& state, const Scene& s)
{
    qve::QVParams p;
    p.autoConvergence = false;
    p.starOcclusion = state.range(0) != 0 ? 0.5f : 0.0f;
    qve::Image left, right, leftDepth, rightDepth;
    for (auto _ : state) {
        qve::renderEyes(s.photo, s.depth, p, left, right, nullptr, {}, nullptr, nullptr, &leftDepth, &rightDepth);
        benchmark::DoNotOptimize(left.samples.data());
        benchmark::DoNotOptimize(right.samples.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.photo.planeSize()));
}

void BM_PassEyePair(benchmark::State& state) { eyePairSteps(state, scene()); }
QV_BENCHMARK_EACH_FLAVOUR(BM_PassEyePair, ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0));

// An 800 x 400 corner of the scene, whose planes stay in the caches: the
// warp's own work, apart from the memory traffic of a whole photograph
// (which the shared machine's other jobs make noisy).
const Scene& cornerScene()
{
    static const Scene corner = [] {
        const Scene& s = scene();
        constexpr int w = 800, h = 400;
        Scene c;
        c.photo = qve::Image(w, h, 3, 1);
        c.depth = qve::Image(w, h, 1, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                for (int ch = 0; ch < 3; ++ch)
                    c.photo.samples[std::size_t(ch) * c.photo.planeSize() + std::size_t(y) * w + std::size_t(x)] =
                        s.photo.samples[std::size_t(ch) * s.photo.planeSize() + std::size_t(y) * kW + std::size_t(x)];
                c.depth.samples[std::size_t(y) * w + std::size_t(x)] = s.depth.samples[std::size_t(y) * kW + std::size_t(x)];
            }
        return c;
    }();
    return corner;
}

// One eye of the corner.
void BM_PassEyeInCache(benchmark::State& state)
{
    const Scene& corner = cornerScene();
    qve::Image out;
    for (auto _ : state) {
        qve::renderEye(corner.photo, corner.depth, out, 20.0, 0.5, 1.0, 0.0, {}, nullptr);
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * corner.photo.planeSize());
}
QV_BENCHMARK_EACH_FLAVOUR(BM_PassEyeInCache, ->Unit(benchmark::kMicrosecond)->MinTime(1.0));

// Both eyes of the corner as BM_PassEyePair makes them.
void BM_PassEyePairInCache(benchmark::State& state) { eyePairSteps(state, cornerScene()); }
QV_BENCHMARK_EACH_FLAVOUR(BM_PassEyePairInCache, ->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0));

void BM_PassEyeZoomed(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    for (auto _ : state) {
        qve::renderEyeZoomed(s.photo, s.depth, out, 20.0, 0.5, 2.6, 1.5, 0.0, 0.0, -1.0, -1.0, false, nullptr);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
BENCHMARK(BM_PassEyeZoomed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PassStars(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out = s.photo;
    for (auto _ : state) {
        qve::paintStarSprites(s.stars, out, 20.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
        benchmark::DoNotOptimize(out.samples.data());
    }
}
BENCHMARK(BM_PassStars)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PassMedianDepth(benchmark::State& state)
{
    const Scene& s = scene();
    for (auto _ : state) {
        double m = qve::medianDepth(s.depth);
        benchmark::DoNotOptimize(m);
    }
    setPixels(state);
}
BENCHMARK(BM_PassMedianDepth)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The star layer image path with occlusion: one eye's layer warp and
// composite behind that eye's warped scene depth.
void BM_PassStarLayer(benchmark::State& state)
{
    const Scene& s = scene();
    static const qve::Image layer = [&] {
        qve::Image l(kW, kH, 3, 1);
        qve::paintStarSprites(s.stars, l, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr, 0.0f);
        return l;
    }();
    qve::Image view = s.photo, sceneDepth;
    qve::renderEye(s.photo, s.depth, view, 20.0, 0.5, 1.0, 0.0, {}, &sceneDepth);
    for (auto _ : state) {
        qve::compositeStarLayer(layer, s.depth, view, 20.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, &sceneDepth, 0.6f);
        benchmark::DoNotOptimize(view.samples.data());
    }
    setPixels(state);
}
BENCHMARK(BM_PassStarLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PassColorPost(benchmark::State& state)
{
    const Scene& s = scene();
    // Every pass starts from the photograph: run in place on its own output,
    // the picture would drift towards clipped values (which take shortcuts)
    // and each flavour would measure another picture.
    qve::Image out = s.photo;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(s.photo.samples.begin(), s.photo.samples.end(), out.samples.begin());
        state.ResumeTiming();
        qve::applyColorPost(out, s.params);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_PassColorPost, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

void BM_PassCompose(benchmark::State& state)
{
    const Scene& s = scene();
    qve::Image out;
    for (auto _ : state) {
        qve::composeAnaglyph(s.photo, s.photo, out, 0, 1.0, 1.0, 1.0);
        benchmark::DoNotOptimize(out.samples.data());
    }
    setPixels(state);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_PassCompose, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// Memory bandwidth reference: one copy of the RGB photograph (read 12 B and
// write 12 B per pixel) into a reused buffer.
void BM_ReferenceCopy(benchmark::State& state)
{
    const Scene& s = scene();
    std::vector<float> out(s.photo.samples.size());
    for (auto _ : state) {
        std::copy(s.photo.samples.begin(), s.photo.samples.end(), out.begin());
        benchmark::DoNotOptimize(out.data());
    }
    setPixels(state);
}
BENCHMARK(BM_ReferenceCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
