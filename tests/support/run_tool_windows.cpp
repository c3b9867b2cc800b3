// Starting the tools on Windows: CreateProcessW, with standard output and
// error captured in files and the command line quoted the way the tools'
// CommandLineToArgvW takes it apart again.
#include "run_tool.h"

#include "common/utf16.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testing_support {

using topmap::widen;

namespace {

// Quotes one argument for CommandLineToArgvW: backslashes count only
// before a quote, where they are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE capture_file() {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cap", 0, name);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a capture file");
    return h;
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    return h;
}

std::string slurp(HANDLE h) {
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    std::string text;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(h);
    return text;
}

// Text from the tools ends its lines in CR LF here; only those pairs change.
std::string without_carriage_returns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Extra NAME=VALUE settings go into this process's environment for the
// moment of the start, which the child inherits.
class EnvironmentFor {
public:
    explicit EnvironmentFor(const std::vector<std::string>& settings) {
        for (const auto& s : settings) {
            const auto eq = s.find('=');
            const std::wstring name = widen(s.substr(0, eq));
            wchar_t old[32768];
            const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 32768);
            saved_.push_back({name, n > 0 ? std::wstring(old, n) : std::wstring(), n > 0});
            SetEnvironmentVariableW(name.c_str(), widen(s.substr(eq + 1)).c_str());
        }
    }
    ~EnvironmentFor() {
        for (const auto& s : saved_) SetEnvironmentVariableW(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

private:
    struct Saved {
        std::wstring name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace

Started start_program(const std::string& exe, const std::vector<std::string>& args, const RunOptions& o) {
    if (o.file_size_limit >= 0 || o.remove_cwd_first || o.close_stdout || o.as_nobody) {
        throw std::logic_error("a POSIX-only run option was asked for on Windows");
    }
    std::wstring line;
    append_quoted(line, widen(exe));
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }

    HANDLE out = capture_file();
    HANDLE err = capture_file();
    HANDLE in = INVALID_HANDLE_VALUE, pipe_write = INVALID_HANDLE_VALUE;
    if (o.use_stdin_pipe) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&in, &pipe_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(pipe_write, HANDLE_FLAG_INHERIT, 0);
    } else {
        in = inheritable(o.stdin_file.empty() ? "NUL" : o.stdin_file, GENERIC_READ, OPEN_EXISTING);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(o.stdin_offset);
        if (o.stdin_offset != 0 && !SetFilePointerEx(in, at, nullptr, FILE_BEGIN)) throw std::runtime_error("cannot seek");
    }
    HANDLE stdout_target = out;
    if (!o.stdout_file.empty()) stdout_target = inheritable(o.stdout_file, GENERIC_WRITE, OPEN_EXISTING);
    HANDLE stdout_read = INVALID_HANDLE_VALUE;
    if (o.stdout_pipe) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&stdout_read, &stdout_target, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(stdout_read, HANDLE_FLAG_INHERIT, 0);
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = stdout_target;
    si.hStdError = o.join_streams ? stdout_target : err;
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = widen(o.cwd);
    BOOL started;
    {
        EnvironmentFor env(o.env);
        // A console without a window: a windowed one brings up a desktop
        // process (under wine) that keeps the test's output pipe open long
        // after the test, and ctest waits for it.
        const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (o.own_console ? CREATE_NO_WINDOW : 0);
        started = CreateProcessW(widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    }
    CloseHandle(in);
    if (stdout_target != out) CloseHandle(stdout_target);
    if (!started) throw std::runtime_error("CreateProcessW failed for " + exe);
    CloseHandle(pi.hThread);

    if (o.use_stdin_pipe) {
        // The tool may stop reading early (a bad header); that is not an
        // error here.
        std::size_t done = 0;
        while (done < o.stdin_pipe.size()) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(o.stdin_pipe.size() - done, 1 << 20));
            if (!WriteFile(pipe_write, o.stdin_pipe.data() + done, want, &n, nullptr) || n == 0) break;
            done += n;
        }
        CloseHandle(pipe_write);
    }
    Started s;
    s.pid = static_cast<int>(pi.dwProcessId);
    s.process = reinterpret_cast<std::intptr_t>(pi.hProcess);
    s.out_fd = reinterpret_cast<std::intptr_t>(out);
    s.err_fd = reinterpret_cast<std::intptr_t>(err);
    if (o.stdout_pipe) s.stdout_pipe_read = reinterpret_cast<std::intptr_t>(stdout_read);
    return s;
}

void close_stdout_pipe(Started& started) {
    if (started.stdout_pipe_read != -1) CloseHandle(reinterpret_cast<HANDLE>(started.stdout_pipe_read));
    started.stdout_pipe_read = -1;
}

RunResult wait_program(const std::string& exe, Started started) {
    HANDLE process = reinterpret_cast<HANDLE>(started.process);
    WaitForSingleObject(process, INFINITE);
    close_stdout_pipe(started);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    RunResult r;
    r.exit_status = static_cast<int>(code);
    r.out = without_carriage_returns(slurp(reinterpret_cast<HANDLE>(started.out_fd)));
    r.err = without_carriage_returns(slurp(reinterpret_cast<HANDLE>(started.err_fd)));
    if (code > 2) std::fprintf(stderr, "%s exited with %lu:\n%s\n", exe.c_str(), code, r.err.c_str());
    return r;
}

namespace {

// The test joins the run's console to send it Ctrl+C, and so gets the event
// too. A handler that takes it keeps the test alive; ignoring Ctrl+C
// instead would pass the ignoring on to every later run.
BOOL WINAPI take_interrupt(DWORD) { return TRUE; }

}  // namespace

void interrupt_program(const Started& started) {
    static const bool handler_set = SetConsoleCtrlHandler(take_interrupt, TRUE);
    (void)handler_set;
    FreeConsole();
    if (!AttachConsole(static_cast<DWORD>(started.pid))) throw std::runtime_error("cannot join the run's console");
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
}

bool still_running(const Started& started) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(started.process), 0) == WAIT_TIMEOUT;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const RunOptions& o) {
    return wait_program(exe, start_program(exe, args, o));
}

}  // namespace testing_support
