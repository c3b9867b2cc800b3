// Raw DEFLATE streams for testing the inflater: zlib's own inflate as the
// reference, and a writer of streams bit by bit (stored, fixed and dynamic
// blocks with codes of any shape), for what zlib never writes. Shared by
// the in-process test and the differential fuzzer, so that both check
// against the same reference and write the same way.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace deflate_streams {

using Bytes = std::vector<std::uint8_t>;

enum class Verdict { END, NEED_INPUT, ERROR };

inline const char* verdict_name(Verdict v) {
    switch (v) {
        case Verdict::END: return "end";
        case Verdict::NEED_INPUT: return "needs input";
        case Verdict::ERROR: return "error";
    }
    return "?";
}

struct Outcome {
    Verdict verdict = Verdict::NEED_INPUT;
    Bytes out;
    std::size_t unused = 0;  // input bytes after the end
    std::string message;
};

// zlib's raw inflate over the whole stream at once. zlib failing in a way
// no stream can make it (no memory, a misuse) ends the program.
inline Outcome zlib_inflate(const Bytes& in) {
    Outcome o;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    static std::uint8_t buf[1 << 16];
    for (;;) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        const int ret = inflate(&z, Z_NO_FLUSH);
        o.out.insert(o.out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (ret == Z_STREAM_END) {
            o.verdict = Verdict::END;
            o.unused = z.avail_in;
            break;
        }
        if (ret == Z_DATA_ERROR) {
            o.verdict = Verdict::ERROR;
            o.message = z.msg ? z.msg : "";
            break;
        }
        if (ret == Z_BUF_ERROR || (ret == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
            o.verdict = Verdict::NEED_INPUT;
            break;
        }
        if (ret != Z_OK) std::abort();
    }
    inflateEnd(&z);
    return o;
}

// Writes DEFLATE bits, least significant first; Huffman codes most
// significant first.
class BitWriter {
public:
    void put(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (bit_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1 << bit_));
            bit_ = (bit_ + 1) & 7;
        }
    }
    void put_code(std::uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i) put((code >> i) & 1, 1);
    }
    void align() { bit_ = 0; }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
    int bit_ = 0;
};

inline constexpr int LENGTH_BASES[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr int LENGTH_EXTRAS[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int DIST_BASES[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr int DIST_EXTRAS[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

inline int length_code(int len) {
    int k = 28;
    while (LENGTH_BASES[k] > len) --k;
    return k;
}
inline int dist_code(int dist) {
    int k = 29;
    while (DIST_BASES[k] > dist) --k;
    return k;
}

// Canonical codes from code lengths.
inline std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
    int count[16] = {}, next[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    for (int l = 1, code = 0; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) codes[s] = static_cast<std::uint32_t>(next[lengths[s]]++);
    }
    return codes;
}

// A block with the given codes: fixed ones, or dynamic ones whose code
// lengths are sent in a code of 4-bit lengths (0-15, no repeats).
struct CodedBlock {
    BitWriter& w;
    std::vector<int> lit_lengths, dist_lengths;
    std::vector<std::uint32_t> lit_codes, dist_codes;

    static std::vector<int> fixed_lit() {
        std::vector<int> l(288, 8);
        std::fill(l.begin() + 144, l.begin() + 256, 9);
        std::fill(l.begin() + 256, l.begin() + 280, 7);
        return l;
    }
    static std::vector<int> fixed_dist() { return std::vector<int>(32, 5); }

    CodedBlock(BitWriter& writer, bool final, std::vector<int> lit, std::vector<int> dist, bool fixed)
        : w(writer), lit_lengths(std::move(lit)), dist_lengths(std::move(dist)) {
        lit_codes = canonical(lit_lengths);
        dist_codes = canonical(dist_lengths);
        w.put(final ? 1 : 0, 1);
        w.put(fixed ? 1 : 2, 2);
        if (fixed) return;
        w.put(static_cast<std::uint32_t>(lit_lengths.size() - 257), 5);
        w.put(static_cast<std::uint32_t>(dist_lengths.size() - 1), 5);
        w.put(19 - 4, 4);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int sym : order) w.put(sym < 16 ? 4 : 0, 3);
        std::vector<int> cl(19, 0);
        std::fill(cl.begin(), cl.begin() + 16, 4);
        const auto cl_codes = canonical(cl);
        for (int l : lit_lengths) w.put_code(cl_codes[static_cast<std::size_t>(l)], 4);
        for (int l : dist_lengths) w.put_code(cl_codes[static_cast<std::size_t>(l)], 4);
    }
    // A block of fixed codes.
    static CodedBlock fixed(BitWriter& writer, bool final) {
        return CodedBlock(writer, final, fixed_lit(), fixed_dist(), true);
    }
    // Any literal/length symbol's code.
    void symbol(int s) { w.put_code(lit_codes[static_cast<std::size_t>(s)], lit_lengths[static_cast<std::size_t>(s)]); }
    void literal(int byte) { symbol(byte); }
    // A distance's code and extra bits.
    void distance(int dist) {
        const int dc = dist_code(dist);
        w.put_code(dist_codes[static_cast<std::size_t>(dc)], dist_lengths[static_cast<std::size_t>(dc)]);
        w.put(static_cast<std::uint32_t>(dist - DIST_BASES[dc]), DIST_EXTRAS[dc]);
    }
    void match(int len, int dist) {
        const int lc = length_code(len);
        symbol(257 + lc);
        w.put(static_cast<std::uint32_t>(len - LENGTH_BASES[lc]), LENGTH_EXTRAS[lc]);
        distance(dist);
    }
    void end() { w.put_code(lit_codes[256], lit_lengths[256]); }
};

inline void stored_block(BitWriter& w, bool final, const Bytes& data) {
    w.put(final ? 1 : 0, 1);
    w.put(0, 2);
    w.align();
    w.put(static_cast<std::uint32_t>(data.size()), 16);
    w.put(static_cast<std::uint32_t>(~data.size() & 0xFFFF), 16);
    w.bytes().insert(w.bytes().end(), data.begin(), data.end());
}

}  // namespace deflate_streams
