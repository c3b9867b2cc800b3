// format-alternate RUNS DIR TOOL MAP OTHER: times TOOL MAP against TOOL
// OTHER (the same map in another format), both run in DIR, alternating the
// two so that both see the same machine noise, and prints one line as
// png-alternate does:
//   map_median_ms other_median_ms median_pairwise_ratio map_peak_rss_kib
//   map_cpu_median_ms other_cpu_median_ms median_pairwise_cpu_ratio
#include <cstdio>
#include <cstdlib>

#include "alternation.h"

using alternation::median;
using alternation::ratios;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: format-alternate RUNS DIR TOOL MAP OTHER\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    char* dir = argv[2];
    char* map_argv[] = {argv[3], argv[4], nullptr};
    char* other_argv[] = {argv[3], argv[5], nullptr};
    const auto series = alternation::alternate(runs, dir, {map_argv, other_argv}, alternation::Stderr::keep);
    const auto& map = series[0];
    const auto& other = series[1];
    std::printf("%.2f %.2f %.2f %ld %.2f %.2f %.2f\n", median(map.wall_ms), median(other.wall_ms),
                median(ratios(map.wall_ms, other.wall_ms)), map.peak_rss_kib, median(map.cpu_ms), median(other.cpu_ms),
                median(ratios(map.cpu_ms, other.cpu_ms)));
    return 0;
}
