#include "run/options.h"

#include <string_view>

#include "common/test_hooks.h"

namespace topmap {

namespace {

CommandLine refuse(std::vector<std::string> reasons) {
    CommandLine c;
    c.action = CommandLine::Action::refuse;
    c.refusal = Failure{"Enter filename of .bmp\n", std::move(reasons)};
    return c;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine c;
    bool options_done = false;
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && (arg == "-h" || arg == "--help")) {
            c.action = CommandLine::Action::help;
            return c;
        }
        if (!options_done && arg == "--version") {
            c.action = CommandLine::Action::version;
            return c;
        }
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            return refuse({"unknown option '" + std::string(arg) + "'"});
        }
        c.options.map_path = argv[i];
        ++given;
    }
    if (given != 1) return refuse({});
    return c;
}

void apply_test_flags(Options& options) {
    if (test_flag("map-always")) {
        options.read.strategy = ReadStrategy::mapped;
    } else if (test_flag("read-bands")) {
        options.read.strategy = ReadStrategy::bands;
    }
    if (test_flag("no-avx2")) options.wide_band_test = false;
}

}  // namespace topmap
