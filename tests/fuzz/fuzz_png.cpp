// libFuzzer harness for the PNG reader: whatever the bytes, the reader
// either hands over every row or fails with a reason, and nothing is read
// or written outside its buffers (AddressSanitizer watches). Pictures are
// kept small (square, at most MAX_SIDE) so that each input is decoded to
// its end; the first byte says how many bytes the caller takes for
// sniffing before the reader starts.
//   tests/fuzz/run_png.sh [SECONDS]
#include <cstdint>
#include <cstdlib>

#include "input/image_formats.h"
#include "input/png_decoder.h"

namespace {
constexpr std::uint32_t MAX_SIDE = 300;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t sniffed = std::min<std::size_t>(data[0] % (topmap::SNIFF_BYTES + 1), size - 1);
    const std::uint8_t* file = data + 1;
    const std::size_t bytes = size - 1;
    const topmap::ImageFormat format = topmap::sniff_format(file, bytes);
    if (format != topmap::ImageFormat::png) {
        if (bytes >= 2) (void)topmap::refuse_format("f", format, file, bytes);
        return 0;
    }
    topmap::MemorySource source(file + sniffed, bytes - sniffed);
    topmap::PngDecoder decoder(source, "f", file, sniffed);
    if (decoder.read_header()) return 0;
    const topmap::PngHeader& h = decoder.header();
    (void)topmap::png_picture_kind(h);
    if (h.width != h.height || h.width > MAX_SIDE || topmap::check_png_header(h, h.width)) return 0;
    if (decoder.read_to_image_data() || decoder.allocate()) return 0;
    unsigned sum = 0;
    while (decoder.rows_done() < h.height) {
        topmap::PngBand band;
        if (decoder.next_band(band)) return 0;
        // Every byte handed over is read, so a row past a buffer shows.
        for (int r = 0; r < band.rows; ++r)
            for (std::uint32_t x = 0; x < h.width; ++x) sum += band.top[r * band.stride + x];
    }
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
    return 0;
}
