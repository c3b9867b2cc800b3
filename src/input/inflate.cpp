#include "input/inflate.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "common/byte_order.h"
#include "common/cpu_features.h"
#include "common/test_hooks.h"

namespace topmap {

namespace {

// The farthest back a match reaches.
constexpr std::size_t WINDOW_BYTES = 32768;
constexpr std::size_t MAX_MATCH = 258;
// A match is copied 16 bytes at a time and may write up to 15 bytes past
// its end (overwritten by what follows); the window keeps room for that.
constexpr std::size_t COPY_SLACK = 32;
// Input is gathered in pieces this large: a few hundred reads' worth of a
// compressed map's IDAT data, and far more than the largest step that
// must be decoded whole (a dynamic block's header, under 600 bytes).
constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;
// Bytes kept before the unread input when it is moved to the buffer's
// start: the bit buffer holds at most 7 whole bytes a stored block's
// header gives back.
constexpr std::size_t LOOK_BEHIND_BYTES = 8;
// Both loops top the bit buffer up 8 bytes at a time while a word of
// input remains.
constexpr std::ptrdiff_t WORD_BYTES = 8;
// After a word is loaded the bit buffer holds at least 56 bits; a symbol
// (15-bit length code, 5 extra bits, 15-bit distance code, 13 extra bits)
// takes at most 48.
constexpr int REFILLED_BITS = 56;
// The fast loop runs while this much input is left at the start of a
// symbol: it tops up at most three times per symbol, each time reading
// one word and moving on at most 7 bytes, and never checks the input's end
// in between.
constexpr std::ptrdiff_t FAST_INPUT_MARGIN = 4 * WORD_BYTES;

// First-level table sizes: 10 bits cover every literal of a typical code
// in one look-up; longer codes go through a second-level table. The
// distance codes, fewer, take 8.
constexpr int LITLEN_ROOT_BITS = 10;
constexpr int DIST_ROOT_BITS = 8;
constexpr int CODELEN_BITS = 7;  // the longest code-length code
constexpr int MAX_CODE_BITS = 15;
// Enough for the first level and every second level a complete code of
// 286 (30) symbols of up to 15 bits can need with those roots (1332 and
// 400 by exhaustive count), rounded up.
constexpr std::size_t LITLEN_TABLE_ENTRIES = 2048;
constexpr std::size_t DIST_TABLE_ENTRIES = 1024;

constexpr int LITLEN_SYMBOLS = 288;  // as the fixed code counts them
constexpr int DIST_SYMBOLS = 32;
constexpr int MAX_LITLEN_CODES = 286;
constexpr int MAX_DIST_CODES = 30;
constexpr int CODELEN_SYMBOLS = 19;
constexpr int END_OF_BLOCK = 256;
constexpr int FIRST_LENGTH = 257;

constexpr std::uint16_t LENGTH_BASE[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DIST_BASE[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DIST_EXTRA[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t CODELEN_ORDER[CODELEN_SYMBOLS] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A table entry: bits 0-7 the bits it takes in all (the code, and for a
// length or distance its extra bits after it; a second-level table's
// pointer takes the first level's bits), 8-11 the code's own bits (or a
// second-level table's index bits), 12-15 what the entry is, 16-31 the
// literal, the length or distance base, the code-length symbol, or where
// the second-level table starts. One look-up and one shift decode a
// symbol with its extra bits: they are the taken bits above the code's.
constexpr std::uint32_t ENTRY_INVALID = 0x1000;
constexpr std::uint32_t ENTRY_END = 0x2000;
constexpr std::uint32_t ENTRY_SUBTABLE = 0x4000;
constexpr std::uint32_t ENTRY_LITERAL = 0x8000;
constexpr std::uint32_t ENTRY_NOT_LENGTH = ENTRY_INVALID | ENTRY_END | ENTRY_SUBTABLE;

constexpr std::uint32_t entry(std::uint32_t value, std::uint32_t kind, std::uint32_t code_bits, std::uint32_t total_bits) {
    return (value << 16) | kind | (code_bits << 8) | total_bits;
}
constexpr int entry_bits(std::uint32_t e) { return static_cast<int>(e & 0xFF); }
constexpr int entry_code_bits(std::uint32_t e) { return static_cast<int>((e >> 8) & 0xF); }
constexpr std::uint32_t entry_value(std::uint32_t e) { return e >> 16; }
constexpr std::uint64_t low_bits(int n) { return (std::uint64_t{1} << n) - 1; }
// A length's or distance's value: its base plus the extra bits, which sit
// above the code in the bits the entry took (`taken`, the bit buffer
// before they were dropped).
constexpr std::size_t entry_amount(std::uint32_t e, std::uint64_t taken) {
    return entry_value(e) + static_cast<std::size_t>((taken & low_bits(entry_bits(e))) >> entry_code_bits(e));
}

enum class Alphabet { LITLEN, DIST, CODELEN };

std::uint32_t entry_for(Alphabet a, int symbol, int bits) {
    const auto b = static_cast<std::uint32_t>(bits);
    switch (a) {
        case Alphabet::LITLEN:
            if (symbol < END_OF_BLOCK) return entry(static_cast<std::uint32_t>(symbol), ENTRY_LITERAL, b, b);
            if (symbol == END_OF_BLOCK) return entry(0, ENTRY_END, b, b);
            if (symbol < FIRST_LENGTH + static_cast<int>(std::size(LENGTH_BASE))) {
                const int k = symbol - FIRST_LENGTH;
                return entry(LENGTH_BASE[k], 0, b, b + LENGTH_EXTRA[k]);
            }
            return entry(0, ENTRY_INVALID, b, b);
        case Alphabet::DIST:
            if (symbol < MAX_DIST_CODES) return entry(DIST_BASE[symbol], 0, b, b + DIST_EXTRA[symbol]);
            return entry(0, ENTRY_INVALID, b, b);
        case Alphabet::CODELEN:
            break;
    }
    return entry(static_cast<std::uint32_t>(symbol), 0, b, b);
}

std::uint32_t reversed(std::uint32_t code, int bits) {
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Builds the decoding table of the canonical code with these code lengths
// (0: the symbol does not occur). False when they make no usable code:
// over-subscribed, or incomplete beyond a single 1-bit code (the only
// incomplete code a compressor makes), or with no code at all where one is
// needed. A distance code may be empty: every look-up then finds
// ENTRY_INVALID. So may a code-length code, as zlib takes it: every
// look-up then reads a length of 0 in one bit (the invalid entry's value
// and size), and the header fails later, on its missing end of block.
bool build_table(const std::uint8_t* lengths, int n, int root, std::uint32_t* table, std::size_t capacity, Alphabet a) {
    int count[MAX_CODE_BITS + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int max = MAX_CODE_BITS;
    while (max > 0 && count[max] == 0) --max;
    const std::size_t size = std::size_t{1} << root;
    std::fill(table, table + size, entry(0, ENTRY_INVALID, 1, 1));
    if (max == 0) return a != Alphabet::LITLEN;
    int left = 1;
    for (int len = 1; len <= MAX_CODE_BITS; ++len) {
        left = (left << 1) - count[len];
        if (left < 0) return false;
    }
    if (left > 0 && (a == Alphabet::CODELEN || max != 1)) return false;

    int offset[MAX_CODE_BITS + 2] = {};
    for (int len = 1; len <= MAX_CODE_BITS; ++len) offset[len + 1] = offset[len] + count[len];
    std::uint16_t sorted[LITLEN_SYMBOLS];
    for (int s = 0; s < n; ++s) {
        if (lengths[s]) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }

    int remaining[MAX_CODE_BITS + 1];
    std::copy(count, count + MAX_CODE_BITS + 1, remaining);
    std::size_t next_subtable = size;
    std::uint32_t subtable_prefix = ~0u;
    std::size_t subtable_start = 0;
    int subtable_bits = 0;
    std::uint32_t code = 0;  // canonical, most significant bit first
    int i = 0;
    for (int len = 1; len <= max; ++len, code <<= 1) {
        for (int k = 0; k < count[len]; ++k, ++i, ++code) {
            const int symbol = sorted[i];
            const std::uint32_t r = reversed(code, len);
            if (len <= root) {
                const std::uint32_t e = entry_for(a, symbol, len);
                for (std::size_t j = r; j < size; j += std::size_t{1} << len) table[j] = e;
            } else {
                const std::uint32_t prefix = r & static_cast<std::uint32_t>(size - 1);
                if (prefix != subtable_prefix) {
                    // As many index bits as the codes sharing this prefix need.
                    int bits = len - root;
                    int room = 1 << bits;
                    while (bits + root < max) {
                        room -= remaining[bits + root];
                        if (room <= 0) break;
                        ++bits;
                        room <<= 1;
                    }
                    subtable_prefix = prefix;
                    subtable_start = next_subtable;
                    subtable_bits = bits;
                    next_subtable += std::size_t{1} << bits;
                    if (next_subtable > capacity) return false;
                    table[prefix] = entry(static_cast<std::uint32_t>(subtable_start), ENTRY_SUBTABLE,
                                          static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(root));
                }
                const std::uint32_t e = entry_for(a, symbol, len - root);
                for (std::size_t j = r >> root; j < (std::size_t{1} << subtable_bits); j += std::size_t{1} << (len - root)) {
                    table[subtable_start + j] = e;
                }
            }
            --remaining[len];
        }
    }
    return true;
}

// distance to the first period of a repeating pattern of 2-7 bytes that
// is 8 bytes or longer: from there on it can be copied a word at a time.
constexpr std::uint8_t PATTERN_PERIOD[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Copies a match of `len` bytes from `dist` back, in words: may write up
// to 15 bytes past its end.
inline void copy_match(unsigned char* out, std::size_t dist, std::size_t len) {
    const unsigned char* src = out - dist;
    unsigned char* const end = out + len;
    if (dist >= 16) {
        do {
            std::memcpy(out, src, 16);
            out += 16;
            src += 16;
        } while (out < end);
    } else if (dist == 1) {
        const std::uint64_t v = src[0] * 0x0101010101010101ull;
        do {
            std::memcpy(out, &v, 8);
            std::memcpy(out + 8, &v, 8);
            out += 16;
        } while (out < end);
    } else if (dist >= 8) {
        do {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < end);
    } else {
        const std::size_t period = PATTERN_PERIOD[dist];
        for (std::size_t i = 0; i < period; ++i) out[i] = src[i];
        for (out += period; out < end; out += 8) std::memcpy(out, out - period, 8);
    }
}

}  // namespace

struct Inflater::Tables {
    std::uint32_t fixed_litlen[std::size_t{1} << LITLEN_ROOT_BITS];
    std::uint32_t fixed_dist[std::size_t{1} << DIST_ROOT_BITS];
    std::uint32_t litlen[LITLEN_TABLE_ENTRIES];
    std::uint32_t dist[DIST_TABLE_ENTRIES];
    std::uint32_t codelen[std::size_t{1} << CODELEN_BITS];
};

Inflater::Inflater(std::size_t max_request, Loop loop)
    : max_request_(max_request), loop_(loop), window_bytes_(WINDOW_BYTES + max_request + 2 * MAX_MATCH + COPY_SLACK) {
    window_.reset(new (std::nothrow) unsigned char[window_bytes_]);
    input_.reset(new (std::nothrow) unsigned char[INPUT_BUFFER_BYTES]);
    tables_.reset(new (std::nothrow) Tables);
    if (!tables_) {
        window_.reset();
        return;
    }
    out_ = delivered_ = window_.get();
    in_ = in_end_ = input_.get();
    std::uint8_t lengths[LITLEN_SYMBOLS];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + LITLEN_SYMBOLS, 8);
    build_table(lengths, LITLEN_SYMBOLS, LITLEN_ROOT_BITS, tables_->fixed_litlen, std::size(tables_->fixed_litlen),
                Alphabet::LITLEN);
    std::fill(lengths, lengths + DIST_SYMBOLS, 5);
    build_table(lengths, DIST_SYMBOLS, DIST_ROOT_BITS, tables_->fixed_dist, std::size(tables_->fixed_dist), Alphabet::DIST);
}

Inflater::~Inflater() = default;

std::size_t Inflater::add_input(const unsigned char* data, std::size_t n) {
    unsigned char* start = input_.get();
    const std::size_t behind = std::min(LOOK_BEHIND_BYTES, static_cast<std::size_t>(in_ - start));
    const unsigned char* keep = in_ - behind;
    if (keep != start) {
        const auto kept = static_cast<std::size_t>(in_end_ - keep);
        std::memmove(start, keep, kept);
        in_ = start + behind;
        in_end_ = start + kept;
    }
    const std::size_t m = std::min(n, INPUT_BUFFER_BYTES - static_cast<std::size_t>(in_end_ - start));
    std::memcpy(const_cast<unsigned char*>(in_end_), data, m);
    in_end_ += m;
    return m;
}

int Inflater::take_byte() {
    if (started_ || bitcnt_ != 0 || in_ == in_end_) return -1;
    return *in_++;
}

std::size_t Inflater::unused_input() const {
    return static_cast<std::size_t>(in_end_ - in_) + static_cast<std::size_t>(std::max(bitcnt_, 0) / 8);
}

const unsigned char* Inflater::take(std::size_t n) {
    const unsigned char* p = delivered_;
    delivered_ += std::min(n, available());
    return p;
}

// Byte by byte, as many as fit, never past the input's end: the careful
// path's refill.
void Inflater::refill() {
    while (bitcnt_ <= REFILLED_BITS - 1 && in_ < in_end_) {
        bitbuf_ |= std::uint64_t{*in_++} << bitcnt_;
        bitcnt_ += 8;
    }
}

// The next `n` bits. Past the input's end they read as zeros and leave
// bitcnt_ below 0: the step that took them is then undone.
std::uint32_t Inflater::bits(int n) {
    if (bitcnt_ < n) refill();
    const auto v = static_cast<std::uint32_t>(bitbuf_ & low_bits(n));
    bitbuf_ >>= n;
    bitcnt_ -= n;
    return v;
}

// Moves the last 32 KiB and what is not yet taken to the window's start
// when the next request might not fit after them.
void Inflater::slide(std::size_t want) {
    unsigned char* base = window_.get();
    if (static_cast<std::size_t>(base + window_bytes_ - delivered_) >= want + 2 * MAX_MATCH + COPY_SLACK) return;
    unsigned char* keep = std::min(delivered_, out_ - std::min(WINDOW_BYTES, static_cast<std::size_t>(out_ - base)));
    const auto kept = static_cast<std::size_t>(out_ - keep);
    std::memmove(base, keep, kept);
    delivered_ -= keep - base;
    out_ = base + kept;
}

Inflater::Result Inflater::run(std::size_t want) {
    if (want > max_request_) {
        message_ = "more asked for than the window holds";
        return Result::ERROR;
    }
    started_ = true;
    if (available() >= want) return Result::OK;
    slide(want);
    unsigned char* const target = delivered_ + want;
    for (;;) {
        if (out_ >= target) return Result::OK;
        Step step = Step::GO_ON;
        switch (mode_) {
            case Mode::HEADER: step = block_header(); break;
            case Mode::STORED: step = stored(target); break;
            case Mode::CODES: step = codes(target); break;
            case Mode::DONE: return Result::END;
        }
        switch (step) {
            case Step::GO_ON:
                if (mode_ == Mode::DONE) {
                    // What follows the stream starts on a byte.
                    bitbuf_ >>= bitcnt_ & 7;
                    bitcnt_ &= ~7;
                }
                break;
            case Step::TARGET: return Result::OK;
            case Step::NEED_INPUT: return Result::NEED_INPUT;
            case Step::ERROR: return Result::ERROR;
        }
    }
}

Inflater::Step Inflater::block_header() {
    const unsigned char* saved_in = in_;
    const std::uint64_t saved_bitbuf = bitbuf_;
    const int saved_bitcnt = bitcnt_;
    auto undo = [&] {
        in_ = saved_in;
        bitbuf_ = saved_bitbuf;
        bitcnt_ = saved_bitcnt;
        return Step::NEED_INPUT;
    };
    const bool final = bits(1) != 0;
    const std::uint32_t type = bits(2);
    if (bitcnt_ < 0) return undo();
    switch (type) {
        case 0: {
            bitbuf_ >>= bitcnt_ & 7;
            bitcnt_ &= ~7;
            const std::uint32_t len = bits(16);
            const std::uint32_t nlen = bits(16);
            if (bitcnt_ < 0) return undo();
            if (len != (~nlen & 0xFFFF)) {
                message_ = "invalid stored block lengths";
                return Step::ERROR;
            }
            // The bytes still in the bit buffer are the block's first:
            // read them from the input again.
            in_ -= bitcnt_ / 8;
            bitbuf_ = 0;
            bitcnt_ = 0;
            stored_left_ = len;
            mode_ = Mode::STORED;
            break;
        }
        case 1:
            litlen_ = tables_->fixed_litlen;
            dist_ = tables_->fixed_dist;
            mode_ = Mode::CODES;
            break;
        case 2: {
            const Step s = read_dynamic_tables();
            if (s == Step::NEED_INPUT) return undo();
            if (s == Step::ERROR) return s;
            litlen_ = tables_->litlen;
            dist_ = tables_->dist;
            mode_ = Mode::CODES;
            break;
        }
        default:
            message_ = "invalid block type";
            return Step::ERROR;
    }
    final_ = final;
    return Step::GO_ON;
}

Inflater::Step Inflater::read_dynamic_tables() {
    // A fault found in bits past the input's end may be no fault at all.
    auto fail = [&](const char* why) {
        if (bitcnt_ < 0) return Step::NEED_INPUT;
        message_ = why;
        return Step::ERROR;
    };
    const int nlit = static_cast<int>(bits(5)) + FIRST_LENGTH;
    const int ndist = static_cast<int>(bits(5)) + 1;
    const int nclen = static_cast<int>(bits(4)) + 4;
    if (nlit > MAX_LITLEN_CODES || ndist > MAX_DIST_CODES) return fail("too many length or distance symbols");
    std::uint8_t clen[CODELEN_SYMBOLS] = {};
    for (int i = 0; i < nclen; ++i) clen[CODELEN_ORDER[i]] = static_cast<std::uint8_t>(bits(3));
    if (!build_table(clen, CODELEN_SYMBOLS, CODELEN_BITS, tables_->codelen, std::size(tables_->codelen), Alphabet::CODELEN)) {
        return fail("invalid code lengths set");
    }
    std::uint8_t lengths[MAX_LITLEN_CODES + MAX_DIST_CODES];
    const int total = nlit + ndist;
    for (int i = 0; i < total;) {
        if (bitcnt_ < CODELEN_BITS) refill();
        const std::uint32_t e = tables_->codelen[bitbuf_ & low_bits(CODELEN_BITS)];
        bitbuf_ >>= entry_bits(e);
        bitcnt_ -= entry_bits(e);
        const auto symbol = static_cast<int>(entry_value(e));
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            // Its extra bits first: without them zlib waits for more input.
            repeat = 3 + static_cast<int>(bits(2));
            if (i == 0) return fail("invalid bit length repeat");
            value = lengths[i - 1];
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(bits(3));
        } else {
            repeat = 11 + static_cast<int>(bits(7));
        }
        if (i + repeat > total) return fail("invalid bit length repeat");
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (bitcnt_ < 0) return Step::NEED_INPUT;
    if (lengths[END_OF_BLOCK] == 0) return fail("invalid code -- missing end-of-block");
    if (!build_table(lengths, nlit, LITLEN_ROOT_BITS, tables_->litlen, LITLEN_TABLE_ENTRIES, Alphabet::LITLEN)) {
        return fail("invalid literal/lengths set");
    }
    if (!build_table(lengths + nlit, ndist, DIST_ROOT_BITS, tables_->dist, DIST_TABLE_ENTRIES, Alphabet::DIST)) {
        return fail("invalid distances set");
    }
    return Step::GO_ON;
}

Inflater::Step Inflater::stored(unsigned char* target) {
    while (stored_left_ > 0) {
        if (out_ >= target) return Step::TARGET;
        const std::size_t n = std::min({static_cast<std::size_t>(stored_left_), static_cast<std::size_t>(in_end_ - in_),
                                        static_cast<std::size_t>(target - out_)});
        if (n == 0) return Step::NEED_INPUT;
        std::memcpy(out_, in_, n);
        out_ += n;
        in_ += n;
        stored_left_ -= static_cast<std::uint32_t>(n);
    }
    mode_ = final_ ? Mode::DONE : Mode::HEADER;
    return Step::GO_ON;
}

namespace {

// Where the fast loop stopped.
enum class FastStop { MARGIN, TARGET, END, BAD_LITLEN, BAD_DIST, TOO_FAR };

struct FastState {
    const unsigned char* in;
    const unsigned char* in_fast_end;
    std::uint64_t bitbuf;
    std::uint32_t bitcnt;
    unsigned char* out;
    unsigned char* target;
    const unsigned char* base;
    const std::uint32_t* litlen;
    const std::uint32_t* dist;
};

// The common case: every symbol's bits are in the input and its bytes fit
// in the window (the window keeps room past `target` for one more match
// and the copy's overrun), so nothing is checked but the input left and
// the target, once a symbol. The bit buffer is topped up a word at a time
// without a branch, several literals are decoded from one top-up, and the
// next symbol's entry is looked up before a match is copied. Stops on a
// symbol's boundary.
//
// The bit count is kept in the low 6 bits of `bitcnt` only: an entry is
// subtracted whole (its low byte is the bits it takes, never more than
// are buffered, so no borrow reaches those bits), and a shift by the
// count or an entry's size needs no masking beyond what the shift
// instruction does. Built twice: for any x86-64 and for processors with
// BMI2, whose shifts and bit extraction take no extra instructions.
[[gnu::always_inline]] inline FastStop fast_loop(FastState& st) {
    const unsigned char* in = st.in;
    std::uint64_t bitbuf = st.bitbuf;
    std::uint32_t bitcnt = st.bitcnt;
    unsigned char* out = st.out;
    const unsigned char* const in_fast_end = st.in_fast_end;
    unsigned char* const target = st.target;
    const std::uint32_t* const litlen = st.litlen;
    const std::uint32_t* const dist_table = st.dist;
    constexpr std::uint32_t COUNT_MASK = 63;
    // The bits above the count are those of the byte at `in`, read again
    // (and OR-ed in unchanged) by the next top-up.
    auto top_up = [&] {
        bitbuf |= get64le(in) << (bitcnt & COUNT_MASK);
        in += (COUNT_MASK - (bitcnt & COUNT_MASK)) >> 3;
        bitcnt |= REFILLED_BITS;
    };
    auto drop = [&](std::uint32_t e) {
        bitbuf >>= (e & COUNT_MASK);
        bitcnt -= e;
    };
    FastStop stop = FastStop::MARGIN;
    top_up();
    std::uint32_t e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
    do {
        // Here at least 56 bits are buffered and `e` is the next symbol's
        // first-level entry.
        std::uint64_t taken = bitbuf;
        drop(e);
        if (e & ENTRY_LITERAL) {
            // First-level literals take at most 10 bits each: two more
            // fit in what is buffered.
            out[0] = static_cast<unsigned char>(entry_value(e));
            e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
            if (e & ENTRY_LITERAL) {
                drop(e);
                out[1] = static_cast<unsigned char>(entry_value(e));
                e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
                if (e & ENTRY_LITERAL) {
                    drop(e);
                    out[2] = static_cast<unsigned char>(entry_value(e));
                    out += 3;
                    top_up();
                    e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
                    continue;
                }
                out += 2;
            } else {
                out += 1;
            }
            // `e` was looked up in bits that stay where they are.
            top_up();
            taken = bitbuf;
            drop(e);
        }
        if (e & ENTRY_NOT_LENGTH) {
            if (e & ENTRY_SUBTABLE) {
                e = litlen[entry_value(e) + (bitbuf & low_bits(entry_code_bits(e)))];
                taken = bitbuf;
                drop(e);
                if (e & ENTRY_LITERAL) {
                    *out++ = static_cast<unsigned char>(entry_value(e));
                    top_up();
                    e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
                    continue;
                }
            }
            if (e & ENTRY_END) {
                stop = FastStop::END;
                break;
            }
            if (e & ENTRY_INVALID) {
                stop = FastStop::BAD_LITLEN;
                break;
            }
        }
        // A length and a distance take at most 48 of the 56 bits.
        const std::size_t length = entry_amount(e, taken);
        e = dist_table[bitbuf & low_bits(DIST_ROOT_BITS)];
        if (e & ENTRY_SUBTABLE) {
            drop(e);
            e = dist_table[entry_value(e) + (bitbuf & low_bits(entry_code_bits(e)))];
        }
        taken = bitbuf;
        drop(e);
        const std::size_t distance = entry_amount(e, taken);
        if (e & ENTRY_INVALID) {
            stop = FastStop::BAD_DIST;
            break;
        }
        if (distance > static_cast<std::size_t>(out - st.base)) {
            stop = FastStop::TOO_FAR;
            break;
        }
        top_up();
        e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
        copy_match(out, distance, length);
        out += length;
    } while (out < target && in < in_fast_end);
    if (stop == FastStop::MARGIN && out >= target) stop = FastStop::TARGET;
    st.in = in;
    st.bitbuf = bitbuf;
    st.bitcnt = bitcnt & COUNT_MASK;
    st.out = out;
    return stop;
}

FastStop fast_loop_generic(FastState& st) { return fast_loop(st); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("bmi2"))) FastStop fast_loop_bmi2(FastState& st) { return fast_loop(st); }
#endif

using FastLoop = FastStop (*)(FastState&);

// The test flag "no-avx2" keeps whole runs to the build for any x86-64, as
// it keeps the other stages to their portable paths.
FastLoop pick_fast_loop() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (cpu_has_bmi2() && !test_flag("no-avx2")) return fast_loop_bmi2;
#endif
    return fast_loop_generic;
}

}  // namespace

// The symbols of a coded block, up to its end or until `target` is
// reached: the fast loop while plenty of input is left, then the careful
// one.
Inflater::Step Inflater::codes(unsigned char* const target) {
    if (in_end_ - in_ >= FAST_INPUT_MARGIN && out_ < target) {
        static const FastLoop best = pick_fast_loop();
        const FastLoop fast = loop_ == Loop::PORTABLE ? fast_loop_generic : best;
        FastState st{in_,    in_end_ - FAST_INPUT_MARGIN, bitbuf_, static_cast<std::uint32_t>(bitcnt_),
                     out_,   target,                     window_.get(), litlen_,
                     dist_};
        const FastStop stop = fast(st);
        in_ = st.in;
        bitbuf_ = st.bitbuf;
        bitcnt_ = static_cast<int>(st.bitcnt);
        out_ = st.out;
        switch (stop) {
            case FastStop::MARGIN: break;
            case FastStop::TARGET: return Step::TARGET;
            case FastStop::END:
                mode_ = final_ ? Mode::DONE : Mode::HEADER;
                return Step::GO_ON;
            case FastStop::BAD_LITLEN: message_ = "invalid literal/length code"; return Step::ERROR;
            case FastStop::BAD_DIST: message_ = "invalid distance code"; return Step::ERROR;
            case FastStop::TOO_FAR: message_ = "invalid distance too far back"; return Step::ERROR;
        }
    }
    return codes_careful(target);
}

// Near the input's end: the bit buffer is topped up byte by byte once
// less than a word is left, and a symbol whose bits are not all there is
// undone, to be decoded again with more input.
Inflater::Step Inflater::codes_careful(unsigned char* const target) {
    const unsigned char* in = in_;
    const unsigned char* const in_end = in_end_;
    std::uint64_t bitbuf = bitbuf_;
    int bitcnt = bitcnt_;
    unsigned char* out = out_;
    const unsigned char* const base = window_.get();
    const std::uint32_t* const litlen = litlen_;
    const std::uint32_t* const dist_table = dist_;
    auto drop = [&](std::uint32_t e) {
        bitbuf >>= entry_bits(e);
        bitcnt -= entry_bits(e);
    };
    Step step;
    for (;;) {
        if (out >= target) {
            step = Step::TARGET;
            break;
        }
        const unsigned char* const saved_in = in;
        const std::uint64_t saved_bitbuf = bitbuf;
        const int saved_bitcnt = bitcnt;
        if (in_end - in >= WORD_BYTES) {
            bitbuf |= get64le(in) << bitcnt;
            in += (63 - bitcnt) >> 3;
            bitcnt |= REFILLED_BITS;
        } else {
            while (bitcnt <= REFILLED_BITS - 1 && in < in_end) {
                bitbuf |= std::uint64_t{*in++} << bitcnt;
                bitcnt += 8;
            }
        }
        std::uint32_t e = litlen[bitbuf & low_bits(LITLEN_ROOT_BITS)];
        if (e & ENTRY_SUBTABLE) {
            drop(e);
            e = litlen[entry_value(e) + (bitbuf & low_bits(entry_code_bits(e)))];
        }
        std::uint64_t taken = bitbuf;
        drop(e);
        if (e & ENTRY_LITERAL) {
            if (bitcnt >= 0) {
                *out++ = static_cast<unsigned char>(entry_value(e));
                continue;
            }
            step = Step::NEED_INPUT;
        } else if (e & (ENTRY_END | ENTRY_INVALID)) {
            if (bitcnt < 0) {
                step = Step::NEED_INPUT;
            } else if (e & ENTRY_END) {
                mode_ = final_ ? Mode::DONE : Mode::HEADER;
                step = Step::GO_ON;
                break;
            } else {
                message_ = "invalid literal/length code";
                step = Step::ERROR;
                break;
            }
        } else {
            const std::size_t length = entry_amount(e, taken);
            e = dist_table[bitbuf & low_bits(DIST_ROOT_BITS)];
            if (e & ENTRY_SUBTABLE) {
                drop(e);
                e = dist_table[entry_value(e) + (bitbuf & low_bits(entry_code_bits(e)))];
            }
            taken = bitbuf;
            drop(e);
            const std::size_t distance = entry_amount(e, taken);
            if (bitcnt < 0) {
                step = Step::NEED_INPUT;
            } else if (e & ENTRY_INVALID) {
                message_ = "invalid distance code";
                step = Step::ERROR;
                break;
            } else if (distance > static_cast<std::size_t>(out - base)) {
                message_ = "invalid distance too far back";
                step = Step::ERROR;
                break;
            } else {
                copy_match(out, distance, length);
                out += length;
                continue;
            }
        }
        // Only a symbol that ran past the input's end comes here.
        in = saved_in;
        bitbuf = saved_bitbuf;
        bitcnt = saved_bitcnt;
        break;
    }
    in_ = in;
    bitbuf_ = bitbuf;
    bitcnt_ = bitcnt;
    out_ = out;
    return step;
}

}  // namespace topmap
