// Files written by the paint tools themselves, where they are installed
// (CI installs ImageMagick and Pillow): the layouts they really produce are
// read as the plain reference decoder reads them, and the same pixels in
// two layouts give the same pair.
#include <gtest/gtest.h>

#include "pack_run.h"
#include "paint_tools.h"

using namespace testing_support;

namespace {

struct Header {
    int bits;
    std::uint32_t compression;
};

Header header_of(const std::vector<std::uint8_t>& file) {
    return {int(maps::get_le(&file[28], 2)), maps::get_le(&file[30], 4)};
}

// Packs `name` in `dir` and checks the pair against the reference decoder.
std::vector<std::uint8_t> pack_and_check(const TempDir& dir, const std::string& name) {
    const auto file = maps::read_file(dir / name);
    const Decoded d = decode_any(file);
    EXPECT_EQ(d.problem, "") << name;
    const Expected want = reference_pack(d.picture);
    TempDir out;
    const RunResult r = pack_in(out.path(), {dir / name});
    EXPECT_EQ(r.exit_status, 0) << name << ": " << r.err;
    EXPECT_EQ(maps::read_file(out / "topmapt.dat"), want.textures) << name;
    EXPECT_EQ(maps::read_file(out / "topmapl.dat"), want.lookup) << name;
    return maps::read_file(out / "topmapl.dat");
}

TEST(RealWriters, ImageMagickIndexedLayouts) {
    IMAGEMAGICK_OR_SKIP(im);
    TempDir dir;
    const std::string canvas = im + " -size 4096x4096 xc:black +antialias ";
    const struct {
        const char* name;
        std::string command;
        Header want;
    } files[] = {
        {"two.bmp", canvas + "-fill white -draw 'rectangle 100,100 300,300' -type Palette -compress None BMP3:two.bmp", {1, 0}},
        {"sixteen.bmp",
         canvas + "-fill red -draw 'rectangle 100,100 300,300' -fill blue -draw 'circle 2000,2000 2100,2100' "
                  "-fill '#00ff00' -draw 'rectangle 3000,0 3100,4095' -type Palette -compress None BMP3:sixteen.bmp",
         {4, 0}},
        {"rle.bmp", im + " sixteen.bmp -compress RLE BMP3:rle.bmp", {8, 1}},
        {"rle-v5.bmp", im + " sixteen.bmp -compress RLE rle-v5.bmp", {8, 1}},
    };
    for (const auto& f : files) {
        ASSERT_EQ(shell(dir.path(), f.command).exit_status, 0) << f.command;
        const Header h = header_of(maps::read_file(dir / f.name));
        EXPECT_EQ(h.bits, f.want.bits) << f.name;
        EXPECT_EQ(h.compression, f.want.compression) << f.name;
    }
    pack_and_check(dir, "two.bmp");
    const auto lookup = pack_and_check(dir, "sixteen.bmp");
    EXPECT_EQ(pack_and_check(dir, "rle.bmp"), lookup);
    EXPECT_EQ(pack_and_check(dir, "rle-v5.bmp"), lookup);
}

TEST(RealWriters, PillowOneBitAndEightBit) {
    PILLOW_OR_SKIP(python);
    TempDir dir;
    const std::string script =
        "from PIL import Image, ImageDraw\n"
        "im = Image.new('1', (4096, 4096), 0)\n"
        "ImageDraw.Draw(im).rectangle((100, 100, 300, 300), fill=1)\n"
        "ImageDraw.Draw(im).line((0, 4095, 4095, 0), fill=1)\n"
        "im.save('one.bmp')\n"
        "im.convert('P').save('eight.bmp')\n";
    ASSERT_EQ(run_python(dir, python, script).exit_status, 0);
    EXPECT_EQ(header_of(maps::read_file(dir / "one.bmp")).bits, 1);
    EXPECT_EQ(header_of(maps::read_file(dir / "eight.bmp")).bits, 8);
    // Both hold the same shapes; the lookup tables say only where the
    // textures are, so they must agree whatever the palette entries.
    const auto one = pack_and_check(dir, "one.bmp");
    const auto eight = pack_and_check(dir, "eight.bmp");
    EXPECT_EQ(one, eight);
}

}  // namespace
