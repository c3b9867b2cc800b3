// The operating-system seam for Linux and other POSIX systems.
#include "common/platform.h"
#include "common/test_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace topmap {

namespace {

int fd_of(File file) { return static_cast<int>(file); }

bool fail_closing(int fd, int err) {
    if (fd >= 0) close(fd);
    errno = err;
    return false;
}

}  // namespace

// ---- The process -----------------------------------------------------------

namespace {

bool stdout_closed_at_start = false;

}  // namespace

void keep_standard_streams_open() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            if (fd == STDOUT_FILENO) stdout_closed_at_start = true;
            if (open("/dev/null", O_RDWR) != fd) std::abort();
        }
    }
    // A reader that goes away makes the next write fail with EPIPE, which
    // the run reports like any failed write, as on Windows; SIGPIPE would
    // end it without a word.
    signal(SIGPIPE, SIG_IGN);
}

bool standard_output_was_closed() { return stdout_closed_at_start; }

int standard_output_error(int err) { return err == EPIPE ? OUTPUT_PIPE_CLOSED : err; }

void let_oversized_writes_fail() { signal(SIGXFSZ, SIG_IGN); }

// Arguments arrive as the bytes typed, UTF-8 on any current system.
void use_utf8_arguments(int&, char**&) {}

// A terminal outlives the programs started in it.
void pause_at_exit_in_own_console() {}

// A terminal program here is always started from a terminal, a script or
// another program: none of them closes a window under it. A test build
// takes the test flag, so that the run's side of it is tested here too.
bool started_in_own_console() { return test_flag("own-console"); }

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool read_console_line(std::string& line) {
    line.clear();
    char c;
    ssize_t n;
    while ((n = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return n == 1 || !line.empty();
}

const char* error_text(int err) {
    const char* own = own_reason_text(err);
    return own != nullptr ? own : std::strerror(err);
}

// ---- Files -----------------------------------------------------------------

File open_for_reading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

File open_regular_for_reading(const char* path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NO_FILE;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail_closing(fd, errno);
        return NO_FILE;
    }
    if (!S_ISREG(st.st_mode)) {
        fail_closing(fd, S_ISDIR(st.st_mode) ? EISDIR : NOT_A_REGULAR_FILE);
        return NO_FILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

File open_standard_input() { return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0); }

bool file_info(File file, FileInfo& info) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return false;
    info.directory = S_ISDIR(st.st_mode);
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::uint64_t read_position(File file) {
    const off_t at = lseek(fd_of(file), 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

bool close_file(File file) { return close(fd_of(file)) == 0; }

namespace {

// A pipe handed over non-blocking (some launchers do that) answers EAGAIN
// while its writer pauses: a reason to wait for more, not an error. False
// when it is an error after all (errno then says which).
bool waited_for_input(int fd) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

std::size_t read_fully(File file, void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd_of(file), p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && !waited_for_input(fd_of(file)))) {
            break;
        }
    }
    return done;
}

std::size_t read_fully_at(File file, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd_of(file), p + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

bool read_pieces(File file, Piece* pieces, int count) {
    static_assert(sizeof(Piece) == sizeof(iovec) && offsetof(Piece, data) == offsetof(iovec, iov_base) &&
                      offsetof(Piece, size) == offsetof(iovec, iov_len),
                  "a Piece is laid out as an iovec");
    auto* iov = reinterpret_cast<iovec*>(pieces);
    while (count > 0) {
        const int batch = std::min(count, IOV_MAX);
        ssize_t n = readv(fd_of(file), iov, batch);
        if (n < 0 && (errno == EINTR || waited_for_input(fd_of(file)))) continue;
        if (n <= 0) return false;
        // Skip the buffers this call filled and trim the one it stopped in.
        while (count > 0 && static_cast<std::size_t>(n) >= iov->iov_len) {
            n -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --count;
        }
        if (n > 0) {
            iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + n;
            iov->iov_len -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

bool write_fully(File file, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_of(file), p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool set_file_size(File file, std::uint64_t size) { return ftruncate(fd_of(file), static_cast<off_t>(size)) == 0; }

// ---- Mappings --------------------------------------------------------------

bool map_for_reading(File file, std::uint64_t offset, std::size_t length, FileMapping& mapping) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t start = offset / page * page;
    const std::size_t skip = static_cast<std::size_t>(offset - start);
    void* base = mmap(nullptr, skip + length, PROT_READ, MAP_PRIVATE, fd_of(file), static_cast<off_t>(start));
    if (base == MAP_FAILED) return false;
    mapping = {base, skip + length, skip};
    return true;
}

bool mapped_in_large_pages(const FileMapping& mapping) {
    // Touch one byte, then ask how the touched page was mapped.
    const volatile unsigned char* first = mapping.data();
    (void)*first;
    const int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[4096];
    const std::size_t n = read_fully(fd, text, sizeof text - 1);
    close(fd);
    text[n] = '\0';
    const char* field = std::strstr(text, "FilePmdMapped:");
    return field == nullptr || std::strtoul(field + std::strlen("FilePmdMapped:"), nullptr, 10) > 0;
}

void populate(const FileMapping& mapping) {
#ifdef MADV_POPULATE_READ
    madvise(mapping.base, mapping.length, MADV_POPULATE_READ);
#else
    (void)mapping;  // the pages then come in as they are read
#endif
}

void unmap(FileMapping& mapping) {
    if (mapping.base != nullptr) munmap(mapping.base, mapping.length);
    mapping = {};
}

namespace {

sigjmp_buf mapping_gone;
extern "C" void on_sigbus(int) { siglongjmp(mapping_gone, 1); }

}  // namespace

bool run_guarded(void (*work)(void*), void* context) {
    struct sigaction guard {}, previous {};
    guard.sa_handler = on_sigbus;
    sigemptyset(&guard.sa_mask);
    // The signal mask is saved, so SIGBUS is not left blocked after a jump.
    if (sigsetjmp(mapping_gone, 1) != 0) {
        sigaction(SIGBUS, &previous, nullptr);
        return false;
    }
    sigaction(SIGBUS, &guard, &previous);
    work(context);
    sigaction(SIGBUS, &previous, nullptr);
    return true;
}

// ---- Memory pages ----------------------------------------------------------

namespace {

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* allocate_pages(std::size_t size, std::size_t alignment) {
    const std::size_t length = round_up(size, alignment);
    // Over-allocate by one alignment unit, then trim both ends so the block
    // starts on a boundary; anonymous mappings are already zero.
    const std::size_t span = length + alignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up(base, alignment);
    if (start > base) munmap(raw, start - base);
    const std::uintptr_t tail = start + length;
    const std::uintptr_t end = base + span;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    // Only advice: without transparent huge pages the block still works.
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void release_pages(void* block, std::size_t size, std::size_t alignment) { munmap(block, round_up(size, alignment)); }

void* allocate_populated_pages(std::size_t size) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

// ---- Replacing files -------------------------------------------------------

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_name_in_a_directory(const std::string& a, const std::string& b) { return a == b; }

std::string path_in_directory(const std::string& directory, const std::string& name) {
    return directory + (!directory.empty() && directory.back() == '/' ? "" : "/") + name;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return path == "." ? std::string(cwd) : path_in_directory(cwd, path);
}

namespace {

// Links are followed at most this many times, as the kernel does for paths.
constexpr int MAX_LINK_HOPS = 40;

// The kernel's rule for links in shared directories (fs.protected_symlinks),
// applied whatever the system setting: in a sticky, world-writable directory
// a link is followed only if the running user or the directory's owner owns
// it, so nobody can point a name that another user will write at a file of
// that user's. `dir` is the directory holding the link.
bool may_follow(int dir, const struct stat& link) {
    struct stat st;
    if (fstat(dir, &st) != 0) return false;
    const bool shared = (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == st.st_uid;
}

// Puts the components of `path` on `todo` so that the first comes off
// the back first; empty ones (from "//") are dropped.
void push_components(std::vector<std::string>& todo, const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

int open_directory_at(int at, const char* name) {
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

// The path is walked one component at a time from a directory descriptor,
// as the kernel would walk it, so that every link on the way (not only the
// last) meets the rule for shared directories, and the walk ends holding
// the directory itself: what is checked is what is written to. The kernel
// would not follow a link to a missing target, which a first run creates.
bool resolve_target(const std::string& name, Directory& dir, std::string& base, bool& exists, KeptAttributes& kept) {
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    std::vector<std::string> todo;
    push_components(todo, name);
    if (todo.empty()) {
        errno = EISDIR;  // "/"
        return false;
    }
    int at = open(name[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return false;
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        const bool last = todo.empty();
        struct stat st;
        if (fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last) return fail_closing(at, errno);
            exists = false;  // a new file, or a dangling link's target
            base = part;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > MAX_LINK_HOPS) return fail_closing(at, ELOOP);
            if (!may_follow(at, st)) return fail_closing(at, EACCES);
            char target[PATH_MAX];
            const ssize_t n = readlinkat(at, part.c_str(), target, sizeof target - 1);
            if (n < 0) return fail_closing(at, errno);
            target[n] = '\0';
            if (target[0] == '/') {
                close(at);
                at = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (at < 0) return false;
            }
            const std::size_t before = todo.size();
            push_components(todo, target);
            if (todo.size() == before && last) return fail_closing(at, EISDIR);  // a link to "/"
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) return fail_closing(at, ENOTDIR);
            // No link can have taken the directory's place since: one would
            // not be followed here.
            const int next = open_directory_at(at, part.c_str());
            const int err = errno;
            close(at);
            if (next < 0) return fail_closing(-1, err);
            at = next;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return fail_closing(at, EISDIR);
        if (!S_ISREG(st.st_mode)) return fail_closing(at, NOT_A_REGULAR_FILE);
        exists = true;
        kept = {st.st_uid, st.st_gid, static_cast<std::uint32_t>(st.st_mode & 07777)};
        base = part;
    }
    struct stat here;
    if (fstat(at, &here) != 0) return fail_closing(at, errno);
    dir = {at, NO_FILE, static_cast<std::uint64_t>(here.st_dev), static_cast<std::uint64_t>(here.st_ino), ""};
    return true;
}

bool entry_kind(const Directory& dir, const std::string& name, EntryKind& kind) {
    struct stat st;
    if (fstatat(fd_of(dir.handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        kind = EntryKind::missing;
        return true;
    }
    kind = S_ISREG(st.st_mode)   ? EntryKind::regular
           : S_ISLNK(st.st_mode) ? EntryKind::link
           : S_ISDIR(st.st_mode) ? EntryKind::directory
                                 : EntryKind::other;
    return true;
}

bool reopen_directory(const Directory& from, Directory& to) {
    // A descriptor of its own: a lock belongs to one open directory.
    const int fd = openat(fd_of(from.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    to = {fd, NO_FILE, from.volume, from.index, from.path};
    return true;
}

// A lock on the directory itself: nothing is added to it, and the kernel
// drops the lock when a killed run's descriptor goes.
bool lock_directory(Directory& dir) {
    int r;
    while ((r = flock(fd_of(dir.handle), LOCK_EX)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

void close_directory(Directory& dir) {
    if (dir.handle != NO_FILE) close(fd_of(dir.handle));
    dir.handle = NO_FILE;
}

std::vector<std::string> names_in_directory(const Directory& dir) {
    std::vector<std::string> names;
    const int fd = openat(fd_of(dir.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return names;
    }
    while (const dirent* e = readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

// 0666 so the kernel applies the umask, as for any new file.
File create_new_file(const Directory& dir, const std::string& name) {
    return openat(fd_of(dir.handle), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool keep_attributes(File file, const KeptAttributes& kept) {
    // The owner first: changing it may clear set-id bits that the mode then
    // restores. Only root may give a file away; others keep going as the
    // new file's owner, as with any editor's save.
    if (fchown(fd_of(file), kept.owner, kept.group) != 0) {
        if (fchown(fd_of(file), static_cast<uid_t>(-1), kept.group) != 0) {
            // Not even the group: the file is simply the user's own.
        }
    }
    return fchmod(fd_of(file), static_cast<mode_t>(kept.mode)) == 0;
}

bool remove_file(const Directory& dir, const std::string& name) { return unlinkat(fd_of(dir.handle), name.c_str(), 0) == 0; }

namespace {

bool renamed(const Directory& dir, const std::string& from, const std::string& to, unsigned flags) {
    const int fd = fd_of(dir.handle);
    if (renameat2(fd, from.c_str(), fd, to.c_str(), flags) == 0) return true;
    // File systems without these renames say EINVAL, old kernels ENOSYS.
    if (errno == EINVAL) errno = ENOSYS;
    return false;
}

bool plain_rename(const Directory& dir, const std::string& from, const std::string& to) {
    return renameat(fd_of(dir.handle), from.c_str(), fd_of(dir.handle), to.c_str()) == 0;
}

}  // namespace

bool rename_to_new_name(const Directory& dir, const std::string& from, const std::string& to) {
    if (renamed(dir, from, to, RENAME_NOREPLACE)) return true;
    if (errno != ENOSYS) return false;
    // The directory is locked against other runs of ours; a plain rename
    // is the best left, and can be undone.
    return plain_rename(dir, from, to);
}

bool exchange_names(const Directory& dir, const std::string& from, const std::string& to) {
    return renamed(dir, from, to, RENAME_EXCHANGE);
}

bool rename_over(const Directory& dir, const std::string& from, const std::string& to) { return plain_rename(dir, from, to); }

// The backup is a second link to the replaced file; a file system that
// refuses links refuses this before anything changed.
bool replace_keeping_backup(const Directory& dir, const std::string& replacement, const std::string& target,
                            const std::string& backup) {
    const int fd = fd_of(dir.handle);
    if (linkat(fd, target.c_str(), fd, backup.c_str(), 0) != 0) return false;
    if (!plain_rename(dir, replacement, target)) {
        const int saved = errno;
        unlinkat(fd, backup.c_str(), 0);
        errno = saved;
        return false;
    }
    return true;
}

std::uint64_t random_bits() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    }
    return value ^ static_cast<std::uint64_t>(getpid());
}

// ---- Interrupts ------------------------------------------------------------

namespace {

const int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void (*interrupt_cleanup)() = nullptr;

extern "C" void clean_up_and_die(int sig) {
    const int saved = errno;
    if (interrupt_cleanup != nullptr) interrupt_cleanup();
    // Die of the signal itself, so the parent sees what ended the run.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

int hold_depth = 0;
sigset_t mask_before_hold;

}  // namespace

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = clean_up_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : INTERRUPT_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (int sig : INTERRUPT_SIGNALS) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

void hold_interrupts() {
    if (hold_depth++ > 0) return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : INTERRUPT_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_interrupts() {
    if (--hold_depth > 0) return;
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

}  // namespace topmap
