// least-io MAP TEXTURES: the I/O a conversion of MAP cannot avoid, and
// nothing else, as a second yardstick for bench/run.sh beside `cat` (which
// writes nothing). Reads the map once, front to back; writes TEXTURES
// textures (the sheet bands they fill, then the sheet's full length without
// writing the rest, as the tool does) and the lookup table to new temporary
// files beside the pair; renames both over the earlier pair. A map over
// the limit (TEXTURES > 4095) writes nothing, as a conversion that fails
// leaves the earlier pair alone.
//
// One 128 KiB buffer serves every read and write: a fresh buffer as large
// as the sheet would cost more in page faults than its writes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/map_geometry.h"

namespace {

unsigned char buffer[topmap::BAND_BYTES];

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

// `size` bytes from the buffer, over and over.
void write_bytes(int fd, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, buffer, size < sizeof buffer ? size : sizeof buffer);
        if (n <= 0) die("write");
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: least-io MAP TEXTURES\n");
        return 2;
    }
    const long textures = std::atol(argv[2]);
    const int map = open(argv[1], O_RDONLY);
    if (map < 0) die(argv[1]);
    while (read(map, buffer, sizeof buffer) > 0) {
    }
    close(map);
    if (textures > topmap::TEXTURE_CAPACITY) return 1;

    const char* const temp_textures = ".topmapt.dat.least-io.tmp";
    const char* const temp_lookup = ".topmapl.dat.least-io.tmp";
    const std::size_t bands = static_cast<std::size_t>(textures + topmap::SLOTS_ACROSS - 1) / topmap::SLOTS_ACROSS;
    const int t = open(temp_textures, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (t < 0) die(temp_textures);
    write_bytes(t, bands * topmap::SHEET_BAND_BYTES);
    if (ftruncate(t, topmap::OUTPUT_BYTES) != 0) die("ftruncate");
    if (close(t) != 0) die("close");
    const int l = open(temp_lookup, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (l < 0) die(temp_lookup);
    write_bytes(l, topmap::LOOKUP_BYTES);
    if (close(l) != 0) die("close");
    if (rename(temp_textures, topmap::TEXTURE_FILE_NAME) != 0) die("rename");
    if (rename(temp_lookup, topmap::LOOKUP_FILE_NAME) != 0) die("rename");
    return 0;
}
