#include "output_files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/test_hooks.h"

bool replace_without_exchange = false;

namespace {

// Links are followed at most this many times, as the kernel does for paths.
constexpr int MAX_LINK_HOPS = 40;
// Tries at a fresh temporary name before giving up; a clash is already rare.
constexpr int MAX_NAME_TRIES = 100;
// Temporary names end in this many hex digits, then TEMP_SUFFIX.
constexpr std::size_t TEMP_HEX_DIGITS = 12;
constexpr const char* TEMP_SUFFIX = ".tmp";

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// ---- Signals ---------------------------------------------------------------

// The files whose temporary names a signal must remove. Their strings only
// change while the signals are blocked, so the handler never sees one half
// written.
constexpr int MAX_TRACKED = 8;
PendingFile* volatile tracked[MAX_TRACKED];

void track(PendingFile* f) {
    for (auto& slot : tracked) {
        if (slot == nullptr || slot == f) {
            slot = f;
            return;
        }
    }
}

void untrack(PendingFile* f) {
    for (auto& slot : tracked) {
        if (slot == f) slot = nullptr;
    }
}

extern "C" void remove_and_die(int sig) {
    const int saved = errno;
    for (PendingFile* f : tracked) {
        if (f == nullptr) continue;
        if (!f->temp_path.empty()) unlink(f->temp_path.c_str());
        if (!f->backup_path.empty()) unlink(f->backup_path.c_str());
    }
    // Die of the signal itself, so the parent sees what ended the run.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

// Holds the cleanup signals back for its lifetime; they act afterwards.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// ---- Names -----------------------------------------------------------------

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

// Temporary and backup names: hidden, named after the file they stand in
// for, so that a left-over one is easy to recognise.
std::string temp_prefix(const std::string& final_path) {
    return directory_of(final_path) + "/." + base_of(final_path) + ".";
}

bool is_temp_name_for(const char* entry, const std::string& base) {
    const std::string name = entry;
    const std::size_t head = 1 + base.size() + 1;
    const std::size_t tail = std::char_traits<char>::length(TEMP_SUFFIX);
    if (name.size() != head + TEMP_HEX_DIGITS + tail) return false;
    if (name.compare(0, head, "." + base + ".") != 0) return false;
    if (name.compare(head + TEMP_HEX_DIGITS, tail, TEMP_SUFFIX) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head),
                       name.begin() + static_cast<std::ptrdiff_t>(head + TEMP_HEX_DIGITS),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::uint64_t name_entropy() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    }
    return value ^ static_cast<std::uint64_t>(getpid());
}

// Calls `make(candidate)` with fresh temporary names beside `final_path`
// until one is free; `make` returns 0 on success or the errno of a failure.
template <typename Make>
bool with_fresh_name(const std::string& final_path, std::string& chosen, Make make) {
    const std::string prefix = temp_prefix(final_path);
    std::uint64_t entropy = name_entropy();
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%0*llx%s", static_cast<int>(TEMP_HEX_DIGITS),
                      static_cast<unsigned long long>(entropy >> 16), TEMP_SUFFIX);
        const std::string candidate = prefix + suffix;
        const int err = make(candidate);
        if (err == 0) {
            chosen = candidate;
            return true;
        }
        if (err != EEXIST) {
            errno = err;
            return false;
        }
        entropy = entropy * 6364136223846793005ull + 1442695040888963407ull;
    }
    errno = EEXIST;
    return false;
}

// ---- Resolving -------------------------------------------------------------

// The kernel's rule for links in shared directories (fs.protected_symlinks),
// applied whatever the system setting: in a sticky, world-writable directory
// a link is followed only if the running user or the directory's owner owns
// it, so nobody can point a name that another user will write at a file of
// that user's.
bool may_follow(const std::string& link_path, const struct stat& link) {
    struct stat dir;
    if (stat(directory_of(link_path).c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

// Follows symbolic links from `f.name` to the file that really gets
// replaced. The kernel would follow them for us when opening, but not to a
// link's missing target, which a first run must create.
bool resolve(PendingFile& f) {
    std::string path = f.name;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            f.final_path = path;  // a new file, or a dangling link's target
            f.exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode)) {
                errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
                return false;
            }
            f.final_path = path;
            f.exists = true;
            f.owner = st.st_uid;
            f.group = st.st_gid;
            f.mode = st.st_mode & 07777;
            return true;
        }
        if (!may_follow(path, st)) {
            errno = EACCES;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : directory_of(path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// ---- Locking ---------------------------------------------------------------

struct DirectoryLock {
    int fd;
    std::uint64_t dev, ino;
};
std::vector<DirectoryLock> held_locks;

void remove_left_overs(int dir_fd, const std::vector<std::string>& bases) {
    const int scan_fd = dup(dir_fd);
    if (scan_fd < 0) return;
    DIR* dir = fdopendir(scan_fd);
    if (dir == nullptr) {
        close(scan_fd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* e = readdir(dir)) {
        for (const auto& base : bases) {
            if (is_temp_name_for(e->d_name, base)) stale.push_back(e->d_name);
        }
    }
    closedir(dir);
    for (const auto& name : stale) unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

namespace {

// Resolves `name` and opens the directory that will hold the file; returns
// that directory's descriptor, or -1 with the reason in resolve_error.
int locate(PendingFile& f, const char* name) {
    f.name = name;
    f.resolve_error = 0;
    if (!resolve(f)) {
        f.resolve_error = errno;
        return -1;
    }
    const int fd = open(directory_of(f.final_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        f.resolve_error = errno;
        if (fd >= 0) close(fd);
        return -1;
    }
    f.dir_dev = st.st_dev;
    f.dir_ino = st.st_ino;
    return fd;
}

}  // namespace

bool names_same_file(const char* a, const char* b) {
    PendingFile files[2];
    const char* const names[] = {a, b};
    for (int i = 0; i < 2; ++i) {
        const int fd = locate(files[i], names[i]);
        if (fd >= 0) close(fd);
    }
    return same_target(files[0], files[1]);
}

bool prepare_replacements(PendingFile* files, const char* const* names, std::size_t count) {
    std::vector<DirectoryLock> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = locate(files[i], names[i]);
        if (fd >= 0) wanted.push_back({fd, files[i].dir_dev, files[i].dir_ino});
    }
    std::sort(wanted.begin(), wanted.end(), [](const DirectoryLock& a, const DirectoryLock& b) {
        return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    });
    bool locked = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const DirectoryLock& d = wanted[i];
        if (i > 0 && d.dev == wanted[i - 1].dev && d.ino == wanted[i - 1].ino) {
            close(d.fd);
            continue;
        }
        if (locked) {
            int r;
            while ((r = flock(d.fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (r != 0) locked = false;
        }
        if (!locked) {
            const int saved = errno;
            close(d.fd);
            errno = saved;
            continue;
        }
        held_locks.push_back(d);
        std::vector<std::string> bases;
        for (std::size_t k = 0; k < count; ++k) {
            if (files[k].resolve_error == 0 && files[k].dir_dev == d.dev && files[k].dir_ino == d.ino) {
                bases.push_back(base_of(files[k].final_path));
            }
        }
        remove_left_overs(d.fd, bases);
    }
    return locked;
}

bool same_target(const PendingFile& a, const PendingFile& b) {
    return a.resolve_error == 0 && b.resolve_error == 0 && a.dir_dev == b.dir_dev && a.dir_ino == b.dir_ino &&
           base_of(a.final_path) == base_of(b.final_path);
}

void release_directory_locks() {
    for (const DirectoryLock& d : held_locks) close(d.fd);
    held_locks.clear();
}

namespace {

bool create_temporary(PendingFile& file) {
    SignalsHeld held;  // a signal now must not strand the new file
    int fd = -1;
    const bool made = with_fresh_name(file.final_path, file.temp_path, [&](const std::string& candidate) {
        // 0666 so the kernel applies the umask, as for any new file.
        fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd < 0 ? errno : 0;
    });
    if (!made) return false;
    file.fd = fd;
    file.committed = PendingFile::Committed::no;
    track(&file);
    if (file.exists) {
        // The owner first: changing it may clear set-id bits that the mode
        // then restores. Only root may give a file away; others keep going
        // as the new file's owner, as with any editor's save.
        if (fchown(fd, file.owner, file.group) != 0) {
            if (fchown(fd, static_cast<uid_t>(-1), file.group) != 0) {
                // Not even the group: the file is simply the user's own.
            }
        }
        if (fchmod(fd, file.mode) != 0) {
            const int saved = errno;
            discard_replacement(file);
            errno = saved;
            return false;
        }
    }
    return true;
}

}  // namespace

bool begin_replacement(PendingFile& file) {
    if (file.resolve_error != 0) {
        errno = file.resolve_error;
        return false;
    }
    if (!create_temporary(file)) return false;
    test_hold("created");
    return true;
}

bool finish_writing(PendingFile& file) {
    const File fd = file.fd;
    file.fd = NO_FILE;
    return close_file(fd);
}

namespace {

bool swap_unavailable(int err) { return err == EINVAL || err == ENOSYS; }

int rename_with(PendingFile& f, unsigned flags) {
    if (replace_without_exchange) {
        errno = EINVAL;
        return -1;
    }
    return renameat2(AT_FDCWD, f.temp_path.c_str(), AT_FDCWD, f.final_path.c_str(), flags);
}

// Without a swapping rename: keep the replaced file under a second name,
// so the commit can still be undone, then rename over it. A file system
// that refuses the second name makes the commit fail before the final name
// is touched.
bool overwrite_keeping_backup(PendingFile& f) {
    const bool kept = with_fresh_name(f.final_path, f.backup_path, [&](const std::string& candidate) {
        return link(f.final_path.c_str(), candidate.c_str()) == 0 ? 0 : errno;
    });
    if (!kept) return false;
    if (rename(f.temp_path.c_str(), f.final_path.c_str()) != 0) {
        const int saved = errno;
        unlink(f.backup_path.c_str());
        f.backup_path.clear();
        errno = saved;
        return false;
    }
    f.committed = PendingFile::Committed::overwritten;
    return true;
}

bool commit_one(PendingFile& f) {
    struct stat st;
    const bool exists = lstat(f.final_path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (!exists) {
        // Never clobber something that appeared since the check.
        if (rename_with(f, RENAME_NOREPLACE) == 0) {
            f.committed = PendingFile::Committed::created;
            return true;
        }
        if (!swap_unavailable(errno)) return false;
        // The directory is locked against other runs of ours; a plain
        // rename is the best left, and can be undone.
        if (rename(f.temp_path.c_str(), f.final_path.c_str()) != 0) return false;
        f.committed = PendingFile::Committed::created;
        return true;
    }
    // Swapping keeps the old content under the temporary name until the
    // whole set is in place, so a later failure can swap it back.
    if (rename_with(f, RENAME_EXCHANGE) == 0) {
        f.committed = PendingFile::Committed::exchanged;
        return true;
    }
    if (!swap_unavailable(errno)) return false;
    return overwrite_keeping_backup(f);
}

void undo_one(PendingFile& f) {
    switch (f.committed) {
        case PendingFile::Committed::exchanged:
            renameat2(AT_FDCWD, f.temp_path.c_str(), AT_FDCWD, f.final_path.c_str(), RENAME_EXCHANGE);
            break;
        case PendingFile::Committed::created:
            rename(f.final_path.c_str(), f.temp_path.c_str());
            break;
        case PendingFile::Committed::overwritten:
            // The backup takes the name back. Should even that fail, the
            // old content stays on disk under the backup name rather than
            // being removed with the temporary files.
            rename(f.backup_path.c_str(), f.final_path.c_str());
            f.backup_path.clear();
            break;
        case PendingFile::Committed::no:
            break;
    }
    f.committed = PendingFile::Committed::no;
}

}  // namespace

bool commit_replacements(PendingFile* files, std::size_t count, std::size_t* failed) {
    test_hold("commit");
    SignalsHeld held;  // the set is renamed whole, then a signal may act
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) test_hold("between-renames");
        if (!commit_one(files[i])) {
            const int saved = errno;
            if (failed != nullptr) *failed = i;
            while (i-- > 0) undo_one(files[i]);
            errno = saved;
            return false;
        }
    }
    // Everything is in place: drop the old contents that were kept.
    for (std::size_t i = 0; i < count; ++i) {
        PendingFile& f = files[i];
        if (f.committed == PendingFile::Committed::exchanged) unlink(f.temp_path.c_str());
        if (!f.backup_path.empty()) unlink(f.backup_path.c_str());
        f.temp_path.clear();
        f.backup_path.clear();
        f.committed = PendingFile::Committed::no;
        untrack(&f);
    }
    return true;
}

void discard_replacement(PendingFile& file) {
    SignalsHeld held;
    if (file.fd != NO_FILE) {
        close_file(file.fd);
        file.fd = NO_FILE;
    }
    if (!file.temp_path.empty()) {
        unlink(file.temp_path.c_str());
        file.temp_path.clear();
    }
    if (!file.backup_path.empty()) {
        unlink(file.backup_path.c_str());
        file.backup_path.clear();
    }
    untrack(&file);
}

void remove_temporary_files_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}
