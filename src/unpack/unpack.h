// topmap-unpack's stages: load a texture sheet and lookup table, take a
// palette, rebuild the map, and encode pictures as BMP files the converter
// accepts (40-byte info header, 256 palette entries, pixels at 1078).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Bad input or a failed write: the message names the file and the fault.
struct UnpackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// BMP_PALETTE_ENTRIES entries of blue, green, red, 0.
using Palette = std::vector<unsigned char>;

// The whole file at `path`, which must be exactly `size` bytes long.
std::vector<unsigned char> read_exact_file(const std::string& path, std::size_t size);

// Checks that every lookup entry names a slot (at most EMPTY_TEXTURE).
void check_lookup(const std::string& path, const std::vector<unsigned char>& lookup);

// A grey ramp: entry i is (i, i, i).
Palette grey_palette();
// The palette of an indexed BMP (1 to 8 bits per pixel): biClrUsed entries
// (0 meaning all 2^bits) right after the info header, whatever its size.
// Missing entries stay black. A BMP of more bits per pixel has no palette
// and is refused.
Palette palette_from_bmp(const std::string& path);

// The map rebuilt from a sheet and lookup table, as the rows of a bottom-up
// BMP (bottom row first). Empty positions are zero.
std::vector<unsigned char> rebuild_map_rows(const std::vector<unsigned char>& sheet,
                                            const std::vector<unsigned char>& lookup);
// The sheet itself as the rows of a bottom-up BMP.
std::vector<unsigned char> sheet_rows(const std::vector<unsigned char>& sheet);

// Header and palette of an 8-bit BMP of the given size, ready to precede
// its rows.
std::vector<unsigned char> bmp_prefix(std::int32_t width, std::int32_t height, const Palette& palette);

// A file to write: `prefix`, then `rows` unless null (a PNG is all prefix).
struct OutputPicture {
    std::string path;
    std::vector<unsigned char> prefix;
    const std::vector<unsigned char>* rows;
};

// True when the two output names end at the same file.
bool same_output_file(const std::string& a, const std::string& b);

// Writes all pictures under temporary names and renames them into place
// together; on a failure none of them is left behind.
void write_pictures(const std::vector<OutputPicture>& pictures);
