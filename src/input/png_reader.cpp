/*
 * Wraps a PngDecoder as a Reader, turning a PNG into a palette and a run of bands for a BandSink.
 * The steps share decoder_, which check_header() creates, so it must come before read_to_pixels(),
 * prepare() and read_bands(), in that order. read_palette_only() makes its own decoder and needs
 * none of them. A second pass drops decoder_ and decodes with a local one from the file's start.
 */
#include "input/png_reader.h"

#include <algorithm>
#include <cstring>

#include "common/map_geometry.h"
#include "input/image_formats.h"
#include "input/row_decoder.h"

namespace topmap {

Status check_png_map_header(const PngHeader& h, const std::string& name) {
    Status refused = check_png_header(h, MAP_SIZE);
    // Grey up to 8 bits serves as palette indices, so an 8-bit grey picture keeps its plain
    // refusal while a 16-bit one gets the conversion advice.
    const bool indexed = h.colour_type == PNG_PALETTE || (h.colour_type == PNG_GREY && h.bit_depth <= 8);
    // A picture in colour: say what it is and how to make a map of it.
    if (refused && refused->line.rfind("BitsPerPixel", 0) == 0 && !indexed && png_bits_per_pixel(h) != 0) {
        const PictureColours colours = h.colour_type == PNG_RGBA         ? PictureColours::rgba
                                       : h.colour_type == PNG_GREY_ALPHA ? PictureColours::grey_alpha
                                       : h.colour_type == PNG_GREY       ? PictureColours::grey16
                                                                         : PictureColours::rgb;
        return refuse_true_colour(name, png_bits_per_pixel(h), png_picture_kind(h), colours);
    }
    return refused;
}

Status PngReader::check_header(const FirstBytes& first) {
    decoder_ = std::make_unique<PngDecoder>(source_, file_.name(), first.bytes, first.count);
    if (Status s = decoder_->read_header()) return s;
    Status refused = check_png_map_header(decoder_->header(), file_.name());
    // A picture of another size: its size, and how to make it a map's.
    const PngHeader& h = decoder_->header();
    if (refused && (refused->line.rfind("ImageWidth", 0) == 0 || refused->line.rfind("ImageHeight", 0) == 0)) {
        Failure sized = refuse_size(file_.name(), h.width, h.height);
        // refuse_size() supplies the reasons; the step's line stays the one the header check
        // chose.
        sized.line = refused->line;
        return sized;
    }
    return refused;
}

namespace {

void take_palette(const PngDecoder& decoder, Palette& palette) {
    const auto& hint = decoder.hint_palette();
    // Capped at the size of bgrx so that a longer table can't overrun it. Entries take 4 bytes
    // each: a 64-byte table gives 16.
    const std::size_t bytes = std::min(hint.size(), sizeof palette.bgrx);
    std::memcpy(palette.bgrx, hint.data(), bytes);
    palette.entries = static_cast<int>(bytes / 4);
    const auto& transparent = decoder.hint_transparent();
    // The file may list fewer transparency values than colours; entries past its list keep what
    // `palette` already held.
    for (std::size_t i = 0; i < transparent.size() && i < Palette::MAX_ENTRIES; ++i) {
        palette.transparent[i] = transparent[i];
    }
}

}  // namespace

Status PngReader::read_to_pixels(Palette& palette) {
    if (Status s = decoder_->read_to_image_data()) return s;
    take_palette(*decoder_, palette);
    return OK;
}

Status PngReader::read_palette_only(const FirstBytes& first, Palette& palette) {
    decoder_ = std::make_unique<PngDecoder>(source_, file_.name(), first.bytes, first.count);
    if (Status s = decoder_->read_header()) {
        // check_header() passes on a failure without reasons as it is; here one is added, so the
        // caller has something to print.
        if (s->reasons.empty()) s->reasons.push_back(file_.name() + ": the file ends inside the PNG header");
        return s;
    }
    const PngHeader& h = decoder_->header();
    const bool indexed = h.colour_type == PNG_PALETTE || (h.colour_type == PNG_GREY && h.bit_depth <= 8);
    if (!indexed) {
        return fail_because(file_.name(), png_picture_kind(h) + ", which has no colour table");
    }
    if (Status s = decoder_->read_colour_table()) return s;
    take_palette(*decoder_, palette);
    return OK;
}

Status PngReader::prepare(const ReadOptions&) {
    FileInfo info;
    // If file_info() fails, the input counts as not regular, and can_read_again() then says false.
    regular_ = file_info(file_.file(), info) && info.regular;
    return decoder_->allocate();
}

Status PngReader::all_bands(PngDecoder& decoder, BandSink& sink, bool to_the_end) {
    for (int band = 0; band < TILES_PER_SIDE; ++band) {
        PngBand b;
        if (Status s = decoder.next_band(b)) return s;
        sink.take_band(band, b.top, b.stride);
        // Tested after the band is handed over, so the sink gets at least one; stopping early
        // still returns OK.
        if (!to_the_end && !sink.wants_more()) break;
    }
    return OK;
}

Status PngReader::read_bands(BandSink& sink) { return all_bands(*decoder_, sink, false); }

// Repeats the first pass's steps without the map check or the palette. decoder_ stays null
// afterwards, so read_bands() must not follow.
Status PngReader::read_bands_again(BandSink& sink) {
    // The first pass's memory goes before the second pass takes its own.
    decoder_.reset();
    PositionalFileSource again(file_.file(), file_.start());
    PngDecoder decoder(again, file_.name());
    Status s = decoder.read_header();
    // Each step runs only if those before it succeeded, and the first failure is what the caller
    // gets.
    if (!s) s = decoder.read_to_image_data();
    if (!s) s = decoder.allocate();
    if (!s) s = all_bands(decoder, sink, true);
    return s;
}

}  // namespace topmap
