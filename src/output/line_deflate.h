// A small deflate encoder for pictures given a line at a time (the usage
// map), where zlib's fastest level would cost several whole conversions.
//
// Format: a zlib stream (RFC 1950): the 2-byte header 0x78 0x01 (deflate,
// 32 KiB window, no dictionary, "fastest"), one deflate block (RFC 1951)
// with the final flag and the fixed Huffman codes (type 01), closed by the
// end-of-block code and padded to a byte, then the Adler-32 of the data,
// big endian.
//
// Matching: each line is compared, greedily, position by position, with
// five earlier places only: the line two above (distance 2 x line), the
// line above (distance line), and the line itself at distances 8, 2 and 1.
// These are the repeats a picture of marks has: a checkerboard repeats two
// lines above and two bytes back, a frame or grid line repeats the line
// above, a flat line repeats the byte before, and a row of tiles marked
// alike (8 pixels a tile in the usage map: frames, hatches) repeats 8
// bytes back. A line the same as the one two above is found at once. A
// match runs to the end of its line at most (and 258 bytes, deflate's
// longest); a shorter one than 3 goes out as literals, as does everything
// else, so content that does not repeat costs 8 or 9 bits a byte, no more.
//
// Worst case: a literal takes at most 9 bits; a match of length L at most
// 8 + 5 (length code and extra bits for the longest lengths) + 5 + 10
// (distance code and extra bits up to distance 3072) = 28 bits, and never
// more than 8 bits per byte it stands for (L = 3..10: 7 + 0 + 15 = 22 <= 24;
// L >= 11: at most 28 <= 88). So the stream is at most 9/8 of the data
// plus its frame: worst_bytes().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace topmap {

class LineDeflater {
public:
    // Lines of `line_bytes`, at least 1. Lines longer than 1536 bytes are
    // not matched two lines back (nor longer than 3072, one line back):
    // the worst case above counts distances up to 3072.
    explicit LineDeflater(std::size_t line_bytes);

    // The most bytes a stream of `lines` lines can take, with the slack the
    // writer needs (it stores 8 bytes at a time).
    static std::size_t worst_bytes(std::size_t line_bytes, std::size_t lines);

    // Starts the stream at `out` (worst_bytes() long).
    void begin(unsigned char* out);
    // Where the next line goes: line_bytes to fill, then add_line().
    unsigned char* line() { return window_.data() + at_; }
    void add_line();
    // A line whose layout the caller knows, in pieces: each runs from the
    // previous one's end (0 for the first) to `end`, and the last ends at
    // line_bytes. A piece `as_two_above` holds the bytes of the line two
    // above at the same places (the caller drew them so) and goes out as
    // matches at that distance without a search; the others are searched
    // as add_line() does. Matches may run on into the next pieces.
    struct Piece {
        std::size_t end;
        bool as_two_above;
    };
    void add_line(const Piece* pieces, std::size_t count);
    // Ends the stream; returns its length.
    std::size_t finish();

    // Adler-32 sums of more bytes.
    using AdlerUpdate = std::uint32_t (*)(std::uint32_t adler, const unsigned char* p, std::size_t n);

private:
    // Bits out, least significant first; a copy in local variables while a
    // line is encoded, so that they stay in registers.
    struct BitWriter {
        std::uint64_t bits = 0;
        unsigned count = 0;
        unsigned char* out = nullptr;
        void put(std::uint64_t code, unsigned code_bits);
    };

    // To the next line's place.
    void advance();
    // Bytes [from, end) of the line at `line`, or more: as matches two
    // lines up, or searched.
    std::size_t put_two_above(BitWriter& w, const unsigned char* line, std::size_t from, std::size_t end) const;
    std::size_t put_searched(BitWriter& w, const unsigned char* line, std::size_t from, std::size_t end, const std::size_t* from_start,
                      int from_start_count) const;

    std::size_t line_bytes_;
    // The lines, kept in a window of a few lines; the last two move to its
    // start when it is full.
    std::vector<unsigned char> window_;
    std::size_t at_ = 0;
    std::size_t back_ = 0;  // bytes before at_ that are the stream's
    // The places a match may come from, the line two above first.
    static constexpr int CANDIDATES = 5;
    std::size_t distance_[CANDIDATES];
    std::uint32_t distance_code_[CANDIDATES];  // reversed code and extra bits
    unsigned distance_bits_[CANDIDATES];
    unsigned char* start_ = nullptr;
    AdlerUpdate adler_update_;  // the widest the processor offers
    BitWriter writer_;
    std::uint32_t adler_ = 1;
    // The Adler-32 sums of the last two lines alone (that of the line two
    // above first): a line the same as the one two above adds the same.
    std::uint32_t line_sums_[2] = {};
};

}  // namespace topmap
