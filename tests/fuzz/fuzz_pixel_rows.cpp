// libFuzzer harness for the front-to-back pixel readers, run-length
// decoders above all: whatever the bytes, a read either succeeds or fails
// with a reason, bands come whole and in file order, and nothing is read or
// written outside its buffers (AddressSanitizer watches); a second pass
// at the data's offset gives the same. The first byte
// picks the layout and row order; the rest is the pixel data. Links the
// input stage alone.
//   tests/fuzz/run.sh [SECONDS]
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "input/pixel_decoders.h"

using namespace topmap;

namespace {

// Touches every byte of each band (so the sanitizer sees any read outside
// it) and checks the order the bands come in.
class CheckingSink final : public BandSink {
public:
    explicit CheckingSink(bool top_down) : next_(top_down ? 0 : TILES_PER_SIDE - 1), step_(top_down ? 1 : -1) {}
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override {
        if (band != next_) std::abort();
        next_ += step_;
        unsigned sum = 0;
        for (int y = 0; y < TILE_SIZE; ++y, top += stride)
            for (std::size_t x = 0; x < MAP_ROW_BYTES; ++x) sum += top[x];
        checksum_ += sum;
    }

    unsigned checksum() const { return checksum_; }

private:
    int next_, step_;
    unsigned checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Block band = Block::buffer(BAND_BYTES);
    if (!band || size < 1) return 0;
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
    std::memset(band.data(), 0, BAND_BYTES);
    CheckingSink sink(top_down);
    const RowsRead first = read_rows_in_order(fd, layout, top_down, band.data(), sink);
    // The second pass after an overflow reads the same bytes at their
    // offset: the same bands, or the same failure.
    if (layout != PixelLayout::rows8) {
        CheckingSink again_sink(top_down);
        const RowsRead again = read_rows_again(fd, 0, layout, top_down, band.data(), again_sink);
        if (again.ok != first.ok || again.reason != first.reason || again_sink.checksum() != sink.checksum()) std::abort();
    }
    close(fd);
    return 0;
}
