// Test and sample maps, made in code so that no 16 MiB picture needs to be
// kept anywhere. Pictures are held top row first, one palette index per
// byte, as the converter holds them; encode_bmp() lays them out the way
// common BMP writers do, byte by byte, without using the converter's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace maps {

inline constexpr int SIZE = 4096;
inline constexpr int TILE = 32;
inline constexpr int GRID = SIZE / TILE;

struct Picture {
    int width = SIZE;
    int height = SIZE;
    std::vector<std::uint8_t> pixels;  // width * height, top row first

    Picture(int w = SIZE, int h = SIZE) : width(w), height(h), pixels(std::size_t(w) * h, 0) {}
    std::uint8_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// How the file around the pixels is laid out.
struct Layout {
    std::uint32_t info_header_bytes = 40;  // 40, or 108/124 as GIMP and ImageMagick write
    std::uint32_t palette_entries = 256;   // Pillow writes only the entries in use
    std::uint32_t clr_used = 256;          // biClrUsed as written
    std::int16_t bits_per_pixel = 8;       // 1, 4 or 8 (pixels must fit); others only for headers
    std::uint32_t compression = 0;         // 0 none, 1 RLE8 (8 bits), 2 RLE4 (4 bits)
    bool top_down = false;                 // negative height, rows top first
    bool rle_deltas = false;               // run-length data skips zeros with deltas and an early end
    std::uint32_t gap_after_palette = 0;   // extra bytes before the pixels
};

// A palette of 256 entries, 4 bytes each (blue, green, red, 0).
std::vector<std::uint8_t> sample_palette();

// A complete BMP file for `pic` in the given layout, written the way common
// writers do: rows padded to 4 bytes, most significant bits first; run-length
// rows each ended by an end-of-line code, then an end-of-bitmap code.
std::vector<std::uint8_t> encode_bmp(const Picture& pic, const Layout& layout = {},
                                     const std::vector<std::uint8_t>& palette = sample_palette());
std::uint32_t pixel_offset(const Layout& layout);

// Deterministic maps by name: "sample" (coast along the top rows, marked
// corners, a few islands), "typical" (about 3000 tiles of random content),
// "empty", "corners-3" and "corners-5" (one pixel in the bottom-right
// corner of every third or fifth tile), "full" (every tile holds pixels).
bool make_named(const std::string& name, Picture& out);
Picture make_sample();

// Little-endian fields of `bytes` wide, for building and patching headers.
void put_le(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value, int bytes);
std::uint32_t get_le(const std::uint8_t* p, int bytes);

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace maps
