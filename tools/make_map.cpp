// make-map NAME OUT.bmp: writes one of the deterministic maps as a standard
// BMP (40-byte info header, full palette, pixels at 1078).
#include <cstdio>
#include <exception>

#include "map_builder.h"

int main(int argc, char** argv) {
    maps::Picture pic;
    if (argc != 3 || !maps::make_named(argv[1], pic)) {
        std::fprintf(stderr, "usage: make-map sample|typical|empty|corners-3|corners-5|full OUT.bmp\n");
        return 2;
    }
    try {
        maps::write_file(argv[2], maps::encode_bmp(pic));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-map: %s\n", e.what());
        return 1;
    }
    return 0;
}
