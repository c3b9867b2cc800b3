#include "output_files/output_files.h"

#include <bit>
#include <cerrno>
#include <cstdint>

#include "common/buffers.h"
#include "common/byte_order.h"
#include "common/map_geometry.h"
#include "common/platform.h"
#include "output_files/replace_file.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/tile_packing.h"

namespace {

// In commit order: the texture file first, as the lookup file refers to it.
PendingFile pending[2];
PendingFile& texture_file = pending[0];
PendingFile& lookup_file = pending[1];

void open_output(PendingFile& file, unsigned temp_bit) {
    if (!begin_replacement(file)) fail_step_because(file.name.c_str(), errno);
    // The descriptor moves to the run's file slot, which cleanup_and_exit
    // closes; the temporary file itself stays recorded by temp_bit.
    current_file = file.fd;
    file.fd = NO_FILE;
    open_resources |= RES_FILE | temp_bit;
}

// The close is checked because some file systems only report a failed
// write there.
void close_output(const PendingFile& file) {
    const bool closed = close_file(current_file);
    const int err = errno;
    current_file = NO_FILE;
    open_resources &= ~RES_FILE;
    if (!closed) fail_step_because(file.name.c_str(), err);
}

int early_error = 0;  // why the early texture file could not be created

// Both names are resolved and their directories locked before the first
// temporary file exists: a second run writing the same pair waits here
// until this one has renamed both files into place.
bool prepare_pair() {
    const char* const names[] = {TEXTURE_FILE_NAME, LOOKUP_FILE_NAME};
    return prepare_replacements(pending, names, 2);
}

}  // namespace

File start_texture_file_early() {
    if (!prepare_pair() || !begin_replacement(texture_file)) {
        early_error = errno;
        return NO_FILE;
    }
    open_resources |= RES_TEXTURE_TEMP;
    return texture_file.fd;
}

void open_texture_file() {
    if (early_error != 0) fail_step_because(TEXTURE_FILE_NAME, early_error);
    if (texture_file.fd != NO_FILE) {
        // Created at step 4; it becomes the run's open file now.
        current_file = texture_file.fd;
        texture_file.fd = NO_FILE;
        open_resources |= RES_FILE;
        return;
    }
    if (!prepare_pair()) fail_step_because(TEXTURE_FILE_NAME, errno);
    open_output(texture_file, RES_TEXTURE_TEMP);
}

void write_texture_file() {
    // Only the bands that hold textures are written (some of them already,
    // while the picture was read); the rest of the sheet is zero, and
    // extending the file to its full length reads back as zeros without
    // copying them.
    write_textures_to(current_file);
    if (errno != 0 || !set_file_size(current_file, OUTPUT_BYTES)) fail_step_because(TEXTURE_FILE_NAME, errno);
}

void close_texture_file() { close_output(texture_file); }

void open_lookup_file() {
    // One file under both names would end up holding the lookup table alone.
    if (same_target(lookup_file, texture_file)) {
        fail_step_saying(LOOKUP_FILE_NAME, "names the same file as topmapt.dat");
    }
    open_output(lookup_file, RES_LOOKUP_TEMP);
}

void write_lookup_file() {
    if constexpr (std::endian::native != std::endian::little) {
        // The file is little-endian whatever the host; convert in place, as
        // nothing reads the table after this.
        for (int i = 0; i < TILE_COUNT; ++i) {
            put16le(reinterpret_cast<unsigned char*>(lookuptable + i), lookuptable[i]);
        }
    }
    if (!write_fully(current_file, lookuptable, LOOKUP_BYTES)) fail_step_because(LOOKUP_FILE_NAME, errno);
}

void close_lookup_file() {
    close_output(lookup_file);
    std::size_t failed = 0;
    if (!commit_replacements(pending, 2, &failed)) fail_step_because(pending[failed].name.c_str(), errno);
    open_resources &= ~(RES_TEXTURE_TEMP | RES_LOOKUP_TEMP);
    release_directory_locks();
}

void discard_texture_file() { discard_replacement(texture_file); }
void discard_lookup_file() { discard_replacement(lookup_file); }
