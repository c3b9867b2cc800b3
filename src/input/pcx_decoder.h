// Reading a ZSoft PCX picture of palette indices a row at a time.
//
// The format, as far as a map needs it (numbers little-endian):
//
//   offset size field
//        0    1 manufacturer      0x0A
//        1    1 version           5 for a 256-colour palette at the end
//        2    1 encoding          1: run-length encoded; 0: plain
//        3    1 bits per pixel    per plane: 1, 2, 4 or 8
//        4    8 xmin, ymin, xmax, ymax; the picture is xmax - xmin + 1
//                                 by ymax - ymin + 1 pixels
//       12    4 resolution        not used
//       16   48 palette           16 entries of red, green, blue
//       64    1 reserved
//       65    1 planes
//       66    2 bytes per line    per plane, even, at least what the
//                                 pixels take
//       68   60 the rest          not used
//
// Rows come top first. Each row is every plane's line in turn, bytes per
// line bytes each, pixels most significant bits first. Kinds of picture:
//   8 bits, 1 plane    indices; the palette is the file's last 769 bytes,
//                      0x0C and 256 entries of red, green, blue
//   1, 2 or 4 bits, 1 plane
//                      indices into the header's palette
//   1 bit, 4 planes    (EGA) plane p gives bit p of a pixel's index into
//                      the header's palette
//   8 bits, 3 or 4 planes  red, green, blue (and alpha): refused
// Run-length data: a byte of the form 11nnnnnn repeats the next byte
// nnnnnn times, any other byte is itself. A run may go on into the next
// row; one past the last row is damage.
//
// The 8-bit palette at the end is read from a regular file at its place
// before the pixels; from a pipe the picture is decoded into memory (the
// whole map, 16 MiB) to reach it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "input/row_decoder.h"

namespace topmap {

inline constexpr std::size_t PCX_HEADER_BYTES = 128;
inline constexpr unsigned char PCX_MANUFACTURER = 0x0A;

// Whether the first bytes look like a PCX header: the manufacturer byte,
// a known version, encoding 0 or 1, and 1, 2, 4 or 8 bits per pixel.
bool looks_like_pcx(const unsigned char* first, std::size_t count);

// The decoder with the widest fast path this processor runs (64 bytes at
// a time with AVX-512 VBMI2, else 16).
std::unique_ptr<RowDecoder> make_pcx_decoder(ByteReader& in, const std::string& name, InputTail* tail);
// The same decoder with only the 16-byte fast path, and without any (the
// careful loop alone): tests compare the three.
std::unique_ptr<RowDecoder> make_narrow_pcx_decoder(ByteReader& in, const std::string& name, InputTail* tail);
std::unique_ptr<RowDecoder> make_careful_pcx_decoder(ByteReader& in, const std::string& name, InputTail* tail);

}  // namespace topmap
