// The BMP reader: a 4096 x 4096 picture of 1, 4 or 8 bits per pixel,
// uncompressed or run-length encoded, rows bottom-up or top-down; with the
// usual info header (40 bytes or more) or the 12-byte one of OS/2 1.x and
// Windows 2 (16-bit width and height, 3-byte palette entries).
//
// A standard map (8 bits per pixel, uncompressed) in a regular file is read
// top band first: in place from its mapping when the page cache holds it in
// large folios, otherwise a band at a time into one small buffer. Anything
// else (a pipe, 1 or 4 bits per pixel, run-length data) is read front to
// back, a band at a time. Either way the picture is handed over band by
// band and never held whole. Any map in a regular file can be read again
// (positioned reads from its first pixel byte), so a first pass may stop
// at an overflow and count nothing on the way.
#pragma once

#include "common/bmp_header.h"
#include "common/buffers.h"
#include "input/pixel_decoders.h"
#include "input/reader.h"
#include "input/stored_rows.h"

namespace topmap {

// The header's refusal, if any: the text that completes the step's line,
// for the first field that is wrong, with the value as the field's type
// reads it. Accepts a 4096 x 4096 picture of 1, 4 or 8 bits per pixel,
// uncompressed or run-length encoded (RLE8 with 8 bits, RLE4 with 4, and
// neither top-down), whose pixels start after the header.
Status check_bmp_header(const BitmapHeader& header);

class BmpReader final : public Reader {
public:
    explicit BmpReader(InputFile& file) : file_(file) {}
    Status check_header(const FirstBytes& first) override;
    Status read_to_pixels(Palette& palette) override;
    Status prepare(const ReadOptions& options) override;
    bool top_first() const override { return stored_.ready(); }
    Status read_bands(BandSink& sink) override;
    bool can_read_again() const override { return stored_.ready() || regular_; }
    Status read_bands_again(BandSink& sink) override;
    Status read_palette_only(const FirstBytes& first, Palette& palette) override;

private:
    // The run's status for a front-to-back read.
    Status rows_status(const RowsRead& r) const;

    InputFile& file_;
    // A standard map in a regular file is read top band first from where
    // its rows lie: from its mapping, or a band at a time into the band
    // buffer.
    StoredRows stored_{file_};
    BitmapHeader header_{};
    // The header's bytes as read, and whether it is the 12-byte one.
    unsigned char raw_[BMP_HEADER_BYTES] = {};
    bool core_ = false;
    std::uint32_t header_bytes_ = BMP_HEADER_BYTES;
    PixelLayout layout_ = PixelLayout::rows8;
    bool top_down_ = false;
    bool regular_ = false;
    // TILE_SIZE rows of MAP_ROW_BYTES: where bands are read or decoded into.
    Block band_buffer_;
};

}  // namespace topmap
