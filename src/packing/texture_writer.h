// Writes textures in number order into the texture file, through one piece
// of the sheet CHUNK_BANDS sheet bands long: the 4 MiB sheet is never held,
// nor zeroed.
#pragma once

#include <cstddef>

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "common/platform.h"

namespace topmap {

class TextureWriter {
public:
    static constexpr int CHUNK_BANDS = 16;
    static constexpr int CHUNK_TEXTURES = CHUNK_BANDS * SLOTS_ACROSS;
    static constexpr std::size_t CHUNK_BYTES = SHEET_BAND_BYTES * CHUNK_BANDS;  // 128 KiB

    // False when the memory cannot be had.
    bool allocate();
    // Textures from now on go to `file` (NO_FILE: not yet known), from
    // number 0.
    void start(File file);
    // The next texture: TILE_SIZE rows of TILE_SIZE pixels from `src`, each
    // next row `stride` bytes on. A full piece goes to the file.
    void add(const unsigned char* src, std::ptrdiff_t stride);
    // The next texture, already in its slot of `sheet`, a whole sheet laid
    // out as the file is: full pieces are written straight from there,
    // without a copy. Not to be mixed with add() between two start()s.
    void add_in_place(const unsigned char* sheet);
    // Writes what is left of the sheet's used bands and gives the file its
    // full length (OUTPUT_BYTES): the rest of the sheet is zero, and an
    // extension reads back as zeros without being written. Returns the
    // errno of the first write that failed since start(), or 0.
    int finish();

private:
    void write_piece(const unsigned char* piece, std::size_t bytes);

    Block chunk_;
    const unsigned char* sheet_ = nullptr;  // with add_in_place()
    File file_ = NO_FILE;
    int error_ = 0;
    int added_ = 0;
};

}  // namespace topmap
