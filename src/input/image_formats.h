// Telling a map's format from its first bytes, and what the run says about
// pictures it cannot read: what the file is and how to make a map of it.
#pragma once

#include <cstddef>
#include <string>

#include "common/failure.h"

namespace topmap {

enum class ImageFormat { bmp, png, jpeg, gif, webp, unknown };

// Enough of the start of a file to tell every format here: WebP's "WEBP"
// ends at byte 12 ("RIFF", a 4-byte size, "WEBP").
inline constexpr std::size_t SNIFF_BYTES = 12;

// `count` may be less than SNIFF_BYTES for a short file.
ImageFormat sniff_format(const unsigned char* first, std::size_t count);

// Step 2's answer to a file that is neither BMP nor PNG: the BMP check's
// line (FileType wrong: 0x4d42!=..., the first two bytes read as a signed
// little-endian number), and for a JPEG, GIF or WebP what it is and what
// to do. `first` holds `count` (at least 2) bytes.
Failure refuse_format(const std::string& name, ImageFormat format, const unsigned char* first, std::size_t count);

// Step 2's answer to a picture in colour rather than palette indices:
// "BitsPerPixel wrong: 8!=N" and, on standard error, what it is ("an RGB
// BMP", "an RGBA PNG", ...) and how to convert it to indexed colour with
// GIMP, ImageMagick and Pillow.
Failure refuse_true_colour(const std::string& name, int bits_per_pixel, const std::string& kind);

}  // namespace topmap
