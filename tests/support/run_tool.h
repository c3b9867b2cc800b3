// Running the tools as a user would: in a directory of the test's own, with
// the exit status and every byte of output captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A case that rests on what only POSIX systems have (umask and mode bits,
// signals, FIFOs, RLIMIT_FSIZE, a deleted working directory, closed
// standard streams): on Windows it is skipped, and GoogleTest prints why.
#ifdef _WIN32
#define POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#define POSIX_ONLY(why) static_cast<void>(0)
#endif

namespace testing_support {

#ifdef _WIN32
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Options marked POSIX exist only there; a Windows run refuses them (the
// tests that need them are skipped on Windows, with the reason).
struct RunOptions {
    std::string cwd;                    // where the tool runs
    std::string stdin_file;             // standard input from this file,
    std::uint64_t stdin_offset = 0;     // already read this far (`{ read -r line; tool -; } < file`)
    std::vector<std::uint8_t> stdin_pipe;  // or these bytes through a pipe
    bool use_stdin_pipe = false;
    bool stdin_nonblocking = false;     // POSIX: the pipe's reading end is O_NONBLOCK, as some launchers hand it over
    std::vector<std::size_t> stdin_pauses;  // POSIX: the writer stops for a moment after these many bytes
    long long file_size_limit = -1;     // POSIX: RLIMIT_FSIZE
    bool ignore_sigxfsz = true;         // POSIX: as a shell might; the tool must cope either way
    bool remove_cwd_first = false;      // POSIX: the working directory is deleted under the tool
    bool close_stdout = false;          // POSIX: started with standard output closed
    std::string stdout_file;            // standard output to this file (/dev/full, say)
    bool stdout_pipe = false;           // standard output into a pipe the test closes (close_stdout_pipe)
    std::vector<std::string> env;       // extra NAME=VALUE settings
    bool own_console = false;           // Windows: a console of its own (no window), for interrupt_program()
    bool as_nobody = false;             // POSIX: run as the user nobody, whom permission bits stop (root they do not)
    // Standard error into standard output's file, as `2>&1` does: RunResult
    // then holds both streams in `out`, in the order they were written, and
    // `err` is empty. What a user sees on one terminal.
    bool join_streams = false;
};

inline RunOptions in_dir(const std::string& dir) {
    RunOptions o;
    o.cwd = dir;
    return o;
}

// On Windows the tools write text with CR LF line ends; out and err hold
// it with LF alone, so one expected transcript serves both systems.
struct RunResult {
    int exit_status = -1;  // -1 if killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Sanitizers are told to exit with 86 (ASan) and 87 (UBSan), so that a
// report never looks like the tool's own status 1.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options);

// The same, in two halves, for tests that act on a run while it works.
struct Started {
    int pid = -1;
    std::intptr_t process = -1;  // Windows: the process handle
    std::intptr_t out_fd = -1;   // where standard output and error are captured
    std::intptr_t err_fd = -1;
    std::intptr_t stdout_pipe_read = -1;  // with RunOptions::stdout_pipe
};
Started start_program(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options);
RunResult wait_program(const std::string& exe, Started started);
// Ctrl+C: SIGINT on POSIX; on Windows the console's event, for a run
// started with its own console.
void interrupt_program(const Started& started);
// The reader of a run's standard output goes away (`| head -3` ending).
void close_stdout_pipe(Started& started);
// Whether a started run has not ended yet (it is not waited for).
bool still_running(const Started& started);

// A point where a test build of the tools can be held (see test_hooks.h):
// hold() makes the run wait there, wait_reached() returns once it does,
// release() lets it go on.
class HoldPoint {
public:
    HoldPoint(const TempDir& dir, const std::string& point);
    std::string env() const { return "TOPMAP_TEST_HOLD=" + point_ + ":" + file_; }
    bool wait_reached(int timeout_ms = 20000) const;
    void release() const;

private:
    std::string point_, file_;
};

// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
bool file_exists(const std::string& path);
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

}  // namespace testing_support
