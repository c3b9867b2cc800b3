// libFuzzer harness for the GIF, TGA and PCX decoders: whatever the bytes,
// a decoder either gives every row or fails with a reason, and nothing is
// read or written outside its buffers (AddressSanitizer watches). The first
// byte picks the decoder (its low two bits), whether the input's end can be
// read as a regular file's (bit 2), and how many bytes were taken for
// sniffing (the rest); pictures are kept small (at most MAX_PIXELS) so that
// each input is decoded to its end.
//   tests/fuzz/run_indexed.sh [SECONDS]
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/gif_decoder.h"
#include "input/image_formats.h"
#include "input/pcx_decoder.h"
#include "input/row_decoder.h"
#include "input/tga_decoder.h"

namespace {

constexpr std::uint64_t MAX_PIXELS = 300 * 300;

class MemoryTail final : public topmap::InputTail {
public:
    MemoryTail(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool read_tail(unsigned char* out, std::size_t n) override {
        if (n > size_) return false;
        std::memcpy(out, data_ + size_ - n, n);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const topmap::DecoderFactory factories[] = {topmap::make_gif_decoder, topmap::make_tga_decoder,
                                                topmap::make_pcx_decoder, topmap::make_gif_decoder};
    const topmap::DecoderFactory factory = factories[data[0] & 3];
    const bool regular = (data[0] & 4) != 0;
    const std::uint8_t* file = data + 1;
    const std::size_t bytes = size - 1;
    const std::size_t sniffed = std::min<std::size_t>((data[0] >> 3) % 9, bytes);
    (void)topmap::sniff_format(file, bytes);
    topmap::MemorySource source(file + sniffed, bytes - sniffed);
    topmap::ByteReader in(source, file, sniffed);
    MemoryTail tail(file, bytes);
    auto decoder = factory(in, "f", regular ? &tail : nullptr);
    if (decoder->read_header()) return 0;
    const topmap::PictureShape shape = decoder->shape();
    if (std::uint64_t{shape.width} * shape.height > MAX_PIXELS || shape.width == 0) return 0;
    if (decoder->check_map()) return 0;
    topmap::Palette palette;
    if (decoder->read_to_pixels(palette)) return 0;
    std::vector<unsigned char> picture(std::size_t{shape.width} * shape.height);
    if (decoder->can_read_rows_whole()) {
        // Rows read whole, as the reader takes a band of them: in file order,
        // the last block shorter.
        constexpr std::uint32_t BLOCK = 7;
        for (std::uint32_t n = 0; n < shape.height; n += BLOCK) {
            const std::uint32_t rows = std::min(BLOCK, shape.height - n);
            if (decoder->next_rows(picture.data() + std::size_t{n} * shape.width, rows)) return 0;
        }
    } else {
        for (std::uint32_t n = 0; n < shape.height; ++n) {
            const std::uint32_t y = topmap::picture_row(shape.order, shape.height, n);
            if (y >= shape.height) std::abort();
            if (decoder->next_row(picture.data() + std::size_t{y} * shape.width)) return 0;
        }
    }
    (void)decoder->after_rows();
    unsigned sum = 0;
    for (unsigned char p : picture) sum += p;
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
    return 0;
}
