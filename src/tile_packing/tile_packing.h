// Cutting the picture into textures.
//
// Every tile with a non-zero pixel becomes the next texture, in reading
// order (left to right, grid rows from the top), numbered densely from 0.
// Tiles are never compared: two identical tiles get two textures.
//
// The loader hands over the picture one band (one grid row of tiles) at a
// time, while the band is in the cache, and pack_band() tests its tiles.
// When the bands come top first and the texture file already exists (a
// mapped standard map), each valid tile gets its number at once and is
// copied into a small piece of the sheet that goes to the file whenever it
// is full: the 4 MiB sheet is never held, nor zeroed. Otherwise (a pipe,
// other layouts) the valid tiles are staged as they come and written in
// reading order at step 12. Step 10 only prints the texture lines and fills
// the lookup table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"

// Step 4's share: the piece of the sheet (output_buffer) and, without a
// texture file to write to yet (sink == NO_FILE), the staging area. With a sink,
// bands must come top first. Returns false when the memory cannot be had.
bool allocate_packing(File sink);
void release_packing();
void release_staging();

// Takes grid row `band`: `top` is its top row, each next row `stride` bytes
// on. Bands come in order, all top first or all bottom first as announced.
void pack_band(int band, const unsigned char* top, std::ptrdiff_t stride);
// True once the tile that overflows the sheet has been met in bands that
// come top first: no later band can change the result.
bool packing_overflowed();
// After the last band: numbers staged tiles in reading order.
void finish_packing();
// Step 12: writes what is still to be written of the sheet's used bands to
// `fd`, the texture file. errno is then the first write error of the run,
// 0 if none.
void write_textures_to(File fd);
// Forgets every band taken, for a benchmark or fuzzer that packs another
// picture with the memory allocate_packing() gave (staging needs it to have
// been called without a sink).
void restart_packing(File sink);

// Counts how often each palette index occurs in the bands packed from now
// on, for the hint given on an overflow.
void count_colours_from_now();
// Counts the colours of one band, given as for pack_band, without packing
// it: for a picture read again after its overflow was found.
void count_band_colours(const unsigned char* top, std::ptrdiff_t stride);
// Whether a picture that overflows looks like one painted with its empty
// colour in the wrong palette entry: most of the tiles seen hold pixels.
bool overflow_looks_like_wrong_empty_colour();

// The palette (blue, green, red, unused per entry) for the hint.
void set_hint_palette(const unsigned char* entries, int count);

void allocate_output();
void allocate_lookup();
// Marks every grid position EMPTY_TEXTURE.
void initialise_lookup();
// Prints a line per texture and records it in the lookup table; ends the
// run when there are more than TEXTURE_CAPACITY.
void scan_tiles();
