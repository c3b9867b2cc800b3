/*
 * Tells an image's format from its first bytes and builds the text a run prints when it can't take
 * a picture as a map. sniff_format tests the signatures; refuse_format and refuse_true_colour turn
 * a rejected file into a Failure, one line in the BMP check's wording followed by reasons. Both
 * draw their pasteable commands from conversion_recipes, which quotes names for the shell or for
 * Python. A game palette stored by advise_with_game_palette changes those commands, so it has to
 * be stored before a refusal is built.
 */
#include "input/image_formats.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/pcx_decoder.h"
#include "input/png_decoder.h"
#include "input/tga_decoder.h"

namespace topmap {

namespace {

// The length test comes first, so memcmp stays inside the `count` bytes and a short file simply
// doesn't match. strlen ends the pattern at its first zero byte, so a signature that contains a
// zero needs a separate test for it.
bool starts_with(const unsigned char* first, std::size_t count, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return count >= at + n && std::memcmp(first + at, text, n) == 0;
}

// This build's users: cmd and Windows' Python, or a POSIX shell.
constexpr bool ADVICE_FOR_WINDOWS = TOPMAP_ADVICE_FOR_WINDOWS;

// Read by the refusals only while palette_advised is true; otherwise they pass a null pointer and
// get the general recipes. conversion_recipes itself takes the palette as an argument and never
// looks here.
GamePaletteAdvice advised_palette;
bool palette_advised = false;

// `text` as one word of a POSIX shell, or of cmd (Windows names hold no
// double quote).
std::string shell_word(const std::string& text, bool windows) {
    if (windows) return "\"" + text + "\"";
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote in the name closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `text` as a Python string literal: raw on Windows, for its backslashes.
std::string python_string(const std::string& text, bool windows) {
    if (windows) return "r\"" + text + "\"";
    std::string q = "'";
    for (char c : text) {
        // Backslash and quote are the two characters that would change or end the literal: a\b'c
        // becomes 'a\\b\'c'.
        if (c == '\\' || c == '\'') q += '\\';
        q += c;
    }
    return q + "'";
}

// Pillow's first lines: the picture as 8-bit RGB, whatever it holds.
// Fully transparent pixels take `empty` (Python for a colour), so that
// they come out as one colour.
std::vector<std::string> pillow_to_rgb(const std::string& file, PictureColours colours, const std::string& empty) {
    // Each case leaves an RGB image in the Python variable `im`, which the lines that
    // conversion_recipes adds afterwards rely on.
    switch (colours) {
        case PictureColours::rgba:
        case PictureColours::grey_alpha:
            // The mask is 255 only where alpha is 0, so paste recolours just the fully transparent
            // pixels; partly transparent ones keep their own colour. It must come before the
            // conversion to RGB, which drops the alpha channel the mask is made from.
            return {"im = Image.open(" + file + ").convert('RGBA')",
                    "im.paste(" + empty + ", mask=im.getchannel('A').point(lambda a: 255 if a == 0 else 0))",
                    "im = im.convert('RGB')"};
        // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 gives 255 and 32896
        // gives 128.
        case PictureColours::grey16:
            // Pillow holds 16-bit grey as 32-bit integers: scaled to 8 bits
            // before the conversion, which would clip them.
            return {"im = Image.open(" + file + ").point(lambda v: v / 257).convert('RGB')"};
        case PictureColours::rgb:
        default:
            return {"im = Image.open(" + file + ").convert('RGB')"};
    }
}

}  // namespace

// Returns lines for display, without newlines: two spaces start a program's line or a note, four a
// line to paste into Python. With a game palette the function returns early with its own set;
// without one it falls through to the general recipes, which choose a palette from the picture.
std::vector<std::string> conversion_recipes(const std::string& name, PictureColours colours, bool windows,
                                            const GamePaletteAdvice* game) {
    // On Windows `convert` is a system command for file systems, so ImageMagick has to be called
    // by its other name there.
    const std::string im = windows ? "magick" : "convert";
    const std::string file = python_string(name, windows);
    std::vector<std::string> lines;
    const std::string pillow_intro =
        windows ? "  Pillow (Python from python.org, then \"py -m pip install Pillow\"; start py and paste these lines):"
                : "  Pillow (start python3 and paste these lines; Debian's package is python3-pil):";
    if (game != nullptr) {
        lines.push_back("  GIMP: Image > Mode > Indexed..., Use custom palette (the game's, imported), untick \"Remove unused "
                        "and duplicate colors from colormap\", then File > Export As... map.png");
        // The -remap option takes its colours from an image, so this line is left out when the
        // palette comes from a palette file.
        if (game->picture) {
            lines.push_back("  ImageMagick: " + im + " " + shell_word(name, windows) + " +dither -remap " +
                            shell_word(game->path, windows) + " PNG8:map.png");
        }
        lines.push_back(pillow_intro);
        lines.push_back("    from PIL import Image");
        if (game->picture) {
            lines.push_back("    pal = Image.open(" + python_string(game->path, windows) + ")");
        } else {
            // Pillow can't open the palette file here, so the colours themselves are written into
            // the pasted line, on a one-pixel image that serves only to carry them.
            std::string numbers;
            for (int i = 0; i < game->colours.entries; ++i) {
                // Entries are four bytes apart, blue first, while putpalette wants red, green,
                // blue. An entry holding 10, 20, 30 is therefore written as "30, 20, 10".
                const unsigned char* bgr = game->colours.bgrx + i * 4;
                numbers += (i > 0 ? ", " : "") + std::to_string(bgr[2]) + ", " + std::to_string(bgr[1]) + ", " +
                           std::to_string(bgr[0]);
            }
            lines.push_back("    pal = Image.new('P', (1, 1)); pal.putpalette([" + numbers + "])");
        }
        // Transparent pixels take the red, green and blue of the palette's entry 0, a colour the
        // palette holds exactly. The expression uses `pal`, so the line that defines it has to be
        // pasted earlier.
        for (const std::string& l : pillow_to_rgb(file, colours, "tuple(pal.getpalette()[:3])")) lines.push_back("    " + l);
        lines.push_back("    im.quantize(palette=pal, dither=Image.Dither.NONE).save('map.png')");
        lines.push_back("  (then topmap-pack --palette " + shell_word(game->path, windows) +
                        " map.png gives each colour its index in the game palette)");
        return lines;
    }
    lines.push_back("  GIMP: Image > Mode > Indexed..., then File > Export As... map.png");
    lines.push_back("  ImageMagick: " + im + " " + shell_word(name, windows) + " +dither -type Palette PNG8:map.png");
    lines.push_back(pillow_intro);
    lines.push_back("    from PIL import Image");
    // Without a game palette, transparent pixels all become magenta.
    for (const std::string& l : pillow_to_rgb(file, colours, "(255, 0, 255)")) lines.push_back("    " + l);
    lines.push_back("    im = im.quantize(256, dither=Image.Dither.NONE)");
    // getcolors gives (count, index) pairs, so max finds the most used index; on equal counts the
    // higher index wins. The picture has at most 256 colours by now, which is getcolors' default
    // limit; above it the call would return None.
    lines.push_back("    top = max(im.getcolors())[1]");
    // The list names old indices in their new order, each once, which is why `top` is skipped in
    // the rest. With top = 3 it starts 3, 0, 1, 2, 4, and the pixels are renumbered to match.
    lines.push_back("    im.remap_palette([top] + [i for i in range(len(im.getpalette()) // 3) if i != top]).save('map.png')");
    lines.push_back("  (Pillow's lines put the most common colour, or the transparent one, at entry 0, the empty one; "
                    "GIMP and ImageMagick choose the order: see the README, or give the game's palette with "
                    "--palette FILE)");
    return lines;
}

// Keeps its own copy, since the refusals later pass on a pointer to it. A second call replaces the
// first palette.
void advise_with_game_palette(const GamePaletteAdvice& game) {
    advised_palette = game;
    palette_advised = true;
}

namespace {

// Null means the format gets no general recipe from refuse_format. The formats named here and
// those document_advice answers don't overlap, so a file gets one kind of advice at most.
const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpeg: return "a JPEG picture";
        case ImageFormat::webp: return "a WebP picture";
        case ImageFormat::tiff: return "a TIFF picture";
        default: return nullptr;
    }
}

// `name` quoted for this build's shell, as the recipes above quote it.
std::string in_quotes(const std::string& name) { return shell_word(name, ADVICE_FOR_WINDOWS); }

// A paint program's own document (or a format only some programs read):
// what it is and how to get an indexed PNG out of it, the lines a user
// pastes. Empty for anything else.
std::vector<std::string> document_advice(ImageFormat format, const std::string& name) {
    // For programs that export a PNG in full colour: the recipes then start from picture.png, the
    // file the earlier lines produce, and not from the user's document.
    auto then_indexed = [](std::vector<std::string> lines) {
        lines.push_back("  then make picture.png indexed:");
        // An export from a layered document may hold transparency.
        for (std::string& r : conversion_recipes("picture.png", PictureColours::rgba, ADVICE_FOR_WINDOWS,
                                                 palette_advised ? &advised_palette : nullptr)) {
            lines.push_back(std::move(r));
        }
        return lines;
    };
    switch (format) {
        case ImageFormat::xcf:
            return {name + ": a GIMP image (XCF), not a picture this tool reads: export it as an indexed PNG:",
                    "  GIMP: Image > Mode > Indexed..., then File > Export As... map.png",
                    "  (the empty colour must end up as palette entry 0: see the README)"};
        case ImageFormat::psd:
            // The [0] picks the first image in the file, the flattened one. It goes inside the
            // quotes because a POSIX shell would otherwise read the brackets as a file name
            // pattern.
            return {name + ": a Photoshop document (PSD), not a picture this tool reads: save it as an indexed PNG:",
                    "  Photoshop: Image > Mode > Indexed Color..., then File > Save a Copy... map.png",
                    "  ImageMagick (the flattened picture): " + std::string(ADVICE_FOR_WINDOWS ? "magick " : "convert ") + in_quotes(name + "[0]") + " -type Palette PNG8:map.png",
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
                                 "  Pillow (9.5 or later): Image.open(" + python_string(name, ADVICE_FOR_WINDOWS) + ").save('picture.png')"});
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
    // Both lengths are 16-bit little-endian. The text starts after the header, the name and the
    // extra field: 30 + 8 + 0 = 38 for a plain "mimetype" member, 42 with 4 extra bytes. Lengths
    // that point past the bytes at hand make starts_with return false.
    const std::size_t name_length = first[ZIP_NAME_LENGTH_AT] | (first[ZIP_NAME_LENGTH_AT + 1] << 8);
    const std::size_t extra_length = first[ZIP_EXTRA_LENGTH_AT] | (first[ZIP_EXTRA_LENGTH_AT + 1] << 8);
    return starts_with(first, count, ZIP_NAME_AT + name_length + extra_length, type);
}

}  // namespace

// The order matters: the first match wins, so distinct signatures are tried before the looser PCX
// and TGA checks. TGA has no signature at its start and could otherwise claim another format's
// file.
ImageFormat sniff_format(const unsigned char* first, std::size_t count) {
    if (count >= PNG_SIGNATURE_BYTES && std::memcmp(first, PNG_SIGNATURE, PNG_SIGNATURE_BYTES) == 0) {
        return ImageFormat::png;
    }
    if (starts_with(first, count, 0, "BM")) return ImageFormat::bmp;
    // JPEG: a start-of-image marker, then the next marker's FF.
    if (count >= 3 && first[0] == 0xFF && first[1] == 0xD8 && first[2] == 0xFF) return ImageFormat::jpeg;
    if (starts_with(first, count, 0, "GIF87a") || starts_with(first, count, 0, "GIF89a")) return ImageFormat::gif;
    // RIFF is a container that WAV and AVI files use too; the type that tells them apart comes
    // after the 4-byte size, at byte 8.
    if (starts_with(first, count, 0, "RIFF") && starts_with(first, count, 8, "WEBP")) return ImageFormat::webp;
    if (starts_with(first, count, 0, "gimp xcf")) return ImageFormat::xcf;
    if (starts_with(first, count, 0, "8BPS")) return ImageFormat::psd;
    if (starts_with(first, count, 0, "qoif")) return ImageFormat::qoi;
    // TIFF's number 42 ('*') is stored in the byte order that II (little-endian) or MM
    // (big-endian) announces. Its zero byte can't be part of the text given to starts_with, so it
    // is compared separately.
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
    // The check's line carries its own newline; the reasons added below don't.
    Failure f{line, {}};
    // A format that neither this test nor document_advice knows, such as unknown, leaves the
    // reasons empty and only the FileType line is reported.
    if (const char* what = format_name(format)) {
        f.reasons.push_back(name + ": " + what + ", not a BMP or PNG: export it as an indexed PNG (or BMP), for example:");
        for (std::string& r : conversion_recipes(name, PictureColours::rgb, ADVICE_FOR_WINDOWS,
                                                 palette_advised ? &advised_palette : nullptr)) {
            f.reasons.push_back(std::move(r));
        }
    }
    for (std::string& r : document_advice(format, name)) f.reasons.push_back(std::move(r));
    return f;
}

// `kind` is only wording for the reader, while `colours` selects Pillow's first step, so the two
// must describe the same picture. A 24-bit picture gives "BitsPerPixel wrong: 8!=24".
Failure refuse_true_colour(const std::string& name, int bits_per_pixel, const std::string& kind,
                           PictureColours colours) {
    Failure f{"BitsPerPixel wrong: 8!=" + std::to_string(bits_per_pixel) + "\n", {}};
    f.reasons.push_back(name + ": " + kind + ", not an indexed one: convert it to indexed colour (at most 256 colours), for example:");
    for (std::string& r :
         conversion_recipes(name, colours, ADVICE_FOR_WINDOWS, palette_advised ? &advised_palette : nullptr)) {
        f.reasons.push_back(std::move(r));
    }
    return f;
}

}  // namespace topmap
