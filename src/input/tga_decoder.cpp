#include "input/tga_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "input/image_formats.h"
#include "input/pixel_decoders.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace topmap {

namespace {

constexpr int TGA_MAPPED = 1, TGA_TRUE_COLOUR = 2, TGA_GREY = 3;
// Run-length encoded types are the plain ones plus this.
constexpr int TGA_RLE = 8;
constexpr int TGA_TOP_FIRST = 0x20;
constexpr int TGA_RIGHT_TO_LEFT = 0x10;
constexpr int TGA_INDEX_BITS = 8;
constexpr int TGA_RUN_FLAG = 0x80;
constexpr int TGA_COUNT_BITS = 0x7F;

#if defined(__SSE2__)
// The fast path stores 16 bytes at a time.
constexpr std::size_t FAST_BLOCK = 16;
// The longest packet: 128 pixels, a whole number of blocks.
constexpr std::size_t LONGEST_PACKET = TGA_COUNT_BITS + 1;
static_assert(LONGEST_PACKET % FAST_BLOCK == 0);
// The fast path runs while the input holds the longest packet (its header
// and 128 pixels) and the row has room for it; the careful loop does the
// rest.
constexpr std::ptrdiff_t FAST_INPUT_ROOM = 1 + LONGEST_PACKET;
constexpr std::size_t FAST_ROW_ROOM = LONGEST_PACKET;

// Whole packets from `p` into `out` from `x`, while both have room: a raw
// packet copied and a run stored in whole blocks, so a packet costs a
// branch or two rather than a call. A packet never leaves the row here,
// and bytes past the new `x` may be overwritten: the rest of the row's
// decoding writes them again. Returns the new `x`; `p` is moved past the
// packets read.
std::size_t decode_fast(const unsigned char*& p, const unsigned char* end, unsigned char* out, std::size_t x,
                        std::size_t width) {
    while (end - p >= FAST_INPUT_ROOM && width - x >= FAST_ROW_ROOM) {
        const unsigned header = p[0];
        const std::size_t count = (header & TGA_COUNT_BITS) + 1u;
        if ((header & TGA_RUN_FLAG) != 0) {
            const __m128i run = _mm_set1_epi8(static_cast<char>(p[1]));
            for (std::size_t k = 0; k < count; k += FAST_BLOCK) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + k), run);
            }
            p += 2;
        } else {
            for (std::size_t k = 0; k < count; k += FAST_BLOCK) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + k),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1 + k)));
            }
            p += 1 + count;
        }
        x += count;
    }
    return x;
}
#endif

unsigned get16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }

bool known_entry_size(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// A 5-bit channel widened to 8 bits, its top bits repeated below.
unsigned char widen5(unsigned v) { return static_cast<unsigned char>((v << 3) | (v >> 2)); }

class TgaDecoder final : public RowDecoder {
public:
    TgaDecoder(ByteReader& in, const std::string& name, bool fast) : in_(in), name_(name), fast_(fast) {}
    Status read_header() override;
    const PictureShape& shape() const override { return shape_; }
    Status read_to_pixels(Palette& palette) override;
    Status next_row(unsigned char* out) override;
    bool can_read_rows_whole() const override { return !rle_ && !right_to_left_; }
    Status next_rows(unsigned char* out, std::uint32_t rows) override {
        return in_.read_exactly(out, std::size_t{rows} * shape_.width) ? OK : Status{cut_short()};
    }
    bool rows_stored_at(std::uint64_t& offset) const override {
        if (rle_ || right_to_left_ || pixels_at_ == 0) return false;
        offset = pixels_at_;
        return true;
    }

private:
    Failure cut_short() const {
        return in_.error() != 0 ? fail_because(name_, in_.error()) : fail_because(name_, FILE_ENDS_EARLY);
    }

    ByteReader& in_;
    std::string name_;
    bool fast_;
    PictureShape shape_;
    unsigned char header_[TGA_HEADER_BYTES] = {};
    int type_ = 0;
    bool rle_ = false;
    bool right_to_left_ = false;
    // The packet being read: pixels left of it, and for a repeat its value.
    unsigned run_left_ = 0;
    bool repeat_ = false;
    unsigned char value_ = 0;
    std::uint64_t pixels_left_ = 0;
    // Where the pixels start in the input, once read_to_pixels() has read
    // up to them.
    std::uint64_t pixels_at_ = 0;
};

Status TgaDecoder::read_header() {
    if (!in_.read_exactly(header_, sizeof header_)) return Failure{"Read failed\n", {}};
    const int image_type = header_[2];
    const int depth = header_[16];
    type_ = image_type & ~TGA_RLE;
    rle_ = (image_type & TGA_RLE) != 0;
    shape_.width = get16(header_ + 12);
    shape_.height = get16(header_ + 14);
    shape_.order = (header_[17] & TGA_TOP_FIRST) ? RowOrder::top_down : RowOrder::bottom_up;
    right_to_left_ = (header_[17] & TGA_RIGHT_TO_LEFT) != 0;
    pixels_left_ = std::uint64_t{shape_.width} * shape_.height;
    if (type_ == TGA_TRUE_COLOUR) {
        return refuse_true_colour(name_, depth, depth == 32 ? "an RGBA TGA" : "an RGB TGA");
    }
    if (type_ != TGA_MAPPED && type_ != TGA_GREY) {
        return Failure{"Fail\n", {name_ + ": a TGA of image type " + std::to_string(image_type) +
                                          ", which holds no palette indices or grey levels"}};
    }
    if (depth != TGA_INDEX_BITS) {
        if (type_ == TGA_GREY) return refuse_true_colour(name_, depth, "a greyscale TGA with alpha");
        return Failure{"BitsPerPixel wrong: 8!=" + std::to_string(depth) + "\n", {}};
    }
    if (type_ == TGA_MAPPED && header_[1] != 1) return fail_because(name_, "a colour-mapped TGA without a colour map");
    return OK;
}

Status TgaDecoder::read_to_pixels(Palette& palette) {
    if (!in_.skip(header_[0])) return cut_short();
    const bool has_map = header_[1] == 1;
    const unsigned first = get16(header_ + 3), length = get16(header_ + 5);
    const int entry_bits = header_[7];
    if (has_map) {
        if (!known_entry_size(entry_bits)) {
            return fail_because(name_, "colour map entries of " + std::to_string(entry_bits) + " bits (15, 16, 24 or 32 are possible)");
        }
        const std::size_t entry_bytes = (static_cast<std::size_t>(entry_bits) + 7) / 8;
        std::vector<unsigned char> map(length * entry_bytes);
        if (!in_.read_exactly(map.data(), map.size())) return cut_short();
        // Pixel value v has entry v - first; only values of 8 bits occur.
        for (unsigned e = 0; e < length && first + e < static_cast<unsigned>(Palette::MAX_ENTRIES); ++e) {
            const unsigned char* m = map.data() + e * entry_bytes;
            unsigned char* p = palette.bgrx + (first + e) * 4;
            if (entry_bytes == 2) {
                const unsigned v = get16(m);
                p[0] = widen5(v & 31);
                p[1] = widen5((v >> 5) & 31);
                p[2] = widen5((v >> 10) & 31);
            } else {
                std::memcpy(p, m, 3);
            }
            palette.entries = static_cast<int>(first + e + 1);
        }
    }
    if (type_ == TGA_GREY) {
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) std::memset(palette.bgrx + i * 4, i, 3);
        palette.entries = Palette::MAX_ENTRIES;
    }
    // The header, the image ID and the colour map (entries of whatever
    // size and first index: they change the palette, never the pixels).
    pixels_at_ = TGA_HEADER_BYTES + header_[0] + (has_map ? std::uint64_t{length} * ((entry_bits + 7) / 8) : 0);
    return OK;
}

Status TgaDecoder::next_row(unsigned char* out) {
    const std::size_t width = shape_.width;
    if (!rle_) {
        if (!in_.read_exactly(out, width)) return cut_short();
    } else {
        std::size_t x = 0;
#if defined(__SSE2__)
        if (fast_ && run_left_ == 0) {
            const unsigned char* p = in_.pos();
            x = decode_fast(p, in_.end(), out, 0, width);
            in_.take(static_cast<std::size_t>(p - in_.pos()));
            pixels_left_ -= x;
        }
#endif
        while (x < width) {
            if (run_left_ == 0) {
                const int h = in_.byte();
                if (h < 0) return cut_short();
                repeat_ = (h & TGA_RUN_FLAG) != 0;
                run_left_ = static_cast<unsigned>(h & TGA_COUNT_BITS) + 1;
                if (run_left_ > pixels_left_) return fail_because(name_, "a run-length packet goes past the last pixel");
                pixels_left_ -= run_left_;
                if (repeat_) {
                    const int v = in_.byte();
                    if (v < 0) return cut_short();
                    value_ = static_cast<unsigned char>(v);
                }
            }
            // The packet's pixels in this row; the rest go on into the next.
            const std::size_t n = std::min<std::size_t>(run_left_, width - x);
            if (repeat_) {
                std::memset(out + x, value_, n);
            } else if (!in_.read_exactly(out + x, n)) {
                return cut_short();
            }
            run_left_ -= static_cast<unsigned>(n);
            x += n;
        }
    }
    if (right_to_left_) std::reverse(out, out + width);
    return OK;
}

}  // namespace

bool looks_like_tga(const unsigned char* first, std::size_t count) {
    if (count < 8) return false;
    const int map_type = first[1], type = first[2];
    const bool known_type = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    if (!known_type) return false;
    if (map_type == 1) return known_entry_size(first[7]);
    return map_type == 0 && (type & ~TGA_RLE) != TGA_MAPPED && first[3] == 0 && first[4] == 0 && first[5] == 0 &&
           first[6] == 0 && first[7] == 0;
}

std::unique_ptr<RowDecoder> make_tga_decoder(ByteReader& in, const std::string& name, InputTail*) {
    return std::make_unique<TgaDecoder>(in, name, true);
}

std::unique_ptr<RowDecoder> make_careful_tga_decoder(ByteReader& in, const std::string& name, InputTail*) {
    return std::make_unique<TgaDecoder>(in, name, false);
}

}  // namespace topmap
