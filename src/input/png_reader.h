// The PNG reader: an indexed or greyscale picture of 1, 2, 4 or 8 bits per
// pixel, plain or Adam7, read front to back once (input/png_decoder.h), so
// a pipe serves as well as a file. Bands come top first; a plain picture is
// never held whole, an Adam7 one is (16 MiB), as its first band needs the
// last pass.
#pragma once

#include <memory>
#include <string>

#include "input/png_decoder.h"
#include "input/reader.h"

namespace topmap {

// The header's refusal, if any: check_png_header() for a map's size, and
// for a picture in colour (or 16-bit grey) what it is and how to convert it.
Status check_png_map_header(const PngHeader& header, const std::string& name);

class PngReader final : public Reader {
public:
    explicit PngReader(InputFile& file) : file_(file), source_(file.file()) {}
    Status check_header(const FirstBytes& first) override;
    Status read_to_pixels(Palette& palette) override;
    Status prepare(const ReadOptions& options) override;
    bool top_first() const override { return true; }
    Status read_bands(BandSink& sink) override;
    // A regular file is decoded again from its start for the colour count
    // (only after an overflow that looks like a wrong empty colour), so the
    // first pass need not count every pixel; a pipe is counted on the way.
    bool can_read_again() const override { return regular_; }
    Status read_bands_again(BandSink& sink) override;
    Status read_palette_only(const FirstBytes& first, Palette& palette) override;

private:
    static Status all_bands(PngDecoder& decoder, BandSink& sink, bool to_the_end);

    InputFile& file_;
    FileSource source_;
    std::unique_ptr<PngDecoder> decoder_;
    bool regular_ = false;
};

}  // namespace topmap
