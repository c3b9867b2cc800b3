#include "tile_packing/tile_packing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "run/progress.h"
#include "run/resources.h"

namespace {

// A tile line tested as one value: the compiler turns the OR of four 64-bit
// words into a couple of vector instructions, with no branch per pixel.
inline std::uint64_t line_bits(const unsigned char* line) {
    static_assert(TILE_SIZE % sizeof(std::uint64_t) == 0, "tile lines are whole words");
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < TILE_SIZE; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, line + i, sizeof word);
        acc |= word;
    }
    return acc;
}

}  // namespace

void allocate_output() {
    // Zero-filled, so the slots no tile uses, slot EMPTY_TEXTURE included,
    // are the same on every run and never carry stale memory into the file.
    output_buffer = static_cast<unsigned char*>(allocate_buffer(OUTPUT_BYTES));
    if (output_buffer == nullptr) fail_step("Fail\n");
    open_resources |= RES_OUTPUT;
}

void allocate_lookup() {
    lookuptable = static_cast<std::uint16_t*>(allocate_buffer(LOOKUP_BYTES));
    if (lookuptable == nullptr) fail_step("Fail\n");
    open_resources |= RES_LOOKUP;
}

void initialise_lookup() {
    for (int i = 0; i < TILE_COUNT; ++i) lookuptable[i] = EMPTY_TEXTURE;
}

bool tile_is_valid(int col, int row) {
    const unsigned char* line = bitmap + tile_offset({col, row});
    for (int y = 0; y < TILE_SIZE; ++y, line += MAP_ROW_BYTES) {
        if (line_bits(line) != 0) return true;
    }
    return false;
}

void store_texture(int col, int row) {
    std::printf("\n%4d\t%3d\t%3d", texture_count, col, row);
    if (texture_count >= TEXTURE_CAPACITY) fail_step("Fail: too many textures in file\n");

    const unsigned char* src = bitmap + tile_offset({col, row});
    unsigned char* dst = output_buffer + slot_offset(texture_count);
    for (int y = 0; y < TILE_SIZE; ++y, src += MAP_ROW_BYTES, dst += SHEET_WIDTH) {
        std::memcpy(dst, src, TILE_SIZE);
    }
    lookuptable[lookup_index({col, row})] = static_cast<std::uint16_t>(texture_count);
    ++texture_count;
}

void scan_tiles() {
    for (int row = 0; row < TILES_PER_SIDE; ++row) {
        for (int col = 0; col < TILES_PER_SIDE; ++col) {
            if (tile_is_valid(col, row)) store_texture(col, row);
        }
    }
}
