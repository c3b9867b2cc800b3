// Loading the top map: steps 2 to 6 of a run. Each reads from current_file,
// which the run has opened, and ends the run itself on a failure.
//
// A standard map (8 bits per pixel, uncompressed) in a regular file is read
// top band first: in place from its mapping when the page cache holds it in
// large folios, otherwise a band at a time into one small buffer. Anything
// else (a pipe, 1 or 4 bits per pixel, run-length data) is read front to
// back, a band at a time. Either way the picture is handed to the tile
// packing band by band and never held whole.
#pragma once

// The path as given, for messages.
extern const char* input_name;

// Reads the 54-byte header and refuses anything but a 4096 x 4096 BMP of
// 1, 4 or 8 bits per pixel, uncompressed or run-length encoded, whose
// pixels start after the header.
void read_and_check_header();
// Reads forward to the pixel rows, keeping the palette for messages and
// discarding whatever else the writer put before the rows.
void skip_to_pixel_rows();
// Maps the file, or sets up the band buffer.
void allocate_bitmap();
// True when the picture is read top band first (a standard map in a
// regular file), so its textures get their numbers as they come.
bool input_is_read_top_first();
// Hands every band to the tile packing.
void load_pixel_rows();
void close_input();

// Unmaps or frees what allocate_bitmap() took.
void release_bitmap();
