// Writing a picture as an indexed PNG (colour type 3, 8 bits per pixel, no
// interlace), the palette in PLTE: what topmap-unpack writes for a name
// ending in ".png", and what topmap-pack reads back to the same pair.
//
// The image data are zlib data (deflate), compressed by zlib; or, for a
// picture written often and looked at rarely (the converter's usage map),
// in deflate's stored blocks: the filter byte (0) and row of each line
// copied as they are, in blocks of at most 65535 bytes, each after its
// 5-byte header (final flag, type 00, length and its complement, little
// endian), between zlib's 2-byte header (no dictionary, fastest level) and
// the Adler-32 of the data; all of it in one IDAT chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether `path` ends in ".png", in any case.
bool names_png(const std::string& path);

// A complete PNG file of `width` x `height` indices. `bottom_up_rows` are
// the rows as a bottom-up BMP holds them (bottom row first), `palette` has
// 256 entries of blue, green, red, unused.
std::vector<unsigned char> encode_png(std::uint32_t width, std::uint32_t height,
                                      const std::vector<unsigned char>& bottom_up_rows,
                                      const std::vector<unsigned char>& palette);

// The length of encode_png_stored()'s file.
std::size_t stored_png_bytes(std::uint32_t width, std::uint32_t height, std::size_t palette_entries);

// The same picture with its image data in stored blocks (see above), into
// `out` (stored_png_bytes() long). `rows` are top row first; `palette` as
// for encode_png(). Costs a copy and two checksums of the pixels: a
// fraction of what even zlib's fastest level costs.
void encode_png_stored(std::uint32_t width, std::uint32_t height, const unsigned char* rows,
                       const std::vector<unsigned char>& palette, unsigned char* out);
