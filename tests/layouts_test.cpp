// Every indexed layout a paint program writes: the same map in each gives
// the same files, damaged run-length data fails cleanly, and a map painted
// with its empty colour in the wrong palette entry gets a hint.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pack_run.h"
#include "paint_tools.h"
#include "png_builder.h"

using namespace testing_support;

namespace {

// Content in the first and last tiles, in the top rows, single pixels at
// tile edges, long runs and short ones, using palette entries below
// `colours` only.
maps::Picture picture_of(int colours) {
    maps::Picture pic;
    auto colour = [&](int x, int y) { return std::uint8_t(1 + (x * 7 + y * 13) % (colours - 1)); };
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 4096; ++x)
            if ((x / 50 + y) % 3 == 0) pic.at(x, y) = colour(x, y);
    for (int y = 4064; y < 4096; ++y)
        for (int x = 4000; x < 4096; ++x) pic.at(x, y) = colour(x, y);
    for (int t = 0; t < 400; ++t) pic.at((t * 389) % 4096, 100 + (t * 97) % 3900) = colour(t, t);
    for (int y = 2000; y < 2300; ++y) pic.at(y + 500, y) = colour(y, 0);  // a diagonal line
    pic.at(31, 31) = colour(1, 1);
    pic.at(32, 2047) = colour(2, 2);
    return pic;
}

maps::Layout layout(int bits, std::uint32_t compression = 0, bool top_down = false, bool deltas = false) {
    maps::Layout l;
    l.bits_per_pixel = std::int16_t(bits);
    l.compression = compression;
    l.top_down = top_down;
    l.rle_deltas = deltas;
    l.palette_entries = l.clr_used = bits == 8 ? 256 : 1u << bits;
    return l;
}

struct LayoutCase {
    const char* name;
    maps::Layout layout;
    int max_colours;  // the layout holds entries below this
};

const LayoutCase LAYOUTS[] = {
    {"8-bit", layout(8), 256},
    {"8-bit top-down", layout(8, 0, true), 256},
    {"4-bit", layout(4), 16},
    {"4-bit top-down", layout(4, 0, true), 16},
    {"1-bit", layout(1), 2},
    {"1-bit top-down", layout(1, 0, true), 2},
    {"RLE8", layout(8, 1), 256},
    {"RLE8 with deltas", layout(8, 1, false, true), 256},
    {"RLE4", layout(4, 2), 16},
    {"RLE4 with deltas", layout(4, 2, false, true), 16},
};

TEST(Layouts, TheSameMapInEveryLayoutGivesTheSameFiles) {
    for (int colours : {2, 16, 256}) {
        const maps::Picture pic = picture_of(colours);
        const Expected want = reference_pack(pic);
        for (const LayoutCase& c : LAYOUTS) {
            if (colours > c.max_colours) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(colours) + " colours");
            const auto bmp = maps::encode_bmp(pic, c.layout);
            // From a file, through a pipe, which is read front to back, and
            // from standard input that a script has read a line of already
            // (`{ read -r line; topmap-pack -; } < bundle`): the map's
            // offsets count from where it begins.
            auto run = pack_bytes(bmp);
            auto through_pipe = pack_piped(bmp);
            const std::string line = "a line of text before the map\n";
            std::vector<std::uint8_t> bundle(line.begin(), line.end());
            bundle.insert(bundle.end(), bmp.begin(), bmp.end());
            auto after_line = std::make_unique<PackRun>();
            maps::write_file(after_line->dir / "bundle", bundle);
            RunOptions rest_of_file;
            rest_of_file.stdin_file = after_line->dir / "bundle";
            rest_of_file.stdin_offset = line.size();
            after_line->result = pack_in(after_line->dir.path(), {"-"}, rest_of_file);
            for (const PackRun* r : {run.get(), through_pipe.get(), after_line.get()}) {
                EXPECT_EQ(r->result.exit_status, SUCCESS) << r->result.err;
                EXPECT_EQ(r->result.err, "");
                EXPECT_EQ(r->file("topmapt.dat"), want.textures);
                EXPECT_EQ(r->file("topmapl.dat"), want.lookup);
            }
            EXPECT_EQ(run->result.out, success_transcript("map.bmp", want.texture_lines));
            if (c.layout.bits_per_pixel != 8 || c.layout.compression != 0) continue;
            for (const auto& way : READING_WAYS) {
                RunOptions forced;
                forced.env = {way[0]};
                const RunResult r = pack_in(run->dir.path(), {"map.bmp"}, forced);
                EXPECT_EQ(r.exit_status, SUCCESS) << way[0];
                EXPECT_EQ(r.out, success_transcript("map.bmp", want.texture_lines)) << way[0];
                EXPECT_EQ(run->file("topmapt.dat"), want.textures) << way[0];
                EXPECT_EQ(run->file("topmapl.dat"), want.lookup) << way[0];
                RunOptions forced_after_line = rest_of_file;
                forced_after_line.env = {way[0]};
                const RunResult s = pack_in(after_line->dir.path(), {"-"}, forced_after_line);
                EXPECT_EQ(s.exit_status, SUCCESS) << way[0] << " after a line";
                EXPECT_EQ(after_line->file("topmapt.dat"), want.textures) << way[0] << " after a line";
                EXPECT_EQ(after_line->file("topmapl.dat"), want.lookup) << way[0] << " after a line";
            }
        }
    }
}

TEST(Layouts, MapsOverTheLimitFailAtTheSameTileInEveryLayout) {
    maps::Picture full;
    maps::make_named("full", full);
    for (auto& p : full.pixels) p = p != 0 ? 1 : 0;  // two colours, for every layout
    const Expected want = reference_pack(full);
    ASSERT_TRUE(want.overflow);
    for (const LayoutCase& c : LAYOUTS) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ways = {""};
        if (c.layout.bits_per_pixel == 8 && c.layout.compression == 0) {
            for (const auto& way : READING_WAYS) ways.push_back(way[0]);
        }
        for (const std::string& way : ways) {
            RunOptions o;
            if (!way.empty()) o.env = {way};
            auto run = pack_bytes(maps::encode_bmp(full, c.layout), o);
            EXPECT_EQ(run->result.out, transcript_through("map.bmp", 10, want.texture_lines) + "Fail: too many textures in file\n") << way;
            EXPECT_EQ(run->result.exit_status, FAILURE) << way;
            EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{"map.bmp"}) << way;
        }
    }
}

// A run-length file from codes given by hand, after a standard header.
std::vector<std::uint8_t> rle_file(std::uint32_t compression, const std::vector<std::uint8_t>& codes) {
    maps::Layout l = layout(compression == 1 ? 8 : 4, compression);
    auto file = maps::encode_bmp(maps::Picture(), l);
    file.resize(maps::pixel_offset(l));
    file.insert(file.end(), codes.begin(), codes.end());
    return file;
}

// `times` copies of `codes`.
std::vector<std::uint8_t> repeat(int times, const std::vector<std::uint8_t>& codes) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), codes.begin(), codes.end());
    return out;
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Layouts, DamagedRunLengthDataFailsWhileReadingAndWritesNothing) {
    const std::string past_row = "damaged run-length data: a run past the end of a row";
    const std::string past_picture = "damaged run-length data: a run past the end of the picture";
    const std::string delta_out = "damaged run-length data: a delta out of the picture";
    const std::string ends = "the file ends before the end of its run-length data";
    const auto up_to_the_top = repeat(16, {0, 2, 0, 255}) + std::vector<std::uint8_t>{0, 2, 0, 16};  // row 4096
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string reason;
    } cases[] = {
        {"encoded run past the row", rle_file(1, repeat(16, {255, 7}) + std::vector<std::uint8_t>{17, 7, 0, 1}), past_row},
        {"absolute run past the row",
         rle_file(1, repeat(16, {255, 7}) + std::vector<std::uint8_t>{14, 7, 0, 4, 1, 2, 3, 4, 0, 1}), past_row},
        {"RLE4 run past the row", rle_file(2, repeat(16, {255, 0x12}) + std::vector<std::uint8_t>{17, 0x12, 0, 1}), past_row},
        {"delta past the row", rle_file(1, repeat(16, {0, 2, 255, 0}) + std::vector<std::uint8_t>{0, 2, 17, 0, 0, 1}), delta_out},
        {"delta above the top", rle_file(1, repeat(16, {0, 2, 0, 255}) + std::vector<std::uint8_t>{0, 2, 0, 17, 0, 1}), delta_out},
        {"pixels above the top", rle_file(1, up_to_the_top + std::vector<std::uint8_t>{1, 7, 0, 1}), past_picture},
        {"absolute run above the top", rle_file(1, up_to_the_top + std::vector<std::uint8_t>{0, 3, 1, 2, 3, 0, 0, 1}), past_picture},
        {"end of line above the top",
         rle_file(1, repeat(4096, {0, 0}) + std::vector<std::uint8_t>{0, 0, 0, 1}),
         "damaged run-length data: a line past the end of the picture"},
        {"no end of bitmap", rle_file(1, {5, 7, 0, 0}), ends},
        {"ends inside a code", rle_file(1, {5}), ends},
        {"ends inside a delta", rle_file(1, {0, 2, 5}), ends},
        {"ends inside an absolute run", rle_file(1, {0, 5, 1, 2, 3}), ends},
        {"no data at all", rle_file(2, {}), ends},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = pack_bytes(c.file);
        EXPECT_EQ(run->result.out, transcript_through("map.bmp", 5) + "Fail\n");
        EXPECT_EQ(run->result.err, "topmap-pack: map.bmp: " + c.reason + "\n");
        EXPECT_EQ(run->result.exit_status, FAILURE);
        EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{"map.bmp"});
    }
}

TEST(Layouts, RunLengthEdgesThatAreAllowed) {
    // An end of bitmap at once, a delta to the very end of a row, and an
    // end of line at the last row: all fine, and the skipped pixels are 0.
    maps::Picture pic;
    pic.at(4095, 4095) = 3;  // bottom-right: first row of the file, last pixel
    pic.at(0, 0) = 4;        // top-left: last row of the file, first pixel
    const auto codes = std::vector<std::uint8_t>{0, 2, 255, 0} + repeat(15, {0, 2, 255, 0}) +
                       std::vector<std::uint8_t>{0, 2, 15, 0, 1, 3, 0, 0} + repeat(4094, {0, 0}) +
                       std::vector<std::uint8_t>{1, 4, 0, 0, 0, 1};
    auto run = pack_bytes(rle_file(1, codes));
    ASSERT_EQ(run->result.exit_status, SUCCESS) << run->result.err;
    EXPECT_EQ(run->file("topmapt.dat"), reference_pack(pic).textures);
    EXPECT_EQ(run->file("topmapl.dat"), reference_pack(pic).lookup);

    auto empty = pack_bytes(rle_file(2, {0, 1}));
    ASSERT_EQ(empty->result.exit_status, SUCCESS);
    EXPECT_EQ(empty->file("topmapl.dat"), reference_pack(maps::Picture()).lookup);
}

TEST(Layouts, AMapCutShortUnderTheToolFailsWhileReading) {
    // Cut short once reading has begun: the mapped pages read next are
    // gone (SIGBUS), or the next band read comes back short.
    for (const auto& way : READING_WAYS) {
        SCOPED_TRACE(way[0]);
        TempDir dir;
        maps::write_file(dir / "map.bmp", sample_bmp());
        RunOptions o;
        o.env = {way[0]};
        const HeldRun held =
            pack_held(dir.path(), way[1], [&](Started&) { std::filesystem::resize_file(dir / "map.bmp", 1 << 20); }, o);
        ASSERT_TRUE(held.reached);
        const RunResult& r = held.result;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, transcript_through("map.bmp", 5) + "Fail\n");
        EXPECT_EQ(r.err, "topmap-pack: map.bmp: the file ends before the last pixel row\n");
        EXPECT_EQ(r.exit_status, FAILURE);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"map.bmp"});
    }
}

// A palette of (red, green, blue) triples, the rest black.
std::vector<std::uint8_t> palette(std::initializer_list<std::array<int, 3>> colours) {
    std::vector<std::uint8_t> p(256 * 4, 0);
    int i = 0;
    for (const auto& c : colours) {
        p[i * 4 + 0] = std::uint8_t(c[2]);
        p[i * 4 + 1] = std::uint8_t(c[1]);
        p[i * 4 + 2] = std::uint8_t(c[0]);
        ++i;
    }
    return p;
}

TEST(Layouts, AnOverflowFromAMisplacedEmptyColourGetsAHint) {
    // As Pillow's ADAPTIVE palette left it: black background at entry 15,
    // red (entry 0) in a few spots.
    maps::Picture adaptive;
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) {
            const bool land = (x / 64 + y / 64) % 8 < 3;  // 37.5%
            adaptive.at(x, y) = land ? std::uint8_t(1 + (x + y) % 14) : 15;
        }
    for (int i = 0; i < 16777; ++i) adaptive.at(i % 4096, 4000 + i / 4096) = 0;
    std::initializer_list<std::array<int, 3>> sixteen = {{255, 0, 0}, {10, 10, 10}, {20, 20, 20}, {30, 30, 30},
                                                          {40, 40, 40}, {50, 50, 50}, {60, 60, 60}, {70, 70, 70},
                                                          {80, 80, 80}, {90, 90, 90}, {100, 100, 100}, {110, 110, 110},
                                                          {120, 120, 120}, {130, 130, 130}, {140, 140, 140}, {0, 0, 0}};
    // As ImageMagick's 2-colour recipe wrote a white-background map: white
    // at entry 1, in a 1-bit file.
    maps::Picture white;
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) white.at(x, y) = (x % 10 == 0) ? 0 : 1;
    // A real map over the limit: one pixel in every tile, the rest empty.
    maps::Picture busy;
    for (int row = 0; row < 128; ++row)
        for (int col = 0; col < 128; ++col) busy.at(col * 32 + 5, row * 32 + 7) = 9;

    // The hint, then the counts: every tile holds "pixels" here.
    const std::string all_tiles = "topmap-pack: 16384 tiles hold pixels, 12289 more than the 4095 textures a map may have\n";
    // With the empty colour misplaced, neither sharing nor clearing tiles
    // is the advice.
    const std::string fits_shared = " of them are different (byte for byte)\n";
    const std::string adaptive_hint =
        "topmap-pack: palette entry 15 (0,0,0) covers 62% of the map, entry 0 (255,0,0) 0.1%; only entry 0 counts "
        "as empty: move the empty colour to entry 0, or give the game's palette with --palette FILE, whose entry 0 "
        "is the empty colour (see README)\n" +
        all_tiles + "topmap-pack: 24" + fits_shared;
    struct Case {
        const char* name;
        const maps::Picture& pic;
        maps::Layout layout;
        std::vector<std::uint8_t> colours;
        std::string hint;
        const char* env;
    };
    std::vector<Case> cases = {
        {"Pillow adaptive, 4-bit, front to back", adaptive, layout(4), palette(sixteen), adaptive_hint, ""},
        {"ImageMagick white background, 1-bit", white, layout(1), palette({{0, 0, 0}, {255, 255, 255}}),
         "topmap-pack: palette entry 1 (255,255,255) covers 90% of the map, entry 0 (0,0,0) 10%; only entry 0 counts "
         "as empty: move the empty colour to entry 0, or give the game's palette with --palette FILE, whose entry 0 "
        "is the empty colour (see README)\n" +
             all_tiles + "topmap-pack: 5" + fits_shared,
         ""},
        {"a busy map, no hint", busy, layout(8), maps::sample_palette(),
         all_tiles + "topmap-pack: all of them are the same (byte for byte): with --share-identical-tiles, identical "
                     "tiles share one texture, and this map fits (see README)\n",
         ""},
    };
    for (const auto& way : READING_WAYS) {
        cases.push_back({"Pillow adaptive, 8-bit", adaptive, layout(8), palette(sixteen), adaptive_hint, way[0]});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        SCOPED_TRACE(c.name);
        const Expected want = reference_pack(c.pic);
        ASSERT_TRUE(want.overflow);
        RunOptions o;
        if (*c.env) o.env = {c.env};
        auto run = pack_bytes(maps::encode_bmp(c.pic, c.layout, c.colours), o);
        EXPECT_EQ(run->result.out, transcript_through("map.bmp", 10, want.texture_lines) + "Fail: too many textures in file\n");
        EXPECT_EQ(run->result.err, c.hint);
        EXPECT_EQ(run->result.exit_status, FAILURE);
    }
}

// The hint needs the colours of the whole map. A file is read again for
// them after the overflow; a pipe has them counted on the way. A file read
// bottom band first knows of its overflow only once its tiles are numbered,
// after the last band: the second pass must still come.
TEST(Layouts, TheMisplacedEmptyColourHintComesFromAFileOrAPipeInEveryLayout) {
    maps::Picture white;
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) white.at(x, y) = (x % 10 == 0) ? 0 : 1;
    const std::string hint =
        "topmap-pack: palette entry 1 (255,255,255) covers 90% of the map, entry 0 (0,0,0) 10%; only entry 0 counts "
        "as empty: move the empty colour to entry 0, or give the game's palette with --palette FILE, whose entry 0 "
        "is the empty colour (see README)\n"
        "topmap-pack: 16384 tiles hold pixels, 12289 more than the 4095 textures a map may have\n"
        "topmap-pack: 5 of them are different (byte for byte)\n";
    const Expected want = reference_pack(white);
    ASSERT_TRUE(want.overflow);
    for (const LayoutCase& c : LAYOUTS) {
        const auto bmp = maps::encode_bmp(white, c.layout, palette({{0, 0, 0}, {255, 255, 255}}));
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (piped ? ", through a pipe" : ", from a file"));
            const auto run = piped ? pack_piped(bmp) : pack_bytes(bmp);
            const std::string name = piped ? "-" : "map.bmp";
            EXPECT_EQ(run->result.out, transcript_through(name, 10, want.texture_lines) + "Fail: too many textures in file\n");
            EXPECT_EQ(run->result.err, hint);
            EXPECT_EQ(run->result.exit_status, FAILURE);
        }
    }
}

// Some launchers hand standard input over as a non-blocking pipe: a
// writer's pause then reads as EAGAIN, which is a wait, not an error or
// the end of the file, at any point of the file and in every reader.
TEST(Layouts, ANonBlockingPipeThatPausesGivesTheFilesPair) {
    POSIX_ONLY("O_NONBLOCK on a pipe");
    const maps::Picture& pic = sample_picture();
    const Expected& want = sample_expected();
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t header;  // bytes up to the pixels
    } files[] = {
        {"PNG", png_builder::encode(pic), 33 + 12 + 768},
        {"8-bit BMP", maps::encode_bmp(pic), 1078},
        {"RLE8 BMP", maps::encode_bmp(pic, layout(8, 1)), 1078},
    };
    for (const auto& f : files) {
        const struct {
            const char* where;
            std::size_t at;
        } pauses[] = {{"before the first byte", 0}, {"after the header", f.header}, {"mid-pixels", f.bytes.size() / 2}};
        for (const auto& p : pauses) {
            RunOptions o;
            o.stdin_nonblocking = true;
            o.stdin_pauses = {p.at};
            const auto run = pack_piped(f.bytes, o);
            EXPECT_EQ(run->result.exit_status, SUCCESS) << f.what << ", " << p.where << ": " << run->result.err;
            EXPECT_EQ(run->result.err, "") << f.what << ", " << p.where;
            EXPECT_EQ(run->file("topmapt.dat"), want.textures) << f.what << ", " << p.where;
            EXPECT_EQ(run->file("topmapl.dat"), want.lookup) << f.what << ", " << p.where;
        }
    }
}

// A header that cannot be read for an error, not for an end of file, says
// the error: here standard input is open for writing only.
TEST(Layouts, AHeaderReadThatFailsSaysWhy) {
    POSIX_ONLY("the shell's 0> redirection");
    TempDir dir;
    const RunResult r = shell(dir.path(), "'" + PACK_EXE + "' - 0>written");
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.out, transcript_through("-", 2) + "Read failed\n");
    EXPECT_EQ(r.err, std::string("topmap-pack: -: ") + std::strerror(EBADF) + "\n");
}

}  // namespace
