// Whole runs on GIF, TGA, PCX and 12-byte-header BMP maps: hand-built
// files in the layouts paint programs do not all write, from a file and
// through a pipe; the files Pillow and ImageMagick write, against the PNG
// of the same indices; damage failing at its step with the earlier pair
// kept; and files the tool does not read answered with what to do, the
// advice's ImageMagick lines run as printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "earlier_run.h"
#include "input/image_formats.h"
#include "indexed_builders.h"
#include "expect_converted.h"
#include "pack_run.h"
#include "paint_tools.h"

using namespace testing_support;
using namespace indexed_builders;
using topmap::conversion_recipes;
using topmap::PictureColours;

namespace {

// An 8-bit BMP with the 12-byte header of OS/2 1.x and Windows 2, as
// ImageMagick writes it for BMP2:.
Bytes encode_core_bmp(const maps::Picture& pic) {
    const std::uint32_t offset = 14 + 12 + 256 * 3;
    Bytes b = {'B', 'M'};
    const std::uint32_t size = offset + std::uint32_t(pic.width) * std::uint32_t(pic.height);
    put16(b, size & 0xFFFF);
    put16(b, size >> 16);
    put16(b, 0);
    put16(b, 0);
    put16(b, offset);
    put16(b, 0);
    put16(b, 12);
    put16(b, 0);
    put16(b, unsigned(pic.width));
    put16(b, unsigned(pic.height));
    put16(b, 1);
    put16(b, 8);
    const auto bgrx = maps::sample_palette();
    for (int i = 0; i < 256; ++i) b.insert(b.end(), &bgrx[std::size_t(i) * 4], &bgrx[std::size_t(i) * 4] + 3);
    for (int y = pic.height - 1; y >= 0; --y) {
        b.insert(b.end(), pic.pixels.begin() + long(y) * pic.width, pic.pixels.begin() + long(y + 1) * pic.width);
    }
    return b;
}

Bytes cut(Bytes b, std::size_t keep) {
    b.resize(keep);
    return b;
}

maps::Picture four_bits(maps::Picture pic) {
    for (auto& p : pic.pixels) p &= 15;
    return pic;
}

TEST(IndexedRuns, HandBuiltLayoutsFromAFileAndThroughAPipe) {
    const maps::Picture sample = named("sample"), typical = named("typical");
    const maps::Picture sixteen = four_bits(typical);
    const struct {
        const char* what;
        const char* name;
        const maps::Picture& pic;
        Bytes file;
    } cases[] = {
        {"GIF, full LZW table without a clear code", "map.gif", typical, encode_gif(typical, {.clear_when_full = false})},
        {"GIF, interlaced, local table", "map.gif", sample, encode_gif(sample, {.interlaced = true, .local_table = true})},
        {"TGA, colour map from 40, top-down", "map.tga", sample, encode_tga(sample, {.top_down = true, .map_first = 40, .map_entries = 216})},
        {"TGA, run-length, bottom-up", "map.tga", typical, encode_tga(typical, {.type = 9})},
        {"PCX, 8 bits", "map.pcx", typical, encode_pcx(typical)},
        {"PCX, four 1-bit planes", "map.pcx", sixteen, encode_pcx(sixteen, {.bits = 1, .planes = 4})},
        {"BMP, 12-byte header", "map.bmp", sample, encode_core_bmp(sample)},
    };
    for (const auto& c : cases) {
        expect_converted(*pack_file(c.name, c.file), c.pic, c.name, c.what);
        expect_converted(*pack_piped(c.file), c.pic, "-", std::string(c.what) + ", from a pipe");
    }
}

// A plain TGA in a file is read where its rows lie, as an 8-bit BMP is:
// in place from its mapping or a band at a time, each way forced in turn,
// whatever comes before the pixels (an image ID, a colour map from a later
// entry or of 16-bit entries: only the palette changes). A map over the
// limit is read again for its colour count, as the BMP is; a file cut
// under the tool fails while reading.
TEST(IndexedRuns, PlainTgaIsReadWhereItsRowsLie) {
    const maps::Picture typical = named("typical");
    const struct {
        const char* what;
        TgaOptions o;
    } cases[] = {
        {"bottom-up", {}},
        {"top-down", {.top_down = true}},
        {"image ID, colour map from 40 of 16-bit entries", {.map_first = 40, .map_entries = 216, .entry_bits = 16, .id_length = 7}},
        {"grey, top-down, with a footer", {.type = 3, .top_down = true, .footer = true}},
    };
    std::vector<std::string> ways = {""};
    for (const auto& way : READING_WAYS) ways.push_back(way[0]);
    for (const auto& c : cases) {
        for (const std::string& way : ways) {
            RunOptions o;
            if (!way.empty()) o.env = {way};
            expect_converted(*pack_file("map.tga", encode_tga(typical, c.o), o), typical, "map.tga", c.what + (", " + way));
        }
    }

    maps::Picture full = named("full");
    for (auto& p : full.pixels) p = p != 0 ? 1 : 0;
    const Expected want = reference_pack(full);
    ASSERT_TRUE(want.overflow);
    const auto bmp = pack_bytes(maps::encode_bmp(full));
    for (const bool top_down : {false, true}) {
        for (const std::string& way : ways) {
            RunOptions o;
            if (!way.empty()) o.env = {way};
            const auto run = pack_file("map.tga", encode_tga(full, {.top_down = top_down}), o);
            const std::string what = std::string(top_down ? "top-down" : "bottom-up") + ", over the limit, " + way;
            EXPECT_EQ(run->result.exit_status, FAILURE) << what;
            EXPECT_EQ(run->result.out, transcript_through("map.tga", 10, want.texture_lines) + "Fail: too many textures in file\n") << what;
            EXPECT_EQ(run->result.err, bmp->result.err) << what;
            EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{"map.tga"}) << what;
        }
    }

    for (const auto& way : READING_WAYS) {
        TempDir dir;
        maps::write_file(dir / "map.tga", encode_tga(typical));
        RunOptions o;
        o.env = {way[0]};
        const HeldRun held = pack_held(
            dir.path(), way[1], [&](Started&) { std::filesystem::resize_file(dir / "map.tga", 1 << 20); }, o, "map.tga");
        ASSERT_TRUE(held.reached) << way[0];
        EXPECT_EQ(held.result.signal, 0) << way[0];
        EXPECT_EQ(held.result.out, transcript_through("map.tga", 5) + "Fail\n") << way[0];
        EXPECT_EQ(held.result.err, "topmap-pack: map.tga: the file ends before the last pixel row\n") << way[0];
        EXPECT_EQ(held.result.exit_status, FAILURE) << way[0];
    }
}

// A run-length TGA is decoded bottom row first: its overflow is known
// once its tiles are numbered, and the colours for the hint come from a
// second pass (a file) or were counted on the way (a pipe). Either way the
// report is the one of the same indices as a BMP.
TEST(IndexedRuns, ABottomUpTgaThatOverflowsGetsTheMisplacedEmptyColourHint) {
    maps::Picture white;
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) white.at(x, y) = (x % 10 == 0) ? 0 : 1;
    maps::Layout top_down;
    top_down.top_down = true;
    const auto as_bmp = pack_bytes(maps::encode_bmp(white, top_down, maps::sample_palette()));
    ASSERT_EQ(as_bmp->result.exit_status, FAILURE);
    ASSERT_NE(as_bmp->result.err.find("only entry 0 counts as empty"), std::string::npos) << as_bmp->result.err;
    const Bytes tga = encode_tga(white, {.type = 9});
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "from a file");
        const auto run = piped ? pack_piped(tga) : pack_file("map.tga", tga);
        EXPECT_EQ(run->result.err, as_bmp->result.err);
        EXPECT_EQ(run->result.exit_status, FAILURE);
    }
}

// A decoded map over the limit is decoded a second time, from its start,
// for the colour count after the overflow: the same transcript and counts
// as the BMP's, the input's read-ahead shared by both passes.
TEST(IndexedRuns, DecodedMapsOverTheLimitAreReadASecondTime) {
    maps::Picture full = named("full");
    for (auto& p : full.pixels) p = p != 0 ? 1 : 0;
    const Expected want = reference_pack(full);
    ASSERT_TRUE(want.overflow);
    const auto bmp = pack_bytes(maps::encode_bmp(full));
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"map.gif", encode_gif(full)},
        {"map.tga", encode_tga(full, {.type = 9})},
        {"map.pcx", encode_pcx(full)},
    };
    for (const auto& c : cases) {
        const auto run = pack_file(c.name, c.file);
        EXPECT_EQ(run->result.exit_status, FAILURE) << c.name;
        EXPECT_EQ(run->result.out, transcript_through(c.name, 10, want.texture_lines) + "Fail: too many textures in file\n")
            << c.name;
        EXPECT_EQ(run->result.err, bmp->result.err) << c.name;
        EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{c.name}) << c.name;
    }
}

TEST(IndexedRuns, AnimationSaysItsLaterFramesAreLeftOut) {
    const maps::Picture pic = named("sample");
    const Bytes gif = encode_gif(pic, {.frames = 2});
    const auto run = pack_file("map.gif", gif);
    const Expected want = reference_pack(pic);
    EXPECT_EQ(run->result.exit_status, SUCCESS);
    EXPECT_EQ(run->result.out, success_transcript("map.gif", want.texture_lines));
    EXPECT_EQ(run->result.err, "topmap-pack: map.gif: an animation: its first frame is read, the later ones are left out\n");
    RunOptions joined;
    joined.join_streams = true;
    const RunResult both = pack_in(run->dir.path(), {"map.gif"}, joined);
    EXPECT_EQ(both.out, success_transcript("map.gif", want.texture_lines) +
                            "topmap-pack: map.gif: an animation: its first frame is read, the later ones are left out\n");
}

// Damaged files fail at the step that finds the damage, say why on
// standard error, and leave an earlier pair as it was.
TEST(IndexedRuns, DamagedFilesFailAtTheirStepAndKeepTheEarlierPair) {
    const maps::Picture pic = named("sample");
    const Bytes gif = encode_gif(pic), tga = encode_tga(pic, {.type = 9}), pcx = encode_pcx(pic), bmp = encode_core_bmp(pic);
    Bytes beyond = gif;
    // The first code after the first clear: 0x1FF, past a 258-entry table.
    const std::size_t data_at = 13 + 768 + 3 + 15 + 1 + 10 + 1 + 1;
    beyond[data_at + 1] = 0xFF;
    beyond[data_at + 2] = std::uint8_t(beyond[data_at + 2] | 0x03);
    Bytes pcx_run = pcx;
    pcx_run[pcx_run.size() - 769 - 2] = 0xFF;
    // A 2048 x 2048 image on a 4096 x 4096 screen.
    Bytes off_screen = encode_gif(maps::Picture(2048, 2048));
    off_screen[7] = off_screen[9] = 0x10;
    const struct {
        const char* what;
        const char* name;
        Bytes file;
        int step;
        std::string line, reason;
    } cases[] = {
        {"GIF cut in its pixels", "map.gif", cut(gif, gif.size() / 2), 5, "Fail\n", "the file ends before the last pixel row"},
        {"GIF code beyond the table", "map.gif", beyond, 5, "Fail\n", "LZW code 511 is beyond the table (258 entries)"},
        {"GIF header cut short", "map.gif", cut(gif, 11), 2, "Read failed\n", ""},
        {"GIF image smaller than its screen", "map.gif", off_screen, 2, "Fail\n",
         "its first image is 2048 x 2048 at (0, 0), not the whole 4096 x 4096 screen: make it one layer of the screen's "
         "size (GIMP: Layer > Layer to Image Size, then File > Export As... map.png)"},
        {"TGA cut in its pixels", "map.tga", cut(tga, tga.size() - 10), 5, "Fail\n", "the file ends before the last pixel row"},
        {"PCX run past the last row", "map.pcx", pcx_run, 5, "Fail\n", "a run goes past the last row"},
        {"BMP with the 12-byte header cut", "map.bmp", cut(bmp, 5000), 5, "Fail\n", "the file ends before the last pixel row"},
    };
    for (const auto& c : cases) {
        EarlierRun earlier;
        maps::write_file(earlier.dir / c.name, c.file);
        const RunResult r = pack_in(earlier.dir.path(), {c.name});
        EXPECT_EQ(r.exit_status, FAILURE) << c.what;
        EXPECT_EQ(r.out, transcript_through(c.name, c.step) + c.line) << c.what;
        EXPECT_EQ(r.err, c.reason.empty() ? "" : "topmap-pack: " + std::string(c.name) + ": " + c.reason + "\n") << c.what;
        earlier.expect_untouched(c.what);
    }
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A ZIP archive's start whose first member is "mimetype", stored.
Bytes zip_with_mimetype(const std::string& type) {
    Bytes b = {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    for (char c : std::string("mimetype") + type) b.push_back(std::uint8_t(c));
    b.resize(200, 0);
    return b;
}

// What the tool does not read is named, with the way to a map.
TEST(IndexedRuns, FilesItDoesNotReadSayWhatToDo) {
    const auto advice = [](std::initializer_list<std::string> lines) {
        std::string s;
        for (const std::string& l : lines) s += std::string("topmap-pack: ") + l + "\n";
        return s;
    };
    // The conversion lines themselves are the ones every colour picture
    // gets (their own tests run them as printed).
    const auto recipes_for = [](const std::string& name, PictureColours colours) {
        std::string s;
        for (const std::string& l : conversion_recipes(name, colours, ON_WINDOWS)) s += "topmap-pack: " + l + "\n";
        return s;
    };
    const std::string recipes = recipes_for("picture.png", PictureColours::rgba);
    // A name as the build's users paste it: cmd's double quotes, or a POSIX
    // shell's single ones; ImageMagick 7's name on Windows.
    const std::string q = ON_WINDOWS ? "\"" : "'";
    const std::string im = ON_WINDOWS ? "magick " : "convert ";
    Bytes aseprite = {0x10, 0x20, 0, 0, 0xE0, 0xA5, 1, 0, 0, 16, 0, 16};
    aseprite.resize(200, 0);
    Bytes rgb_tga = encode_tga(maps::Picture(4, 4));
    rgb_tga[1] = 0, rgb_tga[2] = 2, rgb_tga[16] = 24;
    for (int i = 3; i < 8; ++i) rgb_tga[i] = 0;
    Bytes rgb_pcx = encode_pcx(maps::Picture(4, 4));
    rgb_pcx[65] = 3;
    const std::string colour = ", not an indexed one: convert it to indexed colour (at most 256 colours), for example:";
    const struct {
        const char* what;
        Bytes file;
        std::string line;
        std::string err;
    } cases[] = {
        {"XCF", bytes_of(std::string("gimp xcf v011") + std::string(100, '\0')), "FileType wrong: 0x4d42!=6967\n",
         advice({"map.img: a GIMP image (XCF), not a picture this tool reads: export it as an indexed PNG:",
                 "  GIMP: Image > Mode > Indexed..., then File > Export As... map.png",
                 "  (the empty colour must end up as palette entry 0: see the README)"})},
        {"PSD", bytes_of(std::string("8BPS\0\1", 6) + std::string(100, '\0')), "FileType wrong: 0x4d42!=4238\n",
         advice({"map.img: a Photoshop document (PSD), not a picture this tool reads: save it as an indexed PNG:",
                 "  Photoshop: Image > Mode > Indexed Color..., then File > Save a Copy... map.png",
                 "  ImageMagick (the flattened picture): " + im + q + "map.img[0]" + q + " -type Palette PNG8:map.png",
                 "  (the empty colour must end up as palette entry 0: see the README)"})},
        {"Aseprite", aseprite, "FileType wrong: 0x4d42!=2010\n",
         advice({"map.img: an Aseprite sprite, not a picture this tool reads: export it (an indexed sprite gives an indexed PNG):",
                 "  Aseprite: File > Export > Export As... map.png", "  aseprite -b " + q + "map.img" + q + " --save-as map.png",
                 "  (the empty colour must end up as palette entry 0: see the README)"})},
        {"KRA", zip_with_mimetype("application/x-krita"), "FileType wrong: 0x4d42!=4b50\n",
         advice({"map.img: a Krita document (KRA), not a picture this tool reads: export it as a PNG,",
                 "  Krita: File > Export... picture.png", "  krita " + q + "map.img" + q + " --export --export-filename picture.png",
                 "  then make picture.png indexed:"}) + recipes},
        {"OpenRaster", zip_with_mimetype("image/openraster"), "FileType wrong: 0x4d42!=4b50\n",
         advice({"map.img: an OpenRaster document (ORA), not a picture this tool reads: take its merged picture out,",
                 "  unzip -p " + q + "map.img" + q + " mergedimage.png > picture.png", "  then make picture.png indexed:"}) + recipes},
        {"QOI", bytes_of(std::string("qoif\0\0\x10\0\0\0\x10\0\3\0", 14) + std::string(100, '\0')), "FileType wrong: 0x4d42!=6f71\n",
         advice({"map.img: a QOI picture, not one this tool reads: convert it to PNG with a program that reads QOI,",
                 std::string(ON_WINDOWS ? "  Pillow (9.5 or later): Image.open(r\"map.img\").save('picture.png')"
                                    : "  Pillow (9.5 or later): Image.open('map.img').save('picture.png')"), "  then make picture.png indexed:"}) + recipes},
        {"TIFF", bytes_of(std::string("II*\0\x08\0\0\0", 8) + std::string(100, '\0')), "FileType wrong: 0x4d42!=4949\n",
         advice({"map.img: a TIFF picture, not a BMP or PNG: export it as an indexed PNG (or BMP), for example:"}) + recipes_for("map.img", PictureColours::rgb)},
        {"a ZIP archive of something else", zip_with_mimetype("application/epub+zip"), "FileType wrong: 0x4d42!=4b50\n", ""},
        {"RGB TGA", rgb_tga, "BitsPerPixel wrong: 8!=24\n",
         advice({"map.img: an RGB TGA, not an indexed one: convert it to indexed colour (at most 256 colours), for example:"}) + recipes_for("map.img", PictureColours::rgb)},
        {"RGB PCX", rgb_pcx, "BitsPerPixel wrong: 8!=24\n",
         advice({"map.img: an RGB PCX, not an indexed one: convert it to indexed colour (at most 256 colours), for example:"}) + recipes_for("map.img", PictureColours::rgb)},
    };
    for (const auto& c : cases) {
        const auto run = pack_file("map.img", c.file);
        EXPECT_EQ(run->result.exit_status, FAILURE) << c.what;
        EXPECT_EQ(run->result.out, transcript_through("map.img", 2) + c.line) << c.what;
        EXPECT_EQ(run->result.err, c.err) << c.what;
        EXPECT_EQ(list_dir(run->dir.path()), std::vector<std::string>{"map.img"}) << c.what;
    }
}

// A picture of the wrong size is told its size and how to fix it; each
// ImageMagick and Pillow line, run as printed, makes the map meant: the
// picture scaled up without new colours, or on a canvas of entry 0.
TEST(IndexedRuns, WrongSizeAdviceWorksAsPasted) {
    IMAGEMAGICK_OR_SKIP(im);
    PILLOW_OR_SKIP(python);
    const maps::Picture sample = named("sample");
    maps::Picture half(2048, 2048), doubled, narrow(3000, 4096), padded;
    for (int y = 0; y < 2048; ++y)
        for (int x = 0; x < 2048; ++x) half.at(x, y) = sample.at(2 * x, 2 * y);
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) {
            doubled.at(x, y) = half.at(x / 2, y / 2);
            if (x < 3000) narrow.at(x, y) = padded.at(x, y) = sample.at(x, y);
        }
    const struct {
        const char* what;
        const maps::Picture& pic;
        const maps::Picture& meant;
        std::string line, size;
        int commands;
    } cases[] = {
        {"half size", half, doubled, "ImageWidth wrong: 4096!=2048\n",
         "the picture is 2048 x 2048 pixels; a map is 4096 x 4096. Scale it by 2 without smoothing, every pixel keeping its palette index, for example:", 2},
        {"narrow", narrow, padded, "ImageWidth wrong: 4096!=3000\n",
         "the picture is 3000 x 4096 pixels; a map is 4096 x 4096. Set its canvas to 4096 x 4096 from its top left corner, the new area in the empty colour (palette entry 0), for example:", 1},
    };
    for (const auto& c : cases) {
        const auto run = pack_file("map.gif", encode_gif(c.pic));
        EXPECT_EQ(run->result.exit_status, FAILURE) << c.what;
        EXPECT_EQ(run->result.out, transcript_through("map.gif", 2) + c.line) << c.what;
        const std::string& err = run->result.err;
        ASSERT_EQ(err.rfind("topmap-pack: map.gif: " + c.size + "\n", 0), 0u) << err;
        const Expected want = reference_pack(c.meant);
        int ran = 0;
        for (const auto& [prefix, program, tool] : {std::tuple{"topmap-pack:   ImageMagick: ", "convert ", im},
                                                    std::tuple{"topmap-pack:   Pillow: ", "python3 ", python}}) {
            const std::size_t at = err.find(prefix);
            if (at == std::string::npos) continue;
            const std::size_t from = at + std::string(prefix).size();
            std::string command = err.substr(from, err.find('\n', at) - from);
            // As printed, with this machine's program.
            ASSERT_EQ(command.rfind(program, 0), 0u) << command;
            command = tool + " " + command.substr(std::string(program).size());
            const RunResult made = shell(run->dir.path(), command);
            ASSERT_EQ(made.exit_status, 0) << command << "\n" << made.err;
            const std::string result = command.find("map.bmp") != std::string::npos ? "map.bmp" : "map.png";
            const RunResult packed = pack_in(run->dir.path(), {result});
            EXPECT_EQ(packed.exit_status, SUCCESS) << c.what << ", " << command << ": " << packed.err;
            EXPECT_TRUE(maps::read_file(run->dir / "topmapt.dat") == want.textures) << command;
            EXPECT_TRUE(maps::read_file(run->dir / "topmapl.dat") == want.lookup) << command;
            ++ran;
        }
        EXPECT_EQ(ran, c.commands) << c.what;
    }
}

// Files Pillow and ImageMagick write give the pair of the PNG of the same
// indices, from the file and through a pipe.
void expect_same_pair(const TempDir& dir, const std::string& name, const std::string& png) {
    std::filesystem::create_directories(dir / "from-png");
    std::filesystem::create_directories(dir / "out");
    const RunResult want = pack_in(dir.path(), {png, "-o", "from-png"});
    ASSERT_EQ(want.exit_status, SUCCESS) << png << want.err;
    for (bool piped : {false, true}) {
        RunOptions o = in_dir(dir.path());
        if (piped) o.stdin_pipe = maps::read_file(dir / name), o.use_stdin_pipe = true;
        const RunResult got = pack_in(dir.path(), {piped ? "-" : name, "-o", "out"}, o);
        EXPECT_EQ(got.exit_status, SUCCESS) << name << (piped ? " from a pipe: " : ": ") << got.err;
        EXPECT_TRUE(maps::read_file(dir / "out/topmapt.dat") == maps::read_file(dir / "from-png/topmapt.dat")) << name;
        EXPECT_TRUE(maps::read_file(dir / "out/topmapl.dat") == maps::read_file(dir / "from-png/topmapl.dat")) << name;
    }
}

// Pillow's pictures of 256, 16 and 2 colours, saved as PNG.
const std::string PILLOW_PICTURES = std::string(PILLOW_PICTURE) +
                                    "p256, p16, p2 = picture(256), picture(16), picture(2)\n"
                                    "for n, im in (('p256', p256), ('p16', p16), ('p2', p2)):\n"
                                    "    im.save(n + '.png')\n";

TEST(IndexedRealWriters, Pillow) {
    PILLOW_OR_SKIP(python);
    TempDir dir;
    const std::string script = PILLOW_PICTURES +
                               "p256.save('p256.gif')\n"
                               "p256.save('p256-interlaced.gif', interlace=True)\n"
                               "p16.save('p16.gif')\n"
                               "p256.save('p256.tga')\n"
                               "p256.save('p256-rle.tga', compression='tga_rle')\n"
                               "p256.save('p256.pcx')\n"
                               "p2.putpalette([0, 0, 0, 255, 255, 255])\n"
                               "p2.convert('1', dither=Image.NONE).save('p2.pcx')\n";
    ASSERT_EQ(run_python(dir, python, script).exit_status, 0);
    for (const char* name : {"p256.gif", "p256-interlaced.gif", "p16.gif", "p256.tga", "p256-rle.tga", "p256.pcx", "p2.pcx"}) {
        const std::string n = name;
        expect_same_pair(dir, n, n.substr(0, n.find_first_of("-.")) + ".png");
    }
}

TEST(IndexedRealWriters, ImageMagick) {
    IMAGEMAGICK_OR_SKIP(im);
    PILLOW_OR_SKIP(python);
    TempDir dir;
    ASSERT_EQ(run_python(dir, python, PILLOW_PICTURES).exit_status, 0);
    // ImageMagick 6 writes a TGA's rows top first but marks them bottom
    // first unless told the orientation; read as the file says, that is
    // the picture upside down (as Pillow reads it too).
    const std::string commands[] = {
        im + " p256.png p256.gif",
        im + " p256.png -interlace GIF p256-interlaced.gif",
        im + " p16.png p16.gif",
        im + " p256.png -orient TopLeft p256.tga",
        im + " p256.png -orient TopLeft -compress RLE p256-rle.tga",
        im + " p256.png p256.pcx",
        im + " p16.png p16.pcx",
        im + " p2.png p2.pcx",
        im + " p256.png -type Palette BMP2:p256.bmp",
        im + " p16.png -type Palette BMP2:p16.bmp",
        im + " p2.png -type Palette BMP2:p2.bmp",
    };
    for (const auto& c : commands) {
        const RunResult r = shell(dir.path(), c);
        ASSERT_EQ(r.exit_status, 0) << c << "\n" << r.err;
    }
    // What ImageMagick really wrote: BMPs with the 12-byte header of 1, 4
    // and 8 bits. (ImageMagick 6 writes every palette PCX with 8 bits.)
    for (const char* name : {"p256.gif", "p256-interlaced.gif", "p16.gif", "p256.tga", "p256-rle.tga", "p256.pcx", "p16.pcx",
                             "p2.pcx", "p256.bmp", "p16.bmp", "p2.bmp"}) {
        const std::string n = name;
        expect_same_pair(dir, n, n.substr(0, n.find_first_of("-.")) + ".png");
    }
    for (auto [name, bits] : {std::pair{"p256.bmp", 8}, {"p16.bmp", 4}, {"p2.bmp", 1}}) {
        const Bytes b = maps::read_file(dir / name);
        EXPECT_EQ(maps::get_le(&b[14], 4), 12u) << name;
        EXPECT_EQ(maps::get_le(&b[24], 2), unsigned(bits)) << name;
    }
}

}  // namespace
