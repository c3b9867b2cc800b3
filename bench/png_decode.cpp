// png-decode MAP.png: the converter's PNG reader alone on a file, band by
// band, for comparing with png-anchor (libpng) in bench/run.sh before the
// reader is part of a run. Prints a checksum of the indices.
#include <cstdio>

#include "common/map_geometry.h"
#include "common/platform.h"
#include "input/png_decoder.h"

using namespace topmap;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: png-decode MAP.png\n");
        return 2;
    }
    const File file = open_for_reading(argv[1]);
    if (file == NO_FILE) return 1;
    FileSource source(file);
    PngDecoder decoder(source, argv[1]);
    Status s = decoder.read_header();
    if (!s) s = decoder.read_to_image_data();
    if (!s) s = decoder.allocate();
    unsigned long sum = 0;
    while (!s && decoder.rows_done() < decoder.header().height) {
        PngBand band;
        s = decoder.next_band(band);
        if (!s) sum += band.top[(decoder.rows_done() - band.rows) % decoder.header().width];
    }
    if (s) {
        std::fprintf(stderr, "%s", s->line.c_str());
        for (const auto& r : s->reasons) std::fprintf(stderr, "%s\n", r.c_str());
        return 1;
    }
    close_file(file);
    std::printf("%lu\n", sum);
    return 0;
}
