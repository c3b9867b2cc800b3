#include "map_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace maps {
namespace {

void le16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) { put_le(v, at, x, 2); }
void le32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) { put_le(v, at, x, 4); }

// A small fixed generator, so every build makes the same maps.
struct Lcg {
    std::uint64_t state;
    explicit Lcg(std::uint64_t seed) : state(seed) {}
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(state >> 33);
    }
    int below(int n) { return int(next() % std::uint32_t(n)); }
};

void fill_tile(Picture& pic, int col, int row, Lcg& rng) {
    for (int y = 0; y < TILE; ++y)
        for (int x = 0; x < TILE; ++x) pic.at(col * TILE + x, row * TILE + y) = std::uint8_t(rng.next());
}

}  // namespace

void put_le(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

std::uint32_t get_le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::vector<std::uint8_t> sample_palette() {
    std::vector<std::uint8_t> pal(256 * 4);
    for (int i = 0; i < 256; ++i) {
        // Water for 0, then sand to green to rock: blue, green, red order.
        pal[i * 4 + 0] = std::uint8_t(i == 0 ? 160 : (i * 37) & 0xFF);
        pal[i * 4 + 1] = std::uint8_t(i == 0 ? 80 : 100 + (i * 13) % 156);
        pal[i * 4 + 2] = std::uint8_t(i == 0 ? 20 : (255 - i));
        pal[i * 4 + 3] = 0;
    }
    return pal;
}

std::uint32_t pixel_offset(const Layout& l) {
    return 14 + l.info_header_bytes + l.palette_entries * 4 + l.gap_after_palette;
}

namespace {

// Uncompressed rows, bottom row first unless top-down.
std::vector<std::uint8_t> packed_rows(const Picture& pic, const Layout& l) {
    const std::size_t row_bytes = (std::size_t(pic.width) * std::size_t(l.bits_per_pixel) / 8 + 3) / 4 * 4;
    std::vector<std::uint8_t> rows(row_bytes * std::size_t(pic.height), 0);
    const int bits = l.bits_per_pixel;
    if (bits != 1 && bits != 4 && bits != 8) return rows;  // a header-only test
    for (int i = 0; i < pic.height; ++i) {
        const int y = l.top_down ? i : pic.height - 1 - i;
        std::uint8_t* out = &rows[std::size_t(i) * row_bytes];
        for (int x = 0; x < pic.width; ++x) {
            const int bit = x * bits;
            out[bit / 8] |= std::uint8_t(pic.at(x, y) << (8 - bits - bit % 8));
        }
    }
    return rows;
}

// Run-length rows: runs of one value as encoded runs, everything else as
// absolute runs (RLE8) or runs of one nibble (RLE4, kept simple); with
// `deltas`, zeros are skipped with delta codes and the data ends early.
std::vector<std::uint8_t> run_length_rows(const Picture& pic, const Layout& l) {
    const bool nibbles = l.compression == 2;
    std::vector<std::uint8_t> out;
    auto code = [&](int a, int b) {
        out.push_back(std::uint8_t(a));
        out.push_back(std::uint8_t(b));
    };
    int last_content_row = -1;  // file row
    for (int i = 0; i < pic.height; ++i) {
        const int y = pic.height - 1 - i;
        for (int x = 0; x < pic.width; ++x) {
            if (pic.at(x, y) != 0) last_content_row = i;
        }
    }
    int blank_rows = 0;  // rows skipped with deltas and not yet passed
    for (int i = 0; i < pic.height; ++i) {
        const int y = pic.height - 1 - i;
        if (l.rle_deltas && i > last_content_row) break;
        bool blank = true;
        for (int x = 0; x < pic.width && blank; ++x) blank = pic.at(x, y) == 0;
        if (l.rle_deltas && blank) {
            ++blank_rows;
            continue;
        }
        while (blank_rows > 0) {  // up, at the start of a row
            const int dy = std::min(blank_rows, 255);
            code(0, 2);
            code(0, dy);
            blank_rows -= dy;
        }
        int x = 0;
        while (x < pic.width) {
            const std::uint8_t v = pic.at(x, y);
            int run = 1;
            while (x + run < pic.width && run < 255 && pic.at(x + run, y) == v) ++run;
            if (l.rle_deltas && v == 0) {
                if (x + run == pic.width) break;  // the end of line leaves zeros
                if (run >= 4) {
                    code(0, 2);
                    code(run, 0);
                    x += run;
                    continue;
                }
            }
            if (run >= 3 || nibbles) {
                code(run, nibbles ? (v << 4) | v : v);
                x += run;
                continue;
            }
            // Literals until a run of three begins, at most 255.
            int n = 0;
            while (x + n < pic.width && n < 255) {
                const std::uint8_t w = pic.at(x + n, y);
                if (x + n + 2 < pic.width && pic.at(x + n + 1, y) == w && pic.at(x + n + 2, y) == w) break;
                ++n;
            }
            if (n < 3) {
                code(1, v);
                x += 1;
                continue;
            }
            code(0, n);
            for (int k = 0; k < n; ++k) out.push_back(pic.at(x + k, y));
            if (n % 2) out.push_back(0);
            x += n;
        }
        code(0, 0);  // end of line, the last row's too
    }
    code(0, 1);  // end of bitmap
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_bmp(const Picture& pic, const Layout& l, const std::vector<std::uint8_t>& palette) {
    const std::vector<std::uint8_t> rows = l.compression == 1 || l.compression == 2 ? run_length_rows(pic, l) : packed_rows(pic, l);
    const std::uint32_t image_bytes = std::uint32_t(rows.size());
    const std::uint32_t offset = pixel_offset(l);
    std::vector<std::uint8_t> f(offset, 0);
    f[0] = 'B';
    f[1] = 'M';
    le32(f, 10, offset);
    le32(f, 14, l.info_header_bytes);
    le32(f, 18, std::uint32_t(pic.width));
    le32(f, 22, std::uint32_t(l.top_down ? -pic.height : pic.height));
    le16(f, 26, 1);
    le16(f, 28, std::uint16_t(l.bits_per_pixel));
    le32(f, 30, l.compression);
    le32(f, 34, image_bytes);
    le32(f, 38, 2835);
    le32(f, 42, 2835);
    le32(f, 46, l.clr_used);
    le32(f, 50, 0);
    if (l.info_header_bytes >= 108) {
        // The V4/V5 extras: an sRGB colour space tag, the rest left zero.
        le32(f, 14 + 56, 0x73524742);  // 'sRGB'
    }
    const std::size_t pal_at = 14 + l.info_header_bytes;
    for (std::uint32_t i = 0; i < l.palette_entries * 4 && i < palette.size(); ++i) f[pal_at + i] = palette[i];
    f.insert(f.end(), rows.begin(), rows.end());
    le32(f, 2, std::uint32_t(f.size()));
    return f;
}

Picture make_sample() {
    Picture pic;
    Lcg rng(20261216);
    // A coast along the top edge, with its most ragged part in the first
    // nine rows of the picture.
    for (int x = 0; x < SIZE; ++x) {
        const int depth = 6 + int(10 * std::sin(x / 97.0)) + rng.below(5) + 10;
        for (int y = 0; y < depth; ++y) pic.at(x, y) = std::uint8_t(1 + (y * 7 + x / 64) % 40);
    }
    // Marked corners: each an asymmetric shape, so a flip shows.
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j <= i; ++j) {
            pic.at(SIZE - 1 - j, SIZE - 1 - i + 0) = 200;  // bottom-right
            pic.at(j, SIZE - 1 - i) = 201;                 // bottom-left
            pic.at(SIZE - 1 - j, 40 + i) = 202;            // below the coast on the right
        }
        pic.at(i, SIZE - 25) = 203;
    }
    pic.at(SIZE - 1, SIZE - 1) = 255;
    // A few islands of rising ground.
    const int islands[][3] = {{700, 900, 180}, {2500, 1400, 260}, {1300, 3000, 140}, {3400, 3300, 220}, {3900, 600, 90}};
    for (const auto& is : islands) {
        const int cx = is[0], cy = is[1], r = is[2];
        for (int y = cy - r - 8; y <= cy + r + 8; ++y) {
            for (int x = cx - r - 8; x <= cx + r + 8; ++x) {
                const double d = std::hypot(x - cx, y - cy) + 6 * std::sin(x * 0.05) * std::cos(y * 0.04);
                if (d < r) pic.at(x, y) = std::uint8_t(50 + int(100 * (1 - d / r)));
            }
        }
    }
    return pic;
}

bool make_named(const std::string& name, Picture& pic) {
    pic = Picture();
    if (name == "sample") {
        pic = make_sample();
    } else if (name == "empty") {
    } else if (name == "typical") {
        // About 3000 tiles of random content at random places.
        Lcg rng(3000);
        for (int placed = 0; placed < 3000;) {
            const int col = rng.below(GRID), row = rng.below(GRID);
            if (pic.at(col * TILE, row * TILE) != 0) continue;
            fill_tile(pic, col, row, rng);
            pic.at(col * TILE, row * TILE) = 1;
            ++placed;
        }
    } else if (name == "corners-3" || name == "corners-5") {
        const int every = name == "corners-3" ? 3 : 5;
        for (int t = 0; t < GRID * GRID; t += every) {
            pic.at((t % GRID) * TILE + TILE - 1, (t / GRID) * TILE + TILE - 1) = 1;
        }
    } else if (name == "full") {
        Lcg rng(16384);
        for (int row = 0; row < GRID; ++row)
            for (int col = 0; col < GRID; ++col) pic.at(col * TILE + rng.below(TILE), row * TILE + rng.below(TILE)) = 7;
    } else {
        return false;
    }
    return true;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace maps
