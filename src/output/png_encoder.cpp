#include "output/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t IHDR_BYTES = 13;
constexpr unsigned char PALETTE_COLOUR_TYPE = 3;
constexpr unsigned char INDEX_BITS = 8;
constexpr std::size_t BGRX_BYTES = 4;
// Image data go out in chunks of this size, as common writers do: any
// size is valid, and moderate ones keep a reader's buffers small.
constexpr std::size_t IDAT_CHUNK_BYTES = 64 * 1024;

void put32be(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t size) {
    put32be(out, static_cast<std::uint32_t>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put32be(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(4 + size))));
}

}  // namespace

bool names_png(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".png";
}

std::vector<unsigned char> encode_png(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rows,
                                      const std::vector<unsigned char>& palette, RowOrder order, int level) {
    std::vector<unsigned char> out(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));
    // Room for the picture stored without compression, so that the file
    // is not copied as it grows.
    out.reserve(deflateBound(nullptr, static_cast<uLong>((width + 1) * height)) + 1024);
    unsigned char ihdr[IHDR_BYTES] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    ihdr[8] = INDEX_BITS;
    ihdr[9] = PALETTE_COLOUR_TYPE;  // compression, filter and interlace stay 0
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);

    const std::size_t entries = palette.size() / BGRX_BYTES;
    std::vector<unsigned char> plte(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
        plte[i * 3 + 0] = palette[i * BGRX_BYTES + 2];
        plte[i * 3 + 1] = palette[i * BGRX_BYTES + 1];
        plte[i * 3 + 2] = palette[i * BGRX_BYTES + 0];
    }
    put_chunk(out, "PLTE", plte.data(), plte.size());

    // Rows top first, each after filter type 0 (none): for palette indices
    // the other filters rarely pay, and it is what common writers choose.
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) throw std::bad_alloc();
    // Each full buffer becomes one IDAT chunk, the rest a last one.
    std::vector<unsigned char> compressed(IDAT_CHUNK_BYTES);
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(compressed.size());
    auto drain = [&](int flush) {
        for (;;) {
            const int ret = deflate(&z, flush);
            if (z.avail_out == 0 || (ret == Z_STREAM_END && z.avail_out < compressed.size())) {
                put_chunk(out, "IDAT", compressed.data(), compressed.size() - z.avail_out);
                z.next_out = compressed.data();
                z.avail_out = static_cast<uInt>(compressed.size());
            }
            if (flush == Z_FINISH ? ret == Z_STREAM_END : z.avail_in == 0) return;
        }
    };
    const unsigned char none = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t stored = order == RowOrder::top_down ? y : height - 1 - y;
        const unsigned char* row = rows.data() + static_cast<std::size_t>(stored) * width;
        z.next_in = const_cast<unsigned char*>(&none);
        z.avail_in = 1;
        drain(Z_NO_FLUSH);
        z.next_in = const_cast<unsigned char*>(row);
        z.avail_in = width;
        drain(Z_NO_FLUSH);
    }
    drain(Z_FINISH);
    deflateEnd(&z);
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}
