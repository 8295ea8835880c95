// Registers an engine benchmark once per vector flavour the processor has,
// named name/<flavour> ("BM_GaussianBlur/avx2/2"), so one run measures every
// flavour beside the references. Usage, at namespace scope:
//   QV_BENCHMARK_EACH_FLAVOUR(BM_GaussianBlur, ->Arg(2)->Unit(benchmark::kMillisecond));
#pragma once

#include "engine/simd_flavour.h"

#include <benchmark/benchmark.h>

#include <string>

namespace qvbench {

template <typename Configure>
int registerEachFlavour(const char* name, void (*run)(benchmark::State&), Configure configure) {
    for (qve::SimdFlavour flavour : qve::supportedSimdFlavours()) {
        const std::string full = std::string(name) + "/" + qve::simdFlavourName(flavour);
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark(full.c_str(), [run, flavour](benchmark::State& state) {
                const qve::SimdFlavour before = qve::simdFlavour();
                qve::setSimdFlavour(flavour);
                run(state);
                qve::setSimdFlavour(before);
            });
        configure(b);
    }
    return 0;
}

} // namespace qvbench

#define QV_BENCHMARK_EACH_FLAVOUR(fn, ...)                                                           \
    [[maybe_unused]] static const int fn##EachFlavour =                                               \
        ::qvbench::registerEachFlavour(#fn, fn, [](benchmark::internal::Benchmark* b) { b __VA_ARGS__; })
