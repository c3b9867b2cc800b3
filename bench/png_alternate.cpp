// png-alternate RUNS DIR MAP TOOL ANCHOR: times TOOL MAP (run in DIR)
// against ANCHOR MAP (libpng's decode, png_anchor.cpp), alternating the two
// so that both see the same machine noise, and prints one line:
//   tool_median_ms anchor_median_ms median_pairwise_ratio tool_peak_rss_kib
//   tool_cpu_median_ms anchor_cpu_median_ms median_pairwise_cpu_ratio
// The peak RSS is the largest the tool reached over all runs (wait4). CPU
// time (user + system) is what a busy machine's waiting does not add to.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

struct Timing {
    double wall_ms;
    double cpu_ms;
};

double ms_of(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

Timing run(const char* dir, char* const argv[], long& max_rss_kib) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
    return {std::chrono::duration<double, std::milli>(end - start).count(), ms_of(usage.ru_utime) + ms_of(usage.ru_stime)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: png-alternate RUNS DIR MAP TOOL ANCHOR\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    char* dir = argv[2];
    char* tool_argv[] = {argv[4], argv[3], nullptr};
    char* cat_argv[] = {argv[5], argv[3], nullptr};
    std::vector<double> tool_ms, cat_ms, ratios, tool_cpu, cat_cpu, cpu_ratios;
    long tool_rss = 0, cat_rss = 0;
    // One untimed round warms the page cache and leaves an earlier pair of
    // output files, as a user's second run would find.
    run(dir, tool_argv, tool_rss);
    run(dir, cat_argv, cat_rss);
    for (int i = 0; i < runs; ++i) {
        const Timing t = run(dir, tool_argv, tool_rss);
        const Timing c = run(dir, cat_argv, cat_rss);
        tool_ms.push_back(t.wall_ms);
        cat_ms.push_back(c.wall_ms);
        ratios.push_back(t.wall_ms / c.wall_ms);
        tool_cpu.push_back(t.cpu_ms);
        cat_cpu.push_back(c.cpu_ms);
        if (c.cpu_ms > 0) cpu_ratios.push_back(t.cpu_ms / c.cpu_ms);
    }
    std::printf("%.2f %.2f %.2f %ld %.2f %.2f %.2f\n", median(tool_ms), median(cat_ms), median(ratios), tool_rss,
                median(tool_cpu), median(cat_cpu), cpu_ratios.empty() ? 0.0 : median(cpu_ratios));
    return 0;
}
