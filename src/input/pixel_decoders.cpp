#include "input/pixel_decoders.h"

#include <cerrno>
#include <cstring>

#include "common/platform.h"
#include "common/map_geometry.h"
#include "input/byte_source.h"
#include "input/sub_byte.h"

namespace topmap {

namespace {

// Reads ahead in large pieces: run-length codes and packed rows come a few
// bytes at a time.
class ByteReader {
public:
    explicit ByteReader(ByteSource& source) : source_(source) {}
    // False at the end of the file or on an error (see error()).
    bool get(unsigned char* out, std::size_t count) {
        while (count > 0) {
            if (pos_ == end_ && !refill()) return false;
            const std::size_t n = count < end_ - pos_ ? count : end_ - pos_;
            std::memcpy(out, buffer_ + pos_, n);
            pos_ += n;
            out += n;
            count -= n;
        }
        return true;
    }
    int error() const { return source_.error(); }

private:
    bool refill() {
        const std::size_t n = source_.pull(buffer_, sizeof buffer_);
        if (n == 0) return false;
        pos_ = 0;
        end_ = n;
        return true;
    }
    ByteSource& source_;
    std::size_t pos_ = 0, end_ = 0;
    unsigned char buffer_[1 << 16];
};

// Where file row i (0 = the first in the file) lands in the picture, and
// the band buffer that collects it.
struct Bands {
    unsigned char* buffer;
    BandSink& sink;
    bool top_down;
    bool clear_after;  // run-length data leaves pixels out: they must read 0
    bool to_the_end;   // on past the band that leaves the sink wanting no more
    int picture_row(int i) const { return top_down ? i : MAP_SIZE - 1 - i; }
    unsigned char* row(int i) const {
        return buffer + static_cast<std::size_t>(picture_row(i) % TILE_SIZE) * MAP_ROW_BYTES;
    }
    // Hands over the band that file row i completes, if it does. False
    // when the reading stops there: the sink wants no more.
    bool row_done(int i) const {
        const int r = picture_row(i);
        if (r % TILE_SIZE != (top_down ? TILE_SIZE - 1 : 0)) return true;
        sink.take_band(r / TILE_SIZE, buffer, static_cast<std::ptrdiff_t>(MAP_ROW_BYTES));
        if (clear_after) std::memset(buffer, 0, BAND_BYTES);
        return to_the_end || sink.wants_more();
    }
};

constexpr const char* RUN_LENGTHS_END_EARLY = "the file ends before the end of its run-length data";

RowsRead read_failure(int error, const char* reason = FILE_ENDS_EARLY) { return {false, error, reason}; }
constexpr RowsRead ROWS_READ{true, 0, nullptr};
RowsRead damaged(const char* reason) { return {false, 0, reason}; }

RowsRead read_rows8(File fd, const Bands& bands) {
    // One scatter read a band: each row goes straight to its place.
    Piece rows[TILE_SIZE];
    for (int first = 0; first < MAP_SIZE; first += TILE_SIZE) {
        for (int k = 0; k < TILE_SIZE; ++k) rows[k] = {bands.row(first + k), MAP_ROW_BYTES};
        errno = 0;
        if (!read_pieces(fd, rows, TILE_SIZE)) return read_failure(errno);
        if (!bands.row_done(first + TILE_SIZE - 1)) break;
    }
    return ROWS_READ;
}

RowsRead read_packed_rows(ByteSource& source, const Bands& bands, int bits) {
    const std::size_t row_bytes = (MAP_ROW_BYTES * static_cast<std::size_t>(bits) / 8 + 3) / 4 * 4;
    ByteReader in(source);
    unsigned char packed[MAP_ROW_BYTES];
    for (int i = 0; i < MAP_SIZE; ++i) {
        if (!in.get(packed, row_bytes)) return read_failure(in.error());
        expand_packed(packed, bands.row(i), MAP_ROW_BYTES, bits);
        if (!bands.row_done(i)) break;
    }
    return ROWS_READ;
}

RowsRead read_run_lengths(ByteSource& source, const Bands& bands, bool nibbles) {
    ByteReader in(source);
    int i = 0;  // file row
    int x = 0;
    // Moves `count` rows on, handing over the bands passed; false where the
    // reading stops.
    auto next_rows = [&](int count) {
        for (; count > 0; --count) {
            if (!bands.row_done(i++)) return false;
        }
        return true;
    };
    for (;;) {
        unsigned char code[2];
        if (!in.get(code, 2)) return read_failure(in.error(), RUN_LENGTHS_END_EARLY);
        if (code[0] > 0) {
            const int n = code[0];
            if (i >= MAP_SIZE) return damaged("damaged run-length data: a run past the end of the picture");
            if (x + n > MAP_SIZE) return damaged("damaged run-length data: a run past the end of a row");
            unsigned char* out = bands.row(i) + x;
            if (!nibbles) {
                std::memset(out, code[1], static_cast<std::size_t>(n));
            } else {
                for (int k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(k % 2 == 0 ? code[1] >> 4 : code[1] & 0x0F);
            }
            x += n;
            continue;
        }
        switch (code[1]) {
            case 0:  // end of line
                if (i >= MAP_SIZE) return damaged("damaged run-length data: a line past the end of the picture");
                if (!next_rows(1)) return ROWS_READ;
                x = 0;
                break;
            case 1:  // end of bitmap
                next_rows(MAP_SIZE - i);
                return ROWS_READ;
            case 2: {  // delta
                unsigned char d[2];
                if (!in.get(d, 2)) return read_failure(in.error(), RUN_LENGTHS_END_EARLY);
                if (x + d[0] > MAP_SIZE || i + d[1] > MAP_SIZE) {
                    return damaged("damaged run-length data: a delta out of the picture");
                }
                if (!next_rows(d[1])) return ROWS_READ;
                x += d[0];
                break;
            }
            default: {  // absolute run
                const int n = code[1];
                if (i >= MAP_SIZE) return damaged("damaged run-length data: a run past the end of the picture");
                if (x + n > MAP_SIZE) return damaged("damaged run-length data: a run past the end of a row");
                const std::size_t bytes = nibbles ? static_cast<std::size_t>(n + 1) / 2 : static_cast<std::size_t>(n);
                unsigned char data[256];
                if (!in.get(data, bytes + bytes % 2)) return read_failure(in.error(), RUN_LENGTHS_END_EARLY);
                unsigned char* out = bands.row(i) + x;
                for (int k = 0; k < n; ++k) {
                    out[k] = nibbles ? static_cast<unsigned char>(k % 2 == 0 ? data[k / 2] >> 4 : data[k / 2] & 0x0F)
                                     : data[k];
                }
                x += n;
                break;
            }
        }
    }
}

RowsRead read_rows(File fd, ByteSource& source, PixelLayout layout, bool top_down, unsigned char* band, BandSink& sink,
                   bool to_the_end) {
    const bool run_lengths = layout == PixelLayout::rle4 || layout == PixelLayout::rle8;
    const Bands bands{band, sink, top_down, run_lengths, to_the_end};
    switch (layout) {
        case PixelLayout::rows8: return read_rows8(fd, bands);
        case PixelLayout::rows4: return read_packed_rows(source, bands, 4);
        case PixelLayout::rows1: return read_packed_rows(source, bands, 1);
        case PixelLayout::rle8: return read_run_lengths(source, bands, false);
        case PixelLayout::rle4: return read_run_lengths(source, bands, true);
    }
    return damaged("unknown pixel layout");
}

}  // namespace

RowsRead read_rows_in_order(File fd, PixelLayout layout, bool top_down, unsigned char* band, BandSink& sink,
                            bool to_the_end) {
    FileSource source(fd);
    return read_rows(fd, source, layout, top_down, band, sink, to_the_end);
}

RowsRead read_rows_again(File fd, std::uint64_t offset, PixelLayout layout, bool top_down, unsigned char* band,
                         BandSink& sink) {
    // The 8-bit rows of a regular file are read where they lie instead
    // (input/stored_rows.h): a second pass never comes here for them.
    if (layout == PixelLayout::rows8) return damaged("8-bit rows are read again where they lie");
    std::memset(band, 0, BAND_BYTES);
    PositionalFileSource source(fd, offset);
    return read_rows(fd, source, layout, top_down, band, sink, true);
}

}  // namespace topmap
