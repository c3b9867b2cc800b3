#include "tile_packing/tile_packing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/band_test.h"

namespace {

// The grid positions of the textures in number order. One more than the
// sheet holds: the tile that overflows it is printed before the failure.
std::uint16_t texture_tiles[TEXTURE_CAPACITY + 1];
int tiles_found = 0;

bool bands_top_first = true;

// Bottom-first bands: every tile's answer, and the valid tiles' pixels in
// arrival order (TILE_BYTES each, row by row) until the sheet would be full.
bool tile_has_pixels[TILE_COUNT];
int first_staged[TILES_PER_SIDE];
int valid_tiles = 0;
unsigned char* staging = nullptr;
constexpr std::size_t STAGING_BYTES = TILE_BYTES * TEXTURE_CAPACITY;

// For the hint on an overflow.
int tiles_seen = 0;
bool counting_colours = false;
std::uint64_t colour_counts[256];
unsigned char hint_palette[256 * 4];

void copy_tile(unsigned char* dst, std::ptrdiff_t dst_stride, const unsigned char* src, std::ptrdiff_t src_stride) {
    for (int y = 0; y < TILE_SIZE; ++y, dst += dst_stride, src += src_stride) std::memcpy(dst, src, TILE_SIZE);
}

// Texture `number` is the tile at `index`; its pixels go to their slot.
void store_texture(int number, std::uint16_t index, const unsigned char* src, std::ptrdiff_t stride) {
    texture_tiles[number] = index;
    if (number < TEXTURE_CAPACITY) copy_tile(output_buffer + slot_offset(number), SHEET_WIDTH, src, stride);
}

void count_band_colours(const unsigned char* top, std::ptrdiff_t stride) {
    // Four tables, so that runs of one colour do not wait on one counter.
    std::uint32_t counts[4][256] = {};
    for (int y = 0; y < TILE_SIZE; ++y, top += stride) {
        for (std::size_t x = 0; x < MAP_ROW_BYTES; x += 4) {
            ++counts[0][top[x]];
            ++counts[1][top[x + 1]];
            ++counts[2][top[x + 2]];
            ++counts[3][top[x + 3]];
        }
    }
    for (int c = 0; c < 256; ++c) colour_counts[c] += counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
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

double share(std::uint64_t count, std::uint64_t total) { return 100.0 * static_cast<double>(count) / static_cast<double>(total); }

void print_share(double percent) { std::fprintf(stderr, percent >= 10 ? "%.0f%%" : "%.1f%%", percent); }

void print_colour(int entry) {
    const unsigned char* bgr = hint_palette + entry * 4;
    std::fprintf(stderr, "(%d,%d,%d)", bgr[2], bgr[1], bgr[0]);
}

// When a map overflows because its empty colour is not entry 0, every
// tile holds "pixels" and the usual advice (clear some tiles) misleads.
void hint_at_empty_colour() {
    if (!counting_colours) return;
    std::uint64_t total = 0;
    int top = 1;
    for (int c = 0; c < 256; ++c) {
        total += colour_counts[c];
        if (c > 0 && colour_counts[c] > colour_counts[top]) top = c;
    }
    // "Much more": a quarter of the map at least, and four times entry 0.
    if (total == 0 || colour_counts[top] * 4 < total || colour_counts[top] < 4 * colour_counts[0]) return;
    std::fprintf(stderr, "topmap-pack: palette entry %d ", top);
    print_colour(top);
    std::fputs(" covers ", stderr);
    print_share(share(colour_counts[top], total));
    std::fputs(" of the map, entry 0 ", stderr);
    print_colour(0);
    std::fputc(' ', stderr);
    print_share(share(colour_counts[0], total));
    std::fputs("; only entry 0 counts as empty: move the empty colour to entry 0 (see README)\n", stderr);
}

}  // namespace

bool allocate_packing(bool top_first) {
    bands_top_first = top_first;
    // Fresh pages are zero: the slots no tile uses, slot EMPTY_TEXTURE
    // included, never carry stale memory into the file, and only the bands
    // in use are ever touched.
    output_buffer = static_cast<unsigned char*>(allocate_buffer(OUTPUT_BYTES));
    if (output_buffer == nullptr) return false;
    open_resources |= RES_OUTPUT;
    if (!top_first) {
        staging = static_cast<unsigned char*>(allocate_buffer(STAGING_BYTES));
        if (staging == nullptr) return false;
        open_resources |= RES_STAGING;
    }
    return true;
}

void release_staging() { release_buffer(staging, STAGING_BYTES); }

void pack_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    bool has_pixels[TILES_PER_SIDE];
    test_band_rows(top, stride, has_pixels);
    if (counting_colours) count_band_colours(top, stride);
    tiles_seen += TILES_PER_SIDE;
    const int first_index = band * TILES_PER_SIDE;
    if (bands_top_first) {
        for (int col = 0; col < TILES_PER_SIDE && tiles_found <= TEXTURE_CAPACITY; ++col) {
            if (!has_pixels[col]) continue;
            store_texture(tiles_found++, static_cast<std::uint16_t>(first_index + col), top + col * TILE_SIZE, stride);
        }
        return;
    }
    first_staged[band] = valid_tiles;
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        tile_has_pixels[first_index + col] = has_pixels[col];
        if (!has_pixels[col]) continue;
        // Past the sheet's capacity the run fails anyway: only the answers
        // are still needed, for the lines printed before the failure.
        if (valid_tiles < TEXTURE_CAPACITY) {
            copy_tile(staging + static_cast<std::size_t>(valid_tiles) * TILE_BYTES, TILE_SIZE, top + col * TILE_SIZE, stride);
        }
        ++valid_tiles;
    }
}

bool packing_overflowed() { return tiles_found > TEXTURE_CAPACITY; }

void finish_packing() {
    if (bands_top_first) return;
    const bool fits = valid_tiles <= TEXTURE_CAPACITY;
    for (int band = 0; band < TILES_PER_SIDE && tiles_found <= TEXTURE_CAPACITY; ++band) {
        const unsigned char* staged = staging + static_cast<std::size_t>(first_staged[band]) * TILE_BYTES;
        for (int col = 0; col < TILES_PER_SIDE && tiles_found <= TEXTURE_CAPACITY; ++col) {
            const int index = band * TILES_PER_SIDE + col;
            if (!tile_has_pixels[index]) continue;
            texture_tiles[tiles_found] = static_cast<std::uint16_t>(index);
            if (fits) copy_tile(output_buffer + slot_offset(tiles_found), SHEET_WIDTH, staged, TILE_SIZE);
            staged += TILE_BYTES;
            ++tiles_found;
        }
    }
}

void restart_packing(bool top_first) {
    bands_top_first = top_first;
    tiles_found = valid_tiles = tiles_seen = 0;
    texture_count = 0;
}

void count_colours_from_now() { counting_colours = true; }

void count_colours_of(const unsigned char* top_row, std::ptrdiff_t stride) {
    counting_colours = true;
    for (int band = 0; band < TILES_PER_SIDE; ++band, top_row += stride * TILE_SIZE) count_band_colours(top_row, stride);
}

bool overflow_looks_like_wrong_empty_colour() {
    return 2 * (bands_top_first ? tiles_found : valid_tiles) > tiles_seen;
}

void set_hint_palette(const unsigned char* entries, int count) {
    std::memcpy(hint_palette, entries, static_cast<std::size_t>(count) * 4);
}

void allocate_output() {
    // The sheet is filled while the picture is read; it was allocated then.
}

void allocate_lookup() {
    lookuptable = static_cast<std::uint16_t*>(allocate_buffer(LOOKUP_BYTES));
    if (lookuptable == nullptr) fail_step("Fail\n");
    open_resources |= RES_LOOKUP;
}

void initialise_lookup() {
    for (int i = 0; i < TILE_COUNT; ++i) lookuptable[i] = EMPTY_TEXTURE;
}

void scan_tiles() {
    for (int number = 0; number < tiles_found; ++number) {
        const std::uint16_t index = texture_tiles[number];
        print_texture_line(number, index % TILES_PER_SIDE, index / TILES_PER_SIDE);
        if (number >= TEXTURE_CAPACITY) {
            std::fputs("Fail: too many textures in file\n", stdout);
            hint_at_empty_colour();
            cleanup_and_exit();
        }
        lookuptable[index] = static_cast<std::uint16_t>(number);
        texture_count = number + 1;
    }
}
