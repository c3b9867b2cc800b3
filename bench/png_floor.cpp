// png-floor MAP.png: the least a PNG reader can spend on a map, the floor
// of the PNG rows in bench/run.sh. Reads the file, joins its IDAT data and
// inflates that zlib stream whole with libdeflate (the fastest inflater
// available here), Adler-32 checked, into one buffer taken in 2 MiB pages:
// no filters undone, no pixels unpacked, nothing packed or written. Prints
// a checksum of the inflated bytes so that the work cannot be left out.
//
// The inflated size is computed from IHDR (rows of a filter byte and the
// packed pixels; an Adam7 picture as its seven passes), so the buffer is
// exactly what the data must fill.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Transparent huge pages come in 2 MiB; an aligned buffer can get them.
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
constexpr std::size_t SIGNATURE_BYTES = 8;
constexpr std::size_t CHUNK_HEAD_BYTES = 8;  // length, type
constexpr std::size_t CRC_BYTES = 4;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Bytes of a picture w x h as PNG rows: each a filter byte and its pixels.
std::size_t rows_bytes(std::size_t w, std::size_t h, unsigned bits) {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * bits + 7) / 8);
}

// Adam7: the seven passes' first column and row and their steps.
constexpr unsigned PASS_X0[7] = {0, 4, 0, 2, 0, 1, 0}, PASS_DX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr unsigned PASS_Y0[7] = {0, 0, 4, 0, 2, 0, 1}, PASS_DY[7] = {8, 8, 8, 4, 4, 2, 2};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: png-floor MAP.png\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    std::vector<unsigned char> file(static_cast<std::size_t>(st.st_size));
    for (std::size_t got = 0; got < file.size();) {
        const ssize_t n = read(fd, file.data() + got, file.size() - got);
        if (n <= 0) return 1;
        got += static_cast<std::size_t>(n);
    }
    close(fd);

    std::vector<unsigned char> zlib;
    zlib.reserve(file.size());
    std::size_t width = 0, height = 0;
    unsigned bits = 0, interlace = 0;
    for (std::size_t at = SIGNATURE_BYTES; at + CHUNK_HEAD_BYTES + CRC_BYTES <= file.size();) {
        const std::size_t length = be32(&file[at]);
        const unsigned char* type = &file[at + 4];
        const unsigned char* data = &file[at + CHUNK_HEAD_BYTES];
        if (at + CHUNK_HEAD_BYTES + length + CRC_BYTES > file.size()) return 1;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            width = be32(data);
            height = be32(data + 4);
            // Palette and grey pixels have one sample; other colour types
            // are not maps.
            bits = data[8];
            interlace = data[12];
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            zlib.insert(zlib.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += CHUNK_HEAD_BYTES + length + CRC_BYTES;
    }

    std::size_t size = 0;
    if (interlace) {
        for (int p = 0; p < 7; ++p) {
            const std::size_t pw = width > PASS_X0[p] ? (width - PASS_X0[p] + PASS_DX[p] - 1) / PASS_DX[p] : 0;
            const std::size_t ph = height > PASS_Y0[p] ? (height - PASS_Y0[p] + PASS_DY[p] - 1) / PASS_DY[p] : 0;
            size += rows_bytes(pw, ph, bits);
        }
    } else {
        size = rows_bytes(width, height, bits);
    }
    const std::size_t capacity = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    auto* out = static_cast<unsigned char*>(std::aligned_alloc(HUGE_PAGE, capacity ? capacity : HUGE_PAGE));
    if (out == nullptr) return 1;
    madvise(out, capacity, MADV_HUGEPAGE);

    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t actual = 0;
    const auto r = libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), out, size, &actual);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || actual != size) {
        std::fprintf(stderr, "png-floor: %s: the image data do not inflate to %zu bytes\n", argv[1], size);
        return 1;
    }
    unsigned long sum = 0;
    for (std::size_t i = 0; i < size; i += HUGE_PAGE / 64) sum += out[i];
    std::printf("%lu\n", sum);
    return 0;
}
