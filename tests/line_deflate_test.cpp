// The usage map's deflate encoder (output/line_deflate.h): varied lines,
// the worst cases among them, must come back from zlib's inflate as they
// went in, within the room worst_bytes() promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "output/line_deflate.h"
#include "output/png_encoder.h"
#include "test_flags.h"

using testing_support::set_test_flags;
using topmap::LineDeflater;

namespace {

struct Case {
    const char* name;
    std::size_t line_bytes, lines;
    // The byte at (x, y), given the picture so far and a random source.
    std::function<unsigned char(std::size_t x, std::size_t y, const std::vector<unsigned char>& so_far, std::mt19937& rng)> pixel;
    // For the pictures of marks: the most bytes a line may take (0: any),
    // so that an encoder that stops finding their repeats fails.
    std::size_t most_per_line = 0;
};

unsigned char random_byte(std::mt19937& rng) { return static_cast<unsigned char>(rng() >> 24); }

// Mostly copies of earlier bytes at the encoder's distances (and others),
// broken at random: matches that start and end anywhere, across lines.
unsigned char patchy(std::size_t x, std::size_t y, std::size_t line, const std::vector<unsigned char>& so_far, std::mt19937& rng) {
    const std::size_t at = y * line + x;
    const std::size_t back[] = {1, 2, 3, line, 2 * line, line + 1};
    const std::size_t d = back[rng() % 6];
    if (rng() % 8 == 0 || d > at) return random_byte(rng) % 4;
    return so_far[at - d];
}

const Case CASES[] = {
    // Every byte a 9-bit literal: the worst case the room is sized for.
    {"random high bytes", 1025, 300,
     [](std::size_t, std::size_t, const auto&, std::mt19937& rng) { return static_cast<unsigned char>(144 + rng() % 112); }},
    {"random bytes", 1025, 300, [](std::size_t, std::size_t, const auto&, std::mt19937& rng) { return random_byte(rng); }},
    {"one value", 1025, 300, [](std::size_t, std::size_t, const auto&, std::mt19937&) { return static_cast<unsigned char>(7); }, 16},
    {"checkerboard with a grid", 1025, 300,
     [](std::size_t x, std::size_t y, const auto&, std::mt19937&) {
         return static_cast<unsigned char>(x == 0 ? 0 : y % 64 == 0 || x % 64 == 1 ? 250 : 251 + (x + y) % 2);
     },
     16},
    // Every other line the same, between lines of their own: the sums of
    // a line kept for the one two below it.
    {"every other line the same", 1025, 40,
     [](std::size_t x, std::size_t y, const auto&, std::mt19937& rng) {
         return static_cast<unsigned char>(y % 2 == 0 ? x % 7 : random_byte(rng));
     }},
    {"period 3", 1025, 40, [](std::size_t x, std::size_t y, const auto&, std::mt19937&) { return static_cast<unsigned char>((x + y) % 3); }},
    {"patchy repeats", 1025, 400,
     [](std::size_t x, std::size_t y, const auto& so_far, std::mt19937& rng) { return patchy(x, y, 1025, so_far, rng); }},
    // Lines of one and two bytes: every distance reaches across lines.
    {"one-byte lines", 1, 5000, [](std::size_t, std::size_t y, const auto&, std::mt19937& rng) { return static_cast<unsigned char>(y % 5 == 0 ? rng() % 2 : 3); }},
    {"two-byte lines", 2, 3000,
     [](std::size_t x, std::size_t y, const auto& so_far, std::mt19937& rng) { return patchy(x, y, 2, so_far, rng); }},
    // Lines too long to match two back (2000), and one back (4000).
    {"long lines", 2000, 60,
     [](std::size_t x, std::size_t y, const auto& so_far, std::mt19937& rng) { return patchy(x, y, 2000, so_far, rng); }},
    {"longer lines", 4000, 30,
     [](std::size_t x, std::size_t y, const auto& so_far, std::mt19937& rng) { return patchy(x, y, 4000, so_far, rng); }},
    {"longer random lines", 4000, 30, [](std::size_t, std::size_t, const auto&, std::mt19937& rng) { return random_byte(rng); }},
};

TEST(LineDeflate, ZlibReadsBackWhatWentInWithinTheWorstCase) {
    constexpr std::size_t GUARD = 64;
    constexpr unsigned char GUARD_BYTE = 0xA5;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(20261217);
        std::vector<unsigned char> picture;
        const std::size_t room = LineDeflater::worst_bytes(c.line_bytes, c.lines);
        std::vector<unsigned char> out(room + GUARD, GUARD_BYTE);
        LineDeflater deflater(c.line_bytes);
        deflater.begin(out.data());
        for (std::size_t y = 0; y < c.lines; ++y) {
            unsigned char* line = deflater.line();
            for (std::size_t x = 0; x < c.line_bytes; ++x) {
                picture.push_back(c.pixel(x, y, picture, rng));
                line[x] = picture.back();
            }
            deflater.add_line();
        }
        const std::size_t size = deflater.finish();
        ASSERT_LE(size, room);
        if (c.most_per_line != 0) {
            EXPECT_LE(size, c.most_per_line * c.lines);
        }
        for (std::size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], GUARD_BYTE) << "written past the room at " << i;
        std::vector<unsigned char> back(picture.size() + 1);
        uLongf got = static_cast<uLongf>(back.size());
        ASSERT_EQ(uncompress(back.data(), &got, out.data(), static_cast<uLong>(size)), Z_OK);
        ASSERT_EQ(got, picture.size());
        back.resize(got);
        EXPECT_TRUE(back == picture);
    }
}


// Lines given in pieces (LineDeflater::add_line with pieces): bytes said to
// repeat the line two above (they do, but on the first two lines, where the
// encoder must not trust it), searched bytes between them. Piece lengths
// from a table per case, so that the matches two above are split around
// deflate's longest (258) and leave 1 or 2 bytes, and searched pieces end
// where their matches run on into the next.
struct PieceCase {
    const char* name;
    std::size_t line_bytes, lines;
    std::vector<std::size_t> lengths;  // drawn from at random
    // A searched byte: random, or a copy at one of the encoder's distances.
    bool patchy_search;
    // Repeats that run on: a searched piece copies two above too, now and then.
    bool repeats_past_pieces;
};

const PieceCase PIECE_CASES[] = {
    {"tiles of 8", 1025, 200, {8, 8, 16, 24, 40}, false, false},
    {"tiles of 8 repeating past their pieces", 1025, 200, {8, 8, 16, 24, 40}, true, true},
    {"around the longest match", 1025, 60, {1, 2, 3, 4, 256, 257, 258, 259, 260, 261, 516, 517}, true, false},
    {"whole lines", 1025, 60, {1025}, true, true},
    {"short lines", 5, 400, {1, 2, 3}, true, true},
};

std::vector<unsigned char> encode_in_pieces(const PieceCase& c, std::vector<unsigned char>& picture) {
    std::mt19937 rng(20261218);
    std::vector<unsigned char> out(LineDeflater::worst_bytes(c.line_bytes, c.lines));
    LineDeflater deflater(c.line_bytes);
    deflater.begin(out.data());
    for (std::size_t y = 0; y < c.lines; ++y) {
        unsigned char* line = deflater.line();
        std::vector<LineDeflater::Piece> pieces;
        for (std::size_t x = 0; x < c.line_bytes;) {
            const std::size_t end = std::min(c.line_bytes, x + c.lengths[rng() % c.lengths.size()]);
            const bool two_above = rng() % 2 == 0;
            pieces.push_back({end, two_above});
            const bool copy = (two_above || (c.repeats_past_pieces && rng() % 3 == 0)) && y >= 2;
            for (; x < end; ++x) {
                const std::size_t at = y * c.line_bytes + x;
                picture.push_back(copy                ? picture[at - 2 * c.line_bytes]
                                  : c.patchy_search ? patchy(x, y, c.line_bytes, picture, rng)
                                                    : random_byte(rng));
                line[x] = picture.back();
            }
        }
        deflater.add_line(pieces.data(), pieces.size());
    }
    out.resize(deflater.finish());
    return out;
}

TEST(LineDeflate, LinesInPiecesComeBackAsTheyWentIn) {
    for (const PieceCase& c : PIECE_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> picture;
        const std::vector<unsigned char> out = encode_in_pieces(c, picture);
        ASSERT_LE(out.size(), LineDeflater::worst_bytes(c.line_bytes, c.lines));
        std::vector<unsigned char> back(picture.size() + 1);
        uLongf got = static_cast<uLongf>(back.size());
        ASSERT_EQ(uncompress(back.data(), &got, out.data(), static_cast<uLong>(out.size())), Z_OK);
        back.resize(got);
        EXPECT_TRUE(back == picture);
    }
}

// The Adler-32 is summed on the widest path the processor has: the
// portable one (the no-avx2 test flag) must give the same stream.
TEST(LineDeflate, EveryPathGivesTheSameBytes) {
    const PieceCase& c = PIECE_CASES[1];
    std::vector<unsigned char> picture;
    const std::vector<unsigned char> widest = encode_in_pieces(c, picture);
    set_test_flags("no-avx2");
    std::vector<unsigned char> again;
    const std::vector<unsigned char> portable = encode_in_pieces(c, again);
    set_test_flags("");
    EXPECT_TRUE(widest == portable);
}

// The chunks' CRC, folded 64 bytes at a time where the processor can:
// zlib's value on every path, for lengths around the folding's steps
// (below two steps zlib's loop does it all; 16-byte lanes; a tail).
TEST(PngCrc, EveryPathGivesZlibsValue) {
    std::mt19937 rng(20261218);
    std::vector<unsigned char> data(70000);
    for (unsigned char& b : data) b = random_byte(rng);
    for (const char* flags : {"", "no-avx2"}) {
        SCOPED_TRACE(flags);
        set_test_flags(flags);
        for (const std::size_t size : {0, 1, 17, 64, 127, 128, 129, 143, 144, 145, 200, 4096, 65537, 70000}) {
            EXPECT_EQ(png_crc32(data.data(), size), static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(size))))
                << size << " bytes";
        }
    }
    set_test_flags("");
}

}  // namespace
