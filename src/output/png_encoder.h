// Writing a picture as an indexed PNG (colour type 3, 8 bits per pixel, no
// interlace), the palette in PLTE: what topmap-unpack writes for a name
// ending in ".png", and what topmap-pack reads back to the same pair.
//
// The image data are zlib data (deflate), compressed by zlib; or, for a
// picture written often and looked at rarely (the converter's usage map),
// by the small encoder of line_deflate.h, a line (filter byte 0 and row)
// at a time; all of it in one IDAT chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/line_deflate.h"

// Whether `path` ends in ".png", in any case.
bool names_png(const std::string& path);

// The CRC-32 of a chunk's type and data, as zlib's crc32() gives it: on
// the widest path the processor has.
std::uint32_t png_crc32(const unsigned char* data, std::size_t size);

// A complete PNG file of `width` x `height` indices. `bottom_up_rows` are
// the rows as a bottom-up BMP holds them (bottom row first), `palette` has
// 256 entries of blue, green, red, unused.
std::vector<unsigned char> encode_png(std::uint32_t width, std::uint32_t height,
                                      const std::vector<unsigned char>& bottom_up_rows,
                                      const std::vector<unsigned char>& palette);

// A PNG written a row at a time, its image data by LineDeflater, into
// memory worst_bytes() long: begun by the constructor, each row filled at
// row() and added, the file's length returned by finish().
class PngLineWriter {
public:
    static std::size_t worst_bytes(std::uint32_t width, std::uint32_t height, std::size_t palette_entries);
    // `palette` as for encode_png().
    PngLineWriter(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& palette,
                  unsigned char* out);
    // Where the next row's `width` indices go.
    unsigned char* row() {
        unsigned char* line = deflater_.line();
        line[0] = 0;  // filter type 0 (none), as encode_png() writes
        return line + FILTER_BYTES;
    }
    void add_row() { deflater_.add_line(); }
    // A row whose layout the caller knows (LineDeflater::add_line): the
    // pieces cover the filter byte, then the row, index x at
    // FILTER_BYTES + x.
    static constexpr std::size_t FILTER_BYTES = 1;
    void add_row(const topmap::LineDeflater::Piece* pieces, std::size_t count) { deflater_.add_line(pieces, count); }
    std::size_t finish();

private:
    topmap::LineDeflater deflater_;
    unsigned char* start_;
    unsigned char* idat_;  // the IDAT chunk's data
};

// A whole picture through PngLineWriter into `out` (worst_bytes() long);
// returns the file's length. `rows` are top row first.
std::size_t encode_png_lines(std::uint32_t width, std::uint32_t height, const unsigned char* rows,
                             const std::vector<unsigned char>& palette, unsigned char* out);
