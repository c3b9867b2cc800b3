// Cutting the picture into textures.
//
// Every tile with a non-zero pixel becomes the next texture, in reading
// order (left to right, grid rows from the top), numbered densely from 0.
// Tiles are never compared: two identical tiles get two textures.
//
// The packer takes the picture a band at a time (a BandSink) and tests its
// tiles while the band is in the cache. When the bands come top first and
// the texture file already exists, each valid tile gets its number at once
// and goes straight to the texture writer. Otherwise (a pipe, other
// layouts) the valid tiles are staged as they come and written in reading
// order once the file exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/band_sink.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "common/platform.h"
#include "packing/band_test.h"
#include "packing/texture_writer.h"

namespace topmap {

class Packer final : public BandSink {
public:
    explicit Packer(RowOr band_test = pick_row_or()) : band_test_(band_test) {}

    // `texture_file` is where textures go while the picture is read: the
    // bands must then come top first. NO_FILE stages them instead. False
    // when the memory cannot be had.
    bool allocate(File texture_file);
    // Forgets every band taken, to pack another picture with the same
    // memory (staging needs allocate() to have been called without a file).
    void restart(File texture_file);

    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override;
    // False once the tile that overflows the sheet has been met in bands
    // that come top first: no later band can change the result, and later
    // bands are ignored.
    bool wants_more() const override { return !overflowed(); }
    bool overflowed() const { return !staged_ && numbered_ > TEXTURE_CAPACITY; }
    // Whether a picture that overflows looks like one painted with its
    // empty colour in the wrong palette entry: most of the tiles seen hold
    // pixels.
    bool looks_like_wrong_empty_colour() const;

    // After the last band: numbers the staged tiles in reading order.
    void finish();
    // Textures numbered: at most TEXTURE_CAPACITY + 1, as the tile that
    // overflows the sheet is numbered too, for its line in the transcript.
    int numbered() const { return numbered_; }
    // The grid position (row * TILES_PER_SIDE + col) of texture `number`.
    std::uint16_t tile_of(int number) const { return texture_tiles_[number]; }

    // Writes the textures still to be written to `texture_file` and gives
    // it its full length; returns the errno of the first failed write of
    // the run, or 0. Only for a picture that did not overflow.
    int write_textures_to(File texture_file);

private:
    void number(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride);
    void stage(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride);

    static constexpr std::size_t STAGING_BYTES = TILE_BYTES * TEXTURE_CAPACITY;

    RowOr band_test_;
    TextureWriter writer_;
    // The grid positions of the textures in number order. One more than the
    // sheet holds: the tile that overflows it is printed before the failure.
    std::uint16_t texture_tiles_[TEXTURE_CAPACITY + 1] = {};
    int numbered_ = 0;
    int tiles_seen_ = 0;

    // Without a file while the picture is read: every tile's answer, and
    // the valid tiles' pixels in arrival order (TILE_BYTES each, row by
    // row) until the sheet would be full.
    bool staged_ = false;
    bool tile_has_pixels_[TILE_COUNT] = {};
    int first_staged_[TILES_PER_SIDE] = {};
    int valid_tiles_ = 0;
    Block staging_;
};

}  // namespace topmap
