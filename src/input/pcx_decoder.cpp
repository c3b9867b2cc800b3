#include "input/pcx_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/map_geometry.h"
#include "input/image_formats.h"
#include "input/pixel_decoders.h"
#include "input/sub_byte.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOPMAP_PCX_WIDE 1
#endif

#include "common/cpu_features.h"
#include "common/test_hooks.h"

namespace topmap {

namespace {

constexpr int PCX_RLE = 1;
constexpr int PCX_RUN_MARK = 0xC0;    // the top two bits set: a run
constexpr int PCX_RUN_COUNT = 0x3F;
constexpr int PCX_HEADER_PALETTE = 16;  // offset of the 16 header entries
constexpr int PCX_HEADER_ENTRIES = 16;
constexpr int PCX_PLANES_AT = 65;
constexpr int PCX_BYTES_PER_LINE_AT = 66;
constexpr int EGA_PLANES = 4;
// The 256-colour palette at the end: a marker byte and 256 entries.
constexpr unsigned char PCX_PALETTE_MARK = 0x0C;
constexpr std::size_t PCX_TAIL_BYTES = 1 + 256 * 3;
constexpr std::size_t DRAIN_BYTES = 64 * 1024;

// Codes are found 64 bytes at a time, one bit a byte.
constexpr std::size_t CODE_WINDOW = 64;
// Bit i of a window's mask stands for byte i; these are the even bytes.
constexpr std::uint64_t EVEN_BYTES = 0x5555555555555555u;

// Which bytes of a window are codes, given which have both top bits set
// (`marks`), the window starting at a code. Every byte after one below
// 0xC0 (a literal or a value) is a code too, and in a row of bytes of 0xC0
// or more the first is a code, the next its value, and so on: the values
// are told apart from the codes with an addition that carries through the
// rows starting at odd bytes.
constexpr std::uint64_t codes_among(std::uint64_t marks) {
    const std::uint64_t after_mark = marks << 1;
    const std::uint64_t odd_starts = marks & ~EVEN_BYTES & ~after_mark;
    // Rows of marks that start at an even byte are left as they are;
    // those that start at an odd one are carried away.
    const std::uint64_t even_rows = odd_starts + marks;
    const std::uint64_t values = (EVEN_BYTES ^ (even_rows << 1)) & after_mark;
    return marks & ~values;
}

#if defined(__SSE2__)
// The fast path's store: 16 bytes at once.
constexpr std::size_t FAST_BLOCK = 16;
// The longest run (63 bytes) rounded up to whole blocks.
constexpr std::size_t FAST_RUN_BYTES = (PCX_RUN_COUNT + FAST_BLOCK - 1) / FAST_BLOCK * FAST_BLOCK;
static_assert(CODE_WINDOW % FAST_BLOCK == 0, "a window is whole blocks");
// The fast path runs while the input holds a window, the byte after it (a
// run's value) and the blocks that literals at the window's end are
// copied in; the careful loop does the rest.
constexpr std::ptrdiff_t FAST_INPUT_ROOM = CODE_WINDOW + FAST_BLOCK;

// `n` bytes (none too) from `from` to `to`, in whole blocks: up to
// FAST_BLOCK - 1 more are read and written.
inline void copy_blocks(unsigned char* to, const unsigned char* from, std::size_t n) {
    std::size_t k = 0;
    do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
        k += FAST_BLOCK;
    } while (k < n);
}

// Whole codes from `p` into `line` from `i`, while both have room. A
// window's codes are found at once (codes_among()), then each code is
// taken in turn with the literals before it, copied as blocks, and its run
// stored as blocks of its value; an escaped byte (a run of one) is such a
// run too. Taking the codes from one mask, rather than looking for the
// next one after each, keeps the input's loads off the chain from one code
// to the next. A run never leaves the line here, and bytes past the new
// `i` may be overwritten: the rest of the row's decoding writes them
// again. Returns the new `i`; `p` is moved past the codes read.
std::size_t decode_fast(const unsigned char*& p, const unsigned char* end, unsigned char* line, std::size_t i,
                        std::size_t size) {
    const __m128i mark = _mm_set1_epi8(static_cast<char>(PCX_RUN_MARK));
    const unsigned char* q = p;
    while (end - q >= FAST_INPUT_ROOM) {
        std::uint64_t marks = 0;
        for (std::size_t k = 0; k < CODE_WINDOW; k += FAST_BLOCK) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
            const unsigned found =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(block, mark), mark)));
            marks |= std::uint64_t{found} << k;
        }
        // The window's bytes from `at` on are still to be taken.
        std::size_t at = 0;
        bool line_full = false;
        for (std::uint64_t later = codes_among(marks); later != 0; later &= later - 1) {
            const auto code = static_cast<std::size_t>(__builtin_ctzll(later));
            const std::size_t literals = code - at;
            // The literals' blocks and the longest run's must fit the line.
            if (size - i < literals + FAST_BLOCK - 1 + FAST_RUN_BYTES) {
                line_full = true;
                break;
            }
            copy_blocks(line + i, q + at, literals);
            i += literals;
            // The longest run's bytes stored whether or not the run is that
            // long: four stores cost less than a branch that busy data mispredicts.
            const __m128i run = _mm_set1_epi8(static_cast<char>(q[code + 1]));
            for (std::size_t k = 0; k < FAST_RUN_BYTES; k += FAST_BLOCK) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i + k), run);
            }
            i += q[code] & PCX_RUN_COUNT;
            at = code + 2;
        }
        // The literals after the last code; a code at the window's last
        // byte has taken its value, the next window's first.
        if (!line_full && at < CODE_WINDOW) {
            const std::size_t literals = CODE_WINDOW - at;
            if (size - i < literals + FAST_BLOCK - 1) {
                line_full = true;
            } else {
                copy_blocks(line + i, q + at, literals);
                i += literals;
                at = CODE_WINDOW;
            }
        }
        q += at;
        if (line_full) break;
    }
    p = q;
    return i;
}
#endif

#if defined(TOPMAP_PCX_WIDE)
// The wide path's step: 64 bytes looked at, and stored, at once.
constexpr std::size_t WIDE_BLOCK = 64;
static_assert(PCX_RUN_COUNT < WIDE_BLOCK, "a run is stored as one block");
// The wide path runs while the input holds a block and the byte after it
// (the value of a run code at the block's last byte).
constexpr std::ptrdiff_t WIDE_INPUT_ROOM = WIDE_BLOCK + 1;
// A code of a run of one: a literal that has both top bits set, escaped.
constexpr int PCX_ONE = PCX_RUN_MARK | 1;
static_assert(WIDE_BLOCK == CODE_WINDOW, "a block's codes are one window's");

// As decode_fast(), with 64-byte stores: a block's codes are found at
// once (codes_among()), then each run longer than one is taken in turn
// with the bytes before it, the codes of the runs of one among them (busy
// rows escape a third of their bytes so) dropped by a compression, and the
// run stored as one block. `p` starts at a code.
// Stores a block at `line + i`, but nothing from `size` on: the line may
// be the row itself, with the next row or nothing after it.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) inline void store_in_line(
    unsigned char* line, std::size_t i, std::size_t size, __m512i block) {
    if (size - i >= WIDE_BLOCK) {
        _mm512_storeu_si512(line + i, block);
    } else {
        _mm512_mask_storeu_epi8(line + i, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size - i)), block);
    }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) std::size_t decode_wide(
    const unsigned char*& p, const unsigned char* end, unsigned char* line, std::size_t i, std::size_t size) {
    const __m512i mark = _mm512_set1_epi8(static_cast<char>(PCX_RUN_MARK));
    const __m512i one = _mm512_set1_epi8(static_cast<char>(PCX_ONE));
    const unsigned char* q = p;
    while (end - q >= WIDE_INPUT_ROOM && i < size) {
        const __m512i block = _mm512_loadu_si512(q);
        const std::uint64_t codes = codes_among(_mm512_cmpge_epu8_mask(block, mark));
        const std::uint64_t runs = codes & ~static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(block, one));
        // The block's bytes from `at` on are still to be taken.
        unsigned at = 0;
        std::uint64_t later = runs;
        bool line_full = false;
        while (later != 0) {
            const unsigned run = static_cast<unsigned>(_tzcnt_u64(later));
            const std::uint64_t kept = _bzhi_u64(~codes, run) & (~std::uint64_t{0} << at);
            const std::size_t literals_end = i + static_cast<std::size_t>(_mm_popcnt_u64(kept));
            const std::size_t run_end = literals_end + (q[run] & PCX_RUN_COUNT);
            // A step that would leave the line is the careful loop's; so is
            // a run that starts at the line's end, even one of none, which
            // the careful loop takes as the next line's.
            if (literals_end >= size || run_end > size) {
                line_full = true;
                break;
            }
            store_in_line(line, i, size, _mm512_maskz_compress_epi8(kept, block));
            // The longest run's bytes stored whatever the run's length.
            store_in_line(line, literals_end, size, _mm512_set1_epi8(static_cast<char>(q[run + 1])));
            i = run_end;
            at = run + 2;
            if (at >= WIDE_BLOCK) break;
            later = _blsr_u64(later);
        }
        if (later == 0) {
            // No run after `at`: the rest of the block, but for a code at
            // its last byte, whose value is not in the block.
            const unsigned taken = static_cast<unsigned>(WIDE_BLOCK - (codes >> (WIDE_BLOCK - 1)));
            const std::uint64_t kept = _bzhi_u64(~codes, taken) & (~std::uint64_t{0} << at);
            const std::size_t literals_end = i + static_cast<std::size_t>(_mm_popcnt_u64(kept));
            if (literals_end > size) {
                line_full = true;
            } else {
                store_in_line(line, i, size, _mm512_maskz_compress_epi8(kept, block));
                i = literals_end;
                at = taken;
            }
        }
        q += at;
        if (line_full) break;
    }
    p = q;
    return i;
}

// Whether decode_wide() runs here, asked once.
bool wide_path_runs() {
    static const bool runs = cpu_has_avx512_vbmi2() && !test_flag("no-avx2");
    return runs;
}
#endif

unsigned get16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }

void set_rgb(Palette& palette, int entry, const unsigned char* rgb) {
    palette.bgrx[entry * 4] = rgb[2];
    palette.bgrx[entry * 4 + 1] = rgb[1];
    palette.bgrx[entry * 4 + 2] = rgb[0];
}

// EGA pixels: `planes` lines of 1-bit pixels, line p giving bit p of each
// index. Each line is expanded by the shared routine and its bits put in
// place.
void combine_planes(const unsigned char* lines, std::size_t line_bytes, int planes, unsigned char* out,
                    unsigned char* scratch, std::size_t pixels) {
    expand_packed(lines, out, pixels, 1);
    for (int p = 1; p < planes; ++p) {
        expand_packed(lines + static_cast<std::size_t>(p) * line_bytes, scratch, pixels, 1);
        for (std::size_t x = 0; x < pixels; ++x) out[x] = static_cast<unsigned char>(out[x] | (scratch[x] << p));
    }
}

class PcxDecoder final : public RowDecoder {
public:
    PcxDecoder(ByteReader& in, const std::string& name, InputTail* tail, bool fast, bool wide)
        : in_(in), name_(name), tail_(tail), fast_(fast), wide_(wide) {}
    Status read_header() override;
    const PictureShape& shape() const override { return shape_; }
    Status read_to_pixels(Palette& palette) override;
    Status read_palette_only(Palette& palette) override;
    Status next_row(unsigned char* out) override;

private:
    Failure cut_short() const {
        return in_.error() != 0 ? fail_because(name_, in_.error()) : fail_because(name_, FILE_ENDS_EARLY);
    }
    Status decode_row(unsigned char* out);
    // The input's last PCX_TAIL_BYTES, read on to its end.
    bool drain_to_tail(unsigned char* tail);
    void header_palette(Palette& palette) const;

    ByteReader& in_;
    std::string name_;
    InputTail* tail_;
    bool fast_;
    bool wide_;
    PictureShape shape_;
    unsigned char header_[PCX_HEADER_BYTES] = {};
    int bits_ = 0, planes_ = 0;
    bool rle_ = false;
    std::size_t line_bytes_ = 0;  // per plane
    // The planes' lines of a row.
    std::vector<unsigned char> line_, scratch_;
    // The run being read: bytes left of it, and its value.
    unsigned run_left_ = 0;
    unsigned char run_value_ = 0;
    std::uint64_t bytes_left_ = 0;
    // The whole picture, for an 8-bit one read from a pipe.
    std::unique_ptr<unsigned char[]> whole_;
    std::uint32_t rows_given_ = 0;
};

Status PcxDecoder::read_header() {
    if (!in_.read_exactly(header_, sizeof header_)) return Failure{"Read failed\n", {}};
    rle_ = header_[2] == PCX_RLE;
    bits_ = header_[3];
    planes_ = header_[PCX_PLANES_AT];
    const unsigned xmin = get16(header_ + 4), ymin = get16(header_ + 6), xmax = get16(header_ + 8),
                   ymax = get16(header_ + 10);
    if (xmax < xmin || ymax < ymin) return fail_because(name_, "the header's corners make no picture");
    shape_.width = xmax - xmin + 1;
    shape_.height = ymax - ymin + 1;
    shape_.order = RowOrder::top_down;
    line_bytes_ = get16(header_ + PCX_BYTES_PER_LINE_AT);
    if (bits_ == 8 && (planes_ == 3 || planes_ == 4)) {
        return refuse_true_colour(name_, bits_ * planes_, planes_ == 4 ? "an RGBA PCX" : "an RGB PCX");
    }
    const bool indexed = planes_ == 1 && (bits_ == 1 || bits_ == 2 || bits_ == 4 || bits_ == 8);
    const bool ega = planes_ == EGA_PLANES && bits_ == 1;
    if (!indexed && !ega) return Failure{"BitsPerPixel wrong: 8!=" + std::to_string(bits_ * planes_) + "\n", {}};
    if (line_bytes_ < (std::size_t{shape_.width} * static_cast<unsigned>(bits_) + 7) / 8) {
        return fail_because(name_, std::to_string(line_bytes_) + " bytes per line are too few for " +
                                       std::to_string(shape_.width) + " pixels");
    }
    return OK;
}

void PcxDecoder::header_palette(Palette& palette) const {
    const int entries = std::min(PCX_HEADER_ENTRIES, 1 << (bits_ * planes_));
    for (int i = 0; i < entries; ++i) set_rgb(palette, i, header_ + PCX_HEADER_PALETTE + i * 3);
    palette.entries = entries;
    // A 1-bit picture whose header gives no two colours is black and white.
    if (bits_ * planes_ == 1 && std::memcmp(header_ + PCX_HEADER_PALETTE, header_ + PCX_HEADER_PALETTE + 3, 3) == 0) {
        std::memset(palette.bgrx, 0, 4);
        std::memset(palette.bgrx + 4, 255, 3);
    }
}

bool PcxDecoder::drain_to_tail(unsigned char* tail) {
    std::vector<unsigned char> window(PCX_TAIL_BYTES + DRAIN_BYTES);
    std::size_t have = 0;
    for (;;) {
        const std::size_t got = in_.read(window.data() + have, DRAIN_BYTES);
        have += got;
        if (have > PCX_TAIL_BYTES) {
            std::memmove(window.data(), window.data() + have - PCX_TAIL_BYTES, PCX_TAIL_BYTES);
            have = PCX_TAIL_BYTES;
        }
        if (got < DRAIN_BYTES) break;
    }
    if (have < PCX_TAIL_BYTES) return false;
    std::memcpy(tail, window.data(), PCX_TAIL_BYTES);
    return true;
}

Status PcxDecoder::read_palette_only(Palette& palette) {
    if (bits_ != 8) {
        header_palette(palette);
        return OK;
    }
    unsigned char tail[PCX_TAIL_BYTES];
    const bool found = (tail_ != nullptr && tail_->read_tail(tail, sizeof tail)) || drain_to_tail(tail);
    if (!found || tail[0] != PCX_PALETTE_MARK) return fail_because(name_, "no 256-colour palette at the end of the file");
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) set_rgb(palette, i, tail + 1 + i * 3);
    palette.entries = Palette::MAX_ENTRIES;
    return OK;
}

Status PcxDecoder::read_to_pixels(Palette& palette) {
    line_.assign(line_bytes_ * static_cast<unsigned>(planes_), 0);
    scratch_.assign(shape_.width, 0);
    bytes_left_ = std::uint64_t{line_.size()} * shape_.height;
    if (bits_ != 8) {
        header_palette(palette);
        return OK;
    }
    unsigned char tail[PCX_TAIL_BYTES];
    if (tail_ == nullptr || !tail_->read_tail(tail, sizeof tail)) {
        // From a pipe: the whole picture first, then the palette after it.
        const std::size_t bytes = std::size_t{shape_.width} * shape_.height;
        whole_.reset(new (std::nothrow) unsigned char[bytes]);
        if (!whole_) return Failure{};
        for (std::uint32_t y = 0; y < shape_.height; ++y) {
            if (Status s = decode_row(whole_.get() + std::size_t{y} * shape_.width)) return s;
        }
        if (!drain_to_tail(tail)) std::memset(tail, 0, sizeof tail);
    }
    // Without its marker the end holds no palette: the colours stay unknown.
    if (tail[0] == PCX_PALETTE_MARK) {
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) set_rgb(palette, i, tail + 1 + i * 3);
        palette.entries = Palette::MAX_ENTRIES;
    }
    return OK;
}

Status PcxDecoder::decode_row(unsigned char* out) {
    // A line of 8-bit pixels and nothing more is decoded where the row goes.
    const bool in_row = planes_ == 1 && bits_ == 8 && line_.size() == shape_.width;
    unsigned char* line = in_row ? out : line_.data();
    const std::size_t size = line_.size();
    if (!rle_) {
        if (!in_.read_exactly(line, size)) return cut_short();
    } else {
        // Straight from the input buffer while it holds a whole code (two
        // bytes); byte by byte across its refills.
        const unsigned char* p = in_.pos();
        const unsigned char* end = in_.end();
        for (std::size_t i = 0; i < size;) {
            if (run_left_ == 0) {
#if defined(TOPMAP_PCX_WIDE)
                if (wide_) {
                    const std::size_t from = i;
                    i = decode_wide(p, end, line, i, size);
                    bytes_left_ -= i - from;
                }
#endif
#if defined(__SSE2__)
                if (fast_) {
                    const std::size_t from = i;
                    i = decode_fast(p, end, line, i, size);
                    bytes_left_ -= i - from;
                }
#endif
                // Eight bytes of their own at once: none has both top bits
                // set (bit 6 of each byte shifted onto its bit 7).
                while (end - p > 8 && size - i >= 8) {
                    std::uint64_t w;
                    std::memcpy(&w, p, 8);
                    if ((w & (w << 1) & 0x8080808080808080u) != 0) break;
                    std::memcpy(line + i, p, 8);
                    p += 8;
                    i += 8;
                    bytes_left_ -= 8;
                }
                if (i == size) break;
                int b, v;
                if (end - p >= 2) {
                    b = *p++;
                    if ((b & PCX_RUN_MARK) != PCX_RUN_MARK) {
                        // A byte of its own: the commonest code in busy rows.
                        line[i++] = static_cast<unsigned char>(b);
                        --bytes_left_;
                        continue;
                    }
                    v = *p++;
                } else {
                    in_.take(static_cast<std::size_t>(p - in_.pos()));
                    b = in_.byte();
                    if (b < 0) return cut_short();
                    v = (b & PCX_RUN_MARK) == PCX_RUN_MARK ? in_.byte() : b;
                    if (v < 0) return cut_short();
                    p = in_.pos();
                    end = in_.end();
                    if ((b & PCX_RUN_MARK) != PCX_RUN_MARK) {
                        line[i++] = static_cast<unsigned char>(b);
                        --bytes_left_;
                        continue;
                    }
                }
                run_left_ = static_cast<unsigned>(b & PCX_RUN_COUNT);
                run_value_ = static_cast<unsigned char>(v);
                if (run_left_ > bytes_left_) {
                    in_.take(static_cast<std::size_t>(p - in_.pos()));
                    return fail_because(name_, "a run goes past the last row");
                }
                bytes_left_ -= run_left_;
            }
            // The run's bytes in this row; the rest go on into the next.
            const std::size_t n = std::min<std::size_t>(run_left_, size - i);
            std::memset(line + i, run_value_, n);
            run_left_ -= static_cast<unsigned>(n);
            i += n;
        }
        in_.take(static_cast<std::size_t>(p - in_.pos()));
    }
    if (in_row) return OK;
    if (planes_ == 1) {
        expand_packed(line, out, shape_.width, bits_);
    } else {
        combine_planes(line, line_bytes_, planes_, out, scratch_.data(), shape_.width);
    }
    return OK;
}

Status PcxDecoder::next_row(unsigned char* out) {
    if (whole_) {
        std::memcpy(out, whole_.get() + std::size_t{rows_given_++} * shape_.width, shape_.width);
        return OK;
    }
    return decode_row(out);
}

}  // namespace

bool looks_like_pcx(const unsigned char* first, std::size_t count) {
    if (count < 4 || first[0] != PCX_MANUFACTURER) return false;
    const int version = first[1], encoding = first[2], bits = first[3];
    const bool known_version = version == 0 || version == 2 || version == 3 || version == 4 || version == 5;
    return known_version && (encoding == 0 || encoding == PCX_RLE) && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

std::unique_ptr<RowDecoder> make_pcx_decoder(ByteReader& in, const std::string& name, InputTail* tail) {
#if defined(TOPMAP_PCX_WIDE)
    const bool wide = wide_path_runs();
#else
    const bool wide = false;
#endif
    return std::make_unique<PcxDecoder>(in, name, tail, true, wide);
}

std::unique_ptr<RowDecoder> make_narrow_pcx_decoder(ByteReader& in, const std::string& name, InputTail* tail) {
    return std::make_unique<PcxDecoder>(in, name, tail, true, false);
}

std::unique_ptr<RowDecoder> make_careful_pcx_decoder(ByteReader& in, const std::string& name, InputTail* tail) {
    return std::make_unique<PcxDecoder>(in, name, tail, false, false);
}

}  // namespace topmap
