#include "input/image_formats.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/png_decoder.h"

namespace topmap {

namespace {

bool starts_with(const unsigned char* first, std::size_t count, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return count >= at + n && std::memcmp(first + at, text, n) == 0;
}

// How to turn a picture into an indexed map, one line per program; `name`
// is the file to convert.
std::vector<std::string> conversion_recipes(const std::string& name) {
    return {
        "  GIMP: Image > Mode > Indexed..., then File > Export As... map.png",
        "  ImageMagick: convert '" + name + "' -type Palette PNG8:map.png",
        "  Pillow: Image.open('" + name + "').convert('P', palette=Image.ADAPTIVE).save('map.png')",
        "  (the empty colour must end up as palette entry 0: see the README)",
    };
}

const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpeg: return "a JPEG picture";
        case ImageFormat::gif: return "a GIF picture";
        case ImageFormat::webp: return "a WebP picture";
        default: return nullptr;
    }
}

}  // namespace

ImageFormat sniff_format(const unsigned char* first, std::size_t count) {
    if (count >= PNG_SIGNATURE_BYTES && std::memcmp(first, PNG_SIGNATURE, PNG_SIGNATURE_BYTES) == 0) {
        return ImageFormat::png;
    }
    if (starts_with(first, count, 0, "BM")) return ImageFormat::bmp;
    // JPEG: a start-of-image marker, then the next marker's FF.
    if (count >= 3 && first[0] == 0xFF && first[1] == 0xD8 && first[2] == 0xFF) return ImageFormat::jpeg;
    if (starts_with(first, count, 0, "GIF87a") || starts_with(first, count, 0, "GIF89a")) return ImageFormat::gif;
    if (starts_with(first, count, 0, "RIFF") && starts_with(first, count, 8, "WEBP")) return ImageFormat::webp;
    return ImageFormat::unknown;
}

Failure refuse_format(const std::string& name, ImageFormat format, const unsigned char* first, std::size_t count) {
    // As the BMP header's FileType field reads them: signed, so a JPEG's
    // FF D8 shows as ffffd8ff.
    const auto file_type = static_cast<std::int16_t>(count >= 2 ? first[0] | (first[1] << 8) : 0);
    char line[48];
    std::snprintf(line, sizeof line, "FileType wrong: 0x4d42!=%x\n",
                  static_cast<unsigned>(static_cast<std::int32_t>(file_type)));
    Failure f{line, {}};
    if (const char* what = format_name(format)) {
        f.reasons.push_back(name + ": " + what + ", not a BMP or PNG: export it as an indexed PNG (or BMP), for example:");
        for (std::string& r : conversion_recipes(name)) f.reasons.push_back(std::move(r));
    }
    return f;
}

Failure refuse_true_colour(const std::string& name, int bits_per_pixel, const std::string& kind) {
    Failure f{"BitsPerPixel wrong: 8!=" + std::to_string(bits_per_pixel) + "\n", {}};
    f.reasons.push_back(name + ": " + kind + ", not an indexed one: convert it to indexed colour (at most 256 colours), for example:");
    for (std::string& r : conversion_recipes(name)) f.reasons.push_back(std::move(r));
    return f;
}

}  // namespace topmap
