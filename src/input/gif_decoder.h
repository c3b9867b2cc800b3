// Reading the first image of a GIF (87a or 89a) a row at a time.
//
// The format, as far as a map needs it (numbers little-endian):
//
//   header          "GIF87a" or "GIF89a"
//   screen          width (2), height (2), flags (1: bit 7 a global colour
//                   table follows, bits 0-2 its size as 2^(n+1) entries),
//                   background index (1), aspect ratio (1)
//   colour table    entries of red, green, blue
//   then blocks, each starting with one byte:
//     0x21 extension   a label (1), then sub-blocks. The graphic control
//                      extension (label 0xF9, one 4-byte sub-block: flags,
//                      whose bit 0 says a transparent index is given; a
//                      delay (2); the transparent index (1)) goes with the
//                      next image. Others (comments, application data)
//                      are skipped.
//     0x2C image       left (2), top (2), width (2), height (2), flags (1:
//                      bit 7 a local colour table follows, sized as the
//                      global one; bit 6 interlaced rows), the local table,
//                      then the LZW minimum code size (1) and the data in
//                      sub-blocks
//     0x3B trailer     the end of the file
//   sub-blocks      a length byte (1 to 255) and that many bytes, ended by
//                   a length byte of 0
//
// LZW: codes of variable width packed least significant bit first. With
// a minimum code size m (2 to 8), codes below 2^m are the pixel values,
// 2^m clears the table, 2^m + 1 ends the data, and new codes are added
// from 2^m + 2 on, one per code read after the first: the string of the
// previous code and the first pixel of the current one (or of the previous
// one, when the code is the one being added). Codes start m + 1 bits wide
// and grow by one bit each time the next new code needs it, up to 12 bits
// (4,096 entries). A full table stays as it is until the next clear code:
// encoders may go on with it, never clearing.
//
// Damage is refused: a code beyond the table, data that end before the
// last pixel, more pixels than the image holds, a file cut short.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/row_decoder.h"

namespace topmap {

inline constexpr std::size_t GIF_SIGNATURE_BYTES = 6;

// A decoder of the file's first image, of any size. read_header() reads
// up to the first image's colour table; check_map() refuses an image
// that does not cover the whole screen.
std::unique_ptr<RowDecoder> make_gif_decoder(ByteReader& in, const std::string& name, InputTail* tail);

}  // namespace topmap
