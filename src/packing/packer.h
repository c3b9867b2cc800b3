// Cutting the picture into textures.
//
// Every tile with a non-zero pixel becomes a texture, in reading order
// (left to right, grid rows from the top), numbered densely from 0. By
// default tiles are never compared: two identical tiles get two textures.
// Sharing identical tiles (an option of the run), a tile byte for byte the
// same as an earlier one gets that one's texture, and only different tiles
// take slots, numbered in the reading order of their first appearance.
//
// The packer takes the picture a band at a time (a BandSink) and tests its
// tiles while the band is in the cache. When the bands come top first and
// the texture file already exists, each new texture gets its number at once
// and goes straight to the texture writer. Otherwise (a pipe, other
// layouts) the valid tiles are staged as they come (only the different
// ones, when sharing) and written in reading order once the file exists.
//
// On an overflow the packer counts, for the report, how many tiles of the
// whole picture hold pixels and how many of those are different: from the
// tiles it holds already where it can, otherwise on a second pass over the
// picture (recount()).
//
// Asked to tell every tile's use (keep_every_tile(), for the usage map), the
// packer takes the whole picture even past an overflow, and goes on
// numbering tiles there in the same order, so that it can tell which tiles
// would need the textures beyond the sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/band_sink.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "common/platform.h"
#include "common/tile_use.h"
#include "packing/band_test.h"
#include "packing/lookup_table.h"
#include "packing/texture_writer.h"
#include "packing/tile_set.h"

namespace topmap {

class Packer final : public BandSink, public BandTiles {
public:
    // `wide` false keeps the tile hash to SSE2, as pick_row_or(false) does
    // the band test.
    explicit Packer(RowOr band_test = pick_row_or(), bool share_identical = false, bool wide = true)
        : band_test_(band_test), share_(share_identical), different_(wide) {}

    // `texture_file` is where textures go while the picture is read: the
    // bands must then come top first. NO_FILE stages them instead.
    // `can_read_again` says whether the picture could be read a second time
    // to count its tiles after an overflow; if not, the packer keeps every
    // different tile from the start, so that it can count on its one pass.
    // False when the memory cannot be had.
    bool allocate(File texture_file, bool can_read_again = true);
    // Forgets every band taken, to pack another picture with the same
    // memory (staging needs allocate() to have been called without a file).
    void restart(File texture_file, bool can_read_again = true);

    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override;
    bool takes_packed_tiles() const override { return true; }
    void take_packed_tiles(int band, const unsigned char* tiles, std::ptrdiff_t stride,
                           const bool has_pixels[TILES_PER_SIDE]) override;
    // False once the tile that overflows the sheet has been met in bands
    // that come top first and no count needs later bands: no later band
    // can change the result, and later bands are ignored.
    bool wants_more() const override { return !overflowed() || counting_ || every_tile_; }
    bool overflowed() const { return numbered_ > TEXTURE_CAPACITY; }
    // Whether a picture that overflows looks like one painted with its
    // empty colour in the wrong palette entry: most of the tiles seen hold
    // pixels.
    bool looks_like_wrong_empty_colour() const;

    // Before the first band: every tile's use is to be told (use_of()), so
    // no band is skipped after an overflow.
    void keep_every_tile() { every_tile_ = true; }
    // After finish(), with keep_every_tile(): what tile `index` (row *
    // TILES_PER_SIDE + col) became.
    TileUse use_of(int index) const;
    // The band test's answer for the band last taken (BandTiles).
    const bool* tested_band(int band) const override { return band == tested_band_ ? band_has_pixels_ : nullptr; }
    // Tiles that hold pixels among those taken (before any recount()).
    int tiles_with_pixels() const { return with_pixels_; }

    // After the last band: numbers the staged tiles in reading order.
    void finish();
    // Textures numbered: at most TEXTURE_CAPACITY + 1, as the tile that
    // overflows the sheet is numbered too, for its line in the transcript.
    int numbered() const { return numbered_; }
    // The grid position (row * TILES_PER_SIDE + col) of texture `number`:
    // its first tile in reading order.
    std::uint16_t tile_of(int number) const { return texture_tiles_[number]; }
    // Sets the texture of every tile that holds pixels. Only for a picture
    // that did not overflow.
    void fill(LookupTable& lookup) const;

    // Writes the textures still to be written to `texture_file` and gives
    // it its full length; returns the errno of the first failed write of
    // the run, or 0. Only for a picture that did not overflow.
    int write_textures_to(File texture_file);

    // How many tiles of the whole picture hold pixels, and how many of
    // those are different byte for byte.
    struct Census {
        int with_pixels = 0;
        int different = 0;
    };
    // After an overflow, once every band has been taken with the count
    // going; nothing otherwise.
    std::optional<Census> census() const;
    // After an overflow without a census: forgets the tiles seen, and
    // counts every band taken from now on (the picture read again).
    void recount();
    // When sharing, after finish() of a map that fits: the texture that
    // most cells share, if it is one flat colour (a palette entry) and
    // more than half of the grid shows it. Such a map fits only because of
    // the sharing, and that colour is likely the empty one misplaced.
    struct FlatShare {
        int entry = 0;
        int cells = 0;
    };
    std::optional<FlatShare> flat_colour_filling_the_map() const;

private:
    // The band's tiles with has_pixels[col], in place (tile `col` at `top`
    // + col * TILE_SIZE) or `packed` (the k-th of them at `top` + k *
    // TILE_SIZE).
    void take_tiles(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride,
                    bool packed);
    void number(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride,
                bool packed);
    void stage(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride,
               bool packed);
    void count(const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride, bool packed);

    static constexpr std::size_t STAGING_BYTES = TILE_BYTES * TEXTURE_CAPACITY;

    RowOr band_test_;
    bool share_;
    TextureWriter writer_;
    // The grid positions of the textures in number order. One more than the
    // sheet holds: the tile that overflows it is printed before the failure.
    std::uint16_t texture_tiles_[TEXTURE_CAPACITY + 1] = {};
    // Each grid position's texture, EMPTY_TEXTURE for a tile without pixels
    // and BEYOND_SHEET for one whose texture the sheet has no room for.
    static constexpr std::uint16_t BEYOND_SHEET = 0xFFFF;
    std::uint16_t tile_texture_[TILE_COUNT] = {};
    int numbered_ = 0;
    int tiles_seen_ = 0;
    // The last band tested and its tiles' answers.
    int tested_band_ = -1;
    bool band_has_pixels_[TILES_PER_SIDE] = {};
    int with_pixels_ = 0;

    // The different tiles: every one seen while `counting_` (from the start
    // when sharing or when the picture cannot be read again, from the
    // overflow on when staging, from recount() on otherwise).
    TileSet different_;
    bool counting_ = false;
    bool recounting_ = false;
    bool every_tile_ = false;

    // Without a file while the picture is read: every tile's answer, and
    // the valid tiles' pixels in arrival order (TILE_BYTES each, row by
    // row) until the sheet would be full; when sharing, each valid tile's
    // number in `different_` instead, which keeps the pixels.
    bool staged_ = false;
    bool tile_has_pixels_[TILE_COUNT] = {};
    std::uint16_t tile_class_[TILE_COUNT] = {};
    int first_staged_[TILES_PER_SIDE] = {};
    int valid_tiles_ = 0;
    Block staging_;
};

// The lines for standard error after an overflow: how many tiles hold
// pixels against the textures a map may have, how many of them are
// different, and what would make the map fit; when the colours look like a
// misplaced empty colour (`wrong_empty_colour`), that hint, printed before,
// is the fix, and these lines advise nothing.
std::vector<std::string> overflow_report(const Packer::Census& census, bool sharing, bool wrong_empty_colour = false);

}  // namespace topmap
