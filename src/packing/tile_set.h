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
    // Room for every tile of a picture. `in_use_from_start`: the set takes
    // every tile of a run, so its table's pages are put in place at once
    // (one system call instead of a page fault each); otherwise they come
    // only if a run needs them. False when the memory cannot be had.
    bool allocate(bool in_use_from_start);
    // Forgets every tile.
    void clear();
    using HashFn = std::uint64_t (*)(const unsigned char* top, std::ptrdiff_t stride);
    // The hash of the tile whose TILE_SIZE rows start at `top`, each next
    // row `stride` bytes on. Also starts bringing the table entry it picks
    // into the cache: hashing all the tiles of a band before adding them
    // overlaps those misses instead of waiting for each in turn.
    std::uint64_t hash(const unsigned char* top, std::ptrdiff_t stride) const;
    // The number of that tile, whose hash is `h`; a tile not seen before is
    // added.
    int add(const unsigned char* top, std::ptrdiff_t stride, std::uint64_t h);
    int add(const unsigned char* top, std::ptrdiff_t stride) { return add(top, stride, hash(top, stride)); }
    // Whether the last add() added a new tile.
    bool last_was_new() const { return last_was_new_; }
    int size() const { return size_; }
    // Tile `number`: TILE_SIZE rows of TILE_SIZE bytes, each next row
    // ROW_STRIDE bytes on.
    static constexpr std::ptrdiff_t ROW_STRIDE = SHEET_WIDTH;
    const unsigned char* tile(int number) const { return tiles_.data() + slot_offset(number); }
    // The tiles as a texture sheet: tile k in slot k.
    const unsigned char* sheet() const { return tiles_.data(); }

private:
    // Twice as many slots as there can be tiles, so that a probe ends soon.
    static constexpr std::size_t SLOTS = 2 * static_cast<std::size_t>(TILE_COUNT);

    HashFn hash_;
    Block tiles_;
    // Per slot: the tile's number + 1 (0: free), and its hash's high half.
    Block slots_;
    int size_ = 0;
    bool last_was_new_ = false;
};

}  // namespace topmap
