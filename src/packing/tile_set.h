// The different tiles of a picture, by content: each tile added is either
// byte for byte one added before (and gets that one's number) or a new one
// (and gets the next number, 0, 1, 2, ... in the order they were added).
//
// A hash only finds the candidates; two tiles are the same only when their
// TILE_BYTES compare equal, so a collision costs a comparison, never a
// wrong answer. The tiles are kept in the order they were added, tile k in
// slot k of a texture sheet laid out as topmapt.dat is (map_geometry.h), so
// that tiles added in texture order are the sheet's bytes, ready to write.
// A new tile's pages are touched only when it comes: the memory grows with
// the different tiles a map has.
//
// A tile is copied into the slot it takes if it is new while it is hashed,
// so that its bytes are read from the picture once (its 32 rows, a page
// apart, share one set of the first-level cache and do not stay there). A
// band's tiles are all copied and hashed before the first is looked up, so
// that the table's cache misses overlap instead of coming one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/buffers.h"
#include "common/map_geometry.h"

namespace topmap {

class TileSet {
public:
    // `wide_hash` false keeps the hash to SSE2 on processors that have
    // more (the tests run both).
    explicit TileSet(bool wide_hash = true);
    // A hash: copies the tile at `top` (rows `stride` bytes apart) to
    // `copy` (rows ROW_STRIDE bytes apart) and returns its hash, reading
    // the tile once.
    using CopyHashFn = std::uint64_t (*)(const unsigned char* top, std::ptrdiff_t stride, unsigned char* copy);
    // With a hash of one's own (tests: one under which tiles collide).
    explicit TileSet(CopyHashFn copy_hash) : copy_hash_(copy_hash) {}
    // Room for every tile of a picture. `in_use_from_start`: the set takes
    // every tile of a run, so its small table's pages are put in place at
    // once (one system call instead of a page fault each); otherwise they
    // come only if a run needs them. False when the memory cannot be had.
    bool allocate(bool in_use_from_start);
    // Forgets every tile.
    void clear();
    // Adds the tiles of one band (grid row) that hold pixels, left to
    // right: `top` is the band's top row, each next row `stride` bytes on;
    // numbers[col] gets the number of each tile with has_pixels[col].
    // `packed`: the tiles with pixels are side by side from `top`, the k-th
    // of them at `top` + k * TILE_SIZE. Between two clear()s a tile of the
    // picture is added at most once.
    void add_band(const unsigned char* top, std::ptrdiff_t stride, const bool has_pixels[TILES_PER_SIDE],
                  int numbers[TILES_PER_SIDE], bool packed = false);
    // Adds one tile, whose TILE_SIZE rows start at `top`, each next row
    // `stride` bytes on, and returns its number.
    int add(const unsigned char* top, std::ptrdiff_t stride);
    int size() const { return size_; }
    // Tile `number`: TILE_SIZE rows of TILE_SIZE bytes, each next row
    // ROW_STRIDE bytes on.
    static constexpr std::ptrdiff_t ROW_STRIDE = SHEET_WIDTH;
    const unsigned char* tile(int number) const { return tiles_.data() + slot_offset(number); }
    // The tiles as a texture sheet: tile k in slot k.
    const unsigned char* sheet() const { return tiles_.data(); }

private:
    // The table of kept tiles: per entry the tile's number + 1 (0: free)
    // and its hash's high 16 bits. At most half full, so that a probe ends
    // soon. A map that fits has at most MAX_TEXTURES different tiles: their
    // table is small enough to stay in the cache while the picture streams
    // through it. A count past those moves to a table with room for every
    // tile of a picture.
    static constexpr std::size_t SMALL_ENTRIES = 2 * static_cast<std::size_t>(MAX_TEXTURES);
    static constexpr std::size_t LARGE_ENTRIES = 2 * static_cast<std::size_t>(TILE_COUNT);
    std::uint32_t* table() const { return reinterpret_cast<std::uint32_t*>((grown_ ? large_ : small_).data()); }
    std::size_t mask() const { return (grown_ ? LARGE_ENTRIES : SMALL_ENTRIES) - 1; }
    // Moves every kept tile to the large table.
    void grow();
    // The number of the tile just copied to slot `copied_at` (at or after
    // the kept ones), whose hash is `h`: moved to the next slot if new.
    int place(std::uint64_t h, int copied_at);
    unsigned char* slot(int number) { return tiles_.data() + slot_offset(number); }

    CopyHashFn copy_hash_;
    Block tiles_;
    Block small_;
    Block large_;
    bool grown_ = false;
    int size_ = 0;
};

}  // namespace topmap
