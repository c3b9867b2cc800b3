// Renumbering a map's pixels to the game's palette: the data files hold
// indices only, and the game colours them with its own fixed palette, so a
// map whose palette a tool reordered would be drawn in wrong colours.
//
// Each map entry goes to the game entry of exactly its colour (red, green
// and blue; no nearest colour: changing the art silently is worse than
// refusing). The game's entry 0 is empty, so is every map entry the file
// marks fully transparent. A colour the game holds more than once keeps the
// map's own index where the game has it there, the lowest index with it
// otherwise. A map entry without a game colour is "missing": the run fails
// if a pixel uses one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/band_sink.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "packing/band_test.h"

namespace topmap {

struct Remap {
    // Map index to game index; 0 for a missing entry.
    unsigned char to[Palette::MAX_ENTRIES] = {};
    // 1 where the map entry has no game colour (or no colour at all: an
    // index past the map's own palette).
    unsigned char missing[Palette::MAX_ENTRIES] = {};
    // Every entry keeps its index and none is missing: the pixels need no
    // pass at all.
    bool identity = false;
    // A map entry that goes to 0 (empty), preferably 0 itself; -1 if none.
    // A tile all of it is empty whatever the table says of the others.
    int flat_empty = -1;
    // Entry 0 stays 0 and no other entry with a game colour goes to 0: a
    // tile is empty after the renumbering exactly when it is before (a
    // missing entry fails the run anyway), so the band test can be made on
    // the map's own pixels, and only the tiles holding some renumbered.
    bool zero_alone_empty = false;
};

// The table for a map with colour table `map` and a game palette `game`.
Remap build_remap(const Palette& map, const Palette& game);

// How the pixels go through the table: a load and a store per pixel, or,
// where the processor has AVX-512 VBMI, 64 at a time (two two-register
// byte permutes and a select on the top bit of the index).
enum class RemapPath { scalar, vbmi };
// The best this processor runs; `allow_wide` false keeps to the scalar one,
// which the tests run on machines that have more.
RemapPath pick_remap_path(bool allow_wide = true);

// Renumbers each band into a band of its own (a mapped file's pages are
// read-only) and hands that on; notes which renumbered entries the map uses
// and where a missing one is. Wants every band, even once `next` has enough,
// as any pixel may be one the game palette lacks. With a table that keeps 0
// alone empty, the band's tiles are tested on the map's pixels (with
// `band_test`), and a sink that takes packed tiles gets the renumbered ones
// so, without a test of its own.
class RemappingSink final : public BandSink {
public:
    RemappingSink(const Remap& remap, BandSink& next, RemapPath path = pick_remap_path(),
                  RowOr band_test = pick_row_or());
    // The band buffer. False if the memory cannot be had.
    bool allocate();
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override;
    bool wants_more() const override { return true; }

    // Map entries used whose index changed.
    int renumbered() const;
    struct MissingColour {
        int entry;
        std::uint64_t pixels;
        int x, y;  // one pixel of it, from the top left
    };
    // The missing entries used, in the order of their index.
    std::vector<MissingColour> missing_used() const;

    // What a band's pass leaves for the careful look at it.
    enum : unsigned char { MISSING = 1, UNSEEN_RENUMBERED = 2 };

private:
    // Sets content[col] for each tile not all of the flat empty entry (every
    // tile when there is none).
    void find_content_scalar(const unsigned char* top, std::ptrdiff_t stride, bool content[TILES_PER_SIDE]) const;
    void find_content_vbmi(const unsigned char* top, std::ptrdiff_t stride, bool content[TILES_PER_SIDE]) const;
    // Renumbers the tiles with content into the band buffer (packed, or each
    // in its place, the others' place zero); true if a missing entry was
    // met.
    bool remap_tiles_scalar(const unsigned char* top, std::ptrdiff_t stride, const bool content[TILES_PER_SIDE]);
    bool remap_tiles_vbmi(const unsigned char* top, std::ptrdiff_t stride, const bool content[TILES_PER_SIDE]);
    // Unless packed, zeroes the band buffer's place of each tile without
    // content that held a renumbered one; true if any tile is without
    // content.
    bool clear_empty(const bool content[TILES_PER_SIDE]);
    void count_missing(int band, const unsigned char* top, std::ptrdiff_t stride);

    const Remap& remap_;
    BandSink& next_;
    RemapPath path_;
    RowOr band_test_;
    // The tiles with content go on packed (BandSink::take_packed_tiles()).
    bool packed_;
    Block band_;
    // Set for each renumbered entry the map uses (what renumbered()
    // counts).
    unsigned char used_[Palette::MAX_ENTRIES] = {};
    // Per entry: MISSING, and UNSEEN_RENUMBERED until a pixel of a
    // renumbered entry is seen. Each path looks these up with the pixels;
    // only a pixel with a flag set takes the slow way.
    alignas(64) unsigned char flags_[Palette::MAX_ENTRIES] = {};
    // Columns of the band buffer that hold a renumbered tile, not zeros.
    bool dirty_[TILES_PER_SIDE] = {};
    std::uint64_t missing_pixels_[Palette::MAX_ENTRIES] = {};
    int first_x_[Palette::MAX_ENTRIES] = {};
    int first_y_[Palette::MAX_ENTRIES] = {};
};

// Standard error's lines for missing colours: what, where, how many more.
std::vector<std::string> missing_colours_report(const std::vector<RemappingSink::MissingColour>& missing,
                                                const Palette& map, const std::string& map_name,
                                                const std::string& palette_name);

// How many missing colours the report names; it says how many more.
inline constexpr std::size_t MISSING_COLOURS_NAMED = 8;

}  // namespace topmap
