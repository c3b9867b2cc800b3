#include "bitmap_input/bitmap_input.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "bitmap_input/bmp_header.h"
#include "common/buffers.h"
#include "common/fd_io.h"
#include "common/map_geometry.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/tile_packing.h"

namespace {

// Only bfOffBits is needed after the checks.
std::uint32_t pixel_offset = BMP_STANDARD_PIXEL_OFFSET;

}  // namespace

void read_and_check_header() {
    unsigned char raw[BMP_HEADER_BYTES];
    if (read_fully(current_file, raw, sizeof raw) != sizeof raw) fail_step("Read failed\n");
    const BitmapHeader h = parse_bitmap_header(raw);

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
    // A negative height is a top-down image: refused, since the rows would
    // land upside down.
    if (h.ImageHeight != MAP_SIZE) {
        std::printf("ImageHeight wrong: 4096!=%" PRId32 "\n", h.ImageHeight);
        cleanup_and_exit();
    }
    if (h.BitsPerPixel != BMP_INDEXED_BITS_PER_PIXEL) {
        std::printf("BitsPerPixel wrong: 8!=%d\n", static_cast<int>(h.BitsPerPixel));
        cleanup_and_exit();
    }
    if (h.Compression != 0) {
        std::printf("Compression wrong: 0!=%" PRId32 "\n", static_cast<std::int32_t>(h.Compression));
        cleanup_and_exit();
    }
    // Pixels cannot start inside the header itself.
    if (h.bfOffBits < BMP_HEADER_BYTES) {
        std::printf("PixelOffset wrong: 54>%" PRIu32 "\n", h.bfOffBits);
        cleanup_and_exit();
    }
    pixel_offset = h.bfOffBits;
}

void skip_to_pixel_rows() {
    // A file that ends here is not an error yet: the row load reports it.
    skip_forward(current_file, pixel_offset - BMP_HEADER_BYTES);
}

void allocate_bitmap() {
    bitmap = static_cast<unsigned char*>(allocate_buffer(BITMAP_BYTES));
    if (bitmap == nullptr) fail_step("Fail\n");
    open_resources |= RES_BITMAP;
}

void load_pixel_rows() {
    // The file holds the bottom row first. Each band of TILE_SIZE rows (one
    // grid row of tiles) is read with one scatter list that puts every row
    // straight into its place, flipped, without a copy; the band's tiles are
    // then tested while its pixels are still in the cache.
    iovec rows[TILE_SIZE];
    for (int band = TILES_PER_SIDE - 1; band >= 0; --band) {
        const int bottom_row = band * TILE_SIZE + TILE_SIZE - 1;
        for (int i = 0; i < TILE_SIZE; ++i) {
            rows[i].iov_base = bitmap + static_cast<std::size_t>(bottom_row - i) * MAP_ROW_BYTES;
            rows[i].iov_len = MAP_ROW_BYTES;
        }
        if (!read_scattered(current_file, rows, TILE_SIZE)) fail_step("Fail\n");
        test_band(band);
    }
}

void close_input() {
    close(current_file);
    current_file = -1;
    open_resources &= ~RES_FILE;
}
