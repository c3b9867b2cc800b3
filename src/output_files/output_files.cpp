#include "output_files/output_files.h"

#include <unistd.h>

#include <bit>
#include <cstdint>

#include "common/buffers.h"
#include "common/byte_order.h"
#include "common/fd_io.h"
#include "common/map_geometry.h"
#include "output_files/replace_file.h"
#include "run/progress.h"
#include "run/resources.h"

namespace {

// In commit order: the texture file first, as the lookup file refers to it.
PendingFile pending[2];
PendingFile& texture_file = pending[0];
PendingFile& lookup_file = pending[1];

void open_output(const char* name, PendingFile& file, unsigned temp_bit) {
    if (!begin_replacement(name, file)) fail_step("Fail\n");
    // The descriptor moves to the run's file slot, which cleanup_and_exit
    // closes; the temporary file itself stays recorded by temp_bit.
    current_file = file.fd;
    file.fd = -1;
    open_resources |= RES_FILE | temp_bit;
}

// The close is checked because some file systems only report a failed
// write there.
void close_output() {
    const bool closed = close(current_file) == 0;
    current_file = -1;
    open_resources &= ~RES_FILE;
    if (!closed) fail_step("Fail\n");
}

}  // namespace

void open_texture_file() { open_output(TEXTURE_FILE_NAME, texture_file, RES_TEXTURE_TEMP); }

void write_texture_file() {
    // Only the bands that hold textures are written; the rest of the sheet
    // is zero, and extending the file to its full length reads back as
    // zeros without copying them.
    const std::size_t bands = static_cast<std::size_t>(texture_count + SLOTS_ACROSS - 1) / SLOTS_ACROSS;
    const std::size_t used = bands * SHEET_BAND_BYTES;
    if (!write_fully(current_file, output_buffer, used) || ftruncate(current_file, OUTPUT_BYTES) != 0) {
        fail_step("Fail\n");
    }
}

void close_texture_file() { close_output(); }

void open_lookup_file() { open_output(LOOKUP_FILE_NAME, lookup_file, RES_LOOKUP_TEMP); }

void write_lookup_file() {
    if constexpr (std::endian::native != std::endian::little) {
        // The file is little-endian whatever the host; convert in place, as
        // nothing reads the table after this.
        for (int i = 0; i < TILE_COUNT; ++i) {
            put16le(reinterpret_cast<unsigned char*>(lookuptable + i), lookuptable[i]);
        }
    }
    if (!write_fully(current_file, lookuptable, LOOKUP_BYTES)) fail_step("Fail\n");
}

void close_lookup_file() {
    close_output();
    if (!commit_replacements(pending, 2)) fail_step("Fail\n");
    open_resources &= ~(RES_TEXTURE_TEMP | RES_LOOKUP_TEMP);
}

void discard_texture_file() { discard_replacement(texture_file); }
void discard_lookup_file() { discard_replacement(lookup_file); }
