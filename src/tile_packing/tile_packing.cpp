#include "tile_packing/tile_packing.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/buffers.h"
#include "common/platform.h"
#include "common/map_geometry.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/band_test.h"

namespace {

// The grid positions of the textures in number order. One more than the
// sheet holds: the tile that overflows it is printed before the failure.
std::uint16_t texture_tiles[TEXTURE_CAPACITY + 1];
int tiles_found = 0;

// Textures are written out in order through output_buffer, a piece of the
// sheet CHUNK_BANDS bands long: straight from the picture while it is
// read, when the file to write to exists by then (texture_sink), or else
// from the staging area once the file exists.
constexpr int CHUNK_BANDS = 16;
constexpr int CHUNK_TEXTURES = CHUNK_BANDS * SLOTS_ACROSS;
constexpr std::size_t CHUNK_BYTES = SHEET_BAND_BYTES * CHUNK_BANDS;  // 128 KiB
File texture_sink = NO_FILE;
int sink_error = 0;      // errno of the first failed write
int textures_emitted = 0;

// Without a sink while the picture is read: every tile's answer, and the
// valid tiles' pixels in arrival order (TILE_BYTES each, row by row) until
// the sheet would be full.
bool staged_mode = false;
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

// Writes the first `bytes` of the chunk; a failure is kept for step 12.
void write_chunk(std::size_t bytes) {
    if (sink_error == 0 && !write_fully(texture_sink, output_buffer, bytes)) sink_error = errno != 0 ? errno : EIO;
}

// The next texture in number order goes to its slot in the chunk; a full
// chunk goes to the file.
void emit_texture(const unsigned char* src, std::ptrdiff_t stride) {
    const int in_chunk = textures_emitted % CHUNK_TEXTURES;
    copy_tile(output_buffer + slot_offset(in_chunk), SHEET_WIDTH, src, stride);
    ++textures_emitted;
    if (in_chunk == CHUNK_TEXTURES - 1) write_chunk(CHUNK_BYTES);
}

// Texture `number` is the tile at `index`.
void store_texture(int number, std::uint16_t index, const unsigned char* src, std::ptrdiff_t stride) {
    texture_tiles[number] = index;
    if (number < TEXTURE_CAPACITY) emit_texture(src, stride);
}

}  // namespace

void count_band_colours(const unsigned char* top, std::ptrdiff_t stride) {
    counting_colours = true;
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

namespace {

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

bool allocate_packing(File sink) {
    texture_sink = sink;
    staged_mode = sink == NO_FILE;
    output_buffer = static_cast<unsigned char*>(allocate_populated(CHUNK_BYTES));
    if (output_buffer == nullptr) return false;
    open_resources |= RES_OUTPUT;
    if (staged_mode) {
        staging = static_cast<unsigned char*>(allocate_buffer(STAGING_BYTES));
        if (staging == nullptr) return false;
        open_resources |= RES_STAGING;
    }
    return true;
}

void release_packing() {
    // The piece of the sheet is left to the exit that follows (see
    // allocate_populated()); output_buffer keeps pointing at it.
}
void release_staging() { release_buffer(staging, STAGING_BYTES); }

void pack_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    bool has_pixels[TILES_PER_SIDE];
    test_band_rows(top, stride, has_pixels);
    if (counting_colours) count_band_colours(top, stride);
    tiles_seen += TILES_PER_SIDE;
    const int first_index = band * TILES_PER_SIDE;
    if (!staged_mode) {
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

bool packing_overflowed() { return !staged_mode && tiles_found > TEXTURE_CAPACITY; }

void finish_packing() {
    if (!staged_mode) return;
    // Reading order: grid rows from the top, whichever way they arrived.
    for (int band = 0; band < TILES_PER_SIDE && tiles_found <= TEXTURE_CAPACITY; ++band) {
        for (int col = 0; col < TILES_PER_SIDE && tiles_found <= TEXTURE_CAPACITY; ++col) {
            const int index = band * TILES_PER_SIDE + col;
            if (tile_has_pixels[index]) texture_tiles[tiles_found++] = static_cast<std::uint16_t>(index);
        }
    }
}

void write_textures_to(File fd) {
    if (staged_mode) {
        // Staged band by band in arrival order; emitted in number order.
        // A run that gets here has no more textures than the sheet holds,
        // so every one of them was staged.
        texture_sink = fd;
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            const unsigned char* staged = staging + static_cast<std::size_t>(first_staged[band]) * TILE_BYTES;
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                if (!tile_has_pixels[band * TILES_PER_SIDE + col]) continue;
                emit_texture(staged, TILE_SIZE);
                staged += TILE_BYTES;
            }
        }
    }
    // The last chunk ends with its last band in use; slots past the last
    // texture in that band still hold an earlier chunk's pixels.
    const int in_chunk = textures_emitted % CHUNK_TEXTURES;
    if (in_chunk != 0) {
        const int bands = (in_chunk + SLOTS_ACROSS - 1) / SLOTS_ACROSS;
        for (int slot = in_chunk; slot < bands * SLOTS_ACROSS; ++slot) {
            for (int y = 0; y < TILE_SIZE; ++y) std::memset(output_buffer + slot_offset(slot) + y * SHEET_WIDTH, 0, TILE_SIZE);
        }
        write_chunk(static_cast<std::size_t>(bands) * SHEET_BAND_BYTES);
    }
    errno = sink_error;
}

void restart_packing(File sink) {
    texture_sink = sink;
    staged_mode = sink == NO_FILE;
    sink_error = 0;
    tiles_found = valid_tiles = tiles_seen = textures_emitted = 0;
    texture_count = 0;
}

void count_colours_from_now() { counting_colours = true; }

bool overflow_looks_like_wrong_empty_colour() {
    return 2 * (staged_mode ? valid_tiles : tiles_found) > tiles_seen;
}

void set_hint_palette(const unsigned char* entries, int count) {
    std::memcpy(hint_palette, entries, static_cast<std::size_t>(count) * 4);
}

void allocate_output() {
    // The sheet is written while the picture is read, or from the staging
    // area; its buffer was allocated with the picture's.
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
