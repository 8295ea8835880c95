// Exactness check of the colour post pass, not a timing: a billion samples
// (QV_COLOR_POST_SAMPLES to change it) in pictures of random settings and
// pixels, each compared bit for bit with the per-pixel reference. Reports
// the samples compared and the mismatches, and fails on any.
#include "engine/color_post.h"
#include "tests/engine/color_post_cases.h"
#include "tests/engine/color_post_reference.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void BM_ColorPostMatchesTheReference(benchmark::State& state) {
    const char* text = std::getenv("QV_COLOR_POST_SAMPLES");
    const double wanted = text ? std::atof(text) : 1e9;
    int64_t compared = 0, mismatches = 0;
    for (auto _ : state) {
        std::mt19937_64 rng(20261226);
        compared = mismatches = 0;
        while (double(compared) < wanted) {
            const bool rgb = rng() % 8 != 0;
            // Large enough (2^19 samples and more) for the one-lookup power.
            qve::Image picture(1024, 512, rgb ? 3 : 1, rgb ? 1 : 0);
            qvtest::fillRandomPixels(picture, rng);
            const qve::QVParams p = qvtest::randomPostSettings(rng);
            const qve::Image before = picture;
            qve::applyColorPost(picture, p);
            const size_t n = picture.planeSize();
            for (size_t i = 0; i < n; ++i) {
                if (rgb) {
                    const qvtest::Rgb want = qvtest::referencePost(
                        {before.samples[i], before.samples[n + i], before.samples[2 * n + i]}, p);
                    for (int c = 0; c < 3; ++c)
                        mismatches += !sameBits(picture.samples[size_t(c) * n + i], want[size_t(c)]);
                    compared += 3;
                } else {
                    mismatches += !sameBits(picture.samples[i], float(qvtest::toneReference(before.samples[i], p)));
                    compared += 1;
                }
            }
        }
    }
    state.counters["samples"] = double(compared);
    state.counters["mismatches"] = double(mismatches);
    if (mismatches != 0) state.SkipWithError(("mismatching samples: " + std::to_string(mismatches)).c_str());
}
BENCHMARK(BM_ColorPostMatchesTheReference)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
