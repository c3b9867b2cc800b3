// topmap-pack: converts a 4096 x 4096 indexed PNG or BMP top map into a texture
// sheet ("topmapt.dat") and a lookup table ("topmapl.dat").
#include <cstdio>
#include <cstdlib>

#include "common/platform.h"
#include "output/replace_file.h"
#include "run/options.h"
#include "run/run.h"
#include "run/transcript.h"

using namespace topmap;

namespace {

const char USAGE_LINE[] = "Usage: topmap-pack [--help] [--version] [--] MAP.png|MAP.bmp\n";
const char HELP[] =
    "Usage: topmap-pack [--help] [--version] [--] MAP.png|MAP.bmp\n"
    "Convert a 4096x4096 indexed top map into topmapt.dat (the textures) and\n"
    "topmapl.dat (the lookup table) in the current directory. The map is a PNG\n"
    "(palette or greyscale, 1, 2, 4 or 8 bits per pixel, plain or interlaced)\n"
    "or a BMP (1, 4 or 8 bits per pixel, uncompressed or run-length encoded),\n"
    "told apart by its first bytes. A MAP of - reads the map from standard\n"
    "input (./- names a file called -).\n"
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

    Transcript transcript(stdout, stderr, "topmap-pack");
    CommandLine command = parse_command_line(argc, argv);
    switch (command.action) {
        case CommandLine::Action::help:
            std::fputs(HELP, stdout);
            return EXIT_SUCCESS;
        case CommandLine::Action::version:
            std::fputs("topmap-pack " TOPMAP_VERSION "\n", stdout);
            return EXIT_SUCCESS;
        case CommandLine::Action::refuse:
            transcript.report(command.refusal);
            std::fputs(USAGE_LINE, stderr);
            return EXIT_FAILURE;
        case CommandLine::Action::run:
            break;
    }
    apply_test_flags(command.options);
    return run(command.options, transcript);
}
