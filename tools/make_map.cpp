// make-map NAME OUT.bmp [LAYOUT]: writes one of the deterministic maps as a
// BMP. Without LAYOUT, a standard one (40-byte info header, full palette,
// pixels at 1078); LAYOUT picks another way of laying the same pixels out,
// a png... one as a PNG.
#include <cstdio>
#include <cstring>
#include <exception>

#include "map_builder.h"
#include "png_builder.h"

namespace {

const char USAGE[] =
    "usage: make-map sample|typical|empty|corners-3|corners-5|full OUT.bmp "
    "[standard|top-down|v5-header|rle8|rle8-deltas|4-bit|rle4|1-bit|png|png-filters|png-adam7|png-4-bit|png-grey-1-bit]\n";

// PNG layouts: 8-bit palette with no filter (as Pillow writes it), each
// row's filter in turn, Adam7, and fewer bits (the pixels must fit).
bool png_layout_named(const char* name, png_builder::Options& o) {
    o = {};
    if (std::strcmp(name, "png") == 0) return true;
    if (std::strcmp(name, "png-filters") == 0) {
        o.filter = 5;
    } else if (std::strcmp(name, "png-adam7") == 0) {
        o.adam7 = true;
        o.filter = 5;
    } else if (std::strcmp(name, "png-4-bit") == 0) {
        o.bit_depth = 4;
        o.palette_entries = 16;
    } else if (std::strcmp(name, "png-grey-1-bit") == 0) {
        o.bit_depth = 1;
        o.colour_type = 0;
    } else {
        return false;
    }
    return true;
}

bool layout_named(const char* name, maps::Layout& layout) {
    layout = {};
    if (std::strcmp(name, "standard") == 0) return true;
    if (std::strcmp(name, "top-down") == 0) {
        layout.top_down = true;
    } else if (std::strcmp(name, "v5-header") == 0) {
        layout.info_header_bytes = 124;
    } else if (std::strcmp(name, "rle8") == 0 || std::strcmp(name, "rle8-deltas") == 0) {
        layout.compression = 1;
        layout.rle_deltas = std::strcmp(name, "rle8-deltas") == 0;
    } else if (std::strcmp(name, "4-bit") == 0 || std::strcmp(name, "rle4") == 0) {
        layout.bits_per_pixel = 4;
        layout.palette_entries = layout.clr_used = 16;
        layout.compression = std::strcmp(name, "rle4") == 0 ? 2 : 0;
    } else if (std::strcmp(name, "1-bit") == 0) {
        layout.bits_per_pixel = 1;
        layout.palette_entries = layout.clr_used = 2;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    maps::Picture pic;
    maps::Layout layout;
    png_builder::Options png;
    const char* name = argc == 4 ? argv[3] : "standard";
    const bool as_png = png_layout_named(name, png);
    if (argc < 3 || argc > 4 || !maps::make_named(argv[1], pic) || !(as_png || layout_named(name, layout))) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    try {
        maps::write_file(argv[2], as_png ? png_builder::encode(pic, png) : maps::encode_bmp(pic, layout));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-map: %s\n", e.what());
        return 1;
    }
    return 0;
}
