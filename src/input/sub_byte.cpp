#include "input/sub_byte.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/cpu_features.h"
#include "common/test_hooks.h"

namespace topmap {

namespace {

// ---- byte by byte: the tail of a row, shorter than one vector's input.

// The indices of every byte value, PER_BYTE of them a byte.
template <int Bits>
struct Expanded {
    static constexpr int PER_BYTE = 8 / Bits;
    std::array<std::array<unsigned char, PER_BYTE>, 256> of{};
    constexpr Expanded() {
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < PER_BYTE; ++k) {
                of[b][k] = static_cast<unsigned char>((b >> (8 - Bits * (k + 1))) & ((1 << Bits) - 1));
            }
        }
    }
};

template <int Bits>
void expand_bytes(const unsigned char* packed, unsigned char* out, std::size_t pixels) {
    static constexpr Expanded<Bits> TABLE{};
    constexpr std::size_t PER_BYTE = Expanded<Bits>::PER_BYTE;
    const std::size_t whole = pixels / PER_BYTE;
    for (std::size_t i = 0; i < whole; ++i) std::memcpy(out + i * PER_BYTE, TABLE.of[packed[i]].data(), PER_BYTE);
    const std::size_t rest = pixels % PER_BYTE;
    if (rest) std::memcpy(out + whole * PER_BYTE, TABLE.of[packed[whole]].data(), rest);
}

// ---- a vector at a time.
//
// A byte of fields 2H bits wide becomes two bytes of H-bit fields, its high
// half first: every input byte is split that way, and the halves are
// interleaved. Once (H = 4) gives 4-bit pixels, twice 2-bit, three times
// 1-bit. Written with the compiler's vector types, so that the same code
// compiles to SSE2 (16 bytes) and, in a function built for AVX2, to 32.
using V16 = unsigned char __attribute__((vector_size(16)));
using V32 = unsigned char __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void interleave(const V16& hi, const V16& lo, V16& first, V16& second) {
    first = __builtin_shufflevector(hi, lo, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    second = __builtin_shufflevector(hi, lo, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

[[gnu::always_inline]] inline void interleave(const V32& hi, const V32& lo, V32& first, V32& second) {
    first = __builtin_shufflevector(hi, lo, 0, 32, 1, 33, 2, 34, 3, 35, 4, 36, 5, 37, 6, 38, 7, 39, 8, 40, 9, 41, 10,
                                    42, 11, 43, 12, 44, 13, 45, 14, 46, 15, 47);
    second = __builtin_shufflevector(hi, lo, 16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55, 24, 56,
                                     25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63);
}

// Splits each of the first `have` parts (fields of 2H bits) into two,
// from the last part down, so that a part is split before its place is
// taken by the halves of an earlier one.
template <class V, int H>
[[gnu::always_inline]] inline void split_parts(V* parts, int have) {
    constexpr unsigned char LOW = (1 << H) - 1;
    for (int i = have - 1; i >= 0; --i) {
        const V v = parts[i];
        interleave(V(v >> H), V(v & LOW), parts[2 * i], parts[2 * i + 1]);
    }
}

// One vector of packed bytes into 8 / Bits vectors of indices.
template <class V, int Bits>
[[gnu::always_inline]] inline void expand_vector(const unsigned char* packed, unsigned char* out) {
    V parts[8 / Bits];
    std::memcpy(&parts[0], packed, sizeof(V));
    split_parts<V, 4>(parts, 1);
    if constexpr (Bits <= 2) split_parts<V, 2>(parts, 2);
    if constexpr (Bits == 1) split_parts<V, 1>(parts, 4);
    std::memcpy(out, parts, sizeof parts);
}

// True if the N bytes at p are all zero.
template <std::size_t N>
[[gnu::always_inline]] inline bool all_zero(const unsigned char* p) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < N; i += sizeof any) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        any |= w;
    }
    return any == 0;
}

// Packed bytes tested for zeros at once: where a map is empty most packed
// bytes are zero, and a run of zero groups is written as one run of zero
// indices, unsplit. On a map whose tiles are full and empty at random the
// test is a branch the processor cannot predict: tested a vector (16
// bytes, one tile of 4-bit pixels) at a time it cost more than it saved
// there (the typical map's 4-bit rows took 1.9 ms against 0.7 ms for
// full ones); 256 bytes (16 such tiles) gave 0.7 ms for both.
constexpr std::size_t ZERO_TEST_BYTES = 256;

// A group of 1-bit pixels that holds any goes through the table: a byte
// is 8 indices, one 8-byte copy, which measured faster than three rounds
// of splitting (0.54 ms against 0.65 ms for a map's rows, with AVX2).
template <class V, int Bits>
[[gnu::always_inline]] inline void expand_group(const unsigned char* packed, unsigned char* out) {
    constexpr std::size_t IN = sizeof(V);
    constexpr std::size_t OUT = IN * (8 / Bits);
    if constexpr (Bits == 1) {
        expand_bytes<1>(packed, out, ZERO_TEST_BYTES * 8);
    } else {
        for (std::size_t v = 0; v < ZERO_TEST_BYTES / IN; ++v) expand_vector<V, Bits>(packed + v * IN, out + v * OUT);
    }
}

// Whole groups of vectors first, then whole vectors, then the rest byte by
// byte.
template <class V, int Bits>
[[gnu::always_inline]] inline void expand_vectors(const unsigned char* packed, unsigned char* out, std::size_t pixels) {
    constexpr std::size_t IN = sizeof(V);
    constexpr std::size_t OUT = IN * (8 / Bits);
    constexpr std::size_t PER_GROUP = ZERO_TEST_BYTES / IN;
    const std::size_t vectors = pixels / OUT;
    const std::size_t groups = vectors / PER_GROUP;
    for (std::size_t g = 0; g < groups;) {
        if (all_zero<ZERO_TEST_BYTES>(packed)) {
            std::size_t run = 1;
            while (g + run < groups && all_zero<ZERO_TEST_BYTES>(packed + run * ZERO_TEST_BYTES)) ++run;
            std::memset(out, 0, run * PER_GROUP * OUT);
            g += run;
            packed += run * ZERO_TEST_BYTES;
            out += run * PER_GROUP * OUT;
            continue;
        }
        expand_group<V, Bits>(packed, out);
        packed += ZERO_TEST_BYTES;
        out += PER_GROUP * OUT;
        ++g;
    }
    for (std::size_t v = groups * PER_GROUP; v < vectors; ++v, packed += IN, out += OUT) expand_vector<V, Bits>(packed, out);
    expand_bytes<Bits>(packed, out, pixels - vectors * OUT);
}

template <class V>
[[gnu::always_inline]] inline void expand_any(const unsigned char* packed, unsigned char* out, std::size_t pixels,
                                              int bits) {
    switch (bits) {
        case 1: expand_vectors<V, 1>(packed, out, pixels); break;
        case 2: expand_vectors<V, 2>(packed, out, pixels); break;
        case 4: expand_vectors<V, 4>(packed, out, pixels); break;
        default: std::memcpy(out, packed, pixels); break;
    }
}

// The same code twice: for any x86-64 (SSE2, 16 bytes in) and for
// processors with AVX2 (32 bytes in).
void expand_generic(const unsigned char* packed, unsigned char* out, std::size_t pixels, int bits) {
    expand_any<V16>(packed, out, pixels, bits);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void expand_avx2(const unsigned char* packed, unsigned char* out, std::size_t pixels,
                                                 int bits) {
    expand_any<V32>(packed, out, pixels, bits);
}
#endif

}  // namespace

ExpandPacked pick_expand_packed(bool allow_wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (allow_wide && cpu_has_avx2()) return expand_avx2;
#else
    static_cast<void>(allow_wide);
#endif
    return expand_generic;
}

void expand_packed(const unsigned char* packed, unsigned char* out, std::size_t pixels, int bits) {
    static const ExpandPacked chosen = pick_expand_packed(!test_flag("no-avx2"));
    chosen(packed, out, pixels, bits);
}

}  // namespace topmap
