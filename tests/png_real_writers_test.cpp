// PNG files written by Pillow and ImageMagick themselves, 4096 x 4096, read
// by the PNG reader: every pixel has the colour it has in the same picture
// saved as BMP (read by the plain reference decoder), and, where libpng is
// installed, the very index libpng's decode gives.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "input/png_decoder.h"
#include "pack_run.h"
#include "paint_tools.h"

#ifdef TOPMAP_HAVE_LIBPNG
#include <png.h>
#endif

using namespace testing_support;

namespace {

// Both readers return this. An empty `problem` means the file was read, and `pixels` then holds
// one palette index per byte, row after row from the top, whatever the bit depth in the file.
// read_bmp leaves `header` at its defaults, so only read_png's result can be given to layout_of.
struct Indexed {
    std::string problem;
    topmap::PngHeader header;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;  // blue, green, red, 0 per entry
};

// Runs the decoder's steps in their fixed order. A Status that tests true is a failure, so each
// `if (!s)` lets the next step run only while nothing has failed, and the first failure is the one
// kept.
Indexed read_png(const std::string& path) {
    const auto file = maps::read_file(path);
    topmap::MemorySource source(file.data(), file.size());
    topmap::PngDecoder decoder(source, path);
    Indexed out;
    topmap::Status s = decoder.read_header();
    if (!s) s = topmap::check_png_header(decoder.header(), maps::SIZE);
    if (!s) s = decoder.read_to_image_data();
    if (!s) s = decoder.allocate();
    out.header = decoder.header();
    out.palette = decoder.hint_palette();
    // Ends either on a failure or when rows_done() reaches the height, so it counts on next_band
    // moving rows_done() forward.
    while (!s && decoder.rows_done() < decoder.header().height) {
        topmap::PngBand band;
        s = decoder.next_band(band);
        // Rows lie `stride` bytes apart in the band, which may be more than the picture's width.
        // Copying exactly maps::SIZE bytes of each keeps `pixels` free of padding, as the
        // comparisons by position need.
        for (int r = 0; !s && r < band.rows; ++r) {
            out.pixels.insert(out.pixels.end(), band.top + r * band.stride, band.top + r * band.stride + maps::SIZE);
        }
    }
    if (s) {
        out.problem = s->line;
        for (const auto& r : s->reasons) out.problem += r;
    }
    return out;
}

Indexed read_bmp(const std::string& path) {
    const auto file = maps::read_file(path);
    Decoded d = decode_any(file);
    Indexed out{d.problem, {}, std::move(d.picture.pixels), {}};
    // The palette is taken from the file's own bytes. In a BMP the info header starts at byte 14
    // with its own size, the bit depth is at 28 and the number of colours at 46. With a 40-byte
    // info header the palette starts at 14 + 40 = 54.
    const std::uint32_t info = maps::get_le(&file[14], 4), bits = maps::get_le(&file[28], 2);
    std::uint32_t entries = maps::get_le(&file[46], 4);
    // A colour count of zero stands for a full table: at 8 bits that is 1 << 8 = 256 entries, or
    // 1024 bytes.
    if (entries == 0) entries = 1u << bits;
    out.palette.assign(file.begin() + 14 + info, file.begin() + 14 + info + entries * 4);
    return out;
}

#ifdef TOPMAP_HAVE_LIBPNG
// libpng's indices for the file: one byte per pixel (png_set_packing).
std::vector<std::uint8_t> libpng_indices(const std::string& path) {
    // Comes back empty when the file cannot be opened, which the caller sees as a mismatch with
    // the pixels it already has.
    std::vector<std::uint8_t> pixels;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return pixels;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        // Spreads samples of 1, 2 or 4 bits over whole bytes without scaling them: a white 1-bit
        // grey pixel stays 1 and does not become 255, so the values remain indices.
        png_set_packing(png);
        // Makes libpng put the Adam7 passes together into full rows. Like the packing, it has to
        // be asked for before png_read_update_info, which settles the row layout.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        pixels.resize(std::size_t(w) * h);
        std::vector<png_bytep> rows(h);
        // All rows point into one buffer, w bytes apart, so pixel (x, y) lands at y * w + x, just
        // as in read_png's result.
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = &pixels[std::size_t(y) * w];
        png_read_image(png, rows.data());
    } else {
        pixels.clear();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return pixels;
}
#endif

// The pixels of `png` have the colours of those of `bmp`; and libpng's
// indices.
void expect_same_picture(const TempDir& dir, const std::string& png_name, const std::string& bmp_name) {
    // Colours are compared rather than indices, since the two files may number the same colours
    // differently. The ASSERTs come first because the loop below indexes both pixel vectors with
    // one counter.
    const Indexed png = read_png(dir / png_name);
    ASSERT_EQ(png.problem, "") << png_name;
    const Indexed bmp = read_bmp(dir / bmp_name);
    ASSERT_EQ(bmp.problem, "") << bmp_name;
    ASSERT_EQ(png.pixels.size(), bmp.pixels.size());
    std::size_t wrong = 0, first_wrong = 0;
    auto colour = [](const std::vector<std::uint8_t>& palette, std::uint8_t i) {
        // An index past the palette has no colour: -1.
        if (std::size_t(i) * 4 + 3 > palette.size()) return std::make_tuple(-1, -1, -1);
        // Only blue, green and red count; the fourth byte of an entry is left out of the
        // comparison.
        return std::make_tuple(int(palette[i * 4]), int(palette[i * 4 + 1]), int(palette[i * 4 + 2]));
    };
    for (std::size_t i = 0; i < png.pixels.size(); ++i) {
        // `wrong++` is reached only when the colours differ, and it yields 0 only the first time,
        // so first_wrong keeps the earliest mismatch while the rest are just counted.
        if (colour(png.palette, png.pixels[i]) != colour(bmp.palette, bmp.pixels[i]) && wrong++ == 0) first_wrong = i;
    }
    // The number reported is row * 4096 + column: pixel 8195 is column 3 of row 2.
    EXPECT_EQ(wrong, 0u) << png_name << " against " << bmp_name << ", first at pixel " << first_wrong;
#ifdef TOPMAP_HAVE_LIBPNG
    EXPECT_TRUE(libpng_indices(dir / png_name) == png.pixels) << png_name << ": not libpng's indices";
#endif
}

// Any colour type other than palette is called grey, so this suits only pictures the reader
// accepts.
std::string layout_of(const topmap::PngHeader& h) {
    return (h.colour_type == topmap::PNG_PALETTE ? "palette " : "grey ") + std::to_string(h.bit_depth) +
           (h.interlace ? " Adam7" : "");
}

TEST(PngRealWriters, Pillow) {
    PILLOW_OR_SKIP(python);
    TempDir dir;
    // After the loop `im` is still the 256-colour picture. That is why both p256 variants are
    // compared with p256.bmp, and why the grey and one-bit files are made from it.
    const std::string script =
        std::string(PILLOW_PICTURE) +
        "for n in (2, 4, 16, 256):\n"
        "    im = picture(n)\n"
        "    im.save('p%d.png' % n)\n"
        "    im.save('p%d.bmp' % n)\n"
        "im.save('p256-optimize.png', optimize=True)\n"
        "im.save('p256-transparent.png', transparency=0)\n"
        "im.convert('L').save('grey.png')\n"
        "im.convert('L').save('grey.bmp')\n"
        "one = im.point(lambda v: 255 if v % 2 else 0).convert('L').convert('1', dither=Image.NONE)\n"
        "one.save('one.png')\n"
        "one.save('one.bmp')\n";
    ASSERT_EQ(run_python(dir, python, script).exit_status, 0);
    const struct {
        const char* png;
        const char* bmp;
        const char* layout;
    } files[] = {
        {"p2.png", "p2.bmp", "palette 1"},      {"p4.png", "p4.bmp", "palette 2"},
        {"p16.png", "p16.bmp", "palette 4"},    {"p256.png", "p256.bmp", "palette 8"},
        {"p256-optimize.png", "p256.bmp", ""},  {"p256-transparent.png", "p256.bmp", "palette 8"},
        {"grey.png", "grey.bmp", "grey 8"},     {"one.png", "one.bmp", "grey 1"},
    };
    for (const auto& f : files) {
        const Indexed png = read_png(dir / f.png);
        // An empty layout means the writer may choose: for the optimised file only the colours and
        // indices are checked.
        if (*f.layout) {
            EXPECT_EQ(layout_of(png.header), f.layout) << f.png;
        }
        expect_same_picture(dir, f.png, f.bmp);
    }
}

TEST(PngRealWriters, ImageMagick) {
    IMAGEMAGICK_OR_SKIP(im);
    TempDir dir;
    // Three pictures, each written once as BMP and then as PNG in many
    // ways: four colours, two colours, four greys.
    const std::string shapes =
        "-draw 'rectangle 100,100 300,300' -fill C2 -draw 'circle 2000,2000 2100,2100' "
        "-fill C3 -draw 'rectangle 3000,0 3100,4095' -fill C1 -draw 'line 0,4095 4095,0' ";
    // Builds the start of a command, up to the BMP3: prefix, so the caller must append the BMP's
    // name directly. Antialiasing is off, so edges add no mixed colours: black and three distinct
    // fills give four colours, black and white alone give two.
    auto picture = [&](const std::string& c1, const std::string& c2, const std::string& c3) {
        std::string s = im + " -size 4096x4096 xc:black +antialias -fill '" + c1 + "' " + shapes;
        for (auto [from, to] : {std::pair{"C1", c1}, std::pair{"C2", c2}, std::pair{"C3", c3}}) {
            // Replaces until no placeholder is left, so a colour must not itself contain C1, C2 or
            // C3, or the loop would never end.
            for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, 2, "'" + to + "'");
        }
        return s + "-type Palette -compress None -write BMP3:";
    };
    // One PNG for each filter setting from 0 to 5. The closing +define drops the setting so that
    // later writes in the same command do not inherit it.
    auto filters = [] {
        std::string s;
        for (int f = 0; f <= 5; ++f) {
            s += "-define png:compression-filter=" + std::to_string(f) + " -write PNG8:colour-filter" + std::to_string(f) + ".png ";
        }
        return s + "+define png:compression-filter ";
    };
    // A -define stays in force until it is changed, so the order of writes matters: bit-depth=1
    // set for two-palette1.png also holds for both two-grey1 files. The greys #555555 and #aaaaaa
    // are 85 and 170, exactly 1 and 2 on the 2-bit scale of steps of 85.
    const std::string commands[] = {
        picture("red", "blue", "#00ff00") + "colour.bmp -write PNG8:colour.png " + filters() +
            "-interlace PNG -write PNG8:colour-adam7.png -interlace none "
            "-define png:bit-depth=8 -define png:color-type=3 -write colour-depth8.png null:",
        picture("white", "white", "white") + "two.bmp -define png:bit-depth=1 -define png:color-type=3 -write two-palette1.png "
            "-define png:color-type=0 -write two-grey1.png -interlace PNG -write two-grey1-adam7.png null:",
        picture("#555555", "#aaaaaa", "white") + "grey.bmp -define png:color-type=0 "
            "-define png:bit-depth=2 -write grey2.png -define png:bit-depth=4 -write grey4.png "
            "-define png:bit-depth=8 -write grey8.png -define png:color-type=3 -define png:bit-depth=4 -write grey-palette4.png null:",
    };
    for (const auto& c : commands) {
        const RunResult r = shell(dir.path(), c);
        ASSERT_EQ(r.exit_status, 0) << c << "\n" << r.err;
    }
    std::set<std::string> layouts;
    for (const auto& name : list_dir(dir.path())) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
        // The BMP's name is the part before the first dash, digit or dot: colour-filter3.png goes
        // with colour.bmp, grey2.png with grey.bmp. New output names must keep to this.
        const std::string bmp = name.substr(0, name.find_first_of("-0123456789.")) + ".bmp";
        layouts.insert(layout_of(read_png(dir / name).header));
        expect_same_picture(dir, name, bmp);
    }
    // What ImageMagick really wrote covers the layouts it is asked for.
    for (const char* want : {"palette 1", "palette 8", "palette 8 Adam7", "grey 1", "grey 1 Adam7", "grey 2", "grey 4", "grey 8"}) {
        EXPECT_EQ(layouts.count(want), 1u) << want;
    }
}

}  // namespace
