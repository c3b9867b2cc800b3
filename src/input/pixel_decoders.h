// Reading the pixel rows front to back, for every layout a paint program
// writes: 1, 4 or 8 bits per pixel, uncompressed (rows padded to 4 bytes,
// most significant bits first) or run-length encoded (RLE8, RLE4).
//
// Run-length data, as Windows defines it, is a stream of two-byte codes:
//   n c      (n > 0) n pixels of c; in RLE4 the two nibbles of c alternate,
//            high one first
//   0 0      end of line: on to the start of the next row
//   0 1      end of bitmap: every pixel not yet given is 0
//   0 2 dx dy  delta: dx pixels right, dy rows up (towards the top of a
//            bottom-up picture); the pixels skipped are 0
//   0 n      (n >= 3) absolute run: n pixels follow, one a byte (RLE8) or
//            two a byte (RLE4), padded to an even number of bytes
// A run past the end of a row or of the picture, a delta out of the
// picture, or a stream that ends before "end of bitmap" is damage: nothing
// outside the picture is ever written.
//
// Each band of TILE_SIZE rows goes to the sink as soon as it is complete,
// so the whole picture is never held in memory.
#pragma once

#include <cstdint>

#include "common/band_sink.h"
#include "common/platform.h"

namespace topmap {

enum class PixelLayout { rows1, rows4, rows8, rle4, rle8 };

// Why a file's pixels are unusable, for standard error after its name.
inline constexpr const char* FILE_ENDS_EARLY = "the file ends before the last pixel row";

struct RowsRead {
    bool ok;
    int error;           // errno of a failed read, or 0
    const char* reason;  // otherwise why the rows are unusable
};

// Reads the rows from `fd`, positioned at the first pixel byte, using
// `band` (BAND_BYTES, zero-filled) as the work area, and hands each band to
// `sink` in file order: all of them with `to_the_end`, otherwise up to the
// one that leaves the sink wanting no more.
RowsRead read_rows_in_order(File fd, PixelLayout layout, bool top_down, unsigned char* band, BandSink& sink,
                            bool to_the_end = true);
// The same once more, every band, from the regular file `fd` at `offset`
// (the first pixel byte), without moving its file position: the second
// pass after an overflow. Not for 8-bit rows, which are read where they
// lie.
RowsRead read_rows_again(File fd, std::uint64_t offset, PixelLayout layout, bool top_down, unsigned char* band,
                         BandSink& sink);

}  // namespace topmap
