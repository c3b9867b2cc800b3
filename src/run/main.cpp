// topmap-pack: converts a 4096 x 4096 8-bit BMP top map into a texture
// sheet ("topmapt.dat") and a lookup table ("topmapl.dat").
//
// A run is a fixed sequence of steps, each announced on standard output
// before it starts. Any failure prints its text on the same line, releases
// what the run holds and exits with status 1; only a run that prints
// "Finished." exits with 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bitmap_input/bitmap_input.h"
#include "common/platform.h"
#include "output_files/output_files.h"
#include "output_files/replace_file.h"
#include "run/progress.h"
#include "run/resources.h"
#include "tile_packing/tile_packing.h"

namespace {

const char USAGE_LINE[] = "Usage: topmap-pack [--help] [--version] [--] MAP.bmp\n";
const char HELP[] =
    "Usage: topmap-pack [--help] [--version] [--] MAP.bmp\n"
    "Convert a 4096x4096 indexed BMP top map (1, 4 or 8 bits per pixel,\n"
    "uncompressed or run-length encoded) into topmapt.dat (the textures) and\n"
    "topmapl.dat (the lookup table) in the current directory. A MAP.bmp of -\n"
    "reads the map from standard input (./- names a file called -).\n"
    "\n"
    "Every tile of 32x32 pixels with a pixel other than palette entry 0 becomes\n"
    "a texture; at most 4095 may. Both files are replaced together or not at all.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "  --             the next argument is the map, even if it starts with '-'\n"
    "\n"
    "Exit status: 0 after \"Finished.\", 1 after any failure. " TOPMAP_MORE_HELP "\n";

// Holds the whole transcript of a typical run, so that nothing but the
// explicit flushes (and the exit) writes it out.
char stdout_buffer[1 << 16];

void open_input(const char* path) {
    // The path is data: printed through %s, never used as a format.
    std::printf("Opening %s... ", path);
    std::fflush(stdout);
    // "-" is standard input, as for most tools; a file of that name is
    // still there as "./-".
    const bool from_stdin = std::string_view(path) == "-";
    const File file = from_stdin ? open_standard_input() : open_for_reading(path);
    if (file == NO_FILE) fail_step_because(path, errno);
    current_file = file;
    open_resources |= RES_FILE;
    input_name = path;
    // A directory opens like a file but reads as nothing; say what it is.
    FileInfo info;
    if (file_info(file, info) && info.directory) fail_step_because(path, EISDIR);
}

// The one map to convert, from the command line; answers --help and
// --version itself. A wrong command line gets the tool's classic answer on
// standard output, and the usage on standard error.
const char* map_path(int argc, char** argv) {
    const char* path = nullptr;
    bool options_done = false;
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && (arg == "-h" || arg == "--help")) {
            std::fputs(HELP, stdout);
            cleanup_and_exit(EXIT_SUCCESS);
        }
        if (!options_done && arg == "--version") {
            std::fputs("topmap-pack " TOPMAP_VERSION "\n", stdout);
            cleanup_and_exit(EXIT_SUCCESS);
        }
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fputs("Enter filename of .bmp\n", stdout);
            std::fprintf(stderr, "topmap-pack: unknown option '%s'\n%s", argv[i], USAGE_LINE);
            cleanup_and_exit();
        }
        path = argv[i];
        ++given;
    }
    if (given != 1) {
        std::fputs("Enter filename of .bmp\n", stdout);
        std::fputs(USAGE_LINE, stderr);
        cleanup_and_exit();
    }
    return path;
}

// The transcript is the run's report: a run whose report could not be
// written (a full disk, standard output closed) does not claim success,
// even though the data files are in place by then.
[[noreturn]] void finish_run() {
    std::fputs("Done\n", stdout);
    std::fputs("Finished.\n", stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "topmap-pack: standard output: %s\n",
                     errno != 0 ? error_text(standard_output_error(errno)) : "write error");
        cleanup_and_exit(EXIT_FAILURE);
    }
    // Started with standard output closed, the report went nowhere.
    if (standard_output_was_closed()) {
        std::fprintf(stderr, "topmap-pack: standard output: %s\n", error_text(EBADF));
        cleanup_and_exit(EXIT_FAILURE);
    }
    cleanup_and_exit(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
    use_utf8_arguments(argc, argv);
    keep_standard_streams_open();
    pause_at_exit_in_own_console();
    // Over a file size limit a write should fail like one on a full disk,
    // not kill the run with its temporary file still on disk.
    let_oversized_writes_fail();
    remove_temporary_files_on_signals();
    // Fully buffered even on a terminal: a line-buffered stdout would write
    // every texture line on its own.
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    open_input(map_path(argc, argv));
    begin_step("Reading and checking header... ");
    read_and_check_header();
    begin_step("Reading palette... ");
    skip_to_pixel_rows();
    begin_step("Allocating memory for bitmap (16MB)... ");
    allocate_bitmap();
    // A map read top band first has its textures numbered as they come, so
    // they can go straight to the texture file while the picture is read;
    // creating that file now changes nothing the user sees (a failure
    // still shows at its own step).
    if (!allocate_packing(input_is_read_top_first() ? start_texture_file_early() : NO_FILE)) fail_step("Fail\n");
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
