// Star detection on 6000 x 4000 three-plane fields, single-threaded as the
// engine runs: classical detection on a photograph of 20 000 stars of all
// brightnesses and on one of 200 000 faint stars, and residual detection on
// the matching stars-only images (plain, and with splitting of welded stars
// and companion removal switched on). Fields are made once, from a fixed
// seed; stars_found reports how many stars each run returned.
#include "bench/bench_flavours.h"
#include "engine/image.h"
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Field {
    qve::Image photo;     // background + noise + stars
    qve::Image starsOnly; // the star light alone
};

void addGaussian(qve::Image& img, double cx, double cy, double peak, double sigma, const float tint[3])
{
    const int r = int(std::ceil(sigma * 5.0));
    const int x0 = std::max(0, int(cx) - r), x1 = std::min(kWidth - 1, int(cx) + r + 1);
    const int y0 = std::max(0, int(cy) - r), y1 = std::min(kHeight - 1, int(cy) + r + 1);
    const double k = -1.0 / (2.0 * sigma * sigma);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            const float v = float(peak * std::exp((dx * dx + dy * dy) * k));
            for (int c = 0; c < 3; ++c) img.plane(c)[std::size_t(y) * kWidth + x] += v * tint[c];
        }
}

Field makeField(int count, double peakLo, double peakHi, double sigmaLo, double sigmaHi, uint32_t seed)
{
    Field f;
    f.starsOnly = qve::Image(kWidth, kHeight, 3, 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        const double x = u(rng) * (kWidth - 1), y = u(rng) * (kHeight - 1);
        const double peak = peakLo * std::pow(peakHi / peakLo, u(rng));
        const double sigma = sigmaLo + (sigmaHi - sigmaLo) * u(rng);
        const float tint[3] = {1.0f, float(0.7 + 0.3 * u(rng)), float(0.5 + 0.5 * u(rng))};
        addGaussian(f.starsOnly, x, y, peak, sigma, tint);
    }
    for (float& v : f.starsOnly.samples) v = std::min(v, 1.0f);
    f.photo = f.starsOnly;
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (int c = 0; c < 3; ++c) {
        float* p = f.photo.plane(c);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float sky = 0.08f + 0.03f * float(x) / kWidth + 0.02f * std::sin(0.0007f * float(y + 300 * c));
                float& v = p[std::size_t(y) * kWidth + x];
                v = std::clamp(v + sky + noise(rng), 0.0f, 1.0f);
            }
    }
    return f;
}

const Field& field(int which)
{
    static std::map<int, Field> fields;
    auto it = fields.find(which);
    if (it == fields.end()) {
        it = which == 0 ? fields.emplace(0, makeField(20000, 0.03, 0.9, 1.0, 2.5, 20000)).first
                        : fields.emplace(1, makeField(200000, 0.02, 0.08, 0.9, 1.4, 200000)).first;
    }
    return it->second;
}

// The faint field's stars peak at 0.02 to 0.08: the brightness floor goes
// down with them so that they are found at all.
qve::StarDetectParams paramsFor(int which)
{
    qve::StarDetectParams params;
    if (which == 1) params.minBrightness = 0.01f;
    return params;
}

void BM_DetectStars(benchmark::State& state)
{
    const Field& f = field(int(state.range(0)));
    std::vector<qve::Star> stars;
    qve::Image starless;
    const qve::StarDetectParams params = paramsFor(int(state.range(0)));
    for (auto _ : state) {
        qve::detectStars(f.photo, stars, starless, params, nullptr);
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["stars_found"] = double(stars.size());
}

void BM_DetectStarsFromResidual(benchmark::State& state)
{
    const Field& f = field(int(state.range(0)));
    std::vector<qve::Star> stars;
    qve::StarDetectParams params = paramsFor(int(state.range(0)));
    if (state.range(1)) {
        params.splitPersistence = 0.6f;
        params.companionWipe = 0.5f;
    }
    for (auto _ : state) {
        qve::detectStarsFromResidual(f.starsOnly, stars, params, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["stars_found"] = double(stars.size());
}

// 5000 eraser dabs (radius 3 to 12 px, the three modes in turn) scattered
// over the 20 000-star field: the user's cleanup of a busy image.
const std::vector<qve::StarErasure>& dabs()
{
    static const std::vector<qve::StarErasure> list = [] {
        std::vector<qve::StarErasure> out;
        std::mt19937 rng(5000);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < 5000; ++i) {
            qve::StarErasure e;
            e.x = u(rng) * kWidth;
            e.y = u(rng) * kHeight;
            e.radius = 3.0 + 9.0 * u(rng);
            e.mode = i % 3;
            out.push_back(e);
        }
        return out;
    }();
    return list;
}

void BM_DetectStarsWithErasures(benchmark::State& state)
{
    const Field& f = field(0);
    std::vector<qve::Star> stars;
    qve::Image starless, restore;
    const qve::StarDetectParams params;
    for (auto _ : state) {
        if (state.range(0) == 0)
            qve::detectStars(f.photo, stars, starless, params, &dabs());
        else
            qve::detectStarsFromResidual(f.starsOnly, stars, params, nullptr, &dabs(), &restore, nullptr);
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["stars_found"] = double(stars.size());
}

} // namespace

// range(0): 0 = classical, 1 = residual detection (with a restore image).
QV_BENCHMARK_EACH_FLAVOUR(BM_DetectStarsWithErasures, ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3));
// range(0): 0 = 20 000 stars, 1 = 200 000 faint stars.
QV_BENCHMARK_EACH_FLAVOUR(BM_DetectStars, ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3));
// range(1): 1 = splitting and companion removal on.
QV_BENCHMARK_EACH_FLAVOUR(BM_DetectStarsFromResidual, 
    ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(3));

BENCHMARK_MAIN();
