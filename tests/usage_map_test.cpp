// Seeing the result: the usage map (each tile's use, told by the packer
// whichever way it works, and drawn so that the uses can be told apart),
// the dry run, the quiet run and the summary line on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <zlib.h>

#include "input/png_decoder.h"
#include "output/png_encoder.h"
#include "output/usage_map.h"
#include "pack_run.h"
#include "read_back.h"
#include "test_flags.h"
#include "packing/packer.h"

using namespace testing_support;
using namespace topmap;

namespace {

namespace fs = std::filesystem;

constexpr std::ptrdiff_t DOWN = static_cast<std::ptrdiff_t>(MAP_ROW_BYTES);

// --- each tile's use, from the packer -----------------------------------------

// A map that overflows with and without sharing: in reading order, two
// tiles of every three up to tile 6300 hold pixels (4200 of them), every
// 97th a repeat of tile 0, the others different; near the end two more
// tiles, the same as each other and new.
constexpr int REPEAT = -1;
int content_of(int tile) {
    if (tile == TILE_COUNT - 4 || tile == TILE_COUNT - 1) return 100000;
    if (tile >= 6300 || tile % 3 == 2) return 0;  // empty
    return tile % 97 == 5 ? REPEAT : tile + 1;
}

maps::Picture overflowing_picture() {
    maps::Picture pic;
    for (int tile = 0; tile < TILE_COUNT; ++tile) {
        int id = content_of(tile);
        if (id == 0) continue;
        if (id == REPEAT) id = content_of(0);
        const int x = (tile % TILES_PER_SIDE) * TILE_SIZE, y = (tile / TILES_PER_SIDE) * TILE_SIZE;
        pic.at(x + id % TILE_SIZE, y + (id / TILE_SIZE) % TILE_SIZE) = static_cast<std::uint8_t>(1 + id / TILE_BYTES);
    }
    return pic;
}

// What each tile becomes, worked out from the contents alone.
std::vector<TileUse> expected_uses(bool sharing) {
    std::vector<TileUse> uses(TILE_COUNT, TileUse::empty);
    std::map<int, int> texture_of;
    int next = 0;
    for (int tile = 0; tile < TILE_COUNT; ++tile) {
        int id = content_of(tile);
        if (id == 0) continue;
        if (id == REPEAT) id = content_of(0);
        const bool seen = sharing && texture_of.count(id) > 0;
        const int texture = seen ? texture_of[id] : next++;
        if (!seen) texture_of[id] = texture;
        uses[std::size_t(tile)] = texture >= TEXTURE_CAPACITY ? TileUse::beyond
                                  : seen                       ? TileUse::shared
                                                               : TileUse::within;
    }
    return uses;
}

TEST(UsageMapStage, ThePackerTellsEveryTilesUseWhicheverWayItWorks) {
    const maps::Picture pic = overflowing_picture();
    TempDir dir;
    for (const bool sharing : {false, true}) {
        const std::vector<TileUse> expected = expected_uses(sharing);
        ASSERT_EQ(std::count(expected.begin(), expected.end(), TileUse::shared) > 0, sharing);
        ASSERT_GT(std::count(expected.begin(), expected.end(), TileUse::beyond), 50);
        for (const bool staged : {false, true}) {
            SCOPED_TRACE(std::string(sharing ? "sharing, " : "") + (staged ? "staged, bottom band first" : "direct"));
            const NewFile out(dir / (std::to_string(sharing) + std::to_string(staged)));
            ASSERT_NE(out.file, NO_FILE);
            Packer p(pick_row_or(), sharing);
            ASSERT_TRUE(p.allocate(staged ? NO_FILE : out.file));
            p.keep_every_tile();
            for (int i = 0; i < TILES_PER_SIDE; ++i) {
                const int band = staged ? TILES_PER_SIDE - 1 - i : i;
                ASSERT_TRUE(p.wants_more()) << "band " << band;
                p.take_band(band, pic.pixels.data() + std::size_t(band) * BAND_BYTES, DOWN);
            }
            p.finish();
            // The transcript's lines are as without the usage map: up to the
            // first texture beyond the sheet.
            EXPECT_EQ(p.numbered(), TEXTURE_CAPACITY + 1);
            int mismatches = 0;
            for (int tile = 0; tile < TILE_COUNT && mismatches < 5; ++tile) {
                if (p.use_of(tile) != expected[std::size_t(tile)]) {
                    ADD_FAILURE() << "tile " << tile << ": " << int(p.use_of(tile)) << " instead of "
                                  << int(expected[std::size_t(tile)]);
                    ++mismatches;
                }
            }
        }
    }
}

// --- how the uses are drawn ---------------------------------------------------

constexpr std::uint32_t EMPTY_DARK = 0x181818, EMPTY_LIGHT = 0x404040, SHARED = 0x0096FF, BEYOND = 0xFF00FF,
                        GRID = 0xFFD200;

// Whether a map's colour is drawn as `c`: as it is, or, where the map
// leaves no entry free for the marks, as one of the nearest.
bool drawn_as(std::uint32_t c, std::uint32_t colour) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int(c >> shift & 0xFF) - int(colour >> shift & 0xFF)) > 2) return false;
    }
    return true;
}

// What the cell of tile (col, row) shows, told from its pixels alone.
enum class Seen { empty, within, shared, beyond, unclear };
Seen seen_at(const PngPicture& png, int col, int row, std::uint32_t content) {
    bool checker = true, plain = true, framed = true, hatched = true;
    for (int y = 0; y < USAGE_TILE; ++y) {
        for (int x = 0; x < USAGE_TILE; ++x) {
            const int px = col * USAGE_TILE + x, py = row * USAGE_TILE + y;
            if (px % (GRID_TILES * USAGE_TILE) == 0 || py % (GRID_TILES * USAGE_TILE) == 0) continue;  // the grid
            const std::uint32_t c = png.rgb(px, py);
            const bool edge = x == 0 || y == 0 || x == USAGE_TILE - 1 || y == USAGE_TILE - 1;
            checker = checker && c == ((x + y) % 2 == 0 ? EMPTY_DARK : EMPTY_LIGHT);
            const bool marked_shared = edge, marked_beyond = edge || (x + y) % 4 == 0;
            plain = plain && drawn_as(c, content);
            framed = framed && (marked_shared ? c == SHARED : drawn_as(c, content));
            hatched = hatched && (marked_beyond ? c == BEYOND : drawn_as(c, content));
        }
    }
    return checker ? Seen::empty : plain ? Seen::within : framed ? Seen::shared : hatched ? Seen::beyond : Seen::unclear;
}

Seen seen_for(TileUse use) {
    switch (use) {
        case TileUse::empty: return Seen::empty;
        case TileUse::within: return Seen::within;
        case TileUse::shared: return Seen::shared;
        case TileUse::beyond: return Seen::beyond;
    }
    return Seen::unclear;
}

Palette palette_of(int entries) {
    Palette palette;
    palette.entries = entries;
    for (int i = 0; i < entries; ++i) {
        // Distinct colours, none of them a mark's; entry 3 and 200 twins.
        const int v = i == 200 ? 3 : i;
        palette.bgrx[i * 4 + 0] = static_cast<unsigned char>(v);
        palette.bgrx[i * 4 + 1] = static_cast<unsigned char>(255 - v);
        palette.bgrx[i * 4 + 2] = static_cast<unsigned char>(v / 2 + 1);
    }
    return palette;
}

std::uint32_t colour_of(const Palette& palette, int entry) {
    return std::uint32_t(palette.bgrx[entry * 4 + 2]) << 16 | std::uint32_t(palette.bgrx[entry * 4 + 1]) << 8 |
           palette.bgrx[entry * 4];
}

TEST(UsageMapStage, EachUseIsDrawnSoThatItCanBeToldApart) {
    // Every tile filled with one colour (its column's, from a palette of
    // `colours` entries), its use by its place; the grid lines are yellow.
    for (const int colours : {16, 256}) {
        SCOPED_TRACE(std::to_string(colours) + " colours used");
        const Palette palette = palette_of(colours);
        std::vector<unsigned char> band(BAND_BYTES);
        std::vector<TileUse> uses(TILE_COUNT);
        UsageMap usage;
        ASSERT_TRUE(usage.allocate());
        for (int row = 0; row < TILES_PER_SIDE; ++row) {
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                const TileUse use = TileUse((row + col) % 4);
                uses[std::size_t(row * TILES_PER_SIDE + col)] = use;
                const auto entry = static_cast<unsigned char>(use == TileUse::empty ? 0 : 1 + (col + row * 7) % (colours - 1));
                for (int y = 0; y < TILE_SIZE; ++y) std::memset(&band[std::size_t(y) * MAP_ROW_BYTES + std::size_t(col) * TILE_SIZE], entry, TILE_SIZE);
            }
            usage.take_band(row, band.data(), DOWN);
        }
        const UsageMap::Encoded file = usage.encode(uses, palette);
        const PngPicture png = read_png(std::vector<std::uint8_t>(file.data, file.data + file.size));
        ASSERT_EQ(png.problem, "");
        ASSERT_EQ(png.width, std::uint32_t(USAGE_SIZE));
        ASSERT_EQ(png.height, std::uint32_t(USAGE_SIZE));
        std::set<std::uint8_t> map_entries;
        for (int row = 0; row < TILES_PER_SIDE; ++row) {
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                const TileUse use = uses[std::size_t(row * TILES_PER_SIDE + col)];
                const int entry = use == TileUse::empty ? 0 : 1 + (col + row * 7) % (colours - 1);
                EXPECT_EQ(seen_at(png, col, row, colour_of(palette, entry)), seen_for(use)) << col << "," << row;
                if (use != TileUse::empty) map_entries.insert(png.index(col * USAGE_TILE + 3, row * USAGE_TILE + 3));
            }
        }
        // The grid, every 8 tiles, across the whole picture.
        for (int i = 0; i < USAGE_SIZE; i += 37) {
            EXPECT_EQ(png.rgb(i, 64), GRID);
            EXPECT_EQ(png.rgb(192, i), GRID);
        }
        // The marks are entries of their own: no map pixel uses them.
        // Tile (0, 0) is empty, (2, 0) shared, (3, 0) beyond; row 0 is a grid line.
        for (const int m : {png.index(1, 1), png.index(2, 1), png.index(2 * USAGE_TILE, 3), png.index(3 * USAGE_TILE, 3),
                            png.index(USAGE_TILE, 0)}) {
            EXPECT_EQ(map_entries.count(std::uint8_t(m)), 0u) << m;
        }
    }
}

// A band test's answers for the usage map to skip by, for one band.
struct TestedBand final : BandTiles {
    int band = -1;
    bool has_pixels[TILES_PER_SIDE] = {};
    const bool* tested_band(int b) const override { return b == band ? has_pixels : nullptr; }
};

TEST(UsageMapStage, TilesTheBandTestFoundEmptyAreNotSampled) {
    // Every tile holds pixels, each sample its own; the band test says
    // runs of tiles of every length are empty (in band 5 it has not
    // tested: all are sampled). The picture is that of the map with those
    // tiles cleared, even though their pixels are the entries the marks
    // would take. The portable sampling (made under the no-avx2 flag)
    // gives the same file.
    std::vector<unsigned char> band(BAND_BYTES), cleared(BAND_BYTES);
    std::vector<TileUse> uses(TILE_COUNT);
    TestedBand tested;
    UsageMap skipping, plain;
    set_test_flags("no-avx2");
    UsageMap portable;
    set_test_flags("");
    ASSERT_TRUE(skipping.allocate());
    ASSERT_TRUE(plain.allocate());
    ASSERT_TRUE(portable.allocate());
    skipping.skip_tiles_without_pixels(tested);
    portable.skip_tiles_without_pixels(tested);
    for (int row = 0; row < TILES_PER_SIDE; ++row) {
        tested.band = row == 5 ? -1 : row;
        for (int col = 0; col < TILES_PER_SIDE; ++col) {
            const bool has_pixels = row == 5 || (col + row) % 7 > col % 4;
            tested.has_pixels[col] = has_pixels;
            uses[std::size_t(row * TILES_PER_SIDE + col)] = has_pixels ? TileUse::within : TileUse::empty;
            for (int y = 0; y < TILE_SIZE; ++y) {
                for (int x = 0; x < TILE_SIZE; ++x) {
                    const std::size_t at = std::size_t(y) * MAP_ROW_BYTES + std::size_t(col) * TILE_SIZE + std::size_t(x);
                    band[at] = static_cast<unsigned char>(has_pixels ? 1 + (x + 3 * y + col + row) % 240 : 251 + x % 5);
                    cleared[at] = has_pixels ? band[at] : 0;
                }
            }
        }
        skipping.take_band(row, band.data(), DOWN);
        plain.take_band(row, cleared.data(), DOWN);
        portable.take_band(row, band.data(), DOWN);
    }
    const UsageMap::Encoded a = skipping.encode(uses, Palette{}), b = plain.encode(uses, Palette{});
    const UsageMap::Encoded c = portable.encode(uses, Palette{});
    EXPECT_TRUE(std::vector<unsigned char>(a.data, a.data + a.size) == std::vector<unsigned char>(b.data, b.data + b.size));
    EXPECT_TRUE(std::vector<unsigned char>(a.data, a.data + a.size) == std::vector<unsigned char>(c.data, c.data + c.size));
}

TEST(UsageMapStage, LineWriterPngHoldsTheRowsAsZlibReadsThem) {
    // Lines of 300 pixels, and three lines shorter than the encoder's
    // 8-byte distance.
    for (const auto [width, height] : {std::array<std::uint32_t, 2>{300, 250}, std::array<std::uint32_t, 2>{7, 3}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::vector<unsigned char> rows(std::size_t(width) * height);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i * 7 + i / width);
        std::vector<unsigned char> palette(256 * 4);
        for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<unsigned char>(i);
        std::vector<std::uint8_t> file(PngLineWriter::worst_bytes(width, height, 256));
        file.resize(encode_png_lines(width, height, rows.data(), palette, file.data()));
        // Chunk by chunk, each CRC checked; the image data through zlib,
        // which checks the Adler-32.
        std::vector<std::uint8_t> idat;
        std::size_t at = 8;
        while (at + 12 <= file.size()) {
            const std::size_t n = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 | std::size_t(file[at + 2]) << 8 | file[at + 3];
            const std::uint32_t crc = std::uint32_t(file[at + 8 + n]) << 24 | std::uint32_t(file[at + 9 + n]) << 16 |
                                      std::uint32_t(file[at + 10 + n]) << 8 | file[at + 11 + n];
            EXPECT_EQ(crc32(0, file.data() + at + 4, uInt(4 + n)), crc);
            if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + n));
            at += 12 + n;
        }
        EXPECT_EQ(at, file.size());
        std::vector<unsigned char> raw((width + 1) * height + 1);
        uLongf got = uLongf(raw.size());
        ASSERT_EQ(uncompress(raw.data(), &got, idat.data(), uLong(idat.size())), Z_OK);
        ASSERT_EQ(got, uLongf((width + 1) * height));
        for (std::uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(raw[y * (width + 1)], 0);
            EXPECT_EQ(0, std::memcmp(&raw[y * (width + 1) + 1], &rows[y * width], width)) << "row " << y;
        }
        const PngPicture png = read_png(file);
        EXPECT_EQ(png.problem, "");
        EXPECT_EQ(png.pixels, rows);
    }
}

// --- whole runs ---------------------------------------------------------------

const std::string SHARE = "--share-identical-tiles";

// A small map for whole runs: tile (1, 0) and (5, 2) the same, (3, 1)
// different, everything else empty.
maps::Picture few_tiles() {
    maps::Picture pic;
    for (const auto [col, row, colour] : {std::array{1, 0, 7}, std::array{5, 2, 7}, std::array{3, 1, 9}}) {
        for (int y = 0; y < TILE_SIZE; ++y)
            for (int x = 0; x < TILE_SIZE; ++x) pic.at(col * TILE_SIZE + x, row * TILE_SIZE + y) = std::uint8_t(colour);
    }
    return pic;
}

// What a directory holds, name by name, byte for byte.
std::map<std::string, std::vector<std::uint8_t>> contents(const std::string& dir) {
    std::map<std::string, std::vector<std::uint8_t>> all;
    for (const std::string& name : list_dir(dir)) all[name] = fs::is_directory(dir + "/" + name) ? std::vector<std::uint8_t>{} : maps::read_file(dir + "/" + name);
    return all;
}

TEST(UsageMapRun, ThePictureShowsTheUsesWhereTheMapPutsThem) {
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "sharing" : "not sharing");
        TempDir dir;
        maps::write_file(dir / "map.bmp", maps::encode_bmp(few_tiles()));
        std::vector<std::string> args = {"--usage-map", "usage.png", "map.bmp"};
        if (sharing) args.insert(args.begin(), SHARE);
        const RunResult r = pack_in(dir.path(), args);
        ASSERT_EQ(r.exit_status, SUCCESS) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"map.bmp", "topmapl.dat", "topmapt.dat", "usage.png"}));
        const PngPicture png = read_png(maps::read_file(dir / "usage.png"));
        ASSERT_EQ(png.problem, "");
        // The map's own colours: encode_bmp's palette.
        const auto colour = [palette = maps::sample_palette()](int entry) {
            const std::size_t e = std::size_t(entry) * 4;
            return std::uint32_t(palette[e + 2]) << 16 | std::uint32_t(palette[e + 1]) << 8 | palette[e];
        };
        EXPECT_EQ(seen_at(png, 1, 0, colour(7)), Seen::within);
        EXPECT_EQ(seen_at(png, 3, 1, colour(9)), Seen::within);
        EXPECT_EQ(seen_at(png, 5, 2, colour(7)), sharing ? Seen::shared : Seen::within);
        EXPECT_EQ(seen_at(png, 2, 0, 0), Seen::empty);
        EXPECT_EQ(seen_at(png, 127, 127, 0), Seen::empty);
    }
}

// With the game's palette the picture shows the renumbered map in the
// game's colours: the same colours the map was painted in, whatever their
// new indices.
TEST(UsageMapRun, ARenumberedMapIsDrawnInItsOwnColours) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", maps::encode_bmp(few_tiles()));
    // The game's palette: the map's, with entries 7 and 9 swapped.
    const std::vector<std::uint8_t> palette = maps::sample_palette();
    std::string hex;
    for (int entry = 0; entry < Palette::MAX_ENTRIES; ++entry) {
        const int from = entry == 7 ? 9 : entry == 9 ? 7 : entry;
        char line[8];
        std::snprintf(line, sizeof line, "%02x%02x%02x\n", palette[std::size_t(from) * 4 + 2],
                      palette[std::size_t(from) * 4 + 1], palette[std::size_t(from) * 4]);
        hex += line;
    }
    maps::write_file(dir / "game.hex", std::vector<std::uint8_t>(hex.begin(), hex.end()));
    const RunResult r = pack_in(dir.path(), {"--palette", "game.hex", "--usage-map", "usage.png", "map.bmp"});
    ASSERT_EQ(r.exit_status, SUCCESS) << r.err;
    const PngPicture png = read_png(maps::read_file(dir / "usage.png"));
    ASSERT_EQ(png.problem, "");
    const auto colour = [&palette](int entry) {
        const std::size_t e = std::size_t(entry) * 4;
        return std::uint32_t(palette[e + 2]) << 16 | std::uint32_t(palette[e + 1]) << 8 | palette[e];
    };
    EXPECT_EQ(seen_at(png, 1, 0, colour(7)), Seen::within);
    EXPECT_EQ(seen_at(png, 3, 1, colour(9)), Seen::within);
    EXPECT_EQ(seen_at(png, 2, 0, 0), Seen::empty);
}

TEST(UsageMapRun, AnOverflowWritesThePictureAloneAndKeepsTheEarlierPair) {
    // Every tile filled: 16384 textures (not shared, though all alike).
    maps::Picture busy;
    std::fill(busy.pixels.begin(), busy.pixels.end(), std::uint8_t(9));
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    ASSERT_EQ(pack_in(dir.path(), {"map.bmp"}).exit_status, SUCCESS);
    maps::write_file(dir / "busy.bmp", maps::encode_bmp(busy));
    const RunResult r = pack_in(dir.path(), {"--usage-map", "usage.png", "busy.bmp"});
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_NE(r.err.find("topmap-pack: usage.png shows which tiles are beyond the 4095 textures (hatched in magenta)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), sample_expected().textures);
    EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), sample_expected().lookup);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"busy.bmp", "map.bmp", "topmapl.dat", "topmapt.dat", "usage.png"}));
    const PngPicture png = read_png(maps::read_file(dir / "usage.png"));
    ASSERT_EQ(png.problem, "");
    // Textures 0 to 4094 are the first 32 grid rows less their last tile.
    const std::vector<std::uint8_t> palette = maps::sample_palette();
    const std::uint32_t nine = std::uint32_t(palette[9 * 4 + 2]) << 16 | std::uint32_t(palette[9 * 4 + 1]) << 8 | palette[9 * 4];
    const auto seen = [&](int tile) { return seen_at(png, tile % TILES_PER_SIDE, tile / TILES_PER_SIDE, nine); };
    for (const int tile : {0, 1000, TEXTURE_CAPACITY - 1}) EXPECT_EQ(seen(tile), Seen::within) << tile;
    for (const int tile : {TEXTURE_CAPACITY, 5000, TILE_COUNT - 1}) EXPECT_EQ(seen(tile), Seen::beyond) << tile;
}

TEST(UsageMapRun, APictureThatCannotBeWrittenFailsTheRunAndKeepsThePair) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    ASSERT_EQ(pack_in(dir.path(), {"map.bmp"}).exit_status, SUCCESS);
    const auto before = contents(dir.path());
    fs::create_directory(dir / "usage.png");
    RunOptions o = in_dir(dir.path());
    o.join_streams = true;
    const RunResult r = pack_in(dir.path(), {"-q", "--usage-map", "usage.png", "map.bmp"}, o);
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.out, transcript_through("map.bmp", 10) + "Fail\ntopmap-pack: usage.png: Is a directory\n");
    fs::remove(dir / "usage.png");
    EXPECT_EQ(contents(dir.path()), before);

    // The map itself, and names that are no PNG's, are refused before
    // anything is read.
    maps::write_file(dir / "map.png", {1, 2, 3});
    const RunResult same = pack_in(dir.path(), {"--usage-map", "./map.png", "map.png"}, o);
    EXPECT_EQ(same.exit_status, FAILURE);
    EXPECT_EQ(same.out, "topmap-pack: ./map.png: names the same file as the map (--usage-map)\n");
    for (const auto& args : {std::vector<std::string>{"--usage-map", "map.bmp", "map.bmp"},
                             std::vector<std::string>{"--usage-map=", "map.bmp"},
                             std::vector<std::string>{"map.bmp", "--usage-map"}}) {
        const RunResult r2 = pack_in(dir.path(), args, o);
        EXPECT_EQ(r2.exit_status, FAILURE);
        EXPECT_EQ(r2.out, "Enter filename of .bmp\ntopmap-pack: option '--usage-map' needs a file name ending in .png\n"
                          "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n");
    }
}

// --- the dry run ---------------------------------------------------------------

TEST(DryRun, LeavesTheFoldersAsTheyWereWithTheRightStatus) {
    maps::Picture busy;
    std::fill(busy.pixels.begin(), busy.pixels.end(), std::uint8_t(9));
    const struct {
        const char* name;
        std::vector<std::uint8_t> map;
        int status;
        int shared_status;  // with --share-identical-tiles: all of busy's tiles are alike
    } maps_to_try[] = {
        {"a map that fits", sample_bmp(), SUCCESS, SUCCESS},
        {"an overflow", maps::encode_bmp(busy), FAILURE, SUCCESS},
    };
    for (const auto& m : maps_to_try) {
        SCOPED_TRACE(m.name);
        // An earlier pair, in the current folder and in the one given.
        TempDir dir;
        maps::write_file(dir / "map.bmp", sample_bmp());
        fs::create_directory(dir / "out");
        ASSERT_EQ(pack_in(dir.path(), {"map.bmp"}).exit_status, SUCCESS);
        ASSERT_EQ(pack_in(dir.path(), {"-o", "out", "map.bmp"}).exit_status, SUCCESS);
        maps::write_file(dir / "try.bmp", m.map);
        const auto before = contents(dir.path());
        const auto before_out = contents(dir / "out");
        for (const auto& args : {std::vector<std::string>{"-n", "try.bmp"}, std::vector<std::string>{"--dry-run", "-o", "out", "try.bmp"},
                                 std::vector<std::string>{"-n", SHARE, "try.bmp"}}) {
            const RunResult r = pack_in(dir.path(), args);
            EXPECT_EQ(r.exit_status, args[1] == SHARE ? m.shared_status : m.status) << r.err;
            EXPECT_EQ(contents(dir.path()), before);
            EXPECT_EQ(contents(dir / "out"), before_out);
        }
        // From a pipe too, where the run would stage the textures.
        RunOptions from_pipe = in_dir(dir.path());
        from_pipe.use_stdin_pipe = true;
        from_pipe.stdin_pipe = m.map;
        EXPECT_EQ(pack_in(dir.path(), {"-n", "-"}, from_pipe).exit_status, m.status);
        EXPECT_EQ(contents(dir.path()), before);
        // Asked for the picture, a dry run writes that alone.
        const RunResult with_picture = pack_in(dir.path(), {"-n", "--usage-map", "usage.png", "try.bmp"});
        EXPECT_EQ(with_picture.exit_status, m.status);
        auto expected = before;
        expected["usage.png"] = maps::read_file(dir / "usage.png");
        EXPECT_EQ(contents(dir.path()), expected);
        EXPECT_EQ(read_png(expected["usage.png"]).problem, "");
    }
}

// --- quiet, and the summary line on a terminal -----------------------------------

// Runs `command` through a shell whose standard error is a pseudo-terminal
// (`script`); what the terminal showed, CR LF turned into LF.
RunResult on_a_terminal(const std::string& dir, const std::string& command) {
    RunResult r = run_program("/usr/bin/script", {"-qec", command, "/dev/null"}, in_dir(dir));
    std::string shown;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) shown += r.out[i];
    }
    r.out = shown;
    return r;
}

TEST(Summary, OnlyATerminalGetsItAndStandardOutputNeverChanges) {
    POSIX_ONLY("a pseudo-terminal through script(1)");
    if (!file_exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed (util-linux)";
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    fs::create_directory(dir / "game data");
    const std::string folder = fs::canonical(dir.path()).string();
    const std::string quiet = success_transcript("map.bmp", "");
    const std::string full = success_transcript("map.bmp", sample_expected().texture_lines);
    const struct {
        const char* name;
        std::string args;
        std::string out;
        std::string summary;
    } cases[] = {
        {"quiet", "-q map.bmp", quiet, "780 of the 4095 textures used (19.0%); topmapt.dat and topmapl.dat are in " + folder},
        {"every line", "map.bmp", full, "780 of the 4095 textures used (19.0%); topmapt.dat and topmapl.dat are in " + folder},
        {"sharing, into a folder", "-q --share-identical-tiles -o 'game data' map.bmp", quiet,
         "779 of the 4095 textures used (19.0%), 1 tile shares an earlier tile's texture; topmapt.dat and topmapl.dat "
         "are in " + folder + "/game data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard output into a file, standard error on the terminal.
        const RunResult apart = on_a_terminal(dir.path(), "'" + PACK_EXE + "' " + c.args + " > out.txt");
        EXPECT_EQ(apart.exit_status, SUCCESS);
        EXPECT_EQ(apart.out, "topmap-pack: " + c.summary + "\n");
        EXPECT_EQ(read_text(dir / "out.txt"), c.out);
        // Both on the terminal, as a user sees them: the summary last.
        const RunResult joined = on_a_terminal(dir.path(), "'" + PACK_EXE + "' " + c.args);
        EXPECT_EQ(joined.out, c.out + "topmap-pack: " + c.summary + "\n");
        // Without a terminal, standard error stays empty.
        const RunResult piped = run_program("/bin/sh", {"-c", "'" + PACK_EXE + "' " + c.args}, in_dir(dir.path()));
        EXPECT_EQ(piped.exit_status, SUCCESS);
        EXPECT_EQ(piped.out, c.out);
        EXPECT_EQ(piped.err, "");
    }
    // A failure on a terminal: its usual words, no summary.
    const RunResult failed = on_a_terminal(dir.path(), "'" + PACK_EXE + "' -q missing.bmp");
    EXPECT_EQ(failed.exit_status, FAILURE);
    EXPECT_EQ(failed.out, "Opening missing.bmp... Fail\ntopmap-pack: missing.bmp: No such file or directory\n");
}

}  // namespace
