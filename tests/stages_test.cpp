// The stages in-process, where a fault shows more directly than in a whole
// run: the header check on parsed headers, a decoder into a recording sink,
// the packer on synthetic bands, the hint's words, the transcript's bytes,
// and the output pair's commit and discard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bmp_header.h"
#include "input/bmp_reader.h"
#include "input/pixel_decoders.h"
#include "output/output_pair.h"
#include "packing/colour_count.h"
#include "packing/packer.h"
#include "packing/tile_set.h"
#include "pack_run.h"
#include "read_back.h"
#include "run/transcript.h"

using namespace testing_support;
using namespace topmap;

namespace {

// --- the header check ------------------------------------------------------

BitmapHeader standard_header() {
    std::vector<std::uint8_t> raw(BMP_HEADER_BYTES);
    encode_bitmap_header(raw.data(), MAP_SIZE, MAP_SIZE);
    return parse_bitmap_header(raw.data());
}

TEST(HeaderCheckStage, RefusesTheFirstWrongFieldWithItsValue) {
    struct Case {
        const char* name;
        void (*patch)(BitmapHeader&);
        const char* line;  // nullptr: accepted
    } cases[] = {
        {"standard", [](BitmapHeader&) {}, nullptr},
        {"top-down", [](BitmapHeader& h) { h.ImageHeight = -MAP_SIZE; }, nullptr},
        {"4 bits, RLE4", [](BitmapHeader& h) { h.BitsPerPixel = 4; h.Compression = 2; }, nullptr},
        {"1 bit", [](BitmapHeader& h) { h.BitsPerPixel = 1; }, nullptr},
        {"pixels right after the header", [](BitmapHeader& h) { h.bfOffBits = 54; }, nullptr},
        {"file type widened with its sign", [](BitmapHeader& h) { h.FileType = static_cast<std::int16_t>(0xD8FF); },
         "FileType wrong: 0x4d42!=ffffd8ff\n"},
        {"everything wrong, width shown first",
         [](BitmapHeader& h) { h.ImageWidth = h.ImageHeight = 2048; h.BitsPerPixel = 24; },
         "ImageWidth wrong: 4096!=2048\n"},
        {"top-down run lengths", [](BitmapHeader& h) { h.ImageHeight = -MAP_SIZE; h.Compression = 1; },
         "ImageHeight wrong: 4096!=-4096\n"},
        {"negative depth", [](BitmapHeader& h) { h.BitsPerPixel = -1; }, "BitsPerPixel wrong: 8!=-1\n"},
        {"RLE8 with 4 bits", [](BitmapHeader& h) { h.BitsPerPixel = 4; h.Compression = 1; }, "Compression wrong: 0!=1\n"},
        {"compression read signed", [](BitmapHeader& h) { h.Compression = 0xFFFFFFFF; }, "Compression wrong: 0!=-1\n"},
        {"pixels inside the header", [](BitmapHeader& h) { h.bfOffBits = 53; }, "PixelOffset wrong: 54>53\n"},
    };
    for (const Case& c : cases) {
        BitmapHeader h = standard_header();
        c.patch(h);
        const Status refused = check_bmp_header(h);
        if (c.line == nullptr) {
            EXPECT_FALSE(refused) << c.name << ": " << refused->line;
        } else {
            ASSERT_TRUE(refused) << c.name;
            EXPECT_EQ(refused->line, c.line) << c.name;
            EXPECT_TRUE(refused->reasons.empty()) << c.name;
        }
    }
}

// --- a decoder into a recording sink ---------------------------------------

// Every band as it came: its number and its pixels, top row first.
class RecordingSink final : public BandSink {
public:
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override {
        order.push_back(band);
        std::vector<unsigned char> rows;
        for (int y = 0; y < TILE_SIZE; ++y, top += stride) rows.insert(rows.end(), top, top + MAP_ROW_BYTES);
        pixels.push_back(std::move(rows));
    }
    std::vector<int> order;
    std::vector<std::vector<unsigned char>> pixels;
    unsigned char at(int x, int y) const {
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] == y / TILE_SIZE) return pixels[i][std::size_t(y % TILE_SIZE) * MAP_ROW_BYTES + std::size_t(x)];
        }
        return 0xEE;  // never handed over
    }
};

// Decodes `pixel_bytes` as the rows of a file in `layout`.
RowsRead decode(const std::vector<std::uint8_t>& pixel_bytes, PixelLayout layout, bool top_down, RecordingSink& sink) {
    TempDir dir;
    maps::write_file(dir / "pixels", pixel_bytes);
    const File file = open_for_reading((dir / "pixels").c_str());
    EXPECT_NE(file, NO_FILE);
    std::vector<unsigned char> band(BAND_BYTES, 0);
    const RowsRead r = read_rows_in_order(file, layout, top_down, band.data(), sink);
    close_file(file);
    return r;
}

std::vector<int> counting(int from, int step) {
    std::vector<int> v;
    for (int i = 0, b = from; i < TILES_PER_SIDE; ++i, b += step) v.push_back(b);
    return v;
}

TEST(DecoderStage, HandsOverWholeBandsInFileOrder) {
    // Run-length data: a run at the start of the file's first row (the
    // picture's bottom row), a delta, then pixels near the top.
    const std::vector<std::uint8_t> rle = {3, 7, 0, 2, 5, 254, 2, 9, 0, 1};
    RecordingSink sink;
    ASSERT_TRUE(decode(rle, PixelLayout::rle8, false, sink).ok);
    EXPECT_EQ(sink.order, counting(TILES_PER_SIDE - 1, -1));
    EXPECT_EQ(sink.at(0, MAP_SIZE - 1), 7);
    EXPECT_EQ(sink.at(2, MAP_SIZE - 1), 7);
    EXPECT_EQ(sink.at(3, MAP_SIZE - 1), 0);
    // The delta moved 5 right and 254 rows up from row 0, x 3.
    EXPECT_EQ(sink.at(8, MAP_SIZE - 1 - 254), 9);
    EXPECT_EQ(sink.at(9, MAP_SIZE - 1 - 254), 9);
    EXPECT_EQ(sink.at(10, MAP_SIZE - 1 - 254), 0);

    // Top-down 8-bit rows come top band first.
    std::vector<std::uint8_t> rows(BITMAP_BYTES, 0);
    rows[5] = 1;
    rows[BITMAP_BYTES - 1] = 2;
    RecordingSink top_first;
    ASSERT_TRUE(decode(rows, PixelLayout::rows8, true, top_first).ok);
    EXPECT_EQ(top_first.order, counting(0, 1));
    EXPECT_EQ(top_first.at(5, 0), 1);
    EXPECT_EQ(top_first.at(MAP_SIZE - 1, MAP_SIZE - 1), 2);
}

TEST(DecoderStage, DamageStopsBeforeTheBandIsHandedOver) {
    RecordingSink sink;
    const RowsRead r = decode({17, 7}, PixelLayout::rle8, false, sink);  // no end of bitmap
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.reason, "the file ends before the end of its run-length data");
    EXPECT_TRUE(sink.order.empty());

    RecordingSink cut;
    const RowsRead short_rows = decode(std::vector<std::uint8_t>(BAND_BYTES + 1), PixelLayout::rows8, false, cut);
    EXPECT_FALSE(short_rows.ok);
    EXPECT_STREQ(short_rows.reason, FILE_ENDS_EARLY);
    EXPECT_EQ(cut.order, std::vector<int>{TILES_PER_SIDE - 1});
}

// --- the packer on synthetic bands -----------------------------------------

// A band whose tiles in `cols` hold one pixel each, of `colour`.
std::vector<unsigned char> band_with(std::initializer_list<int> cols, unsigned char colour = 5) {
    std::vector<unsigned char> band(BAND_BYTES, 0);
    for (int col : cols) band[std::size_t(col) * TILE_SIZE + 3 * MAP_ROW_BYTES + 7] = colour;
    return band;
}

std::vector<unsigned char> all_tiles_band() {
    std::vector<unsigned char> band(BAND_BYTES, 0);
    for (int col = 0; col < TILES_PER_SIDE; ++col) band[std::size_t(col) * TILE_SIZE] = 1;
    return band;
}

constexpr std::ptrdiff_t DOWN = static_cast<std::ptrdiff_t>(MAP_ROW_BYTES);

std::vector<int> numbered_tiles(const Packer& p) {
    std::vector<int> tiles;
    for (int n = 0; n < p.numbered(); ++n) tiles.push_back(p.tile_of(n));
    return tiles;
}

TEST(PackerStage, NumbersInReadingOrderWhicheverWayTheBandsCome) {
    const auto empty = band_with({});
    const auto top = band_with({9, 2});
    const auto bottom = band_with({0});
    Packer staged;
    ASSERT_TRUE(staged.allocate(NO_FILE));
    for (int band = TILES_PER_SIDE - 1; band >= 0; --band) {
        const auto& b = band == 0 ? top : band == TILES_PER_SIDE - 1 ? bottom : empty;
        staged.take_band(band, b.data(), DOWN);
    }
    staged.finish();
    EXPECT_EQ(numbered_tiles(staged), (std::vector<int>{2, 9, (TILES_PER_SIDE - 1) * TILES_PER_SIDE}));
    EXPECT_FALSE(staged.overflowed());
}

TEST(PackerStage, StopsAtTheTileThatOverflowsTheSheet) {
    TempDir dir;
    const NewFile sheet(dir / "sheet");
    ASSERT_NE(sheet.file, NO_FILE);
    Packer direct;
    ASSERT_TRUE(direct.allocate(sheet.file));
    const auto full = all_tiles_band();
    int taken = 0;
    for (int band = 0; band < TILES_PER_SIDE && direct.wants_more(); ++band, ++taken) {
        direct.take_band(band, full.data(), DOWN);
    }
    // 32 bands of 128 tiles: texture 4095 is the last tile of band 31.
    EXPECT_EQ(taken, 32);
    EXPECT_TRUE(direct.overflowed());
    EXPECT_EQ(direct.numbered(), TEXTURE_CAPACITY + 1);
    EXPECT_EQ(direct.tile_of(TEXTURE_CAPACITY), 31 * TILES_PER_SIDE + 127);
    EXPECT_TRUE(direct.looks_like_wrong_empty_colour());
    // A band after the stop changes nothing.
    direct.take_band(32, full.data(), DOWN);
    EXPECT_EQ(direct.numbered(), TEXTURE_CAPACITY + 1);

    // Staged, the overflow shows only once the tiles are numbered.
    Packer staged;
    ASSERT_TRUE(staged.allocate(NO_FILE));
    for (int band = 0; band < TILES_PER_SIDE; ++band) staged.take_band(band, full.data(), DOWN);
    EXPECT_TRUE(staged.wants_more());
    staged.finish();
    EXPECT_EQ(staged.numbered(), TEXTURE_CAPACITY + 1);
}

TEST(PackerStage, DirectAndStagedWriteTheSameSheet) {
    maps::Picture pic = sample_picture();
    TempDir dir;
    std::vector<std::vector<std::uint8_t>> sheets;
    for (const bool staged : {false, true}) {
        const std::string path = dir / (staged ? "staged" : "direct");
        {  // closed before it is read back
            const NewFile out(path);
            const File file = out.file;
            ASSERT_NE(file, NO_FILE);
            Packer p;
            ASSERT_TRUE(p.allocate(staged ? NO_FILE : file));
            // Staged gets the bands bottom first, as from a bottom-up file.
            for (int i = 0; i < TILES_PER_SIDE; ++i) {
                const int band = staged ? TILES_PER_SIDE - 1 - i : i;
                p.take_band(band, pic.pixels.data() + std::size_t(band) * BAND_BYTES, DOWN);
            }
            p.finish();
            EXPECT_EQ(p.write_textures_to(file), 0);
        }
        sheets.push_back(maps::read_file(path));
    }
    EXPECT_EQ(sheets[0], sample_expected().textures);
    EXPECT_EQ(sheets[1], sample_expected().textures);
}

TEST(PackerStage, SharingNumbersDifferentTilesAtTheirFirstTileWhicheverWayTheBandsCome) {
    // Band 0: tile A at columns 0 and 5, B at 3. The bottom band: A at
    // column 2, C at column 1. A, B and C differ in colour only.
    auto top = band_with({0, 5}, 7);
    const auto b = band_with({3}, 8);
    for (std::size_t i = 0; i < BAND_BYTES; ++i) top[i] |= b[i];
    auto bottom = band_with({2}, 7);
    const auto c = band_with({1}, 9);
    for (std::size_t i = 0; i < BAND_BYTES; ++i) bottom[i] |= c[i];
    const auto empty = band_with({});
    const int last = TILES_PER_SIDE - 1;
    const std::vector<int> first_tiles = {0, 3, last * TILES_PER_SIDE + 1};  // A, B, C
    TempDir dir;
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged, bottom band first" : "direct, top band first");
        const NewFile out(dir / (staged ? "staged" : "direct"));
        const File sheet = out.file;
        ASSERT_NE(sheet, NO_FILE);
        Packer p(pick_row_or(), true);
        ASSERT_TRUE(p.allocate(staged ? NO_FILE : sheet));
        for (int i = 0; i < TILES_PER_SIDE; ++i) {
            const int band = staged ? last - i : i;
            p.take_band(band, (band == 0 ? top : band == last ? bottom : empty).data(), DOWN);
        }
        p.finish();
        EXPECT_EQ(numbered_tiles(p), first_tiles);
        LookupTable lookup;
        ASSERT_TRUE(lookup.allocate());
        lookup.clear();
        p.fill(lookup);
        const unsigned char* table = lookup.file_bytes();
        const auto entry = [&](int index) { return table[2 * index] | table[2 * index + 1] << 8; };
        EXPECT_EQ(entry(0), 0);
        EXPECT_EQ(entry(5), 0);
        EXPECT_EQ(entry(3), 1);
        EXPECT_EQ(entry(last * TILES_PER_SIDE + 1), 2);
        EXPECT_EQ(entry(last * TILES_PER_SIDE + 2), 0);
        EXPECT_EQ(entry(1), EMPTY_TEXTURE);
        EXPECT_EQ(p.write_textures_to(sheet), 0);
    }
    // Both ways wrote the same three textures.
    EXPECT_EQ(maps::read_file(dir / "direct"), maps::read_file(dir / "staged"));
}

// --- the set of different tiles ---------------------------------------------

// A hash under which every tile collides with every other: only the bytes
// can tell them apart.
std::uint64_t colliding_hash(const unsigned char* top, std::ptrdiff_t stride, unsigned char* copy) {
    for (int y = 0; y < TILE_SIZE; ++y) std::memcpy(copy + y * TileSet::ROW_STRIDE, top + y * stride, TILE_SIZE);
    return 0x5555;
}

// Tile `k` of a family: all 1s but its last two bytes, which hold k, so
// that a comparison has to read a tile to its end to tell two apart.
void put_tile(std::vector<unsigned char>& band, int col, int k) {
    for (int y = 0; y < TILE_SIZE; ++y)
        std::memset(band.data() + std::size_t(y) * MAP_ROW_BYTES + std::size_t(col) * TILE_SIZE, 1, TILE_SIZE);
    unsigned char* last = band.data() + std::size_t(TILE_SIZE - 1) * MAP_ROW_BYTES + std::size_t(col) * TILE_SIZE;
    last[TILE_SIZE - 2] = static_cast<unsigned char>(k >> 8);
    last[TILE_SIZE - 1] = static_cast<unsigned char>(k);
}

TEST(TileSetStage, TilesAreTheSameByTheirBytesWhateverTheirHashes) {
    struct Case {
        const char* name;
        TileSet set;
        int different;  // past MAX_TEXTURES the set moves to its large table
    };
    Case cases[] = {{"the hash, AVX2 where the processor has it", TileSet(true), TILE_COUNT / 3},
                    {"the hash, SSE2", TileSet(false), TILE_COUNT / 3},
                    {"every hash the same", TileSet(colliding_hash), 300}};
    bool has_pixels[TILES_PER_SIDE];
    std::fill(std::begin(has_pixels), std::end(has_pixels), true);
    has_pixels[5] = false;  // a column without pixels is skipped
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.set.allocate(true));
        // Every tile of the family, band by band, each band with its own
        // repeats: a tile that comes after a repeat in its band takes a
        // slot before the one it was copied to.
        std::vector<unsigned char> band(BAND_BYTES, 0);
        std::vector<int> first_number(std::size_t(c.different), -1);
        int next = 0, k = 0;
        while (next < c.different) {
            int expected[TILES_PER_SIDE];
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                if (!has_pixels[col]) continue;
                // Every fourth column repeats a tile met two new tiles
                // before; once the family is done, an early one.
                const int tile = col % 4 == 3 ? (k - 2 + c.different) % c.different : std::min(k++, c.different - 1);
                put_tile(band, col, tile);
                if (first_number[std::size_t(tile)] < 0) first_number[std::size_t(tile)] = next++;
                expected[col] = first_number[std::size_t(tile)];
            }
            int numbers[TILES_PER_SIDE];
            c.set.add_band(band.data(), DOWN, has_pixels, numbers);
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                if (has_pixels[col]) {
                    ASSERT_EQ(numbers[col], expected[col]) << "column " << col;
                }
            }
        }
        EXPECT_EQ(c.set.size(), c.different);
        // Each kept tile is its first tile's bytes, in its slot.
        std::vector<unsigned char> one(BAND_BYTES, 0);
        for (int tile = 0; tile < c.different; tile += 97) {
            put_tile(one, 0, tile);
            const unsigned char* kept = c.set.tile(first_number[std::size_t(tile)]);
            for (int y = 0; y < TILE_SIZE; ++y)
                ASSERT_EQ(std::memcmp(kept + y * TileSet::ROW_STRIDE, one.data() + std::size_t(y) * MAP_ROW_BYTES, TILE_SIZE), 0);
            // Added again, alone: the same number.
            EXPECT_EQ(c.set.add(one.data(), DOWN), first_number[std::size_t(tile)]);
        }
        // A tile kept from the first band, from the last, and a new one.
        put_tile(one, 0, 0);
        EXPECT_EQ(c.set.add(one.data(), DOWN), first_number[0]);
        put_tile(one, 0, c.different - 1);
        EXPECT_EQ(c.set.add(one.data(), DOWN), first_number[std::size_t(c.different - 1)]);
        put_tile(one, 0, c.different);
        EXPECT_EQ(c.set.add(one.data(), DOWN), c.different);
        // Cleared, it starts again from 0.
        c.set.clear();
        EXPECT_EQ(c.set.add(one.data(), DOWN), 0);
        EXPECT_EQ(c.set.size(), 1);
    }
}

// --- the hint ----------------------------------------------------------------

TEST(HintStage, NamesTheColourThatLooksLikeTheEmptyOne) {
    Palette palette;
    palette.bgrx[0 * 4 + 2] = 255;                                          // entry 0 red
    palette.bgrx[3 * 4 + 0] = palette.bgrx[3 * 4 + 1] = palette.bgrx[3 * 4 + 2] = 200;  // entry 3 grey
    std::vector<unsigned char> band(BAND_BYTES, 3);
    band[0] = 0;  // one pixel of entry 0 in 131072
    ColourCount counts;
    EXPECT_FALSE(empty_colour_hint(counts, palette));  // nothing counted
    counts.take_band(0, band.data(), DOWN);
    EXPECT_EQ(empty_colour_hint(counts, palette),
              "palette entry 3 (200,200,200) covers 100% of the map, entry 0 (255,0,0) 0.0%; only entry 0 counts as "
              "empty: move the empty colour to entry 0, or give the game's palette with --palette FILE, whose entry 0 is "
              "the empty colour (see README)");
    // Entry 0 a fifth of the map: not four times less than entry 3.
    std::fill(band.begin(), band.begin() + BAND_BYTES / 4, 0);
    ColourCount balanced;
    balanced.take_band(0, band.data(), DOWN);
    EXPECT_FALSE(empty_colour_hint(balanced, palette));
}

// Counting only the tiles the packer found holding pixels gives the counts
// of every pixel: a tile without them is all 0s. Tiles at both edges, runs
// of them and single ones, read down and up.
TEST(HintStage, CountingTheTestedTilesCountsEveryPixel) {
    std::vector<unsigned char> band(BAND_BYTES, 0);
    for (const int col : {0, 1, 2, 5, 64, 65, 100, 126, 127}) {
        for (int y = 0; y < TILE_SIZE; ++y) {
            for (int x = 0; x < TILE_SIZE; ++x) {
                band[std::size_t(y) * MAP_ROW_BYTES + std::size_t(col) * TILE_SIZE + std::size_t(x)] =
                    static_cast<unsigned char>((x * 7 + y * 3 + col) % 5 == 0 ? 0 : 1 + (x + y + col) % 255);
            }
        }
    }
    for (const bool up : {false, true}) {
        SCOPED_TRACE(up ? "bottom row first" : "top row first");
        const unsigned char* top = up ? band.data() + BAND_BYTES - MAP_ROW_BYTES : band.data();
        const std::ptrdiff_t stride = up ? -DOWN : DOWN;
        ColourCount every, tested;
        every.take_band(0, top, stride);
        Packer packer;
        ASSERT_TRUE(packer.allocate(NO_FILE));
        CountingSink counting(tested, packer, &packer);
        counting.take_band(0, top, stride);
        for (int c = 0; c < Palette::MAX_ENTRIES; ++c) EXPECT_EQ(tested.count(c), every.count(c)) << "entry " << c;
    }
}

// --- the transcript ------------------------------------------------------------

std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(TranscriptStage, StepsLinesAndAFailureAfterItsLine) {
    std::FILE* both = std::tmpfile();
    ASSERT_NE(both, nullptr);
    Transcript t(both, both, "topmap-pack");
    t.open_map("%s.bmp");
    EXPECT_FALSE(t.begin(Step::check_header));
    t.texture_line(7, 12, 127);
    t.texture_line(4095, 0, 0);
    t.report(Failure{"Fail\n", {"a: first", "b: second"}});
    EXPECT_EQ(contents(both),
              "Opening %s.bmp... Done\nReading and checking header... \n   7\t 12\t127\n4095\t  0\t  0Fail\n"
              "topmap-pack: a: first\ntopmap-pack: b: second\n");
    std::fclose(both);

    std::FILE* out = std::tmpfile();
    Transcript done(out, out, "topmap-pack");
    EXPECT_FALSE(done.finish());
    EXPECT_EQ(contents(out), "Done\nFinished.\n");
    std::fclose(out);
}

// --- the output pair -----------------------------------------------------------

// Runs `work` with `dir` as the working directory, where the pair's names
// point.
template <typename Work>
void in_directory(const TempDir& dir, Work work) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    work();
    std::filesystem::current_path(before);
}

TEST(OutputPairStage, CommitsBothOrLeavesTheEarlierPair) {
    TempDir dir;
    write_text(dir / "topmapt.dat", "earlier textures");
    write_text(dir / "topmapl.dat", "earlier lookup");
    in_directory(dir, [] {
        OutputPair pair;
        ASSERT_NE(pair.start_textures_early(), NO_FILE);
        ASSERT_FALSE(pair.open(OutputPair::textures));
        ASSERT_TRUE(write_fully(pair.file(OutputPair::textures), "t", 1));
        ASSERT_FALSE(pair.close(OutputPair::textures));
        ASSERT_FALSE(pair.open(OutputPair::lookup));
        // Dropped before the commit: both temporary files go.
    });
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"topmapl.dat", "topmapt.dat"}));
    EXPECT_EQ(read_text(dir / "topmapt.dat"), "earlier textures");
    EXPECT_EQ(read_text(dir / "topmapl.dat"), "earlier lookup");

    in_directory(dir, [] {
        OutputPair pair;
        for (const auto which : {OutputPair::textures, OutputPair::lookup}) {
            ASSERT_FALSE(pair.open(which));
            ASSERT_TRUE(write_fully(pair.file(which), which == OutputPair::textures ? "T" : "L", 1));
            ASSERT_FALSE(pair.close(which));
        }
        ASSERT_FALSE(pair.commit());
    });
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"topmapl.dat", "topmapt.dat"}));
    EXPECT_EQ(read_text(dir / "topmapt.dat"), "T");
    EXPECT_EQ(read_text(dir / "topmapl.dat"), "L");
}

TEST(OutputPairStage, AnEarlyFailureIsReportedWhenTheTextureFileOpens) {
    TempDir dir;
    std::filesystem::create_directory(dir / "topmapt.dat");
    in_directory(dir, [] {
        OutputPair pair;
        EXPECT_EQ(pair.start_textures_early(), NO_FILE);
        const Status failed = pair.open(OutputPair::textures);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->line, "Fail\n");
        EXPECT_EQ(failed->reasons, std::vector<std::string>{"topmapt.dat: Is a directory"});
    });
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"topmapt.dat"});
}

}  // namespace
