// The 4095-texture budget: what an overflow says about the map (how many
// tiles hold pixels, how many of them differ), and --share-identical-tiles,
// which gives tiles that are byte for byte the same one texture, in every
// layout and both ways the packer works (textures written while a mapped
// map is read, or staged from a pipe and the other layouts).
#include <gtest/gtest.h>

#include <array>

#include "pack_run.h"

using namespace testing_support;

namespace {

const std::string SHARE = "--share-identical-tiles";
const std::string TOO_MANY = "Fail: too many textures in file\n";

// A map that repeats itself, in palette entries 0 and 1 only (so that the
// 1-bit layout holds it too): 40 grid rows of 21 patterns that repeat
// along and down, every 13th tile empty, then 8 rows of tiles that differ
// from all others (one pixel each, at a place of their own). 5744 tiles
// hold pixels, 1045 of them different: too many for the sheet, unless the
// repeats share.
const maps::Picture& repeats_picture() {
    static const maps::Picture pic = [] {
        maps::Picture p;
        for (int row = 0; row < 40; ++row) {
            for (int col = 0; col < maps::GRID; ++col) {
                if (col % 13 == 0) continue;
                const int pattern = (col % 7) * 3 + row % 3;
                for (int y = 0; y < maps::TILE; ++y)
                    for (int x = 0; x < maps::TILE; ++x)
                        p.at(col * 32 + x, row * 32 + y) = (x + y * (pattern + 1)) % 5 == 0 || y == pattern ? 1 : 0;
            }
        }
        for (int row = 40; row < 48; ++row)
            for (int col = 0; col < maps::GRID; ++col) p.at(col * 32 + col % 32, row * 32 + col / 32 + 4 * (row - 40)) = 1;
        return p;
    }();
    return pic;
}

// `count` tiles with pixels, every one different from the others.
maps::Picture all_different(int count) {
    maps::Picture p;
    for (int i = 0; i < count; ++i) {
        const int col = i % maps::GRID, row = i / maps::GRID;
        p.at(col * 32 + i % 32, row * 32 + (i / 32) % 32) = std::uint8_t(1 + i / 1024);
    }
    return p;
}

maps::Layout layout(int bits, std::uint32_t compression = 0, bool top_down = false) {
    maps::Layout l;
    l.bits_per_pixel = std::int16_t(bits);
    l.compression = compression;
    l.top_down = top_down;
    l.palette_entries = l.clr_used = bits == 8 ? 256 : 1u << bits;
    return l;
}

// The ways a map reaches the packer: a file read top first (mapped, or a
// band at a time), a pipe, and layouts read front to back; the first two
// write textures while reading, the others stage them. The band at a time
// keeps the band test and the tile hash to SSE2, the others use AVX2 where
// the processor has it.
struct Way {
    const char* name;
    maps::Layout layout;
    const char* env;
    bool pipe;
};
std::vector<Way> ways() {
    std::vector<Way> w = {
        {"standard, a band at a time", layout(8), "TOPMAP_TEST_FLAGS=read-bands,no-avx2", false},
        {"standard, from a pipe", layout(8), "", true},
        {"top-down", layout(8, 0, true), "", false},
        {"RLE8", layout(8, 1), "", false},
        {"4-bit", layout(4), "", false},
        {"RLE4", layout(4, 2), "", false},
        {"1-bit, from a pipe", layout(1), "", true},
    };
    if (!ON_WINDOWS) w.push_back({"standard, mapped", layout(8), "TOPMAP_TEST_FLAGS=map-always", false});
    return w;
}

std::unique_ptr<PackRun> pack_way(const maps::Picture& pic, const Way& way, const std::vector<std::string>& options) {
    auto run = std::make_unique<PackRun>();
    const auto bmp = maps::encode_bmp(pic, way.layout);
    RunOptions o;
    o.cwd = run->dir.path();
    if (*way.env) o.env = {way.env};
    std::vector<std::string> args = options;
    if (way.pipe) {
        o.use_stdin_pipe = true;
        o.stdin_pipe = bmp;
        args.push_back("-");
    } else {
        maps::write_file(run->dir / "map.bmp", bmp);
        args.push_back("map.bmp");
    }
    run->result = run_program(PACK_EXE, args, o);
    return run;
}

TEST(Sharing, RepeatsShareTexturesInEveryLayoutAndBothPackerPaths) {
    const Expected want = reference_pack(repeats_picture(), true);
    ASSERT_FALSE(want.overflow);
    ASSERT_EQ(want.with_pixels, 5744);
    ASSERT_EQ(want.different, 1045);
    const std::string overflow_report =
        "topmap-pack: 5744 tiles hold pixels, 1649 more than the 4095 textures a map may have\n"
        "topmap-pack: 1045 of them are different (byte for byte): with --share-identical-tiles, identical tiles "
        "share one texture, and this map fits (see README)\n";
    const std::string unshared_lines = reference_pack(repeats_picture()).texture_lines;
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        const std::string path = way.pipe ? "-" : "map.bmp";
        // One transcript line per texture, at its first tile; the pair as
        // the reference makes it.
        auto shared = pack_way(repeats_picture(), way, {SHARE});
        EXPECT_EQ(shared->result.exit_status, SUCCESS) << shared->result.err;
        EXPECT_EQ(shared->result.out, success_transcript(path, want.texture_lines));
        EXPECT_EQ(shared->result.err, "");
        EXPECT_EQ(shared->file("topmapt.dat"), want.textures);
        EXPECT_EQ(shared->file("topmapl.dat"), want.lookup);
        // Without the option the same map fails, and says the option fits it.
        auto plain = pack_way(repeats_picture(), way, {});
        EXPECT_EQ(plain->result.exit_status, FAILURE);
        EXPECT_EQ(plain->result.out, transcript_through(path, 10, unshared_lines) + TOO_MANY);
        EXPECT_EQ(plain->result.err, overflow_report);
        EXPECT_FALSE(file_exists(plain->dir / "topmapt.dat"));
    }
}

TEST(Sharing, AMapWithoutRepeatsGivesTheSamePairWithTheOptionAsWithout) {
    const auto bmp = maps::encode_bmp(all_different(3000));
    auto plain = pack_bytes(bmp);
    ASSERT_EQ(plain->result.exit_status, SUCCESS);
    auto shared = std::make_unique<PackRun>();
    maps::write_file(shared->dir / "map.bmp", bmp);
    shared->result = pack_in(shared->dir.path(), {SHARE, "map.bmp"});
    ASSERT_EQ(shared->result.exit_status, SUCCESS);
    EXPECT_EQ(shared->result.out, plain->result.out);
    EXPECT_EQ(shared->file("topmapt.dat"), plain->file("topmapt.dat"));
    EXPECT_EQ(shared->file("topmapl.dat"), plain->file("topmapl.dat"));
}

TEST(Sharing, TheOverflowReportCountsTheWholeMapWhicheverWayItIsRead) {
    // Every tile different: the option would not help, and is not named.
    const maps::Picture many = all_different(5000);
    const Expected many_plain = reference_pack(many);
    const std::string many_report =
        "topmap-pack: 5000 tiles hold pixels, 905 more than the 4095 textures a map may have\n"
        "topmap-pack: all 5000 of them are different (byte for byte): clear at least 905 tiles to 0\n";
    // With the option, the different ones are what counts.
    const std::string many_shared_report =
        "topmap-pack: 5000 tiles hold pixels, 5000 of them different (byte for byte): 905 more than the 4095 "
        "textures a map may have, even with identical tiles sharing one\n";
    for (const Way& way : ways()) {
        if (way.layout.bits_per_pixel != 8) continue;  // 5 colours
        SCOPED_TRACE(way.name);
        const std::string path = way.pipe ? "-" : "map.bmp";
        for (const bool share : {false, true}) {
            auto run = pack_way(many, way, share ? std::vector<std::string>{SHARE} : std::vector<std::string>{});
            EXPECT_EQ(run->result.exit_status, FAILURE);
            EXPECT_EQ(run->result.out, transcript_through(path, 10, many_plain.texture_lines) + TOO_MANY);
            EXPECT_EQ(run->result.err, share ? many_shared_report : many_report);
        }
    }
}

TEST(Sharing, ThePairRoundTripsThroughUnpack) {
    auto first = pack_way(repeats_picture(), ways()[0], {SHARE});
    ASSERT_EQ(first->result.exit_status, SUCCESS);
    const RunResult unpacked =
        run_program(UNPACK_EXE, {"--palette", "map.bmp", "rebuilt.bmp"}, in_dir(first->dir.path()));
    ASSERT_EQ(unpacked.exit_status, SUCCESS) << unpacked.err;
    // Every cell that shares a texture gets that texture's pixels back.
    const Decoded rebuilt = decode_any(first->file("rebuilt.bmp"));
    ASSERT_EQ(rebuilt.problem, "");
    EXPECT_EQ(rebuilt.picture.pixels, repeats_picture().pixels);
    // Packed again, the same pair.
    TempDir again;
    maps::write_file(again / "map.bmp", first->file("rebuilt.bmp"));
    ASSERT_EQ(pack_in(again.path(), {SHARE, "map.bmp"}).exit_status, SUCCESS);
    EXPECT_EQ(maps::read_file(again / "topmapt.dat"), first->file("topmapt.dat"));
    EXPECT_EQ(maps::read_file(again / "topmapl.dat"), first->file("topmapl.dat"));
}

}  // namespace
