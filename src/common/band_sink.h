// How a picture travels from a reader to the packing: a band (TILE_SIZE
// rows, one grid row of tiles) at a time, while the band is in the cache.
// Here rather than in either stage, so that neither includes the other.
#pragma once

#include <cstddef>

#include "common/map_geometry.h"

namespace topmap {

class BandSink {
public:
    virtual ~BandSink() = default;
    // Takes grid row `band` (0 = the top): `top` is its top row of
    // MAP_ROW_BYTES palette indices, each next row `stride` bytes on
    // (negative for the rows of a bottom-up file). The rows are read during
    // the call only. Bands come in one order per picture: top first
    // (0, 1, 2, ...) or bottom first (127, 126, ...).
    virtual void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) = 0;
    // False once no later band can change the result (bands that come top
    // first may make it so); a reader may then stop early.
    virtual bool wants_more() const { return true; }
    // A sink that reads only the tiles holding pixels may take them packed:
    // a sink before it that has found them (and left the others, all 0,
    // out) then hands over the k-th of them from the left at `tiles` +
    // k * TILE_SIZE, rows `stride` bytes apart, and has_pixels[col] for
    // each tile of the band instead of take_band(). Packed, the renumbered
    // tiles stay in the cache between bands.
    virtual bool takes_packed_tiles() const { return false; }
    virtual void take_packed_tiles(int band, const unsigned char* tiles, std::ptrdiff_t stride,
                                   const bool has_pixels[TILES_PER_SIDE]) {
        static_cast<void>(band), static_cast<void>(tiles), static_cast<void>(stride), static_cast<void>(has_pixels);
    }
};

// What a sink that tests each band's tiles knows about the band it took
// last: a sink after it in the same chain may skip the tiles without
// pixels instead of looking at them again.
class BandTiles {
public:
    virtual ~BandTiles() = default;
    // Whether each of the TILES_PER_SIDE tiles of `band` holds a pixel
    // other than 0; nullptr when `band` is not the band last tested.
    virtual const bool* tested_band(int band) const = 0;
};

// The picture's colour table, as blue, green, red, unused per entry, for
// naming colours in messages; entries it does not give stay black. An entry
// the file marks fully transparent (a PNG's tRNS alpha 0, a GIF's
// transparent index) is what a painter meant as "nothing here".
struct Palette {
    static constexpr int MAX_ENTRIES = 256;
    unsigned char bgrx[MAX_ENTRIES * 4] = {};
    int entries = 0;
    bool transparent[MAX_ENTRIES] = {};
};

}  // namespace topmap
