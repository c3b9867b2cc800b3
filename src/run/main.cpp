// topmap-pack: converts a 4096 x 4096 indexed PNG or BMP top map into a texture
// sheet ("topmapt.dat") and a lookup table ("topmapl.dat").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/platform.h"
#include "input/image_formats.h"
#include "input/palette_file.h"
#include "output/replace_file.h"
#include "run/options.h"
#include "run/run.h"
#include "run/transcript.h"

using namespace topmap;

namespace {

// A command line that names a palette file which is none.
constexpr int EXIT_USAGE = 2;

const char USAGE_LINE[] = "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n";
const char HELP[] =
    "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n"
    "Convert a 4096x4096 indexed top map into topmapt.dat (the textures) and\n"
    "topmapl.dat (the lookup table) in the current directory. The map is a PNG\n"
    "(palette or greyscale, 1, 2, 4 or 8 bits per pixel, plain or interlaced),\n"
    "a BMP (1, 4 or 8 bits per pixel, uncompressed or run-length encoded), a\n"
    "GIF (its first image), a TGA (colour-mapped or greyscale, 8 bits) or a PCX\n"
    "(1, 2, 4 or 8 bits, or four 1-bit planes), told apart by its first bytes.\n"
    "A MAP of - reads the map from standard input (./- names a file called -).\n"
    "\n"
    "Every tile of 32x32 pixels with a pixel other than palette entry 0 becomes\n"
    "a texture; at most 4095 may. Both files are replaced together or not at all.\n"
    "\n"
    "  -o, --output-dir DIR     write the two files into DIR instead\n"
    "  -n, --dry-run            read and check the map, say on standard error\n"
    "                           whether it fits and how many textures it needs,\n"
    "                           and write neither file (exit status 1 if it\n"
    "                           does not fit)\n"
    "  -q, --quiet              no line per texture; the steps are still shown\n"
    "      --usage-map FILE.png also write a picture of where the textures go:\n"
    "                           the map at a quarter (a tile is 8x8 pixels),\n"
    "                           empty tiles chequered grey, tiles sharing a\n"
    "                           texture framed in blue, tiles beyond the 4095\n"
    "                           framed and hatched in magenta, a yellow line\n"
    "                           every 8 tiles; written on an overflow and in a\n"
    "                           dry run too\n"
    "      --share-identical-tiles\n"
    "                           tiles that are byte for byte the same share one\n"
    "                           texture: only different tiles count against the\n"
    "                           4095 (a game that edits one cell's texture at run\n"
    "                           time then edits every cell sharing it)\n"
    "      --palette FILE       FILE holds the game's palette (a palette file or\n"
    "                           a picture): every pixel is written as the index\n"
    "                           of its exact colour there, entry 0's colour and\n"
    "                           fully transparent entries being empty; a colour\n"
    "                           it lacks fails the run\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "  --                       the next argument is the map, even if it starts\n"
    "                           with '-'\n"
    "\n"
    "On a terminal a successful run ends with one line on standard error: how\n"
    "many of the 4095 textures the map uses, and where the two files are.\n"
    "\n"
    "Exit status: 0 after \"Finished.\" (or a dry run's \"Done\" for a map that\n"
    "fits), 1 after any failure, 2 when the --palette FILE is no palette.\n"
    TOPMAP_MORE_HELP "\n";

// In a console of the program's own, which closes with it: where the pair
// stayed after a failure, before the wait for Enter. (After a success the
// summary line has said where it went.)
void say_the_files_stayed(const Options& options) {
    const std::string folder = absolute_path(options.output_dir.empty() ? "." : options.output_dir);
    std::printf("Nothing was written; topmapt.dat and topmapl.dat in %s are as they were\n", folder.c_str());
    std::fflush(stdout);
}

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
    // Started by a double click, with no map: the first line asks for one,
    // and a name typed, or a file dropped onto the window, answers it.
    const bool own_console = started_in_own_console();
    if (command.action == CommandLine::Action::refuse && command.map_missing && own_console) {
        std::fputs(command.refusal.line.c_str(), stdout);
        std::fflush(stdout);
        std::string line;
        const std::string path = read_console_line(line) ? path_from_console_line(line) : "";
        if (path.empty()) {
            std::fputs(USAGE_LINE, stderr);
            return EXIT_FAILURE;
        }
        command.action = CommandLine::Action::run;
        command.options.map_path = path;
    }
    // Several files dropped onto the program at once: the usage text would
    // not tell a user who never typed a command what went wrong.
    if (command.action == CommandLine::Action::refuse && command.several_maps && own_console) {
        transcript.report(Failure{"", {"one map at a time: drop a single map onto topmap-pack"}});
        return EXIT_FAILURE;
    }
    switch (command.action) {
        case CommandLine::Action::help:
        case CommandLine::Action::version:
            // `--help > file` on a full disk has not shown the help.
            if (const Status failed = transcript.print(command.action == CommandLine::Action::help
                                                            ? HELP
                                                            : "topmap-pack " TOPMAP_VERSION "\n")) {
                transcript.report(*failed);
                return EXIT_FAILURE;
            }
            return EXIT_SUCCESS;
        case CommandLine::Action::refuse:
            transcript.report(command.refusal);
            std::fputs(USAGE_LINE, stderr);
            return EXIT_FAILURE;
        case CommandLine::Action::run:
            break;
    }
    // The game's palette is read before the run: a file that is none is the
    // command line's fault, refused before the map is opened.
    if (!command.options.palette_path.empty()) {
        std::string kind;
        if (Status bad = read_game_palette(command.options.palette_path, command.options.game_palette, kind)) {
            transcript.report(*bad);
            std::fputs(USAGE_LINE, stderr);
            return EXIT_USAGE;
        }
        // A map in colour is then refused with lines that convert it onto
        // the game's palette.
        const bool picture = kind == "PNG" || kind == "BMP" || kind == "picture";
        advise_with_game_palette({command.options.palette_path, picture, command.options.game_palette});
    }
    apply_test_flags(command.options);
    // A dropped map's folder, not the one Windows starts the program in.
    if (own_console) write_beside_the_map(command.options);
    // The summary is for someone watching; a script's standard error stays
    // empty on success.
    command.options.summary = own_console || standard_error_is_terminal();
    const int status = run(command.options, transcript);
    if (own_console && status != EXIT_SUCCESS) say_the_files_stayed(command.options);
    return status;
}
