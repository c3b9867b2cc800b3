#include "output/line_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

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
// Room after the window's last line for the 8-byte loads of the matcher.
constexpr std::size_t WINDOW_SLACK = 8;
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

std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many bytes from `a` equal those `distance` before, up to `most`.
// Reads up to 7 bytes past a + most (the window's slack).
std::size_t match_length(const unsigned char* a, std::size_t distance, std::size_t most) {
    const unsigned char* b = a - distance;
    std::size_t k = 0;
    for (; k < most; k += 8) {
        const std::uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) return std::min(most, k + static_cast<std::size_t>(std::countr_zero(x)) / 8);
    }
    return most;
}

}  // namespace

LineDeflater::LineDeflater(std::size_t line_bytes)
    : line_bytes_(line_bytes), window_(WINDOW_LINES * line_bytes + WINDOW_SLACK) {
    const std::size_t distances[4] = {2 * line_bytes, line_bytes, 2, 1};
    for (int c = 0; c < 4; ++c) {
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
    out_ = out + sizeof ZLIB_HEADER;
    bits_ = 0;
    count_ = 0;
    adler_ = adler32(0, nullptr, 0);
    at_ = 0;
    back_ = 0;
    put(FIXED_BLOCK_HEADER, BLOCK_HEADER_BITS);
}

void LineDeflater::flush32() {
    std::memcpy(out_, &bits_, sizeof bits_);  // little endian, as the stream's bits
    out_ += 4;
    bits_ >>= 32;
    count_ -= 32;
}

void LineDeflater::add_line() {
    const Tables& t = tables();
    const unsigned char* line = window_.data() + at_;
    adler_ = adler32(adler_, line, static_cast<uInt>(line_bytes_));
    for (std::size_t i = 0; i < line_bytes_;) {
        const std::size_t most = std::min(line_bytes_ - i, MAX_MATCH);
        std::size_t best = 0;
        int which = 0;
        for (int c = 0; c < 4; ++c) {
            if (distance_[c] > back_ + i) continue;
            const std::size_t len = match_length(line + i, distance_[c], most);
            if (len > best) best = len, which = c;
        }
        if (best >= MIN_MATCH) {
            const Code& l = t.length[best];
            put(l.bits | static_cast<std::uint64_t>(distance_code_[which]) << l.count, l.count + distance_bits_[which]);
            i += best;
        } else {
            const Code& l = t.literal[line[i]];
            put(l.bits, l.count);
            ++i;
        }
    }
    at_ += line_bytes_;
    back_ = std::min(back_ + line_bytes_, 2 * line_bytes_);
    if (at_ + line_bytes_ > WINDOW_LINES * line_bytes_) {
        std::memmove(window_.data(), window_.data() + at_ - 2 * line_bytes_, 2 * line_bytes_);
        at_ = 2 * line_bytes_;
    }
}

std::size_t LineDeflater::finish() {
    const Code c = fixed_literal_length(END_OF_BLOCK);
    put(reversed(c.bits, c.count), c.count);
    // Out to the byte.
    while (count_ > 0) {
        *out_++ = static_cast<unsigned char>(bits_);
        bits_ >>= 8;
        count_ = count_ >= 8 ? count_ - 8 : 0;
    }
    for (int shift = 24; shift >= 0; shift -= 8) *out_++ = static_cast<unsigned char>(adler_ >> shift);
    return static_cast<std::size_t>(out_ - start_);
}

}  // namespace topmap
