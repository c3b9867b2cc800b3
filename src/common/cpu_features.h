// What the processor offers beyond the build's baseline (x86-64: SSE2),
// asked once at run time, so that one binary runs everywhere and uses the
// wider instructions where it finds them. Stages that keep an AVX2 copy of
// a hot loop pick it with this.
#pragma once

namespace topmap {

inline bool cpu_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The bit-field instructions (shlx, bzhi): shifts by a register without
// the flags, for bit readers.
inline bool cpu_has_bmi2() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// AVX-512 with byte permutes across the whole register (VBMI): a
// 256-entry table lookup in four registers.
inline bool cpu_has_avx512_vbmi() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

// Carry-less multiplication (pclmulqdq): CRC-32 folded 64 bytes at a time.
inline bool cpu_has_pclmul() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

// AVX-512 with byte compression (VBMI2): 64 bytes at once, and bytes
// dropped from a register by a mask.
inline bool cpu_has_avx512_vbmi2() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    // The bit instructions that go with it (blsr, tzcnt, popcnt) are asked
    // for too: a virtual machine may hide some features and show others.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace topmap
