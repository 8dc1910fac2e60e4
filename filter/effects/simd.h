#pragma once
// Internal: code generation helpers shared by the kernels.
//
// Hot loops are written so that the compiler can vectorise them; on x86-64 they
// are also compiled for AVX2 and picked at load time (the baseline stays SSE2,
// so the module runs on any x86-64 machine). Only operations that round the same
// way on every instruction set are used (no fused multiply-add, see CMake).

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define LUMORA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMORA_CLONES
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMORA_SSE2 1
#endif
