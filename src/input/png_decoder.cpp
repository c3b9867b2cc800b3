#include "input/png_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/buffers.h"
#include "common/map_geometry.h"
#include "input/inflate.h"
#include "input/sub_byte.h"

namespace topmap {

namespace {

// Input is read in pieces of this size: a few system calls for a typical
// compressed map, small beside the band buffers.
constexpr std::size_t INPUT_BUFFER_BYTES = 128 * 1024;
// A chunk length above this is not a length a PNG may hold.
constexpr std::uint32_t PNG_MAX_CHUNK_LENGTH = 0x7FFFFFFF;
// The zlib stream's header (method and window, flags) and checksum.
constexpr int ZLIB_HEADER_BYTES = 2;
constexpr std::size_t ZLIB_CHECKSUM_BYTES = 4;
constexpr int ZLIB_DEFLATE_METHOD = 8;
constexpr int ZLIB_MAX_WINDOW_CODE = 7;     // a 32 KiB window, 2^(7+8)
constexpr int ZLIB_PRESET_DICTIONARY = 0x20;
constexpr int ZLIB_HEADER_CHECK = 31;       // header as a 16-bit number is a multiple of it
// An Adam7 pass's rows are inflated in batches of about this many bytes,
// as a plain picture's band (TILE_SIZE rows of MAP_SIZE bytes plus their
// filter bytes) is.
constexpr std::size_t ADAM7_BATCH_BYTES = TILE_SIZE * (MAP_ROW_BYTES + 1);
// After the last row only the stream's end may come: any byte the
// inflater still gives is a row too many.
constexpr std::size_t SPILL_BYTES = 1;

constexpr int FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2, FILTER_AVERAGE = 3, FILTER_PAETH = 4;

struct Adam7Pass {
    int x0, y0, dx, dy;
};
constexpr Adam7Pass ADAM7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::uint32_t get32be(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool is_type(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }
// Bit 5 of the first letter: lower case marks an ancillary chunk.
bool is_critical(const unsigned char* type) { return (type[0] & 0x20) == 0; }

std::string type_name(const unsigned char* type) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = type[i];
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            static const char HEX[] = "0123456789abcdef";
            s += "\\x";
            s += HEX[c >> 4];
            s += HEX[c & 15];
        }
    }
    return s;
}

std::size_t row_bytes(std::uint32_t width, int depth) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 7) / 8;
}

// Sixteen bytes, as the compiler's vector type: SSE2 on any x86-64.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The bytes of `v` each followed by a zero: its first half in `first`, its
// second in `second`.
[[gnu::always_inline]] inline void with_zeros(Bytes16 v, Bytes16& first, Bytes16& second) {
    // The interleave of `v` with a zero vector (one instruction each).
    const Bytes16 zero{};
    first = __builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    second = __builtin_shufflevector(v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// ---- Filters ---------------------------------------------------------------

// Undoes one row's filter, `n` bytes from `raw` to `out` (which may be the
// same), `prior` being the row above, already undone (zeros above the
// first row). With at most 8 bits per pixel the "left" byte is the one
// just before.
void unfilter(int type, const unsigned char* raw, unsigned char* out, const unsigned char* prior, std::size_t n) {
    switch (type) {
        case FILTER_NONE:
            if (out != raw) std::memcpy(out, raw, n);
            break;
        case FILTER_SUB: {
            unsigned char left = 0;
            for (std::size_t i = 0; i < n; ++i) out[i] = left = static_cast<unsigned char>(raw[i] + left);
            break;
        }
        case FILTER_UP:
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(raw[i] + prior[i]);
            break;
        case FILTER_AVERAGE: {
            unsigned left = 0;
            for (std::size_t i = 0; i < n; ++i) {
                left = static_cast<unsigned char>(raw[i] + ((left + prior[i]) >> 1));
                out[i] = static_cast<unsigned char>(left);
            }
            break;
        }
        case FILTER_PAETH: {
            int a = 0, c = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const int b = prior[i];
                const int pa = b > c ? b - c : c - b;            // |p - a|
                const int pb = a > c ? a - c : c - a;            // |p - b|
                const int pc = (a + b - 2 * c) < 0 ? 2 * c - a - b : a + b - 2 * c;  // |p - c|
                const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                a = static_cast<unsigned char>(raw[i] + pred);
                out[i] = static_cast<unsigned char>(a);
                c = b;
            }
            break;
        }
    }
}

}  // namespace

// ---- The decoding state ------------------------------------------------------

struct PngDecoder::State {
    ByteSource& source;
    std::string name;
    PngHeader header;

    // Input: bytes [pos, end) of `input` are read and not yet taken.
    std::unique_ptr<unsigned char[]> input{new unsigned char[INPUT_BUFFER_BYTES]};
    unsigned char* pos = input.get();
    unsigned char* end = input.get();
    bool source_done = false;

    // The IDAT chunk being read: data bytes not yet given to the inflater,
    // and the CRC of what has been.
    std::uint32_t chunk_left = 0;
    std::uint32_t chunk_crc = 0;
    // Gathers the IDAT data (checked as they are given) and inflates them.
    std::unique_ptr<Inflater> inflater;

    // Plain pictures: the rows of one band with their filters undone (each
    // where the inflater had it, after its filter byte's place), and the
    // band as indices. Adam7: the whole picture, and one batch of a pass's
    // rows.
    std::size_t packed_bytes = 0;   // of a picture row
    std::unique_ptr<unsigned char[]> raw;
    std::unique_ptr<unsigned char[]> band;
    std::unique_ptr<unsigned char[]> prior;  // the row above the batch, undone; zeros at first
    // From allocate_buffer(): in 2 MiB pages where the system has them, as
    // 4 KiB page faults over 16 MiB cost as much as a pass.
    unsigned char* picture = nullptr;
    std::size_t picture_bytes = 0;
    bool decoded_whole = false;
    bool zlib_header_read = false;
    bool rows_complete = false;  // every row decoded: only checks remain
    bool crc_pending = false;    // an IDAT chunk is being read, its CRC not yet compared

    State(ByteSource& s, std::string n) : source(s), name(std::move(n)) {}
    ~State() {
        release_buffer(picture, picture_bytes);
    }

    Failure damage(const std::string& why) const { return fail_because(name, why); }

    // The reason when the input ends early: the system's words for a
    // read error, otherwise the file is short.
    Failure input_ended() const {
        if (source.error() != 0) return fail_because(name, error_text(source.error()));
        return damage(rows_complete ? "the file ends before the end of the image data"
                                    : "the file ends before the last pixel row");
    }

    // Makes at least `need` bytes (at most the buffer) readable at pos,
    // unless the input ends first.
    bool have(std::size_t need) {
        if (static_cast<std::size_t>(end - pos) >= need) return true;
        const std::size_t kept = static_cast<std::size_t>(end - pos);
        if (kept && pos != input.get()) std::memmove(input.get(), pos, kept);
        pos = input.get();
        end = pos + kept;
        while (!source_done && static_cast<std::size_t>(end - pos) < need) {
            const std::size_t room = INPUT_BUFFER_BYTES - static_cast<std::size_t>(end - input.get());
            const std::size_t got = source.pull(end, room);
            end += got;
            if (got < room) source_done = true;
        }
        return static_cast<std::size_t>(end - pos) >= need;
    }

    bool take(unsigned char* out, std::size_t n) {
        if (!have(n)) return false;
        std::memcpy(out, pos, n);
        pos += n;
        return true;
    }

    // Skips `n` bytes, reading through the buffer.
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (pos == end && !have(1)) return false;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end - pos)));
            pos += step;
            n -= step;
        }
        return true;
    }

    struct ChunkHead {
        std::uint32_t length;
        unsigned char type[4];
    };
    // The next chunk's length and type. False at the end of the input
    // (`bad_length` tells a length no PNG may have).
    bool next_chunk(ChunkHead& c, bool& bad_length) {
        unsigned char head[PNG_CHUNK_HEAD_BYTES];
        bad_length = false;
        if (!take(head, sizeof head)) return false;
        c.length = get32be(head);
        std::memcpy(c.type, head + 4, 4);
        bad_length = c.length > PNG_MAX_CHUNK_LENGTH;
        return true;
    }

    Failure bad_length_failure(const ChunkHead& c) const {
        return damage("chunk " + type_name(c.type) + " claims " + std::to_string(c.length) + " bytes");
    }

    // Reads a chunk's stored CRC and compares it with `crc`.
    Status check_crc(std::uint32_t crc, const unsigned char* type) {
        unsigned char stored[PNG_CRC_BYTES];
        if (!take(stored, sizeof stored)) return input_ended();
        if (get32be(stored) != crc) return damage("damaged " + type_name(type) + " chunk (its CRC does not match)");
        return OK;
    }

    // A fault found in the image data while an IDAT chunk is being read
    // is most likely damage to that chunk: if the rest of it does not
    // match its CRC, that is the reason given.
    Failure prefer_crc(Failure fault) {
        if (!crc_pending) return fault;
        while (chunk_left > 0) {
            if (pos == end && !have(1)) return fault;
            const std::size_t n = std::min<std::size_t>(chunk_left, static_cast<std::size_t>(end - pos));
            chunk_crc = static_cast<std::uint32_t>(crc32(chunk_crc, pos, static_cast<uInt>(n)));
            pos += n;
            chunk_left -= static_cast<std::uint32_t>(n);
        }
        unsigned char stored[PNG_CRC_BYTES];
        if (take(stored, sizeof stored) && get32be(stored) != chunk_crc) {
            return damage("damaged IDAT chunk (its CRC does not match)");
        }
        return fault;
    }

    void begin_idat(const ChunkHead& c) {
        chunk_left = c.length;
        chunk_crc = static_cast<std::uint32_t>(crc32(0, c.type, 4));
        crc_pending = true;
    }

    // After the IDAT chunks end while rows are still missing: tells a
    // later IDAT (not consecutive) from a picture that is short.
    Failure after_idat_run(ChunkHead c, bool bad_length, const char* short_reason) {
        for (;;) {
            if (bad_length) return bad_length_failure(c);
            if (is_type(c.type, "IDAT")) return damage("IDAT chunks are not consecutive");
            if (is_type(c.type, "IEND")) return damage(short_reason);
            if (is_critical(c.type) && !is_type(c.type, "PLTE")) {
                return damage("unknown critical chunk " + type_name(c.type));
            }
            if (!skip(std::uint64_t{c.length} + PNG_CRC_BYTES) || !next_chunk(c, bad_length)) return input_ended();
        }
    }

    // Gives the inflater the next IDAT bytes there are, checking each
    // chunk's CRC as it ends. When the inflater has taken all it holds.
    Status feed(const char* short_reason) {
        for (;;) {
            if (chunk_left > 0) {
                if (pos == end && !have(1)) return input_ended();
                std::size_t n = std::min<std::size_t>(chunk_left, static_cast<std::size_t>(end - pos));
                n = inflater->add_input(pos, n);
                chunk_crc = static_cast<std::uint32_t>(crc32(chunk_crc, pos, static_cast<uInt>(n)));
                pos += n;
                chunk_left -= static_cast<std::uint32_t>(n);
                return OK;
            }
            crc_pending = false;
            if (Status s = check_crc(chunk_crc, reinterpret_cast<const unsigned char*>("IDAT"))) return s;
            ChunkHead c;
            bool bad_length;
            if (!next_chunk(c, bad_length)) return input_ended();
            if (bad_length || !is_type(c.type, "IDAT")) return after_idat_run(c, bad_length, short_reason);
            begin_idat(c);
        }
    }

    // The 2-byte zlib header, which may be split between IDAT chunks.
    Status read_zlib_header() {
        unsigned char h[ZLIB_HEADER_BYTES];
        for (int i = 0; i < ZLIB_HEADER_BYTES; ++i) {
            int byte;
            while ((byte = inflater->take_byte()) < 0) {
                if (Status s = feed("the image data end before the last row")) return s;
            }
            h[i] = static_cast<unsigned char>(byte);
        }
        const int method = h[0] & 0x0F, window = h[0] >> 4;
        if (method != ZLIB_DEFLATE_METHOD || window > ZLIB_MAX_WINDOW_CODE || ((h[0] << 8) | h[1]) % ZLIB_HEADER_CHECK != 0 ||
            (h[1] & ZLIB_PRESET_DICTIONARY)) {
            return damage("damaged image data (zlib: incorrect header)");
        }
        return OK;
    }

    Failure inflate_failure() {
        return prefer_crc(damage(std::string("damaged image data (zlib: ") + inflater->message() + ")"));
    }

    // Exactly `n` bytes of uncompressed data, at `data` until the next call.
    Status inflate_exactly(std::size_t n, const unsigned char*& data) {
        for (;;) {
            switch (inflater->run(n)) {
                case Inflater::Result::OK: data = inflater->take(n); return OK;
                case Inflater::Result::END: return prefer_crc(damage("the image data end before the last row"));
                case Inflater::Result::ERROR: return inflate_failure();
                case Inflater::Result::NEED_INPUT:
                    if (Status s = feed("the image data end before the last row")) return s;
                    break;
            }
        }
    }

    // After the last row: the stream ends with no more data, its checksum
    // follows and nothing else, and the chunks that hold them check.
    Status finish() {
        rows_complete = true;
        const char* unfinished = "the image data end before the end of their zlib stream";
        for (;;) {
            const Inflater::Result r = inflater->run(SPILL_BYTES);
            if (inflater->available() > 0) return prefer_crc(damage("the image data run past the last row"));
            if (r == Inflater::Result::END) break;
            if (r == Inflater::Result::ERROR) return inflate_failure();
            if (Status s = feed(unfinished)) return s;
        }
        // What is left of the IDAT data: the checksum, then nothing.
        std::uint64_t after_end = inflater->unused_input();
        for (;;) {
            if (chunk_left > 0) {
                if (pos == end && !have(1)) return input_ended();
                const std::size_t n = std::min<std::size_t>(chunk_left, static_cast<std::size_t>(end - pos));
                chunk_crc = static_cast<std::uint32_t>(crc32(chunk_crc, pos, static_cast<uInt>(n)));
                pos += n;
                chunk_left -= static_cast<std::uint32_t>(n);
                after_end += n;
                continue;
            }
            crc_pending = false;
            if (Status s = check_crc(chunk_crc, reinterpret_cast<const unsigned char*>("IDAT"))) return s;
            // A further IDAT still belongs to the image data; anything else
            // (IEND, or the file's end) is not needed.
            ChunkHead c;
            bool bad_length;
            if (!next_chunk(c, bad_length) || bad_length || !is_type(c.type, "IDAT")) break;
            begin_idat(c);
        }
        if (after_end > ZLIB_CHECKSUM_BYTES) return damage("the image data go on after the end of their zlib stream");
        if (after_end < ZLIB_CHECKSUM_BYTES) return damage("the image data end inside their zlib checksum");
        return OK;
    }

    // One batch of `count` rows of `width` pixels: inflated, filters undone
    // (the row above the batch in `prior`), each row then given to `put`
    // as packed bytes. An unfiltered row is given where it lies in the
    // inflater's window (valid until it runs again, after the batch), not
    // copied first.
    template <class Put>
    Status decode_rows(std::uint32_t width, int count, Put put) {
        const std::size_t packed = row_bytes(width, header.bit_depth);
        const std::size_t stride = packed + 1;
        const unsigned char* data = nullptr;
        if (Status s = inflate_exactly(stride * static_cast<std::size_t>(count), data)) return s;
        const unsigned char* above = prior.get();
        for (int r = 0; r < count; ++r) {
            const unsigned char* filtered = data + static_cast<std::size_t>(r) * stride;
            unsigned char* row = raw.get() + static_cast<std::size_t>(r) * stride;
            const int type = filtered[0];
            if (type > FILTER_PAETH) {
                return prefer_crc(damage("unknown filter type " + std::to_string(type) + " in the image data"));
            }
            if (type == FILTER_NONE) {
                put(r, filtered + 1);
                above = filtered + 1;
                continue;
            }
            unfilter(type, filtered + 1, row + 1, above, packed);
            put(r, row + 1);
            above = row + 1;
        }
        std::memcpy(prior.get(), above, packed);
        return OK;
    }

    // Plain 8-bit rows are undone from the inflater's window into `raw`
    // and handed over where they lie there, each after a filter byte: no
    // further copy. A band whose rows are all unfiltered (filter None, as
    // most writers store an indexed picture) is not even copied into
    // `raw`: `top` is then its first row in the inflater's window, valid
    // until the inflater runs again (the next band, or the stream's end,
    // so `in_window` is false for the last band). Otherwise `top` is in
    // `raw`. Either way each row is `width` + 1 bytes after the one before.
    Status decode_band_8bit(int count, bool in_window, const unsigned char*& top) {
        const std::size_t width = header.width;
        const std::size_t stride = width + 1;
        const unsigned char* data = nullptr;
        if (Status s = inflate_exactly(stride * static_cast<std::size_t>(count), data)) return s;
        bool all_none = in_window;
        for (int r = 0; r < count && all_none; ++r) all_none = data[static_cast<std::size_t>(r) * stride] == FILTER_NONE;
        if (all_none) {
            top = data + 1;
            std::memcpy(prior.get(), data + static_cast<std::size_t>(count - 1) * stride + 1, width);
            return OK;
        }
        const unsigned char* above = prior.get();
        for (int r = 0; r < count; ++r) {
            const unsigned char* filtered = data + static_cast<std::size_t>(r) * stride;
            unsigned char* row = raw.get() + static_cast<std::size_t>(r) * stride;
            if (filtered[0] > FILTER_PAETH) {
                return prefer_crc(damage("unknown filter type " + std::to_string(filtered[0]) + " in the image data"));
            }
            unfilter(filtered[0], filtered + 1, row + 1, above, width);
            above = row + 1;
        }
        std::memcpy(prior.get(), above, width);
        top = raw.get() + 1;
        return OK;
    }

    Status decode_adam7() {
        const std::uint32_t w = header.width, h = header.height;
        const int depth = header.bit_depth;
        std::unique_ptr<unsigned char[]> spread{new unsigned char[w]};
        for (const Adam7Pass& p : ADAM7) {
            if (w <= static_cast<std::uint32_t>(p.x0) || h <= static_cast<std::uint32_t>(p.y0)) continue;
            const auto dx = static_cast<std::uint32_t>(p.dx), dy = static_cast<std::uint32_t>(p.dy);
            const std::uint32_t pw = (w - static_cast<std::uint32_t>(p.x0) + dx - 1) / dx;
            const std::uint32_t ph = (h - static_cast<std::uint32_t>(p.y0) + dy - 1) / dy;
            const std::size_t stride = row_bytes(pw, depth) + 1;
            const int batch = static_cast<int>(std::max<std::size_t>(1, ADAM7_BATCH_BYTES / stride));
            std::memset(prior.get(), 0, stride);
            for (std::uint32_t y = 0; y < ph;) {
                const int count = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(batch), ph - y));
                const std::uint32_t first = y;
                Status s = decode_rows(pw, count, [&](int r, const unsigned char* packed) {
                    const std::uint32_t row = static_cast<std::uint32_t>(p.y0) + (first + static_cast<std::uint32_t>(r)) * dy;
                    unsigned char* line = picture + static_cast<std::size_t>(row) * w;
                    if (dx == 1) {
                        expand_packed(packed, line, pw, depth);
                        return;
                    }
                    const unsigned char* from = packed;
                    if (depth != 8) {
                        expand_packed(packed, spread.get(), pw, depth);
                        from = spread.get();
                    }
                    spread_pixels(from, line + p.x0, pw, p.dx, p.x0 == 0);
                });
                if (s) return s;
                y += static_cast<std::uint32_t>(count);
            }
        }
        return OK;
    }

    // Puts `n` pixels `Dx` apart. The picture starts zeroed and each pixel
    // is given once, so the bytes between are still zero or belong to
    // another pass: 16 pixels at a time are spread with zeros between,
    // whole vectors while a pixel of this pass follows (so that none writes
    // past the row), then one by one. A pass that starts at a row's first
    // pixel is the first to write that row and stores them; the others
    // OR them into what is there. (Reading a row no pass has written would
    // map the kernel's zero page there, and the write after it would split
    // the picture's 2 MiB pages into 4 KiB ones.)
    template <int Dx, bool First>
    static void spread_every(const unsigned char* from, unsigned char* to, std::uint32_t n) {
        constexpr std::uint32_t LANES = sizeof(Bytes16);
        std::uint32_t x = 0;
        for (; x + LANES < n; x += LANES) {
            Bytes16 parts[Dx];
            std::memcpy(&parts[0], from + x, LANES);
            // Each round puts a zero after every byte, doubling the step;
            // from the last part down, as in the sub-byte unpacking.
            for (int have = 1; have < Dx; have *= 2) {
                for (int i = have - 1; i >= 0; --i) with_zeros(parts[i], parts[2 * i], parts[2 * i + 1]);
            }
            unsigned char* at = to + static_cast<std::size_t>(x) * Dx;
            for (int i = 0; i < Dx; ++i) {
                Bytes16 row = parts[i];
                if constexpr (!First) {
                    Bytes16 there;
                    std::memcpy(&there, at + i * LANES, LANES);
                    row |= there;
                }
                std::memcpy(at + i * LANES, &row, LANES);
            }
        }
        for (; x < n; ++x) to[static_cast<std::size_t>(x) * Dx] = from[x];
    }
    // `first`: the pass is the first to write these rows (in Adam7, the
    // passes that start at column 0 are).
    static void spread_pixels(const unsigned char* from, unsigned char* to, std::uint32_t n, int dx, bool first) {
        switch (dx * 2 + (first ? 1 : 0)) {
            case 4: spread_every<2, false>(from, to, n); break;
            case 5: spread_every<2, true>(from, to, n); break;
            case 8: spread_every<4, false>(from, to, n); break;
            case 9: spread_every<4, true>(from, to, n); break;
            case 16: spread_every<8, false>(from, to, n); break;
            default: spread_every<8, true>(from, to, n); break;
        }
    }
};

// ---- The interface -------------------------------------------------------------

int png_bits_per_pixel(const PngHeader& h) {
    switch (h.colour_type) {
        case PNG_GREY: return h.bit_depth;
        case PNG_RGB: return 3 * h.bit_depth;
        case PNG_PALETTE: return h.bit_depth;
        case PNG_GREY_ALPHA: return 2 * h.bit_depth;
        case PNG_RGBA: return 4 * h.bit_depth;
        default: return 0;
    }
}

std::string png_picture_kind(const PngHeader& h) {
    const std::string depth = std::to_string(h.bit_depth) + "-bit ";
    switch (h.colour_type) {
        case PNG_GREY: return "a " + depth + "greyscale PNG";
        case PNG_RGB: return "an RGB PNG";
        case PNG_PALETTE: return "a " + depth + "palette PNG";
        case PNG_GREY_ALPHA: return "a greyscale PNG with an alpha channel";
        case PNG_RGBA: return "an RGBA PNG";
        default: return "a PNG of colour type " + std::to_string(h.colour_type);
    }
}

Status check_png_header(const PngHeader& h, std::uint32_t size) {
    if (h.width != size) return Failure{"ImageWidth wrong: 4096!=" + std::to_string(h.width) + "\n", {}};
    if (h.height != size) return Failure{"ImageHeight wrong: 4096!=" + std::to_string(h.height) + "\n", {}};
    const bool indexed = h.colour_type == PNG_PALETTE || h.colour_type == PNG_GREY;
    const int d = h.bit_depth;
    if (!indexed || !(d == 1 || d == 2 || d == 4 || d == 8)) {
        return Failure{"BitsPerPixel wrong: 8!=" + std::to_string(png_bits_per_pixel(h)) + "\n", {}};
    }
    for (int method : {h.compression, h.filter}) {
        if (method != 0) return Failure{"Compression wrong: 0!=" + std::to_string(method) + "\n", {}};
    }
    if (h.interlace > PNG_ADAM7) return Failure{"Compression wrong: 0!=" + std::to_string(h.interlace) + "\n", {}};
    return OK;
}

PngDecoder::PngDecoder(ByteSource& source, std::string name, const unsigned char* consumed, std::size_t consumed_bytes)
    : s_(new State(source, std::move(name))) {
    // The bytes already taken are the start of the file.
    consumed_bytes = std::min(consumed_bytes, INPUT_BUFFER_BYTES);
    if (consumed_bytes) std::memcpy(s_->input.get(), consumed, consumed_bytes);
    s_->end = s_->input.get() + consumed_bytes;
}

PngDecoder::~PngDecoder() = default;

Status PngDecoder::read_header() {
    State& s = *s_;
    unsigned char raw[PNG_HEADER_BYTES];
    if (!s.take(raw, sizeof raw)) {
        // A short file says no more; a read that failed says why.
        Failure short_header{"Read failed\n", {}};
        if (s.source.error() != 0) short_header.reasons.push_back(s.name + ": " + error_text(s.source.error()));
        return short_header;
    }
    if (std::memcmp(raw, PNG_SIGNATURE, PNG_SIGNATURE_BYTES) != 0) return s.damage("not a PNG file");
    const unsigned char* chunk = raw + PNG_SIGNATURE_BYTES;
    const unsigned char* type = chunk + 4;
    if (get32be(chunk) != PNG_IHDR_BYTES || !is_type(type, "IHDR")) {
        return s.damage("the first chunk is not a 13-byte IHDR");
    }
    const unsigned char* d = chunk + PNG_CHUNK_HEAD_BYTES;
    const auto crc = static_cast<std::uint32_t>(crc32(0, type, 4 + PNG_IHDR_BYTES));
    if (get32be(d + PNG_IHDR_BYTES) != crc) return s.damage("damaged IHDR chunk (its CRC does not match)");
    header_.width = get32be(d);
    header_.height = get32be(d + 4);
    header_.bit_depth = d[8];
    header_.colour_type = d[9];
    header_.compression = d[10];
    header_.filter = d[11];
    header_.interlace = d[12];
    s.header = header_;
    return OK;
}

Status PngDecoder::read_to_image_data() {
    State& s = *s_;
    const PngHeader& h = header_;
    // Rows wider than a map's, or an Adam7 picture larger than a map, are
    // not what this decoder sizes its buffers for.
    if (h.width == 0 || h.height == 0 || h.width > MAP_SIZE ||
        (h.interlace == PNG_ADAM7 && std::uint64_t{h.width} * h.height > BITMAP_BYTES)) {
        return s.damage("the picture's size is out of range");
    }
    return read_chunks_to_image_data(true);
}

Status PngDecoder::read_colour_table() { return read_chunks_to_image_data(false); }

Status PngDecoder::read_chunks_to_image_data(bool begin_image_data) {
    State& s = *s_;
    const PngHeader& h = header_;
    bool have_palette = false;
    State::ChunkHead c;
    for (;;) {
        bool bad_length;
        if (!s.next_chunk(c, bad_length)) return s.input_ended();
        if (bad_length) return s.bad_length_failure(c);
        if (is_type(c.type, "IDAT")) break;
        if (is_type(c.type, "PLTE")) {
            if (have_palette) return s.damage("a second PLTE chunk");
            if (c.length == 0 || c.length % 3 != 0 || c.length > 3 * PNG_MAX_PALETTE_ENTRIES) {
                return s.damage("PLTE chunk of " + std::to_string(c.length) + " bytes");
            }
            unsigned char entries[3 * PNG_MAX_PALETTE_ENTRIES];
            if (!s.take(entries, c.length)) return s.input_ended();
            auto crc = crc32(0, c.type, 4);
            crc = crc32(crc, entries, c.length);
            if (Status st = s.check_crc(static_cast<std::uint32_t>(crc), c.type)) return st;
            have_palette = true;
            // A greyscale picture's indices are its samples; a palette there
            // (which PNG does not allow) says nothing about them.
            if (h.colour_type == PNG_PALETTE) {
                hint_palette_.assign(c.length / 3 * 4, 0);
                for (std::uint32_t i = 0; i < c.length / 3; ++i) {
                    hint_palette_[i * 4 + 0] = entries[i * 3 + 2];
                    hint_palette_[i * 4 + 1] = entries[i * 3 + 1];
                    hint_palette_[i * 4 + 2] = entries[i * 3 + 0];
                }
            }
            continue;
        }
        // Which entries are fully transparent: a palette picture's alpha
        // per entry, a greyscale one's one transparent level. Read only to
        // tell what a painter meant as empty; a damaged one is ignored.
        if (is_type(c.type, "tRNS") && c.length <= PNG_MAX_PALETTE_ENTRIES) {
            unsigned char alpha[PNG_MAX_PALETTE_ENTRIES];
            if (!s.take(alpha, c.length)) return s.input_ended();
            auto crc = crc32(0, c.type, 4);
            crc = crc32(crc, alpha, c.length);
            unsigned char stored[PNG_CRC_BYTES];
            if (!s.take(stored, sizeof stored)) return s.input_ended();
            if (get32be(stored) != static_cast<std::uint32_t>(crc)) continue;
            hint_transparent_.assign(PNG_MAX_PALETTE_ENTRIES, false);
            if (h.colour_type == PNG_PALETTE) {
                for (std::uint32_t i = 0; i < c.length; ++i) hint_transparent_[i] = alpha[i] == 0;
            } else if (h.colour_type == PNG_GREY && c.length == 2 && h.bit_depth <= 8) {
                const unsigned level = (alpha[0] << 8) | alpha[1];
                if (level < (1u << h.bit_depth)) hint_transparent_[level] = true;
            }
            continue;
        }
        if (is_type(c.type, "IHDR")) return s.damage("a second IHDR chunk");
        if (is_type(c.type, "IEND")) return s.damage("no image data (IEND before any IDAT chunk)");
        if (is_critical(c.type)) return s.damage("unknown critical chunk " + type_name(c.type));
        if (!s.skip(std::uint64_t{c.length} + PNG_CRC_BYTES)) return s.input_ended();
    }
    if (h.colour_type == PNG_PALETTE && !have_palette) return s.damage("a palette picture without a PLTE chunk");
    if (h.colour_type == PNG_GREY) {
        const int levels = 1 << h.bit_depth;
        hint_palette_.assign(static_cast<std::size_t>(levels) * 4, 0);
        for (int i = 0; i < levels; ++i) {
            const auto grey = static_cast<unsigned char>(i * 255 / (levels - 1));
            std::memset(&hint_palette_[static_cast<std::size_t>(i) * 4], grey, 3);
        }
    }
    if (begin_image_data) s.begin_idat(c);
    return OK;
}

Status PngDecoder::allocate() {
    State& s = *s_;
    const PngHeader& h = header_;
    const std::size_t packed = row_bytes(h.width, h.bit_depth);
    const std::size_t raw_bytes = h.interlace == PNG_ADAM7 ? std::max(ADAM7_BATCH_BYTES, packed + 1)
                                                           : static_cast<std::size_t>(TILE_SIZE) * (packed + 1);
    s.raw.reset(new (std::nothrow) unsigned char[raw_bytes]);
    s.prior.reset(new (std::nothrow) unsigned char[std::max<std::size_t>(packed + 1, h.width)]());
    s.inflater.reset(new (std::nothrow) Inflater(raw_bytes));
    if (h.interlace == PNG_ADAM7) {
        s.picture_bytes = static_cast<std::size_t>(h.width) * h.height;
        s.picture = static_cast<unsigned char*>(allocate_buffer(s.picture_bytes));
        if (s.picture == nullptr) s.picture_bytes = 0;
    } else if (h.bit_depth != 8) {
        s.band.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(TILE_SIZE) * h.width]);
    }
    const bool have_all = s.raw && s.prior && s.inflater && s.inflater->ready() &&
                          (h.interlace == PNG_ADAM7 ? s.picture != nullptr : h.bit_depth == 8 || s.band != nullptr);
    if (!have_all) return Failure{"Fail\n", {}};
    return OK;
}

Status PngDecoder::next_band(PngBand& out) {
    State& s = *s_;
    const PngHeader& h = header_;
    if (rows_done_ >= h.height) return s.damage("no rows left");
    const int count = static_cast<int>(std::min<std::uint32_t>(TILE_SIZE, h.height - rows_done_));
    const bool last = rows_done_ + static_cast<std::uint32_t>(count) == h.height;
    if (!s.zlib_header_read) {
        if (Status st = s.read_zlib_header()) return st;
        s.zlib_header_read = true;
    }
    if (h.interlace == PNG_ADAM7) {
        if (!s.decoded_whole) {
            if (Status st = s.decode_adam7()) return st;
            if (Status st = s.finish()) return st;
            s.decoded_whole = true;
            s.raw.reset();
            s.prior.reset();
        }
        out.top = s.picture + static_cast<std::size_t>(rows_done_) * h.width;
        out.stride = h.width;
    } else {
        const unsigned char* top = nullptr;
        if (h.bit_depth == 8) {
            if (Status st = s.decode_band_8bit(count, !last, top)) return st;
        } else {
            unsigned char* band = s.band.get();
            const std::uint32_t w = h.width;
            const int depth = h.bit_depth;
            Status st = s.decode_rows(w, count, [&](int r, const unsigned char* packed) {
                expand_packed(packed, band + static_cast<std::size_t>(r) * w, w, depth);
            });
            if (st) return st;
        }
        if (last) {
            if (Status st = s.finish()) return st;
        }
        if (h.bit_depth == 8) {
            out.top = top;
            out.stride = h.width + 1;
        } else {
            out.top = s.band.get();
            out.stride = h.width;
        }
    }
    out.rows = count;
    rows_done_ += static_cast<std::uint32_t>(count);
    return OK;
}

}  // namespace topmap
