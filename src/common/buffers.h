// The state a conversion passes from stage to stage. Globals on purpose: each
// lives for the whole run and is released by cleanup_and_exit().
#pragma once

#include <cstddef>
#include <cstdint>

// Where the picture's rows pass through when they are not read in place:
// one band of TILE_SIZE rows of MAP_ROW_BYTES palette indices.
extern unsigned char* bitmap;
// A piece of the texture sheet (laid out as map_geometry.h describes) on its
// way to the texture file.
extern unsigned char* output_buffer;
// TILE_COUNT entries, index row * TILES_PER_SIDE + col.
extern std::uint16_t* lookuptable;
// Textures stored so far; also the number the next one gets.
extern int texture_count;

// A zero-filled block straight from the kernel. Blocks of 2 MiB or more are
// 2 MiB-aligned and advised for transparent huge pages: touching 16 MiB in
// 4 KiB pages costs about ten times as much in page faults. Returns nullptr
// when the memory cannot be had.
void* allocate_buffer(std::size_t size);
void release_buffer(void* block, std::size_t size);

// A zero-filled block whose pages are all in place at once: one system call
// instead of a page fault every 4 KiB, which costs several microseconds in a
// virtual machine. For the hot buffers of a run. It is meant to live until
// the process exits: giving a freshly written block back to the kernel just
// before the exit cost about a millisecond here (a TLB flush on every core
// the run touched), while the exit's own teardown takes it back for free.
void* allocate_populated(std::size_t size);
