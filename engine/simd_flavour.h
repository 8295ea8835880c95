// The vector instruction-set flavour the hot engine loops run in. Every loop
// is built once per flavour at that flavour's native width and gives the
// same bits in each; the best one the processor has is chosen at first use.
// The environment variable QV_SIMD_FLAVOUR ("avx512", "avx2" or "sse2") or
// setSimdFlavour picks another, so tests and benchmarks can run each one.
#pragma once

#include <vector>

namespace qve {

enum class SimdFlavour : int { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

// "sse2", "avx2", "avx512".
const char* simdFlavourName(SimdFlavour flavour);

bool simdFlavourSupported(SimdFlavour flavour);

// The flavours this processor runs, narrowest first.
std::vector<SimdFlavour> supportedSimdFlavours();

// The flavour in use.
SimdFlavour simdFlavour();

// Makes flavour the one in use; false (and no change) where the processor
// lacks it.
bool setSimdFlavour(SimdFlavour flavour);

} // namespace qve
