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
    in_ = std::make_unique<ByteReader>(source_, first.bytes, first.count);
    tail_ = std::make_unique<FileTail>(file_);
    decoder_ = factory_(*in_, file_.name(), tail_.get());
    return decoder_->read_header();
}

Status RowReader::check_header(const FirstBytes& first) {
    if (Status s = start(first)) return s;
    const PictureShape& shape = decoder_->shape();
    if (shape.width != MAP_SIZE || shape.height != MAP_SIZE) return refuse_size(file_.name(), shape.width, shape.height);
    return decoder_->check_map();
}

Status RowReader::read_palette_only(const FirstBytes& first, Palette& palette) {
    if (Status s = start(first)) return s;
    return decoder_->read_palette_only(palette);
}

Status RowReader::read_to_pixels(Palette& palette) { return decoder_->read_to_pixels(palette); }

Status RowReader::prepare(const ReadOptions&) {
    rows_ = Block::populated(decoder_->shape().order == RowOrder::interlaced ? BITMAP_BYTES : BAND_BYTES);
    if (!rows_) return Failure{};
    return OK;
}

Status RowReader::read_bands(BandSink& sink) {
    const RowOrder order = decoder_->shape().order;
    unsigned char* rows = rows_.data();
    for (std::uint32_t n = 0; n < MAP_SIZE; ++n) {
        const std::uint32_t y = picture_row(order, MAP_SIZE, n);
        // Interlaced rows go to their place in the whole picture; the others
        // to theirs in the band, which is handed over once complete (its
        // bottom row last for a bottom-up file, its top row last otherwise).
        unsigned char* row = order == RowOrder::interlaced ? rows + std::size_t{y} * MAP_ROW_BYTES
                                                           : rows + std::size_t{y % TILE_SIZE} * MAP_ROW_BYTES;
        if (Status s = decoder_->next_row(row)) return s;
        if (order == RowOrder::top_down && y % TILE_SIZE == TILE_SIZE - 1) {
            sink.take_band(static_cast<int>(y / TILE_SIZE), rows, MAP_ROW_BYTES);
        } else if (order == RowOrder::bottom_up && y % TILE_SIZE == 0) {
            sink.take_band(static_cast<int>(y / TILE_SIZE), rows, MAP_ROW_BYTES);
        }
    }
    if (Status s = decoder_->after_rows()) return s;
    if (order == RowOrder::interlaced) {
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            sink.take_band(band, rows + std::size_t(band) * BAND_BYTES, MAP_ROW_BYTES);
        }
    }
    return OK;
}

}  // namespace topmap
