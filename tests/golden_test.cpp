// Whole runs as a user sees them: standard output and standard error each
// byte for byte, and both joined into one stream (`2>&1`, one terminal),
// where the order of the two shows: a failure's words come after the line
// they explain.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "input/image_formats.h"
#include "pack_run.h"

using namespace testing_support;

namespace {

const std::string USAGE = "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n";

struct Golden {
    const char* name;
    std::function<void(const TempDir&)> arrange;  // map.bmp and anything else the case needs
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string joined;
};

// Runs each case twice, in fresh directories: once with the streams apart,
// once joined.
void expect_golden(const std::string& exe, const std::vector<Golden>& cases) {
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TempDir dir;
            c.arrange(dir);
            const RunResult r = run_program(exe, c.args, in_dir(dir.path()));
            EXPECT_EQ(r.exit_status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
        TempDir dir;
        c.arrange(dir);
        RunOptions o = in_dir(dir.path());
        o.join_streams = true;
        const RunResult r = run_program(exe, c.args, o);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.joined);
        EXPECT_EQ(r.err, "");
    }
}

std::function<void(const TempDir&)> map_file(std::vector<std::uint8_t> bytes) {
    return [bytes = std::move(bytes)](const TempDir& d) { maps::write_file(d / "map.bmp", bytes); };
}

// The sample map with one header field changed.
std::vector<std::uint8_t> patched(std::size_t at, std::uint32_t value, int width) {
    std::vector<std::uint8_t> f = sample_bmp();
    maps::put_le(f, at, value, width);
    return f;
}

// A 1-bit map painted white on entry 1: it overflows, and most of it is
// one colour other than entry 0, so the run gives the hint.
std::vector<std::uint8_t> white_background_map() {
    maps::Picture pic;
    for (int y = 0; y < maps::SIZE; ++y)
        for (int x = 0; x < maps::SIZE; ++x) pic.at(x, y) = x % 10 == 0 ? 0 : 1;
    maps::Layout one_bit;
    one_bit.bits_per_pixel = 1;
    one_bit.palette_entries = one_bit.clr_used = 2;
    std::vector<std::uint8_t> colours(256 * 4, 0);
    colours[4] = colours[5] = colours[6] = 255;
    return maps::encode_bmp(pic, one_bit, colours);
}

// One pixel in every tile: an overflow without the hint.
maps::Picture busy_picture() {
    maps::Picture pic;
    for (int row = 0; row < maps::GRID; ++row)
        for (int col = 0; col < maps::GRID; ++col) pic.at(col * 32 + 5, row * 32 + 7) = 9;
    return pic;
}

TEST(Golden, PackRunsAsTheUserSeesThem) {
    const std::string lines = sample_expected().texture_lines;
    const std::string success = success_transcript("map.bmp", lines);
    const auto& full = sample_bmp();
    const std::string short_reason = "topmap-pack: map.bmp: the file ends before the last pixel row\n";

    const std::string hint =
        "topmap-pack: palette entry 1 (255,255,255) covers 90% of the map, entry 0 (0,0,0) 10%; only entry 0 counts "
        "as empty: move the empty colour to entry 0, or give the game's palette with --palette FILE, whose entry 0 "
        "is the empty colour (see README)\n";
    std::vector<std::string> overflow_lines(2);
    overflow_lines[0] = reference_pack(busy_picture()).texture_lines;
    {
        maps::Picture white;
        for (int y = 0; y < maps::SIZE; ++y)
            for (int x = 0; x < maps::SIZE; ++x) white.at(x, y) = x % 10 == 0 ? 0 : 1;
        overflow_lines[1] = reference_pack(white).texture_lines;
    }
    const std::string too_many = "Fail: too many textures in file\n";
    const std::string all_tiles = "topmap-pack: 16384 tiles hold pixels, 12289 more than the 4095 textures a map may have\n";
    // With the empty colour misplaced, neither sharing nor clearing tiles
    // is the advice.
    const std::string fits_shared = " of them are different (byte for byte)\n";
    const std::string busy_counts = all_tiles + "topmap-pack: all of them are the same (byte for byte): with "
                                                "--share-identical-tiles, identical tiles share one texture, and this "
                                                "map fits (see README)\n";
    const std::string untouched = "; topmapt.dat and topmapl.dat were not touched\n";
    const std::string dry_fits = "topmap-pack: dry run: the map fits, with 780 of the 4095 textures (19.0%)" + untouched;
    const std::string dry_fits_shared = "topmap-pack: dry run: the map fits, with 779 of the 4095 textures (19.0%), 779 "
                                        "different tiles of 780 with pixels" + untouched;
    const std::string dry_overflow =
        "topmap-pack: dry run: the map does not fit: it needs 16384 textures, and a map may have 4095" + untouched;
    // The hint first: a wrong empty colour explains the counts.
    const std::string white_reasons = hint + all_tiles + "topmap-pack: 5" + fits_shared;

    std::vector<Golden> cases = {
        {"success", map_file(full), {"map.bmp"}, SUCCESS, success, "", success},
        {"empty file", map_file({}), {"map.bmp"}, FAILURE, transcript_through("map.bmp", 2) + "Read failed\n", "",
         transcript_through("map.bmp", 2) + "Read failed\n"},
        {"missing map", [](const TempDir&) {}, {"nothere.bmp"}, FAILURE, "Opening nothere.bmp... Fail\n",
         "topmap-pack: nothere.bmp: No such file or directory\n",
         "Opening nothere.bmp... Fail\ntopmap-pack: nothere.bmp: No such file or directory\n"},
        {"map is a directory", [](const TempDir& d) { std::filesystem::create_directory(d / "maps"); }, {"maps"},
         FAILURE, "Opening maps... Fail\n", "topmap-pack: maps: Is a directory\n",
         "Opening maps... Fail\ntopmap-pack: maps: Is a directory\n"},
        {"short file", map_file(std::vector<std::uint8_t>(full.begin(), full.end() - 1)), {"map.bmp"}, FAILURE,
         transcript_through("map.bmp", 5) + "Fail\n", short_reason,
         transcript_through("map.bmp", 5) + "Fail\n" + short_reason},
        {"directory at the lookup name",
         [&](const TempDir& d) {
             maps::write_file(d / "map.bmp", full);
             std::filesystem::create_directory(d / "topmapl.dat");
         },
         {"map.bmp"}, FAILURE, transcript_through("map.bmp", 14, lines) + "Fail\n",
         "topmap-pack: topmapl.dat: Is a directory\n",
         transcript_through("map.bmp", 14, lines) + "Fail\ntopmap-pack: topmapl.dat: Is a directory\n"},
        {"overflow without the hint", map_file(maps::encode_bmp(busy_picture())), {"map.bmp"}, FAILURE,
         transcript_through("map.bmp", 10, overflow_lines[0]) + too_many, busy_counts,
         transcript_through("map.bmp", 10, overflow_lines[0]) + too_many + busy_counts},
        // The hint comes after the 4,000 texture lines, not above them.
        {"overflow with the hint", map_file(white_background_map()), {"map.bmp"}, FAILURE,
         transcript_through("map.bmp", 10, overflow_lines[1]) + too_many, white_reasons,
         transcript_through("map.bmp", 10, overflow_lines[1]) + too_many + white_reasons},
        // Quiet: no texture lines, the rest as it was; no summary line, as
        // standard error is no terminal here.
        {"quiet", map_file(full), {"-q", "map.bmp"}, SUCCESS, success_transcript("map.bmp", ""), "",
         success_transcript("map.bmp", "")},
        // A dry run stops where the texture file would be created, with
        // the answer on standard error.
        {"dry run", map_file(full), {"--dry-run", "map.bmp"}, SUCCESS, transcript_through("map.bmp", 10, lines) + "Done\n",
         dry_fits, transcript_through("map.bmp", 10, lines) + "Done\n" + dry_fits},
        {"dry run, quiet, sharing", map_file(full), {"-q", "-n", "--share-identical-tiles", "map.bmp"}, SUCCESS,
         transcript_through("map.bmp", 10) + "Done\n", dry_fits_shared,
         transcript_through("map.bmp", 10) + "Done\n" + dry_fits_shared},
        {"dry run of an overflow", map_file(maps::encode_bmp(busy_picture())), {"-n", "-q", "map.bmp"}, FAILURE,
         transcript_through("map.bmp", 10) + too_many, busy_counts + dry_overflow,
         transcript_through("map.bmp", 10) + too_many + busy_counts + dry_overflow},
        {"no map named", [](const TempDir&) {}, {}, FAILURE, "Enter filename of .bmp\n", USAGE,
         "Enter filename of .bmp\n" + USAGE},
        {"unknown option", [](const TempDir&) {}, {"-x"}, FAILURE, "Enter filename of .bmp\n",
         "topmap-pack: unknown option '-x'\n" + USAGE, "Enter filename of .bmp\ntopmap-pack: unknown option '-x'\n" + USAGE},
    };
    // Each header refusal, on a whole map: its text completes the step's
    // line; only a picture in colour gets more, on standard error: what it
    // is and how to make it indexed.
    std::string rgb_advice =
        "topmap-pack: map.bmp: an RGB BMP, not an indexed one: convert it to indexed colour (at most 256 colours), for example:\n";
    for (const std::string& line : topmap::conversion_recipes("map.bmp", topmap::PictureColours::rgb, ON_WINDOWS)) {
        rgb_advice += "topmap-pack: " + line + "\n";
    }
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int width;
        const char* text;
    } refusals[] = {
        {"file type", 0, 0x4D43, 2, "FileType wrong: 0x4d42!=4d43\n"},
        {"width", 18, 2048, 4, "ImageWidth wrong: 4096!=2048\n"},
        {"height", 22, 4095, 4, "ImageHeight wrong: 4096!=4095\n"},
        {"bits per pixel", 28, 24, 2, "BitsPerPixel wrong: 8!=24\n"},
        {"compression", 30, 3, 4, "Compression wrong: 0!=3\n"},
        {"pixel offset", 10, 53, 4, "PixelOffset wrong: 54>53\n"},
    };
    // A picture of another size is told its size and how to set its
    // canvas (IndexedRuns.WrongSizeAdviceWorksAsPasted runs the lines).
    auto canvas_advice = [](const char* size) {
        return std::string("topmap-pack: map.bmp: the picture is ") + size +
               " pixels; a map is 4096 x 4096. Set its canvas to 4096 x 4096 from its top left corner, the new area in "
               "the empty colour (palette entry 0), for example:\n"
               "topmap-pack:   GIMP: Image > Canvas Size..., 4096 x 4096, Fill with: Background color (entry 0's), then File > Export As... map.png\n" +
               // Worded for cmd and python.org's Python in the Windows build.
               std::string(ON_WINDOWS ? "topmap-pack:   Pillow: py -c \"from PIL import Image; im = Image.open(r'map.bmp'); "
                           : "topmap-pack:   Pillow: python3 -c \"from PIL import Image; im = Image.open('map.bmp'); ") +
               "c = Image.new('P', (4096, 4096), 0); "
               "c.putpalette(im.getpalette()); c.paste(im); c.save('map.png')\"\n";
    };
    for (const auto& r : refusals) {
        const std::string out = transcript_through("map.bmp", 2) + r.text;
        const std::string err = r.at == 28   ? rgb_advice
                                : r.at == 18 ? canvas_advice("2048 x 4096")
                                : r.at == 22 ? canvas_advice("4096 x 4095")
                                             : "";
        cases.push_back({r.name, map_file(patched(r.at, r.value, r.width)), {"map.bmp"}, FAILURE, out, err, out + err});
    }
    expect_golden(PACK_EXE, cases);
}

TEST(Golden, UnpackRunsAsTheUserSeesThem) {
    // A good pair beside the map, from a converter run.
    const auto with_pair = [](const TempDir& d) {
        maps::write_file(d / "map.bmp", sample_bmp());
        ASSERT_EQ(pack_in(d.path(), {"map.bmp"}).exit_status, SUCCESS);
    };
    const std::string missing = "topmap-unpack: ./topmapt.dat: cannot open: No such file or directory\n";
    const std::string usage =
        "topmap-unpack: no output file given\nTry 'topmap-unpack --help' for more information.\n";
    expect_golden(UNPACK_EXE, {
        {"success", with_pair, {"--palette", "map.bmp", "out.bmp"}, SUCCESS, "", "", ""},
        {"no pair", [](const TempDir&) {}, {"out.bmp"}, FAILURE, "", missing, missing},
        {"no output named", [](const TempDir&) {}, {}, 2, "", usage, usage},
        {"output is a directory",
         [&](const TempDir& d) {
             with_pair(d);
             std::filesystem::create_directory(d / "out.bmp");
         },
         {"out.bmp"}, FAILURE, "", "topmap-unpack: out.bmp: cannot create: Is a directory\n",
         "topmap-unpack: out.bmp: cannot create: Is a directory\n"},
    });
}

}  // namespace
