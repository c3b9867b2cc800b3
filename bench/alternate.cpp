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
//   plain_ms option_ms ratio option_peak_rss_kib
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

double run(const char* dir, char* const argv[], long& max_rss_kib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // An overflow's report on standard error is not what is measured.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    max_rss_kib = std::max(max_rss_kib, usage.ru_maxrss);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// What an option costs: the tool with and without it, in turns.
int compare_option(char** argv) {
    const int runs = std::atoi(argv[0]);
    char* dir = argv[1];
    char* plain_argv[] = {argv[3], argv[2], nullptr};
    char* option_argv[] = {argv[3], argv[4], argv[2], nullptr};
    std::vector<double> plain_ms, option_ms, ratios;
    long plain_rss = 0, option_rss = 0;
    run(dir, plain_argv, plain_rss);
    run(dir, option_argv, option_rss);
    for (int i = 0; i < runs; ++i) {
        const double p = run(dir, plain_argv, plain_rss);
        const double o = run(dir, option_argv, option_rss);
        plain_ms.push_back(p);
        option_ms.push_back(o);
        ratios.push_back(o / p);
    }
    std::printf("%.2f %.2f %.2f %ld\n", median(plain_ms), median(option_ms), median(ratios), option_rss);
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
    std::vector<double> tool_ms, cat_ms, least_ms, cat_ratios, least_ratios;
    long tool_rss = 0, other_rss = 0;
    // One untimed round warms the page cache and leaves an earlier pair of
    // output files, as a user's second run would find.
    run(dir, tool_argv, tool_rss);
    run(dir, cat_argv, other_rss);
    run(dir, least_argv, other_rss);
    for (int i = 0; i < runs; ++i) {
        const double t = run(dir, tool_argv, tool_rss);
        const double c = run(dir, cat_argv, other_rss);
        const double l = run(dir, least_argv, other_rss);
        tool_ms.push_back(t);
        cat_ms.push_back(c);
        least_ms.push_back(l);
        cat_ratios.push_back(t / c);
        least_ratios.push_back(t / l);
    }
    std::printf("%.2f %.2f %.2f %.2f %.2f %ld\n", median(tool_ms), median(cat_ms), median(cat_ratios), median(least_ms),
                median(least_ratios), tool_rss);
    return 0;
}
