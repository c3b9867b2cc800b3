// The GIF, TGA and PCX decoders in-process, on small pictures written by
// the test-side writers (support/indexed_builders.h): every layout gives
// the picture's indices and the file's colours, and every kind of damage
// a reason, never a read outside the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "indexed_builders.h"
#include "input/gif_decoder.h"
#include "input/pcx_decoder.h"
#include "input/row_decoder.h"
#include "input/tga_decoder.h"

using namespace topmap;
using namespace indexed_builders;

namespace {

// Pixels below `colours`, varied enough to give long LZW strings and
// short ones, runs and single pixels.
maps::Picture small_picture(int w, int h, int colours, unsigned seed = 1) {
    maps::Picture pic(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            pic.at(x, y) = std::uint8_t((x / 5 + y / 3) % 3 == 0 ? random() % colours : (x / 7 + y) % colours);
        }
    }
    return pic;
}

// A memory input's last bytes, as a regular file's.
class MemoryTail final : public InputTail {
public:
    explicit MemoryTail(const Bytes& file) : file_(file) {}
    bool read_tail(unsigned char* out, std::size_t n) override {
        if (n > file_.size()) return false;
        std::memcpy(out, file_.data() + file_.size() - n, n);
        return true;
    }

private:
    const Bytes& file_;
};

struct Result {
    std::string problem;  // the failure's line and reasons, empty if none
    PictureShape shape;
    maps::Picture picture{0, 0};
    Palette palette;
    std::vector<std::string> notes;
};

std::string text_of(const Failure& f) {
    std::string s = f.line;
    for (const auto& r : f.reasons) s += r + "\n";
    return s;
}

// Decodes `file` as the reader does, the first `sniffed` bytes taken
// before the decoder starts; `tail` as for a regular file (else a pipe).
Result decode(DecoderFactory factory, const Bytes& file, bool tail = true, std::size_t sniffed = 8) {
    sniffed = std::min(sniffed, file.size());
    MemorySource source(file.data() + sniffed, file.size() - sniffed);
    ByteReader in(source, file.data(), sniffed);
    MemoryTail memory_tail(file);
    auto decoder = factory(in, "f", tail ? &memory_tail : nullptr);
    Result r;
    Status s = decoder->read_header();
    r.shape = decoder->shape();
    if (!s) s = decoder->check_map();
    if (!s) s = decoder->read_to_pixels(r.palette);
    if (!s) {
        r.picture = maps::Picture(int(r.shape.width), int(r.shape.height));
        for (std::uint32_t n = 0; !s && n < r.shape.height; ++n) {
            const std::uint32_t y = picture_row(r.shape.order, r.shape.height, n);
            s = decoder->next_row(&r.picture.pixels[std::size_t(y) * r.shape.width]);
        }
    }
    if (!s) s = decoder->after_rows();
    if (s) r.problem = text_of(*s);
    r.notes = decoder->notes();
    return r;
}

void expect_pixels(const Result& r, const maps::Picture& pic, const std::string& what) {
    EXPECT_EQ(r.problem, "") << what;
    EXPECT_EQ(r.picture.width, pic.width) << what;
    EXPECT_EQ(r.picture.height, pic.height) << what;
    EXPECT_TRUE(r.picture.pixels == pic.pixels) << what;
}

// Entry `i` of the palette is the sample palette's.
void expect_sample_colour(const Palette& p, int i, const std::string& what) {
    const auto want = maps::sample_palette();
    EXPECT_EQ(std::memcmp(p.bgrx + i * 4, &want[std::size_t(i) * 4], 3), 0) << what << ", entry " << i;
}

Bytes cut(Bytes b, std::size_t keep) {
    b.resize(keep);
    return b;
}

// A run-length stream (PCX codes, TGA packets) and the pixels it gives.
struct CodedPixels {
    Bytes codes;
    std::vector<std::uint8_t> pixels;
};

// ---- GIF ---------------------------------------------------------------------

TEST(GifDecoder, EveryCodeSizeTableAndRowOrder) {
    // 150 x 150 random-ish pixels of 256 colours, and 400 x 300 of 4, fill
    // the 4,096-entry table several times.
    const struct {
        const char* what;
        int colours;
        GifOptions o;
        int w, h;
    } cases[] = {
        {"8-bit, clear codes when full", 256, {}, 150, 150},
        {"8-bit, full table kept without a clear code", 256, {.clear_when_full = false}, 150, 150},
        {"2-bit codes, full table kept", 4, {.min_code_size = 2, .clear_when_full = false, .table_entries = 4}, 400, 300},
        {"2-bit codes, 2 colours", 2, {.min_code_size = 2, .table_entries = 2}, 33, 20},
        {"3-bit codes", 8, {.min_code_size = 3, .table_entries = 8}, 61, 40},
        {"4-bit codes, local table", 16, {.min_code_size = 4, .local_table = true, .table_entries = 16}, 61, 40},
        {"5-bit codes", 32, {.min_code_size = 5, .table_entries = 32}, 61, 40},
        {"6-bit codes", 64, {.min_code_size = 6, .table_entries = 64}, 61, 40},
        {"7-bit codes", 128, {.min_code_size = 7, .table_entries = 128}, 61, 40},
        {"interlaced, every pass", 256, {.interlaced = true}, 31, 37},
        {"interlaced, fewer rows than passes", 256, {.interlaced = true}, 9, 3},
        {"no end code", 256, {.end_code = false}, 40, 40},
        {"one pixel", 256, {}, 1, 1},
    };
    for (const auto& c : cases) {
        const maps::Picture pic = small_picture(c.w, c.h, c.colours);
        const Result r = decode(make_gif_decoder, encode_gif(pic, c.o));
        expect_pixels(r, pic, c.what);
        EXPECT_EQ(r.shape.order, c.o.interlaced ? RowOrder::interlaced : RowOrder::top_down) << c.what;
        EXPECT_EQ(r.palette.entries, c.o.table_entries) << c.what;
        expect_sample_colour(r.palette, c.o.table_entries - 1, c.what);
        EXPECT_TRUE(r.notes.empty()) << c.what;
    }
}

TEST(GifDecoder, TransparentIndexAndLaterFrames) {
    const maps::Picture pic = small_picture(20, 10, 256);
    const Result r = decode(make_gif_decoder, encode_gif(pic, {.transparent = 7, .frames = 3}));
    expect_pixels(r, pic, "animation");
    EXPECT_TRUE(r.palette.transparent[7]);
    EXPECT_EQ(std::count(std::begin(r.palette.transparent), std::end(r.palette.transparent), true), 1);
    EXPECT_EQ(r.notes, std::vector<std::string>{"f: an animation: its first frame is read, the later ones are left out"});
}

TEST(GifDecoder, DamageIsRefusedWithAReason) {
    const maps::Picture pic = small_picture(40, 30, 256);
    const Bytes good = encode_gif(pic);
    const std::size_t data_at = good.size() - 1 - 1;  // before the data's last 0 and the trailer
    const std::size_t min_code_at = [&] {
        std::size_t at = 13 + 768;
        at += 3 + good[at + 2] + 1;  // the comment
        return at + 10;
    }();
    auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // A picture of 40 x 30 whose stream holds fewer or more pixels.
    maps::Picture shorter = pic, longer(40, 31);
    shorter.pixels.resize(40 * 30 - 3);
    Bytes too_few = encode_gif(pic), too_many = encode_gif(longer);
    {
        GifOptions o;
        const Bytes data = lzw_encode(shorter.pixels, o);
        Bytes head(good.begin(), good.begin() + long(min_code_at + 1));
        put_sub_blocks(head, data);
        head.push_back(0x3B);
        too_few = head;
        Bytes big = encode_gif(longer);
        big[min_code_at - 3] = 30;  // the image's height, 31 in the stream
        big[8] = 30;                // and the screen's
        too_many = big;
    }
    // A code beyond the table: the first code after the clear, 8 bits 0xFF
    // then the ninth bit set, is 511.
    Bytes beyond = good;
    beyond[min_code_at + 2] = 0xFF;
    beyond[min_code_at + 3] = std::uint8_t(beyond[min_code_at + 3] | 0x03);
    const struct {
        const char* what;
        Bytes file;
        std::string problem;
    } cases[] = {
        {"header cut short", cut(good, 10), "Read failed\n"},
        {"colour table cut short", cut(good, 100), "Fail\nf: the file ends before the last pixel row\n"},
        {"no image", cut(good, 13 + 768), "Fail\nf: the file ends before its first image\n"},
        {"trailer before an image", [&] { Bytes b = cut(good, 13 + 768); b.push_back(0x3B); return b; }(),
         "Fail\nf: the file holds no image\n"},
        {"unknown block", patched(13 + 768, 0x99), "Fail\nf: a block of unknown type 0x99 before the first image\n"},
        {"code size 1", patched(min_code_at, 1), "Fail\nf: LZW minimum code size 1 (2 to 8 are possible)\n"},
        {"code size 9", patched(min_code_at, 9), "Fail\nf: LZW minimum code size 9 (2 to 8 are possible)\n"},
        {"code beyond the table", beyond, "Fail\nf: LZW code 511 is beyond the table (258 entries)\n"},
        {"data cut short", cut(good, data_at - 20), "Fail\nf: the file ends before the last pixel row\n"},
        {"data end early", too_few, "Fail\nf: the image data end before its last pixel\n"},
        {"data go on", too_many, "Fail\nf: the image data go on past its last pixel\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(make_gif_decoder, c.file).problem, c.problem) << c.what;
    }
    // Cut anywhere, the decoder stops with a reason.
    for (std::size_t keep = 0; keep < good.size() - 2; keep += 7) {
        EXPECT_NE(decode(make_gif_decoder, cut(good, keep)).problem, "") << keep;
    }
}

TEST(GifDecoder, ImageOffTheScreenIsRefusedWithItsPlace) {
    Bytes b = encode_gif(small_picture(40, 30, 256));
    b[6] = 50;  // a 50 x 30 screen
    EXPECT_EQ(decode(make_gif_decoder, b).problem,
              "Fail\nf: its first image is 40 x 30 at (0, 0), not the whole 50 x 30 screen: make it one layer of the "
              "screen's size (GIMP: Layer > Layer to Image Size, then File > Export As... map.png)\n");
}

// ---- TGA ---------------------------------------------------------------------

TEST(TgaDecoder, EveryTypeOrderAndColourMap) {
    const maps::Picture pic = small_picture(45, 33, 256);
    const struct {
        const char* what;
        TgaOptions o;
    } cases[] = {
        {"colour-mapped, bottom-up", {}},
        {"colour-mapped, top-down", {.top_down = true}},
        {"run-length, packets across rows", {.type = 9}},
        {"run-length, top-down", {.type = 9, .top_down = true}},
        {"grey", {.type = 3}},
        {"grey, run-length", {.type = 11, .top_down = true}},
        {"32-bit entries, image ID, footer", {.entry_bits = 32, .id_length = 20, .footer = true}},
    };
    for (const auto& c : cases) {
        const Result r = decode(make_tga_decoder, encode_tga(pic, c.o));
        expect_pixels(r, pic, c.what);
        if (c.o.type == 3 || c.o.type == 11) {
            EXPECT_EQ(r.palette.bgrx[200 * 4], 200) << c.what;
        } else {
            expect_sample_colour(r.palette, 255, c.what);
        }
    }
}

TEST(TgaDecoder, ColourMapFromEntry40And16BitEntries) {
    maps::Picture pic = small_picture(20, 20, 256);
    for (auto& p : pic.pixels) p = std::uint8_t(40 + p % 200);
    Result r = decode(make_tga_decoder, encode_tga(pic, {.map_first = 40, .map_entries = 216}));
    expect_pixels(r, pic, "from 40");
    EXPECT_EQ(r.palette.entries, 256);
    expect_sample_colour(r.palette, 40, "from 40");
    expect_sample_colour(r.palette, 255, "from 40");
    EXPECT_EQ(r.palette.bgrx[39 * 4 + 1], 0);  // entries before the map stay black
    for (int bits : {15, 16}) {
        r = decode(make_tga_decoder, encode_tga(pic, {.entry_bits = bits}));
        expect_pixels(r, pic, std::to_string(bits) + "-bit entries");
        const auto want = maps::sample_palette();
        EXPECT_EQ(r.palette.bgrx[100 * 4] >> 3, want[100 * 4] >> 3) << bits;
        EXPECT_EQ(r.palette.bgrx[100 * 4 + 2] >> 3, want[100 * 4 + 2] >> 3) << bits;
    }
}

TEST(TgaDecoder, DamageAndPicturesItDoesNotRead) {
    const maps::Picture pic = small_picture(30, 20, 256);
    const Bytes good = encode_tga(pic, {.type = 9});
    Bytes rgb = encode_tga(pic);
    rgb[1] = 0, rgb[2] = 2, rgb[16] = 24;
    Bytes index16 = encode_tga(pic);
    index16[16] = 16;
    Bytes long_run = encode_tga(maps::Picture(30, 20), {.type = 9});
    long_run[long_run.size() - 2] = 0xFF;  // the last packet: 128 pixels
    Bytes no_map = encode_tga(pic);
    no_map[1] = 0;
    Bytes odd_entries = encode_tga(pic);
    odd_entries[7] = 12;
    const struct {
        const char* what;
        Bytes file;
        std::string problem;
    } cases[] = {
        {"header cut short", cut(good, 17), "Read failed\n"},
        {"colour map cut short", cut(good, 100), "Fail\nf: the file ends before the last pixel row\n"},
        {"pixels cut short", cut(good, good.size() - 3), "Fail\nf: the file ends before the last pixel row\n"},
        {"plain pixels cut short", cut(encode_tga(pic), 18 + 768 + 599), "Fail\nf: the file ends before the last pixel row\n"},
        {"run past the last pixel", long_run, "Fail\nf: a run-length packet goes past the last pixel\n"},
        {"16-bit indices", index16, "BitsPerPixel wrong: 8!=16\n"},
        {"no colour map", no_map, "Fail\nf: a colour-mapped TGA without a colour map\n"},
        {"12-bit entries", odd_entries, "Fail\nf: colour map entries of 12 bits (15, 16, 24 or 32 are possible)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(make_tga_decoder, c.file).problem, c.problem) << c.what;
    EXPECT_EQ(decode(make_tga_decoder, rgb).problem.substr(0, 26), "BitsPerPixel wrong: 8!=24\n");
}

// Run-length packets and the pixels they give: raw packets and runs of
// every length around the fast path's 16-byte blocks up to the longest
// (128), across rows, until `total` pixels.
CodedPixels tga_packets(std::size_t total, unsigned seed) {
    static constexpr unsigned counts[] = {1, 2, 15, 16, 17, 31, 32, 33, 64, 100, 127, 128};
    std::mt19937 random(seed);
    CodedPixels c;
    for (unsigned n = 0; c.pixels.size() < total; ++n) {
        const unsigned count = unsigned(std::min<std::size_t>(counts[(n / 2) % std::size(counts)], total - c.pixels.size()));
        if (n % 2 == 0) {
            c.codes.push_back(std::uint8_t(count - 1));
            for (unsigned k = 0; k < count; ++k) {
                const std::uint8_t v = std::uint8_t(random());
                c.codes.push_back(v);
                c.pixels.push_back(v);
            }
        } else {
            const std::uint8_t v = std::uint8_t(random());
            c.codes.push_back(std::uint8_t(0x80 | (count - 1)));
            c.codes.push_back(v);
            c.pixels.insert(c.pixels.end(), count, v);
        }
    }
    return c;
}

// The fast path for run-length packets (whole packets while the input and
// the row have room) gives what the careful loop gives: rows just below,
// at and above the longest packet, a stream longer than the input buffer
// (its refills at several alignments), the stream cut short and a last
// packet too long.
TEST(TgaDecoder, FastPathMatchesTheCarefulLoop) {
    for (const int width : {8, 127, 128, 129, 130, 200, 1000}) {
        const int height = width == 1000 ? 300 : 40;
        const Bytes frame = encode_tga(maps::Picture(width, height), {.type = 9, .top_down = true});
        const CodedPixels c = tga_packets(std::size_t(width) * height, unsigned(width));
        const std::size_t header = TGA_HEADER_BYTES + 256 * 3;
        Bytes file(frame.begin(), frame.begin() + long(header));
        file.insert(file.end(), c.codes.begin(), c.codes.end());
        Bytes long_packet = file;
        // The last packet's header, found by walking the packets.
        std::size_t last = header;
        for (std::size_t i = header; i < file.size(); i += (file[i] & 0x80) ? 2 : 2u + (file[i] & 0x7F)) last = i;
        long_packet[last] = std::uint8_t(long_packet[last] | 0x7F);
        const struct {
            const char* what;
            Bytes file;
        } cases[] = {
            {"whole", file},
            {"cut short", cut(file, header + c.codes.size() * 2 / 3)},
            {"last packet too long", long_packet},
        };
        for (const auto& k : cases) {
            for (const std::size_t sniffed : {8, 9, 23}) {
                const std::string what = std::string(k.what) + ", " + std::to_string(width) + " wide, " +
                                         std::to_string(sniffed) + " bytes sniffed";
                const Result fast = decode(make_tga_decoder, k.file, true, sniffed);
                const Result careful = decode(make_careful_tga_decoder, k.file, true, sniffed);
                EXPECT_EQ(fast.problem, careful.problem) << what;
                EXPECT_TRUE(fast.picture.pixels == careful.picture.pixels) << what;
                if (&k == &cases[0]) {
                    EXPECT_EQ(fast.problem, "") << what;
                    EXPECT_TRUE(fast.picture.pixels == c.pixels) << what;
                } else {
                    EXPECT_NE(fast.problem, "") << what;
                }
            }
        }
    }
}

// ---- PCX ---------------------------------------------------------------------

TEST(PcxDecoder, EveryDepthPlanesAndPadding) {
    const struct {
        const char* what;
        int colours;
        PcxOptions o;
        bool tail;  // a regular file: the palette read from its end first
    } cases[] = {
        {"8-bit, from a file", 256, {}, true},
        {"8-bit, from a pipe", 256, {}, false},
        {"8-bit, runs across rows, padded", 256, {.pad = 3, .runs_across_rows = true}, true},
        {"8-bit, plain", 256, {.rle = false}, false},
        {"1-bit", 2, {.bits = 1}, true},
        {"2-bit", 4, {.bits = 2}, true},
        {"4-bit", 16, {.bits = 4, .pad = 2}, true},
        {"4 planes of 1 bit (EGA)", 16, {.bits = 1, .planes = 4}, true},
        {"4 planes, padded, from a pipe", 16, {.bits = 1, .planes = 4, .pad = 1}, false},
    };
    for (const auto& c : cases) {
        const maps::Picture pic = small_picture(43, 21, c.colours);
        const Result r = decode(make_pcx_decoder, encode_pcx(pic, c.o), c.tail);
        expect_pixels(r, pic, c.what);
        const int entries = c.o.bits == 8 ? 256 : std::min(16, 1 << (c.o.bits * c.o.planes));
        EXPECT_EQ(r.palette.entries, entries) << c.what;
        if (c.o.bits != 1 || c.o.planes != 1) expect_sample_colour(r.palette, entries - 1, c.what);
    }
}

TEST(PcxDecoder, DamageAndPicturesItDoesNotRead) {
    const maps::Picture pic = small_picture(30, 20, 256);
    const Bytes good = encode_pcx(pic);
    Bytes rgb = good;
    rgb[65] = 3;
    Bytes narrow = good;
    narrow[66] = 20;
    Bytes long_run = encode_pcx(maps::Picture(30, 20));
    // Before the palette: a run of 63 where the last one ends.
    long_run[long_run.size() - 769 - 2] = 0xFF;
    Bytes three_bits = good;
    three_bits[3] = 2, three_bits[65] = 2;
    const struct {
        const char* what;
        Bytes file;
        std::string problem;
    } cases[] = {
        {"header cut short", cut(good, 127), "Read failed\n"},
        {"pixels cut short", cut(good, 300), "Fail\nf: the file ends before the last pixel row\n"},
        {"run past the last row", long_run, "Fail\nf: a run goes past the last row\n"},
        {"bytes per line too few", narrow, "Fail\nf: 20 bytes per line are too few for 30 pixels\n"},
        {"2 planes of 2 bits", three_bits, "BitsPerPixel wrong: 8!=4\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(make_pcx_decoder, c.file).problem, c.problem) << c.what;
        EXPECT_EQ(decode(make_pcx_decoder, c.file, false).problem, c.problem) << c.what << ", from a pipe";
    }
    EXPECT_EQ(decode(make_pcx_decoder, rgb).problem.substr(0, 26), "BitsPerPixel wrong: 8!=24\n");
    // Without its palette at the end, an 8-bit picture still reads.
    const Result bare = decode(make_pcx_decoder, cut(good, good.size() - 769), false);
    EXPECT_EQ(bare.problem, "");
    EXPECT_EQ(bare.palette.entries, 0);
}

// A PCX stream of run-length codes and the pixels it gives: a run code
// after every count of literals from 0 to 70 (each offset around the fast
// paths' 16- and 64-byte steps), runs of every length that matters (0, 1,
// around 16, 32 and 48, the longest) and runs across rows, until `total`
// pixels. Literals of 0xC0 or more are escaped as runs of one, and so are
// some others, so that rows of bytes of 0xC0 or more, codes and values,
// start at every offset; some runs' values are such bytes too.
CodedPixels pcx_codes(std::size_t total, unsigned seed) {
    static constexpr unsigned counts[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 62, 63};
    std::mt19937 random(seed);
    CodedPixels c;
    // The last pixel a run of 1, which a test may make longer.
    for (unsigned n = 0; c.pixels.size() < total - 1; ++n) {
        for (unsigned k = 0; k < n % 71 && c.pixels.size() < total - 1; ++k) {
            const std::uint8_t literal = std::uint8_t(random());
            if (literal >= 0xC0 || random() % 8 == 0) c.codes.push_back(0xC1);
            c.codes.push_back(literal);
            c.pixels.push_back(literal);
        }
        const unsigned count = unsigned(std::min<std::size_t>(counts[n % std::size(counts)], total - 1 - c.pixels.size()));
        const std::uint8_t value = std::uint8_t(random());
        c.codes.push_back(std::uint8_t(0xC0 | count));
        c.codes.push_back(value);
        c.pixels.insert(c.pixels.end(), count, value);
    }
    c.codes.insert(c.codes.end(), {0xC1, 7});
    c.pixels.push_back(7);
    return c;
}

// The fast paths (64 bytes at a time where the processor has AVX-512
// VBMI2, 16 at a time) give what the careful loop gives, pixels and
// refusals: rows below, at and above each path's step and room, a stream
// longer than the input buffer (its refills at several alignments), and
// the stream cut short or its last run made too long; then streams of
// random bytes, mostly 0xC0 or more, whatever they make of the rows.
// Without VBMI2 the widest decoder is the 16-byte one.
TEST(PcxDecoder, FastPathsMatchTheCarefulLoop) {
    const struct {
        const char* what;
        DecoderFactory make;
    } fast_paths[] = {{"widest", make_pcx_decoder}, {"16 bytes", make_narrow_pcx_decoder}};
    // Even widths: a line is then the row, no padding.
    for (const int width : {8, 62, 64, 66, 76, 78, 80, 82, 96, 126, 128, 130, 192, 1000}) {
        const int height = width == 1000 ? 300 : 40;
        const maps::Picture blank(width, height);
        const Bytes frame = encode_pcx(blank);
        const CodedPixels c = pcx_codes(std::size_t(width) * height, unsigned(width));
        Bytes file(frame.begin(), frame.begin() + PCX_HEADER_BYTES);
        file.insert(file.end(), c.codes.begin(), c.codes.end());
        file.insert(file.end(), frame.end() - 769, frame.end());
        Bytes long_run = file;
        long_run[PCX_HEADER_BYTES + c.codes.size() - 2] = 0xFF;
        // Random bytes, three in four of 0xC0 or more (as codes, mostly
        // runs of up to 3), enough for the picture, and the palette.
        std::mt19937 random{unsigned(width)};
        Bytes noise(frame.begin(), frame.begin() + PCX_HEADER_BYTES);
        for (std::size_t k = 0; k < 2 * std::size_t(width) * height; ++k) {
            const unsigned mark_count = random() % 8 == 0 ? unsigned(random()) : unsigned(random() % 4);
            noise.push_back(std::uint8_t(random() % 4 != 0 ? 0xC0 | mark_count : random()));
        }
        noise.insert(noise.end(), frame.end() - 769, frame.end());
        const struct {
            const char* what;
            Bytes file;
        } cases[] = {
            {"whole", file},
            {"cut short", cut(file, PCX_HEADER_BYTES + c.codes.size() * 2 / 3)},
            {"last run too long", long_run},
            {"random bytes", noise},
        };
        for (const auto& k : cases) {
            for (const std::size_t sniffed : {8, 9, 23}) {
                const Result careful = decode(make_careful_pcx_decoder, k.file, true, sniffed);
                for (const auto& path : fast_paths) {
                    const std::string what = std::string(k.what) + ", " + std::to_string(width) + " wide, " +
                                             std::to_string(sniffed) + " bytes sniffed, " + path.what;
                    const Result fast = decode(path.make, k.file, true, sniffed);
                    EXPECT_EQ(fast.problem, careful.problem) << what;
                    // Rows are decoded where they go: the row a failure stops
                    // in holds what each way stored of it before, the others
                    // the same.
                    ASSERT_EQ(fast.picture.pixels.size(), careful.picture.pixels.size()) << what;
                    int rows_differing = 0;
                    for (int y = 0; y < fast.picture.height; ++y) {
                        const auto row = [&](const Result& r) { return r.picture.pixels.begin() + long(y) * width; };
                        rows_differing += !std::equal(row(fast), row(fast) + width, row(careful));
                    }
                    EXPECT_LE(rows_differing, careful.problem.empty() ? 0 : 1) << what;
                    if (&k == &cases[0]) {
                        EXPECT_EQ(fast.problem, "") << what;
                        EXPECT_TRUE(fast.picture.pixels == c.pixels) << what;
                    } else if (&k != &cases[3]) {
                        EXPECT_NE(fast.problem, "") << what;
                    }
                }
            }
        }
    }
}

// The interlaced row order covers every row once.
TEST(RowOrder, InterlacedRowsCoverThePictureOnce) {
    for (std::uint32_t h : {1u, 2u, 3u, 5u, 8u, 9u, 37u, 4096u}) {
        std::vector<int> seen(h, 0);
        for (std::uint32_t n = 0; n < h; ++n) ++seen[picture_row(RowOrder::interlaced, h, n)];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(h)) << h;
    }
}

}  // namespace
