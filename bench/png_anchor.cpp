// png-anchor MAP.png: libpng's own decode of an indexed PNG into one byte
// per pixel (png_set_packing), rows read a band of topmap::TILE_SIZE at a time as
// the converter takes them; an Adam7 picture is read whole, as libpng
// needs for it. The yardstick of the PNG rows in bench/run.sh: what a
// reader built on libpng would spend before packing anything. Prints a
// checksum of the indices so that the work cannot be left out.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/map_geometry.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: png-anchor MAP.png\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    unsigned long sum = 0;
    if (passes > 1) {
        // Not zeroed first: libpng writes every byte.
        std::unique_ptr<unsigned char[]> picture(new unsigned char[std::size_t(width) * height]);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = &picture[std::size_t(y) * width];
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < height; y += topmap::TILE_SIZE) sum += picture[std::size_t(y) * width + y % width];
    } else {
        std::vector<unsigned char> band(std::size_t(width) * topmap::TILE_SIZE);
        std::vector<png_bytep> rows(topmap::TILE_SIZE);
        for (int r = 0; r < topmap::TILE_SIZE; ++r) rows[r] = &band[std::size_t(r) * width];
        for (png_uint_32 y = 0; y < height; y += topmap::TILE_SIZE) {
            const png_uint_32 n = height - y < topmap::TILE_SIZE ? height - y : topmap::TILE_SIZE;
            png_read_rows(png, rows.data(), nullptr, n);
            sum += band[y % width];
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    std::printf("%lu\n", sum);
    return 0;
}
