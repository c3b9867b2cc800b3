/*
 * Turns the argument list into a CommandLine in one pass from left to right, then lets the caller
 * adjust the resulting Options. Help, version and a wrong option end the pass where they stand, so
 * "--help --bogus" shows the help while "--bogus --help" is refused. The number of maps is judged
 * only after the last argument. The later helpers change Options in place: one picks the output
 * folder from the map's path, another applies the test switches.
 */
#include "run/options.h"

#include <string_view>

#include "common/platform.h"
#include "common/test_hooks.h"

namespace topmap {

namespace {

// Empty reasons leave just the classic prompt line in the refusal; both map flags stay false
// unless the caller sets them.
CommandLine refuse(std::vector<std::string> reasons) {
    CommandLine c;
    c.action = CommandLine::Action::refuse;
    c.refusal = Failure{"Enter filename of .bmp\n", std::move(reasons)};
    return c;
}

CommandLine needs_a_folder(std::string_view option) {
    return refuse({"option '" + std::string(option) + "' needs a folder"});
}

// The picture is a PNG: asking for a name ending otherwise is more likely a
// slip (a map's name, say) than a wish, and would replace that file.
CommandLine needs_a_png(std::string_view option) {
    return refuse({"option '" + std::string(option) + "' needs a file name ending in .png"});
}

bool names_a_png(std::string_view path) {
    // Without this, size() - 4 would wrap around for a short name and substr would throw.
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    // Folds ASCII letters only, whatever the locale, so "USE.PNG" passes as well.
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".png";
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
        if (!options_done && arg == "--share-identical-tiles") {
            c.options.share_identical_tiles = true;
            continue;
        }
        if (!options_done && (arg == "-o" || arg == "--output-dir")) {
            // The value is taken even if it starts with '-'; an empty one is refused here, because
            // an empty output_dir means the current directory.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return needs_a_folder(arg);
            c.options.output_dir = argv[++i];
            continue;
        }
        if (!options_done && (arg == "-n" || arg == "--dry-run")) {
            c.options.dry_run = true;
            continue;
        }
        if (!options_done && (arg == "-q" || arg == "--quiet")) {
            c.options.quiet = true;
            continue;
        }
        if (!options_done && (arg == "--usage-map" || arg.starts_with("--usage-map="))) {
            const bool joined = arg != "--usage-map";
            if (!joined && i + 1 >= argc) return needs_a_png(arg);
            // The separate form steps i past the value, so that it is not counted as a map. An
            // empty value needs no test of its own: names_a_png() turns down anything under four
            // characters.
            const std::string_view path = joined ? arg.substr(std::string_view("--usage-map=").size()) : argv[++i];
            if (!names_a_png(path)) return needs_a_png("--usage-map");
            c.options.usage_map = path;
            continue;
        }
        if (!options_done && arg.starts_with("--output-dir=")) {
            c.options.output_dir = arg.substr(std::string_view("--output-dir=").size());
            if (c.options.output_dir.empty()) return needs_a_folder("--output-dir");
            continue;
        }
        // The game's palette: read before the run, by the caller.
        if (!options_done && arg == "--palette") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse({"option '--palette' needs a file"});
            c.options.palette_path = argv[++i];
            continue;
        }
        if (!options_done && arg.starts_with("--palette=")) {
            c.options.palette_path = arg.substr(std::string_view("--palette=").size());
            if (c.options.palette_path.empty()) return refuse({"option '--palette' needs a file"});
            continue;
        }
        // A lone "-" is too short to match and falls through as the map, standard input.
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            return refuse({"unknown option '" + std::string(arg) + "'"});
        }
        c.options.map_path = argv[i];
        ++given;
    }
    // Exactly one map must be left: none sets map_missing, two or more set several_maps.
    if (given != 1) {
        CommandLine r = refuse({});
        r.map_missing = given == 0;
        r.several_maps = given > 1;
        return r;
    }
    return c;
}

std::string path_from_console_line(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    // For "  map.bmp" first is 2 and the last kept character is at 8, giving a length of 7.
    std::string path = line.substr(first, line.find_last_not_of(" \t\r\n") + 1 - first);
    // The size test keeps a single quote character from counting as both ends of a pair.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    return path;
}

void write_beside_the_map(Options& options) {
    // Standard input has no folder to write beside.
    if (!options.output_dir.empty() || options.map_path == "-") return;
    const std::string dir = directory_of(options.map_path);
    if (dir != ".") options.output_dir = dir;
}

void apply_test_flags(Options& options) {
    // With both flags set, "map-always" wins.
    if (test_flag("map-always")) {
        options.read.strategy = ReadStrategy::mapped;
    } else if (test_flag("read-bands")) {
        options.read.strategy = ReadStrategy::bands;
    }
    if (test_flag("no-avx2")) options.wide_band_test = false;
}

}  // namespace topmap
