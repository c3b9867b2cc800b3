// Cutting the picture into textures.
//
// Every tile with a non-zero pixel becomes the next texture, in reading
// order (left to right, grid rows from the top), numbered densely from 0.
// Tiles are never compared: two identical tiles get two textures.
//
// The loader hands over the picture one band (one grid row of tiles) at a
// time, while the band is in the cache: pack_band() tests its tiles and
// copies the valid ones into the texture sheet at once. Bands that arrive
// top first (a mapped file, a top-down file) get their texture numbers
// straight away; bands that arrive bottom first (a bottom-up file read
// front to back, as from a pipe) have their valid tiles staged until the
// whole picture is in, then placed in reading order. Step 10 only prints
// the texture lines and fills the lookup table.
#pragma once

#include <cstddef>
#include <cstdint>

// Step 4's share: the texture sheet (output_buffer), and for bottom-first
// bands the staging area. Returns false when the memory cannot be had.
bool allocate_packing(bool top_first);
void release_staging();

// Takes grid row `band`: `top` is its top row, each next row `stride` bytes
// on. Bands come in order, all top first or all bottom first as announced.
void pack_band(int band, const unsigned char* top, std::ptrdiff_t stride);
// True once the tile that overflows the sheet has been met: no later band
// can change the result.
bool packing_overflowed();
// After the last band: places staged tiles in reading order.
void finish_packing();
// Forgets every band taken, for a benchmark or fuzzer that packs another
// picture with the memory allocate_packing() gave (bottom-first bands need
// it to have been called for them).
void restart_packing(bool top_first);

// Counts how often each palette index occurs in the bands that follow, for
// the hint given on an overflow.
void count_colours_from_now();
// Counts the colours of the whole picture at once: TILE_SIZE-row bands
// given as for pack_band, top band first.
void count_colours_of(const unsigned char* top_row, std::ptrdiff_t stride);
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
