#include "input/reader.h"

#include <cerrno>
#include <cstring>

#include "input/bmp_reader.h"
#include "input/gif_decoder.h"
#include "input/image_formats.h"
#include "input/pcx_decoder.h"
#include "input/png_reader.h"
#include "input/row_reader.h"
#include "input/tga_decoder.h"

namespace topmap {

Status Reader::read_bands_again(BandSink&) { return Failure{}; }

Status Reader::read_palette_only(const FirstBytes&, Palette&) {
    return Failure{"", {"this kind of picture has no colour table to take"}};
}

FirstBytes read_first_bytes(InputFile& file) {
    FirstBytes first;
    errno = 0;
    first.count = read_fully(file.file(), first.bytes, FIRST_BYTES);
    if (first.count < FIRST_BYTES) first.error = errno;
    return first;
}

namespace {

// A file in a format the tool does not read (JPEG, WebP, TIFF, a paint
// program's document): the BMP check's answer, and what the file is and
// how to export it.
class RefusingReader final : public Reader {
public:
    explicit RefusingReader(InputFile& file) : file_(file) {}
    Status check_header(const FirstBytes& first) override {
        // WebP is told by bytes 8 to 11, after the first bytes.
        unsigned char start[SNIFF_BYTES] = {};
        std::memcpy(start, first.bytes, first.count);
        std::size_t count = first.count;
        if (count == FIRST_BYTES) count += read_fully(file_.file(), start + count, SNIFF_BYTES - count);
        return refuse_format(file_.name(), sniff_format(start, count), start, count);
    }
    Status read_to_pixels(Palette&) override { return Failure{}; }
    Status prepare(const ReadOptions&) override { return Failure{}; }
    bool top_first() const override { return false; }
    Status read_bands(BandSink&) override { return Failure{}; }

private:
    InputFile& file_;
};

}  // namespace

std::unique_ptr<Reader> reader_for(const FirstBytes& first, InputFile& file) {
    switch (sniff_format(first.bytes, first.count)) {
        case ImageFormat::png:
            return std::make_unique<PngReader>(file);
        case ImageFormat::gif:
            return std::make_unique<RowReader>(file, make_gif_decoder);
        case ImageFormat::tga:
            return std::make_unique<RowReader>(file, make_tga_decoder);
        case ImageFormat::pcx:
            return std::make_unique<RowReader>(file, make_pcx_decoder);
        case ImageFormat::jpeg:
        case ImageFormat::xcf:
        case ImageFormat::psd:
        case ImageFormat::aseprite:
        case ImageFormat::tiff:
        case ImageFormat::qoi:
            return std::make_unique<RefusingReader>(file);
        default:
            // "RIFF" may start a WebP, and a ZIP archive a Krita or
            // OpenRaster document, known only from bytes further on.
            if (first.count >= 4 && (std::memcmp(first.bytes, "RIFF", 4) == 0 || std::memcmp(first.bytes, "PK\x03\x04", 4) == 0)) {
                return std::make_unique<RefusingReader>(file);
            }
            // A BMP; its header check names the wrong file type of anything else.
            return std::make_unique<BmpReader>(file);
    }
}

}  // namespace topmap
