#include "output/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "common/test_hooks.h"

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

// The line writer's pieces.
constexpr std::size_t CHUNK_FRAME_BYTES = 12;  // length, type, CRC
constexpr std::size_t PLTE_ENTRY_BYTES = 3;

unsigned char* put32be(unsigned char* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<unsigned char>(v >> shift);
    return out;
}

// A chunk of `size` bytes at `out`: writes its length and type and returns
// where its data go; end_chunk() adds the CRC once they are there.
unsigned char* begin_chunk(unsigned char* out, const char* type, std::size_t size) {
    out = put32be(out, static_cast<std::uint32_t>(size));
    std::memcpy(out, type, 4);
    return out + 4;
}
unsigned char* end_chunk(unsigned char* data, std::size_t size) {
    return put32be(data + size, png_crc32(data - 4, 4 + size));
}

std::uint32_t crc32_zlib(const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

#if defined(__x86_64__) && defined(__GNUC__)
// CRC-32 by folding (carry-less multiplication): four 16-byte lanes
// carried 64 bytes on, then folded into one, whose CRC is the data's. The
// constants are x^(4*128+32), x^(4*128-32), x^(128+32) and x^(128-32)
// mod the CRC-32 polynomial, bit-reflected. Four times zlib's speed here.
constexpr std::size_t FOLD_LANE = 16;
constexpr std::size_t FOLD_STEP = 4 * FOLD_LANE;

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul"))) std::uint32_t crc32_folded(const unsigned char* p, std::size_t n) {
    if (n < 2 * FOLD_STEP) return crc32_zlib(p, n);
    const __m128i by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    // zlib's CRC starts from all ones: they go into the first bytes.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(-1));
    __m128i x1 = load(p + FOLD_LANE), x2 = load(p + 2 * FOLD_LANE), x3 = load(p + 3 * FOLD_LANE);
    p += FOLD_STEP, n -= FOLD_STEP;
    for (; n >= FOLD_STEP; p += FOLD_STEP, n -= FOLD_STEP) {
        x0 = fold(x0, by4, load(p));
        x1 = fold(x1, by4, load(p + FOLD_LANE));
        x2 = fold(x2, by4, load(p + 2 * FOLD_LANE));
        x3 = fold(x3, by4, load(p + 3 * FOLD_LANE));
    }
    __m128i x = fold(fold(fold(x0, by1, x1), by1, x2), by1, x3);
    for (; n >= FOLD_LANE; p += FOLD_LANE, n -= FOLD_LANE) x = fold(x, by1, load(p));
    // The 16 bytes left have the data's CRC, counted from no start value
    // (zlib's start of all ones is its "no start", once inverted); the
    // last bytes then go on from it.
    unsigned char folded[FOLD_LANE];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
    const auto crc = static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFu, folded, FOLD_LANE));
    return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}
#endif

using Crc32 = std::uint32_t (*)(const unsigned char*, std::size_t);
Crc32 pick_crc32() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (topmap::cpu_has_pclmul() && !topmap::test_flag("no-avx2")) return crc32_folded;
#endif
    return crc32_zlib;
}

}  // namespace

// Picked at each call (a file has four chunks), so that the tests can
// switch paths.
std::uint32_t png_crc32(const unsigned char* data, std::size_t size) { return pick_crc32()(data, size); }

std::size_t PngLineWriter::worst_bytes(std::uint32_t width, std::uint32_t height, std::size_t palette_entries) {
    return sizeof PNG_SIGNATURE + CHUNK_FRAME_BYTES + IHDR_BYTES + CHUNK_FRAME_BYTES +
           palette_entries * PLTE_ENTRY_BYTES + CHUNK_FRAME_BYTES +
           topmap::LineDeflater::worst_bytes(static_cast<std::size_t>(width) + 1, height) + CHUNK_FRAME_BYTES;
}

PngLineWriter::PngLineWriter(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& palette,
                             unsigned char* out)
    : deflater_(static_cast<std::size_t>(width) + 1), start_(out) {
    out = std::copy(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), out);
    unsigned char* data = begin_chunk(out, "IHDR", IHDR_BYTES);
    std::memset(data, 0, IHDR_BYTES);  // compression, filter and interlace 0
    put32be(put32be(data, width), height);
    data[8] = INDEX_BITS;
    data[9] = PALETTE_COLOUR_TYPE;
    out = end_chunk(data, IHDR_BYTES);

    const std::size_t entries = palette.size() / BGRX_BYTES;
    data = begin_chunk(out, "PLTE", entries * PLTE_ENTRY_BYTES);
    for (std::size_t i = 0; i < entries; ++i) {
        data[i * 3 + 0] = palette[i * BGRX_BYTES + 2];
        data[i * 3 + 1] = palette[i * BGRX_BYTES + 1];
        data[i * 3 + 2] = palette[i * BGRX_BYTES + 0];
    }
    out = end_chunk(data, entries * PLTE_ENTRY_BYTES);

    // IDAT's length is known at the end: finish() writes it.
    idat_ = begin_chunk(out, "IDAT", 0);
    deflater_.begin(idat_);
}

std::size_t PngLineWriter::finish() {
    const std::size_t idat_bytes = deflater_.finish();
    put32be(idat_ - 8, static_cast<std::uint32_t>(idat_bytes));
    unsigned char* out = end_chunk(idat_, idat_bytes);
    begin_chunk(out, "IEND", 0);
    return static_cast<std::size_t>(end_chunk(out + 8, 0) - start_);
}

std::size_t encode_png_lines(std::uint32_t width, std::uint32_t height, const unsigned char* rows,
                             const std::vector<unsigned char>& palette, unsigned char* out) {
    PngLineWriter png(width, height, palette, out);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(png.row(), rows + static_cast<std::size_t>(y) * width, width);
        png.add_row();
    }
    return png.finish();
}

bool names_png(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".png";
}

std::vector<unsigned char> encode_png(std::uint32_t width, std::uint32_t height,
                                      const std::vector<unsigned char>& bottom_up_rows,
                                      const std::vector<unsigned char>& palette) {
    std::vector<unsigned char> out(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));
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
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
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
        const unsigned char* row = bottom_up_rows.data() + static_cast<std::size_t>(height - 1 - y) * width;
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
