// Loading the top map: steps 2 to 6 of a run. Each reads from current_file,
// which the run has opened, and ends the run itself on a failure.
//
// A standard map (8 bits per pixel, uncompressed) in a regular file is
// mapped, not copied: its bands are tested and their valid tiles copied
// into the texture sheet straight from the page cache, top band first.
// Anything else (a pipe, 1 or 4 bits per pixel, run-length data) is read
// front to back, a band at a time. Either way the picture is handed to the
// tile packing band by band and never held whole.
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
// True when the picture is read in place, top band first.
bool input_is_mapped();
// Hands every band to the tile packing.
void load_pixel_rows();
void close_input();

// Unmaps or frees what allocate_bitmap() took.
void release_bitmap();
