// Whole runs on PNG maps, as a user makes them: every layout from a file and
// through a pipe, damaged files failing at the step that finds the damage,
// pictures the tool cannot read answered with what to do, and the way back
// through topmap-unpack's PNG.
#include <gtest/gtest.h>

#include <filesystem>

#include "earlier_run.h"
#include "expect_converted.h"
#include "input/image_formats.h"
#include "pack_run.h"
#include "png_builder.h"

using namespace testing_support;

namespace {

// The name map.png matters: the expected transcripts and messages below contain it.
std::unique_ptr<PackRun> pack_png(const std::vector<std::uint8_t>& png) { return pack_file("map.png", png); }

TEST(PngRuns, EveryLayoutFromAFileAndThroughAPipe) {
    const maps::Picture sample = named("sample"), corners = named("corners-5");
    png_builder::Options plain, filters, adam7, four, grey;
    filters.filter = 5;
    adam7.adam7 = true;
    adam7.filter = 5;
    four.bit_depth = 4;
    // Four bits can number at most 16 entries, so the palette is cut to match the depth.
    four.palette_entries = 16;
    // A 1-bit sample is 0 or 1, so the picture paired with these options can use only two values.
    grey.bit_depth = 1;
    grey.colour_type = 0;
    const struct {
        const char* what;
        // A reference, so the cases share `sample` and `corners` without copying them; both must
        // outlive the table.
        const maps::Picture& pic;
        png_builder::Options o;
    } cases[] = {
        {"8-bit, no filter", sample, plain}, {"8-bit, every filter", sample, filters}, {"Adam7", sample, adam7},
        {"4-bit", corners, four},            {"1-bit grey", corners, grey},
    };
    for (const auto& c : cases) {
        const auto png = png_builder::encode(c.pic, c.o);
        expect_converted(*pack_png(png), c.pic, "map.png", c.what);
        // Piped input has no file name, so the run is expected to call it "-" where the first one
        // says map.png.
        expect_converted(*pack_piped(png), c.pic, "-", std::string(c.what) + ", from a pipe");
    }
}

// Damaged files fail at the step that finds the damage, say why on
// standard error, and leave an earlier pair as it was.
TEST(PngRuns, DamagedFilesFailAtTheirStep) {
    using png_builder::Chunk;
    const maps::Picture pic = named("sample");
    const std::vector<Chunk> good = png_builder::chunks_for(pic);
    // These positions hold for `good` only. Each helper below edits a fresh copy, so one case's
    // insertion never shifts the positions used by another.
    const std::size_t first_idat = png_builder::find(good, "IDAT"), iend = png_builder::find(good, "IEND");
    const auto file = png_builder::join(good);
    // Flipping the lowest bit of the right CRC gives one that is sure to be wrong. fix_crc is
    // cleared so that the stored value is the one written. Position 0 is IHDR and position 1 is
    // PLTE.
    auto bad_crc = [&](std::size_t at) {
        auto c = good;
        c[at].fix_crc = false;
        c[at].crc = png_builder::crc_of(c[at]) ^ 1;
        return png_builder::join(c);
    };
    auto without = [&](const char* type) {
        auto c = good;
        c.erase(c.begin() + long(png_builder::find(c, type)));
        return png_builder::join(c);
    };
    // The chunk goes in front of position `at`. With first_idat + 1 it lands right after the first
    // IDAT, so the sample must be encoded with at least two IDAT chunks for the run of them to be
    // broken.
    auto insert = [&](std::size_t at, Chunk chunk) {
        auto c = good;
        c.insert(c.begin() + long(at), chunk);
        return png_builder::join(c);
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> png;
        int step;  // 0: converted
        // Empty for the converted files and for the short header. That one keeps 20 bytes: the
        // 8-byte signature, 4 of length, 4 of type and only the first 4 of IHDR's 13 data bytes,
        // so the file stops after the width.
        std::string reason;
    } cases[] = {
        {"bad IHDR CRC", bad_crc(0), 2, "damaged IHDR chunk (its CRC does not match)"},
        {"short header", {file.begin(), file.begin() + 20}, 2, ""},
        {"bad PLTE CRC", bad_crc(1), 3, "damaged PLTE chunk (its CRC does not match)"},
        {"no PLTE", without("PLTE"), 3, "a palette picture without a PLTE chunk"},
        {"unknown critical chunk", insert(first_idat, {"ABCD", {}}), 3, "unknown critical chunk ABCD"},
        {"bad IDAT CRC", bad_crc(first_idat), 5, "damaged IDAT chunk (its CRC does not match)"},
        {"cut inside the image data", {file.begin(), file.begin() + long(file.size() / 2)}, 5,
         "the file ends before the last pixel row"},
        {"IDAT not consecutive", insert(first_idat + 1, {"tEXt", {'a', 0, 'b'}}), 5, "IDAT chunks are not consecutive"},
        {"no IEND", without("IEND"), 0, ""},
        {"junk after IEND", insert(iend + 1, {"junk", {1, 2, 3}}), 0, ""},
    };
    for (const auto& c : cases) {
        EarlierRun earlier;
        maps::write_file(earlier.dir / "map.png", c.png);
        const RunResult r = pack_in(earlier.dir.path(), {"map.png"});
        // Nothing that follows the image data may spoil the conversion: without IEND, or with a
        // chunk after it, the lookup file must equal the one the reference packer makes from the
        // undamaged picture.
        if (c.step == 0) {
            EXPECT_EQ(r.exit_status, SUCCESS) << c.what << ": " << r.err;
            EXPECT_TRUE(maps::read_file(earlier.dir / "topmapl.dat") == reference_pack(pic).lookup) << c.what;
            continue;
        }
        // A failing case without a reason is the short header. It ends the transcript with "Read
        // failed" and leaves standard error empty, while the others end with "Fail" and give the
        // reason there.
        const bool short_header = c.reason.empty();
        // For the bad PLTE CRC this is the transcript through step 3 and then "Fail", with
        // "topmap-pack: map.png: damaged PLTE chunk (its CRC does not match)" on standard error.
        const std::string out = transcript_through("map.png", c.step) + (short_header ? "Read failed\n" : "Fail\n");
        const std::string err = short_header ? "" : "topmap-pack: map.png: " + c.reason + "\n";
        EXPECT_EQ(r.exit_status, FAILURE) << c.what;
        EXPECT_EQ(r.out, out) << c.what;
        EXPECT_EQ(r.err, err) << c.what;
        // Checked before the second run in the same directory, so a change found here comes from
        // the first.
        earlier.expect_untouched(c.what);
        // On one terminal: the step's line, then the reason.
        RunOptions joined;
        joined.join_streams = true;
        const RunResult both = pack_in(earlier.dir.path(), {"map.png"}, joined);
        EXPECT_EQ(both.exit_status, FAILURE) << c.what;
        EXPECT_EQ(both.out, out + err) << c.what;
    }
}

// What the tool cannot read is named, with a way to make a map of it.
TEST(PngRuns, RefusedPicturesSayWhatToDo) {
    // A PNG of just IHDR and IEND. The bytes 0, 0, 0x10, 0 are 4096, high byte first, for width
    // and then height. With no image data present, the refusal has to come from the header alone.
    auto png_header = [](int depth, int colour) {
        png_builder::Chunk ihdr{"IHDR", {0, 0, 0x10, 0, 0, 0, 0x10, 0, std::uint8_t(depth), std::uint8_t(colour), 0, 0, 0}};
        return png_builder::join({ihdr, {"IEND", {}}});
    };
    std::vector<std::uint8_t> rgb_bmp = maps::encode_bmp(named("empty"));
    // Overwrites the two-byte bit depth at offset 28 with 24. The rest of the BMP stays as
    // encoded, so only this field can cause the refusal.
    maps::put_le(rgb_bmp, 28, 24, 2);
    // Bytes of a literal, zeros included, without its terminating zero.
    const auto text = [](const auto& s) { return std::vector<std::uint8_t>(std::begin(s), std::end(s) - 1); };
    // The conversion lines themselves are run as printed in
    // PrintedAdvice (game_palette_test.cpp).
    auto advice = [](const std::string& what, topmap::PictureColours colours = topmap::PictureColours::rgb) {
        std::string err = "topmap-pack: map.png: " + what + "\n";
        // The recipe lines come from the function in the topmap library, so this test checks that
        // they are printed, each with the program's prefix, and not what they say.
        for (const std::string& line : topmap::conversion_recipes("map.png", colours, ON_WINDOWS)) {
            err += "topmap-pack: " + line + "\n";
        }
        return err;
    };
    const std::string colour = ", not an indexed one: convert it to indexed colour (at most 256 colours), for example:";
    const std::string other = ", not a BMP or PNG: export it as an indexed PNG (or BMP), for example:";
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        // For PNG the second number is depth times channels: 8 * 3 = 24 for RGB, 8 * 4 = 32 for
        // RGBA, 16 for grey. A file type is the first two bytes, low byte first: "RI" is 0x52 0x49
        // and prints as 4952, "#!" prints as 2123. JPEG's FF D8 gives d8ff, which appears
        // sign-extended as ffffd8ff.
        std::string line;
        // Empty for a file of no known picture format: the run then prints its line on standard
        // output and no advice.
        std::string err;
    } cases[] = {
        {"RGB PNG", png_header(8, 2), "BitsPerPixel wrong: 8!=24\n", advice("an RGB PNG" + colour)},
        {"RGBA PNG", png_header(8, 6), "BitsPerPixel wrong: 8!=32\n", advice("an RGBA PNG" + colour, topmap::PictureColours::rgba)},
        {"16-bit grey PNG", png_header(16, 0), "BitsPerPixel wrong: 8!=16\n", advice("a 16-bit greyscale PNG" + colour, topmap::PictureColours::grey16)},
        {"RGB BMP", rgb_bmp, "BitsPerPixel wrong: 8!=24\n", advice("an RGB BMP" + colour)},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 1}, "FileType wrong: 0x4d42!=ffffd8ff\n",
         advice("a JPEG picture" + other)},
        {"WebP", text("RIFF\x24\x00\x00\x00WEBPVP8 "), "FileType wrong: 0x4d42!=4952\n", advice("a WebP picture" + other)},
        {"something else", text("#!/bin/sh\n# a script, long enough for a BMP header to be read\necho hello\n"),
         "FileType wrong: 0x4d42!=2123\n", ""},
    };
    for (const auto& c : cases) {
        auto run = pack_png(c.file);
        const std::string out = transcript_through("map.png", 2) + c.line;
        EXPECT_EQ(run->result.exit_status, FAILURE) << c.what;
        EXPECT_EQ(run->result.out, out) << c.what;
        EXPECT_EQ(run->result.err, c.err) << c.what;
        // The refused input is still the only file in the directory, so no output, not even a
        // partial one, is left behind.
        EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{"map.png"}) << c.what;
        RunOptions joined;
        joined.join_streams = true;
        const RunResult both = pack_in(run->dir.path(), {"map.png"}, joined);
        EXPECT_EQ(both.out, out + c.err) << c.what;
    }
}

// topmap-unpack's PNG packs to the very pair it was made from.
TEST(PngRuns, UnpackedPngPacksToTheSamePair) {
    auto first = pack_bytes(maps::encode_bmp(named("typical")));
    ASSERT_EQ(first->result.exit_status, SUCCESS);
    // Runs in the first pack's directory, where the pair lies, and takes the colours from the
    // original map.bmp.
    const RunResult r = run_program(UNPACK_EXE, {"--palette", "map.bmp", "rebuilt.png"}, in_dir(first->dir.path()));
    ASSERT_EQ(r.exit_status, SUCCESS) << r.err;
    TempDir second;
    // Only the PNG is copied to the new directory, so the pair compared below can only come from
    // the second pack.
    std::filesystem::copy_file(first->dir / "rebuilt.png", second / "rebuilt.png");
    const RunResult again = pack_in(second.path(), {"rebuilt.png"});
    ASSERT_EQ(again.exit_status, SUCCESS) << again.err;
    EXPECT_TRUE(maps::read_file(second / "topmapt.dat") == first->file("topmapt.dat"));
    EXPECT_TRUE(maps::read_file(second / "topmapl.dat") == first->file("topmapl.dat"));
}

// The hint on an overflow names colours from PLTE.
TEST(PngRuns, OverflowHintNamesPaletteColours) {
    maps::Picture pic;
    pic.pixels.assign(pic.pixels.size(), 3);  // the empty colour painted as entry 3
    // A hundred pixels of another entry are too few to change the percentage: of 4096 * 4096 =
    // 16777216 pixels, entry 3 still covers about 99.9994%, which the hint rounds to 100%.
    for (int x = 0; x < 100; ++x) pic.at(x, 0) = 0;
    const auto png = png_builder::encode(pic);
    const auto bgr = maps::sample_palette();
    // Entries take four bytes, blue first, so entry 3 starts at byte 12. The hint names red,
    // green, blue, hence bytes 14, 13, 12.
    const std::string entry3 = "(" + std::to_string(bgr[14]) + "," + std::to_string(bgr[13]) + "," + std::to_string(bgr[12]) + ")";
    // From a file, the colours are counted on a second pass; from a pipe,
    // on the way.
    auto run = pack_png(png);
    auto from_pipe = pack_piped(png);
    // Both ways of counting must lead to the same hint. Only this part of the message is looked
    // for, so its other wording may change.
    for (const PackRun* r : {run.get(), from_pipe.get()}) {
        EXPECT_EQ(r->result.exit_status, FAILURE);
        EXPECT_NE(r->result.err.find("palette entry 3 " + entry3 + " covers 100% of the map"), std::string::npos) << r->result.err;
    }
}

}  // namespace
