/*
 * Translates between the 54 raw bytes at the front of a BMP file and a BitmapHeader, one field at
 * a time at fixed offsets, so struct padding and host byte order play no part. The two directions
 * share no state and check nothing: the caller supplies at least BMP_HEADER_BYTES bytes. Encoding
 * fills in the header alone, leaving palette and pixels to the caller.
 */
#include "common/bmp_header.h"

#include "common/byte_order.h"

namespace topmap {

BitmapHeader parse_bitmap_header(const unsigned char* raw) {
    BitmapHeader h{};
    h.FileType = static_cast<std::int16_t>(get16le(raw + 0));
    h.bfSize = get32le(raw + 2);
    h.bfReserved1 = get16le(raw + 6);
    h.bfReserved2 = get16le(raw + 8);
    h.bfOffBits = get32le(raw + 10);
    h.biSize = get32le(raw + 14);
    h.ImageWidth = static_cast<std::int32_t>(get32le(raw + 18));
    // The cast brings back the sign: the bytes 00 F0 FF FF read as 0xFFFFF000 and become -4096, a
    // top-down picture.
    h.ImageHeight = static_cast<std::int32_t>(get32le(raw + 22));
    h.biPlanes = get16le(raw + 26);
    h.BitsPerPixel = static_cast<std::int16_t>(get16le(raw + 28));
    h.Compression = get32le(raw + 30);
    h.biSizeImage = get32le(raw + 34);
    h.biXPelsPerMeter = static_cast<std::int32_t>(get32le(raw + 38));
    h.biYPelsPerMeter = static_cast<std::int32_t>(get32le(raw + 42));
    h.biClrUsed = get32le(raw + 46);
    h.biClrImportant = get32le(raw + 50);
    return h;
}

void encode_bitmap_header(unsigned char* raw, std::int32_t width, std::int32_t height) {
    // Counts no row padding, so the width must be a multiple of 4. A 4096 x 4096 picture gives
    // 16777216 here and a bfSize of 16778294.
    const std::uint32_t pixel_bytes = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
    put16le(raw + 0, static_cast<std::uint16_t>(BMP_FILE_TYPE));
    put32le(raw + 2, BMP_STANDARD_PIXEL_OFFSET + pixel_bytes);  // bfSize
    put16le(raw + 6, 0);                                         // bfReserved1
    put16le(raw + 8, 0);                                         // bfReserved2
    put32le(raw + 10, BMP_STANDARD_PIXEL_OFFSET);                // bfOffBits
    put32le(raw + 14, BMP_INFO_HEADER_BYTES);                    // biSize
    put32le(raw + 18, static_cast<std::uint32_t>(width));
    put32le(raw + 22, static_cast<std::uint32_t>(height));       // positive: bottom-up
    put16le(raw + 26, 1);                                        // biPlanes
    put16le(raw + 28, BMP_INDEXED_BITS_PER_PIXEL);               // BitsPerPixel
    put32le(raw + 30, 0);                                        // Compression: none
    put32le(raw + 34, pixel_bytes);                              // biSizeImage
    put32le(raw + 38, 2835);                                     // 72 dpi, as most writers
    put32le(raw + 42, 2835);
    put32le(raw + 46, BMP_PALETTE_ENTRIES);                      // biClrUsed
    put32le(raw + 50, 0);                                        // biClrImportant: all
}

}  // namespace topmap
