// Which tiles become textures, in what order, and where their pixels land.
#include <gtest/gtest.h>

#include "pack_run.h"

using namespace testing_support;

namespace {

std::size_t slot_byte(int k, int x, int y) { return std::size_t((k / 8) * 32 + y) * 256 + (k % 8) * 32 + x; }

// Entries are two bytes, low byte first, so FF 0F reads as 4095. The index of a tile is row * 128
// + column.
std::uint16_t entry(const std::vector<std::uint8_t>& lookup, int index) {
    return std::uint16_t(lookup[2 * index] | (lookup[2 * index + 1] << 8));
}

// Differs in every row and column, and from its own transpose and mirror
// images, so a copy that is flipped or transposed shows.
std::uint8_t asymmetric(int x, int y, int salt = 0) { return std::uint8_t((x * 7 + y * 31 + salt) % 255 + 1); }

// Fills the whole tile and replaces what was there. The pattern runs from 1 to 255 and never gives
// 0, so a 0 in a copied tile is a lost pixel.
void paint_tile(maps::Picture& pic, int col, int row, int salt = 0) {
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) pic.at(col * 32 + x, row * 32 + y) = asymmetric(x, y, salt);
}

// The first `count` tiles in reading order each hold one pixel.
maps::Picture first_tiles_marked(int count) {
    // Tile 4094, for example, is column 126, row 31, and gets its pixel at (4045, 997). The count
    // may go up to 128 * 128.
    maps::Picture pic;
    for (int t = 0; t < count; ++t) pic.at((t % 128) * 32 + 13, (t / 128) * 32 + 5) = 9;
    return pic;
}

// Tile (3, 0) has index 3 and tile (1, 2) has index 2 * 128 + 1 = 257. They become textures 0 and
// 1, and every other entry holds 4095, the mark of an empty tile.
TEST(Scan, WorkedExampleTwoTiles) {
    maps::Picture pic;
    paint_tile(pic, 3, 0, 0);
    paint_tile(pic, 1, 2, 100);
    auto run = pack_bytes(maps::encode_bmp(pic));

    EXPECT_EQ(run->result.out,
              success_transcript("map.bmp", "\n   0\t  3\t  0\n   1\t  1\t  2"));
    EXPECT_EQ(run->result.exit_status, SUCCESS);

    const auto lookup = run->file("topmapl.dat");
    ASSERT_EQ(lookup.size(), 32768u);
    for (int i = 0; i < 128 * 128; ++i) {
        const std::uint16_t want = i == 3 ? 0 : i == 257 ? 1 : 4095;
        ASSERT_EQ(entry(lookup, i), want) << "entry " << i;
    }
    const auto textures = run->file("topmapt.dat");
    ASSERT_EQ(textures.size(), 4194304u);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Slot 0 is bytes 0..31 and slot 1 bytes 32..63 of the first 32 lines.
            ASSERT_EQ(textures[std::size_t(y) * 256 + x], asymmetric(x, y, 0)) << x << "," << y;
            ASSERT_EQ(textures[std::size_t(y) * 256 + 32 + x], asymmetric(x, y, 100)) << x << "," << y;
        }
    }
    // Covers the rest of the sheet, which the loops above did not look at.
    EXPECT_EQ(textures, reference_pack(pic).textures);
}

TEST(Scan, EmptyMapHasNoTexturesAndAllEntriesEmpty) {
    auto run = pack_bytes(maps::encode_bmp(maps::Picture()));
    EXPECT_EQ(run->result.out, success_transcript("map.bmp", ""));
    // With no texture lines to print, "Done" must follow on the same line.
    EXPECT_NE(run->result.out.find("textures... Done\n"), std::string::npos);
    const auto lookup = run->file("topmapl.dat");
    for (int i = 0; i < 128 * 128; ++i) ASSERT_EQ(entry(lookup, i), 4095) << i;
    EXPECT_EQ(run->file("topmapt.dat"), std::vector<std::uint8_t>(4194304, 0));
}

// A scan that leaves out the first or last row or column of a tile would miss one of these pixels.
// The expected numbers follow reading order: row 7 from left to right, then row 127.
TEST(Scan, SinglePixelAtEitherCornerMakesATileValid) {
    maps::Picture pic;
    pic.at(5 * 32 + 0, 7 * 32 + 0) = 1;     // top-left of tile (5, 7)
    pic.at(9 * 32 + 31, 7 * 32 + 31) = 2;   // bottom-right of tile (9, 7)
    pic.at(0, 127 * 32 + 31) = 3;           // bottom-left of the last grid row
    auto run = pack_bytes(maps::encode_bmp(pic));
    EXPECT_EQ(run->result.out,
              success_transcript("map.bmp", "\n   0\t  5\t  7\n   1\t  9\t  7\n   2\t  0\t127"));
    const auto textures = run->file("topmapt.dat");
    EXPECT_EQ(textures[slot_byte(0, 0, 0)], 1);
    EXPECT_EQ(textures[slot_byte(1, 31, 31)], 2);
    EXPECT_EQ(textures[slot_byte(2, 0, 31)], 3);
    const auto lookup = run->file("topmapl.dat");
    EXPECT_EQ(entry(lookup, 7 * 128 + 5), 0);
    EXPECT_EQ(entry(lookup, 7 * 128 + 9), 1);
    EXPECT_EQ(entry(lookup, 127 * 128 + 0), 2);
}

// Without the sharing option equal pixels are not merged. The three tiles repeat once along a row
// and once down a column, so a merge in either direction would show.
TEST(Scan, IdenticalTilesGetTexturesOfTheirOwn) {
    maps::Picture pic;
    paint_tile(pic, 10, 4);
    paint_tile(pic, 90, 4);
    paint_tile(pic, 10, 100);
    auto run = pack_bytes(maps::encode_bmp(pic));
    EXPECT_EQ(run->result.exit_status, SUCCESS);
    const auto textures = run->file("topmapt.dat");
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(textures[slot_byte(k, x, y)], asymmetric(x, y)) << k;
    const auto lookup = run->file("topmapl.dat");
    EXPECT_EQ(entry(lookup, 4 * 128 + 10), 0);
    EXPECT_EQ(entry(lookup, 4 * 128 + 90), 1);
    EXPECT_EQ(entry(lookup, 100 * 128 + 10), 2);
}

TEST(Scan, FullestSuccessfulMapPlacesLateSlotsAndKeepsTheEmptySlotZero) {
    // 4095 valid tiles: textures 0..4094. Tiles 8 and 4094 carry patterns
    // that show any misplacement.
    maps::Picture pic = first_tiles_marked(4095);
    // Painted after the marking, so the pattern replaces the single pixel and the number of tiles
    // with pixels stays 4095.
    paint_tile(pic, 8, 0, 1);                  // texture 8
    paint_tile(pic, 4094 % 128, 4094 / 128, 2);  // texture 4094: tile (126, 31)
    const Expected expected = reference_pack(pic);
    ASSERT_FALSE(expected.overflow);
    auto run = pack_bytes(maps::encode_bmp(pic));
    EXPECT_EQ(run->result.out, success_transcript("map.bmp", expected.texture_lines));
    EXPECT_EQ(run->result.exit_status, SUCCESS);
    const auto textures = run->file("topmapt.dat");
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Slot 8 starts at 8192 (line 32, column 0).
            ASSERT_EQ(textures[8192 + std::size_t(y) * 256 + x], asymmetric(x, y, 1));
            ASSERT_EQ(textures[slot_byte(4094, x, y)], asymmetric(x, y, 2));
            // Slot 4095 (line 16352, column 224) is the empty texture.
            ASSERT_EQ(textures[std::size_t(16352 + y) * 256 + 224 + x], 0);
        }
    }
    EXPECT_EQ(textures, expected.textures);
    const auto lookup = run->file("topmapl.dat");
    EXPECT_EQ(lookup, expected.lookup);
    // Here the tile index equals the texture number, because the first 4095 tiles all hold pixels.
    EXPECT_EQ(entry(lookup, 4094), 4094);
    EXPECT_EQ(entry(lookup, 4095), 4095);  // the first tile without pixels
}

// The sheet has 4096 slots, but number 4095 stands for an empty tile, so the 4096th tile with
// pixels is already one too many. The map with every tile marked must stop at the same point.
TEST(Scan, TooManyTexturesStopsAtNumber4095AndTouchesNoFile) {
    struct Case {
        const char* name;
        maps::Picture pic;
    };
    Case cases[] = {{"tiles_4096", first_tiles_marked(4096)}, {"every_tile", first_tiles_marked(128 * 128)}};
    for (auto& c : cases) {
        const Expected expected = reference_pack(c.pic);
        ASSERT_TRUE(expected.overflow);
        // The last line printed is that of number 4095, tile (127, 31).
        ASSERT_EQ(expected.texture_lines.substr(expected.texture_lines.size() - 13), "\n4095\t127\t 31");

        TempDir dir;
        maps::write_file(dir / "map.bmp", maps::encode_bmp(c.pic));
        // Known text in both files shows whether a failing run replaces, empties or removes them.
        write_text(dir / "topmapt.dat", "earlier textures");
        write_text(dir / "topmapl.dat", "earlier lookup");
        const RunResult r = pack_in(dir.path(), {"map.bmp"});
        EXPECT_EQ(r.out, transcript_through("map.bmp", 10, expected.texture_lines) +
                             "Fail: too many textures in file\n")
            << c.name;
        EXPECT_EQ(r.exit_status, FAILURE) << c.name;
        EXPECT_EQ(read_text(dir / "topmapt.dat"), "earlier textures") << c.name;
        EXPECT_EQ(read_text(dir / "topmapl.dat"), "earlier lookup") << c.name;
        // The listing also catches extra files left behind by the failed run.
        EXPECT_EQ(list_dir(dir.path()), MAP_AND_PAIR);
    }
}

}  // namespace
