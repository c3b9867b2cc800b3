// The game's palette (--palette FILE): palette files read by content, the
// renumbering table, and whole runs where a map whose palette a tool
// reordered gives the pair of the map in game order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>

#include "input/image_formats.h"
#include "input/palette_file.h"
#include "pack_run.h"
#include "packing/colour_count.h"
#include "packing/palette_remap.h"
#include "paint_tools.h"
#include "png_builder.h"

using namespace testing_support;
using topmap::Palette;

namespace {

// The game's colours: 52 entries, all different, none black (black pads
// the files that hold 256 entries), entry 0 the sea.
constexpr int GAME_COLOURS = 52;
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb game_colour(int i) { return i == 0 ? Rgb{20, 80, 160} : Rgb{i * 4, 255 - i * 3, (i * 37) % 200 + 50}; }

Palette palette_of(const std::vector<Rgb>& colours) {
    Palette p;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        p.bgrx[i * 4] = static_cast<unsigned char>(colours[i].b);
        p.bgrx[i * 4 + 1] = static_cast<unsigned char>(colours[i].g);
        p.bgrx[i * 4 + 2] = static_cast<unsigned char>(colours[i].r);
    }
    p.entries = static_cast<int>(colours.size());
    return p;
}

std::vector<Rgb> game_colours() {
    std::vector<Rgb> c;
    for (int i = 0; i < GAME_COLOURS; ++i) c.push_back(game_colour(i));
    return c;
}

std::vector<Rgb> colours_of(const Palette& p) {
    std::vector<Rgb> c;
    for (int i = 0; i < p.entries; ++i) c.push_back({p.bgrx[i * 4 + 2], p.bgrx[i * 4 + 1], p.bgrx[i * 4]});
    return c;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The palette files, each kind written the way its programs write it.
std::string jasc(const std::vector<Rgb>& c) {
    std::string s = "JASC-PAL\r\n0100\r\n" + std::to_string(c.size()) + "\r\n";
    for (const Rgb& x : c) s += std::to_string(x.r) + " " + std::to_string(x.g) + " " + std::to_string(x.b) + "\r\n";
    return s;
}
std::string gimp(const std::vector<Rgb>& c) {
    std::string s = "GIMP Palette\nName: game\nColumns: 16\n#\n";
    for (const Rgb& x : c) {
        char line[40];
        std::snprintf(line, sizeof line, "%3d %3d %3d\tUntitled\n", x.r, x.g, x.b);
        s += line;
    }
    return s;
}
std::string hex(const std::vector<Rgb>& c, bool argb) {
    std::string s = argb ? ";paint.net Palette File\n;Colors: " + std::to_string(c.size()) + "\n" : "";
    for (const Rgb& x : c) {
        char line[16];
        std::snprintf(line, sizeof line, argb ? "FF%02X%02X%02X\n" : "%02x%02x%02x\n", x.r, x.g, x.b);
        s += line;
    }
    return s;
}
std::vector<std::uint8_t> riff(const std::vector<Rgb>& c) {
    std::vector<std::uint8_t> f = bytes_of("RIFF....PAL data....");
    f.insert(f.end(), {0x00, 0x03, std::uint8_t(c.size()), std::uint8_t(c.size() >> 8)});
    for (const Rgb& x : c) f.insert(f.end(), {std::uint8_t(x.r), std::uint8_t(x.g), std::uint8_t(x.b), 0});
    maps::put_le(f, 4, std::uint32_t(f.size() - 8), 4);
    maps::put_le(f, 16, std::uint32_t(f.size() - 20), 4);
    return f;
}
std::vector<std::uint8_t> act(const std::vector<Rgb>& c, bool with_count) {
    std::vector<std::uint8_t> f(768, 0);
    for (std::size_t i = 0; i < c.size(); ++i) {
        f[i * 3] = std::uint8_t(c[i].r);
        f[i * 3 + 1] = std::uint8_t(c[i].g);
        f[i * 3 + 2] = std::uint8_t(c[i].b);
    }
    if (with_count) f.insert(f.end(), {std::uint8_t(c.size() >> 8), std::uint8_t(c.size()), 0xFF, 0xFF});
    return f;
}

// ---- Palette files, in memory

TEST(PaletteFiles, EveryKindGivesItsColours) {
    const std::vector<Rgb> c = game_colours();
    std::vector<Rgb> full = c;
    full.resize(256, Rgb{0, 0, 0});
    const struct {
        const char* kind;
        std::vector<std::uint8_t> bytes;
        std::vector<Rgb> want;
    } files[] = {
        {"JASC-PAL", bytes_of(jasc(c)), c},
        {"GIMP", bytes_of(gimp(c)), c},
        {".hex", bytes_of(hex(c, false)), c},
        {"Paint.NET", bytes_of(hex(c, true)), c},
        {"RIFF PAL", riff(c), c},
        {".act", act(c, false), full},
        {".act", act(c, true), c},
        // A byte order mark, a '#' and no line end on the last line.
        {".hex", bytes_of("\xEF\xBB\xBF#141450\n000001\n\nffffff"), {{20, 20, 80}, {0, 0, 1}, {255, 255, 255}}},
    };
    for (const auto& f : files) {
        const topmap::PaletteFile p = topmap::parse_palette_file("game", f.bytes.data(), f.bytes.size());
        ASSERT_TRUE(p.recognised) << f.kind;
        ASSERT_FALSE(p.failure) << f.kind << ": " << p.failure->reasons[0];
        EXPECT_EQ(p.kind, f.kind);
        EXPECT_EQ(colours_of(p.palette), f.want) << f.kind;
    }
}

TEST(PaletteFiles, WrongCountsAndDamageNameTheFileAndWhatWasFound) {
    std::vector<Rgb> many(257, Rgb{1, 2, 3});
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* reason;  // empty: not recognised as a palette file at all
    } files[] = {
        {bytes_of(jasc({{1, 2, 3}})), "game: a JASC-PAL palette of 1 entry; a game palette has 2 to 256"},
        {bytes_of(gimp(many)), "game: a GIMP palette of 257 entries; a game palette has 2 to 256"},
        {bytes_of(hex(many, false)), "game: a .hex palette of 257 entries; a game palette has 2 to 256"},
        {bytes_of("JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n"), "game: a JASC-PAL palette, but it says 3 entries and holds 2"},
        {bytes_of("JASC-PAL\n0100\n2\n1 2 3\n4 5 256\n"), "game: a JASC-PAL palette, but line 5 is not a colour: '4 5 256'"},
        {bytes_of("GIMP Palette\n1 2 3\nred\n"), "game: a GIMP palette, but line 3 is not a colour: 'red'"},
        {bytes_of("ff0000\n00ff00\nnot a colour\n"), "game: a .hex palette, but line 3 is not a colour: 'not a colour'"},
        {bytes_of(std::string("RIFF\x14\0\0\0PAL data\x08\0\0\0\0\x03\x09\0\1\2\3\0", 28)), "game: a RIFF PAL palette, but its data chunk holds fewer than the 9 entries it says"},
        {bytes_of("hello\nworld\n"), ""},
        {std::vector<std::uint8_t>(767, 7), ""},
        {{}, ""},
    };
    for (const auto& f : files) {
        const topmap::PaletteFile p = topmap::parse_palette_file("game", f.bytes.data(), f.bytes.size());
        if (*f.reason == '\0') {
            EXPECT_FALSE(p.recognised) << p.kind;
            continue;
        }
        ASSERT_TRUE(p.recognised) << f.reason;
        ASSERT_TRUE(p.failure) << f.reason;
        EXPECT_EQ(p.failure->line, "");
        EXPECT_EQ(p.failure->reasons, std::vector<std::string>{f.reason});
    }
}

// ---- The renumbering table

TEST(PaletteRemap, ExactColoursEmptyEntriesAndDuplicates) {
    // The game: sea, red, green, red again, blue, sea again.
    const Palette game = palette_of({{0, 0, 200}, {255, 0, 0}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}, {0, 0, 200}});
    // The map: red, sea, red, red, grey, sea, green (transparent).
    Palette map = palette_of({{255, 0, 0}, {0, 0, 200}, {255, 0, 0}, {255, 0, 0}, {9, 9, 9}, {0, 0, 200}, {0, 255, 0}});
    map.transparent[6] = true;
    const topmap::Remap r = topmap::build_remap(map, game);
    EXPECT_FALSE(r.identity);
    // A duplicate keeps the map's index where the game has the colour
    // there (3, 5), the lowest otherwise (0, 1, 2).
    const int want[] = {1, 0, 1, 3, -1, 5, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(r.missing[i] != 0, want[i] < 0) << i;
        if (want[i] >= 0) {
            EXPECT_EQ(r.to[i], want[i]) << i;
        }
    }
    // Entries past the map's palette have no colour.
    EXPECT_TRUE(r.missing[7]);
    EXPECT_TRUE(r.missing[255]);

    // The same colours at the same indices, all 256: nothing to do.
    Palette all;
    for (int i = 0; i < 256; ++i) all.bgrx[i * 4] = static_cast<unsigned char>(i);
    all.entries = 256;
    EXPECT_TRUE(topmap::build_remap(all, all).identity);
    all.transparent[4] = true;
    EXPECT_FALSE(topmap::build_remap(all, all).identity);
}

struct Recorder final : topmap::BandSink {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(topmap::BITMAP_BYTES);
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override {
        for (int y = 0; y < topmap::TILE_SIZE; ++y) {
            std::memcpy(&pixels[(std::size_t(band) * topmap::TILE_SIZE + y) * topmap::MAP_ROW_BYTES], top + y * stride,
                        topmap::MAP_ROW_BYTES);
        }
    }
    bool wants_more() const override { return false; }
};

// A sink that takes the tiles with pixels packed, as the packer does, and
// puts each back in its place (the others stay 0); notes the bands that
// came whole instead.
struct PackedRecorder final : topmap::BandSink {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(topmap::BITMAP_BYTES);
    std::vector<bool> has_pixels = std::vector<bool>(topmap::TILE_COUNT);
    int whole_bands = 0;
    void take_band(int, const unsigned char*, std::ptrdiff_t) override { ++whole_bands; }
    bool takes_packed_tiles() const override { return true; }
    void take_packed_tiles(int band, const unsigned char* tiles, std::ptrdiff_t stride,
                           const bool has[topmap::TILES_PER_SIDE]) override {
        constexpr int T = topmap::TILE_SIZE;
        int k = 0;
        for (int col = 0; col < topmap::TILES_PER_SIDE; ++col) {
            has_pixels[std::size_t(band) * topmap::TILES_PER_SIDE + std::size_t(col)] = has[col];
            if (!has[col]) continue;
            for (int y = 0; y < T; ++y) {
                std::memcpy(&pixels[(std::size_t(band) * T + std::size_t(y)) * topmap::MAP_ROW_BYTES + std::size_t(col) * T],
                            tiles + std::ptrdiff_t(k) * T + y * stride, T);
            }
            ++k;
        }
    }
};

TEST(PaletteRemap, SinkRenumbersEveryBandAndFindsMissingColours) {
    // Map entry i is game entry 255 - i, for i up to 19; 20 and up are
    // missing: ten of them used, at one pixel each but for entry 20.
    Palette game, map;
    game.entries = map.entries = 256;
    for (int i = 0; i < 256; ++i) {
        game.bgrx[(255 - i) * 4] = static_cast<unsigned char>(i);
        map.bgrx[i * 4] = static_cast<unsigned char>(i < 20 ? i : 0);
        map.bgrx[i * 4 + 1] = static_cast<unsigned char>(i < 20 ? 0 : i);
    }
    const topmap::Remap remap = topmap::build_remap(map, game);
    Recorder out;
    topmap::RemappingSink sink(remap, out);
    ASSERT_TRUE(sink.allocate());
    EXPECT_TRUE(sink.wants_more());
    maps::Picture pic;
    for (int y = 0; y < maps::SIZE; ++y) pic.at(y, y) = std::uint8_t(y % 20);
    for (int k = 0; k < 10; ++k) pic.at(100 + k, 4000 - k) = std::uint8_t(20 + k);
    pic.at(7, 3) = 20;
    // Bottom band first, rows bottom-up, as a BMP hands them over.
    for (int band = maps::GRID - 1; band >= 0; --band) {
        const std::uint8_t* bottom = &pic.pixels[(std::size_t(band) * maps::TILE + maps::TILE - 1) * maps::SIZE];
        sink.take_band(band, bottom - std::ptrdiff_t(maps::TILE - 1) * maps::SIZE, maps::SIZE);
    }
    for (int y = 0; y < maps::SIZE; y += 97) EXPECT_EQ(out.pixels[std::size_t(y) * maps::SIZE + y], 255 - y % 20) << y;
    EXPECT_EQ(out.pixels[1], 255);  // entry 0 is game entry 255
    EXPECT_EQ(sink.renumbered(), 20);
    const auto missing = sink.missing_used();
    ASSERT_EQ(missing.size(), 10u);
    EXPECT_EQ(missing[0].entry, 20);
    EXPECT_EQ(missing[0].pixels, 2u);
    EXPECT_EQ(missing[1].entry, 21);
    EXPECT_EQ(missing[1].x, 101);
    EXPECT_EQ(missing[1].y, 3999);
    const auto lines = topmap::missing_colours_report(missing, map, "map.png", "game.pal");
    const std::vector<std::string> want = {
        "map.png: 10 colours of the map are not in the game palette game.pal (colours must match exactly):",
        "  map entry 20 (0,20,0): 2 pixels, one at x 100, y 4000",
        "  map entry 21 (0,21,0): 1 pixel, one at x 101, y 3999",
    };
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), want);
    EXPECT_EQ(lines.back(), "  and 2 more");
}

// Every way of renumbering this processor has against the plain table, on
// bands made to catch the wide path's seams: all 256 values, a missing
// entry on each side of the 64- and 128-entry halves and as the band's last
// pixel, single tiles of content between empty ones (a 32-pixel tail),
// content in the last column, a column emptied after it held content, and
// rows handed over bottom-up.
TEST(PaletteRemap, EveryPathMatchesTheScalarTable) {
    constexpr int T = topmap::TILE_SIZE, N = topmap::TILES_PER_SIDE;
    constexpr std::size_t W = topmap::MAP_ROW_BYTES;
    Palette game;
    game.entries = 256;
    for (int i = 0; i < 256; ++i) game.bgrx[i * 4] = static_cast<unsigned char>(i), game.bgrx[i * 4 + 1] = 1;
    // Map entry j has game colour `perm(j)`, or none.
    auto make_map = [&](int entries, auto perm, std::vector<int> missing, std::vector<int> transparent) {
        Palette map;
        map.entries = entries;
        for (int j = 0; j < 256; ++j) {
            map.bgrx[j * 4] = static_cast<unsigned char>(perm(j));
            map.bgrx[j * 4 + 1] = 1;
        }
        for (int j : missing) map.bgrx[j * 4 + 1] = 2;
        for (int j : transparent) map.transparent[j] = true;
        return map;
    };
    auto reversed = [](int j) { return j == 0 ? 0 : 256 - j; };
    struct Case {
        const char* name;
        Palette map;
        bool zero_alone_empty;  // the tiles are told on the map's pixels
    };
    const std::vector<Case> cases = {
        {"every entry renumbered", make_map(256, reversed, {}, {}), true},
        {"missing entries at the seams", make_map(256, reversed, {1, 63, 64, 127, 128, 191, 192, 255}, {}), true},
        {"a short map palette", make_map(100, [](int j) { return (j * 7) % 256; }, {}, {}), true},
        {"empty is entry 9, entry 0 missing", make_map(256, [](int j) { return j == 9 ? 0 : j == 0 ? 9 : j; }, {0}, {3}), false},
        {"a transparent entry empty beside 0", make_map(256, reversed, {200}, {77}), false},
        {"entry 0 renumbered, the empty one elsewhere", make_map(256, [](int j) { return j == 0 ? 5 : j == 5 ? 0 : j; }, {}, {}),
         false},
    };

    // Eight bands; the rest of the picture is never handed over.
    std::mt19937 rng(24);
    auto band_of = [](std::vector<std::uint8_t>& pic, int band) { return &pic[std::size_t(band) * T * W]; };
    auto fill_tile = [&](std::vector<std::uint8_t>& pic, int band, int col, auto value) {
        for (int y = 0; y < T; ++y) {
            for (int x = 0; x < T; ++x) band_of(pic, band)[std::size_t(y) * W + std::size_t(col) * T + x] = value(x, y);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const topmap::Remap remap = topmap::build_remap(c.map, game);
        EXPECT_EQ(remap.zero_alone_empty, c.zero_alone_empty);
        const auto flat = static_cast<std::uint8_t>(std::max(remap.flat_empty, 0));
        std::vector<std::uint8_t> pic(topmap::BITMAP_BYTES, flat);
        auto random = [&](int, int) { return static_cast<std::uint8_t>(rng()); };
        for (int col = 0; col < N; ++col) fill_tile(pic, 1, col, random);  // every value, everywhere
        fill_tile(pic, 2, 0, [&](int x, int y) { return x == 5 && y == 7 ? std::uint8_t{255} : flat; });
        fill_tile(pic, 2, N - 1, random);
        for (int col = 0; col < N; col += 2) fill_tile(pic, 3, col, [&](int x, int y) { return static_cast<std::uint8_t>(x + y * T + col); });
        // Band 4 stays empty: the columns band 1 filled must come out zero.
        for (int col = 1; col < N; col += 4) {
            for (int k = 0; k < 3 && col + k < N; ++k) fill_tile(pic, 5, col + k, random);
        }
        band_of(pic, 6)[T * W - 1] = 255;
        band_of(pic, 7)[0] = 128;
        band_of(pic, 7)[T * W - 1] = 127;

        struct Result {
            std::vector<std::uint8_t> pixels;
            int renumbered;
            std::vector<topmap::RemappingSink::MissingColour> missing;
        };
        auto run = [&](topmap::RemapPath path) {
            Recorder out;
            topmap::RemappingSink sink(remap, out, path);
            EXPECT_TRUE(sink.allocate());
            for (int band = 0; band < 8; ++band) {
                if (band % 2) {
                    // Rows bottom-up: the recorded band is mirrored back.
                    sink.take_band(band, band_of(pic, band) + (T - 1) * W, -std::ptrdiff_t(W));
                    std::uint8_t* rows = &out.pixels[std::size_t(band) * T * W];
                    for (int y = 0; y < T / 2; ++y) std::swap_ranges(rows + y * W, rows + (y + 1) * W, rows + (T - 1 - y) * W);
                } else {
                    sink.take_band(band, band_of(pic, band), std::ptrdiff_t(W));
                }
            }
            return Result{std::move(out.pixels), sink.renumbered(), sink.missing_used()};
        };
        const Result want = run(topmap::RemapPath::scalar);
        for (std::size_t i = 0; i < 8 * T * W; ++i) {
            ASSERT_EQ(want.pixels[i], remap.to[pic[i]]) << "pixel " << i;
        }
        std::vector<topmap::RemapPath> paths = {topmap::RemapPath::scalar};
        if (topmap::pick_remap_path() != topmap::RemapPath::scalar) paths.push_back(topmap::pick_remap_path());
        for (topmap::RemapPath path : paths) {
            SCOPED_TRACE(static_cast<int>(path));
            const Result got = run(path);
            EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + 8 * T * W, want.pixels.begin()));
            EXPECT_EQ(got.renumbered, want.renumbered);
            {
                // A packing that takes packed tiles gets them so exactly
                // when entry 0 alone is empty: the tiles with a non-zero
                // pixel in the map, renumbered; the whole band otherwise.
                PackedRecorder out;
                topmap::RemappingSink sink(remap, out, path);
                ASSERT_TRUE(sink.allocate());
                for (int band = 0; band < 8; ++band) sink.take_band(band, band_of(pic, band), std::ptrdiff_t(W));
                EXPECT_EQ(out.whole_bands, remap.zero_alone_empty ? 0 : 8);
                if (remap.zero_alone_empty) {
                    EXPECT_TRUE(std::equal(out.pixels.begin(), out.pixels.begin() + 8 * T * W, want.pixels.begin()));
                    for (int t = 0; t < 8 * N; ++t) {
                        bool any = false;
                        for (int y = 0; y < T && !any; ++y) {
                            const std::uint8_t* row = band_of(pic, t / N) + std::size_t(y) * W + std::size_t(t % N) * T;
                            any = std::any_of(row, row + T, [](std::uint8_t v) { return v != 0; });
                        }
                        EXPECT_EQ(out.has_pixels[std::size_t(t)], any) << "tile " << t;
                    }
                    EXPECT_EQ(sink.renumbered(), want.renumbered);
                    EXPECT_EQ(sink.missing_used().size(), want.missing.size());
                }
            }
            {
                // A band all of the empty entry uses it: renumbered when
                // the entry is not 0.
                Recorder out;
                topmap::RemappingSink sink(remap, out, path);
                ASSERT_TRUE(sink.allocate());
                sink.take_band(0, band_of(pic, 0), std::ptrdiff_t(W));
                EXPECT_EQ(sink.renumbered(), remap.flat_empty > 0 ? 1 : 0);
            }
            ASSERT_EQ(got.missing.size(), want.missing.size());
            for (std::size_t k = 0; k < want.missing.size(); ++k) {
                EXPECT_EQ(got.missing[k].entry, want.missing[k].entry);
                EXPECT_EQ(got.missing[k].pixels, want.missing[k].pixels);
                EXPECT_EQ(got.missing[k].x, want.missing[k].x);
                EXPECT_EQ(got.missing[k].y, want.missing[k].y);
            }
        }
    }
}

TEST(PaletteHint, NamesTheFilesTransparentColourAndTheGamePalette) {
    // An Aseprite-style map: the magenta mask, marked transparent, is
    // entry 5 and covers the map.
    Palette palette;
    palette.entries = 8;
    palette.bgrx[5 * 4 + 0] = palette.bgrx[5 * 4 + 2] = 255;
    palette.transparent[5] = true;
    std::vector<unsigned char> band(topmap::BAND_BYTES, 5);
    topmap::ColourCount counts;
    counts.take_band(0, band.data(), static_cast<std::ptrdiff_t>(topmap::MAP_ROW_BYTES));
    EXPECT_EQ(topmap::empty_colour_hint(counts, palette),
              "palette entry 5 (255,0,255), the file's transparent colour, covers 100% of the map, entry 0 (0,0,0) "
              "0.0%; only entry 0 counts as empty: move the empty colour to entry 0, or give the game's palette with "
              "--palette FILE, whose entry 0 is the empty colour (see README)");
    // With the game's palette, the counts are of its entries.
    palette.transparent[5] = false;
    EXPECT_EQ(topmap::empty_colour_hint(counts, palette, "game.pal"),
              "palette entry 5 (255,0,255) covers 100% of the map, entry 0 (0,0,0) 0.0% (in the game palette "
              "game.pal); only its entry 0 counts as empty: paint the empty areas in that colour, or mark them "
              "transparent (see README)");
}

// ---- Whole runs

// A map painted in the game's order: about 600 tiles of the colours 1 to
// 51 on the sea (0).
maps::Picture game_order_map() {
    maps::Picture pic;
    for (int ty = 0; ty < maps::GRID; ++ty) {
        for (int tx = 0; tx < maps::GRID; ++tx) {
            if ((tx * 7 + ty * 13) % 27 != 0) continue;
            for (int y = 0; y < maps::TILE; ++y) {
                for (int x = 0; x < maps::TILE; ++x) {
                    if ((x + y + tx) % 3 == 0) pic.at(tx * maps::TILE + x, ty * maps::TILE + y) = std::uint8_t((x * y + tx + ty) % 51 + 1);
                }
            }
        }
    }
    return pic;
}

std::vector<std::uint8_t> bgrx_of(const std::vector<Rgb>& c) {
    std::vector<std::uint8_t> p;
    for (const Rgb& x : c) p.insert(p.end(), {std::uint8_t(x.b), std::uint8_t(x.g), std::uint8_t(x.r), 0});
    return p;
}

std::vector<std::uint8_t> bmp_with(const maps::Picture& pic, const std::vector<Rgb>& colours) {
    maps::Layout l;
    l.palette_entries = l.clr_used = std::uint32_t(colours.size());
    return maps::encode_bmp(pic, l, bgrx_of(colours));
}

// An indexed PNG with these colours; `transparent` entries get alpha 0.
std::vector<std::uint8_t> png_with(const maps::Picture& pic, const std::vector<Rgb>& colours,
                                   const std::vector<int>& transparent = {}) {
    auto chunks = png_builder::chunks_for(pic, {});
    png_builder::Chunk& plte = chunks[png_builder::find(chunks, "PLTE")];
    plte.data.clear();
    for (const Rgb& x : colours) plte.data.insert(plte.data.end(), {std::uint8_t(x.r), std::uint8_t(x.g), std::uint8_t(x.b)});
    if (!transparent.empty()) {
        png_builder::Chunk trns{"tRNS", std::vector<std::uint8_t>(colours.size(), 255)};
        for (int t : transparent) trns.data[t] = 0;
        chunks.insert(chunks.begin() + std::ptrdiff_t(png_builder::find(chunks, "PLTE") + 1), trns);
    }
    return png_builder::join(chunks);
}

// The same picture with its palette in another order: entry i of the game
// is entry order[i] of the map.
maps::Picture reordered(const maps::Picture& pic, const std::vector<int>& order) {
    maps::Picture out = pic;
    for (auto& p : out.pixels) p = std::uint8_t(order[p]);
    return out;
}
std::vector<Rgb> reordered(const std::vector<Rgb>& colours, const std::vector<int>& order) {
    std::vector<Rgb> out(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) out[std::size_t(order[i])] = colours[i];
    return out;
}

// Entry i goes to (i * 17 + 5) mod 52: the sea ends up at 5.
std::vector<int> shuffle_order() {
    std::vector<int> order(GAME_COLOURS);
    for (int i = 0; i < GAME_COLOURS; ++i) order[std::size_t(i)] = (i * 17 + 5) % GAME_COLOURS;
    return order;
}

struct GamePalette : testing::Test {
    static void SetUpTestSuite() {
        map_ = new maps::Picture(game_order_map());
        want_ = new Expected(reference_pack(*map_));
    }
    static void TearDownTestSuite() {
        delete map_;
        delete want_;
    }
    // Packs `map` in `dir` with --palette `palette` and checks the pair is
    // the game-order map's.
    static void expect_game_pair(const TempDir& dir, const std::string& map, const std::string& palette) {
        TempDir out;
        const RunResult r = pack_in(out.path(), {"--palette", dir / palette, dir / map});
        ASSERT_EQ(r.exit_status, SUCCESS) << palette << ": " << r.err;
        EXPECT_EQ(r.out, success_transcript(dir / map, want_->texture_lines));
        EXPECT_EQ(maps::read_file(out / "topmapt.dat"), want_->textures) << palette;
        EXPECT_EQ(maps::read_file(out / "topmapl.dat"), want_->lookup) << palette;
    }
    static maps::Picture* map_;
    static Expected* want_;
};
maps::Picture* GamePalette::map_ = nullptr;
Expected* GamePalette::want_ = nullptr;

TEST_F(GamePalette, EveryPaletteKindRenumbersAReorderedMap) {
    TempDir dir;
    const std::vector<Rgb> game = game_colours();
    const std::vector<int> order = shuffle_order();
    maps::write_file(dir / "reordered.bmp", bmp_with(reordered(*map_, order), reordered(game, order)));
    maps::write_file(dir / "reordered.png", png_with(reordered(*map_, order), reordered(game, order)));
    maps::write_file(dir / "game.pal", bytes_of(jasc(game)));
    maps::write_file(dir / "riff.pal", riff(game));
    maps::write_file(dir / "game.gpl", bytes_of(gimp(game)));
    maps::write_file(dir / "game.act", act(game, false));
    maps::write_file(dir / "counted.act", act(game, true));
    maps::write_file(dir / "game.hex", bytes_of(hex(game, false)));
    maps::write_file(dir / "game.txt", bytes_of(hex(game, true)));
    // Pictures as palettes: the map itself in game order, and a small one.
    maps::write_file(dir / "game-map.bmp", bmp_with(*map_, game));
    maps::write_file(dir / "swatch.png", png_with(maps::Picture(13, 4), game));
    for (const char* palette :
         {"game.pal", "riff.pal", "game.gpl", "game.act", "counted.act", "game.hex", "game.txt", "game-map.bmp", "swatch.png"}) {
        expect_game_pair(dir, "reordered.bmp", palette);
    }
    expect_game_pair(dir, "reordered.png", "game.hex");
    // Without it, the reordered map is packed as its indices say.
    TempDir plain;
    ASSERT_EQ(pack_in(plain.path(), {dir / "reordered.png"}).exit_status, FAILURE);
}

TEST_F(GamePalette, MapsThePaintToolsReorderedComeBack) {
    IMAGEMAGICK_OR_SKIP(im);
    TempDir dir;
    maps::write_file(dir / "game.png", png_with(*map_, game_colours()));
    maps::write_file(dir / "game.hex", bytes_of(hex(game_colours(), false)));
    ASSERT_EQ(shell(dir.path(), im + " game.png -type Palette PNG8:im.png").exit_status, 0);
    ASSERT_EQ(shell(dir.path(), im + " game.png -type Palette -compress None BMP3:im.bmp").exit_status, 0);
    expect_game_pair(dir, "im.png", "game.png");
    expect_game_pair(dir, "im.png", "game.hex");
    expect_game_pair(dir, "im.bmp", "game.png");
    if (shell(dir.path(), "command -v pngquant").exit_status != 0) GTEST_SKIP() << "pngquant is not installed (apt-get install pngquant)";
    ASSERT_EQ(shell(dir.path(), "pngquant --speed 1 --output pq.png 256 game.png").exit_status, 0);
    expect_game_pair(dir, "pq.png", "game.png");
    expect_game_pair(dir, "pq.png", "game.hex");
}

TEST_F(GamePalette, AMapAlreadyInGameOrderGivesTheSameFilesAndSaysNothing) {
    TempDir dir;
    // The palette file may hold more colours than the map uses.
    std::vector<Rgb> more = game_colours();
    more.push_back({1, 1, 1});
    maps::write_file(dir / "map.bmp", bmp_with(*map_, game_colours()));
    maps::write_file(dir / "game.gpl", bytes_of(gimp(more)));
    TempDir out;
    const RunResult r = pack_in(out.path(), {"--palette", dir / "game.gpl", dir / "map.bmp"});
    ASSERT_EQ(r.exit_status, SUCCESS) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(maps::read_file(out / "topmapt.dat"), want_->textures);
    EXPECT_EQ(maps::read_file(out / "topmapl.dat"), want_->lookup);
}

TEST_F(GamePalette, RenumberingIsSaidOnStandardErrorAfterTheTranscript) {
    TempDir dir;
    const std::vector<int> order = shuffle_order();
    maps::write_file(dir / "map.bmp", bmp_with(reordered(*map_, order), reordered(game_colours(), order)));
    maps::write_file(dir / "game.hex", bytes_of(hex(game_colours(), false)));
    RunOptions joined;
    joined.join_streams = true;
    const RunResult r = pack_in(dir.path(), {"--palette", "game.hex", "map.bmp"}, joined);
    ASSERT_EQ(r.exit_status, SUCCESS);
    const std::string note = "topmap-pack: map.bmp: renumbered 52 colours to their indices in the game palette game.hex\n";
    EXPECT_EQ(r.out, success_transcript("map.bmp", want_->texture_lines) + note);
}

TEST_F(GamePalette, TransparentEntriesAndTheGameEntryZeroColourAreEmpty) {
    // The map's sea is entry 5 and a magenta mask (transparent) entry 9:
    // both are empty; the rest is in game order.
    TempDir dir;
    std::vector<Rgb> colours = game_colours();
    colours[5] = colours[0];
    colours[9] = {255, 0, 255};
    maps::Picture pic = *map_;
    for (auto& p : pic.pixels) p = p == 5 || p == 9 ? 0 : p;
    // The mask covers a few tiles that would otherwise hold content.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) pic.at(x, 2000 + y) = 9;
    }
    maps::Picture painted = pic;
    for (auto& p : painted.pixels) p = p == 0 ? 5 : p;
    for (auto& p : pic.pixels) p = p == 9 ? 0 : p;
    const Expected want = reference_pack(pic);
    colours[0] = {1, 2, 3};  // the map's own entry 0 is some other, unused colour
    maps::write_file(dir / "map.png", png_with(painted, colours, {9}));
    maps::write_file(dir / "game.pal", bytes_of(jasc(game_colours())));
    const RunResult r = pack_in(dir.path(), {"--palette", "game.pal", "map.png"});
    ASSERT_EQ(r.exit_status, SUCCESS) << r.err;
    EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), want.textures);
    EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), want.lookup);
}

// Entry 0 stays, every other entry is renumbered: (i * 19 + 5) mod 51 + 1.
std::vector<int> order_keeping_zero() {
    std::vector<int> order(GAME_COLOURS, 0);
    for (int i = 1; i < GAME_COLOURS; ++i) order[std::size_t(i)] = (i * 19 + 5) % (GAME_COLOURS - 1) + 1;
    return order;
}

// `text` with each `from` made `to`: the lines of a run on a map of
// another name.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::string without_renumbered_note(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string line = err.substr(start, end - start);
        if (line.find(": renumbered ") == std::string::npos) kept += line;
        start = end;
    }
    return kept;
}

// However the table sends entries to 0 (entry 0 alone: only the tiles with
// pixels are renumbered; a transparent entry too, or the empty colour
// elsewhere: every band is compared with it first), on either path, with
// each option that reads the renumbered pixels: the run gives what the map
// in game order gives.
TEST_F(GamePalette, EveryKindOfTableOnEveryPathGivesTheGameOrderRun) {
    TempDir dir;
    const std::vector<Rgb> game = game_colours();
    maps::write_file(dir / "game.hex", bytes_of(hex(game, false)));
    // The transparent entry (52, past the game's) covers two tiles whole and
    // shares others with content; the game order map has 0 there.
    maps::Picture masked = *map_;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) masked.at(1024 + x, 512 + y) = 52;
    }
    for (int y = 0; y < maps::SIZE; y += 7) masked.at((y * 13) % maps::SIZE, y) = 52;
    maps::Picture masked_game = masked;
    for (auto& p : masked_game.pixels) p = p == 52 ? 0 : p;
    std::vector<Rgb> with_mask = game;
    with_mask.push_back({255, 0, 255});
    const std::vector<int> keep = order_keeping_zero(), moved = shuffle_order();
    std::vector<int> keep_mask = keep;
    keep_mask.push_back(52);
    maps::write_file(dir / "keep.bmp", bmp_with(reordered(*map_, keep), reordered(game, keep)));
    maps::write_file(dir / "keep.png", png_with(reordered(*map_, keep), reordered(game, keep)));
    maps::write_file(dir / "moved.bmp", bmp_with(reordered(*map_, moved), reordered(game, moved)));
    maps::write_file(dir / "masked.png", png_with(reordered(masked, keep_mask), reordered(with_mask, keep_mask), {52}));
    maps::write_file(dir / "game.bmp", bmp_with(*map_, game));
    maps::write_file(dir / "masked-game.bmp", bmp_with(masked_game, game));
    const struct {
        const char* map;
        const char* game_order;  // the same map in game order, which --palette leaves as it is
    } maps_[] = {
        {"keep.bmp", "game.bmp"},
        {"keep.png", "game.bmp"},
        {"moved.bmp", "game.bmp"},
        {"masked.png", "masked-game.bmp"},
    };
    const std::vector<std::vector<std::string>> options = {
        {}, {"--share-identical-tiles"}, {"--usage-map", "usage.png"}};
    for (const auto& m : maps_) {
        for (const auto& option : options) {
            TempDir want_dir;
            std::vector<std::string> args = option;
            args.insert(args.end(), {"--palette", dir / "game.hex"});
            std::vector<std::string> want_args = args;
            want_args.push_back(dir / m.game_order);
            const RunResult want = pack_in(want_dir.path(), want_args);
            ASSERT_EQ(want.exit_status, SUCCESS) << want.err;
            ASSERT_EQ(want.err, "");  // nothing renumbered
            for (const char* flags : {"", "TOPMAP_TEST_FLAGS=no-avx2"}) {
                SCOPED_TRACE(std::string(m.map) + " " + (option.empty() ? "" : option[0]) + " " + flags);
                TempDir out;
                RunOptions o;
                if (*flags) o.env.push_back(flags);
                std::vector<std::string> got_args = args;
                got_args.push_back(dir / m.map);
                const RunResult got = pack_in(out.path(), got_args, o);
                ASSERT_EQ(got.exit_status, SUCCESS) << got.err;
                EXPECT_EQ(got.out, renamed(want.out, dir / m.game_order, dir / m.map));
                EXPECT_NE(got.err.find(": renumbered "), std::string::npos) << got.err;
                EXPECT_EQ(without_renumbered_note(got.err), "");
                std::vector<std::string> files = {"topmapt.dat", "topmapl.dat"};
                if (!option.empty() && option[0] == "--usage-map") files.push_back("usage.png");
                for (const std::string& file : files) {
                    EXPECT_EQ(maps::read_file(out / file), maps::read_file(want_dir / file)) << file;
                }
            }
        }
    }
}

// A map that overflows, read again for its report (a BMP) or counted on
// its one pass (a PNG), with and without sharing and the usage map: the
// same lines and picture as the map in game order.
TEST_F(GamePalette, AnOverflowReportsAsTheGameOrderMapDoes) {
    TempDir dir;
    const std::vector<Rgb> game = game_colours();
    maps::write_file(dir / "game.hex", bytes_of(hex(game, false)));
    // Every tile holds pixels, most of them different.
    maps::Picture busy = *map_;
    for (int ty = 0; ty < maps::GRID; ++ty) {
        for (int tx = 0; tx < maps::GRID; ++tx) {
            busy.at(tx * maps::TILE + tx % maps::TILE, ty * maps::TILE + ty % maps::TILE) =
                std::uint8_t((tx * 7 + ty) % (GAME_COLOURS - 1) + 1);
        }
    }
    const std::vector<int> keep = order_keeping_zero();
    maps::write_file(dir / "busy.bmp", bmp_with(reordered(busy, keep), reordered(game, keep)));
    maps::write_file(dir / "busy.png", png_with(reordered(busy, keep), reordered(game, keep)));
    maps::write_file(dir / "game.bmp", bmp_with(busy, game));
    const std::vector<std::vector<std::string>> options = {
        {}, {"--share-identical-tiles"}, {"--usage-map", "usage.png"}};
    for (const auto& option : options) {
        std::vector<std::string> args = option;
        args.insert(args.end(), {"--palette", dir / "game.hex"});
        TempDir want_dir;
        std::vector<std::string> want_args = args;
        want_args.push_back(dir / "game.bmp");
        const RunResult want = pack_in(want_dir.path(), want_args);
        ASSERT_EQ(want.exit_status, FAILURE);
        for (const char* map : {"busy.bmp", "busy.png"}) {
            for (const char* flags : {"", "TOPMAP_TEST_FLAGS=no-avx2"}) {
                SCOPED_TRACE(std::string(map) + " " + (option.empty() ? "" : option[0]) + " " + flags);
                TempDir out;
                RunOptions o;
                if (*flags) o.env.push_back(flags);
                std::vector<std::string> got_args = args;
                got_args.push_back(dir / map);
                const RunResult got = pack_in(out.path(), got_args, o);
                EXPECT_EQ(got.exit_status, FAILURE);
                EXPECT_EQ(got.out, renamed(want.out, dir / "game.bmp", dir / map));
                EXPECT_EQ(without_renumbered_note(got.err), renamed(want.err, dir / "game.bmp", dir / map));
                if (!option.empty() && option[0] == "--usage-map") {
                    EXPECT_EQ(maps::read_file(out / "usage.png"), maps::read_file(want_dir / "usage.png"));
                }
            }
        }
    }
}

TEST_F(GamePalette, AColourTheGameLacksFailsAndKeepsTheEarlierPair) {
    TempDir dir;
    std::vector<Rgb> colours = game_colours();
    colours[7] = {1, 2, 3};
    maps::Picture pic = *map_;
    pic.at(4095, 4095) = 60;  // past the map's palette
    maps::write_file(dir / "game.hex", bytes_of(hex(game_colours(), false)));
    for (const char* name : {"map.bmp", "map.png"}) {
        maps::write_file(dir / name, std::string(name) == "map.bmp" ? bmp_with(pic, colours) : png_with(pic, colours));
        maps::write_file(dir / "topmapt.dat", bytes_of("earlier textures"));
        maps::write_file(dir / "topmapl.dat", bytes_of("earlier lookup"));
        const RunResult r = pack_in(dir.path(), {"--palette", "game.hex", name});
        EXPECT_EQ(r.exit_status, FAILURE) << name;
        EXPECT_EQ(r.out, transcript_through(name, 5) + "Fail\n");
        std::size_t sevens = 0;
        int first_x = -1, first_y = -1;
        for (int y = 0; y < maps::SIZE && first_x < 0; ++y) {
            for (int x = 0; x < maps::SIZE; ++x) {
                if (pic.at(x, y) == 7) {
                    first_x = x;
                    first_y = y;
                    break;
                }
            }
        }
        sevens = std::size_t(std::count(pic.pixels.begin(), pic.pixels.end(), 7));
        EXPECT_EQ(r.err, std::string("topmap-pack: ") + name +
                             ": 2 colours of the map are not in the game palette game.hex (colours must match exactly):\n"
                             "topmap-pack:   map entry 7 (1,2,3): " + std::to_string(sevens) + " pixels, one at x " +
                             std::to_string(first_x) + ", y " + std::to_string(first_y) +
                             "\ntopmap-pack:   map entry 60 (past the map's palette): 1 pixel, one at x 4095, y 4095\n");
        EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), bytes_of("earlier textures"));
        EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), bytes_of("earlier lookup"));
    }
}

TEST_F(GamePalette, UnpackTakesTheSamePaletteFilesAndPictures) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", bmp_with(*map_, game_colours()));
    maps::write_file(dir / "game.pal", bytes_of(jasc(game_colours())));
    maps::write_file(dir / "game.png", png_with(maps::Picture(8, 8), game_colours()));
    ASSERT_EQ(pack_in(dir.path(), {"map.bmp"}).exit_status, SUCCESS);
    for (const char* palette : {"game.pal", "game.png", "map.bmp"}) {
        const RunResult r = run_program(UNPACK_EXE, {"--palette", palette, "rebuilt.png"}, in_dir(dir.path()));
        ASSERT_EQ(r.exit_status, SUCCESS) << palette << ": " << r.err;
        // Its colours are the game's: packed with the game palette, nothing
        // is renumbered and the pair is the same.
        TempDir out;
        const RunResult again = pack_in(out.path(), {"--palette", dir / "game.pal", dir / "rebuilt.png"});
        ASSERT_EQ(again.exit_status, SUCCESS) << palette << ": " << again.err;
        EXPECT_EQ(again.err, "") << palette;
        EXPECT_EQ(maps::read_file(out / "topmapt.dat"), want_->textures) << palette;
        EXPECT_EQ(maps::read_file(out / "topmapl.dat"), want_->lookup) << palette;
    }
}

// Sharing lets a map fit whose empty colour fills it as a flat non-zero
// entry: the run succeeds and says which entry that is, after the
// transcript; with less than half the grid, or without sharing, nothing.
TEST(FlatColourWarning, ARunThatFitsThroughSharingNamesTheEntry) {
    TempDir dir;
    maps::Picture pic;
    for (auto& p : pic.pixels) p = 7;
    for (int x = 0; x < 300; ++x) pic.at(x, x) = 3;
    maps::write_file(dir / "map.bmp", maps::encode_bmp(pic));
    RunOptions joined;
    joined.join_streams = true;
    const RunResult r = pack_in(dir.path(), {"--share-identical-tiles", "map.bmp"}, joined);
    ASSERT_EQ(r.exit_status, SUCCESS) << r.out;
    const auto pal = maps::sample_palette();
    const std::string colour = "(" + std::to_string(pal[7 * 4 + 2]) + "," + std::to_string(pal[7 * 4 + 1]) + "," +
                               std::to_string(pal[7 * 4]) + ")";
    EXPECT_EQ(r.out, success_transcript("map.bmp", reference_pack(pic, true).texture_lines) + "topmap-pack: palette entry 7 " +
                         colour + " fills 16374 of the 16384 cells, all sharing one flat texture; if it is meant to be "
                         "empty, move it to entry 0, or give the game's palette with --palette FILE (see README)\n");
    // A map that is mostly empty (entry 0) is what maps are: no word.
    for (auto& p : pic.pixels) p = p == 7 ? 0 : p;
    maps::write_file(dir / "map.bmp", maps::encode_bmp(pic));
    const RunResult quiet = pack_in(dir.path(), {"--share-identical-tiles", "map.bmp"});
    EXPECT_EQ(quiet.exit_status, SUCCESS);
    EXPECT_EQ(quiet.err, "");
}

// ---- The conversion lines a refusal prints, run as printed

// The lines of standard error that begin with `prefix`, without it.
std::string lines_after(const std::string& err, const std::string& prefix) {
    std::string out;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) out += line.substr(prefix.size()) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

TEST(PrintedAdvice, EveryPictureInColourConvertsWithThePrintedLines) {
    PILLOW_OR_SKIP(python);
    TempDir dir;
    // A sea with a few islands, and the same as RGBA (the sea transparent),
    // grey with alpha, 16-bit grey, JPEG and WebP; the game palette as a
    // picture and as a .hex file.
    const std::string make =
        "from PIL import Image, ImageDraw\n"
        "im = Image.new('RGB', (4096, 4096), (30, 90, 170))\n"
        "d = ImageDraw.Draw(im)\n"
        "for i in range(40):\n"
        "    d.rectangle((i * 97 % 4000, i * 53 % 4000, i * 97 % 4000 + 60, i * 53 % 4000 + 60), fill=(i * 50 % 256, 200, i * 30 % 256))\n"
        "im.save('rgb.png'); im.save('photo.jpg', quality=95); im.save('pic.webp', lossless=True)\n"
        "grey = im.convert('L')\n"
        "sea = grey.getpixel((0, 0))\n"
        "mask = grey.point(lambda v: 0 if v == sea else 255)\n"
        "rgba = im.convert('RGBA'); rgba.putalpha(mask); rgba.save('rgba.png')\n"
        "la = grey.convert('LA'); la.putalpha(mask); la.save('greyalpha.png')\n"
        "grey.convert('I').point(lambda v: v * 257).save('grey16.png')\n"
        "pal = sorted(set(im.getdata()), key=lambda c: c != (30, 90, 170))\n"
        "game = Image.new('P', (8, 8)); game.putpalette([v for c in pal for v in c]); game.save('game.png')\n"
        "open('game.hex', 'w').write(''.join('%02x%02x%02x\\n' % c for c in pal))\n";
    ASSERT_EQ(run_python(dir, python, make).exit_status, 0);
    const std::string im = imagemagick();
    const std::vector<std::vector<std::string>> ways = {{}, {"--palette", "game.hex"}, {"--palette", "game.png"}};
    for (const char* picture : {"rgb.png", "photo.jpg", "pic.webp", "rgba.png", "greyalpha.png", "grey16.png"}) {
        for (const auto& way : ways) {
            std::vector<std::string> args = way;
            args.push_back(picture);
            const std::string what = std::string(picture) + (way.empty() ? "" : ", " + way[1]);
            const RunResult refused = pack_in(dir.path(), args);
            ASSERT_EQ(refused.exit_status, FAILURE) << what;
            // Pillow's lines, pasted into Python.
            write_text(dir / "map.png", "");
            write_text(dir / "lines.py", lines_after(refused.err, "topmap-pack:     "));
            ASSERT_EQ(shell(dir.path(), "rm map.png && " + python + " lines.py").exit_status, 0) << what << refused.err;
            args.back() = "map.png";
            const RunResult pillow = pack_in(dir.path(), args);
            EXPECT_EQ(pillow.exit_status, SUCCESS) << what << ": " << pillow.err;
            // ImageMagick's line, where it maps onto the game palette.
            const std::string line = lines_after(refused.err, "topmap-pack:   ImageMagick: ");
            if (way.empty() || im.empty()) continue;
            EXPECT_EQ(line.empty(), way[1] == "game.hex") << what;
            if (line.empty()) continue;
            ASSERT_EQ(shell(dir.path(), "rm map.png && " + line).exit_status, 0) << line;
            const RunResult magick = pack_in(dir.path(), args);
            EXPECT_EQ(magick.exit_status, SUCCESS) << what << ": " << magick.err;
        }
    }
}

TEST(PrintedAdvice, WindowsLinesAreForCmdAndWindowsPython) {
    topmap::GamePaletteAdvice game{"C:\\games\\palette.png", true, {}};
    const auto lines = topmap::conversion_recipes("C:\\maps\\my map.png", topmap::PictureColours::rgba, true, &game);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("  ImageMagick: magick \"C:\\maps\\my map.png\" +dither -remap \"C:\\games\\palette.png\" PNG8:map.png\n"),
              std::string::npos) << all;
    EXPECT_NE(all.find("pal = Image.open(r\"C:\\games\\palette.png\")"), std::string::npos) << all;
    EXPECT_NE(all.find("im = Image.open(r\"C:\\maps\\my map.png\").convert('RGBA')"), std::string::npos) << all;
    EXPECT_NE(all.find("py -m pip install Pillow"), std::string::npos) << all;
    EXPECT_EQ(all.find("convert '"), std::string::npos) << all;
    // On Linux a quote in the name stays one in the shell and in Python.
    const auto posix = topmap::conversion_recipes("it's.png", topmap::PictureColours::rgb, false);
    std::string linux_lines;
    for (const auto& l : posix) linux_lines += l + "\n";
    EXPECT_NE(linux_lines.find("convert 'it'\\''s.png' +dither"), std::string::npos) << linux_lines;
    EXPECT_NE(linux_lines.find("Image.open('it\\'s.png')"), std::string::npos) << linux_lines;
}

TEST(GamePaletteUsage, AFileThatIsNoGamePaletteIsRefusedBeforeTheMapIsOpened) {
    TempDir dir;
    maps::write_file(dir / "one.pal", bytes_of(jasc({{1, 2, 3}})));
    maps::write_file(dir / "notes.txt", bytes_of("buy milk\n"));
    maps::write_file(dir / "grey.png", png_builder::encode(maps::Picture(4, 4), {8, 0}));
    auto rgb = png_builder::chunks_for(maps::Picture(4, 4), {});
    rgb[png_builder::find(rgb, "IHDR")].data[9] = 2;
    maps::write_file(dir / "rgb.png", png_builder::join(rgb));
    maps::write_file(dir / "tiny.bmp", bytes_of("BM"));
    const struct {
        const char* file;
        std::string reason;
    } cases[] = {
        {"one.pal", "one.pal: a JASC-PAL palette of 1 entry; a game palette has 2 to 256"},
        {"notes.txt",
         "notes.txt: neither a palette file (JASC-PAL, RIFF PAL, GIMP, .act, .hex, Paint.NET) nor a picture with a "
         "colour table: text whose first line is 'buy milk'"},
        {"tiny.bmp", "tiny.bmp: not a BMP file: too short"},
        {"rgb.png", "rgb.png: an RGB PNG, which has no colour table"},
        {"missing.pal", std::string("missing.pal: ") + std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        const RunResult r = pack_in(dir.path(), {"--palette", c.file, "map.bmp"});
        EXPECT_EQ(r.exit_status, 2) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, "topmap-pack: " + c.reason + "\nUsage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n");
    }
    // A greyscale PNG lends its grey levels.
    maps::write_file(dir / "map.bmp", bmp_with(maps::Picture(), game_colours()));
    const RunResult grey = pack_in(dir.path(), {"--palette", "grey.png", "map.bmp"});
    EXPECT_EQ(grey.exit_status, FAILURE) << grey.err;  // the sea (20,80,160) is no grey
}

}  // namespace
