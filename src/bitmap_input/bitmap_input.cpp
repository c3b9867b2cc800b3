#include "bitmap_input/bitmap_input.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "bitmap_input/bmp_header.h"
#include "bitmap_input/pixel_decoders.h"
#include "common/buffers.h"
#include "common/fd_io.h"
#include "common/map_geometry.h"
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

// The mapped file (mapping != nullptr), or the band buffer (bitmap).
void* mapping = nullptr;
std::size_t mapping_bytes = 0;
std::size_t mapping_skip = 0;  // from the mapping's start to the first pixel

// Where the last pixel row of a standard map ends.
std::uint64_t pixels_end() { return std::uint64_t{header.bfOffBits} + BITMAP_BYTES; }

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

// A file truncated under the tool turns a read of its mapping into SIGBUS;
// while the mapping is read, that ends the step as a short file would.
sigjmp_buf mapping_gone;
extern "C" void on_sigbus(int) { siglongjmp(mapping_gone, 1); }

// Top band first, straight from the mapping, until the result is known.
void pack_mapped_bands() {
    const unsigned char* pixels = static_cast<const unsigned char*>(mapping) + mapping_skip;
    // The top row of the picture, and the step from a row to the one below.
    const std::ptrdiff_t stride = top_down ? static_cast<std::ptrdiff_t>(MAP_ROW_BYTES) : -static_cast<std::ptrdiff_t>(MAP_ROW_BYTES);
    const unsigned char* top_row = top_down ? pixels : pixels + (BITMAP_BYTES - MAP_ROW_BYTES);
    for (int band = 0; band < TILES_PER_SIDE; ++band) {
        pack_band(band, top_row + stride * static_cast<std::ptrdiff_t>(band * TILE_SIZE), stride);
        if (packing_overflowed()) {
            // The rest of the picture matters only for the hint, when the
            // map looks painted with the wrong empty colour.
            if (overflow_looks_like_wrong_empty_colour()) count_colours_of(top_row, stride);
            return;
        }
    }
}

void fail_short_file() { fail_step_saying(input_name, "the file ends before the last pixel row"); }

}  // namespace

void read_and_check_header() {
    unsigned char raw[BMP_HEADER_BYTES];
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
    struct stat st;
    if (layout == PixelLayout::rows8 && fstat(current_file, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const std::uint64_t start = header.bfOffBits / page * page;
        if (static_cast<std::uint64_t>(st.st_size) >= pixels_end()) {
            mapping_skip = static_cast<std::size_t>(header.bfOffBits - start);
            mapping_bytes = mapping_skip + BITMAP_BYTES;
            // Populated at once: one call sets up every page-table entry
            // instead of a fault every few pages.
            void* m = mmap(nullptr, mapping_bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, current_file,
                           static_cast<off_t>(start));
            if (m != MAP_FAILED) mapping = m;
        }
    }
    if (mapping == nullptr) {
        // Read front to back instead, a band at a time.
        bitmap = static_cast<unsigned char*>(allocate_buffer(BAND_BYTES));
        if (bitmap == nullptr) fail_step("Fail\n");
    }
    open_resources |= RES_BITMAP;
}

bool input_is_mapped() { return mapping != nullptr; }

void load_pixel_rows() {
    if (mapping == nullptr) {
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
    // Mapped when the file was long enough; checked again, as it may have
    // been cut since.
    struct stat st;
    if (fstat(current_file, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < pixels_end()) fail_short_file();

    struct sigaction guard {}, previous {};
    guard.sa_handler = on_sigbus;
    sigemptyset(&guard.sa_mask);
    if (sigsetjmp(mapping_gone, 0) != 0) fail_short_file();
    sigaction(SIGBUS, &guard, &previous);
    test_hold("reading-mapped");
    pack_mapped_bands();
    sigaction(SIGBUS, &previous, nullptr);
    finish_packing();
}

void close_input() {
    close(current_file);
    current_file = -1;
    open_resources &= ~RES_FILE;
}

void release_bitmap() {
    if (mapping != nullptr) {
        // Left to the exit that follows (see allocate_populated()).
        mapping = nullptr;
    } else {
        release_buffer(bitmap, BAND_BYTES);
        bitmap = nullptr;
    }
}
