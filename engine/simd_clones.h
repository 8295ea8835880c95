// Marks a hot loop to be compiled in several instruction-set flavours that
// the loader picks from at start, so a build for plain x86-64 still uses the
// wide vector units where the processor has them. Only for loops whose every
// lane performs exactly the scalar operations (no fused multiply-add, no
// reassociation): all flavours must give the same bits. Include it from
// source files only; it also silences the note about vector argument ABI,
// since the vector helpers are always inlined and no vector crosses a call.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QV_SIMD_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QV_SIMD_CLONES
#endif

#pragma GCC diagnostic ignored "-Wpsabi"
