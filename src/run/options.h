// What a run is asked to do, from the command line down.
#pragma once

#include <string>

#include "common/failure.h"
#include "input/reader.h"

namespace topmap {

struct Options {
    std::string map_path;  // as given; "-" is standard input
    ReadOptions read;
    // The band test's wide instructions where the processor has them.
    bool wide_band_test = true;
};

// What the command line asks for: a run with these options, or an answer
// of its own (the help, the version, or a wrong command line).
struct CommandLine {
    enum class Action { run, help, version, refuse } action = Action::run;
    Options options;
    // With Action::refuse: the tool's classic answer on standard output,
    // and why, if there is more to say than the usage line.
    Failure refusal;
};

CommandLine parse_command_line(int argc, char** argv);

// The switches a test build reads from TOPMAP_TEST_FLAGS, once, at the
// start: "map-always" and "read-bands" force a way of reading a standard
// map, "no-avx2" the generic band test.
void apply_test_flags(Options& options);

}  // namespace topmap
