// Run-time checks for the AVX-512 row loops (byte and word lanes; byte permutes).
#pragma once

namespace zsimd {

#if defined(__x86_64__) || defined(__i386__)
inline bool HaveAvx512bw() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}

inline bool HaveVbmi() {
    static const bool yes = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return yes;
}
#else
inline bool HaveAvx512bw() { return false; }
inline bool HaveVbmi() { return false; }
#endif

}  // namespace zsimd
