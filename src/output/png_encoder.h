// Writing a picture as an indexed PNG (colour type 3, 8 bits per pixel, no
// interlace), the palette in PLTE: what topmap-unpack writes for a name
// ending in ".png", and what topmap-pack reads back to the same pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether `path` ends in ".png", in any case.
bool names_png(const std::string& path);

// Which row `rows` hold first.
enum class RowOrder { bottom_up, top_down };

// A complete PNG file of `width` x `height` indices. `rows` are as a
// bottom-up BMP holds them (bottom row first) unless said otherwise,
// `palette` has 256 entries of blue, green, red, unused. `level` is zlib's
// compression level (-1 its default).
std::vector<unsigned char> encode_png(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rows,
                                      const std::vector<unsigned char>& palette,
                                      RowOrder order = RowOrder::bottom_up, int level = -1);
