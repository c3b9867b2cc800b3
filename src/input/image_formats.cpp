#include "input/image_formats.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/pcx_decoder.h"
#include "input/png_decoder.h"
#include "input/tga_decoder.h"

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
        case ImageFormat::webp: return "a WebP picture";
        case ImageFormat::tiff: return "a TIFF picture";
        default: return nullptr;
    }
}

// `name` quoted for the shell, as the recipes above quote it.
std::string in_quotes(const std::string& name) { return "'" + name + "'"; }

// A paint program's own document (or a format only some programs read):
// what it is and how to get an indexed PNG out of it, the lines a user
// pastes. Empty for anything else.
std::vector<std::string> document_advice(ImageFormat format, const std::string& name) {
    auto then_indexed = [](std::vector<std::string> lines) {
        lines.push_back("  then make picture.png indexed:");
        for (std::string& r : conversion_recipes("picture.png")) lines.push_back(std::move(r));
        return lines;
    };
    switch (format) {
        case ImageFormat::xcf:
            return {name + ": a GIMP image (XCF), not a picture this tool reads: export it as an indexed PNG:",
                    "  GIMP: Image > Mode > Indexed..., then File > Export As... map.png",
                    "  (the empty colour must end up as palette entry 0: see the README)"};
        case ImageFormat::psd:
            return {name + ": a Photoshop document (PSD), not a picture this tool reads: save it as an indexed PNG:",
                    "  Photoshop: Image > Mode > Indexed Color..., then File > Save a Copy... map.png",
                    "  ImageMagick (the flattened picture): convert " + in_quotes(name + "[0]") + " -type Palette PNG8:map.png",
                    "  (the empty colour must end up as palette entry 0: see the README)"};
        case ImageFormat::aseprite:
            return {name + ": an Aseprite sprite, not a picture this tool reads: export it (an indexed sprite gives an indexed PNG):",
                    "  Aseprite: File > Export > Export As... map.png",
                    "  aseprite -b " + in_quotes(name) + " --save-as map.png",
                    "  (the empty colour must end up as palette entry 0: see the README)"};
        case ImageFormat::kra:
            return then_indexed({name + ": a Krita document (KRA), not a picture this tool reads: export it as a PNG,",
                                 "  Krita: File > Export... picture.png",
                                 "  krita " + in_quotes(name) + " --export --export-filename picture.png"});
        case ImageFormat::openraster:
            return then_indexed({name + ": an OpenRaster document (ORA), not a picture this tool reads: take its merged picture out,",
                                 "  unzip -p " + in_quotes(name) + " mergedimage.png > picture.png"});
        case ImageFormat::qoi:
            return then_indexed({name + ": a QOI picture, not one this tool reads: convert it to PNG with a program that reads QOI,",
                                 "  Pillow (9.5 or later): Image.open(" + in_quotes(name) + ").save('picture.png')"});
        default:
            return {};
    }
}

// A ZIP archive whose first member is "mimetype", stored: the type's text.
bool zip_mimetype_is(const unsigned char* first, std::size_t count, const char* type) {
    constexpr std::size_t ZIP_NAME_AT = 30;
    constexpr std::size_t ZIP_NAME_LENGTH_AT = 26;
    constexpr std::size_t ZIP_EXTRA_LENGTH_AT = 28;
    if (!starts_with(first, count, 0, "PK\x03\x04") || !starts_with(first, count, ZIP_NAME_AT, "mimetype")) return false;
    if (count < ZIP_NAME_AT) return false;
    const std::size_t name_length = first[ZIP_NAME_LENGTH_AT] | (first[ZIP_NAME_LENGTH_AT + 1] << 8);
    const std::size_t extra_length = first[ZIP_EXTRA_LENGTH_AT] | (first[ZIP_EXTRA_LENGTH_AT + 1] << 8);
    return starts_with(first, count, ZIP_NAME_AT + name_length + extra_length, type);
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
    if (starts_with(first, count, 0, "gimp xcf")) return ImageFormat::xcf;
    if (starts_with(first, count, 0, "8BPS")) return ImageFormat::psd;
    if (starts_with(first, count, 0, "qoif")) return ImageFormat::qoi;
    if (starts_with(first, count, 0, "II*") && count >= 4 && first[3] == 0) return ImageFormat::tiff;
    if (starts_with(first, count, 0, "MM") && count >= 4 && first[2] == 0 && first[3] == '*') return ImageFormat::tiff;
    // Aseprite: the file's size (4 bytes), then the magic number A5E0.
    if (count >= 6 && first[4] == 0xE0 && first[5] == 0xA5) return ImageFormat::aseprite;
    if (zip_mimetype_is(first, count, "application/x-krita")) return ImageFormat::kra;
    if (zip_mimetype_is(first, count, "image/openraster")) return ImageFormat::openraster;
    if (looks_like_pcx(first, count)) return ImageFormat::pcx;
    if (looks_like_tga(first, count)) return ImageFormat::tga;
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
    for (std::string& r : document_advice(format, name)) f.reasons.push_back(std::move(r));
    return f;
}

Failure refuse_true_colour(const std::string& name, int bits_per_pixel, const std::string& kind) {
    Failure f{"BitsPerPixel wrong: 8!=" + std::to_string(bits_per_pixel) + "\n", {}};
    f.reasons.push_back(name + ": " + kind + ", not an indexed one: convert it to indexed colour (at most 256 colours), for example:");
    for (std::string& r : conversion_recipes(name)) f.reasons.push_back(std::move(r));
    return f;
}

}  // namespace topmap
