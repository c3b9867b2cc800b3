#include "output_files/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// Links are followed at most this many times, as the kernel does for paths.
constexpr int MAX_LINK_HOPS = 40;
// Tries at a fresh temporary name before giving up; a clash is already rare.
constexpr int MAX_NAME_TRIES = 100;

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

// Follows symbolic links from `name` to the file that really gets replaced.
// Sets `exists` and, for an existing file, `mode`.
bool resolve_final_path(const char* name, std::string& path, bool& exists, mode_t& mode) {
    path = name;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            exists = false;  // a new file, or a dangling link's target
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode)) {
                errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
                return false;
            }
            exists = true;
            mode = st.st_mode & 07777;
            return true;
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

std::uint64_t name_entropy() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    }
    return value ^ static_cast<std::uint64_t>(getpid());
}

}  // namespace

bool begin_replacement(const char* name, PendingFile& file) {
    bool exists = false;
    mode_t mode = 0;
    if (!resolve_final_path(name, file.final_path, exists, mode)) return false;

    // Hidden, and named after the file it replaces, so a left-over one (after
    // a crash) is easy to recognise.
    const std::string prefix = directory_of(file.final_path) + "/." + base_of(file.final_path) + ".";
    std::uint64_t entropy = name_entropy();
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt, entropy = entropy * 6364136223846793005ull + 1442695040888963407ull) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%012llx.tmp",
                      static_cast<unsigned long long>(entropy >> 16));
        const std::string candidate = prefix + suffix;
        // 0666 so the kernel applies the umask, as for any new file.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        file.fd = fd;
        file.temp_path = candidate;
        file.committed = PendingFile::Committed::no;
        if (exists && fchmod(fd, mode) != 0) {
            const int saved = errno;
            discard_replacement(file);
            errno = saved;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

bool finish_writing(PendingFile& file) {
    const int fd = file.fd;
    file.fd = -1;
    return close(fd) == 0;
}

namespace {

bool commit_one(PendingFile& f) {
    struct stat st;
    const bool exists = lstat(f.final_path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (!exists) {
        // Never clobber something that appeared since the check.
        if (renameat2(AT_FDCWD, f.temp_path.c_str(), AT_FDCWD, f.final_path.c_str(), RENAME_NOREPLACE) == 0) {
            f.committed = PendingFile::Committed::created;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
    } else {
        // Swapping keeps the old content under the temporary name until the
        // whole set is in place, so a later failure can swap it back.
        if (renameat2(AT_FDCWD, f.temp_path.c_str(), AT_FDCWD, f.final_path.c_str(), RENAME_EXCHANGE) == 0) {
            f.committed = PendingFile::Committed::exchanged;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return false;
    }
    // A file system without these rename flags: a plain rename, which can
    // still be undone for a new file but not for a replaced one.
    if (rename(f.temp_path.c_str(), f.final_path.c_str()) != 0) return false;
    f.committed = exists ? PendingFile::Committed::overwritten : PendingFile::Committed::created;
    return true;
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
            // The old content is gone; leave the new, complete file.
            f.temp_path.clear();
            break;
        case PendingFile::Committed::no:
            break;
    }
    f.committed = PendingFile::Committed::no;
}

}  // namespace

bool commit_replacements(PendingFile* files, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!commit_one(files[i])) {
            const int saved = errno;
            while (i-- > 0) undo_one(files[i]);
            errno = saved;
            return false;
        }
    }
    // Everything is in place: drop the old contents that the swaps kept.
    for (std::size_t i = 0; i < count; ++i) {
        if (files[i].committed == PendingFile::Committed::exchanged) unlink(files[i].temp_path.c_str());
        files[i].temp_path.clear();
        files[i].committed = PendingFile::Committed::no;
    }
    return true;
}

void discard_replacement(PendingFile& file) {
    if (file.fd >= 0) {
        close(file.fd);
        file.fd = -1;
    }
    if (!file.temp_path.empty()) {
        unlink(file.temp_path.c_str());
        file.temp_path.clear();
    }
}
