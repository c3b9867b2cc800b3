// The PNG reader on its own, in memory: every layout it reads, the header
// check's texts, and damaged files. Small pictures of odd sizes show the
// edge cases (partial bytes, a short last band, Adam7 passes that hold no
// pixel); whole 4096 x 4096 files are read in the whole-run tests.
#include <gtest/gtest.h>

#include <zlib.h>

#include "common/map_geometry.h"
#include "input/image_formats.h"
#include "input/png_decoder.h"
#include "map_builder.h"
#include "png_builder.h"
#include "run_tool.h"
#include "output/png_encoder.h"

using namespace topmap;

namespace {

// What one decode gave, success or not. A failed decode keeps what was gathered before the stop,
// so pixels may hold the earlier bands of a picture whose later rows are damaged.
struct Decoded {
    std::string failed_at;  // "", or the stage that failed: header, check, chunks, rows
    // Empty on success, so it must be tested before it is dereferenced for its line and reasons.
    Status failure;
    // One byte per pixel whatever the bit depth, top row first, with no padding between rows, so
    // it compares directly with the pixels of a Picture.
    std::vector<std::uint8_t> pixels;
    // Four bytes per entry. Filled once allocate() has succeeded, so it stays empty when the
    // header, check, chunks or allocate stage fails.
    std::vector<unsigned char> hint_palette;
};

// Decodes `file` as a run would: `sniffed` bytes taken first, the header
// checked against a square of `size` (0: the picture's own width).
Decoded decode(const std::vector<std::uint8_t>& file, std::uint32_t size = 0, std::size_t sniffed = 8) {
    Decoded d;
    // A file shorter than the requested prefix counts as wholly sniffed; without this the source
    // would start past its end and its size would wrap around. The decoder gets the prefix and the
    // source gets the rest, so the two must join without gap or overlap.
    sniffed = std::min(sniffed, file.size());
    MemorySource source(file.data() + sniffed, file.size() - sniffed);
    PngDecoder decoder(source, "map.png", file.data(), sniffed);
    // Records the stage and takes over the status, then returns a copy of the result so far, which
    // lets each step below end the decode in one line.
    auto stop = [&](const char* stage, Status s) {
        d.failed_at = stage;
        d.failure = std::move(s);
        return d;
    };
    // A Status converts to true when it holds a failure, so each of these conditions reads as "if
    // this step failed". The steps must run in this order: header, chunks up to the image data,
    // buffers, then bands.
    if (Status s = decoder.read_header()) return stop("header", std::move(s));
    const PngHeader& h = decoder.header();
    // A size of 0 leaves the header check out, which is what lets the small pictures of these
    // tests through; HeaderCheckTexts calls the check directly.
    if (size != 0) {
        if (Status s = check_png_header(h, size)) return stop("check", std::move(s));
    }
    if (Status s = decoder.read_to_image_data()) return stop("chunks", std::move(s));
    if (Status s = decoder.allocate()) return stop("allocate", std::move(s));
    d.hint_palette = decoder.hint_palette();
    // next_band() moves rows_done() on by the rows it hands over, so the loop ends when the last
    // band has been taken.
    while (decoder.rows_done() < h.height) {
        PngBand band;
        if (Status s = decoder.next_band(band)) return stop("rows", std::move(s));
        // rows_done() already counts this band, so subtracting band.rows gives the band's first
        // row. With bands of 32 rows and a height of 37, the second band starts at 37 - 5 = 32 and
        // must hold min(32, 37 - 32) = 5 rows.
        EXPECT_EQ(band.rows, static_cast<int>(std::min<std::uint32_t>(TILE_SIZE, h.height - (decoder.rows_done() - band.rows))));
        for (int r = 0; r < band.rows; ++r) {
            // Rows lie stride bytes apart, which may be more than the width, so they are copied
            // one at a time and just the width bytes of pixels are taken. The copy is made before
            // the next call for a band, which may reuse the memory.
            const unsigned char* row = band.top + r * band.stride;
            d.pixels.insert(d.pixels.end(), row, row + h.width);
        }
    }
    return d;
}

// Indices below 2^depth in runs and noise, so that every filter and the
// packing of sub-byte pixels matter.
maps::Picture test_picture(int width, int height, int depth, std::uint32_t seed = 1) {
    // The same arguments give the same picture, as there is no outside randomness. Pixels are made
    // row by row, so two pictures of equal width, depth and seed but different heights agree in
    // the rows they share; DamagedFiles relies on this for its streams of 63 and 65 rows.
    maps::Picture pic(width, height);
    std::uint32_t s = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A linear congruential step that wraps modulo 2^32. It advances for smooth pixels
            // too, and the noise takes its value from bit 16 up because the low bits of such a
            // generator repeat after short periods.
            s = s * 1103515245u + 12345u;
            // The picture is cut into blocks of 7 x 5 pixels, and the blocks where x / 7 + y / 5
            // is a multiple of 4 are noise: at y = 0 that is x from 0 to 6, then from 28 to 34.
            const bool noisy = ((x / 7 + y / 5) & 3) == 0;
            const std::uint32_t v = noisy ? (s >> 16) : std::uint32_t(x / 3 + y / 4);
            // The mask keeps the index within the depth: for depth 2 it is 3, so a value of 14
            // becomes 2. For depth 8 it is 255.
            pic.at(x, y) = std::uint8_t(v & ((1u << depth) - 1));
        }
    }
    return pic;
}

// Joins the reasons, one per line. Success and a failure without reasons both give "", so a caller
// that must tell them apart has to look at the status or the stage as well.
std::string reasons_of(const Status& s) {
    std::string out;
    if (s) {
        for (const auto& r : s->reasons) out += r + "\n";
    }
    return out;
}

// Tries 480 combinations: 5 sizes, 2 colour types, 4 depths, plain or Adam7, and 6 filter
// settings.
TEST(PngDecoder, ReadsEveryLayout) {
    const struct {
        // At 61 pixels wide a 1-bit row ends five bits into its eighth byte, and 37 rows leave a
        // short last band. In a 1 x 1 picture the Adam7 passes after the first are empty, and 64 x
        // 64 divides evenly.
        int width, height;
    } sizes[] = {{61, 37}, {1, 1}, {3, 9}, {9, 3}, {64, 64}};
    for (const auto& size : sizes) {
        for (int colour : {3, 0}) {
            for (int depth : {1, 2, 4, 8}) {
                for (bool adam7 : {false, true}) {
                    // PNG defines filter types 0 to 4. Setting 5 is the builder's own and cannot
                    // end up as a filter byte of 5, since the reader refuses that type.
                    for (int filter = 0; filter <= 5; ++filter) {
                        png_builder::Options o;
                        o.colour_type = colour;
                        o.bit_depth = depth;
                        o.adam7 = adam7;
                        o.filter = filter;
                        // A small odd chunk size, so that a longer stream is split at places that
                        // have nothing to do with where rows begin.
                        o.idat_bytes = 97;
                        const maps::Picture pic = test_picture(size.width, size.height, depth);
                        const Decoded d = decode(png_builder::encode(pic, o));
                        const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                                 " colour " + std::to_string(colour) + " depth " + std::to_string(depth) +
                                                 (adam7 ? " Adam7" : "") + " filter " + std::to_string(filter);
                        // The pixels mean something only after a complete decode, so the stage is
                        // asserted first. A failed assertion ends the test at the first bad
                        // combination, which the message names.
                        ASSERT_EQ(d.failed_at, "") << what << ": " << reasons_of(d.failure);
                        ASSERT_EQ(d.pixels, pic.pixels) << what;
                    }
                }
            }
        }
    }
}

// 8-bit bands whose rows are all unfiltered are handed over where they
// lie in the inflater's window; the others are undone into a buffer. Bands
// of each kind after the other, a filtered row that reads the row above
// from an unfiltered band, and an unfiltered last band (the stream's end
// is read before it is handed over).
TEST(PngDecoder, UnfilteredAndFilteredBandsInTurn) {
    // Five bands: 0 and 2 are unfiltered, 1 is filtered throughout, 3 has one filtered row, and
    // the last holds five unfiltered rows.
    const int width = 64, height = 4 * TILE_SIZE + 5;
    const maps::Picture pic = test_picture(width, height, 8);
    png_builder::Options o;
    std::vector<std::uint8_t> raw = png_builder::image_data(pic, o);  // every row filter None
    const auto stride = static_cast<std::size_t>(width) + 1;
    // Rewrites one row of the raw data in place. Differences are taken from the picture, not from
    // the raw bytes, so the order of calls does not matter. Only 1 (Sub) and 2 (Up) may be passed,
    // as a value other than 1 is computed as Up.
    auto set_filter = [&](int y, int filter) {
        unsigned char* row = &raw[static_cast<std::size_t>(y) * stride];
        row[0] = static_cast<unsigned char>(filter);
        for (int x = 0; x < width; ++x) {
            const int left = x > 0 ? pic.at(x - 1, y) : 0, up = y > 0 ? pic.at(x, y - 1) : 0;
            // The difference is kept modulo 256: 3 after a left neighbour of 5 is stored as 254,
            // and the reader's 254 + 5 = 259 wraps back to 3. Neighbours outside the picture count
            // as 0, as PNG requires.
            row[1 + x] = static_cast<unsigned char>(pic.at(x, y) - (filter == 1 ? left : up));
        }
    };
    // The first row of this band is a difference from the last row of band 0, so the reader must
    // still have that row after handing band 0 over.
    for (int y = TILE_SIZE; y < 2 * TILE_SIZE; ++y) set_filter(y, 2);  // band 1: Up throughout
    set_filter(3 * TILE_SIZE + 7, 1);                                   // band 3: one Sub row
    // The chunks are built from the unfiltered picture, then their image data are exchanged for
    // the altered rows. The header and palette still fit because size, depth and colours are
    // unchanged.
    std::vector<png_builder::Chunk> chunks = png_builder::chunks_for(pic, o);
    const std::size_t first_idat = png_builder::find(chunks, "IDAT");
    std::size_t idats = 0;
    while (chunks[first_idat + idats].type == "IDAT") ++idats;
    // After the run of IDAT chunks is removed, first_idat is the index of the chunk that followed
    // it, so the new data go in at the same place.
    chunks.erase(chunks.begin() + long(first_idat), chunks.begin() + long(first_idat + idats));
    const std::vector<png_builder::Chunk> data = png_builder::idat_chunks(png_builder::zlib(raw, o.level), 100);
    chunks.insert(chunks.begin() + long(first_idat), data.begin(), data.end());
    const Decoded d = decode(png_builder::join(chunks));
    ASSERT_EQ(d.failed_at, "") << reasons_of(d.failure);
    EXPECT_EQ(d.pixels, pic.pixels);
}

TEST(PngDecoder, TakesTheInputInAnyPieces) {
    const maps::Picture pic = test_picture(40, 70, 8);
    // With 1 byte per chunk even the two-byte zlib header is split, while 100000 is more than the
    // whole stream needs (70 rows of 41 bytes before compression), which gives a single IDAT.
    for (std::size_t idat : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{100000}}) {
        // The prefix ends at different places: before the signature, right after it, after IHDR's
        // length field (8 + 4), and at 40, which is past IHDR's end at 33 and one byte short of
        // the whole header of the next chunk.
        for (std::size_t sniffed : {std::size_t{0}, std::size_t{8}, std::size_t{12}, std::size_t{40}}) {
            png_builder::Options o;
            o.idat_bytes = idat;
            o.filter = 5;
            const Decoded d = decode(png_builder::encode(pic, o), 0, sniffed);
            ASSERT_EQ(d.failed_at, "") << idat << "-byte IDATs, " << sniffed << " bytes sniffed: " << reasons_of(d.failure);
            EXPECT_EQ(d.pixels, pic.pixels);
        }
    }
}

// A regular file read again from an offset, as for a second pass, leaves
// the file position alone.
TEST(PngDecoder, ReadsAFileAgainFromAnOffset) {
    const maps::Picture pic = test_picture(70, 40, 4);
    png_builder::Options o;
    o.bit_depth = 4;
    // Three bytes before the PNG, so a source that ignored its offset would meet a wrong
    // signature.
    std::vector<std::uint8_t> file = {'x', 'y', 'z'};
    const auto png = png_builder::encode(pic, o);
    file.insert(file.end(), png.begin(), png.end());
    testing_support::TempDir dir;
    maps::write_file(dir / "map.png", file);
    const File f = open_for_reading((dir / "map.png").c_str());
    ASSERT_NE(f, NO_FILE);
    // Both passes share one open file, and each makes a new source and decoder, so nothing but the
    // file itself carries over from the first pass to the second.
    for (int pass = 0; pass < 2; ++pass) {
        PositionalFileSource source(f, 3);
        PngDecoder decoder(source, "map.png");
        Status s = decoder.read_header();
        // Each step runs only if the ones before it succeeded, so s keeps the first failure.
        if (!s) s = decoder.read_to_image_data();
        if (!s) s = decoder.allocate();
        std::vector<std::uint8_t> pixels;
        while (!s && decoder.rows_done() < 40) {
            PngBand band;
            s = decoder.next_band(band);
            // The test of s comes before band is used, because a failed next_band() need not have
            // filled it in.
            for (int r = 0; !s && r < band.rows; ++r) pixels.insert(pixels.end(), band.top + r * band.stride, band.top + r * band.stride + 70);
        }
        EXPECT_EQ(reasons_of(s), "") << "pass " << pass;
        EXPECT_EQ(pixels, pic.pixels) << "pass " << pass;
    }
    unsigned char first = 0;
    // An ordinary read from the current position must give the very first byte. Had a pass moved
    // the position, this would return a later byte or none.
    EXPECT_EQ(read_fully(f, &first, 1), 1u);
    EXPECT_EQ(first, 'x');
    close_file(f);
}

TEST(PngDecoder, HintPaletteFromPlteOrGreyLevels) {
    const maps::Picture pic = test_picture(8, 8, 2);
    png_builder::Options o;
    o.bit_depth = 2;
    // A 2-bit picture can use four indices but the palette has three entries; the hint palette
    // follows the PLTE chunk, hence 3 x 4 = 12 bytes.
    o.palette_entries = 3;
    Decoded d = decode(png_builder::encode(pic, o));
    const auto bgr = maps::sample_palette();
    ASSERT_EQ(d.hint_palette.size(), 12u);
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(d.hint_palette[i * 4 + c], bgr[i * 4 + c]) << i;
    // Without a palette the levels come from the depth: 2 bits give 4 greys in steps of 255 / 3 =
    // 85, each repeated for three colours and followed by a 0.
    o.colour_type = 0;
    d = decode(png_builder::encode(pic, o));
    EXPECT_EQ(d.hint_palette, (std::vector<unsigned char>{0, 0, 0, 0, 85, 85, 85, 0, 170, 170, 170, 0, 255, 255, 255, 0}));
}

TEST(PngDecoder, HeaderCheckTexts) {
    auto header = [](std::uint32_t w, std::uint32_t h, int depth, int colour, int compression = 0, int filter = 0,
                     int interlace = 0) { return PngHeader{w, h, depth, colour, compression, filter, interlace}; };
    // Each line reads wanted!=found. Bits per pixel are the depth times the channels, so 16-bit
    // RGB is 16 x 3 = 48. The one "Compression wrong" text serves the compression, filter and
    // interlace bytes; interlace may be 0 or 1, so 2 is the first value refused.
    const struct {
        PngHeader h;
        std::string line;
    } cases[] = {
        {header(4096, 4096, 8, 3), ""},
        {header(4096, 4096, 1, 0, 0, 0, 1), ""},
        {header(2048, 4096, 8, 3), "ImageWidth wrong: 4096!=2048\n"},
        {header(4096, 4097, 8, 3), "ImageHeight wrong: 4096!=4097\n"},
        {header(4096, 4096, 8, 2), "BitsPerPixel wrong: 8!=24\n"},
        {header(4096, 4096, 8, 6), "BitsPerPixel wrong: 8!=32\n"},
        {header(4096, 4096, 8, 4), "BitsPerPixel wrong: 8!=16\n"},
        {header(4096, 4096, 16, 0), "BitsPerPixel wrong: 8!=16\n"},
        {header(4096, 4096, 16, 2), "BitsPerPixel wrong: 8!=48\n"},
        {header(4096, 4096, 16, 6), "BitsPerPixel wrong: 8!=64\n"},
        {header(4096, 4096, 3, 3), "BitsPerPixel wrong: 8!=3\n"},
        {header(4096, 4096, 8, 3, 1), "Compression wrong: 0!=1\n"},
        {header(4096, 4096, 8, 3, 0, 64), "Compression wrong: 0!=64\n"},
        {header(4096, 4096, 8, 3, 0, 0, 2), "Compression wrong: 0!=2\n"},
        // The BMP check's order: size before depth before compression.
        {header(1, 1, 16, 2, 9), "ImageWidth wrong: 4096!=1\n"},
    };
    for (const auto& c : cases) {
        const Status s = check_png_header(c.h, MAP_SIZE);
        EXPECT_EQ(s ? s->line : "", c.line) << c.line;
        // For a header mismatch the line already says what is wrong, so no reason may be added to
        // it.
        if (s) {
            EXPECT_TRUE(s->reasons.empty());
        }
    }
    EXPECT_EQ(png_picture_kind(header(4096, 4096, 8, 6)), "an RGBA PNG");
    EXPECT_EQ(png_picture_kind(header(4096, 4096, 16, 0)), "a 16-bit greyscale PNG");
}

// A 64 x 64 picture (two bands) in chunks of 300 bytes of image data, damaged
// one way per case.
TEST(PngDecoder, DamagedFiles) {
    using png_builder::Chunk;
    // This picture is the yardstick for the accepted cases too: a file that is read in spite of
    // its oddity must still give these pixels.
    const maps::Picture pic = test_picture(64, 64, 8);
    png_builder::Options o;
    o.idat_bytes = 300;
    const std::vector<Chunk> good = png_builder::chunks_for(pic, o);
    const std::size_t first_idat = png_builder::find(good, "IDAT");
    // The image data are directly followed by IEND here, so the chunk before it is the last IDAT.
    const std::size_t last_idat = png_builder::find(good, "IEND") - 1;
    // At least four IDAT chunks are needed, so that first_idat + 2 is neither the first nor the
    // last in the cases below.
    ASSERT_GE(last_idat - first_idat, 3u);
    const std::vector<std::uint8_t> raw = png_builder::image_data(pic, o);
    const std::vector<std::uint8_t> stream = png_builder::zlib(raw, o.level);

    // Wraps a stream in chunks whose CRCs are right, so that what the reader objects to is the
    // stream and not its packaging.
    auto with_stream = [&](const std::vector<std::uint8_t>& s) {
        std::vector<Chunk> c(good.begin(), good.begin() + long(first_idat));
        for (auto& idat : png_builder::idat_chunks(s, o.idat_bytes)) c.push_back(idat);
        c.push_back({"IEND", {}});
        return c;
    };
    // Leaves the data alone and flips one bit of the true CRC, which cannot match by chance. With
    // fix_crc off, join() writes the stored value.
    auto bad_crc = [&](std::size_t at) {
        auto c = good;
        c[at].fix_crc = false;
        c[at].crc = png_builder::crc_of(c[at]) ^ 1;
        return png_builder::join(c);
    };
    auto insert = [&](std::size_t at, Chunk chunk) {
        auto c = good;
        c.insert(c.begin() + long(at), chunk);
        return png_builder::join(c);
    };
    // The rows have the width and seed of the main picture, so they are its rows with the last one
    // missing (63) or one more added (65); nothing but the count differs.
    auto rows = [&](int count) {
        maps::Picture p = test_picture(64, count, 8);
        return png_builder::zlib(png_builder::image_data(p, o), o.level);
    };
    const std::vector<std::uint8_t> file = png_builder::join(good);
    // Where the last IDAT's CRC starts.
    const std::size_t last_crc_at = file.size() - 12 - 4;

    std::vector<std::uint8_t> wrong_adler = stream;
    // The last four bytes of a zlib stream are its Adler-32, so this damages the checksum and no
    // pixel.
    wrong_adler.back() ^= 0x55;
    std::vector<std::uint8_t> junk_after = stream;
    junk_after.insert(junk_after.end(), {1, 2, 3});
    std::vector<std::uint8_t> no_checksum(stream.begin(), stream.end() - 4);
    std::vector<std::uint8_t> bad_block = stream;
    bad_block[2] = 0x07;  // a final block of the reserved type 3
    std::vector<std::uint8_t> bad_zlib_header = stream;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. Flipping the
    // lowest bit changes the number by one, so the check must fail.
    bad_zlib_header[1] ^= 1;
    std::vector<std::uint8_t> bad_filter_raw = raw;
    // A row is 1 filter byte and 64 pixels, which puts row 40 at byte 65 x 40 = 2600. It lies
    // beyond the first band, so the fault is met after good rows have been handed over.
    bad_filter_raw[(64 + 1) * 40] = 5;  // row 40's filter byte
    std::vector<Chunk> junk_idat = good;
    // A separate chunk with a right CRC, placed after the stream has ended: the reader has to look
    // at the chunks following the stream's end to notice it.
    junk_idat.insert(junk_idat.begin() + long(last_idat) + 1, Chunk{"IDAT", {9, 9}});
    std::vector<Chunk> empty_idats = good;
    // The insertions go from the back to the front, so the earlier ones do not shift the indices
    // of the later ones. Empty chunks end up before the first IDAT, after it, and after the last.
    empty_idats.insert(empty_idats.begin() + long(last_idat) + 1, Chunk{"IDAT", {}});
    empty_idats.insert(empty_idats.begin() + long(first_idat) + 1, Chunk{"IDAT", {}});
    empty_idats.insert(empty_idats.begin() + long(first_idat), Chunk{"IDAT", {}});
    std::vector<Chunk> no_plte = good;
    no_plte.erase(no_plte.begin() + long(png_builder::find(good, "PLTE")));
    std::vector<Chunk> no_iend = good;
    no_iend.pop_back();
    std::vector<Chunk> bad_ancillary = good;
    // The lower-case first letter marks the chunk as ancillary, so its wrong CRC of 7 must not
    // stop the run as it would for PLTE.
    bad_ancillary.insert(bad_ancillary.begin() + 1, Chunk{"tEXt", {'a', 0, 'b'}, false, 7});
    std::vector<Chunk> split_header = with_stream(stream);
    {
        // The zlib header split over two IDAT chunks.
        auto pieces = png_builder::idat_chunks(stream, 1);
        split_header = std::vector<Chunk>(good.begin(), good.begin() + long(first_idat));
        // The first IDAT carries just the first byte of the zlib header, and the second carries
        // the rest of the stream.
        split_header.push_back(pieces[0]);
        split_header.push_back({"IDAT", std::vector<std::uint8_t>(stream.begin() + 1, stream.end())});
        split_header.push_back({"IEND", {}});
    }
    std::vector<Chunk> long_chunk = good;
    long_chunk.insert(long_chunk.begin() + 1, Chunk{"tEXt", {}});
    auto long_chunk_file = png_builder::join(long_chunk);
    // The signature takes 8 bytes and IHDR 25, so the next chunk's length starts at byte 33.
    // Setting its high byte to 0x80 claims 2^31 bytes, one more than PNG allows.
    long_chunk_file[33] = 0x80;  // tEXt's length: 2^31
    std::vector<Chunk> not_ihdr = good;
    std::swap(not_ihdr[0], not_ihdr[1]);
    std::vector<Chunk> iend_first = good;
    iend_first.insert(iend_first.begin() + long(first_idat), Chunk{"IEND", {}});
    std::vector<Chunk> adam7 = png_builder::chunks_for(pic, [&] {
        auto a = o;
        a.adam7 = true;
        return a;
    }());
    {
        Chunk& damaged = adam7[png_builder::find(adam7, "IDAT") + 1];
        damaged.fix_crc = false;
        // The CRC is taken before the data byte is changed, and must be: computed afterwards it
        // would match the damaged data. The case expects the CRC message, whatever the changed
        // byte does to the decompression.
        damaged.crc = png_builder::crc_of(damaged);
        damaged.data[5] ^= 1;
    }

    const std::string ok = "";
    const struct {
        const char* name;
        // The cuts are counted from the layout: 33 bytes of signature and IHDR, 12 + 768 for a
        // PLTE of 256 colours, then 8 for an IDAT header and 100 bytes of its data.
        std::vector<std::uint8_t> file;
        std::string failed_at;  // "" when the file is read
        std::string reason;
    } cases[] = {
        // Damage, where it is found.
        {"bad IHDR CRC", bad_crc(0), "header", "damaged IHDR chunk (its CRC does not match)"},
        {"bad PLTE CRC", bad_crc(1), "chunks", "damaged PLTE chunk (its CRC does not match)"},
        {"bad CRC, first IDAT", bad_crc(first_idat), "rows", "damaged IDAT chunk (its CRC does not match)"},
        {"bad CRC, a middle IDAT", bad_crc(first_idat + 2), "rows", "damaged IDAT chunk (its CRC does not match)"},
        {"bad CRC, last IDAT", bad_crc(last_idat), "rows", "damaged IDAT chunk (its CRC does not match)"},
        {"cut inside the first IDAT", {file.begin(), file.begin() + 33 + 12 + 768 + 8 + 100}, "rows",
         "the file ends before the last pixel row"},
        {"cut inside the last IDAT's CRC", {file.begin(), file.begin() + long(last_crc_at) + 2}, "rows",
         "the file ends before the end of the image data"},
        {"too few rows", png_builder::join(with_stream(rows(63))), "rows", "the image data end before the last row"},
        {"too many rows", png_builder::join(with_stream(rows(65))), "rows", "the image data run past the last row"},
        {"junk after the zlib stream", png_builder::join(with_stream(junk_after)), "rows",
         "the image data go on after the end of their zlib stream"},
        {"junk in an IDAT after the stream", png_builder::join(junk_idat), "rows",
         "the image data go on after the end of their zlib stream"},
        {"zlib checksum missing", png_builder::join(with_stream(no_checksum)), "rows",
         "the image data end inside their zlib checksum"},
        {"zlib error", png_builder::join(with_stream(bad_block)), "rows", "damaged image data (zlib: invalid block type)"},
        {"bad zlib header", png_builder::join(with_stream(bad_zlib_header)), "rows",
         "damaged image data (zlib: incorrect header)"},
        {"unknown filter type", png_builder::join(with_stream(png_builder::zlib(bad_filter_raw, 6))), "rows",
         "unknown filter type 5 in the image data"},
        {"IDAT not consecutive", insert(first_idat + 2, {"tEXt", {'a', 0, 'b'}}), "rows", "IDAT chunks are not consecutive"},
        {"image data end at IEND", insert(first_idat + 2, {"IEND", {}}), "rows", "the image data end before the last row"},
        {"no PLTE", png_builder::join(no_plte), "chunks", "a palette picture without a PLTE chunk"},
        {"unknown critical chunk before IDAT", insert(first_idat, {"ABCD", {1}}), "chunks", "unknown critical chunk ABCD"},
        {"unknown critical chunk among IDATs", insert(first_idat + 1, {"ABCD", {1}}), "rows", "unknown critical chunk ABCD"},
        {"IEND before IDAT", png_builder::join(iend_first), "chunks", "no image data (IEND before any IDAT chunk)"},
        {"chunk length of 2^31", long_chunk_file, "chunks", "chunk tEXt claims 2147483648 bytes"},
        {"first chunk not IHDR", png_builder::join(not_ihdr), "header", "the first chunk is not a 13-byte IHDR"},
        {"file ends before IDAT", {file.begin(), file.begin() + 33 + 12 + 100}, "chunks",
         "the file ends before the last pixel row"},
        {"Adam7, damaged IDAT", png_builder::join(adam7), "rows", "damaged IDAT chunk (its CRC does not match)"},
        // Accepted: the rows are complete and checked.
        {"wrong Adler-32, right CRCs", png_builder::join(with_stream(wrong_adler)), ok, ""},
        {"missing IEND", png_builder::join(no_iend), ok, ""},
        {"cut right after the last IDAT", {file.begin(), file.begin() + long(last_crc_at) + 4}, ok, ""},
        {"junk after IEND", [&] {
             auto f = file;
             f.insert(f.end(), 100, 0xEE);
             return f;
         }(), ok, ""},
        {"unknown ancillary chunks, one with a bad CRC", png_builder::join(bad_ancillary), ok, ""},
        {"unknown ancillary chunk after the image data", insert(last_idat + 1, {"zzZz", {1, 2}}), ok, ""},
        {"unknown critical chunk after the image data", insert(last_idat + 1, {"ABCD", {1}}), ok, ""},
        {"empty IDAT chunks", png_builder::join(empty_idats), ok, ""},
        {"zlib header split over two IDATs", png_builder::join(split_header), ok, ""},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.file);
        EXPECT_EQ(d.failed_at, c.failed_at) << c.name << ": " << reasons_of(d.failure);
        // An accepted file has no failure to look into, so the loop moves on before the checks
        // that dereference it.
        if (c.failed_at.empty()) {
            EXPECT_EQ(d.pixels, pic.pixels) << c.name;
            continue;
        }
        // Guards the dereferences below: a case that was read when it should have failed ends the
        // test here instead of using an empty status.
        ASSERT_TRUE(d.failure) << c.name;
        EXPECT_EQ(d.failure->line, "Fail\n") << c.name;
        EXPECT_EQ(reasons_of(d.failure), "map.png: " + c.reason + "\n") << c.name;
    }
}

TEST(PngDecoder, ShortOrForeignStart) {
    const auto file = png_builder::encode(test_picture(8, 8, 8));
    // The signature and IHDR need 33 bytes, so 32 is one too few. That counts as a failed read
    // with its own line and no reason, unlike the "Fail" of a damaged file.
    Decoded d = decode({file.begin(), file.begin() + 32});
    EXPECT_EQ(d.failed_at, "header");
    EXPECT_EQ(d.failure->line, "Read failed\n");
    EXPECT_TRUE(d.failure->reasons.empty());
    auto foreign = file;
    foreign[1] = 'Q';
    d = decode(foreign);
    EXPECT_EQ(reasons_of(d.failure), "map.png: not a PNG file\n");
}

// What topmap-unpack writes reads back to the same indices and palette.
TEST(PngEncoder, WritesWhatTheReaderReadsBack) {
    // A width of 256 keeps the offsets below simple, and 100 rows also leave a short last band.
    const maps::Picture pic = test_picture(256, 100, 8, 7);
    // The encoder takes the rows bottom first, as for a BMP.
    std::vector<unsigned char> bottom_up;
    // Row 99 is appended first and row 0 last. An encoder that did not turn the rows over would
    // give an upside-down picture and fail the comparison.
    for (int y = pic.height - 1; y >= 0; --y) bottom_up.insert(bottom_up.end(), &pic.pixels[std::size_t(y) * 256], &pic.pixels[std::size_t(y) * 256] + 256);
    const auto palette = maps::sample_palette();
    const auto png = encode_png(256, 100, bottom_up, palette);
    const Decoded d = decode(png);
    ASSERT_EQ(d.failed_at, "") << reasons_of(d.failure);
    EXPECT_EQ(d.pixels, pic.pixels);
    // The whole palette is compared, including the fourth byte of each entry.
    EXPECT_EQ(d.hint_palette, std::vector<unsigned char>(palette.begin(), palette.end()));
    // The ending counts in either case of letters, but it must be the last one and have its dot:
    // neither "map.png.bmp" nor plain "png" qualifies.
    EXPECT_TRUE(names_png("a/B.PNG"));
    EXPECT_TRUE(names_png("map.Png"));
    EXPECT_FALSE(names_png("map.png.bmp"));
    EXPECT_FALSE(names_png("png"));
}

}  // namespace

namespace {

TEST(ImageFormats, SniffsTheFirstBytes) {
    // Takes a string literal by its array size and drops the closing NUL, so zeros inside it are
    // kept: "BM\x36\x00" gives 4 bytes, where strlen would stop at 3.
    auto bytes = [](const auto& s) { return std::vector<unsigned char>(std::begin(s), std::end(s) - 1); };
    const struct {
        std::vector<unsigned char> first;
        ImageFormat format;
    } cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ImageFormat::png},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, ImageFormat::unknown},  // a PNG cut short
        {bytes("BM\x36\x00"), ImageFormat::bmp},
        {{0xFF, 0xD8, 0xFF, 0xE1}, ImageFormat::jpeg},
        {{0xFF, 0xD8}, ImageFormat::unknown},
        {bytes("GIF87a"), ImageFormat::gif},
        {bytes("GIF89a\x10\x00"), ImageFormat::gif},
        {bytes("RIFF\x10\x00\x00\x00WEBPVP8 "), ImageFormat::webp},
        {bytes("RIFF\x10\x00\x00\x00WAVEfmt "), ImageFormat::unknown},
        {bytes("RIFF\x10\x00\x00\x00WEB"), ImageFormat::unknown},
        {{}, ImageFormat::unknown},
    };
    // The length is passed along with the bytes, so a prefix cut short, down to no bytes, must
    // give unknown rather than be read past its end.
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_format(c.first.data(), c.first.size()), c.format) << c.first.size() << " bytes";
    }
    // FileType as the BMP check shows it: the first two bytes, signed.
    EXPECT_EQ(refuse_format("x", ImageFormat::unknown, bytes("\x89PNG").data(), 4).line, "FileType wrong: 0x4d42!=5089\n");
    // FF D8 read as a little-endian 16-bit number is 0xd8ff. Its top bit is set, so as a signed
    // value it widens to ffffd8ff, while 89 50 gives plain 5089. The index 3 is the JPEG row of
    // the table, so rows added before it would change what is tested.
    EXPECT_EQ(refuse_format("x", ImageFormat::jpeg, cases[3].first.data(), 4).line, "FileType wrong: 0x4d42!=ffffd8ff\n");
}

}  // namespace
