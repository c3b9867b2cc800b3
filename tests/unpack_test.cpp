// topmap-unpack: the way back from a texture/lookup pair to the picture.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "input/png_decoder.h"
#include "pack_run.h"
#include "read_back.h"

using namespace testing_support;

namespace {

// Returns the pixel bytes in file order, so two results can be compared only if both files store
// their rows in the same direction.
std::vector<std::uint8_t> pixels_of(const std::vector<std::uint8_t>& bmp, std::uint32_t offset) {
    return std::vector<std::uint8_t>(bmp.begin() + offset, bmp.end());
}

// Content in the corners, in the top rows, and tiles that differ from
// their mirror images and transposes.
maps::Picture round_trip_map() {
    maps::Picture pic = sample_picture();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Values run from 1 to 250, never 0, so no pixel here looks empty. The unequal factors
            // make direction visible: (1, 0) holds 8 while (0, 1) holds 32, so a transposed tile
            // would not match.
            pic.at(x, y) = std::uint8_t(1 + (x * 7 + y * 31) % 250);                 // top-left tile
            // 4064 is 4096 - 32, the first column and row of the last tile. A different pair of
            // factors keeps this tile distinct from the top-left one.
            pic.at(4064 + x, 4064 + y) = std::uint8_t(1 + (x * 3 + y * 17) % 250);   // bottom-right
        }
    return pic;
}

// Goes full circle: encode, pack, unpack, compare with the source, then pack the result and
// compare with the first pack. The source has a long info header and a short palette, so its
// pixels and colours sit at other offsets than in the rebuilt file, and a tool that copied fixed
// positions would fail.
TEST(Unpack, RoundTripRebuildsThePixelsAndRepacksToTheSameFiles) {
    maps::Layout gimp;  // the source map as GIMP might write it
    gimp.info_header_bytes = 124;
    gimp.palette_entries = 200;
    gimp.clr_used = 200;
    const maps::Picture pic = round_trip_map();
    const auto source = maps::encode_bmp(pic, gimp);
    auto first = pack_bytes(source);
    ASSERT_EQ(first->result.exit_status, 0) << first->result.out;

    // One run asks for both outputs, so the map and the atlas checked below come from the same
    // reading of the pair.
    const RunResult r = run_program(UNPACK_EXE, {"--palette", "map.bmp", "--atlas", "atlas.bmp", "rebuilt.bmp"},
                                    in_dir(first->dir.path()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // The rebuilt map is a standard file: the source's pixels and palette.
    const auto rebuilt = first->file("rebuilt.bmp");
    // 1078 is 14 bytes of file header, 40 of info header and 256 colours of 4 bytes. Rows of 4096
    // bytes need no padding, which makes the whole file 16778294 bytes long.
    ASSERT_EQ(rebuilt.size(), 1078u + 4096u * 4096u);
    EXPECT_EQ(pixels_of(rebuilt, 1078), pixels_of(source, maps::pixel_offset(gimp)));
    // The palette follows the two headers: 14 + 124 = 138 in the source, against 54 in the rebuilt
    // file.
    const std::uint32_t source_palette_at = 14 + gimp.info_header_bytes;
    EXPECT_TRUE(std::equal(source.begin() + source_palette_at, source.begin() + source_palette_at + 200 * 4,
                           rebuilt.begin() + 54));
    // The source's 200 colours fill bytes 54 to 853; the remaining 56 entries, 224 bytes, must be
    // zero and not bytes read on from the source's pixels.
    EXPECT_TRUE(std::all_of(rebuilt.begin() + 54 + 200 * 4, rebuilt.begin() + 1078, [](std::uint8_t b) { return b == 0; }));

    // Packing the rebuilt map gives the same pair again.
    TempDir second;
    // The copy is again called map.bmp because the transcript depends on the path, and the two
    // transcripts are compared below.
    std::filesystem::copy_file(first->dir / "rebuilt.bmp", second / "map.bmp");
    const RunResult again = pack_in(second.path(), {"map.bmp"});
    ASSERT_EQ(again.exit_status, 0);
    EXPECT_EQ(again.out, first->result.out);
    EXPECT_EQ(maps::read_file(second / "topmapt.dat"), first->file("topmapt.dat"));
    EXPECT_EQ(maps::read_file(second / "topmapl.dat"), first->file("topmapl.dat"));

    // The atlas is the texture sheet, top line first once its rows are flipped.
    const auto atlas = first->file("atlas.bmp");
    const auto sheet = first->file("topmapt.dat");
    ASSERT_EQ(atlas.size(), 1078u + sheet.size());
    for (int line = 0; line < 16384; line += 1) {
        ASSERT_TRUE(std::equal(sheet.begin() + line * 256, sheet.begin() + line * 256 + 256,
                               atlas.begin() + 1078 + (16383 - line) * 256))
            << "line " << line;
    }
}

// Gives neither --dir nor --palette, so the pair must be found in the working directory and the
// colours must come from the tool itself.
TEST(Unpack, DefaultsToTheCurrentDirectoryAndAGreyPalette) {
    auto run = pack_bytes(sample_bmp());
    const RunResult r = run_program(UNPACK_EXE, {"out.bmp"}, in_dir(run->dir.path()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto out = run->file("out.bmp");
    for (int i = 0; i < 256; ++i) {
        // An entry is blue, green, red and a reserved zero byte. Entry 128, for instance, starts
        // at 54 + 4 * 128 = 566 and reads 128, 128, 128, 0.
        EXPECT_EQ(out[54 + 4 * i], i);
        EXPECT_EQ(out[54 + 4 * i + 1], i);
        EXPECT_EQ(out[54 + 4 * i + 2], i);
        EXPECT_EQ(out[54 + 4 * i + 3], 0);
    }
    EXPECT_EQ(pixels_of(out, 1078), pixels_of(sample_bmp(), 1078));
}

TEST(Unpack, HelpAndVersion) {
    TempDir dir;
    RunResult r = run_program(UNPACK_EXE, {"--help"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_status, 0);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix. The rest of the help stays free to change.
    EXPECT_EQ(r.out.rfind("Usage: topmap-unpack ", 0), 0u) << r.out;
    r = run_program(UNPACK_EXE, {"-h"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_status, 0);
    r = run_program(UNPACK_EXE, {"--version"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.rfind("topmap-unpack ", 0), 0u) << r.out;
}

// Sets one byte of d/map.bmp.
template <std::size_t At, std::uint8_t Value>
void patch_map_byte(const std::string& d) {
    // The offset and value are template parameters so that each use is a plain function, which the
    // table of cases below can hold as a pointer. At has to lie inside the file, since the access
    // is unchecked.
    auto bmp = maps::read_file(d + "/map.bmp");
    bmp[At] = Value;
    maps::write_file(d + "/map.bmp", bmp);
}

TEST(Unpack, AnUncountedPaletteHoldsTwoToTheBitsEntries) {
    // A 4-bit source with biClrUsed 0 has 16 colours; what follows them is
    // pixel data, not colours 16 to 255.
    maps::Layout four_bit;
    four_bit.bits_per_pixel = 4;
    four_bit.palette_entries = 16;
    // Zero means "not stated" in a BMP header: the number of colours then follows from the bits
    // per pixel, here 2^4 = 16.
    four_bit.clr_used = 0;
    auto run = pack_bytes(sample_bmp());
    ASSERT_EQ(run->result.exit_status, 0);
    // The palette source does not have to be the size of the map; a 64 by 64 picture will do, as
    // only its colours are taken.
    const auto source = maps::encode_bmp(maps::Picture(64, 64), four_bit);
    maps::write_file(run->dir / "four.bmp", source);
    const RunResult r = run_program(UNPACK_EXE, {"--palette", "four.bmp", "out.bmp"}, in_dir(run->dir.path()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto out = run->file("out.bmp");
    // The 16 colours take 64 bytes, 54 to 117. The 240 entries after them must be zero, which they
    // would not have to be if the tool read 256 entries regardless.
    EXPECT_TRUE(std::equal(source.begin() + 54, source.begin() + 54 + 16 * 4, out.begin() + 54));
    EXPECT_TRUE(std::all_of(out.begin() + 54 + 16 * 4, out.begin() + 1078, [](std::uint8_t b) { return b == 0; }));
}

// Each case spoils one thing in a freshly packed directory, runs the tool once and compares
// status, message and directory listing. Status 1 stands for files that cannot be read, used or
// created, and status 2 for a command line that is refused. To add a case, give the full text of
// standard error: it is compared whole, not searched.
TEST(Unpack, BadInputGetsOneMessageAndLeavesNoFile) {
    struct Case {
        const char* name;
        // A plain function pointer, so a lambda given here can capture nothing and has to work
        // from the directory alone.
        void (*prepare)(const std::string& dir);  // starts from a good pair and map.bmp
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"missing_textures", [](const std::string& d) { std::filesystem::remove(d + "/topmapt.dat"); },
         {"out.bmp"}, 1, "topmap-unpack: ./topmapt.dat: cannot open: No such file or directory\n"},
        {"data_files_missing_from_dir", [](const std::string& d) { std::filesystem::create_directory(d + "/data"); },
         {"--dir", "data/", "out.bmp"}, 1, "topmap-unpack: data/topmapt.dat: cannot open: No such file or directory\n"},
        {"short_textures", [](const std::string& d) { std::filesystem::resize_file(d + "/topmapt.dat", 4194303); },
         {"out.bmp"}, 1, "topmap-unpack: ./topmapt.dat: wrong size: 4194303 bytes, expected 4194304\n"},
        {"long_lookup", [](const std::string& d) { std::filesystem::resize_file(d + "/topmapl.dat", 32769); },
         {"out.bmp"}, 1, "topmap-unpack: ./topmapl.dat: wrong size: more than 32768 bytes, expected 32768\n"},
        {"entry_above_4095",
         [](const std::string& d) {
             auto lookup = maps::read_file(d + "/topmapl.dat");
             // Entries are 16-bit, low byte first, so entry 517 sits at bytes 1034 and 1035, and
             // 0x00, 0x10 reads as 0x1000 = 4096, the first value out of range. With 128 entries
             // to a row, 517 = 4 * 128 + 5 gives the row 4 and column 5 of the message.
             lookup[2 * 517] = 0x00;
             lookup[2 * 517 + 1] = 0x10;  // 4096
             maps::write_file(d + "/topmapl.dat", lookup);
         },
         {"out.bmp"}, 1, "topmap-unpack: ./topmapl.dat: entry 517 (col 5, row 4) is 4096, above 4095\n"},
        {"palette_missing", [](const std::string&) {}, {"--palette", "nope.bmp", "out.bmp"}, 1,
         "topmap-unpack: nope.bmp: No such file or directory\n"},
        {"palette_not_bmp", [](const std::string& d) { write_text(d + "/p.png", std::string(100, 'x')); },
         {"--palette", "p.png", "out.bmp"}, 1,
         "topmap-unpack: p.png: neither a palette file (JASC-PAL, RIFF PAL, GIMP, .act, .hex, Paint.NET) nor a picture with "
         "a colour table: text whose first line is 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'\n"},
        {"output_named_neither_png_nor_bmp", [](const std::string&) {}, {"out.jpg"}, 2,
         "topmap-unpack: out.jpg: the name ends in neither .png nor .bmp\nTry 'topmap-unpack --help' for more information.\n"},
        {"atlas_named_neither_png_nor_bmp", [](const std::string&) {}, {"--atlas", "atlas", "out.PNG"}, 2,
         "topmap-unpack: atlas: the name ends in neither .png nor .bmp\nTry 'topmap-unpack --help' for more information.\n"},
        {"palette_cut_short",
         [](const std::string& d) { std::filesystem::resize_file(d + "/map.bmp", 54 + 100); },
         {"--palette", "map.bmp", "out.bmp"}, 1, "topmap-unpack: map.bmp: the palette runs past the end of the file\n"},
        {"palette_info_header_claims_4_GiB",
         [](const std::string& d) {
             auto bmp = maps::read_file(d + "/map.bmp");
             // Bytes 14 to 17 hold the size of the info header, and the palette comes after it.
             // Added up in 32 bits, 14 + 0xFFFFFFFF would wrap round to 13 and point back into the
             // file; the expected message requires that this does not happen.
             bmp[14] = bmp[15] = bmp[16] = bmp[17] = 0xFF;
             maps::write_file(d + "/map.bmp", bmp);
         },
         {"--palette", "map.bmp", "out.bmp"}, 1, "topmap-unpack: map.bmp: the palette runs past the end of the file\n"},
        {"palette_too_many_entries",
         [](const std::string& d) {
             auto bmp = maps::read_file(d + "/map.bmp");
             // biClrUsed starts at byte 46, low byte first: 0x01 + 0x01 * 256 = 257, one more than
             // an 8-bit palette can hold.
             bmp[46] = 0x01;
             bmp[47] = 0x01;  // biClrUsed 257
             maps::write_file(d + "/map.bmp", bmp);
         },
         {"--palette", "map.bmp", "out.bmp"}, 1, "topmap-unpack: map.bmp: palette of 257 entries, more than 256\n"},
        {"output_is_a_directory", [](const std::string& d) { std::filesystem::create_directory(d + "/out.bmp"); },
         {"out.bmp"}, 1, "topmap-unpack: out.bmp: cannot create: Is a directory\n"},
        {"atlas_is_a_directory", [](const std::string& d) { std::filesystem::create_directory(d + "/atlas.bmp"); },
         {"--atlas", "atlas.bmp", "out.bmp"}, 1, "topmap-unpack: atlas.bmp: cannot create: Is a directory\n"},
        {"atlas_and_map_one_name", [](const std::string&) {}, {"--atlas", "x.bmp", "x.bmp"}, 2,
         "topmap-unpack: the map and the atlas would be written to the same file\nTry 'topmap-unpack --help' for more information.\n"},
        {"atlas_the_map_by_another_path", [](const std::string&) {}, {"--atlas", "./x.bmp", "x.bmp"}, 2,
         "topmap-unpack: the map and the atlas would be written to the same file\nTry 'topmap-unpack --help' for more information.\n"},
#ifdef _WIN32  // where names differing only in case name one file
        {"atlas_the_map_in_other_letters", [](const std::string&) {}, {"--atlas", "X.BMP", "x.bmp"}, 2,
         "topmap-unpack: the map and the atlas would be written to the same file\nTry 'topmap-unpack --help' for more information.\n"},
#endif
#ifndef _WIN32  // tests cannot make links on Windows
        {"atlas_a_link_to_the_map",
         [](const std::string& d) { ASSERT_EQ(symlink("out.bmp", (d + "/atlas.bmp").c_str()), 0); },
         {"--atlas", "atlas.bmp", "out.bmp"}, 2,
         "topmap-unpack: the map and the atlas would be written to the same file\nTry 'topmap-unpack --help' for more information.\n"},
#endif
        // An output that is one of the inputs would destroy it.
        {"map_over_the_textures", [](const std::string&) {}, {"topmapt.dat"}, 2,
         "topmap-unpack: the map would be written over the input file ./topmapt.dat\nTry 'topmap-unpack --help' for more information.\n"},
        {"atlas_over_the_lookup_table", [](const std::string&) {}, {"--atlas", "topmapl.dat", "out.bmp"}, 2,
         "topmap-unpack: the atlas would be written over the input file ./topmapl.dat\nTry 'topmap-unpack --help' for more information.\n"},
        {"map_over_the_lookup_table_by_another_path", [](const std::string&) {}, {"--dir", ".", "./topmapl.dat"}, 2,
         "topmap-unpack: the map would be written over the input file ./topmapl.dat\nTry 'topmap-unpack --help' for more information.\n"},
        {"map_over_its_palette_source", [](const std::string&) {}, {"--palette", "map.bmp", "map.bmp"}, 2,
         "topmap-unpack: the map would be written over the input file map.bmp\nTry 'topmap-unpack --help' for more information.\n"},
#ifdef _WIN32
        {"atlas_over_the_lookup_table_in_other_letters", [](const std::string&) {}, {"--atlas", "TOPMAPL.DAT", "out.bmp"}, 2,
         "topmap-unpack: the atlas would be written over the input file ./topmapl.dat\nTry 'topmap-unpack --help' for more information.\n"},
#else
        {"atlas_a_link_to_the_palette_source",
         [](const std::string& d) { ASSERT_EQ(symlink("map.bmp", (d + "/atlas.bmp").c_str()), 0); },
         {"--palette", "map.bmp", "--atlas", "atlas.bmp", "out.bmp"}, 2,
         "topmap-unpack: the atlas would be written over the input file map.bmp\nTry 'topmap-unpack --help' for more information.\n"},
        // Data files that are not regular files are refused at once: a FIFO
        // without a writer would hold the run forever.
        {"textures_a_fifo",
         [](const std::string& d) {
             // The good file has to go first, since mkfifo fails on a name that exists.
             std::filesystem::remove(d + "/topmapt.dat");
             // A failed ASSERT in a lambda leaves only the lambda; the case would still run and
             // then fail on its message.
             ASSERT_EQ(mkfifo((d + "/topmapt.dat").c_str(), 0644), 0);
         },
         {"out.bmp"}, 1, "topmap-unpack: ./topmapt.dat: not a regular file\n"},
        {"lookup_table_a_device",
         [](const std::string& d) {
             std::filesystem::remove(d + "/topmapl.dat");
             // /dev/zero never reaches an end, so a tool that read until the end of the file would
             // not finish. The link also shows that the check applies to what a name leads to.
             ASSERT_EQ(symlink("/dev/zero", (d + "/topmapl.dat").c_str()), 0);
         },
         {"out.bmp"}, 1, "topmap-unpack: ./topmapl.dat: not a regular file\n"},
#endif
        {"palette_from_a_24_bit_bmp", patch_map_byte<28, 24>, {"--palette", "map.bmp", "out.bmp"}, 1,
         "topmap-unpack: map.bmp: a 24-bit BMP has no palette\n"},
        {"palette_from_a_16_bit_bmp", patch_map_byte<28, 16>, {"--palette", "map.bmp", "out.bmp"}, 1,
         "topmap-unpack: map.bmp: a 16-bit BMP has no palette\n"},
        {"no_output", [](const std::string&) {}, {}, 2,
         "topmap-unpack: no output file given\nTry 'topmap-unpack --help' for more information.\n"},
        {"two_outputs", [](const std::string&) {}, {"a.bmp", "b.bmp"}, 2,
         "topmap-unpack: more than one output file given\nTry 'topmap-unpack --help' for more information.\n"},
        {"unknown_option", [](const std::string&) {}, {"--colour", "out.bmp"}, 2,
         "topmap-unpack: unknown option '--colour'\nTry 'topmap-unpack --help' for more information.\n"},
        {"option_without_value", [](const std::string&) {}, {"out.bmp", "--palette"}, 2,
         "topmap-unpack: option '--palette' needs a value\nTry 'topmap-unpack --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        // Packs anew for each case, so that damage done by one prepare function cannot reach the
        // next case.
        auto run = pack_bytes(sample_bmp());
        ASSERT_EQ(run->result.exit_status, 0);
        c.prepare(run->dir.path());
        // Taken after prepare, so files it added or removed count as the starting state, and only
        // what the tool itself leaves behind makes a difference.
        const auto before = list_dir(run->dir.path());
        // Every case keeps a map.bmp, even if changed or cut short, so this read works for all of
        // them.
        const auto map_before = run->file("map.bmp");
        RunOptions o = in_dir(run->dir.path());
        const RunResult r = run_program(UNPACK_EXE, c.args, o);
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Comparing the whole listing also catches a leftover temporary file or a half-written
        // atlas, not just the named output.
        EXPECT_EQ(list_dir(run->dir.path()), before) << c.name;
        // No input was written over.
        EXPECT_EQ(run->file("map.bmp"), map_before) << c.name;
        // Only cases with status 2 are held to the reference pair: none of them touches the data
        // files, while several with status 1 damage them on purpose.
        if (file_exists(run->dir / "topmapt.dat") && c.status == 2) {
            EXPECT_EQ(run->file("topmapt.dat"), sample_expected().textures) << c.name;
            EXPECT_EQ(run->file("topmapl.dat"), sample_expected().lookup) << c.name;
        }
    }
}

}  // namespace

// ---- PNG output -------------------------------------------------------------

namespace {

// BMP rows, bottom first, turned top first.
std::vector<std::uint8_t> top_first(const std::vector<std::uint8_t>& bmp, std::size_t width) {
    std::vector<std::uint8_t> out;
    // Holds for 8-bit files with a full palette and a width divisible by 4, where rows carry no
    // padding. An atlas 256 wide gives 4194304 / 256 = 16384 rows.
    const std::size_t rows = (bmp.size() - 1078) / width;
    // The test comes before the decrement, so the unsigned counter stops cleanly at 0: three rows
    // are copied in the order 2, 1, 0.
    for (std::size_t r = rows; r-- > 0;) out.insert(out.end(), bmp.begin() + long(1078 + r * width), bmp.begin() + long(1078 + (r + 1) * width));
    return out;
}

}  // namespace

// Unpacks the same pair twice, first to BMP and then to PNG, and uses the BMP files as the
// yardstick for the decoded PNG pixels and colours.
TEST(Unpack, WritesIndexedPngForPngNames) {
    // The corner tiles of this map differ from their mirror images, so a PNG written with its rows
    // upside down cannot pass by chance.
    auto run = pack_bytes(maps::encode_bmp(round_trip_map()));
    ASSERT_EQ(run->result.exit_status, 0);
    RunResult r = run_program(UNPACK_EXE, {"--palette", "map.bmp", "--atlas", "atlas.bmp", "rebuilt.bmp"}, in_dir(run->dir.path()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Any case of ".png", for the map and the atlas alike.
    r = run_program(UNPACK_EXE, {"--palette", "map.bmp", "--atlas", "atlas.PNG", "rebuilt.Png"}, in_dir(run->dir.path()));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const auto bmp = run->file("rebuilt.bmp");
    // The 1024 palette bytes as the BMP stores them, four to a colour. Both PNG files are checked
    // against them, as one palette serves the map and the atlas.
    const auto bmp_palette = std::vector<std::uint8_t>(bmp.begin() + 54, bmp.begin() + 1078);
    const struct {
        const char* png;
        const char* bmp;
        std::uint32_t width, height;
    } pictures[] = {{"rebuilt.Png", "rebuilt.bmp", 4096, 4096}, {"atlas.PNG", "atlas.bmp", 256, 16384}};
    for (const auto& p : pictures) {
        const auto file = run->file(p.png);
        // Ends the test before file[1] is read from an empty or stunted file.
        ASSERT_GE(file.size(), 8u);
        // A PNG file starts with the byte 0x89 and then "PNG"; a BMP written under this name would
        // have 'M' here.
        EXPECT_EQ(file[1], 'P') << p.png << " is not a PNG";
        const PngPicture png = read_png(file);
        // Stops here if decoding failed, since the size, pixels and palette below would mean
        // nothing.
        ASSERT_EQ(png.problem, "") << p.png;
        EXPECT_EQ(png.width, p.width);
        EXPECT_EQ(png.height, p.height);
        // PNG rows run from the top down, so the BMP rows are turned round before comparing.
        // Wrapped in EXPECT_TRUE, a mismatch reports the file name and not the pixel data.
        EXPECT_TRUE(png.pixels == top_first(run->file(p.bmp), p.width)) << p.png;
        EXPECT_EQ(png.palette, bmp_palette) << p.png;
    }
}
