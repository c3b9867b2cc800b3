// What the GIF, TGA and PCX decoders share: buffered input, and the
// interface of a decoder that gives a picture's rows one at a time, in the
// order its file stores them (input/row_reader.h gathers them into bands).
//
// A decoder reads through a ByteReader (buffered, over any ByteSource), so
// the same code reads a file, a pipe or memory, and works on a picture of
// any size (tests and the fuzzer use small ones); the reader then checks
// that it is a map's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/band_sink.h"
#include "common/failure.h"
#include "input/byte_source.h"

namespace topmap {

// Buffered bytes from a source, the first ones perhaps already read to
// tell the format. Reading past the end gives fewer bytes (and `false`),
// never anything outside the buffer.
// What a ByteReader reads ahead, in one piece: some 70 system calls for a
// typical compressed map (4 MiB), half the band buffer. Twice as much
// halves the calls but doubles the pages to set up, which costs more
// where page-table updates are dear (a virtual machine's).
inline constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;

class ByteReader {
public:
    // `buffer`, if given, holds INPUT_BUFFER_BYTES and outlives the reader
    // (a run's populated block: its pages are in place at once, where
    // faulting them in one by one on the first reads costs more than the
    // reads); otherwise the reader allocates its own.
    ByteReader(ByteSource& source, const unsigned char* consumed, std::size_t consumed_bytes,
               unsigned char* buffer = nullptr);
    // Up to `n` bytes into `out`; how many there were.
    std::size_t read(unsigned char* out, std::size_t n);
    bool read_exactly(unsigned char* out, std::size_t n) { return read(out, n) == n; }
    // One byte, or -1 at the end of the input.
    int byte() {
        if (pos_ == end_ && !refill()) return -1;
        return *pos_++;
    }
    // Skips `n` bytes; false if the input ends first.
    bool skip(std::uint64_t n);
    // What the source said when it ended early (an errno), 0 if it just ended.
    int error() const { return source_.error(); }
    // The bytes buffered and not yet taken: [pos, end). A decoder may take
    // some by advancing pos with take().
    const unsigned char* pos() const { return pos_; }
    const unsigned char* end() const { return end_; }
    void take(std::size_t n) { pos_ += n; }
    // Reads more into the buffer when it is empty; false at the end.
    bool refill();

private:
    ByteSource& source_;
    std::unique_ptr<unsigned char[]> owned_;
    unsigned char* buffer_;
    unsigned char* pos_;
    unsigned char* end_;
    bool ended_ = false;
};

// The order of a file's rows.
enum class RowOrder {
    top_down,
    bottom_up,
    // A GIF's four passes: every 8th row from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    interlaced,
};

// The picture row that the `n`th row in file order is.
std::uint32_t picture_row(RowOrder order, std::uint32_t height, std::uint32_t n);

struct PictureShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RowOrder order = RowOrder::top_down;
};

// The last bytes of the input, where a format keeps something there (an
// 8-bit PCX's palette): given for a regular file or memory, not for a pipe.
class InputTail {
public:
    virtual ~InputTail() = default;
    // The input's last `n` bytes into `out`; false where that cannot be done.
    virtual bool read_tail(unsigned char* out, std::size_t n) = 0;
};

class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    // Reads the header; its refusals complete step 2's line, as the BMP
    // check's do ("Read failed", "BitsPerPixel wrong: 8!=24", ...).
    virtual Status read_header() = 0;
    virtual const PictureShape& shape() const = 0;
    // For a picture of a map's size: what else stops it being a map (a
    // GIF image that does not cover its screen).
    virtual Status check_map() { return OK; }
    // Reads up to the first pixel, filling `palette`.
    virtual Status read_to_pixels(Palette& palette) = 0;
    // The next row in file order, shape().width indices into `out`.
    virtual Status next_row(unsigned char* out) = 0;
    // For pixels stored as they are (a plain TGA): `rows` rows at once, in
    // file order, one after the other at `out`, straight from the input.
    // False where the format cannot (the reader then asks row by row).
    virtual bool can_read_rows_whole() const { return false; }
    virtual Status next_rows(unsigned char* out, std::uint32_t rows) { (void)out, (void)rows; return OK; }
    // After read_to_pixels(), for pixels stored as they are (a plain TGA):
    // where the first row starts, counted from the input's start, so that
    // a regular file can be read where its rows lie. False where the
    // format cannot.
    virtual bool rows_stored_at(std::uint64_t& offset) const { (void)offset; return false; }
    // After the last row: what follows the pixels (a GIF's later frames).
    virtual Status after_rows() { return OK; }
    // Lines for standard error on success ("only the first frame is read").
    virtual std::vector<std::string> notes() const { return {}; }
    // Instead of read_to_pixels(): the colour table alone, of a picture of
    // any size.
    virtual Status read_palette_only(Palette& palette) { return read_to_pixels(palette); }
};

// A picture of the wrong size: step 2's line ("ImageWidth wrong:
// 4096!=2048", "ImageHeight wrong: ..."), and on standard error its whole
// size and how to make it a map's.
Failure refuse_size(const std::string& name, std::uint32_t width, std::uint32_t height);

// Makes a format's decoder reading `in`; `name` prefixes its reasons.
// `tail` is null for a pipe.
using DecoderFactory = std::unique_ptr<RowDecoder> (*)(ByteReader& in, const std::string& name, InputTail* tail);

}  // namespace topmap
