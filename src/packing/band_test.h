// The tile test for one band of the picture (TILE_SIZE rows, one grid row
// of tiles): which of its TILES_PER_SIDE tiles hold a non-zero pixel.
#pragma once

#include <cstddef>

#include "common/map_geometry.h"

namespace topmap {

// ORs the TILE_SIZE rows from `first`, each `step` bytes on, into one row
// of MAP_ROW_BYTES at `any`.
using RowOr = void (*)(const unsigned char* first, std::ptrdiff_t step, unsigned char* any);
// The best this processor runs; `allow_wide` false keeps to the generic
// one (SSE2), which the tests run on machines that have more.
RowOr pick_row_or(bool allow_wide = true);

// `top` is the band's top row; each next row is `stride` bytes on (negative
// for the rows of a bottom-up file). Reads every byte of the band once, row
// by row in address order, and sets has_pixels[col] for each tile.
void test_band_rows(const unsigned char* top, std::ptrdiff_t stride, bool has_pixels[TILES_PER_SIDE],
                    RowOr or_rows = pick_row_or());

}  // namespace topmap
