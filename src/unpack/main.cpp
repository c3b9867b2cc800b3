// topmap-unpack: rebuilds a top map from a topmapt.dat/topmapl.dat pair, the
// way back from topmap-pack. See docs/topmap-unpack.1.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/bmp_header.h"
#include "common/failure.h"
#include "common/map_geometry.h"
#include "common/platform.h"
#include "output/replace_file.h"
#include "output/png_encoder.h"
#include "unpack/unpack.h"

using namespace topmap;

namespace {

constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "Usage: topmap-unpack [--palette FILE] [--atlas ATLAS.png|.bmp] [--dir DIR] OUT.png|OUT.bmp\n"
    "Rebuild a 4096x4096 indexed top map from DIR/topmapt.dat and DIR/topmapl.dat.\n"
    "A name ending in .png (in any case) gets an indexed PNG, one ending in .bmp an\n"
    "8-bit BMP; any other name is refused.\n"
    "\n"
    "  --palette FILE        take the colours from FILE: the game's palette file\n"
    "                        (JASC-PAL, RIFF PAL, GIMP, .act, .hex, Paint.NET) or a\n"
    "                        picture's colour table (the source map, a PNG or BMP);\n"
    "                        without it the palette is a grey ramp\n"
    "  --atlas ATLAS         also write the texture sheet as a 256x16384 picture\n"
    "  --dir DIR             read the data files from DIR (default: .)\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n";

// `--help > file` on a full disk has not shown the help.
int print(const char* text) {
    std::fputs(text, stdout);
    if (const Status failed = flush_standard_output(stdout)) {
        write_failure(*failed, "topmap-unpack", stdout, stderr);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

int usage_error(const char* message) {
    std::fprintf(stderr, "topmap-unpack: %s\nTry 'topmap-unpack --help' for more information.\n", message);
    return EXIT_USAGE;
}

// Whether `path` ends in `suffix` (lower case), in any case.
bool ends_in(const std::string& path, const char* suffix) {
    const std::string tail(suffix);
    if (path.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = path[path.size() - tail.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != tail[i]) return false;
    }
    return true;
}

// Everything is read and checked before anything is written, so bad input
// never leaves a file behind.
Status unpack(const std::string& sheet_path, const std::string& lookup_path, const std::string& out_path,
              const std::string& palette_path, const std::string& atlas_path) {
    Bytes sheet, lookup;
    if (Status failed = read_exact_file(sheet_path, OUTPUT_BYTES, sheet)) return failed;
    if (Status failed = read_exact_file(lookup_path, LOOKUP_BYTES, lookup)) return failed;
    if (Status failed = check_lookup(lookup_path, lookup)) return failed;
    Palette palette = grey_palette();
    if (!palette_path.empty()) {
        if (Status failed = palette_from_file(palette_path, palette)) return failed;
    }

    // A PNG is made whole in memory (it is small); a BMP is its header and
    // palette, then the rows as they are.
    auto picture = [&](const std::string& path, std::int32_t width, std::int32_t height,
                       const Bytes& rows) -> OutputPicture {
        if (names_png(path)) {
            return {path,
                    encode_png(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rows,
                               std::vector<unsigned char>(palette.bgrx, palette.bgrx + sizeof palette.bgrx)),
                    nullptr};
        }
        return {path, bmp_prefix(width, height, palette), &rows};
    };
    const Bytes map_rows = rebuild_map_rows(sheet, lookup);
    Bytes atlas_rows;
    std::vector<OutputPicture> pictures{picture(out_path, MAP_SIZE, MAP_SIZE, map_rows)};
    if (!atlas_path.empty()) {
        atlas_rows = sheet_rows(sheet);
        pictures.push_back(picture(atlas_path, SHEET_WIDTH, SHEET_HEIGHT, atlas_rows));
    }
    return write_pictures(pictures);
}

}  // namespace

int main(int argc, char** argv) {
    use_utf8_arguments(argc, argv);
    keep_standard_streams_open();
    pause_at_exit_in_own_console();
    enum { OPT_VERSION = 256 };
    const option options[] = {
        {"palette", required_argument, nullptr, 'p'},
        {"atlas", required_argument, nullptr, 'a'},
        {"dir", required_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    std::string palette_path, atlas_path, dir = ".";
    opterr = 0;  // our own messages, in our own format
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'p': palette_path = optarg; break;
            case 'a': atlas_path = optarg; break;
            case 'd': dir = optarg; break;
            case 'h': return print(USAGE);
            case OPT_VERSION: return print("topmap-unpack " TOPMAP_VERSION "\n");
            case ':': return usage_error((std::string("option '") + argv[optind - 1] + "' needs a value").c_str());
            default: return usage_error((std::string("unknown option '") + argv[optind - 1] + "'").c_str());
        }
    }
    if (argc - optind != 1) return usage_error(argc - optind == 0 ? "no output file given" : "more than one output file given");
    const std::string out_path = argv[optind];
    if (!atlas_path.empty() && same_output_file(out_path, atlas_path)) {
        return usage_error("the map and the atlas would be written to the same file");
    }
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    const std::string sheet_path = prefix + TEXTURE_FILE_NAME;
    const std::string lookup_path = prefix + LOOKUP_FILE_NAME;
    // A picture written over a file the run reads would destroy its own
    // input: names are compared as the file system compares them, links
    // followed, so "./topmapl.dat" or "TOPMAPL.DAT" on Windows are caught.
    std::vector<std::string> inputs{sheet_path, lookup_path};
    if (!palette_path.empty()) inputs.push_back(palette_path);
    const std::pair<const char*, std::string> outputs[] = {{"map", out_path}, {"atlas", atlas_path}};
    for (const auto& [what, path] : outputs) {
        if (path.empty()) continue;
        for (const std::string& input : inputs) {
            if (same_output_file(path, input)) {
                return usage_error((std::string("the ") + what + " would be written over the input file " + input).c_str());
            }
        }
    }
    // The name says the format: a name that says neither would get a
    // picture of another kind than it claims (out.jpg holding a BMP).
    for (const std::string& path : {out_path, atlas_path}) {
        if (!path.empty() && !ends_in(path, ".png") && !ends_in(path, ".bmp")) {
            return usage_error((path + ": the name ends in neither .png nor .bmp").c_str());
        }
    }
    let_oversized_writes_fail();
    remove_temporary_files_on_signals();

    Status failed;
    try {
        failed = unpack(sheet_path, lookup_path, out_path, palette_path, atlas_path);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "topmap-unpack: out of memory\n");
        return EXIT_FAILURE;
    }
    if (!failed) return EXIT_SUCCESS;
    write_failure(*failed, "topmap-unpack", stdout, stderr);
    return EXIT_FAILURE;
}
