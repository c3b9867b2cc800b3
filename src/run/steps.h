// The steps of a run, in order, each announced on standard output before it
// starts and completed by "Done" or by its failure's text.
#pragma once

namespace topmap {

enum class Step {
    open_map = 1,
    check_header,
    read_palette,
    bitmap_memory,
    read_bitmap,
    close_map,
    output_memory,
    lookup_memory,
    initialise_lookup,
    scan_tiles,
    open_textures,
    write_textures,
    close_textures,
    open_lookup,
    write_lookup,
    close_lookup,
};
inline constexpr int STEP_COUNT = 16;

// Indexed by Step; the first takes the map's path through %s.
inline constexpr const char* STEP_MESSAGES[STEP_COUNT + 1] = {
    nullptr,
    "Opening %s... ",
    "Reading and checking header... ",
    "Reading palette... ",
    "Allocating memory for bitmap (16MB)... ",
    "Reading bitmap... ",
    "Closing input file... ",
    "Allocating memory for output (4MB)... ",
    "Allocating memory for lookuptable (32KB)... ",
    "Initialising lookuptable... ",
    "Checking bitmap and writing valid textures... ",
    "Opening output texture file (topmapt.dat)... ",
    "Writing output buffer to file... ",
    "Closing output texture file (topmapt.dat)... ",
    "Opening output lookuptable file (topmapl.dat)... ",
    "Writing output lookuptable to file... ",
    "Closing output lookuptable file (topmapl.dat)... ",
};

}  // namespace topmap
