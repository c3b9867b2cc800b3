#include "input/bmp_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/map_geometry.h"
#include "common/platform.h"
#include "input/image_formats.h"
#include "input/row_decoder.h"

namespace topmap {

namespace {

constexpr int BMP_RLE8 = 1;
// Where the 12-byte header ends.
constexpr std::uint32_t BMP_CORE_END = BMP_FILE_HEADER_BYTES + BMP_CORE_HEADER_BYTES;
constexpr int BMP_RLE4 = 2;
// A palette beyond this far into the file is not looked for: it only
// serves messages.
constexpr std::uint64_t MAX_PALETTE_END = 1 << 16;

bool is_indexed_depth(int bits) { return bits == 1 || bits == 4 || bits == BMP_INDEXED_BITS_PER_PIXEL; }

// Which compressions go with which depth: none with any, RLE8 with 8 bits,
// RLE4 with 4.
bool compression_fits(std::uint32_t compression, int bits) {
    return compression == 0 || (compression == BMP_RLE8 && bits == 8) || (compression == BMP_RLE4 && bits == 4);
}

PixelLayout layout_of(std::uint32_t compression, int bits) {
    if (compression == BMP_RLE8) return PixelLayout::rle8;
    if (compression == BMP_RLE4) return PixelLayout::rle4;
    return bits == 1 ? PixelLayout::rows1 : bits == 4 ? PixelLayout::rows4 : PixelLayout::rows8;
}

template <typename... Values>
Failure refusal(const char* format, Values... values) {
    char line[64];
    std::snprintf(line, sizeof line, format, values...);
    return Failure{line, {}};
}

}  // namespace

Status check_bmp_header(const BitmapHeader& h) {
    const bool run_lengths = h.Compression == BMP_RLE8 || h.Compression == BMP_RLE4;
    // The values are shown as the fields' types read them: FileType widened
    // with its sign, so a JPEG's FF D8 shows as ffffd8ff.
    if (h.FileType != BMP_FILE_TYPE) {
        return refusal("FileType wrong: 0x4d42!=%x\n", static_cast<unsigned>(static_cast<std::int32_t>(h.FileType)));
    }
    if (h.ImageWidth != MAP_SIZE) return refusal("ImageWidth wrong: 4096!=%" PRId32 "\n", h.ImageWidth);
    // A negative height is a top-down picture. Run-length data cannot be
    // stored that way.
    if (h.ImageHeight != MAP_SIZE && !(h.ImageHeight == -MAP_SIZE && !run_lengths)) {
        return refusal("ImageHeight wrong: 4096!=%" PRId32 "\n", h.ImageHeight);
    }
    if (!is_indexed_depth(h.BitsPerPixel)) return refusal("BitsPerPixel wrong: 8!=%d\n", static_cast<int>(h.BitsPerPixel));
    if (!compression_fits(h.Compression, h.BitsPerPixel)) {
        return refusal("Compression wrong: 0!=%" PRId32 "\n", static_cast<std::int32_t>(h.Compression));
    }
    // Pixels cannot start inside the header itself.
    const std::uint32_t header_end = h.biSize == BMP_CORE_HEADER_BYTES ? BMP_CORE_END : BMP_HEADER_BYTES;
    if (h.bfOffBits < header_end) return refusal("PixelOffset wrong: %" PRIu32 ">%" PRIu32 "\n", header_end, h.bfOffBits);
    return OK;
}

Status BmpReader::check_header(const FirstBytes& first) {
    unsigned char* raw = raw_;
    const std::size_t have = std::min<std::size_t>(first.count, sizeof raw_);
    std::memcpy(raw, first.bytes, have);
    // Fewer first bytes than asked for means the file has ended. The
    // 12-byte header is all there is before a palette (or the pixels), so
    // the header is read in two parts: up to the end of that one, and then
    // the rest of the usual one.
    errno = first.error;
    bool whole = first.count == FIRST_BYTES &&
                 read_fully(file_.file(), raw + have, BMP_CORE_END - have) == BMP_CORE_END - have;
    core_ = whole && (raw[14] | raw[15] << 8 | raw[16] << 16 | std::uint32_t{raw[17]} << 24) == BMP_CORE_HEADER_BYTES;
    if (whole && !core_) {
        whole = read_fully(file_.file(), raw + BMP_CORE_END, BMP_HEADER_BYTES - BMP_CORE_END) == BMP_HEADER_BYTES - BMP_CORE_END;
    }
    // A short file says no more; a read that failed says why.
    if (!whole) {
        Failure short_header{"Read failed\n", {}};
        if (errno != 0) short_header.reasons.push_back(file_.name() + ": " + error_text(errno));
        return short_header;
    }
    header_bytes_ = core_ ? BMP_CORE_END : BMP_HEADER_BYTES;
    header_ = parse_bitmap_header(raw);
    if (core_) {
        // OS/2 1.x and Windows 2: 16-bit width and height, then planes and
        // bits per pixel; no compression, every entry of the palette there.
        header_.ImageWidth = static_cast<std::int16_t>(raw[18] | (raw[19] << 8));
        header_.ImageHeight = static_cast<std::int16_t>(raw[20] | (raw[21] << 8));
        header_.biPlanes = static_cast<std::uint16_t>(raw[22] | (raw[23] << 8));
        header_.BitsPerPixel = static_cast<std::int16_t>(raw[24] | (raw[25] << 8));
        header_.Compression = 0;
        header_.biClrUsed = 0;
    }
    if (Status refused = check_bmp_header(header_)) {
        // A picture in colour: say what it is and how to make a map of it.
        if (refused->line.rfind("BitsPerPixel", 0) == 0 && header_.BitsPerPixel > BMP_INDEXED_BITS_PER_PIXEL) {
            return refuse_true_colour(file_.name(), header_.BitsPerPixel, "an RGB BMP");
        }
        // A picture of another size: its size, and how to make it a map's.
        const std::int64_t height = header_.ImageHeight < 0 ? -std::int64_t{header_.ImageHeight} : header_.ImageHeight;
        const bool sized = refused->line.rfind("ImageWidth", 0) == 0 ||
                           (refused->line.rfind("ImageHeight", 0) == 0 && height != MAP_SIZE);
        if (sized && header_.ImageWidth > 0 && height > 0 && height <= UINT32_MAX) {
            Failure sized_refusal = refuse_size(file_.name(), static_cast<std::uint32_t>(header_.ImageWidth), static_cast<std::uint32_t>(height));
            sized_refusal.line = refused->line;  // the field as it reads
            return sized_refusal;
        }
        return refused;
    }
    layout_ = layout_of(header_.Compression, header_.BitsPerPixel);
    top_down_ = header_.ImageHeight < 0;
    return OK;
}

Status BmpReader::read_to_pixels(Palette& palette) {
    // The palette follows the info header: biClrUsed entries, 0 meaning
    // all 2^bits, of 4 bytes (blue, green, red, unused), or of 3 after a
    // 12-byte header. Kept only to name colours in messages; a file that
    // ends here is not an error yet, as the row load reports it.
    const std::uint32_t entry_bytes = core_ ? BMP_CORE_PALETTE_ENTRY_BYTES : BMP_PALETTE_ENTRY_BYTES;
    const std::uint32_t entries = std::min<std::uint32_t>(
        header_.biClrUsed == 0 ? 1u << header_.BitsPerPixel : header_.biClrUsed, BMP_PALETTE_ENTRIES);
    const std::uint64_t palette_at = std::uint64_t{BMP_FILE_HEADER_BYTES} + header_.biSize;
    const std::uint64_t wanted_end =
        std::min<std::uint64_t>(header_.bfOffBits, palette_at + entries * entry_bytes);
    std::uint64_t consumed = header_bytes_;
    if (wanted_end > palette_at && wanted_end <= MAX_PALETTE_END) {
        // The file from its start: the header read already, then the rest.
        unsigned char front[MAX_PALETTE_END];
        std::memcpy(front, raw_, header_bytes_);
        std::size_t have = header_bytes_;
        if (wanted_end > have) {
            const std::size_t got = read_fully(file_.file(), front + have, static_cast<std::size_t>(wanted_end) - have);
            consumed += got;
            have += got;
        }
        const std::size_t from = static_cast<std::size_t>(palette_at);
        const std::size_t upto = std::min<std::size_t>(have, static_cast<std::size_t>(wanted_end));
        if (upto > from) {
            palette.entries = static_cast<int>((upto - from) / entry_bytes);
            for (int i = 0; i < palette.entries; ++i) std::memcpy(palette.bgrx + i * 4, front + from + i * entry_bytes, 3);
        }
    }
    if (header_.bfOffBits > consumed) skip_forward(file_.file(), header_.bfOffBits - consumed);
    return OK;
}

Status BmpReader::read_palette_only(const FirstBytes& first, Palette& palette) {
    unsigned char raw[BMP_HEADER_BYTES] = {};
    const std::size_t have = std::min<std::size_t>(first.count, sizeof raw);
    std::memcpy(raw, first.bytes, have);
    // As for a map: the 12-byte header first, the rest of the usual one
    // only when it is not that one.
    bool whole = first.count == FIRST_BYTES &&
                 read_fully(file_.file(), raw + have, BMP_CORE_END - have) == BMP_CORE_END - have;
    const bool core = whole && get32le(raw + 14) == BMP_CORE_HEADER_BYTES;
    if (whole && !core) {
        whole = read_fully(file_.file(), raw + BMP_CORE_END, BMP_HEADER_BYTES - BMP_CORE_END) == BMP_HEADER_BYTES - BMP_CORE_END;
    }
    if (!whole) return fail_because(file_.name(), "not a BMP file: too short");
    BitmapHeader h = parse_bitmap_header(raw);
    if (core) {
        h.BitsPerPixel = static_cast<std::int16_t>(get16le(raw + 24));
        h.biClrUsed = 0;
    }
    if (h.FileType != BMP_FILE_TYPE) return fail_because(file_.name(), "not a BMP file");
    if (!core && h.biSize < BMP_INFO_HEADER_BYTES) {
        return fail_because(file_.name(), "unsupported info header of " + std::to_string(h.biSize) + " bytes");
    }
    if (!is_indexed_depth(h.BitsPerPixel)) {
        return fail_because(file_.name(), "a " + std::to_string(h.BitsPerPixel) + "-bit BMP has no palette");
    }
    // As for a map: biClrUsed entries, 0 meaning all 2^bits, of 4 bytes, or
    // of 3 after a 12-byte header.
    const std::uint32_t entries = h.biClrUsed == 0 ? 1u << h.BitsPerPixel : h.biClrUsed;
    if (entries > BMP_PALETTE_ENTRIES) {
        return fail_because(file_.name(), "palette of " + std::to_string(entries) + " entries, more than " +
                                              std::to_string(BMP_PALETTE_ENTRIES));
    }
    const std::uint32_t entry_bytes = core ? BMP_CORE_PALETTE_ENTRY_BYTES : BMP_PALETTE_ENTRY_BYTES;
    const std::uint64_t extra = core ? 0 : h.biSize - BMP_INFO_HEADER_BYTES;
    unsigned char table[BMP_PALETTE_ENTRIES * BMP_PALETTE_ENTRY_BYTES];
    const std::size_t bytes = static_cast<std::size_t>(entries) * entry_bytes;
    if (skip_forward(file_.file(), extra) != extra || read_fully(file_.file(), table, bytes) != bytes) {
        return fail_because(file_.name(), "the palette runs past the end of the file");
    }
    for (std::uint32_t i = 0; i < entries; ++i) std::memcpy(palette.bgrx + i * 4, table + i * entry_bytes, 3);
    palette.entries = static_cast<int>(entries);
    return OK;
}

Status BmpReader::prepare(const ReadOptions& options) {
    // A standard map in a regular file is read where it lies.
    if (layout_ == PixelLayout::rows8) stored_.prepare(header_.bfOffBits, top_down_, options);
    FileInfo info;
    regular_ = file_info(file_.file(), info) && info.regular;
    // For reading front to back, or a band at a time.
    band_buffer_ = Block::populated(BAND_BYTES);
    if (!band_buffer_) return Failure{};
    return OK;
}

Status BmpReader::read_bands(BandSink& sink) {
    if (stored_.ready()) return stored_.read_bands(sink, band_buffer_.data());
    // A pipe is read to its end (the colours are counted on the way); a
    // regular file stops where the sink wants no more, as it is read again
    // if the run needs more.
    return rows_status(read_rows_in_order(file_.file(), layout_, top_down_, band_buffer_.data(), sink, !regular_));
}

Status BmpReader::read_bands_again(BandSink& sink) {
    if (stored_.ready()) return stored_.read_bands_again(sink, band_buffer_.data());
    return rows_status(read_rows_again(file_.file(), file_.start() + header_.bfOffBits, layout_, top_down_,
                                       band_buffer_.data(), sink));
}

Status BmpReader::rows_status(const RowsRead& r) const {
    if (r.ok) return OK;
    return r.error != 0 ? fail_because(file_.name(), r.error) : fail_because(file_.name(), r.reason);
}

}  // namespace topmap
