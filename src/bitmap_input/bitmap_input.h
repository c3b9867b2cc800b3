// Loading the top map: steps 2 to 6 of a run. Each reads from current_file,
// which the run has opened, and ends the run itself on a failure.
#pragma once

// Reads the 54-byte header and refuses anything but a 4096 x 4096, 8-bit,
// uncompressed, bottom-up BMP whose pixels start after the header.
void read_and_check_header();
// Reads forward to the pixel rows, discarding the palette and whatever else
// the writer put before them.
void skip_to_pixel_rows();
void allocate_bitmap();
// Loads all rows, the file's first row (the bottom of the picture) into the
// last bitmap row, so that bitmap row 0 is the top.
void load_pixel_rows();
void close_input();
