// topmap-unpack's stages: load a texture sheet and lookup table, take a
// palette, rebuild the map, and encode pictures as BMP files the converter
// accepts (40-byte info header, 256 palette entries, pixels at 1078). Each
// returns its failure as a value whose reason names the file and the fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/band_sink.h"
#include "common/failure.h"

namespace topmap {

using Bytes = std::vector<unsigned char>;

// The whole file at `path` into `data`; it must be exactly `size` bytes long.
Status read_exact_file(const std::string& path, std::size_t size, Bytes& data);

// Checks that every lookup entry names a slot (at most EMPTY_TEXTURE).
Status check_lookup(const std::string& path, const Bytes& lookup);

// A grey ramp: entry i is (i, i, i).
Palette grey_palette();
// The colours of the pictures written: from a palette file or a picture
// (input/palette_file.h), the same files topmap-pack's --palette takes.
// Entries past the file's stay black.
Status palette_from_file(const std::string& path, Palette& palette);

// The map rebuilt from a sheet and lookup table, as the rows of a bottom-up
// BMP (bottom row first). Empty positions are zero.
Bytes rebuild_map_rows(const Bytes& sheet, const Bytes& lookup);
// The sheet itself as the rows of a bottom-up BMP.
Bytes sheet_rows(const Bytes& sheet);

// Header and palette of an 8-bit BMP of the given size, ready to precede
// its rows.
Bytes bmp_prefix(std::int32_t width, std::int32_t height, const Palette& palette);

// A file to write: `prefix`, then `rows` unless null (a PNG is all prefix).
struct OutputPicture {
    std::string path;
    Bytes prefix;
    const Bytes* rows;
};

// True when the two output names end at the same file.
bool same_output_file(const std::string& a, const std::string& b);

// Writes all pictures under temporary names and renames them into place
// together; on a failure none of them is left behind.
Status write_pictures(const std::vector<OutputPicture>& pictures);

}  // namespace topmap
