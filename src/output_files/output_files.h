// Writing the two data files: steps 11 to 16 of a run.
//
// "topmapt.dat" is the texture sheet; "topmapl.dat" is the lookup table as
// 16-bit little-endian entries. Both are written under temporary names and
// take their final names together at the last step, so a failure at any
// step leaves the earlier pair exactly as it was.
#pragma once

#include "common/platform.h"

inline constexpr const char* TEXTURE_FILE_NAME = "topmapt.dat";
inline constexpr const char* LOOKUP_FILE_NAME = "topmapl.dat";

// Creates the temporary texture file ahead of step 11, so the sheet can be
// written while the picture is read; returns it, or NO_FILE after a
// failure, which step 11 then reports as its own.
File start_texture_file_early();
void open_texture_file();
void write_texture_file();
void close_texture_file();
void open_lookup_file();
void write_lookup_file();
// Closes the lookup file, then gives both files their final names.
void close_lookup_file();

// Remove a temporary file that never made it to its final name.
void discard_texture_file();
void discard_lookup_file();
