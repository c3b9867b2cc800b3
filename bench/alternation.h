// The whole-run timers' driver (alternate.cpp, png_alternate.cpp): runs a
// few commands in a directory, taking them in turn round after round so that
// all see the same machine noise, and keeps each one's wall-clock and CPU
// times and its peak resident memory (wait4).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

extern char** environ;

namespace alternation {

// What a command's standard error is worth to the one reading the figures.
enum class Stderr {
    keep,     // a failure's reason shows
    discard,  // an expected report (an overflow's) is not what is measured
};

// One command's runs, round by round.
struct Series {
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;  // user + system: what a busy machine's waiting does not add to
    long peak_rss_kib = 0;       // the largest over every run, the untimed one too
};

inline double ms_of(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

// Runs argv (argv[0] a path) in `dir` with standard output on /dev/null,
// adds its times to `series` where `timed`, and its memory in any case.
inline void run(const char* dir, char* const argv[], Stderr err, bool timed, Series& series) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == Stderr::discard) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
    series.peak_rss_kib = std::max(series.peak_rss_kib, usage.ru_maxrss);
    if (!timed) return;
    series.wall_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    series.cpu_ms.push_back(ms_of(usage.ru_utime) + ms_of(usage.ru_stime));
}

// One untimed round warms the page cache and leaves an earlier pair of
// output files, as a user's second run would find; then `rounds` timed
// rounds, the commands in the order given in each. One series a command.
inline std::vector<Series> alternate(int rounds, const char* dir, std::initializer_list<char* const*> commands,
                                     Stderr err) {
    std::vector<Series> series(commands.size());
    for (int round = -1; round < rounds; ++round) {
        std::size_t i = 0;
        for (char* const* argv : commands) run(dir, argv, err, round >= 0, series[i++]);
    }
    return series;
}

// a[i] / b[i] for each round, leaving out a round where b took no time at
// all (CPU time is counted in whole ticks).
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    }
    return r;
}

// 0 for no values.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace alternation
