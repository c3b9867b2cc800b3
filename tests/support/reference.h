// What a conversion must produce, computed the slow, obvious way: pixel by
// pixel from the picture, with none of the converter's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map_builder.h"

namespace testing_support {

inline constexpr int CAPACITY = 4095;  // textures 0..4094; 4095 means "empty"

struct Expected {
    bool overflow = false;                // the picture has more than CAPACITY valid tiles
    std::vector<std::uint8_t> textures;   // topmapt.dat, 4 MiB
    std::vector<std::uint8_t> lookup;     // topmapl.dat, 32 KiB
    std::string texture_lines;            // what the scan prints
    int with_pixels = 0;                  // tiles holding a non-zero pixel, in the whole picture
    int different = 0;                    // how many of those differ byte for byte
};

// `share` as --share-identical-tiles: a tile the same as an earlier one
// takes that one's texture.
Expected reference_pack(const maps::Picture& pic, bool share = false);

// The complete transcript of a run on `path` whose scan printed `lines`.
std::string success_transcript(const std::string& path, const std::string& lines);
// The transcript up to and including the message of step `step` (1..16).
std::string transcript_through(const std::string& path, int step, const std::string& lines = "");

// Any accepted layout decoded the obvious way, pixel by pixel: 1, 4 or 8
// bits per pixel, bottom-up or top-down, uncompressed or run-length
// encoded. `problem` is empty for a good file; otherwise "short" (the
// file ends before the last row or the end-of-bitmap code) or "damaged".
struct Decoded {
    maps::Picture picture;
    std::string problem;
};
Decoded decode_any(const std::vector<std::uint8_t>& file);

}  // namespace testing_support
