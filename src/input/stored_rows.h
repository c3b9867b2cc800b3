// A standard map's pixels as a file stores them plainly: MAP_SIZE rows of
// MAP_ROW_BYTES indices one after the other, bottom row first or top row
// first, left to right, nothing between them (an uncompressed 8-bit BMP;
// a plain TGA of indices or grey levels). In a regular file they are read
// top band first without decoding: in place from their mapping when the
// page cache holds the file in large folios, otherwise a band at a time
// into the caller's band buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/band_sink.h"
#include "common/failure.h"
#include "common/platform.h"
#include "input/input_file.h"
#include "input/reader.h"

namespace topmap {

class StoredRows {
public:
    explicit StoredRows(const InputFile& file) : file_(file) {}
    // Whether the rows can be read where they lie: `file` is regular and
    // holds every row from `offset` (counted from the map's start). Sets
    // up the mapping then, with no page-table entries yet.
    bool prepare(std::uint64_t offset, bool top_down, const ReadOptions& options);
    bool ready() const { return ready_; }
    // After prepare() said yes: every band, top first, into `sink`, until
    // it wants no more. `band_buffer` holds BAND_BYTES, for the bands that
    // are copied. A file cut short fails as FILE_ENDS_EARLY.
    Status read_bands(BandSink& sink, unsigned char* band_buffer);
    // Every band again, the way the first pass read them, to the end.
    Status read_bands_again(BandSink& sink, unsigned char* band_buffer);

private:
    Status read_positional(BandSink& sink, bool to_the_end);
    const unsigned char* band_top(const unsigned char* pixels, int band) const;
    std::ptrdiff_t row_step() const;
    const unsigned char* read_band(int band);
    std::uint64_t pixels_begin() const { return file_.start() + offset_; }
    std::uint64_t pixels_end() const;
    Failure short_file() const;

    const InputFile& file_;
    std::uint64_t offset_ = 0;
    bool top_down_ = false;
    ReadOptions options_;
    bool ready_ = false;
    FileMapping mapping_;
    bool in_place_ = false;
    unsigned char* band_buffer_ = nullptr;
    bool band_read_failed_ = false;
};

}  // namespace topmap
