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
};

Expected reference_pack(const maps::Picture& pic);

// The complete transcript of a run on `path` whose scan printed `lines`.
std::string success_transcript(const std::string& path, const std::string& lines);
// The transcript up to and including the message of step `step` (1..16).
std::string transcript_through(const std::string& path, int step, const std::string& lines = "");

// Picture as the converter would load it from a file whose rows start at
// `offset`; rows beyond the end of `file` come out as zero.
maps::Picture picture_from_rows(const std::vector<std::uint8_t>& file, std::size_t offset);

}  // namespace testing_support
