// Telling a map's format from its first bytes, and what the run says about
// pictures it cannot read: what the file is and how to make a map of it.
#pragma once

#include <cstddef>
#include <string>

#include "common/failure.h"

namespace topmap {

enum class ImageFormat {
    bmp, png, jpeg, gif, webp,
    tga, pcx,
    // Files the tool does not read, told apart for their advice.
    xcf, kra, psd, aseprite, tiff, openraster, qoi,
    unknown
};

// Enough of the start of a file to tell every format here: a Krita or
// OpenRaster document is a ZIP archive whose first member, "mimetype",
// says which (its text starts at byte 38: the member's 30-byte header and
// 8-letter name), and "image/openraster" ends at byte 54.
inline constexpr std::size_t SNIFF_BYTES = 64;

// `count` may be less than SNIFF_BYTES for a short file.
ImageFormat sniff_format(const unsigned char* first, std::size_t count);

// Step 2's answer to a file that is no picture this tool reads: the BMP
// check's line (FileType wrong: 0x4d42!=..., the first two bytes read as a
// signed little-endian number), and for a JPEG, WebP, TIFF, QOI or a paint
// program's own document what it is and what to do. `first` holds `count`
// (at least 2) bytes.
Failure refuse_format(const std::string& name, ImageFormat format, const unsigned char* first, std::size_t count);

// Step 2's answer to a picture in colour rather than palette indices:
// "BitsPerPixel wrong: 8!=N" and, on standard error, what it is ("an RGB
// BMP", "an RGBA PNG", ...) and how to convert it to indexed colour with
// GIMP, ImageMagick and Pillow.
Failure refuse_true_colour(const std::string& name, int bits_per_pixel, const std::string& kind);

}  // namespace topmap
