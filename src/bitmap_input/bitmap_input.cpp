#include "bitmap_input/bitmap_input.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "bitmap_input/bmp_header.h"
#include "bitmap_input/pixel_decoders.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "common/platform.h"
#include "common/test_hooks.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/tile_packing.h"

const char* input_name = "";

namespace {

constexpr int BMP_RLE8 = 1;
constexpr int BMP_RLE4 = 2;
constexpr std::size_t BAND_BYTES = MAP_ROW_BYTES * TILE_SIZE;
// A palette beyond this far into the file is not looked for: it only
// serves the hint on an overflow.
constexpr std::uint64_t MAX_PALETTE_END = 1 << 16;

BitmapHeader header;
PixelLayout layout = PixelLayout::rows8;
bool top_down = false;

// A standard map in a regular file is read top band first (positional):
// from its mapping when that is cheap, else a band at a time into the band
// buffer (bitmap). Anything else is read front to back through bitmap.
bool positional = false;
FileMapping mapping;

// Where the map begins in the file: not at 0 when standard input was read
// from before the run (`{ read -r line; topmap-pack -; } < bundle`). Its
// offsets count from here.
std::uint64_t map_start = 0;

// Where the pixel rows of a standard map begin and end in the file.
std::uint64_t pixels_begin() { return map_start + header.bfOffBits; }
std::uint64_t pixels_end() { return pixels_begin() + BITMAP_BYTES; }

bool is_indexed_depth(int bits) { return bits == 1 || bits == 4 || bits == BMP_INDEXED_BITS_PER_PIXEL; }

// Which compressions go with which depth: none with any, RLE8 with 8 bits,
// RLE4 with 4.
bool compression_fits(std::uint32_t compression, int bits) {
    return compression == 0 || (compression == BMP_RLE8 && bits == 8) || (compression == BMP_RLE4 && bits == 4);
}

PixelLayout layout_of(std::uint32_t compression, int bits) {
    if (compression == BMP_RLE8) return PixelLayout::rle8;
    if (compression == BMP_RLE4) return PixelLayout::rle4;
    return bits == 1 ? PixelLayout::rows1 : bits == 4 ? PixelLayout::rows4 : PixelLayout::rows8;
}

[[noreturn]] void fail_short_file() { fail_step_saying(input_name, "the file ends before the last pixel row"); }

// The top row of band `band` and the step from a row to the one below, in
// a picture whose rows start at `pixels` in file order.
const unsigned char* band_top(const unsigned char* pixels, int band) {
    const std::size_t top_row = static_cast<std::size_t>(band) * TILE_SIZE;
    return pixels + (top_down ? top_row : MAP_SIZE - 1 - top_row) * MAP_ROW_BYTES;
}
std::ptrdiff_t row_step() {
    return top_down ? static_cast<std::ptrdiff_t>(MAP_ROW_BYTES) : -static_cast<std::ptrdiff_t>(MAP_ROW_BYTES);
}

// Band `band` from the mapping: its top row.
const unsigned char* mapped_band(int band) { return band_top(mapping.data(), band); }

// Band `band` read into the band buffer: its top row. A file that ends
// first fails the step.
const unsigned char* read_band(int band) {
    // The band's rows lie together in the file, in file order: the top row
    // comes first in a top-down file and last in a bottom-up one.
    const int first_file_row = top_down ? band * TILE_SIZE : MAP_SIZE - TILE_SIZE - band * TILE_SIZE;
    const std::uint64_t at = pixels_begin() + static_cast<std::uint64_t>(first_file_row) * MAP_ROW_BYTES;
    if (read_fully_at(current_file, bitmap, BAND_BYTES, at) != BAND_BYTES) fail_short_file();
    return top_down ? bitmap : bitmap + BAND_BYTES - MAP_ROW_BYTES;
}

// Top band first, until the result is known.
void pack_bands(const unsigned char* (*band_at)(int)) {
    for (int band = 0; band < TILES_PER_SIDE; ++band) {
        pack_band(band, band_at(band), row_step());
        if (packing_overflowed()) {
            // The rest of the picture matters only for the hint, when the
            // map looks painted with the wrong empty colour.
            if (!overflow_looks_like_wrong_empty_colour()) return;
            for (int b = 0; b < TILES_PER_SIDE; ++b) count_band_colours(band_at(b), row_step());
            return;
        }
    }
}

// Step 5's work for a standard map in a regular file, under the guard
// against a file cut short under its mapping. In place where the system
// maps the file in 2 MiB pieces (the page cache holds it in large folios,
// as for a freshly written file); otherwise setting up an entry and missing
// the TLB every 4 KiB costs more than copying each band into one hot
// buffer.
void read_top_band_first() {
    const bool in_place = mapping.base != nullptr &&
                          (test_flag("map-always") || (!test_flag("read-bands") && mapped_in_large_pages(mapping)));
    if (in_place) {
        populate(mapping);
        test_hold("reading-mapped");
        pack_bands(mapped_band);
    } else {
        unmap(mapping);
        test_hold("reading-bands");
        pack_bands(read_band);
    }
}

}  // namespace

void read_and_check_header() {
    unsigned char raw[BMP_HEADER_BYTES];
    map_start = read_position(current_file);
    if (read_fully(current_file, raw, sizeof raw) != sizeof raw) fail_step("Read failed\n");
    const BitmapHeader& h = header = parse_bitmap_header(raw);
    const bool run_lengths = h.Compression == BMP_RLE8 || h.Compression == BMP_RLE4;

    // The values are shown as the fields' types read them: FileType widened
    // with its sign, so a JPEG's FF D8 shows as ffffd8ff.
    if (h.FileType != BMP_FILE_TYPE) {
        std::printf("FileType wrong: 0x4d42!=%x\n",
                    static_cast<unsigned>(static_cast<std::int32_t>(h.FileType)));
        cleanup_and_exit();
    }
    if (h.ImageWidth != MAP_SIZE) {
        std::printf("ImageWidth wrong: 4096!=%" PRId32 "\n", h.ImageWidth);
        cleanup_and_exit();
    }
    // A negative height is a top-down picture. Run-length data cannot be
    // stored that way.
    if (h.ImageHeight != MAP_SIZE && !(h.ImageHeight == -MAP_SIZE && !run_lengths)) {
        std::printf("ImageHeight wrong: 4096!=%" PRId32 "\n", h.ImageHeight);
        cleanup_and_exit();
    }
    if (!is_indexed_depth(h.BitsPerPixel)) {
        std::printf("BitsPerPixel wrong: 8!=%d\n", static_cast<int>(h.BitsPerPixel));
        cleanup_and_exit();
    }
    if (!compression_fits(h.Compression, h.BitsPerPixel)) {
        std::printf("Compression wrong: 0!=%" PRId32 "\n", static_cast<std::int32_t>(h.Compression));
        cleanup_and_exit();
    }
    // Pixels cannot start inside the header itself.
    if (h.bfOffBits < BMP_HEADER_BYTES) {
        std::printf("PixelOffset wrong: 54>%" PRIu32 "\n", h.bfOffBits);
        cleanup_and_exit();
    }
    layout = layout_of(h.Compression, h.BitsPerPixel);
    top_down = h.ImageHeight < 0;
}

void skip_to_pixel_rows() {
    // The palette follows the info header: biClrUsed entries, 0 meaning
    // all 2^bits. Kept only to name colours in a hint; a file that ends
    // here is not an error yet, as the row load reports it.
    const std::uint32_t entries = std::min<std::uint32_t>(
        header.biClrUsed == 0 ? 1u << header.BitsPerPixel : header.biClrUsed, BMP_PALETTE_ENTRIES);
    const std::uint64_t palette_at = std::uint64_t{BMP_FILE_HEADER_BYTES} + header.biSize;
    const std::uint64_t wanted_end = std::min<std::uint64_t>(header.bfOffBits, palette_at + entries * BMP_PALETTE_ENTRY_BYTES);
    std::uint64_t consumed = BMP_HEADER_BYTES;
    if (palette_at >= BMP_HEADER_BYTES && wanted_end > palette_at && wanted_end <= MAX_PALETTE_END) {
        unsigned char front[MAX_PALETTE_END];
        const std::size_t want = static_cast<std::size_t>(wanted_end - BMP_HEADER_BYTES);
        const std::size_t got = read_fully(current_file, front, want);
        consumed += got;
        const std::size_t from = static_cast<std::size_t>(palette_at - BMP_HEADER_BYTES);
        if (got > from) set_hint_palette(front + from, static_cast<int>((got - from) / BMP_PALETTE_ENTRY_BYTES));
    }
    if (header.bfOffBits > consumed) skip_forward(current_file, header.bfOffBits - consumed);
}

void allocate_bitmap() {
    // A standard map in a regular file is read where it lies.
    FileInfo info;
    if (layout == PixelLayout::rows8 && file_info(current_file, info) && info.regular) {
        if (info.size >= pixels_end()) {
            // Read top band first, in place or a band at a time (step 5
            // decides); the mapping's entries are set up only if it is used.
            positional = true;
            map_for_reading(current_file, pixels_begin(), BITMAP_BYTES, mapping);
        }
    }
    // The band buffer: for reading front to back, or a band at a time.
    bitmap = static_cast<unsigned char*>(allocate_populated(BAND_BYTES));
    if (bitmap == nullptr) fail_step("Fail\n");
    open_resources |= RES_BITMAP;
}

bool input_is_read_top_first() { return positional; }

void load_pixel_rows() {
    if (!positional) {
        // Colours are counted on the way, for the hint on an overflow: the
        // rows cannot be looked at again afterwards.
        count_colours_from_now();
        const RowsRead r = read_rows_in_order(current_file, layout, top_down, bitmap);
        if (!r.ok) {
            if (r.error != 0) fail_step_because(input_name, r.error);
            fail_step_saying(input_name, r.reason);
        }
        finish_packing();
        return;
    }
    // Long enough at step 4; checked again, as it may have been cut since.
    FileInfo info;
    if (!file_info(current_file, info) || info.size < pixels_end()) fail_short_file();
    if (!run_guarded(read_top_band_first)) fail_short_file();
    finish_packing();
}

void close_input() {
    close_file(current_file);
    current_file = NO_FILE;
    open_resources &= ~RES_FILE;
}

void release_bitmap() {
    // The mapping and the band buffer are left to the exit that follows
    // (see allocate_populated()).
}
