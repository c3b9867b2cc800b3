// libFuzzer harness for the GIF, TGA and PCX decoders: whatever the bytes,
// a decoder either gives every row or fails with a reason, and nothing is
// read or written outside its buffers (AddressSanitizer watches). The first
// byte picks the decoder (its low two bits: GIF, TGA, PCX, or the PCX
// decoders' fast paths against their careful loop, which must give the
// same rows and the same failure), whether the input's end can be read as
// a regular file's (bit 2), and how many bytes were taken for sniffing
// (the rest); pictures are kept small (at most MAX_PIXELS) so that each
// input is decoded to its end.
//   tests/fuzz/run_indexed.sh [SECONDS]
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

// What a decoder made of the input: its rows, and the text of the failure
// that stopped it (empty if none).
struct Decoded {
    std::vector<unsigned char> picture;
    std::string failure;
};

std::string text_of(const topmap::Failure& f) {
    std::string s = f.line;
    for (const auto& r : f.reasons) s += r + "\n";
    return s;
}

Decoded decode(topmap::DecoderFactory factory, const std::uint8_t* file, std::size_t bytes, std::size_t sniffed,
               bool regular) {
    topmap::MemorySource source(file + sniffed, bytes - sniffed);
    topmap::ByteReader in(source, file, sniffed);
    MemoryTail tail(file, bytes);
    auto decoder = factory(in, "f", regular ? &tail : nullptr);
    Decoded d;
    if (topmap::Status s = decoder->read_header()) return {{}, text_of(*s)};
    const topmap::PictureShape shape = decoder->shape();
    if (std::uint64_t{shape.width} * shape.height > MAX_PIXELS || shape.width == 0) return {{}, "too big"};
    if (topmap::Status s = decoder->check_map()) return {{}, text_of(*s)};
    topmap::Palette palette;
    if (topmap::Status s = decoder->read_to_pixels(palette)) return {{}, text_of(*s)};
    d.picture.resize(std::size_t{shape.width} * shape.height);
    topmap::Status s;
    if (decoder->can_read_rows_whole()) {
        // Rows read whole, as the reader takes a band of them: in file order,
        // the last block shorter.
        constexpr std::uint32_t BLOCK = 7;
        for (std::uint32_t n = 0; !s && n < shape.height; n += BLOCK) {
            const std::uint32_t rows = std::min(BLOCK, shape.height - n);
            s = decoder->next_rows(d.picture.data() + std::size_t{n} * shape.width, rows);
        }
    } else {
        for (std::uint32_t n = 0; !s && n < shape.height; ++n) {
            const std::uint32_t y = topmap::picture_row(shape.order, shape.height, n);
            if (y >= shape.height) std::abort();
            s = decoder->next_row(d.picture.data() + std::size_t{y} * shape.width);
        }
    }
    if (!s) s = decoder->after_rows();
    if (s) d.failure = text_of(*s);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const topmap::DecoderFactory factories[] = {topmap::make_gif_decoder, topmap::make_tga_decoder,
                                                topmap::make_pcx_decoder};
    const int kind = data[0] & 3;
    const bool regular = (data[0] & 4) != 0;
    const std::uint8_t* file = data + 1;
    const std::size_t bytes = size - 1;
    const std::size_t sniffed = std::min<std::size_t>((data[0] >> 3) % 9, bytes);
    (void)topmap::sniff_format(file, bytes);
    if (kind == 3) {
        // After a failure the row it stopped in may differ (a fast path
        // stores bytes the careful loop never reaches); the failure may not,
        // nor a picture decoded whole.
        const Decoded careful = decode(topmap::make_careful_pcx_decoder, file, bytes, sniffed, regular);
        for (const topmap::DecoderFactory fast : {topmap::make_pcx_decoder, topmap::make_narrow_pcx_decoder}) {
            const Decoded d = decode(fast, file, bytes, sniffed, regular);
            if (d.failure != careful.failure) std::abort();
            if (d.failure.empty() && d.picture != careful.picture) std::abort();
        }
        return 0;
    }
    const Decoded d = decode(factories[kind], file, bytes, sniffed, regular);
    unsigned sum = 0;
    for (unsigned char p : d.picture) sum += p;
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
    return 0;
}
