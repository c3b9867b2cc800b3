// Starting the tools on POSIX systems: fork, then exec.
#include "run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    char buf[65536];
    // The descriptor shares its file offset with the child's copy, which its writes have moved to
    // the end, so reading has to start over from 0.
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    return text;
}

int anonymous_file() {
    char name[] = "/tmp/topmap-capture-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // With its name gone, the file lives only as long as a descriptor is open on it, and nothing
    // stays in /tmp even if the test dies.
    unlink(name);
    return fd;
}

// Adds to an existing option list instead of replacing it: "detect_leaks=0" becomes
// "detect_leaks=0:exitcode=86". The addition goes last, where it wins over an earlier setting of
// the same option.
void add_to_env(const char* name, const char* value) {
    const char* old = std::getenv(name);
    std::string merged = old && *old ? std::string(old) + ":" + value : value;
    setenv(name, merged.c_str(), 1);
}

}  // namespace

// Output goes to files, so a run that prints much never waits for the test to read it. With
// use_stdin_pipe, the call returns only after all the bytes are written or the run has stopped
// taking them. Between fork and exec, each failed check ends the child with a status from 121 to
// 127, which wait_program() hands on as the exit status.
Started start_program(const std::string& exe, const std::vector<std::string>& args, const RunOptions& o) {
    const int out_fd = anonymous_file();
    const int err_fd = anonymous_file();
    int pipe_fds[2] = {-1, -1};
    if (o.use_stdin_pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    int out_pipe[2] = {-1, -1};
    // O_CLOEXEC drops the child's spare copies at exec. If the tool kept a reading end itself, it
    // would never notice the test closing its own. The dup2 onto descriptor 1 does not carry the
    // flag over.
    if (o.stdout_pipe && pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(121);
        if (o.remove_cwd_first && rmdir(o.cwd.c_str()) != 0) _exit(122);
        int in_fd = -1;
        if (o.use_stdin_pipe) {
            in_fd = pipe_fds[0];
            // A writing end left open in the child would keep the tool from ever seeing the end of
            // its input.
            close(pipe_fds[1]);
        } else if (!o.stdin_file.empty()) {
            in_fd = open(o.stdin_file.c_str(), O_RDONLY);
            if (in_fd >= 0 && lseek(in_fd, static_cast<off_t>(o.stdin_offset), SEEK_SET) < 0) _exit(124);
        } else {
            in_fd = open("/dev/null", O_RDONLY);
        }
        if (in_fd < 0) _exit(123);
        dup2(in_fd, 0);
        // The flag belongs to the reading end alone; the parent's writes still block when the pipe
        // is full.
        if (o.stdin_nonblocking) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        dup2(out_fd, 1);
        // When joined, descriptors 1 and 2 share one file offset, so each write lands after the
        // last one, whichever stream it came from.
        dup2(o.join_streams ? out_fd : err_fd, 2);
        if (!o.stdout_file.empty()) {
            const int fd = open(o.stdout_file.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
        }
        if (o.stdout_pipe) dup2(out_pipe[1], 1);
        if (o.close_stdout) close(1);
        // Ignored signals stay ignored across exec: start from the defaults.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
        signal(SIGXFSZ, o.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
        if (o.file_size_limit >= 0) {
            rlimit lim{rlim_t(o.file_size_limit), rlim_t(o.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(124);
        }
        // putenv keeps the pointer itself; the strings in o.env outlive it here, as exec copies
        // the environment.
        for (const auto& e : o.env) putenv(const_cast<char*>(e.c_str()));
        if (o.as_nobody) {
            const passwd* pw = getpwnam("nobody");
            const uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
            const gid_t gid = pw != nullptr ? pw->pw_gid : 65534;
            // The user changes last: once root is given up, the groups could no longer be changed.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        }
        add_to_env("ASAN_OPTIONS", "exitcode=86");
        add_to_env("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87");
        execv(exe.c_str(), argv.data());
        _exit(127);
    }

    if (o.use_stdin_pipe) {
        close(pipe_fds[0]);
        // The tool may stop reading early (a bad header); that is not an error here.
        auto* old = signal(SIGPIPE, SIG_IGN);
        std::size_t done = 0;
        std::vector<std::size_t> stops = o.stdin_pauses;
        // The loop walks the stops in rising order. With 10 bytes and a stop at 3, it writes bytes
        // 0 to 2, sleeps 200 ms, then writes 3 to 9. A stop at or past the end causes no pause.
        std::sort(stops.begin(), stops.end());
        auto next_stop = stops.begin();
        while (done < o.stdin_pipe.size()) {
            // Long enough for the tool to find the pipe empty.
            if (next_stop != stops.end() && *next_stop <= done) {
                usleep(200 * 1000);
                ++next_stop;
                continue;
            }
            const std::size_t until = next_stop != stops.end() ? std::min(*next_stop, o.stdin_pipe.size()) : o.stdin_pipe.size();
            const ssize_t n = write(pipe_fds[1], o.stdin_pipe.data() + done, until - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(pipe_fds[1]);
        signal(SIGPIPE, old);
    }

    if (o.stdout_pipe) close(out_pipe[1]);
    return {pid, -1, out_fd, err_fd, out_pipe[0]};
}

void close_stdout_pipe(Started& started) {
    if (started.stdout_pipe_read >= 0) close(static_cast<int>(started.stdout_pipe_read));
    // Makes a second call do nothing, as when the test has closed the pipe before wait_program()
    // does so again.
    started.stdout_pipe_read = -1;
}

RunResult wait_program(const std::string& exe, Started started) {
    const int out_fd = static_cast<int>(started.out_fd), err_fd = static_cast<int>(started.err_fd);
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_stdout_pipe(started);
    RunResult r;
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    if (r.exit_status == 86 || r.exit_status == 87 || (r.signal != 0 && r.signal != SIGINT && r.signal != SIGTERM &&
                                                      r.signal != SIGHUP && r.signal != SIGPIPE && r.signal != SIGKILL)) {
        // A sanitizer report or a crash: show it, the status alone says little.
        std::fprintf(stderr, "%s exited with %d (signal %d):\n%s\n", exe.c_str(), r.exit_status, r.signal, r.err.c_str());
    }
    return r;
}

void interrupt_program(const Started& started) { kill(started.pid, SIGINT); }

bool still_running(const Started& started) {
    // Zeroed because waitid also returns 0 when the run has not ended; si_pid still being 0 is
    // what tells the two apart.
    siginfo_t info{};
    // WNOWAIT: the run stays there for wait_program() to collect.
    return waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const RunOptions& o) {
    return wait_program(exe, start_program(exe, args, o));
}

}  // namespace testing_support
