// The usage map: a picture of where a map's textures go, for the map-maker
// to look at (--usage-map FILE.png).
//
// Format: an indexed PNG (colour type 3, 8 bits per pixel) of USAGE_SIZE x
// USAGE_SIZE pixels, the map drawn at a quarter: each pixel is the top-left
// pixel of a USAGE_SCALE x USAGE_SCALE block of the map, so each tile is
// USAGE_TILE x USAGE_TILE pixels. Over it, each tile's use (tile_use.h):
//   empty    a fine checkerboard of two dark greys, the map hidden (it has
//            nothing there);
//   within   the map as it is, nothing added;
//   shared   the map, framed in blue;
//   beyond   the map, framed and hatched diagonally in magenta.
// A thin yellow line runs every GRID_TILES tiles, from the top-left corner.
// The image data are compressed a line at a time by a small encoder of
// our own (line_deflate.h) that finds the repeats the marks make: a few
// KiB for an empty map, and 8 or 9 bits a sample where the map shows.
//
// The map keeps its own palette indices and colours when at least
// MARK_COLOURS entries are free (no pixel of the small picture uses them):
// the marks take those entries (the last ones where they are free). A map
// that uses more of its palette gives up the fewest nuances it can: the used entries whose colours are nearest
// another used entry's are drawn in that colour, and the marks take their
// entries. Either way the marks are entries of their own, and their
// patterns tell them apart even where a map's colour looks like one.
#pragma once

#include <cstddef>
#include <vector>

#include "common/band_sink.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "common/tile_use.h"

namespace topmap {

// Map pixels per side of one pixel of the picture: a quarter keeps a tile
// (8 x 8 pixels) large enough to show a frame and a hatch around its
// content, and the picture (1024 x 1024) small enough to view whole.
inline constexpr int USAGE_SCALE = 4;
inline constexpr int USAGE_SIZE = MAP_SIZE / USAGE_SCALE;
inline constexpr int USAGE_TILE = TILE_SIZE / USAGE_SCALE;
// Grid lines every 8 tiles (256 pixels of the map): 16 squares a side,
// enough to find a place, few enough not to hide the map.
inline constexpr int GRID_TILES = 8;
// The entries the marks need: two for the empty tiles' checkerboard, and
// one each for shared, beyond and the grid.
inline constexpr int MARK_COLOURS = 5;

class UsageMap final : public BandSink {
public:
    UsageMap();
    // False when the memory cannot be had.
    bool allocate();
    // Before the first band: `tiles` tests each band before this map takes
    // it (an earlier sink of the same chain); the tiles it finds without
    // pixels are drawn as empty whatever their samples, so they are not
    // sampled.
    void skip_tiles_without_pixels(const BandTiles& tiles) { tiles_ = &tiles; }
    // Keeps the band's sampled pixels.
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override;
    // The PNG file: the picture taken, each tile marked by its use
    // (`uses`, TILE_COUNT of them, index = row * TILES_PER_SIDE + col), in
    // the colours of `palette` (a grey ramp where it gives no entries).
    // The picture kept is left as taken. The file's bytes stay with
    // the usage map.
    struct Encoded {
        const unsigned char* data;
        std::size_t size;
    };
    Encoded encode(const std::vector<TileUse>& uses, const Palette& palette);

private:
    void free_entries_by_merging(const std::vector<unsigned char>& plte, bool used[], int count, unsigned char* freed,
                                 unsigned char* drawn_as);

    // The samples, where not 0 (a sparse map leaves most pages untouched),
    // and the file, touched as far as it goes, in one block (memory_)
    // whose first 2 MiB make a huge page where the system gives them: the
    // file right after the samples (file_), or at the block's end where
    // it is small (small_file_).
    Block memory_;
    unsigned char* pixels_ = nullptr;
    unsigned char* file_ = nullptr;
    unsigned char* small_file_ = nullptr;
    // Whether any sample was stored (the huge page touched).
    bool samples_kept_ = false;
    const BandTiles* tiles_ = nullptr;
    // The sampling loop: the widest the processor offers.
    unsigned (*sample_span_)(unsigned char* out, const unsigned char* row, int x, int end);
    // Whether a sample is one of the entries the marks take when they are
    // free (the last MARK_COLOURS).
    bool candidates_used_ = false;
};

// Both sinks take every band: the packing and the usage map read the
// picture once.
class BothSinks final : public BandSink {
public:
    BothSinks(BandSink& first, BandSink& second) : first_(first), second_(second) {}
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override {
        first_.take_band(band, top, stride);
        second_.take_band(band, top, stride);
    }
    bool wants_more() const override { return first_.wants_more() || second_.wants_more(); }

private:
    BandSink& first_;
    BandSink& second_;
};

}  // namespace topmap
