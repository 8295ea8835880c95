// Builds a hot loop once per vector flavour at that flavour's native width:
// a kernel template on the lane count (16 floats for AVX-512, 8 for AVX2,
// 4 for SSE2) is instantiated inside one function per instruction set, and
// a plain function of the loop's name runs the one simdFlavour() names.
// Only for loops whose every lane performs exactly the scalar operations
// (no fused multiply-add, no reassociation), so all flavours give the same
// bits. Kernels and their helpers are QV_SIMD_INLINE: they take the
// instruction set of the function they are inlined into. Include it from
// source files only; it also silences the note about vector argument ABI,
// since no vector crosses a call.
#pragma once

#include "engine/simd_flavour.h"

#include <cstdint>

#define QV_SIMD_INLINE inline __attribute__((always_inline))
// The same for a lambda inside a kernel: [](...) QV_SIMD_INLINE_LAMBDA { ... }
#define QV_SIMD_INLINE_LAMBDA __attribute__((always_inline))

namespace qve {

// N lanes of T as a GCC vector. A member typedef keeps the width when N
// depends on a template parameter (a local typedef would lose it).
template <typename T, int N>
struct SimdVecOf {
    typedef T type __attribute__((vector_size(sizeof(T) * N)));
};
template <typename T, int N>
using SimdVec = typename SimdVecOf<T, N>::type;

// Whether some (every) lane of a comparison's mask is set; a mask of at
// least 8 bytes, its lanes all ones or all zeros.
template <typename VM>
QV_SIMD_INLINE bool anyLane(const VM& m) {
    uint64_t words[sizeof m / 8];
    __builtin_memcpy(words, &m, sizeof m);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any != 0;
}
template <typename VM>
QV_SIMD_INLINE bool allLanes(const VM& m) {
    uint64_t words[sizeof m / 8];
    __builtin_memcpy(words, &m, sizeof m);
    uint64_t all = ~uint64_t(0);
    for (uint64_t w : words) all &= w;
    return all == ~uint64_t(0);
}

} // namespace qve

// QV_SIMD_BASELINE_ONLY (the instrumented fuzzing build, whose targets test
// the readers of outside input, not the flavours) builds the baseline
// kernel alone: instrumenting every flavour of the large kernels would
// take minutes a file.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(QV_SIMD_BASELINE_ONLY)
// ret name params: runs kernel<lanes> args in the flavour in use.
#define QV_SIMD_DISPATCH(ret, name, kernel, params, args)                                  \
    __attribute__((target("avx512f"), noinline)) ret name##Avx512 params { return kernel<16> args; } \
    __attribute__((target("avx2"), noinline)) ret name##Avx2 params { return kernel<8> args; }       \
    __attribute__((noinline)) ret name##Sse2 params { return kernel<4> args; }                     \
    ret name params {                                                                      \
        switch (::qve::simdFlavour()) {                                                    \
        case ::qve::SimdFlavour::Avx512: return name##Avx512 args;                         \
        case ::qve::SimdFlavour::Avx2: return name##Avx2 args;                             \
        case ::qve::SimdFlavour::Sse2: break;                                              \
        }                                                                                  \
        return name##Sse2 args;                                                            \
    }
#else
#define QV_SIMD_DISPATCH(ret, name, kernel, params, args) \
    ret name params { return kernel<4> args; }
#endif

#pragma GCC diagnostic ignored "-Wpsabi"
