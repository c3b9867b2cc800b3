// alternate RUNS DIR MAP TOOL LEAST_IO TEXTURES: times TOOL MAP (run in
// DIR) against two yardsticks, `cat MAP > /dev/null` and `LEAST_IO MAP
// TEXTURES` (in DIR: the I/O a conversion cannot avoid, least_io.cpp),
// taking the three in turn so that all see the same machine noise, and
// prints one line:
//   tool_ms cat_ms ratio_to_cat least_io_ms ratio_to_least_io tool_peak_rss_kib
// with medians of the times and of the ratios within each round. The peak
// RSS is the largest the tool reached over all runs (wait4).
//
// alternate --option RUNS DIR MAP TOOL OPTION: times `TOOL MAP` against
// `TOOL OPTION MAP` the same way, and prints
//   plain_ms option_ms ratio option_peak_rss_kib plain_cpu_ms option_cpu_ms cpu_ratio
// (the CPU times user + system).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "alternation.h"

using alternation::median;
using alternation::ratios;

// What an option costs: the tool with and without it, in turns.
int compare_option(char** argv) {
    const int runs = std::atoi(argv[0]);
    char* dir = argv[1];
    char* plain_argv[] = {argv[3], argv[2], nullptr};
    char* option_argv[] = {argv[3], argv[4], argv[2], nullptr};
    const auto series = alternation::alternate(runs, dir, {plain_argv, option_argv}, alternation::Stderr::discard);
    const auto& plain = series[0];
    const auto& option = series[1];
    std::printf("%.2f %.2f %.2f %ld %.2f %.2f %.2f\n", median(plain.wall_ms), median(option.wall_ms),
                median(ratios(option.wall_ms, plain.wall_ms)), option.peak_rss_kib, median(plain.cpu_ms),
                median(option.cpu_ms), median(ratios(option.cpu_ms, plain.cpu_ms)));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 7 && std::string_view(argv[1]) == "--option") return compare_option(argv + 2);
    if (argc != 7) {
        std::fprintf(stderr, "usage: alternate RUNS DIR MAP TOOL LEAST_IO TEXTURES\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    char* dir = argv[2];
    char cat[] = "/bin/cat";
    char* tool_argv[] = {argv[4], argv[3], nullptr};
    char* cat_argv[] = {cat, argv[3], nullptr};
    char* least_argv[] = {argv[5], argv[3], argv[6], nullptr};
    const auto series = alternation::alternate(runs, dir, {tool_argv, cat_argv, least_argv}, alternation::Stderr::discard);
    const auto& tool = series[0];
    const auto& cat_runs = series[1];
    const auto& least = series[2];
    std::printf("%.2f %.2f %.2f %.2f %.2f %ld\n", median(tool.wall_ms), median(cat_runs.wall_ms),
                median(ratios(tool.wall_ms, cat_runs.wall_ms)), median(least.wall_ms),
                median(ratios(tool.wall_ms, least.wall_ms)), tool.peak_rss_kib);
    return 0;
}
