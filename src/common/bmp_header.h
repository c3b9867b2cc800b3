// The BMP file header and BITMAPINFOHEADER, as far as a top map needs them.
//
// A top map is an uncompressed 8-bit palettised BMP, MAP_SIZE pixels square,
// stored bottom-up (positive height), one byte per pixel. Its first
// BMP_HEADER_BYTES bytes are:
//
//   offset width field
//        0     2 FileType         "BM" (0x4D42); read signed, as the message shows it
//        2     4 bfSize           not used: writers disagree on it
//        6     2 bfReserved1      not used
//        8     2 bfReserved2      not used
//       10     4 bfOffBits        where the pixel rows start
//       14     4 biSize           info header size: 40, 108 or 124 in practice
//       18     4 ImageWidth       signed
//       22     4 ImageHeight      signed; negative means top-down rows
//       26     2 biPlanes         not used
//       28     2 BitsPerPixel     signed
//       30     4 Compression      0 = uncompressed, 1 = RLE8, ...
//       34     4 biSizeImage      not used
//       38     4 biXPelsPerMeter  not used
//       42     4 biYPelsPerMeter  not used
//       46     4 biClrUsed        palette entries, 0 meaning "all 2^bpp"
//       50     4 biClrImportant   not used
//
// The palette (4 bytes per entry: blue, green, red, unused) follows the info
// header; the pixel rows start at bfOffBits, bottom row first, each padded to
// a multiple of 4 bytes (no padding for a 4096-byte row).
#pragma once

#include <cstdint>

namespace topmap {

inline constexpr int BMP_HEADER_BYTES = 54;  // file header (14) + BITMAPINFOHEADER (40)
inline constexpr int BMP_FILE_HEADER_BYTES = 14;
inline constexpr int BMP_INFO_HEADER_BYTES = 40;
inline constexpr std::int16_t BMP_FILE_TYPE = 0x4D42;  // "BM" read little-endian
inline constexpr int BMP_PALETTE_ENTRY_BYTES = 4;
// The 12-byte info header of OS/2 1.x and Windows 2 (BITMAPCOREHEADER):
// size (4), width (2), height (2), planes (2), bits per pixel (2); its
// palette entries are blue, green, red.
inline constexpr std::uint32_t BMP_CORE_HEADER_BYTES = 12;
inline constexpr int BMP_CORE_PALETTE_ENTRY_BYTES = 3;
inline constexpr int BMP_INDEXED_BITS_PER_PIXEL = 8;  // one palette index per byte
inline constexpr int BMP_PALETTE_ENTRIES = 256;  // an 8-bit image's full palette
// Where a standard 8-bit file with a 40-byte info header and a full palette
// keeps its pixels.
inline constexpr std::uint32_t BMP_STANDARD_PIXEL_OFFSET =
    BMP_HEADER_BYTES + BMP_PALETTE_ENTRIES * BMP_PALETTE_ENTRY_BYTES;  // 1078

struct BitmapHeader {
    std::int16_t FileType;
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
    std::uint32_t biSize;
    std::int32_t ImageWidth;
    std::int32_t ImageHeight;
    std::uint16_t biPlanes;
    std::int16_t BitsPerPixel;
    std::uint32_t Compression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

// Decodes the first BMP_HEADER_BYTES bytes of a file; checks nothing.
BitmapHeader parse_bitmap_header(const unsigned char* raw);

// Encodes a header for a bottom-up, uncompressed 8-bit image with a 40-byte
// info header and a full palette right after it.
void encode_bitmap_header(unsigned char* raw, std::int32_t width, std::int32_t height);

}  // namespace topmap
