// The Reader of the formats whose decoders give rows (GIF, TGA, PCX):
// it gathers the rows into bands for the packing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/buffers.h"
#include "input/row_decoder.h"
#include "input/reader.h"
#include "input/stored_rows.h"

namespace topmap {

// The Reader over a RowDecoder: bands top first where the rows come top
// first or are stored as they are in a regular file (read where they lie,
// input/stored_rows.h), bottom first for another bottom-up file, and an interlaced picture
// decoded whole (MAP_SIZE x MAP_SIZE bytes) before its first band. A
// regular file is decoded again from its start when the run wants its
// bands a second time (for the colour count after an overflow), so the
// first pass may stop early and need not count every pixel; a pipe is
// read once, to its end.
class RowReader : public Reader {
public:
    RowReader(InputFile& file, DecoderFactory factory) : file_(file), source_(file.file()), factory_(factory) {}
    Status check_header(const FirstBytes& first) override;
    Status read_to_pixels(Palette& palette) override;
    Status prepare(const ReadOptions& options) override;
    bool top_first() const override { return stored_.ready() || decoder_->shape().order != RowOrder::bottom_up; }
    Status read_bands(BandSink& sink) override;
    bool can_read_again() const override { return regular_; }
    Status read_bands_again(BandSink& sink) override;
    Status read_palette_only(const FirstBytes& first, Palette& palette) override;
    std::vector<std::string> notes() const override { return notes_; }

private:
    class FileTail;
    Status start(const FirstBytes& first);
    Status all_bands(RowDecoder& decoder, BandSink& sink, bool to_the_end);

    InputFile& file_;
    FileSource source_;
    DecoderFactory factory_;
    // The input's read-ahead, for `in_` and a second pass's reader.
    Block input_buffer_;
    std::unique_ptr<ByteReader> in_;
    std::unique_ptr<InputTail> tail_;
    std::unique_ptr<RowDecoder> decoder_;
    // A band of rows, or the whole picture for an interlaced one.
    Block rows_;
    bool regular_ = false;
    // Pixels stored as they are, in a regular file: read where they lie, as
    // an 8-bit BMP's are, not through the decoder.
    StoredRows stored_{file_};
    std::vector<std::string> notes_;
};

}  // namespace topmap
