/*
 * Turns a file's bytes into a palette of 2 to 256 colours, or into a reason that names the file
 * and what is wrong with it. read_game_palette sends a PNG or BMP to its picture reader, gives
 * other content to parse_palette_file, and turns to a picture reader again when no palette kind
 * fits. The parsers gather colours in a Collector; finish then checks the count, while damaged
 * words a broken file. The recognised flag steers the flow: a file of a known kind is accepted or
 * refused there, and an unrecognised one is tried as something else.
 */
#include "input/palette_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "input/image_formats.h"
#include "input/input_file.h"
#include "input/reader.h"

namespace topmap {

namespace {

// An Adobe colour table: 256 entries of 3 bytes, perhaps followed by the
// number of entries used and the transparent index (2 bytes each).
constexpr std::size_t ACT_BYTES = 768;
constexpr std::size_t ACT_WITH_COUNT_BYTES = 772;
constexpr unsigned ACT_NO_TRANSPARENT = 0xFFFF;
// A palette file of any kind is a few kilobytes; a longer one is not read
// as one (a picture, which is read another way, may be any size).
constexpr std::size_t MAX_PALETTE_FILE_BYTES = 1 << 20;
// RIFF PAL: "RIFF", size, "PAL "; chunks of a 4-letter type and a size.
constexpr std::size_t RIFF_HEAD_BYTES = 12;
constexpr std::size_t RIFF_CHUNK_HEAD_BYTES = 8;
// The "data" chunk's version and count before its entries.
constexpr std::size_t RIFF_PAL_DATA_HEAD_BYTES = 4;
constexpr std::size_t RIFF_PAL_ENTRY_BYTES = 4;

std::uint32_t get16le(const unsigned char* p) { return p[0] | (p[1] << 8); }
// The top byte is widened before its shift: as an int, a value of 128 or more shifted by 24 would
// reach the sign bit.
std::uint32_t get32le(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Failure usage(const std::string& name, const std::string& why) { return Failure{"", {name + ": " + why}}; }

// Adds one colour, counting past the end so that the count can be named.
struct Collector {
    Palette palette;
    int count = 0;
    void add(int red, int green, int blue) {
        // Entries past the table are counted but not stored, so a file of 300 colours is refused
        // with its real count and nothing is written out of bounds.
        if (count < Palette::MAX_ENTRIES) {
            unsigned char* e = palette.bgrx + count * 4;
            e[0] = static_cast<unsigned char>(blue);
            e[1] = static_cast<unsigned char>(green);
            e[2] = static_cast<unsigned char>(red);
        }
        ++count;
    }
};

// Common end of the parsers that read colours. It marks the file recognised even when the count is
// refused, so the caller reports that reason instead of trying other formats.
PaletteFile finish(const std::string& name, const char* kind, Collector& c) {
    PaletteFile f;
    f.recognised = true;
    f.kind = kind;
    if (c.count < GAME_PALETTE_MIN_ENTRIES || c.count > GAME_PALETTE_MAX_ENTRIES) {
        f.failure = usage(name, std::string("a ") + kind + " palette of " + std::to_string(c.count) +
                                    (c.count == 1 ? " entry" : " entries") + "; a game palette has 2 to 256");
        return f;
    }
    c.palette.entries = c.count;
    f.palette = c.palette;
    return f;
}

PaletteFile damaged(const std::string& name, const char* kind, const std::string& why) {
    PaletteFile f;
    f.recognised = true;
    f.kind = kind;
    f.failure = usage(name, std::string("a ") + kind + " palette, but " + why);
    return f;
}

// The text's lines, without line ends, a byte order mark, or spaces around.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The mark has to go before the lines are cut, or the first line would not equal "JASC-PAL" or
    // "GIMP Palette".
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        // Blank lines are kept, so that index + 1 is the line number given in messages. The views
        // point into the caller's text, which must outlive them.
        lines.push_back(line);
        // The last line may lack a line end; a text that does end in one gives no extra empty
        // line.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Up to `n` whitespace-separated numbers 0 to 255 at the start of `line`;
// how many there were before something else.
int read_levels(std::string_view line, int n, int* out) {
    int got = 0;
    std::size_t i = 0;
    while (got < n) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) break;
        int value = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            value = value * 10 + (line[i] - '0');
            // Tested after each digit, so value never exceeds 2559 and cannot overflow. "10 300 5"
            // returns 1: the 300 is not stored and nothing after it is read.
            if (value > 255) return got;
            ++i;
        }
        // A number must end at a space or at the line's end: "12a" does not count. Text after the
        // n-th number is not looked at, so "255 0 0 Red" gives three levels.
        if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) break;
        out[got++] = value;
    }
    return got;
}

// True only for exactly `n` hexadecimal digits of either case. Callers ask for 6 or 8, which fit
// 32 bits; `value` may hold a partial result when this returns false.
bool hex_digits(std::string_view s, std::size_t n, unsigned long& value) {
    if (s.size() != n) return false;
    value = 0;
    for (char ch : s) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
        value = value * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::tolower(ch) - 'a' + 10));
    }
    return true;
}

// At most 40 bytes of the line, with unprintable ones shown as '?', so that a damaged file cannot
// put control characters or a very long line into a message.
std::string quoted(std::string_view line) {
    std::string q(line.substr(0, 40));
    for (char& ch : q) {
        if (!std::isprint(static_cast<unsigned char>(ch))) ch = '?';
    }
    return "'" + q + (line.size() > 40 ? "...'" : "'");
}

PaletteFile parse_jasc(const std::string& name, const std::vector<std::string_view>& lines) {
    const char* kind = "JASC-PAL";
    // The version line is not looked at; the count is a plain number.
    unsigned long count = 0;
    // At most five digits and nothing else, so std::stoul below can neither throw nor overflow.
    // Lines are already trimmed, so "256 " passes.
    if (lines.size() < 3 || lines[2].empty() || lines[2].size() > 5 ||
        lines[2].find_first_not_of("0123456789") != std::string_view::npos) {
        return damaged(name, kind, "its third line is not the number of entries");
    }
    count = std::stoul(std::string(lines[2]));
    std::size_t i = 3;
    Collector c;
    for (; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        int rgb[3];
        if (read_levels(lines[i], 3, rgb) != 3) {
            return damaged(name, kind, "line " + std::to_string(i + 1) + " is not a colour: " + quoted(lines[i]));
        }
        c.add(rgb[0], rgb[1], rgb[2]);
    }
    // Compared before finish checks the range: a file that says 256 and holds 255 is damaged,
    // while one that says 300 and holds 300 goes on to be refused for its size. This relies on the
    // Collector counting past 256.
    if (static_cast<unsigned long>(c.count) != count) {
        return damaged(name, kind, "it says " + std::to_string(count) + " entries and holds " + std::to_string(c.count));
    }
    return finish(name, kind, c);
}

PaletteFile parse_gimp(const std::string& name, const std::vector<std::string_view>& lines) {
    const char* kind = "GIMP";
    Collector c;
    // Starts after the signature line, which parse_palette_file has matched. Header lines and
    // comments are skipped wherever they stand, and a colour's name is ignored by read_levels.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() == '#' || line.starts_with("Name:") || line.starts_with("Columns:")) continue;
        int rgb[3];
        if (read_levels(line, 3, rgb) != 3) {
            return damaged(name, kind, "line " + std::to_string(i + 1) + " is not a colour: " + quoted(line));
        }
        c.add(rgb[0], rgb[1], rgb[2]);
    }
    return finish(name, kind, c);
}

// .hex (RRGGBB) or Paint.NET (AARRGGBB, ";" comments): every line that is
// not blank (or a comment) is a colour. Not recognised unless the first
// such line is one.
PaletteFile parse_hex_lines(const std::string& name, const std::vector<std::string_view>& lines) {
    // digits and kind stay unset until the first line that is not blank settles them; from then on
    // each colour must have that same number of digits.
    std::size_t digits = 0;
    const char* kind = nullptr;
    Collector c;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty() || (kind != nullptr && digits == 8 && line.front() == ';')) continue;
        if (kind == nullptr && line.front() == ';') {
            // Only Paint.NET files have comments.
            digits = 8;
            kind = "Paint.NET";
            continue;
        }
        if (line.front() == '#' && (kind == nullptr || digits == 6)) line.remove_prefix(1);
        unsigned long value = 0;
        if (kind == nullptr) {
            if (hex_digits(line, 6, value)) {
                digits = 6;
                kind = ".hex";
            } else if (hex_digits(line, 8, value)) {
                digits = 8;
                kind = "Paint.NET";
            } else {
                return PaletteFile{};
            }
        } else if (!hex_digits(line, digits, value)) {
            // Reached without a colour only when a ";" line had set the kind. Text that merely
            // begins with a semicolon is thus left unrecognised, not called a damaged palette.
            if (c.count == 0) return PaletteFile{};
            // Quotes the line as it is in the file, since `line` may have lost its "#".
            return damaged(name, kind, "line " + std::to_string(i + 1) + " is not a colour: " + quoted(lines[i]));
        }
        // With eight digits the top byte, alpha, is dropped: "FF102030" gives red 16, green 32,
        // blue 48.
        c.add(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
    }
    if (kind == nullptr) return PaletteFile{};
    return finish(name, kind, c);
}

PaletteFile parse_riff(const std::string& name, const unsigned char* data, std::size_t size) {
    const char* kind = "RIFF PAL";
    std::size_t at = RIFF_HEAD_BYTES;
    // The padding byte of a last odd chunk can put `at` one past the size. This test then ends the
    // loop before `left` is computed, which would otherwise wrap around.
    while (at + RIFF_CHUNK_HEAD_BYTES <= size) {
        const std::uint32_t length = get32le(data + at + 4);
        const unsigned char* body = data + at + RIFF_CHUNK_HEAD_BYTES;
        const std::size_t left = size - at - RIFF_CHUNK_HEAD_BYTES;
        if (std::memcmp(data + at, "data", 4) == 0) {
            // Both bounds come before the count is read: the chunk must hold its own 4-byte head
            // and lie wholly within the file.
            if (length < RIFF_PAL_DATA_HEAD_BYTES || length > left) return damaged(name, kind, "its data chunk is cut short");
            const std::uint32_t count = get16le(body + 2);
            // 256 entries need 4 + 256 * 4 = 1028 bytes. A longer chunk is accepted and its
            // surplus ignored; a count above 256 passes here and is refused by finish.
            if (RIFF_PAL_DATA_HEAD_BYTES + std::size_t{count} * RIFF_PAL_ENTRY_BYTES > length) {
                return damaged(name, kind, "its data chunk holds fewer than the " + std::to_string(count) + " entries it says");
            }
            Collector c;
            for (std::uint32_t i = 0; i < count; ++i) {
                const unsigned char* e = body + RIFF_PAL_DATA_HEAD_BYTES + i * RIFF_PAL_ENTRY_BYTES;
                c.add(e[0], e[1], e[2]);
            }
            return finish(name, kind, c);
        }
        // A chunk that claims more than the file holds ends the search, so the file is reported as
        // having no data chunk.
        if (length > left) break;
        // An odd chunk is followed by a padding byte: one of length 5 moves on by 8 + 5 + 1 = 14
        // bytes.
        at += RIFF_CHUNK_HEAD_BYTES + length + (length & 1);
    }
    return damaged(name, kind, "it has no data chunk");
}

PaletteFile parse_act(const std::string& name, const unsigned char* data, std::size_t size) {
    Collector c;
    std::uint32_t count = Palette::MAX_ENTRIES;
    std::uint32_t transparent = ACT_NO_TRANSPARENT;
    if (size == ACT_WITH_COUNT_BYTES) {
        count = (data[ACT_BYTES] << 8) | data[ACT_BYTES + 1];
        transparent = (data[ACT_BYTES + 2] << 8) | data[ACT_BYTES + 3];
        // Some writers put 0 for a full table.
        if (count == 0) count = Palette::MAX_ENTRIES;
    }
    // The second bound keeps the reads inside the 768 bytes of colours, as the count in the file
    // may be as high as 65535.
    for (std::uint32_t i = 0; i < count && i < Palette::MAX_ENTRIES; ++i) c.add(data[i * 3], data[i * 3 + 1], data[i * 3 + 2]);
    // Restores the count the loop cut off at 256; without it finish would accept the file as a
    // full table.
    if (count > Palette::MAX_ENTRIES) c.count = static_cast<int>(count);
    PaletteFile f = finish(name, ".act", c);
    // Once finish has passed, count is at most 256, so the index stays in range and 0xFFFF, for
    // none, marks nothing.
    if (!f.failure && transparent < count) f.palette.transparent[transparent] = true;
    return f;
}

// Text here means no zero byte, so empty input counts as text too, and so does an .act table that
// happens to hold no zero.
bool is_text(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) return false;
    }
    return true;
}

// What the start of an unknown file looks like, for the refusal.
std::string what_it_starts_with(const unsigned char* data, std::size_t size) {
    if (size == 0) return "it is empty";
    if (is_text(data, size)) {
        const std::vector<std::string_view> lines = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
        for (std::string_view line : lines) {
            if (!line.empty()) return "text whose first line is " + quoted(line);
        }
        return "blank text";
    }
    std::string hex = "it starts with bytes";
    char byte[4];
    // Eight bytes are enough to show a signature; each takes a space, two digits and the
    // terminator, which fill `byte` exactly.
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        std::snprintf(byte, sizeof byte, " %02X", data[i]);
        hex += byte;
    }
    return hex + " (" + std::to_string(size) + " bytes)";
}

}  // namespace

PaletteFile parse_palette_file(const std::string& name, const unsigned char* data, std::size_t size) {
    // The size is tested first so that the comparisons stay within the data.
    if (size >= RIFF_HEAD_BYTES && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "PAL ", 4) == 0) {
        return parse_riff(name, data, size);
    }
    if (is_text(data, size)) {
        const std::vector<std::string_view> lines = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!lines.empty() && lines[0] == "JASC-PAL") return parse_jasc(name, lines);
        if (!lines.empty() && lines[0] == "GIMP Palette") return parse_gimp(name, lines);
        PaletteFile f = parse_hex_lines(name, lines);
        // Only hexadecimal text can go unrecognised at this point, so binary tables without a zero
        // byte still reach the size test below.
        if (f.recognised) return f;
    }
    // An .act file has no signature, only its size, so it is tried last. A .hex file of 96 lines
    // with CR LF ends is also 96 * 8 = 768 bytes, and would otherwise be read as raw colours.
    if (size == ACT_BYTES || size == ACT_WITH_COUNT_BYTES) return parse_act(name, data, size);
    return PaletteFile{};
}

Status read_game_palette(const std::string& path, Palette& palette, std::string& kind) {
    const char* kinds = "neither a palette file (JASC-PAL, RIFF PAL, GIMP, .act, .hex, Paint.NET) nor a picture with a colour table: ";
    // Declared outside the block because the refusal at the end still describes these bytes after
    // the first handle is closed.
    std::vector<unsigned char> bytes;
    FirstBytes first;
    {
        InputFile file;
        if (Status failed = file.open(path)) return Failure{"", failed->reasons};
        first = read_first_bytes(file);
        const ImageFormat format = sniff_format(first.bytes, first.count);
        if (format == ImageFormat::png || format == ImageFormat::bmp) {
            // A picture: its reader takes the colour table, whatever its size.
            const std::unique_ptr<Reader> reader = reader_for(first, file);
            Palette taken;
            // The colours go into a local first, so `palette` and `kind` change only on success.
            if (Status failed = reader->read_palette_only(first, taken)) return Failure{"", failed->reasons};
            if (taken.entries < GAME_PALETTE_MIN_ENTRIES) {
                return usage(path, "a picture whose colour table has " + std::to_string(taken.entries) +
                                       " entries; a game palette has 2 to 256");
            }
            palette = taken;
            kind = format == ImageFormat::png ? "PNG" : "BMP";
            return OK;
        }
        bytes.assign(first.bytes, first.bytes + first.count);
        // Fewer bytes than asked for means the file has already ended.
        if (first.count == FIRST_BYTES) {
            unsigned char chunk[16384];
            std::size_t got;
            while ((got = read_fully(file.file(), chunk, sizeof chunk)) > 0) {
                bytes.insert(bytes.end(), chunk, chunk + got);
                // Tested after the append, so the size ends above the limit and marks the file as
                // too long; at most one chunk is read beyond it.
                if (bytes.size() > MAX_PALETTE_FILE_BYTES) break;
            }
        }
    }
    // Too long for a palette file, but perhaps still a picture, so it is passed on to the readers
    // below instead of being refused.
    if (bytes.size() <= MAX_PALETTE_FILE_BYTES) {
        PaletteFile parsed = parse_palette_file(path, bytes.data(), bytes.size());
        if (parsed.recognised) {
            // A damaged palette is final: its own reason says more than the general refusal below
            // would.
            if (parsed.failure) return parsed.failure;
            palette = parsed.palette;
            kind = parsed.kind;
            return OK;
        }
    }
    // Another picture format a reader knows (read again from its start).
    InputFile file;
    if (Status failed = file.open(path)) return Failure{"", failed->reasons};
    first = read_first_bytes(file);
    const std::unique_ptr<Reader> reader = reader_for(first, file);
    Palette taken;
    // The reader's own reason is dropped, since the file may be no picture at all; the message
    // lists the accepted kinds and describes the content instead.
    if (reader->read_palette_only(first, taken) || taken.entries < GAME_PALETTE_MIN_ENTRIES) {
        // The description looks at no more than the first 4096 bytes, so whether it calls the file
        // text is judged from those alone.
        return usage(path, kinds + what_it_starts_with(bytes.data(), std::min<std::size_t>(bytes.size(), 4096)));
    }
    palette = taken;
    kind = "picture";
    return OK;
}

}  // namespace topmap
