// What a run is asked to do, from the command line down.
#pragma once

#include <string>

#include "common/failure.h"
#include "input/reader.h"

namespace topmap {

struct Options {
    std::string map_path;  // as given; "-" is standard input
    ReadOptions read;
    // Tiles byte for byte the same share one texture (--share-identical-tiles).
    bool share_identical_tiles = false;
    // Where the pair goes (-o, --output-dir); empty: the current directory.
    std::string output_dir;
    // The wide instructions of the band test, of the tile hash (when
    // sharing) and of the renumbering (--palette) where the processor has them.
    bool wide_band_test = true;
    // The game's palette (--palette FILE): the map's pixels are renumbered
    // to it. Empty: the indices are taken as they are.
    std::string palette_path;
    // Read from palette_path before the run (read_game_palette()).
    Palette game_palette;
    // Where the picture of the run goes (--usage-map FILE.png); empty: none.
    std::string usage_map;
    // Everything but writing the pair (-n, --dry-run).
    bool dry_run = false;
    // No texture lines (-q, --quiet).
    bool quiet = false;
    // A line that sums a successful run up, on standard error: set when
    // someone watches it (a terminal, a console of the program's own).
    bool summary = false;
};

// What the command line asks for: a run with these options, or an answer
// of its own (the help, the version, or a wrong command line).
struct CommandLine {
    enum class Action { run, help, version, refuse } action = Action::run;
    Options options;
    // With Action::refuse: the tool's classic answer on standard output,
    // and why, if there is more to say than the usage line.
    Failure refusal;
    // With Action::refuse: the command line was right but for the missing
    // map, which a console of the program's own can then be asked for.
    bool map_missing = false;
    // With Action::refuse: more than one map was given (several files
    // dropped onto the program at once, in its own console).
    bool several_maps = false;
};

CommandLine parse_command_line(int argc, char** argv);

// The map's path from a line typed or pasted into the console: without the
// spaces around it, and without the double quotes that Windows puts around
// a dropped file's path holding a space. Empty if nothing is left.
std::string path_from_console_line(const std::string& line);

// For a run in a console of the program's own (a drop onto it, a double
// click): the pair goes beside the map unless a folder was given.
void write_beside_the_map(Options& options);

// The switches a test build reads from TOPMAP_TEST_FLAGS, once, at the
// start: "map-always" and "read-bands" force a way of reading a standard
// map, "no-avx2" the generic band test and the scalar renumbering.
void apply_test_flags(Options& options);

}  // namespace topmap
