// GIF, TGA and PCX files written byte by byte for the tests, without the
// converter's code, in layouts the paint programs do not all write: an LZW
// stream whose table fills without a clear code, a TGA colour map that
// starts at an entry other than 0, top-down rows, four-plane PCX.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "map_builder.h"

namespace indexed_builders {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as all three formats store their 16-bit numbers: 4096 goes out as 00 10. Bits
// above the sixteenth are lost.
inline void put16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v & 0xFF));
    b.push_back(std::uint8_t(v >> 8));
}

// ---- GIF ---------------------------------------------------------------------

struct GifOptions {
    // Pixel values must stay below 1 << min_code_size: lzw_encode() sends them as codes unchanged,
    // and the next two codes mean clear and end.
    int min_code_size = 8;
    bool clear_when_full = true;  // false: go on with the full table
    bool interlaced = false;
    bool local_table = false;
    int transparent = -1;         // a graphic control extension's index
    int table_entries = 256;      // 2 to 256, a power of two
    bool end_code = true;
    int frames = 1;               // later frames repeat the first
};

// The LZW codes for `pixels`, least significant bits first, with code
// widths as a decoder reads them (one code behind the encoder's table).
inline Bytes lzw_encode(const std::vector<std::uint8_t>& pixels, const GifOptions& o) {
    // With 8-bit pixels 256 is clear, 257 is end, and strings get codes from 258 up.
    const int clear = 1 << o.min_code_size, end = clear + 1;
    Bytes out;
    std::uint32_t bits = 0;
    int nbits = 0;
    int emitted = 0;  // codes since the last clear
    auto width = [&] {
        int w = 0;
        // After n codes a decoder's next free entry is clear + 1 + n, because the first code after
        // a clear adds none. With clear at 256, n = 254 gives 511 and so 9 bits, n = 255 gives 512
        // and so 10. A full table stays at 12 bits.
        for (int v = clear + 1 + emitted; v > 0; v >>= 1) ++w;
        return std::min(std::max(w, o.min_code_size + 1), 12);
    };
    auto put = [&](int code) {
        const int w = width();
        // At most 7 bits are left from the call before and a code adds at most 12, so 32 bits are
        // enough.
        bits |= std::uint32_t(code) << nbits;
        nbits += w;
        while (nbits >= 8) {
            out.push_back(std::uint8_t(bits & 0xFF));
            bits >>= 8;
            nbits -= 8;
        }
        ++emitted;
    };
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    put(clear);
    // put() has counted the clear itself; without this reset the widths would grow one code too
    // early.
    emitted = 0;
    int w = -1;
    for (std::uint8_t p : pixels) {
        if (w < 0) {
            w = p;
            continue;
        }
        // w is the code of the string matched so far. If the string with p added has a code too,
        // the match goes on; otherwise w is sent and p starts the next string.
        auto it = table.find({w, p});
        if (it != table.end()) {
            w = it->second;
            continue;
        }
        put(w);
        // The last entry is 4095, the largest code that fits 12 bits. From then on strings are
        // either cleared or matched against the table as it stands.
        if (next < 4096) {
            table[{w, p}] = next++;
        } else if (o.clear_when_full) {
            // The clear still goes out at the old width, since the decoder learns of the reset
            // only by reading it; hence emitted is zeroed afterwards.
            put(clear);
            emitted = 0;
            table.clear();
            next = clear + 2;
        }
        w = p;
    }
    // The last string is still pending here. With no pixels w is still -1, and the stream is just
    // the clear and perhaps the end code.
    if (w >= 0) put(w);
    if (o.end_code) put(end);
    if (nbits > 0) out.push_back(std::uint8_t(bits & 0xFF));
    return out;
}

// A length byte holds at most 255, so 600 bytes become blocks of 255, 255 and 90. The closing zero
// block is written even for empty data.
inline void put_sub_blocks(Bytes& file, const Bytes& data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        file.push_back(std::uint8_t(n));
        file.insert(file.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    file.push_back(0);
}

// Palette entry i as red, green, blue: as maps::sample_palette() has it.
inline void put_rgb_table(Bytes& b, int entries) {
    const auto bgrx = maps::sample_palette();
    for (int i = 0; i < entries; ++i) {
        // The palette has four bytes per entry with blue first; GIF and PCX tables take three with
        // red first.
        b.push_back(bgrx[i * 4 + 2]);
        b.push_back(bgrx[i * 4 + 1]);
        b.push_back(bgrx[i * 4]);
    }
}

inline Bytes encode_gif(const maps::Picture& pic, const GifOptions& o = {}) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(b, unsigned(pic.width));
    put16(b, unsigned(pic.height));
    // The header stores the table size as a power, 2 << size_bits entries: 256 entries give 7, and
    // the flag byte 0x87.
    int size_bits = 0;
    while ((2 << size_bits) < o.table_entries) ++size_bits;
    b.push_back(std::uint8_t(o.local_table ? 0 : 0x80 | size_bits));
    b.push_back(0);
    b.push_back(0);
    if (!o.local_table) put_rgb_table(b, o.table_entries);
    // Application data before the image, to be skipped.
    const char comment[] = "made for a test";
    // A comment extension in one sub-block; the length leaves out the string's closing NUL, which
    // gives 15.
    b.insert(b.end(), {0x21, 0xFE, std::uint8_t(sizeof comment - 1)});
    b.insert(b.end(), comment, comment + sizeof comment - 1);
    b.push_back(0);
    std::vector<std::uint8_t> rows;
    if (o.interlaced) {
        // The four interlace passes as first row and step. A picture of 8 rows is stored in the
        // order 0, 4, 2, 6, 1, 3, 5, 7.
        for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = first; y < pic.height; y += step) {
                rows.insert(rows.end(), pic.pixels.begin() + long(y) * pic.width, pic.pixels.begin() + long(y + 1) * pic.width);
            }
        }
    } else {
        rows = pic.pixels;
    }
    const Bytes data = lzw_encode(rows, o);
    for (int f = 0; f < o.frames; ++f) {
        // The graphic control block applies to the image that follows it, so it is repeated for
        // each frame. Its flag value 1 says that the transparent index counts.
        if (o.transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(o.transparent), 0});
        b.push_back(0x2C);
        put16(b, 0);
        put16(b, 0);
        put16(b, unsigned(pic.width));
        put16(b, unsigned(pic.height));
        // 0x80 announces a local table and 0x40 interlaced rows; the low bits repeat the table
        // size only when the table is local.
        b.push_back(std::uint8_t((o.local_table ? 0x80 | size_bits : 0) | (o.interlaced ? 0x40 : 0)));
        if (o.local_table) put_rgb_table(b, o.table_entries);
        b.push_back(std::uint8_t(o.min_code_size));
        put_sub_blocks(b, data);
    }
    b.push_back(0x3B);
    return b;
}

// ---- TGA ---------------------------------------------------------------------

struct TgaOptions {
    int type = 1;            // 1 mapped, 9 mapped RLE, 3 grey, 11 grey RLE
    bool top_down = false;
    int map_first = 0;       // the colour map's first entry index
    int map_entries = 256;
    int entry_bits = 24;     // 15, 16, 24 or 32
    int id_length = 0;
    bool footer = false;     // a TGA 2.0 footer after the pixels
};

inline Bytes encode_tga(const maps::Picture& pic, const TgaOptions& o = {}) {
    // The RLE types are the plain ones plus 8, so the low three bits give 1 for both 1 and 9.
    const bool mapped = (o.type & 7) == 1;
    Bytes b = {std::uint8_t(o.id_length), std::uint8_t(mapped ? 1 : 0), std::uint8_t(o.type)};
    put16(b, mapped ? unsigned(o.map_first) : 0);
    put16(b, mapped ? unsigned(o.map_entries) : 0);
    b.push_back(std::uint8_t(mapped ? o.entry_bits : 0));
    put16(b, 0);
    put16(b, 0);
    put16(b, unsigned(pic.width));
    put16(b, unsigned(pic.height));
    b.push_back(8);
    b.push_back(o.top_down ? 0x20 : 0);
    for (int i = 0; i < o.id_length; ++i) b.push_back(std::uint8_t('a' + i % 26));
    if (mapped) {
        const auto bgrx = maps::sample_palette();
        for (int e = 0; e < o.map_entries; ++e) {
            // Entry e holds the colour of pixel value map_first + e, so the pixels are written
            // unshifted: with map_first 16, a pixel of 20 uses the entry at e = 4.
            const int v = (o.map_first + e) % 256;
            const std::uint8_t* c = &bgrx[std::size_t(v) * 4];
            if (o.entry_bits <= 16) {
                // Five bits per colour with blue lowest; the top bit stays 0 for 15 and 16 bits
                // alike.
                put16(b, unsigned(c[0] >> 3) | unsigned(c[1] >> 3) << 5 | unsigned(c[2] >> 3) << 10);
            } else {
                b.insert(b.end(), c, c + 3);
                if (o.entry_bits == 32) b.push_back(255);
            }
        }
    }
    std::vector<std::uint8_t> pixels;
    for (int r = 0; r < pic.height; ++r) {
        // Unless top_down is set, the picture's last row comes first, matching the origin bit in
        // the descriptor above.
        const int y = o.top_down ? r : pic.height - 1 - r;
        pixels.insert(pixels.end(), pic.pixels.begin() + long(y) * pic.width, pic.pixels.begin() + long(y + 1) * pic.width);
    }
    if (o.type & 8) {
        // Packets across rows: the whole picture as one stream.
        for (std::size_t i = 0; i < pixels.size();) {
            std::size_t run = 1;
            while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
            if (run >= 2) {
                // The top bit marks a run and the rest is its length less one: five equal pixels
                // give 0x84 and the value. 128 is the longest.
                b.push_back(std::uint8_t(0x80 | (run - 1)));
                b.push_back(pixels[i]);
                i += run;
            } else {
                // A raw packet ends just before the next equal pair, which the run branch then
                // takes: 1 2 3 3 becomes 01 1 2, then 81 3.
                std::size_t n = 1;
                while (i + n < pixels.size() && n < 128 && !(i + n + 1 < pixels.size() && pixels[i + n] == pixels[i + n + 1])) ++n;
                b.push_back(std::uint8_t(n - 1));
                b.insert(b.end(), pixels.begin() + long(i), pixels.begin() + long(i + n));
                i += n;
            }
        }
    } else {
        b.insert(b.end(), pixels.begin(), pixels.end());
    }
    if (o.footer) {
        // Two zero offsets say that there is no extension or developer area. With the 18 signature
        // bytes, NUL included, the footer has 26.
        for (int i = 0; i < 8; ++i) b.push_back(0);
        const char sig[] = "TRUEVISION-XFILE.";
        b.insert(b.end(), sig, sig + sizeof sig);
    }
    return b;
}

// ---- PCX ---------------------------------------------------------------------

struct PcxOptions {
    int bits = 8;     // per plane: 1, 2, 4 or 8
    int planes = 1;   // 1, or 4 with 1 bit
    int pad = 0;      // bytes per line beyond what the pixels need (kept even)
    bool rle = true;
    bool runs_across_rows = false;
};

inline Bytes encode_pcx(const maps::Picture& pic, const PcxOptions& o = {}) {
    Bytes b(128, 0);
    b[0] = 0x0A;
    b[1] = 5;
    b[2] = o.rle ? 1 : 0;
    b[3] = std::uint8_t(o.bits);
    // The header holds the last column and row, not the size, so a width of 4096 is stored as
    // 4095. The first column and row stay 0.
    b[8] = std::uint8_t((pic.width - 1) & 0xFF);
    b[9] = std::uint8_t((pic.width - 1) >> 8);
    b[10] = std::uint8_t((pic.height - 1) & 0xFF);
    b[11] = std::uint8_t((pic.height - 1) >> 8);
    const auto bgrx = maps::sample_palette();
    // The header has room for 16 colours only; an 8-bit picture gets its full table after the
    // pixels.
    for (int i = 0; i < 16; ++i) {
        b[16 + i * 3] = bgrx[i * 4 + 2];
        b[17 + i * 3] = bgrx[i * 4 + 1];
        b[18 + i * 3] = bgrx[i * 4];
    }
    b[65] = std::uint8_t(o.planes);
    // Bytes for one plane of one row, rounded up to a whole byte and then to an even count: 9
    // pixels of 4 bits need 5 bytes and take 6.
    std::size_t line = (std::size_t(pic.width) * o.bits + 7) / 8 + o.pad;
    line += line % 2;
    b[66] = std::uint8_t(line & 0xFF);
    b[67] = std::uint8_t(line >> 8);
    b[68] = 1;
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < pic.height; ++y) {
        for (int p = 0; p < o.planes; ++p) {
            std::vector<std::uint8_t> l(line, 0);
            for (int x = 0; x < pic.width; ++x) {
                // With four planes, plane p takes bit p of the index: a pixel of 5 sets a bit in
                // planes 0 and 2.
                const unsigned v = o.planes == 1 ? pic.at(x, y) : (pic.at(x, y) >> p) & 1;
                const std::size_t bit = std::size_t(x) * o.bits;
                // The leftmost pixel goes in the highest bits. Values must fit in `bits`, or they
                // would spill into a neighbour.
                l[bit / 8] = std::uint8_t(l[bit / 8] | v << (8 - o.bits - bit % 8));
            }
            raw.insert(raw.end(), l.begin(), l.end());
        }
    }
    if (!o.rle) {
        b.insert(b.end(), raw.begin(), raw.end());
    } else {
        const std::size_t row = line * o.planes;
        for (std::size_t i = 0; i < raw.size();) {
            // One row here means all its planes together, so a run may pass from one plane to the
            // next even when it must stop at the row's end.
            const std::size_t limit = o.runs_across_rows ? raw.size() : (i / row + 1) * row;
            std::size_t run = 1;
            while (i + run < limit && run < 63 && raw[i + run] == raw[i]) ++run;
            // Bytes from 0xC0 up read as counts, so even a single one needs a count before it: C5
            // becomes C1 C5. Six bits of count limit a run to 63.
            if (run > 1 || raw[i] >= 0xC0) b.push_back(std::uint8_t(0xC0 | run));
            b.push_back(raw[i]);
            i += run;
        }
    }
    // The 0x0C marker and 768 colour bytes end the file and are never run-length coded.
    if (o.bits == 8) {
        b.push_back(0x0C);
        put_rgb_table(b, 256);
    }
    return b;
}

}  // namespace indexed_builders
