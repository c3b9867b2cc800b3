// least-io MAP TEXTURES: the I/O a conversion of MAP cannot avoid, and
// nothing else, as a second yardstick for bench/run.sh beside `cat` (which
// writes nothing). Reads the map once, front to back, into one reused
// buffer; writes TEXTURES textures (the sheet bands they fill, then the
// sheet's full length without writing the rest, as the tool does) and the
// lookup table to new temporary files beside the pair; renames both over
// the earlier pair. A map over the limit (TEXTURES > 4095) writes nothing,
// as a conversion that fails leaves the earlier pair alone.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/map_geometry.h"

namespace {

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

void write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) die("write");
        data += n;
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
    std::vector<unsigned char> buffer(topmap::BAND_BYTES);
    const int map = open(argv[1], O_RDONLY);
    if (map < 0) die(argv[1]);
    while (read(map, buffer.data(), buffer.size()) > 0) {
    }
    close(map);
    if (textures > topmap::TEXTURE_CAPACITY) return 1;

    const std::size_t bands = static_cast<std::size_t>(textures + topmap::SLOTS_ACROSS - 1) / topmap::SLOTS_ACROSS;
    std::vector<unsigned char> sheet(bands * topmap::SHEET_BAND_BYTES, 1);
    const int t = open(".topmapt.dat.least-io.tmp", O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (t < 0) die("topmapt");
    write_all(t, sheet.data(), sheet.size());
    if (ftruncate(t, topmap::OUTPUT_BYTES) != 0) die("ftruncate");
    if (close(t) != 0) die("close");
    std::vector<unsigned char> table(topmap::LOOKUP_BYTES, 0xFF);
    const int l = open(".topmapl.dat.least-io.tmp", O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (l < 0) die("topmapl");
    write_all(l, table.data(), table.size());
    if (close(l) != 0) die("close");
    if (rename(".topmapt.dat.least-io.tmp", topmap::TEXTURE_FILE_NAME) != 0) die("rename");
    if (rename(".topmapl.dat.least-io.tmp", topmap::LOOKUP_FILE_NAME) != 0) die("rename");
    return 0;
}
