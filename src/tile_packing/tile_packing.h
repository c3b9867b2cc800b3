// Cutting the picture into textures: steps 7 to 10 of a run.
//
// Every tile with a non-zero pixel becomes the next texture, in reading
// order (left to right, grid rows from the top), numbered densely from 0.
// Tiles are never compared: two identical tiles get two textures.
#pragma once

void allocate_output();
void allocate_lookup();
// Marks every grid position EMPTY_TEXTURE.
void initialise_lookup();
// Visits every tile and stores the valid ones; ends the run when there are
// more than TEXTURE_CAPACITY.
void scan_tiles();

// True if any of the tile's pixels is non-zero.
bool tile_is_valid(int col, int row);

// Tests the tiles of grid row `row` ahead of the scan. The loader calls it
// as soon as a band of rows is in, while those pixels are still in the
// cache; the scan then reuses the answers instead of reading all 16 MiB
// again. A band that was not tested ahead is tested by the scan itself.
void test_band(int row);
// Stores the tile as texture texture_count and records it in the lookup table.
void store_texture(int col, int row);
