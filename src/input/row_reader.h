// The Reader of the formats whose decoders give rows (GIF, TGA, PCX):
// it gathers the rows into bands for the packing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/buffers.h"
#include "input/row_decoder.h"
#include "input/reader.h"

namespace topmap {

// The Reader over a RowDecoder: bands top first where the rows come top
// first, bottom first for a bottom-up file, and an interlaced picture
// decoded whole (MAP_SIZE x MAP_SIZE bytes) before its first band. The
// pixels are read once, to their end.
class RowReader : public Reader {
public:
    RowReader(InputFile& file, DecoderFactory factory) : file_(file), source_(file.file()), factory_(factory) {}
    Status check_header(const FirstBytes& first) override;
    Status read_to_pixels(Palette& palette) override;
    Status prepare(const ReadOptions& options) override;
    bool top_first() const override { return decoder_->shape().order != RowOrder::bottom_up; }
    Status read_bands(BandSink& sink) override;
    Status read_palette_only(const FirstBytes& first, Palette& palette) override;
    std::vector<std::string> notes() const override { return decoder_->notes(); }

private:
    class FileTail;
    Status start(const FirstBytes& first);

    InputFile& file_;
    FileSource source_;
    DecoderFactory factory_;
    std::unique_ptr<ByteReader> in_;
    std::unique_ptr<InputTail> tail_;
    std::unique_ptr<RowDecoder> decoder_;
    // A band of rows, or the whole picture for an interlaced one.
    Block rows_;
};

}  // namespace topmap
