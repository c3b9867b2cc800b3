// Geometry of a top map and of the two files made from it.
//
// The picture is MAP_SIZE x MAP_SIZE palette indices. It is cut into a grid
// of TILES_PER_SIDE x TILES_PER_SIDE square tiles of TILE_SIZE pixels; every
// tile that holds a non-zero pixel becomes a texture.
//
// Textures are stored in a texture sheet ("topmapt.dat"): a picture
// SHEET_WIDTH pixels wide, SLOTS_ACROSS texture slots side by side, top line
// first, one byte per pixel. Pixel (x, y) of slot k lives at
//     ((k / SLOTS_ACROSS) * TILE_SIZE + y) * SHEET_WIDTH
//         + (k % SLOTS_ACROSS) * TILE_SIZE + x
// so SLOTS_ACROSS consecutive slots form one band of SHEET_BAND_BYTES.
//
// The lookup table ("topmapl.dat") holds one 16-bit little-endian entry per
// grid position, index row * TILES_PER_SIDE + col: the texture made from that
// tile, or EMPTY_TEXTURE when the tile holds no pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace topmap {

inline constexpr int MAP_SIZE = 4096;       // pixels per side of the picture
inline constexpr int TILE_SIZE = 32;        // pixels per side of a tile/texture
inline constexpr int TILES_PER_SIDE = MAP_SIZE / TILE_SIZE;  // 128
inline constexpr int TILE_COUNT = TILES_PER_SIDE * TILES_PER_SIDE;  // 16,384

// One byte per pixel: a palette index, 0 meaning "nothing here".
inline constexpr std::size_t MAP_ROW_BYTES = MAP_SIZE;
inline constexpr std::size_t BITMAP_BYTES = MAP_ROW_BYTES * MAP_SIZE;  // 16 MiB
// One band: TILE_SIZE rows, the pixels of one grid row of tiles.
inline constexpr std::size_t BAND_BYTES = MAP_ROW_BYTES * TILE_SIZE;

// The texture sheet has room for MAX_TEXTURES slots, a quarter of the grid.
inline constexpr int MAX_TEXTURES = 4096;
inline constexpr int SLOTS_ACROSS = 8;
inline constexpr int SHEET_WIDTH = SLOTS_ACROSS * TILE_SIZE;  // 256
inline constexpr int SHEET_HEIGHT = MAX_TEXTURES / SLOTS_ACROSS * TILE_SIZE;  // 16,384
inline constexpr std::size_t TILE_BYTES = std::size_t{TILE_SIZE} * TILE_SIZE;
inline constexpr std::size_t SHEET_BAND_BYTES = std::size_t{SHEET_WIDTH} * TILE_SIZE;
inline constexpr std::size_t OUTPUT_BYTES = TILE_BYTES * MAX_TEXTURES;  // 4 MiB

// The lookup table's mark for a tile without pixels. It is also the number
// of the last slot, so that slot is kept free (all zero): a reader that looks
// the mark up as a texture still sees an empty tile, and no real texture can
// be mistaken for "empty". Usable texture numbers are 0 .. TEXTURE_CAPACITY-1.
inline constexpr std::uint16_t EMPTY_TEXTURE = 4095;
inline constexpr int TEXTURE_CAPACITY = EMPTY_TEXTURE;

inline constexpr std::size_t LOOKUP_ENTRY_BYTES = 2;  // 16-bit little-endian
inline constexpr std::size_t LOOKUP_BYTES = LOOKUP_ENTRY_BYTES * TILE_COUNT;  // 32 KiB

inline constexpr const char* TEXTURE_FILE_NAME = "topmapt.dat";
inline constexpr const char* LOOKUP_FILE_NAME = "topmapl.dat";

// A grid position; col 0 is the left edge, row 0 the top edge as seen.
struct TileCoord {
    int col;
    int row;
};

constexpr std::size_t lookup_index(TileCoord t) {
    return static_cast<std::size_t>(t.row) * TILES_PER_SIDE + static_cast<std::size_t>(t.col);
}

// Offset of the top-left pixel of texture slot k in the texture sheet.
constexpr std::size_t slot_offset(int k) {
    return static_cast<std::size_t>(k / SLOTS_ACROSS) * SHEET_BAND_BYTES +
           static_cast<std::size_t>(k % SLOTS_ACROSS) * TILE_SIZE;
}

static_assert(MAP_SIZE % TILE_SIZE == 0, "tiles must cover the picture exactly");
static_assert(MAX_TEXTURES % SLOTS_ACROSS == 0, "the sheet must hold whole bands");
static_assert(OUTPUT_BYTES == 4 * 1024 * 1024, "topmapt.dat is 4 MiB");
static_assert(LOOKUP_BYTES == 32 * 1024, "topmapl.dat is 32 KiB");
static_assert(slot_offset(8) == 8192, "slot 8 starts the second band");
static_assert(slot_offset(4095) == 16352u * SHEET_WIDTH + 224, "last slot: line 16352, column 224");

}  // namespace topmap
