#include "output/line_deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "common/test_hooks.h"

namespace topmap {

namespace {

constexpr unsigned char ZLIB_HEADER[2] = {0x78, 0x01};
constexpr std::size_t ADLER_BYTES = 4;
// The block header: final (1), then type 01 (fixed codes), low bit first.
constexpr std::uint64_t FIXED_BLOCK_HEADER = 0b011;
constexpr unsigned BLOCK_HEADER_BITS = 3;
constexpr unsigned END_OF_BLOCK = 256;
constexpr std::size_t MIN_MATCH = 3;
constexpr std::size_t MAX_MATCH = 258;
// The farthest distance the worst case counts (its extra bits): lines
// longer than half of it are not matched two lines back, nor one line back
// beyond it.
constexpr std::size_t MAX_DISTANCE = 3072;
// A distance no position reaches: a candidate left out.
constexpr std::size_t NEVER = ~std::size_t{0} / 2;
// Lines the window holds: two back for the matches, the rest so that the
// move to its start happens seldom; small enough to stay in the L1 cache.
constexpr std::size_t WINDOW_LINES = 16;
// Room after the window's last line for the 16-byte loads of the matcher.
constexpr std::size_t WINDOW_SLACK = 16;
// The bit writer stores 8 bytes at a time, 4 of them ahead of its place.
constexpr std::size_t WRITER_SLACK = 8;

// Huffman codes go out most significant bit first, the rest of deflate
// least significant first: the codes are kept reversed.
std::uint32_t reversed(std::uint32_t code, unsigned bits) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
    return r;
}

// The fixed literal/length code of a symbol, reversed, and its length.
struct Code {
    std::uint32_t bits;
    unsigned count;
};
constexpr Code fixed_literal_length(unsigned symbol) {
    if (symbol < 144) return {0x30 + symbol, 8};
    if (symbol < 256) return {0x190 + symbol - 144, 9};
    if (symbol < 280) return {symbol - 256, 7};
    return {0xC0 + symbol - 280, 8};
}

constexpr unsigned LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Every literal's and every length's code with its extra bits, ready to put.
struct Tables {
    Code literal[256];
    Code length[MAX_MATCH + 1];
    Tables() {
        for (unsigned v = 0; v < 256; ++v) {
            const Code c = fixed_literal_length(v);
            literal[v] = {reversed(c.bits, c.count), c.count};
        }
        for (unsigned i = 0; i < 29; ++i) {
            const Code c = fixed_literal_length(257 + i);
            const unsigned last = i + 1 < 29 ? LENGTH_BASE[i + 1] - 1 : MAX_MATCH;
            for (unsigned len = LENGTH_BASE[i]; len <= last && len <= MAX_MATCH; ++len) {
                length[len] = {reversed(c.bits, c.count) | (len - LENGTH_BASE[i]) << c.count, c.count + LENGTH_EXTRA[i]};
            }
        }
        // 258 has a code of its own (285), without extra bits.
        const Code c = fixed_literal_length(285);
        length[MAX_MATCH] = {reversed(c.bits, c.count), c.count};
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

#ifndef __SSE2__
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

// How many bytes from `a` equal those `distance` before, up to `most`.
// Reads up to 15 bytes past a + most (the window's slack).
std::size_t match_length(const unsigned char* a, std::size_t distance, std::size_t most) {
    const unsigned char* b = a - distance;
    std::size_t k = 0;
#ifdef __SSE2__
    for (; k < most; k += 16) {
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)))));
        if (equal != 0xFFFF) return std::min(most, k + static_cast<std::size_t>(std::countr_one(equal)));
    }
#else
    for (; k < most; k += 8) {
        const std::uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) return std::min(most, k + static_cast<std::size_t>(std::countr_zero(x)) / 8);
    }
#endif
    return most;
}

// Of the LITERAL_SCAN places from `a`, how many come before the first where
// some candidate distance could start a match (3 equal bytes): that many
// are literals for sure, found many bytes at a time where content does not
// repeat. Reads 16 bytes from a (8 without SSE2).
#ifdef __SSE2__
constexpr std::size_t LITERAL_SCAN = 14;
constexpr std::size_t LITERAL_STEP = 8;
std::size_t sure_literals(const unsigned char* a, const std::size_t* distances, int candidates) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    unsigned starts = 0;
    for (int c = 0; c < candidates; ++c) {
        const auto equal = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - distances[c])))));
        starts |= equal & equal >> 1 & equal >> 2;
    }
    starts &= (1u << LITERAL_SCAN) - 1;
    return starts == 0 ? LITERAL_SCAN : static_cast<std::size_t>(std::countr_zero(starts));
}
#else
// The high bit of each byte of `x` that is zero.
std::uint64_t zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((x & LOW7) + LOW7) | x | LOW7);
}
constexpr std::size_t LITERAL_SCAN = 6;
constexpr std::size_t LITERAL_STEP = 4;
std::size_t sure_literals(const unsigned char* a, const std::size_t* distances, int candidates) {
    const std::uint64_t here = load64(a);
    std::uint64_t starts = 0;
    for (int c = 0; c < candidates; ++c) {
        const std::uint64_t equal = zero_bytes(here ^ load64(a - distances[c]));
        starts |= equal & equal >> 8 & equal >> 16;
    }
    return starts == 0 ? LITERAL_SCAN : static_cast<std::size_t>(std::countr_zero(starts)) / 8;
}
#endif

constexpr std::uint32_t ADLER_MOD = 65521;
// The most bytes whose sums fit in 32 bits before a reduction.
constexpr std::size_t ADLER_NMAX = 5552;

// The last bytes of a chunk (fewer than a block), one at a time, and the
// chunk's reduction.
inline void adler32_bytes(std::uint64_t& a, std::uint64_t& b, const unsigned char*& p, std::size_t chunk) {
    for (; chunk > 0; --chunk) {
        a += *p++;
        b += a;
    }
    a %= ADLER_MOD;
    b %= ADLER_MOD;
}

// Adler-32 (RFC 1950) of `n` more bytes: zlib's is a byte at a time, and
// costs as much as the rest of the encoding. Sixteen bytes at a time, with
// the sums reduced once per ADLER_NMAX bytes, as zlib does.
std::uint32_t adler32_update(std::uint32_t adler, const unsigned char* p, std::size_t n) {
    std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    while (n > 0) {
        std::size_t chunk = std::min(n, ADLER_NMAX);
        n -= chunk;
#ifdef __SSE2__
        if (const std::size_t blocks = chunk / 16; blocks > 0) {
            // Per block of bytes x0..x15 met with sums (a, b): a gains their
            // sum, b gains 16 a + 16 x0 + 15 x1 + ... + 1 x15. `before` adds
            // up the byte sums met by each block, so that 16 x it is what the
            // blocks' a's gave b beyond the starting a.
            const __m128i zero = _mm_setzero_si128();
            const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero, before = zero, weighted = zero;
            for (std::size_t k = 0; k < blocks; ++k, p += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                before = _mm_add_epi32(before, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
                weighted = _mm_add_epi32(weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), first_weights),
                                                                 _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), last_weights)));
            }
            const auto total = [](__m128i v) {
                alignas(16) std::uint32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
                return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
            };
            b += 16 * blocks * a + 16 * total(before) + total(weighted);
            a += total(sums);
            chunk -= blocks * 16;
        }
#endif
        adler32_bytes(a, b, p, chunk);
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The sum of the eight 32-bit lanes.
__attribute__((target("avx2"))) std::uint64_t total(__m256i v) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    std::uint64_t t = 0;
    for (const std::uint32_t lane : lanes) t += lane;
    return t;
}

// The same, thirty-two bytes at a time, for processors with AVX2: the
// weights 32..1 applied by maddubs (byte times byte, pairs added), the
// pairs then added by madd.
__attribute__((target("avx2"))) std::uint32_t adler32_update_avx2(std::uint32_t adler, const unsigned char* p, std::size_t n) {
    constexpr std::size_t BLOCK = 32;
    std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    while (n > 0) {
        std::size_t chunk = std::min(n, ADLER_NMAX);
        n -= chunk;
        if (const std::size_t blocks = chunk / BLOCK; blocks > 0) {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                                     12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
            const __m256i ones = _mm256_set1_epi16(1);
            __m256i sums = zero, before = zero, weighted = zero;
            for (std::size_t k = 0; k < blocks; ++k, p += BLOCK) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
                before = _mm256_add_epi32(before, sums);
                sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
                weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
            }
            b += BLOCK * blocks * a + BLOCK * total(before) + total(weighted);
            a += total(sums);
            chunk -= blocks * BLOCK;
        }
        adler32_bytes(a, b, p, chunk);
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}
#endif

LineDeflater::AdlerUpdate pick_adler_update() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (cpu_has_avx2() && !test_flag("no-avx2")) return adler32_update_avx2;
#endif
    return adler32_update;
}

// The Adler-32 after `adler` of `n` bytes whose sums alone are `sums`
// (adler32_update(0, bytes, n)): b gains n times the a met, a and b their
// own sums.
std::uint32_t adler32_append(std::uint32_t adler, std::uint32_t sums, std::size_t n) {
    const std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    const std::uint64_t new_a = (a + (sums & 0xFFFF)) % ADLER_MOD;
    const std::uint64_t new_b = (b + n % ADLER_MOD * a + (sums >> 16)) % ADLER_MOD;
    return static_cast<std::uint32_t>(new_b << 16 | new_a);
}

}  // namespace

LineDeflater::LineDeflater(std::size_t line_bytes)
    : line_bytes_(line_bytes), window_(WINDOW_LINES * line_bytes + WINDOW_SLACK), adler_update_(pick_adler_update()) {
    const std::size_t distances[CANDIDATES] = {2 * line_bytes, line_bytes, 8, 2, 1};
    for (int c = 0; c < CANDIDATES; ++c) {
        if (distances[c] > MAX_DISTANCE) {
            distance_[c] = NEVER;
            distance_code_[c] = 0;
            distance_bits_[c] = 0;
            continue;
        }
        const auto d = static_cast<unsigned>(distances[c]);
        unsigned i = 29;
        while (DISTANCE_BASE[i] > d) --i;
        distance_[c] = d;
        // Fixed distance codes are 5 bits, the code itself.
        distance_code_[c] = reversed(i, 5) | (d - DISTANCE_BASE[i]) << 5;
        distance_bits_[c] = 5 + DISTANCE_EXTRA[i];
    }
    tables();
}

std::size_t LineDeflater::worst_bytes(std::size_t line_bytes, std::size_t lines) {
    const std::size_t data_bits = BLOCK_HEADER_BITS + 9 * line_bytes * lines + 7;  // + end of block
    return sizeof ZLIB_HEADER + (data_bits + 7) / 8 + ADLER_BYTES + WRITER_SLACK;
}

void LineDeflater::begin(unsigned char* out) {
    start_ = out;
    std::memcpy(out, ZLIB_HEADER, sizeof ZLIB_HEADER);
    writer_ = BitWriter{0, 0, out + sizeof ZLIB_HEADER};
    adler_ = 1;  // the Adler-32 of nothing
    at_ = 0;
    back_ = 0;
    writer_.put(FIXED_BLOCK_HEADER, BLOCK_HEADER_BITS);
}

// Without a branch, which the mix of literals and matches would mispredict:
// all bits so far stored (8 bytes, little endian as the stream's bits), the
// whole bytes passed, at most 7 bits kept. Codes are at most 36 bits (four
// literals).
[[gnu::always_inline]] inline void LineDeflater::BitWriter::put(std::uint64_t code, unsigned code_bits) {
    bits |= code << count;
    count += code_bits;
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
    std::memcpy(out, bytes, sizeof bytes);
    out += count / 8;
    bits >>= count & ~7u;
    count &= 7;
}

void LineDeflater::add_line() {
    const unsigned char* line = window_.data() + at_;
    const bool as_two_above =
        distance_[0] != NEVER && back_ >= distance_[0] && std::memcmp(line, line - distance_[0], line_bytes_) == 0;
    const Piece whole{line_bytes_, as_two_above};
    add_line(&whole, 1);
}

// Compared only past the piece's end, where the same bytes may go on (a
// content tile that repeats too): put as matches of the longest lengths,
// the last two shortened where a piece of 1 or 2 bytes would be left.
// Returns where the match stopped.
[[gnu::always_inline]] inline std::size_t LineDeflater::put_two_above(BitWriter& w, const unsigned char* line, std::size_t i, std::size_t end) const {
    const Tables& t = tables();
    end += match_length(line + end, distance_[0], line_bytes_ - end);
    while (end - i >= MIN_MATCH) {
        const std::size_t left = end - i;
        const std::size_t n = left <= MAX_MATCH ? left : left - MAX_MATCH < MIN_MATCH ? left - MIN_MATCH : MAX_MATCH;
        const Code& l = t.length[n];
        w.put(l.bits | static_cast<std::uint64_t>(distance_code_[0]) << l.count, l.count + distance_bits_[0]);
        i += n;
    }
    for (; i < end; ++i) {
        const Code& l = t.literal[line[i]];
        w.put(l.bits, l.count);
    }
    return end;
}

// Literals stop at the piece's end (the next may be a repeat), matches
// run on as far as they go. Returns where the last stopped.
[[gnu::always_inline]] inline std::size_t LineDeflater::put_searched(BitWriter& w, const unsigned char* line, std::size_t i, std::size_t end,
                                       const std::size_t* from_start, int from_start_count) const {
    const Tables& t = tables();
    const auto put_four = [&](const unsigned char* at) {
        const Code& l0 = t.literal[at[0]];
        const Code& l1 = t.literal[at[1]];
        const Code& l2 = t.literal[at[2]];
        const Code& l3 = t.literal[at[3]];
        const unsigned at2 = l0.count + l1.count, at3 = at2 + l2.count;
        w.put(l0.bits | std::uint64_t{l1.bits} << l0.count | std::uint64_t{l2.bits} << at2 | std::uint64_t{l3.bits} << at3,
              at3 + l3.count);
    };
    // Content that does not repeat (a tile of the usage map's samples), in
    // steps of the same size: the same branches whatever the content's
    // length.
    if (from_start_count > 0) {
        while (end - i >= LITERAL_STEP && sure_literals(line + i, from_start, from_start_count) >= LITERAL_STEP) {
            for (std::size_t k = 0; k < LITERAL_STEP; k += 4) put_four(line + i + k);
            i += LITERAL_STEP;
        }
    }
    while (i < end) {
        if (from_start_count > 0) {
            std::size_t n = std::min(sure_literals(line + i, from_start, from_start_count), end - i);
            // Four literals at a time (at most 36 bits): one put instead of
            // four that wait on each other.
            for (; n >= 4; n -= 4, i += 4) put_four(line + i);
            for (; n > 0; --n, ++i) {
                const Code& l = t.literal[line[i]];
                w.put(l.bits, l.count);
            }
            if (i == end) break;
        }
        const std::size_t most = std::min(line_bytes_ - i, MAX_MATCH);
        std::size_t best = 0;
        int which = 0;
        for (int c = 0; c < CANDIDATES; ++c) {
            if (distance_[c] > back_ + i) continue;
            // Only a longer match counts: one that reaches past the best's end.
            if (best >= MIN_MATCH && (best == most || line[i + best] != line[i + best - distance_[c]])) continue;
            const std::size_t len = match_length(line + i, distance_[c], most);
            if (len > best) best = len, which = c;
        }
        if (best >= MIN_MATCH) {
            const Code& l = t.length[best];
            w.put(l.bits | static_cast<std::uint64_t>(distance_code_[which]) << l.count, l.count + distance_bits_[which]);
            i += best;
        } else {
            const Code& l = t.literal[line[i]];
            w.put(l.bits, l.count);
            ++i;
        }
    }
    return i;
}

void LineDeflater::add_line(const Piece* pieces, std::size_t count) {
    const unsigned char* line = window_.data() + at_;
    const bool two_above_reached = distance_[0] != NEVER && back_ >= distance_[0];
    // A line the same as the one two above (most lines of a picture of
    // marks) adds the same sums.
    const bool whole_as_two_above = two_above_reached && count == 1 && pieces[0].as_two_above;
    const std::uint32_t sums = whole_as_two_above ? line_sums_[0] : adler_update_(0, line, line_bytes_);
    line_sums_[0] = line_sums_[1];
    line_sums_[1] = sums;
    adler_ = adler32_append(adler_, sums, line_bytes_);
    // The candidates the line can use from its start (the others only
    // from later places).
    std::size_t from_start[CANDIDATES];
    int from_start_count = 0;
    for (int c = 0; c < CANDIDATES; ++c) {
        if (distance_[c] <= back_) from_start[from_start_count++] = distance_[c];
    }
    BitWriter w = writer_;
    // A match may run on past its piece's end: the next piece starts
    // where it stops.
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t end = pieces[k].end;
        if (at >= end) continue;
        at = pieces[k].as_two_above && two_above_reached ? put_two_above(w, line, at, end)
                                                         : put_searched(w, line, at, end, from_start, from_start_count);
    }
    writer_ = w;
    advance();
}

void LineDeflater::advance() {
    at_ += line_bytes_;
    back_ = std::min(back_ + line_bytes_, 2 * line_bytes_);
    if (at_ + line_bytes_ > WINDOW_LINES * line_bytes_) {
        std::memmove(window_.data(), window_.data() + at_ - 2 * line_bytes_, 2 * line_bytes_);
        at_ = 2 * line_bytes_;
    }
}

std::size_t LineDeflater::finish() {
    const Code c = fixed_literal_length(END_OF_BLOCK);
    BitWriter& w = writer_;
    w.put(reversed(c.bits, c.count), c.count);
    // Out to the byte.
    while (w.count > 0) {
        *w.out++ = static_cast<unsigned char>(w.bits);
        w.bits >>= 8;
        w.count = w.count >= 8 ? w.count - 8 : 0;
    }
    for (int shift = 24; shift >= 0; shift -= 8) *w.out++ = static_cast<unsigned char>(adler_ >> shift);
    return static_cast<std::size_t>(w.out - start_);
}

}  // namespace topmap
