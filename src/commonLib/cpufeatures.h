// What the processor can do, asked once: the vector scans pick their widest
// form by it. The 32-byte forms exist on x86 only (SIFTER_HAVE_AVX2 says
// whether they are built); every other processor takes the 16-byte forms of
// vec128.h.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define SIFTER_HAVE_AVX2 1
#include <immintrin.h>

inline bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
#define SIFTER_HAVE_AVX2 0
#endif
