// Telling a map's format from its first bytes, and what the run says about
// pictures it cannot read: what the file is and how to make a map of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/band_sink.h"
#include "common/failure.h"

namespace topmap {

enum class ImageFormat {
    bmp, png, jpeg, gif, webp,
    tga, pcx,
    // Files the tool does not read, told apart for their advice.
    xcf, kra, psd, aseprite, tiff, openraster, qoi,
    unknown
};

// What a picture in colour holds, for the lines that convert it: each
// needs its own first step in Pillow.
enum class PictureColours { rgb, rgba, grey16, grey_alpha };

// The game's palette the conversion lines aim at (--palette FILE), if any.
struct GamePaletteAdvice {
    std::string path;
    bool picture = false;  // a picture (ImageMagick and Pillow read it), or a palette file
    Palette colours;
};

// How to turn a picture `name` into an indexed map, one line per program
// (GIMP, ImageMagick, Pillow), each a command to paste: without a game
// palette, Pillow's lines put the most common colour at entry 0; with one,
// both programs map every pixel onto its colours without dithering (the
// run then renumbers them). `windows` words them for cmd and Windows'
// Python (double quotes, `magick`, raw strings).
std::vector<std::string> conversion_recipes(const std::string& name, PictureColours colours, bool windows,
                                            const GamePaletteAdvice* game = nullptr);
// The game palette for the lines the refusals print, set once before the
// run (from --palette).
void advise_with_game_palette(const GamePaletteAdvice& game);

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
Failure refuse_true_colour(const std::string& name, int bits_per_pixel, const std::string& kind,
                           PictureColours colours = PictureColours::rgb);

}  // namespace topmap
