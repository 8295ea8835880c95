#include "engine/simd_flavour.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qve {

namespace {

SimdFlavour bestSupported() {
    if (simdFlavourSupported(SimdFlavour::Avx512)) return SimdFlavour::Avx512;
    if (simdFlavourSupported(SimdFlavour::Avx2)) return SimdFlavour::Avx2;
    return SimdFlavour::Sse2;
}

// The environment's choice where it names a flavour this processor has,
// else the widest one.
SimdFlavour initialFlavour() {
    if (const char* wanted = std::getenv("QV_SIMD_FLAVOUR"))
        for (SimdFlavour f : {SimdFlavour::Sse2, SimdFlavour::Avx2, SimdFlavour::Avx512})
            if (std::strcmp(wanted, simdFlavourName(f)) == 0 && simdFlavourSupported(f)) return f;
    return bestSupported();
}

std::atomic<int>& current() {
    static std::atomic<int> flavour{int(initialFlavour())};
    return flavour;
}

} // namespace

const char* simdFlavourName(SimdFlavour flavour) {
    switch (flavour) {
    case SimdFlavour::Avx512: return "avx512";
    case SimdFlavour::Avx2: return "avx2";
    case SimdFlavour::Sse2: break;
    }
    return "sse2";
}

bool simdFlavourSupported(SimdFlavour flavour) {
#if defined(__GNUC__) && defined(__x86_64__)
    // Benchmarks and static initialisers may ask before the run-time
    // library has read the processor's features.
    __builtin_cpu_init();
    switch (flavour) {
    case SimdFlavour::Avx512: return __builtin_cpu_supports("avx512f");
    case SimdFlavour::Avx2: return __builtin_cpu_supports("avx2");
    case SimdFlavour::Sse2: return true;
    }
    return false;
#else
    // Elsewhere only the portable build of each loop exists.
    return flavour == SimdFlavour::Sse2;
#endif
}

std::vector<SimdFlavour> supportedSimdFlavours() {
    std::vector<SimdFlavour> out;
    for (SimdFlavour f : {SimdFlavour::Sse2, SimdFlavour::Avx2, SimdFlavour::Avx512})
        if (simdFlavourSupported(f)) out.push_back(f);
    return out;
}

SimdFlavour simdFlavour() { return SimdFlavour(current().load(std::memory_order_relaxed)); }

bool setSimdFlavour(SimdFlavour flavour) {
    if (!simdFlavourSupported(flavour)) return false;
    current().store(int(flavour), std::memory_order_relaxed);
    return true;
}

} // namespace qve
