// Reading an indexed PNG front to back, once, a band of rows at a time.
//
// The format, as far as a top map needs it (all numbers big-endian):
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunks     length (4 bytes, at most 2^31 - 1), type (4 letters),
//              data (length bytes), CRC-32 of type and data (4 bytes)
//
//   IHDR  first, 13 bytes: width (4), height (4), bit depth (1), colour
//         type (1), compression method (1), filter method (1), interlace
//         method (1). Colour type 3 is a palette picture (1, 2, 4 or 8 bits
//         per pixel, each pixel an index into PLTE), type 0 greyscale (1, 2,
//         4, 8 or 16 bits, the sample read here as the index); 2 is RGB, 4
//         grey with alpha, 6 RGBA. The only compression and filter method is
//         0; interlace is 0 (none) or 1 (Adam7).
//   PLTE  before the first IDAT: 1 to 256 entries of red, green, blue.
//         Required for colour type 3.
//   IDAT  consecutive chunks whose data, joined, are one zlib stream: a
//         2-byte header, deflate data, and the Adler-32 of the
//         uncompressed bytes (4 bytes).
//   IEND  the last chunk, empty.
//   A type whose first letter is lower case is ancillary (tRNS, gAMA,
//   tEXt, ...): such chunks are skipped unread and unchecked, as they say
//   nothing about the indices. An unknown upper-case (critical) type is
//   refused, as the picture may depend on it.
//
// The uncompressed data are rows, top first: a filter type byte, then the
// row's pixels packed most significant bits first, each row starting on a
// byte. With at most 8 bits per pixel a filter works on whole bytes and
// its "pixel to the left" is the byte before:
//   0 None, 1 Sub (+ left), 2 Up (+ above), 3 Average (+ (left + above) / 2),
//   4 Paeth (+ whichever of left, above, upper-left is nearest to
//   left + above - upper-left).
// An Adam7 picture is stored as seven smaller pictures (passes), each with
// its own rows and filters, that together give every pixel once; a pass
// that holds no pixel holds no rows. Its first band is complete only when
// the last pass is read, so it is decoded whole (MAP_SIZE x MAP_SIZE bytes)
// before the first band is handed over.
//
// Integrity: the CRC of every critical chunk (IHDR, PLTE, IDAT) is checked
// before the rows it carries are known good; a fault in the image data
// inside an IDAT chunk whose CRC then fails is reported as that CRC. The
// deflate data are read raw, without zlib's Adler-32: every IDAT byte is
// covered by its chunk's CRC already, and the second check over the same
// data cost about a seventh of libpng's decode in bench/ (inflating the
// data is most of the rest). A wrong Adler-32 in chunks with right CRCs is
// therefore accepted. Once the last row is complete, the
// zlib stream must end (no more rows), followed by exactly its 4-byte
// checksum, and the chunk that holds it must check; what comes after
// (IEND, anything else) is not needed and not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/platform.h"
#include "input/byte_source.h"

namespace topmap {

inline constexpr std::size_t PNG_SIGNATURE_BYTES = 8;
inline constexpr unsigned char PNG_SIGNATURE[PNG_SIGNATURE_BYTES] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Chunk length, type and CRC: the bytes around every chunk's data.
inline constexpr std::size_t PNG_CHUNK_HEAD_BYTES = 8;
inline constexpr std::size_t PNG_CRC_BYTES = 4;
inline constexpr std::size_t PNG_IHDR_BYTES = 13;
// What read_header() takes: the signature and the whole IHDR chunk.
inline constexpr std::size_t PNG_HEADER_BYTES =
    PNG_SIGNATURE_BYTES + PNG_CHUNK_HEAD_BYTES + PNG_IHDR_BYTES + PNG_CRC_BYTES;  // 33
inline constexpr int PNG_GREY = 0;
inline constexpr int PNG_RGB = 2;
inline constexpr int PNG_PALETTE = 3;
inline constexpr int PNG_GREY_ALPHA = 4;
inline constexpr int PNG_RGBA = 6;
inline constexpr int PNG_ADAM7 = 1;
// A palette holds at most one entry per value of an 8-bit index.
inline constexpr int PNG_MAX_PALETTE_ENTRIES = 256;

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int compression = 0;
    int filter = 0;
    int interlace = 0;
};

// Bits per pixel as the BMP check names them: bit depth times samples per
// pixel (24 for 8-bit RGB, 32 for RGBA, 16 for 8-bit grey with alpha or
// 16-bit grey, 48 and 64 for 16-bit colour). 0 for an undefined colour
// type.
int png_bits_per_pixel(const PngHeader& header);
// What the picture is, for a refusal: "an RGBA PNG", "a 16-bit greyscale
// PNG", ...
std::string png_picture_kind(const PngHeader& header);

// The checks of step 2, with the BMP check's texts: `size` x `size`
// pixels, 1, 2, 4 or 8 bits per pixel of palette or grey, compression and
// filter method 0, no interlace or Adam7. `size` is MAP_SIZE in a run.
Status check_png_header(const PngHeader& header, std::uint32_t size);

// One band handed over: `rows` rows (TILE_SIZE but for a short last band
// of a small test picture) of header().width indices each, one byte per
// pixel, at `top`, each next row `stride` bytes on (at least the width:
// plain 8-bit rows are handed over where they were decoded, between their
// filter bytes). Valid until the next call.
struct PngBand {
    const unsigned char* top = nullptr;
    std::ptrdiff_t stride = 0;
    int rows = 0;
};

class PngDecoder {
public:
    // `consumed` are the input's first bytes, already read from `source`
    // to tell the format; the decoder takes them as the start of the file.
    // `name` prefixes the reasons of a failure.
    PngDecoder(ByteSource& source, std::string name, const unsigned char* consumed = nullptr,
               std::size_t consumed_bytes = 0);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // The signature and IHDR. "Read failed" when the input is shorter than
    // PNG_HEADER_BYTES; "Fail" when IHDR is not the first chunk or its CRC
    // does not match. Checks nothing else: see check_png_header().
    Status read_header();
    const PngHeader& header() const { return header_; }

    // Reads the chunks up to the first IDAT, keeping PLTE, and prepares
    // the decoding. The header must have passed check_png_header().
    Status read_to_image_data();
    // Takes the memory the rows are decoded in: about TILE_SIZE rows, or
    // the whole picture for Adam7. "Fail" without a reason if it cannot.
    Status allocate();
    // The palette for the empty-colour hint: 4 bytes per entry (blue,
    // green, red, 0), PLTE's entries or a greyscale picture's grey levels.
    const std::vector<unsigned char>& hint_palette() const { return hint_palette_; }
    // Per entry, whether tRNS makes it fully transparent; empty without tRNS.
    const std::vector<bool>& hint_transparent() const { return hint_transparent_; }
    // Instead of read_to_image_data(), for a picture of any size that only
    // lends its colours: the chunks up to the first IDAT, for
    // hint_palette() and hint_transparent(); decodes nothing.
    Status read_colour_table();
    int hint_palette_entries() const { return static_cast<int>(hint_palette_.size() / 4); }

    // After allocate(): the next band, top first. The last band comes only once the data
    // after the last row have been checked. An Adam7 picture is decoded
    // whole at the first call.
    Status next_band(PngBand& band);
    // Rows handed over so far.
    std::uint32_t rows_done() const { return rows_done_; }

    // What it takes to decode the rest of the picture, kept apart from the
    // interface.
    struct State;

private:
    // The chunks before the image data; then, if asked, the decoding of
    // the first IDAT begins.
    Status read_chunks_to_image_data(bool begin_image_data);

    std::unique_ptr<State> s_;
    PngHeader header_;
    std::vector<unsigned char> hint_palette_;
    std::vector<bool> hint_transparent_;
    std::uint32_t rows_done_ = 0;
};

}  // namespace topmap
