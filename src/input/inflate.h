// A raw DEFLATE decoder for the PNG reader, streaming, in bounded memory.
//
// The format (bits are read from each byte's least significant end on):
//
//   A stream is blocks; each starts with 3 bits: BFINAL (1: the last
//   block), then BTYPE (2 bits): 0 stored, 1 fixed codes, 2 dynamic
//   codes, 3 invalid.
//   Stored: skip to the next byte, LEN and NLEN (16 bits each, little
//     endian, NLEN the complement of LEN), then LEN bytes as they are.
//   Coded: symbols of a literal/length code (0-255 a byte, 256 the
//     block's end, 257-285 a match length 3-258 with 0-5 extra bits
//     after the code) and, after each length, a distance code (0-29: a
//     distance 1-32768 back with 0-13 extra bits). Huffman codes are sent
//     most significant bit first, extra bits least significant first.
//   Fixed codes: literal/length lengths 8 (0-143), 9 (144-255), 7
//     (256-279), 8 (280-287); all 30 distance codes 5 bits. 286, 287 and
//     distance codes 30, 31 take part in the code but never occur.
//   Dynamic codes: HLIT (5 bits, + 257), HDIST (5, + 1), HCLEN (4, + 4),
//     HCLEN 3-bit lengths of the code-length code in the order 16 17 18 0
//     8 7 9 6 10 5 11 4 12 3 13 2 14 1 15, then HLIT + HDIST code lengths
//     in that code: 0-15 a length, 16 the previous length 3-6 times (2
//     extra bits), 17 zero 3-10 times (3), 18 zero 11-138 times (7).
//   A code must be complete (every bit string a prefix of one code word)
//   or, for literal/length and distance codes, a single 1-bit code; a
//   distance code may also be empty when the block has no match.
//
// Output is produced into a window of the last 32 KiB (the farthest a
// match reaches) plus one request plus room for one match to run over;
// input is gathered into a buffer of its own, so that the stream may come
// in pieces of any size (IDAT chunks, here). Decoding stops on a symbol's
// boundary when the input runs out, and resumes there once more is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace topmap {

class Inflater {
public:
    enum class Result {
        OK,          // at least the bytes asked for are available
        NEED_INPUT,  // all input taken: add more, then run again
        END,         // the stream ended before the bytes asked for
        ERROR,       // the data are not a valid stream: see message()
    };

    // Which build of the decoding loop runs: the fastest this processor
    // allows, or the one for any (the same output; the tests check both).
    enum class Loop { FASTEST, PORTABLE };

    // The most bytes one run() may be asked for.
    explicit Inflater(std::size_t max_request, Loop loop = Loop::FASTEST);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    // False when the buffers could not be had.
    bool ready() const { return window_ != nullptr && input_ != nullptr; }

    // Copies up to `n` bytes of the stream in (as many as there is room
    // for, and there is always room once the last run() wants input).
    // Returns how many were taken.
    std::size_t add_input(const unsigned char* data, std::size_t n);
    // A whole byte of input before the deflate data (the zlib header), or
    // -1 when none is buffered. Only before the first run().
    int take_byte();

    // Decodes until `want` bytes (at most max_request) are available,
    // the stream ends, the input runs out or an error is found.
    Result run(std::size_t want);
    std::size_t available() const { return static_cast<std::size_t>(out_ - delivered_); }
    // Hands over the next `n` available bytes; valid until the next run().
    const unsigned char* take(std::size_t n);

    bool ended() const { return mode_ == Mode::DONE; }
    // After the end: the input bytes that followed the stream.
    std::size_t unused_input() const;
    // What was wrong, as zlib words it.
    const char* message() const { return message_; }

private:
    enum class Mode { HEADER, STORED, CODES, DONE };
    enum class Step { GO_ON, TARGET, NEED_INPUT, ERROR };

    Step block_header();
    Step read_dynamic_tables();
    Step stored(unsigned char* target);
    Step codes(unsigned char* target);
    bool codes_fast(unsigned char* target, Step& step);
    Step codes_careful(unsigned char* target);
    void slide(std::size_t want);
    void refill();
    std::uint32_t bits(int n);

    std::size_t max_request_;
    Loop loop_;
    std::size_t window_bytes_;
    std::unique_ptr<unsigned char[]> window_;
    unsigned char* out_ = nullptr;        // where the next byte goes
    unsigned char* delivered_ = nullptr;  // the first byte not yet taken

    std::unique_ptr<unsigned char[]> input_;
    const unsigned char* in_ = nullptr;
    const unsigned char* in_end_ = nullptr;
    std::uint64_t bitbuf_ = 0;  // bits not yet used, the next one lowest
    int bitcnt_ = 0;            // how many of them; below 0 when a step read past the input

    Mode mode_ = Mode::HEADER;
    bool final_ = false;
    bool started_ = false;
    std::uint32_t stored_left_ = 0;
    const std::uint32_t* litlen_ = nullptr;
    const std::uint32_t* dist_ = nullptr;
    const char* message_ = "";

    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace topmap
