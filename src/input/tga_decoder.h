// Reading a Truevision TGA picture of 8-bit palette indices or grey levels
// a row at a time.
//
// The format, as far as a map needs it (numbers little-endian):
//
//   offset size field
//        0    1 ID length         bytes of image ID after the header
//        1    1 colour map type   1: a colour map follows the ID
//        2    1 image type        1 colour-mapped, 2 true-colour, 3 grey;
//                                 9, 10, 11 the same run-length encoded
//        3    2 first entry index the pixel value of the map's first entry
//        5    2 colour map length entries
//        7    1 entry size        15, 16 (x RRRRR GGGGG BBBBB), 24 (blue,
//                                 green, red) or 32 (and alpha) bits
//        8    4 x and y origin    not used
//       12    2 width
//       14    2 height
//       16    1 pixel depth       8 for indices and grey levels
//       17    1 descriptor        bit 5: rows top first (else bottom first);
//                                 bit 4: pixels right to left
//   then the image ID, the colour map, and the pixels. A pixel is its
//   value: value v has the colour map's entry v - first entry index. A
//   grey level is read as the index, as for a grey PNG.
//
// Run-length data are packets: a byte h, then for h >= 128 one pixel
// repeated h - 127 times, else h + 1 pixels. A packet may go on into the
// next row; one past the last pixel is damage. What follows the pixels
// (developer area, a TGA 2.0 footer) is not read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "input/row_decoder.h"

namespace topmap {

inline constexpr std::size_t TGA_HEADER_BYTES = 18;

// Whether the first bytes (at least 8) look like a TGA header: a colour
// map type of 0 or 1, a known image type, and a colour map that is there
// with a known entry size or absent and all zero.
bool looks_like_tga(const unsigned char* first, std::size_t count);

std::unique_ptr<RowDecoder> make_tga_decoder(ByteReader& in, const std::string& name, InputTail* tail);
// The same decoder without its fast path for run-length packets (whole
// packets while the input and the row have room): tests compare the two.
std::unique_ptr<RowDecoder> make_careful_tga_decoder(ByteReader& in, const std::string& name, InputTail* tail);

}  // namespace topmap
