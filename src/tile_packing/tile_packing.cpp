#include "tile_packing/tile_packing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "run/progress.h"
#include "run/resources.h"

namespace {

// Answers of test_band(), consumed by scan_tiles().
bool band_tested[TILES_PER_SIDE];
bool tile_has_pixels[TILE_COUNT];

// Asks for the lines of a band's valid tiles ahead of their copy: they are
// a page apart, which the hardware prefetcher does not follow.
void prefetch_valid_tiles(int row) {
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        if (!tile_is_valid(col, row)) continue;
        const unsigned char* line = bitmap + tile_offset({col, row});
        for (int y = 0; y < TILE_SIZE; ++y, line += MAP_ROW_BYTES) __builtin_prefetch(line);
    }
}

// Writes `value` right-aligned in `width` characters, as "%*d" would for
// the small non-negative numbers of a texture line.
char* put_right_aligned(char* out, int value, int width) {
    char* end = out + width;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && p > out);
    while (p > out) *--p = ' ';
    return end;
}

// The line "\n%4d\t%3d\t%3d" for one texture, formatted by hand: a map
// prints thousands of these and printf's parsing dominated their cost.
void print_texture_line(int number, int col, int row) {
    char line[1 + 4 + 1 + 3 + 1 + 3];
    char* p = line;
    *p++ = '\n';
    p = put_right_aligned(p, number, 4);
    *p++ = '\t';
    p = put_right_aligned(p, col, 3);
    *p++ = '\t';
    p = put_right_aligned(p, row, 3);
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), stdout);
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
    if (!band_tested[row]) test_band(row);
    return tile_has_pixels[lookup_index({col, row})];
}

void test_band(int row) {
    // OR the band's TILE_SIZE picture rows into one row: a tile holds pixels
    // exactly when its TILE_SIZE bytes of that row are not all zero. Whole
    // rows in sequence, with no branch, so the compiler vectorises the loop
    // and the hardware prefetcher keeps up.
    using Word = std::uint64_t;
    constexpr std::size_t WORDS_PER_ROW = MAP_ROW_BYTES / sizeof(Word);
    constexpr std::size_t WORDS_PER_TILE = TILE_SIZE / sizeof(Word);
    Word any[WORDS_PER_ROW] = {};
    const unsigned char* line = bitmap + tile_offset({0, row});
    for (int y = 0; y < TILE_SIZE; ++y, line += MAP_ROW_BYTES) {
        for (std::size_t i = 0; i < WORDS_PER_ROW; ++i) {
            Word w;
            std::memcpy(&w, line + i * sizeof(Word), sizeof w);
            any[i] |= w;
        }
    }
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        Word tile = 0;
        for (std::size_t i = 0; i < WORDS_PER_TILE; ++i) tile |= any[col * WORDS_PER_TILE + i];
        tile_has_pixels[lookup_index({col, row})] = tile != 0;
    }
    band_tested[row] = true;
}

void store_texture(int col, int row) {
    print_texture_line(texture_count, col, row);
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
    prefetch_valid_tiles(0);
    for (int row = 0; row < TILES_PER_SIDE; ++row) {
        // The next band's tiles travel towards the cache while this band's
        // are copied.
        if (row + 1 < TILES_PER_SIDE) prefetch_valid_tiles(row + 1);
        for (int col = 0; col < TILES_PER_SIDE; ++col) {
            if (tile_is_valid(col, row)) store_texture(col, row);
        }
        band_tested[row] = false;  // a later scan tests the picture afresh
    }
}
