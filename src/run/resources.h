// Everything a run holds, recorded in one word so that any failure can be
// handled where it is found: print the text, then cleanup_and_exit().
#pragma once

#include <cstdlib>

#include "common/platform.h"

// Bits of open_resources. Each is set right after its resource is acquired
// and, for the files, cleared right after the close.
inline constexpr unsigned RES_FILE = 1;            // current_file is open
inline constexpr unsigned RES_BITMAP = 2;          // the input is mapped, or its band buffer allocated
inline constexpr unsigned RES_OUTPUT = 4;          // output_buffer is allocated
inline constexpr unsigned RES_LOOKUP = 8;          // lookuptable is allocated
// A new output file exists only under its temporary name; removing it on a
// failure leaves the earlier pair of files exactly as it was.
inline constexpr unsigned RES_TEXTURE_TEMP = 16;
inline constexpr unsigned RES_LOOKUP_TEMP = 32;
inline constexpr unsigned RES_STAGING = 64;        // valid tiles wait here for their numbers

extern unsigned open_resources;
// The one file slot, used in turn by the input and each output; NO_FILE
// when nothing is open.
extern File current_file;

// Releases what open_resources records and ends the process through exit(),
// which writes out any transcript still buffered. A run is a failure unless
// it says otherwise: only the finished run passes EXIT_SUCCESS.
[[noreturn]] void cleanup_and_exit(int exit_status = EXIT_FAILURE);
