// Run-time check for the AVX-512 row loops (byte and word lanes).
#pragma once

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
inline bool HaveAvx512bw() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}
#else
inline bool HaveAvx512bw() { return false; }
#endif

}  // namespace zsimd
