#include "input/pixel_decoders.h"

#include <cerrno>
#include <cstring>

#include "common/platform.h"
#include "common/map_geometry.h"
#include "input/sub_byte.h"

namespace topmap {

namespace {

// Reads ahead in large pieces: run-length codes and packed rows come a few
// bytes at a time.
class ByteReader {
public:
    explicit ByteReader(File file) : file_(file) {}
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
    int error() const { return error_; }

private:
    bool refill() {
        errno = 0;
        const std::size_t n = read_fully(file_, buffer_, sizeof buffer_);
        if (n < sizeof buffer_) error_ = errno;
        if (n == 0) return false;
        pos_ = 0;
        end_ = n;
        return true;
    }
    File file_;
    int error_ = 0;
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
    int picture_row(int i) const { return top_down ? i : MAP_SIZE - 1 - i; }
    unsigned char* row(int i) const {
        return buffer + static_cast<std::size_t>(picture_row(i) % TILE_SIZE) * MAP_ROW_BYTES;
    }
    // Hands over the band that file row i completes, if it does.
    void row_done(int i) const {
        const int r = picture_row(i);
        if (r % TILE_SIZE != (top_down ? TILE_SIZE - 1 : 0)) return;
        sink.take_band(r / TILE_SIZE, buffer, static_cast<std::ptrdiff_t>(MAP_ROW_BYTES));
        if (clear_after) std::memset(buffer, 0, BAND_BYTES);
    }
};

constexpr const char* RUN_LENGTHS_END_EARLY = "the file ends before the end of its run-length data";

RowsRead read_failure(int error, const char* reason = FILE_ENDS_EARLY) { return {false, error, reason}; }
RowsRead damaged(const char* reason) { return {false, 0, reason}; }

RowsRead read_rows8(File fd, const Bands& bands) {
    // One scatter read a band: each row goes straight to its place.
    Piece rows[TILE_SIZE];
    for (int first = 0; first < MAP_SIZE; first += TILE_SIZE) {
        for (int k = 0; k < TILE_SIZE; ++k) rows[k] = {bands.row(first + k), MAP_ROW_BYTES};
        errno = 0;
        if (!read_pieces(fd, rows, TILE_SIZE)) return read_failure(errno);
        bands.row_done(first + TILE_SIZE - 1);
    }
    return {true, 0, nullptr};
}

RowsRead read_packed_rows(File fd, const Bands& bands, int bits) {
    const std::size_t row_bytes = (MAP_ROW_BYTES * static_cast<std::size_t>(bits) / 8 + 3) / 4 * 4;
    ByteReader in(fd);
    unsigned char packed[MAP_ROW_BYTES];
    for (int i = 0; i < MAP_SIZE; ++i) {
        if (!in.get(packed, row_bytes)) return read_failure(in.error());
        expand_packed(packed, bands.row(i), MAP_ROW_BYTES, bits);
        bands.row_done(i);
    }
    return {true, 0, nullptr};
}

RowsRead read_run_lengths(File fd, const Bands& bands, bool nibbles) {
    ByteReader in(fd);
    int i = 0;  // file row
    int x = 0;
    // Moves `count` rows on, handing over the bands passed.
    auto next_rows = [&](int count) {
        for (; count > 0; --count) bands.row_done(i++);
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
                next_rows(1);
                x = 0;
                break;
            case 1:  // end of bitmap
                next_rows(MAP_SIZE - i);
                return {true, 0, nullptr};
            case 2: {  // delta
                unsigned char d[2];
                if (!in.get(d, 2)) return read_failure(in.error(), RUN_LENGTHS_END_EARLY);
                if (x + d[0] > MAP_SIZE || i + d[1] > MAP_SIZE) {
                    return damaged("damaged run-length data: a delta out of the picture");
                }
                next_rows(d[1]);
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

}  // namespace

RowsRead read_rows_in_order(File fd, PixelLayout layout, bool top_down, unsigned char* band, BandSink& sink) {
    const bool run_lengths = layout == PixelLayout::rle4 || layout == PixelLayout::rle8;
    const Bands bands{band, sink, top_down, run_lengths};
    switch (layout) {
        case PixelLayout::rows8: return read_rows8(fd, bands);
        case PixelLayout::rows4: return read_packed_rows(fd, bands, 4);
        case PixelLayout::rows1: return read_packed_rows(fd, bands, 1);
        case PixelLayout::rle8: return read_run_lengths(fd, bands, false);
        case PixelLayout::rle4: return read_run_lengths(fd, bands, true);
    }
    return damaged("unknown pixel layout");
}

}  // namespace topmap
