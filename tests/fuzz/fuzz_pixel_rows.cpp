// libFuzzer harness for the front-to-back pixel readers, run-length
// decoders above all: whatever the bytes, a read either succeeds or fails
// with a reason, and nothing is read or written outside its buffers
// (AddressSanitizer watches). The first byte picks the layout and row
// order; the rest is the pixel data.
//   tests/fuzz/run.sh [SECONDS]
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "bitmap_input/pixel_decoders.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "tile_packing/tile_packing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned char* band = static_cast<unsigned char*>(allocate_buffer(MAP_ROW_BYTES * TILE_SIZE));
    static const bool ready = allocate_packing(-1);
    if (!ready || band == nullptr || size < 1) return 0;
    constexpr PixelLayout LAYOUTS[] = {PixelLayout::rle8, PixelLayout::rle4, PixelLayout::rows1, PixelLayout::rows4,
                                       PixelLayout::rows8};
    const PixelLayout layout = LAYOUTS[(data[0] & 0x7F) % 5];
    const bool run_lengths = layout == PixelLayout::rle8 || layout == PixelLayout::rle4;
    const bool top_down = !run_lengths && (data[0] & 0x80);

    const int fd = memfd_create("pixels", 0);
    if (fd < 0) std::abort();
    for (std::size_t done = 1; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    restart_packing(-1);
    for (std::size_t i = 0; i < MAP_ROW_BYTES * TILE_SIZE; ++i) band[i] = 0;
    const RowsRead r = read_rows_in_order(fd, layout, top_down, band);
    if (r.ok) finish_packing();
    close(fd);
    return 0;
}
