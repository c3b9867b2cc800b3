// The tile test for one band of the picture (TILE_SIZE rows, one grid row
// of tiles): which of its TILES_PER_SIDE tiles hold a non-zero pixel.
#pragma once

#include <cstddef>

#include "common/map_geometry.h"

// `top` is the band's top row; each next row is `stride` bytes on (negative
// for the rows of a bottom-up file). Reads every byte of the band once, row
// by row in address order, and sets has_pixels[col] for each tile.
void test_band_rows(const unsigned char* top, std::ptrdiff_t stride, bool has_pixels[TILES_PER_SIDE]);
