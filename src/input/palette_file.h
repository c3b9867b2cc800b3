// The game's palette, from a file: the colours the game draws each index
// in, so that a map's pixels can be renumbered to them. Told apart by
// content, whatever the name:
//
//   JASC-PAL      text: "JASC-PAL", a version line ("0100"), the number of
//                 entries, then one "R G B" line (0 to 255 each) per entry
//   RIFF PAL      "RIFF", a 4-byte size, "PAL ", then chunks (4-letter
//                 type, 4-byte little-endian size, data padded to an even
//                 size); "data" holds a version (2 bytes, 0x0300), the
//                 number of entries (2 bytes) and 4 bytes per entry:
//                 red, green, blue, flags
//   GIMP          text: "GIMP Palette", then "Name:" and "Columns:" lines,
//                 "#" comments, and one "R G B [name]" line per entry
//   Adobe .act    768 bytes: 256 entries of red, green, blue; or 772, the
//                 last 4 bytes being the number of entries and the
//                 transparent index (big-endian; 0xFFFF: none)
//   .hex          text: one "RRGGBB" (hexadecimal, "#" allowed) per line
//   Paint.NET     text: one "AARRGGBB" per line, ";" starting a comment
//   a picture     any picture a reader here can take its colour table from
//                 (Reader::read_palette_only): an indexed PNG or BMP of any
//                 size, a greyscale PNG's grey levels, ...
//
// Text may have CR LF line ends, a UTF-8 byte order mark and blank lines.
#pragma once

#include <cstddef>
#include <string>

#include "common/band_sink.h"
#include "common/failure.h"

namespace topmap {

// A game palette holds between these many entries: fewer than 2 is no
// choice of colour, more than 256 no index of a byte.
inline constexpr int GAME_PALETTE_MIN_ENTRIES = 2;
inline constexpr int GAME_PALETTE_MAX_ENTRIES = Palette::MAX_ENTRIES;

// What a palette file said.
struct PaletteFile {
    // False: the bytes are none of the palette file kinds (a picture,
    // perhaps); `failure` is then unset.
    bool recognised = false;
    // The kind, for messages: "JASC-PAL", "RIFF PAL", "GIMP", ".act",
    // ".hex", "Paint.NET" (or the picture's format, from read_game_palette).
    std::string kind;
    Palette palette;
    // A file of a known kind that is damaged or holds too few or too many
    // entries: why, as "NAME: ..." for standard error.
    Status failure;
};

// Reads `size` bytes of a palette file called `name`.
PaletteFile parse_palette_file(const std::string& name, const unsigned char* data, std::size_t size);

// The palette in the file at `path`: a palette file or a picture. Its
// failure is the command line's fault (a usage error): the file cannot be
// read, is no palette, or holds fewer than 2 or more than 256 entries; the
// reason names the file and what was found. `kind` says what it was.
Status read_game_palette(const std::string& path, Palette& palette, std::string& kind);

}  // namespace topmap
