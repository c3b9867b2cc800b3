// PNG files for the tests, the sample and the benchmark, made in code the
// plain way and without the tools' code: any bit depth of grey or palette, each of the five filters,
// Adam7, IDAT data split where a test says, and the chunks laid out as a
// list that a test can damage before it joins them into a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map_builder.h"

namespace png_builder {

struct Chunk {
    std::string type;                // four letters
    std::vector<std::uint8_t> data;
    bool fix_crc = true;             // false: `crc` is written as it is
    std::uint32_t crc = 0;
};

struct Options {
    int bit_depth = 8;               // 1, 2, 4 or 8; the indices must fit
    int colour_type = 3;             // 3 palette, 0 grey
    bool adam7 = false;
    int filter = 0;                  // 0-4 for every row, or 5: row y gets filter y % 5
    int level = 6;                   // zlib compression level
    std::size_t idat_bytes = 8192;   // the zlib stream is cut into IDAT chunks of this size
    int palette_entries = 256;
};

// The filtered rows (each a filter byte and packed pixels), pass by pass
// for Adam7: the uncompressed image data.
std::vector<std::uint8_t> image_data(const maps::Picture& pic, const Options& o);
// The zlib stream of `raw`.
std::vector<std::uint8_t> zlib(const std::vector<std::uint8_t>& raw, int level);
std::vector<Chunk> idat_chunks(const std::vector<std::uint8_t>& stream, std::size_t piece);

// IHDR, PLTE (for colour type 3), the IDAT chunks, IEND.
std::vector<Chunk> chunks_for(const maps::Picture& pic, const Options& o = {});
std::vector<std::uint8_t> join(const std::vector<Chunk>& chunks);
std::vector<std::uint8_t> encode(const maps::Picture& pic, const Options& o = {});

std::uint32_t crc_of(const Chunk& c);
// Index of the first chunk of `type`.
std::size_t find(const std::vector<Chunk>& chunks, const std::string& type);

}  // namespace png_builder
