// png-alternate RUNS DIR MAP TOOL ANCHOR [FLOOR]: times TOOL MAP (run in
// DIR) against ANCHOR MAP (libpng's decode, png_anchor.cpp) and, if given,
// FLOOR MAP (libdeflate inflating the image data alone, png_floor.cpp),
// alternating them so that all see the same machine noise, and prints one
// line:
//   tool_median_ms anchor_median_ms median_pairwise_ratio tool_peak_rss_kib
//   tool_cpu_median_ms anchor_cpu_median_ms median_pairwise_cpu_ratio
//   [floor_cpu_median_ms median_pairwise_cpu_ratio_to_floor]
// The peak RSS is the largest the tool reached over all runs (wait4). CPU
// time (user + system) is what a busy machine's waiting does not add to.
#include <cstdio>
#include <cstdlib>

#include "alternation.h"

using alternation::median;
using alternation::ratios;

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: png-alternate RUNS DIR MAP TOOL ANCHOR [FLOOR]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    char* dir = argv[2];
    char* tool_argv[] = {argv[4], argv[3], nullptr};
    char* anchor_argv[] = {argv[5], argv[3], nullptr};
    char* floor_argv[] = {argc == 7 ? argv[6] : nullptr, argv[3], nullptr};
    // A decode that fails says why.
    const auto series = argc == 7 ? alternation::alternate(runs, dir, {tool_argv, anchor_argv, floor_argv},
                                                           alternation::Stderr::keep)
                                  : alternation::alternate(runs, dir, {tool_argv, anchor_argv}, alternation::Stderr::keep);
    const auto& tool = series[0];
    const auto& anchor = series[1];
    std::printf("%.2f %.2f %.2f %ld %.2f %.2f %.2f", median(tool.wall_ms), median(anchor.wall_ms),
                median(ratios(tool.wall_ms, anchor.wall_ms)), tool.peak_rss_kib, median(tool.cpu_ms),
                median(anchor.cpu_ms), median(ratios(tool.cpu_ms, anchor.cpu_ms)));
    if (argc == 7) {
        const auto& floor = series[2];
        std::printf(" %.2f %.2f", median(floor.cpu_ms), median(ratios(tool.cpu_ms, floor.cpu_ms)));
    }
    std::printf("\n");
    return 0;
}
