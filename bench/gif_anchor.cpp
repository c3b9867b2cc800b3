// gif-anchor MAP.gif: giflib's own decode of a GIF (DGifSlurp: every
// image, its pixels one byte each, deinterlaced by nothing). The yardstick
// of the GIF rows in bench/run.sh: a GIF's whole conversion should take no
// more CPU time than this decode alone. Prints a checksum of the indices
// so that the work cannot be left out.
#include <gif_lib.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gif-anchor MAP.gif\n");
        return 2;
    }
    int error = 0;
    GifFileType* gif = DGifOpenFileName(argv[1], &error);
    if (gif == nullptr) return 1;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return 1;
    const SavedImage& image = gif->SavedImages[0];
    const long pixels = static_cast<long>(image.ImageDesc.Width) * image.ImageDesc.Height;
    unsigned long sum = 0;
    for (long i = 0; i < pixels; i += 4093) sum += image.RasterBits[i];
    DGifCloseFile(gif, &error);
    std::printf("%lu\n", sum);
    return 0;
}
