/*
 * Turns a picture of palette indices into a PNG in stages: rows are packed and filtered,
 * compressed as one zlib stream, cut into IDAT chunks and framed by IHDR, PLTE and IEND.
 * chunks_for() stops at the chunk list, so a caller can alter it before join() adds lengths and
 * CRCs and makes the file bytes. Each stage takes its input by const reference and returns a new
 * vector, so no state is shared.
 */
#include "png_builder.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace png_builder {
namespace {

void put32be(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(std::uint8_t(x >> s));
}

// Row `y` of a (sub-)picture, packed most significant bits first.
std::vector<std::uint8_t> packed_row(const std::vector<std::uint8_t>& px, int width, int y, int depth) {
    // Rounded up to whole bytes: 5 pixels at depth 2 are 10 bits and take 2 bytes. The spare low
    // bits stay zero.
    std::vector<std::uint8_t> row((std::size_t(width) * depth + 7) / 8, 0);
    for (int x = 0; x < width; ++x) {
        const int bit = x * depth;
        const std::uint8_t v = px[std::size_t(y) * width + x];
        if (v >> depth) throw std::logic_error("index does not fit the bit depth");
        // At depth 2, pixel 1 starts at bit 2 and shifts left by 4. Depths 1, 2, 4 and 8 divide a
        // byte evenly, so no pixel straddles two.
        row[bit / 8] |= std::uint8_t(v << (8 - depth - bit % 8));
    }
    return row;
}

// Picks the neighbour nearest to a + b - c: for 10, 20, 15 that is 15, so c. Ties go to a, then b;
// a decoder must choose alike.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Appends the rows of a width x height picture, filtered.
void add_rows(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& px, int width, int height,
              const Options& o) {
    // An empty Adam7 pass adds nothing, not even filter bytes.
    if (width == 0 || height == 0) return;
    // The row above the first counts as zeros, afresh for each pass.
    std::vector<std::uint8_t> prior((std::size_t(width) * o.bit_depth + 7) / 8, 0);
    for (int y = 0; y < height; ++y) {
        const auto row = packed_row(px, width, y, o.bit_depth);
        const int f = o.filter == 5 ? y % 5 : o.filter;
        out.push_back(std::uint8_t(f));
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Neighbours are unfiltered bytes, one whole byte back even when pixels are smaller.
            const int a = i ? row[i - 1] : 0, b = prior[i], c = i ? prior[i - 1] : 0;
            const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
            // Wraps modulo 256: 3 - 5 is stored as 254, and adding 5 restores 3.
            out.push_back(std::uint8_t(row[i] - pred));
        }
        prior = row;
    }
}

}  // namespace

std::vector<std::uint8_t> image_data(const maps::Picture& pic, const Options& o) {
    std::vector<std::uint8_t> out;
    if (!o.adam7) {
        add_rows(out, pic.pixels, pic.width, pic.height, o);
        return out;
    }
    // Each pass: first x, first y, x step, y step.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes) {
        // Rounds up: width 9 with start 0 and step 8 gives 2 columns, x = 0 and 8.
        const int w = pic.width > p[0] ? (pic.width - p[0] + p[2] - 1) / p[2] : 0;
        const int h = pic.height > p[1] ? (pic.height - p[1] + p[3] - 1) / p[3] : 0;
        std::vector<std::uint8_t> sub(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sub[std::size_t(y) * w + x] = pic.at(p[0] + x * p[2], p[1] + y * p[3]);
        add_rows(out, sub, w, h, o);
    }
    return out;
}

std::vector<std::uint8_t> zlib(const std::vector<std::uint8_t>& raw, int level) {
    // Worst-case size going in; compress2 replaces it with the actual length.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), level) != Z_OK) throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

std::vector<Chunk> idat_chunks(const std::vector<std::uint8_t>& stream, std::size_t piece) {
    std::vector<Chunk> out;
    // The last piece may be shorter; `piece` must be above zero or the loop never advances.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        out.push_back({"IDAT", std::vector<std::uint8_t>(stream.begin() + long(at), stream.begin() + long(at + n))});
    }
    return out;
}

std::vector<Chunk> chunks_for(const maps::Picture& pic, const Options& o) {
    std::vector<Chunk> chunks;
    Chunk ihdr{"IHDR", {}};
    put32be(ihdr.data, std::uint32_t(pic.width));
    put32be(ihdr.data, std::uint32_t(pic.height));
    // The zeros are PNG's compression and filter methods; the last byte is the interlace method.
    ihdr.data.insert(ihdr.data.end(), {std::uint8_t(o.bit_depth), std::uint8_t(o.colour_type), 0, 0, std::uint8_t(o.adam7)});
    chunks.push_back(ihdr);
    if (o.colour_type == 3) {
        const auto bgr = maps::sample_palette();
        Chunk plte{"PLTE", {}};
        // Reorders blue, green, red, 0 into red, green, blue; at most 256 entries are available.
        for (int i = 0; i < o.palette_entries; ++i) plte.data.insert(plte.data.end(), {bgr[i * 4 + 2], bgr[i * 4 + 1], bgr[i * 4]});
        chunks.push_back(plte);
    }
    for (auto& c : idat_chunks(zlib(image_data(pic, o), o.level), o.idat_bytes)) chunks.push_back(c);
    chunks.push_back({"IEND", {}});
    return chunks;
}

// Covers type and data but not the length; `type` must hold four bytes.
std::uint32_t crc_of(const Chunk& c) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
    // (zlib's crc32 with no buffer answers its initial value.)
    if (!c.data.empty()) crc = crc32(crc, c.data.data(), uInt(c.data.size()));
    return std::uint32_t(crc);
}

std::vector<std::uint8_t> join(const std::vector<Chunk>& chunks) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        put32be(out, std::uint32_t(c.data.size()));
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        // Computed here, so edits made to a chunk's data beforehand are included unless `fix_crc`
        // is off.
        put32be(out, c.fix_crc ? crc_of(c) : c.crc);
    }
    return out;
}

std::vector<std::uint8_t> encode(const maps::Picture& pic, const Options& o) { return join(chunks_for(pic, o)); }

std::size_t find(const std::vector<Chunk>& chunks, const std::string& type) {
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) return i;
    throw std::logic_error("no " + type + " chunk");
}

}  // namespace png_builder
