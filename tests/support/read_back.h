// Reading back what a stage or a run wrote: a PNG through the tool's own
// decoder, and a new file to write a stage's output into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"
#include "input/byte_source.h"
#include "input/png_decoder.h"

namespace testing_support {

// The indices and palette (blue, green, red, 0) of a PNG the tool wrote;
// `problem` says why the decoder stopped, if it did.
struct PngPicture {
    std::string problem;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels, palette;
    // The colour of pixel (x, y) as 0xRRGGBB.
    std::uint32_t rgb(int x, int y) const {
        const std::size_t e = index(x, y) * 4u;
        return std::uint32_t(palette[e + 2]) << 16 | std::uint32_t(palette[e + 1]) << 8 | palette[e];
    }
    std::uint8_t index(int x, int y) const { return pixels[std::size_t(y) * width + std::size_t(x)]; }
};

inline PngPicture read_png(const std::vector<std::uint8_t>& file) {
    topmap::MemorySource source(file.data(), file.size());
    topmap::PngDecoder decoder(source, "read back");
    PngPicture p;
    topmap::Status s = decoder.read_header();
    if (!s) s = decoder.read_to_image_data();
    if (!s) s = decoder.allocate();
    p.width = decoder.header().width;
    p.height = decoder.header().height;
    p.palette = decoder.hint_palette();
    while (!s && decoder.rows_done() < p.height) {
        topmap::PngBand band;
        s = decoder.next_band(band);
        for (int r = 0; !s && r < band.rows; ++r) {
            p.pixels.insert(p.pixels.end(), band.top + r * band.stride, band.top + r * band.stride + p.width);
        }
    }
    if (s) p.problem = s->line + (s->reasons.empty() ? "" : s->reasons[0]);
    return p;
}

// A new file, open for writing, closed at the end of the scope.
struct NewFile {
    topmap::Directory dir;
    topmap::File file = topmap::NO_FILE;
    explicit NewFile(const std::string& path) {
        std::string base;
        bool exists = false;
        topmap::KeptAttributes kept;
        if (topmap::resolve_target(path, dir, base, exists, kept)) file = topmap::create_new_file(dir, base);
    }
    ~NewFile() {
        if (file != topmap::NO_FILE) topmap::close_file(file);
        topmap::close_directory(dir);
    }
};

}  // namespace testing_support
