// What the processor can do, asked once: the vector scans pick their widest
// form by it.
#pragma once

inline bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
