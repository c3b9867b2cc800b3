/*
 * Gives back what the bits of open_resources say is held, then exits; with no bit set it releases
 * nothing.
 */
#include "run/resources.h"

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "bitmap_input/bitmap_input.h"
#include "output_files/output_files.h"
#include "tile_packing/tile_packing.h"

unsigned open_resources = 0;
File current_file = NO_FILE;

void cleanup_and_exit(int exit_status) {
    // Comes before the discards, since some systems refuse to delete a file that is still open.
    if (open_resources & RES_FILE) close_file(current_file);
    if (open_resources & RES_TEXTURE_TEMP) discard_texture_file();
    if (open_resources & RES_LOOKUP_TEMP) discard_lookup_file();
    if (open_resources & RES_BITMAP) release_bitmap();
    if (open_resources & RES_STAGING) release_staging();
    if (open_resources & RES_OUTPUT) release_packing();
    if (open_resources & RES_LOOKUP) release_buffer(lookuptable, LOOKUP_BYTES);
    std::exit(exit_status);
}
