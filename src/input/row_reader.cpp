#include "input/row_reader.h"

#include "common/map_geometry.h"
#include "common/platform.h"

namespace topmap {

class RowReader::FileTail final : public InputTail {
public:
    explicit FileTail(const InputFile& file) : file_(file) {}
    bool read_tail(unsigned char* out, std::size_t n) override {
        FileInfo info;
        if (!file_info(file_.file(), info) || !info.regular || info.size < file_.start() + n) return false;
        return read_fully_at(file_.file(), out, n, info.size - n) == n;
    }

private:
    const InputFile& file_;
};

Status RowReader::start(const FirstBytes& first) {
    if (!input_buffer_) input_buffer_ = Block::populated(INPUT_BUFFER_BYTES);
    in_ = std::make_unique<ByteReader>(source_, first.bytes, first.count, input_buffer_.data());
    tail_ = std::make_unique<FileTail>(file_);
    decoder_ = factory_(*in_, file_.name(), tail_.get());
    return decoder_->read_header();
}

Status RowReader::check_header(const FirstBytes& first) {
    if (Status s = start(first)) return s;
    // A GIF image off its screen is told so before its size: the size is
    // the screen's to fix.
    if (Status s = decoder_->check_map()) return s;
    const PictureShape& shape = decoder_->shape();
    if (shape.width != MAP_SIZE || shape.height != MAP_SIZE) return refuse_size(file_.name(), shape.width, shape.height);
    return OK;
}

Status RowReader::read_palette_only(const FirstBytes& first, Palette& palette) {
    if (Status s = start(first)) return s;
    return decoder_->read_palette_only(palette);
}

Status RowReader::read_to_pixels(Palette& palette) { return decoder_->read_to_pixels(palette); }

Status RowReader::prepare(const ReadOptions& options) {
    FileInfo info;
    regular_ = file_info(file_.file(), info) && info.regular;
    std::uint64_t offset = 0;
    const RowOrder order = decoder_->shape().order;
    if (regular_ && order != RowOrder::interlaced && decoder_->rows_stored_at(offset)) {
        stored_.prepare(offset, order == RowOrder::top_down, options);
    }
    rows_ = Block::populated(decoder_->shape().order == RowOrder::interlaced ? BITMAP_BYTES : BAND_BYTES);
    if (!rows_) return Failure{};
    return OK;
}

Status RowReader::read_bands(BandSink& sink) {
    if (stored_.ready()) return stored_.read_bands(sink, rows_.data());
    return all_bands(*decoder_, sink, !regular_);
}

Status RowReader::read_bands_again(BandSink& sink) {
    if (stored_.ready()) return stored_.read_bands_again(sink, rows_.data());
    // The first pass's decoder goes before the second takes its own.
    decoder_.reset();
    in_.reset();
    PositionalFileSource again(file_.file(), file_.start());
    ByteReader in(again, nullptr, 0, input_buffer_.data());
    FileTail tail(file_);
    const std::unique_ptr<RowDecoder> decoder = factory_(in, file_.name(), &tail);
    Palette palette;
    Status s = decoder->read_header();
    if (!s) s = decoder->read_to_pixels(palette);
    if (!s) s = all_bands(*decoder, sink, true);
    return s;
}

// Every row in file order, each band handed over once complete; an
// interlaced picture's bands once the last row is in. Stops after the
// band that leaves the sink wanting no more, unless `to_the_end`.
Status RowReader::all_bands(RowDecoder& decoder, BandSink& sink, bool to_the_end) {
    const RowOrder order = decoder.shape().order;
    unsigned char* rows = rows_.data();
    if (order != RowOrder::interlaced && decoder.can_read_rows_whole()) {
        // A band's rows straight from the input, in file order: top row
        // first, or for a bottom-up file last, handed over from there up.
        for (int k = 0; k < TILES_PER_SIDE; ++k) {
            if (Status s = decoder.next_rows(rows, TILE_SIZE)) return s;
            if (order == RowOrder::top_down) {
                sink.take_band(k, rows, MAP_ROW_BYTES);
            } else {
                sink.take_band(TILES_PER_SIDE - 1 - k, rows + BAND_BYTES - MAP_ROW_BYTES, -static_cast<std::ptrdiff_t>(MAP_ROW_BYTES));
            }
            if (!to_the_end && !sink.wants_more()) return OK;
        }
        return decoder.after_rows();
    }
    for (std::uint32_t n = 0; n < MAP_SIZE; ++n) {
        const std::uint32_t y = picture_row(order, MAP_SIZE, n);
        // Interlaced rows go to their place in the whole picture; the others
        // to theirs in the band, which is handed over once complete (its
        // top row last for a bottom-up file, its bottom row otherwise).
        unsigned char* row = order == RowOrder::interlaced ? rows + std::size_t{y} * MAP_ROW_BYTES
                                                           : rows + std::size_t{y % TILE_SIZE} * MAP_ROW_BYTES;
        if (Status s = decoder.next_row(row)) return s;
        const bool band_done = (order == RowOrder::top_down && y % TILE_SIZE == TILE_SIZE - 1) ||
                               (order == RowOrder::bottom_up && y % TILE_SIZE == 0);
        if (band_done) {
            sink.take_band(static_cast<int>(y / TILE_SIZE), rows, MAP_ROW_BYTES);
            if (!to_the_end && !sink.wants_more()) return OK;
        }
    }
    if (Status s = decoder.after_rows()) return s;
    notes_ = decoder.notes();
    if (order == RowOrder::interlaced) {
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            sink.take_band(band, rows + std::size_t(band) * BAND_BYTES, MAP_ROW_BYTES);
            if (!to_the_end && !sink.wants_more()) break;
        }
    }
    return OK;
}

}  // namespace topmap
