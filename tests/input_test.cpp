// The command line, the header checks, short files, and files laid out the
// way real BMP writers lay them out.
#include <gtest/gtest.h>

#include <cstring>

#include "pack_run.h"

using namespace testing_support;

namespace {

// The offsets passed to these two helpers are byte positions in the file. Signed header fields go
// through the same unsigned types as their two's complement bits, so a height of -4096 is written
// as std::uint32_t(-4096).
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) { maps::put_le(f, at, v, 4); }
void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) { maps::put_le(f, at, v, 2); }

// --- command line -----------------------------------------------------------

TEST(CommandLine, WrongArgumentCountPrintsUsageOnlyAndFails) {
    // One path is the only accepted count, so the cases sit on either side of it: none and two.
    // The prompt goes to standard output and the usage line to standard error, which is why they
    // are compared apart.
    const std::vector<std::vector<std::string>> cases = {{}, {"a.bmp", "b.bmp"}};
    for (const auto& args : cases) {
        TempDir dir;
        const RunResult r = pack_in(dir.path(), args);
        EXPECT_EQ(r.out, "Enter filename of .bmp\n") << args.size() << " arguments";
        EXPECT_EQ(r.exit_status, FAILURE);
        EXPECT_EQ(r.err, "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n");
        // The directory started empty, so anything listed here would be an output file created
        // before the arguments were checked.
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

// After "--" an argument is a path even if it starts with a dash. So "-x" alone is an unknown
// option and never reaches the "Opening" line, while "--", "-x" gets there and fails because no
// such file exists.
TEST(CommandLine, HelpVersionAndOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts;
        std::string err;
    } cases[] = {
        {{"--help"}, SUCCESS, "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n", ""},
        {{"-h"}, SUCCESS, "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n", ""},
        {{"--version"}, SUCCESS, "topmap-pack 1.", ""},
        {{"-x"}, FAILURE, "Enter filename of .bmp\n",
         "topmap-pack: unknown option '-x'\nUsage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n"},
        {{"--", "-x"}, FAILURE, "Opening -x... Fail\n", "topmap-pack: -x: No such file or directory\n"},
    };
    // The failure messages use args[0], so a case added to the table needs at least one argument.
    for (const Case& c : cases) {
        TempDir dir;
        const RunResult r = pack_in(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.args[0];
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // "starts with" test. The version case relies on it: only "topmap-pack 1." is fixed, and
        // the rest of the line may change. Standard error is compared in full.
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
    // A map whose name looks like an option.
    TempDir dir;
    // The file really exists under the name "--help", so a run that still took the name for an
    // option would print the usage text instead of the packing transcript.
    maps::write_file(dir / "--help", sample_bmp());
    const RunResult r = pack_in(dir.path(), {"--", "--help"});
    EXPECT_EQ(r.out, success_transcript("--help", sample_expected().texture_lines));
    EXPECT_EQ(r.exit_status, SUCCESS);
}

TEST(CommandLine, PathThatCannotBeOpened) {
    TempDir dir;
    const RunResult r = pack_in(dir.path(), {"missing.bmp"});
    EXPECT_EQ(r.out, "Opening missing.bmp... Fail\n");
    EXPECT_EQ(r.exit_status, FAILURE);
}

TEST(CommandLine, PercentSignsInThePathArePrintedAsTheyAre) {
    // If the path were ever used as a printf format, "%%" would shrink to "%", and "%s", "%d" and
    // "%n" would fetch arguments nobody passed. The transcript must hold the name byte for byte.
    const std::string name = "%s%n%d%%x.bmp";
    TempDir dir;
    maps::write_file(dir / name, sample_bmp());
    const RunResult r = pack_in(dir.path(), {name});
    EXPECT_EQ(r.out, success_transcript(name, sample_expected().texture_lines));
    EXPECT_EQ(r.exit_status, SUCCESS);
}

TEST(CommandLine, ExtensionIsNotExamined) {
    TempDir dir;
    // The contents are the ordinary sample BMP and only the name is unusual, so success shows that
    // the format is not judged by the extension.
    maps::write_file(dir / "map.data", sample_bmp());
    const RunResult r = pack_in(dir.path(), {"map.data"});
    EXPECT_EQ(r.exit_status, SUCCESS) << r.out;
}

// --- header checks ----------------------------------------------------------

// A good header for a standard map, followed by nothing: every check below
// stops the run before the palette is read.
std::vector<std::uint8_t> good_header() {
    // 54 bytes are the 14-byte file header plus the 40-byte info header. Fields not set below stay
    // 0, among them the compression at offset 30, which means uncompressed rows.
    std::vector<std::uint8_t> h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    // The pixel offset: 54 header bytes plus 256 palette entries of 4 bytes make 1078.
    put32(h, 10, 1078);
    put32(h, 14, 40);
    // Width is at offset 18 and height at 22. A positive height means the rows are stored bottom
    // row first.
    put32(h, 18, 4096);
    put32(h, 22, 4096);
    put16(h, 26, 1);
    put16(h, 28, 8);
    return h;
}

// The patch is a plain function pointer, so the lambdas in the table must not capture anything.
// Their auto& parameter is deduced from the pointer's type.
struct HeaderCase {
    const char* name;
    void (*patch)(std::vector<std::uint8_t>&);
    const char* message;
};

// Values are printed as the signed fields they are read into. JPEG's bytes FF D8 read low byte
// first give 0xD8FF, negative in 16 bits, hence ffffd8ff; 'P', 'N' give 0x4E50, which stays short.
// Cases with two odd fields pin the order of checks: the 2048 map stops at width before height. A
// height of -4096 is refused here because run lengths come with it, and compression 1 goes only
// with 8 bits, 2 only with 4.
const HeaderCase HEADER_CASES[] = {
    {"jpeg", [](auto& h) { h[0] = 0xFF; h[1] = 0xD8; h[2] = 0xFF; h[3] = 0xE0; },
     "FileType wrong: 0x4d42!=ffffd8ff\n"},
    {"png_like_below_0x8000", [](auto& h) { h[0] = 'P'; h[1] = 'N'; }, "FileType wrong: 0x4d42!=4e50\n"},
    {"map_2048_stops_at_width", [](auto& h) { put32(h, 18, 2048); put32(h, 22, 2048); },
     "ImageWidth wrong: 4096!=2048\n"},
    {"negative_width", [](auto& h) { put32(h, 18, std::uint32_t(-4096)); }, "ImageWidth wrong: 4096!=-4096\n"},
    {"top_down_run_lengths", [](auto& h) { put32(h, 22, std::uint32_t(-4096)); put32(h, 30, 1); },
     "ImageHeight wrong: 4096!=-4096\n"},
    {"height_2048", [](auto& h) { put32(h, 22, 2048); }, "ImageHeight wrong: 4096!=2048\n"},
    {"bits_24", [](auto& h) { put16(h, 28, 24); }, "BitsPerPixel wrong: 8!=24\n"},
    {"bits_16", [](auto& h) { put16(h, 28, 16); }, "BitsPerPixel wrong: 8!=16\n"},
    {"bits_32", [](auto& h) { put16(h, 28, 32); }, "BitsPerPixel wrong: 8!=32\n"},
    {"bits_2", [](auto& h) { put16(h, 28, 2); }, "BitsPerPixel wrong: 8!=2\n"},
    {"bits_0", [](auto& h) { put16(h, 28, 0); }, "BitsPerPixel wrong: 8!=0\n"},
    {"bits_sign_widened", [](auto& h) { put16(h, 28, 0xFFFF); }, "BitsPerPixel wrong: 8!=-1\n"},
    {"rle8_with_4_bits", [](auto& h) { put16(h, 28, 4); put32(h, 30, 1); }, "Compression wrong: 0!=1\n"},
    {"rle4_with_8_bits", [](auto& h) { put32(h, 30, 2); }, "Compression wrong: 0!=2\n"},
    {"bitfields", [](auto& h) { put32(h, 30, 3); }, "Compression wrong: 0!=3\n"},
    {"compression_signed", [](auto& h) { put32(h, 30, 0xFFFFFFFF); }, "Compression wrong: 0!=-1\n"},
    {"pixels_inside_header", [](auto& h) { put32(h, 10, 53); }, "PixelOffset wrong: 54>53\n"},
    {"pixel_offset_zero", [](auto& h) { put32(h, 10, 0); }, "PixelOffset wrong: 54>0\n"},
};

TEST(HeaderCheck, EachRefusalHasItsTextAndValue) {
    for (const auto& c : HEADER_CASES) {
        // Each case patches its own fresh header, so one case's damage cannot trip an earlier
        // check in the next.
        std::vector<std::uint8_t> header = good_header();
        c.patch(header);
        TempDir dir;
        maps::write_file(dir / "map.bmp", header);
        const RunResult r = pack_in(dir.path(), {"map.bmp"});
        EXPECT_EQ(r.out, transcript_through("map.bmp", 2) + c.message) << c.name;
        EXPECT_EQ(r.exit_status, FAILURE) << c.name;
    }
}

TEST(HeaderCheck, ChecksStopAtTheFirstFailingField) {
    // Everything is wrong; only the file type is reported.
    std::vector<std::uint8_t> header(54, 0xFF);
    // The type bytes FF FF are -1 in 16 bits and print as ffffffff. Any further message would
    // break the exact comparison below.
    TempDir dir;
    maps::write_file(dir / "map.bmp", header);
    const RunResult r = pack_in(dir.path(), {"map.bmp"});
    EXPECT_EQ(r.out, transcript_through("map.bmp", 2) + "FileType wrong: 0x4d42!=ffffffff\n");
}

TEST(HeaderCheck, PixelOffsetOfExactly54IsAccepted) {
    // No palette at all: the rows follow the header directly.
    maps::Layout layout;
    // With no palette entries the offset is 14 + 40 = 54, the lowest accepted value; the table
    // above has 53 refused. The packed files hold palette indices, so the missing colours must not
    // change them.
    layout.palette_entries = 0;
    layout.clr_used = 0;
    const auto bmp = maps::encode_bmp(sample_picture(), layout);
    // Stops the test if the encoder's layout ever changes, since the run would then no longer
    // exercise the boundary.
    ASSERT_EQ(maps::pixel_offset(layout), 54u);
    auto run = pack_bytes(bmp);
    EXPECT_EQ(run->result.exit_status, SUCCESS) << run->result.out;
    EXPECT_EQ(run->file("topmapt.dat"), sample_expected().textures);
}

// --- short files --------------------------------------------------------------

TEST(Truncation, EveryBoundary) {
    const auto& full = sample_bmp();
    const std::size_t end = full.size();  // 1078 + 16 MiB
    struct Case {
        const char* name;
        std::size_t size;
        // Also the step passed to transcript_through: 2 is reading the header, 5 reading the
        // palette and pixels.
        int failing_step;  // 0: the run succeeds
        const char* text;
    };
    // The sizes straddle each limit: 53 bytes cannot fill the header, while 54 can and so fails
    // only later, at step 5. One byte less than the full file must fail, and 4099 bytes more must
    // change nothing.
    const Case cases[] = {
        {"empty_file", 0, 2, "Read failed\n"},
        {"one_short_of_header", 53, 2, "Read failed\n"},
        {"header_only", 54, 5, "Fail\n"},
        {"inside_palette", 600, 5, "Fail\n"},
        {"palette_complete_no_rows", 1078, 5, "Fail\n"},
        {"one_short_of_pixels", end - 1, 5, "Fail\n"},
        {"exactly_complete", end, 0, ""},
        {"trailing_bytes", end + 4096 + 3, 0, ""},
    };
    for (const auto& c : cases) {
        // The copy is capped at the real file's length, because the trailing_bytes case asks for
        // more than there is to copy.
        std::vector<std::uint8_t> bytes(full.begin(), full.begin() + std::ptrdiff_t(std::min(c.size, end)));
        // Only the trailing_bytes case grows here; the others already have their size. The filler
        // is not 0, the empty colour, so it would show up if it were taken for pixels.
        bytes.resize(c.size, 0xAB);
        auto run = pack_bytes(bytes);
        if (c.failing_step == 0) {
            EXPECT_EQ(run->result.out, success_transcript("map.bmp", sample_expected().texture_lines)) << c.name;
            EXPECT_EQ(run->result.exit_status, SUCCESS) << c.name;
            EXPECT_EQ(run->file("topmapt.dat"), sample_expected().textures) << c.name;
            EXPECT_EQ(run->file("topmapl.dat"), sample_expected().lookup) << c.name;
        } else {
            EXPECT_EQ(run->result.out, transcript_through("map.bmp", c.failing_step) + c.text) << c.name;
            EXPECT_EQ(run->result.exit_status, FAILURE) << c.name;
            // Only the input may remain: a run that fails while reading must leave neither output
            // file behind.
            EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{"map.bmp"}) << c.name;
        }
    }
}

// --- real writers' layouts ----------------------------------------------------

TEST(WriterLayouts, RowsLandInPlaceWhateverComesBeforeThem) {
    struct Case {
        const char* name;
        maps::Layout layout;
        std::uint32_t expected_offset;
    };
    // Sets the palette size and the header's colour count together, so the header agrees with what
    // is stored.
    auto layout = [](std::uint32_t info, std::uint32_t entries) {
        maps::Layout l;
        l.info_header_bytes = info;
        l.palette_entries = entries;
        l.clr_used = entries;
        return l;
    };
    // Each offset is 14 + info header + 4 bytes per entry: 14 + 108 + 4 * 64 = 378, and 14 + 40 +
    // 4 * 16 = 118. A loader that assumed 1078 would read shifted rows from all but the first. The
    // short palettes also hold fewer entries than the indices used below, which must still come
    // through unchanged.
    const Case cases[] = {
        {"info40_full_palette", layout(40, 256), 1078},
        {"info124_imagemagick", layout(124, 256), 1162},
        {"info108_gimp_short_palette", layout(108, 64), 378},
        {"pillow_16_colours", layout(40, 16), 118},
    };
    // Distinct values in the top nine rows, which a loader that stops
    // early would miss.
    maps::Picture pic = sample_picture();
    // Draws a diagonal from (100, 0) to (108, 8) with values 240 to 248, so a shift by a row or a
    // column changes what is found. The reference is computed after this, to include it.
    for (int y = 0; y < 9; ++y) pic.at(100 + y, y) = std::uint8_t(240 + y);
    const Expected expected = reference_pack(pic);
    for (const auto& c : cases) {
        ASSERT_EQ(maps::pixel_offset(c.layout), c.expected_offset) << c.name;
        auto run = pack_bytes(maps::encode_bmp(pic, c.layout));
        EXPECT_EQ(run->result.out, success_transcript("map.bmp", expected.texture_lines)) << c.name;
        EXPECT_EQ(run->result.exit_status, SUCCESS) << c.name;
        const auto textures = run->file("topmapt.dat");
        EXPECT_EQ(textures, expected.textures) << c.name;
        EXPECT_EQ(run->file("topmapl.dat"), expected.lookup) << c.name;
        // Tile (3, 0) is texture 3 (the coast fills all of grid row 0):
        // its row y, column 100 - 96 + y holds 240 + y.
        for (int y = 0; y < 9; ++y) {
            // The texture sheet is 256 pixels wide, eight tiles of 32, so texture 3 starts at
            // column 96. For y = 8 the index is 8 * 256 + 96 + 4 + 8 = 2156, which must hold 248.
            // This checks the position without relying on reference_pack.
            EXPECT_EQ(textures[std::size_t(y) * 256 + 3 * 32 + 4 + y], 240 + y) << c.name << " row " << y;
        }
    }
}

}  // namespace
