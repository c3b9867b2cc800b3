// topmap-pack: converts a 4096 x 4096 8-bit BMP top map into a texture
// sheet ("topmapt.dat") and a lookup table ("topmapl.dat").
//
// A run is a fixed sequence of steps, each announced on standard output
// before it starts. Any failure prints its text on the same line, releases
// what the run holds and exits with status 1; only a run that prints
// "Finished." exits with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitmap_input/bitmap_input.h"
#include "output_files/output_files.h"
#include "output_files/replace_file.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/tile_packing.h"

namespace {

// Holds the whole transcript of a typical run, so that nothing but the
// explicit flushes (and the exit) writes it out.
char stdout_buffer[1 << 16];

// If the tool was started with standard output (or input, or error)
// closed, the next file it opens would take that descriptor, and the
// transcript would be written into a data file. /dev/null takes the place.
void keep_standard_streams_open() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) std::abort();
    }
}

void open_input(const char* path) {
    // The path is data: printed through %s, never used as a format.
    std::printf("Opening %s... ", path);
    std::fflush(stdout);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_step_because(path, errno);
    current_file = fd;
    open_resources |= RES_FILE;
    // A directory opens like a file but reads as nothing; say what it is.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) fail_step_because(path, EISDIR);
}

// The transcript is the run's report: a run whose report could not be
// written (a full disk, a closed pipe ignored) does not claim success, even
// though the data files are in place by then.
[[noreturn]] void finish_run() {
    std::fputs("Done\n", stdout);
    std::fputs("Finished.\n", stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "topmap-pack: standard output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
        cleanup_and_exit(EXIT_FAILURE);
    }
    cleanup_and_exit(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_streams_open();
    // Over a file size limit a write should fail like one on a full disk,
    // not kill the run with its temporary file still on disk.
    signal(SIGXFSZ, SIG_IGN);
    remove_temporary_files_on_signals();
    // Fully buffered even on a terminal: a line-buffered stdout would write
    // every texture line on its own.
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    if (argc != 2) {
        std::fputs("Enter filename of .bmp\n", stdout);
        cleanup_and_exit();
    }

    open_input(argv[1]);
    begin_step("Reading and checking header... ");
    read_and_check_header();
    begin_step("Reading palette... ");
    skip_to_pixel_rows();
    begin_step("Allocating memory for bitmap (16MB)... ");
    allocate_bitmap();
    begin_step("Reading bitmap... ");
    load_pixel_rows();
    begin_step("Closing input file... ");
    close_input();

    begin_step("Allocating memory for output (4MB)... ");
    allocate_output();
    begin_step("Allocating memory for lookuptable (32KB)... ");
    allocate_lookup();
    begin_step("Initialising lookuptable... ");
    initialise_lookup();
    begin_step("Checking bitmap and writing valid textures... ");
    scan_tiles();

    begin_step("Opening output texture file (topmapt.dat)... ");
    open_texture_file();
    begin_step("Writing output buffer to file... ");
    write_texture_file();
    begin_step("Closing output texture file (topmapt.dat)... ");
    close_texture_file();
    begin_step("Opening output lookuptable file (topmapl.dat)... ");
    open_lookup_file();
    begin_step("Writing output lookuptable to file... ");
    write_lookup_file();
    begin_step("Closing output lookuptable file (topmapl.dat)... ");
    close_lookup_file();

    finish_run();
}
