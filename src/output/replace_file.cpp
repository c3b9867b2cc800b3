#include "output/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/test_hooks.h"

using topmap::test_hold;

bool replace_without_exchange = false;

namespace {

// Tries at a fresh temporary name before giving up; a clash is already rare.
constexpr int MAX_NAME_TRIES = 100;
// Temporary names end in this many hex digits, then TEMP_SUFFIX.
constexpr std::size_t TEMP_HEX_DIGITS = 12;
constexpr const char* TEMP_SUFFIX = ".tmp";

// ---- Interrupts ------------------------------------------------------------

// The files whose temporary names an interrupt must remove. Their strings
// only change while interrupts are held, so the cleanup never sees one half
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

void remove_tracked_files() {
    for (PendingFile* f : tracked) {
        if (f == nullptr) continue;
        if (!f->temp_path.empty()) remove_file(f->temp_path);
        if (!f->backup_path.empty()) remove_file(f->backup_path);
    }
}

// Holds interrupts back for its lifetime; they act afterwards.
class InterruptsHeld {
public:
    InterruptsHeld() { hold_interrupts(); }
    ~InterruptsHeld() { release_interrupts(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// ---- Names -----------------------------------------------------------------

// `name` inside `dir`, as directory_of() gives it: "C:" and "/" take no
// separator of their own.
std::string in_directory(const std::string& dir, const std::string& name) {
    const char last = dir.back();
    return dir + (last == '/' || last == '\\' || last == ':' ? "" : "/") + name;
}

// Temporary and backup names: hidden, named after the file they stand in
// for, so that a left-over one is easy to recognise.
std::string temp_prefix(const std::string& final_path) {
    std::string name = ".";
    name += base_of(final_path);
    name += '.';
    return in_directory(directory_of(final_path), name);
}

bool is_temp_name_for(const std::string& name, const std::string& base) {
    const std::size_t head = 1 + base.size() + 1;
    const std::size_t tail = std::char_traits<char>::length(TEMP_SUFFIX);
    if (name.size() != head + TEMP_HEX_DIGITS + tail) return false;
    if (name.compare(0, head, "." + base + ".") != 0) return false;
    if (name.compare(head + TEMP_HEX_DIGITS, tail, TEMP_SUFFIX) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head),
                       name.begin() + static_cast<std::ptrdiff_t>(head + TEMP_HEX_DIGITS),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Calls `make(candidate)` with fresh temporary names beside `final_path`
// until one is free; `make` returns true on success, or false with errno
// set (EEXIST: try the next name).
template <typename Make>
bool with_fresh_name(const std::string& final_path, std::string& chosen, Make make) {
    const std::string prefix = temp_prefix(final_path);
    std::uint64_t entropy = random_bits();
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%0*llx%s", static_cast<int>(TEMP_HEX_DIGITS),
                      static_cast<unsigned long long>(entropy >> 16), TEMP_SUFFIX);
        const std::string candidate = prefix + suffix;
        if (make(candidate)) {
            chosen = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
        entropy = entropy * 6364136223846793005ull + 1442695040888963407ull;
    }
    errno = EEXIST;
    return false;
}

// ---- Locking ---------------------------------------------------------------

std::vector<Directory> held_locks;

// Removes what killed runs left in the locked directory `d` for the files
// that go there.
void remove_left_overs_in(const Directory& d, const PendingFile* files, std::size_t count) {
    std::vector<std::string> bases;
    std::string dir;
    for (std::size_t k = 0; k < count; ++k) {
        if (files[k].resolve_error == 0 && files[k].dir_dev == d.volume && files[k].dir_ino == d.index) {
            bases.push_back(base_of(files[k].final_path));
            dir = directory_of(files[k].final_path);
        }
    }
    for (const std::string& name : names_in_directory(dir)) {
        for (const auto& base : bases) {
            if (is_temp_name_for(name, base)) remove_file(in_directory(dir, name));
        }
    }
}

// Resolves `name` and opens the directory that will hold the file; false,
// with the reason in resolve_error, if either fails.
bool locate(PendingFile& f, const char* name, Directory& dir) {
    f.name = name;
    f.resolve_error = 0;
    if (!resolve_target(f.name, f.final_path, f.exists, f.kept) ||
        !open_directory(directory_of(f.final_path), dir)) {
        f.resolve_error = errno;
        return false;
    }
    f.dir_dev = dir.volume;
    f.dir_ino = dir.index;
    return true;
}

}  // namespace

bool names_same_file(const char* a, const char* b) {
    PendingFile files[2];
    const char* const names[] = {a, b};
    for (int i = 0; i < 2; ++i) {
        Directory dir;
        if (locate(files[i], names[i], dir)) close_directory(dir);
    }
    return same_target(files[0], files[1]);
}

bool prepare_replacements(PendingFile* files, const char* const* names, std::size_t count) {
    std::vector<Directory> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        Directory dir;
        if (locate(files[i], names[i], dir)) wanted.push_back(dir);
    }
    // One order for every run, so two runs cannot wait for each other.
    std::sort(wanted.begin(), wanted.end(), [](const Directory& a, const Directory& b) {
        return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
    });
    bool locked = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        Directory& d = wanted[i];
        const bool repeated = i > 0 && d.volume == wanted[i - 1].volume && d.index == wanted[i - 1].index;
        if (locked && !repeated) {
            if (lock_directory(d)) {
                held_locks.push_back(d);
                remove_left_overs_in(d, files, count);
                continue;
            }
            locked = false;
        }
        // A second name for a directory already locked, or any after a lock
        // failed; the failure's errno is kept for the caller.
        const int saved = errno;
        close_directory(d);
        errno = saved;
    }
    return locked;
}

bool same_target(const PendingFile& a, const PendingFile& b) {
    return a.resolve_error == 0 && b.resolve_error == 0 && a.dir_dev == b.dir_dev && a.dir_ino == b.dir_ino &&
           same_name_in_a_directory(base_of(a.final_path), base_of(b.final_path));
}

void release_directory_locks() {
    for (Directory& d : held_locks) close_directory(d);
    held_locks.clear();
}

namespace {

bool create_temporary(PendingFile& file) {
    InterruptsHeld held;  // an interrupt now must not strand the new file
    File fd = NO_FILE;
    const bool made = with_fresh_name(file.final_path, file.temp_path, [&](const std::string& candidate) {
        fd = create_new_file(candidate);
        return fd != NO_FILE;
    });
    if (!made) return false;
    file.fd = fd;
    file.committed = PendingFile::Committed::no;
    track(&file);
    if (file.exists && !keep_attributes(fd, file.kept)) {
        const int saved = errno;
        discard_replacement(file);
        errno = saved;
        return false;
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

// Without a swapping rename: keep the replaced file under a second name,
// so the commit can still be undone, then put the new file in its place.
// Where that cannot be done, the commit fails before the final name is
// touched.
bool overwrite_keeping_backup(PendingFile& f) {
    const bool done = with_fresh_name(f.final_path, f.backup_path, [&](const std::string& candidate) {
        return replace_keeping_backup(f.temp_path, f.final_path, candidate);
    });
    if (!done) {
        f.backup_path.clear();
        return false;
    }
    f.committed = PendingFile::Committed::overwritten;
    return true;
}

bool commit_one(PendingFile& f) {
    // Never clobber something that appeared since the check, nor anything
    // that is not a regular file.
    std::string now_final;
    bool now_exists = false;
    KeptAttributes ignored;
    if (!resolve_target(f.final_path, now_final, now_exists, ignored)) return false;
    if (now_final != f.final_path) {
        errno = EINVAL;  // a link has taken the file's place
        return false;
    }
    if (!now_exists) {
        if (!rename_to_new_name(f.temp_path, f.final_path)) return false;
        f.committed = PendingFile::Committed::created;
        return true;
    }
    // Swapping keeps the old content under the temporary name until the
    // whole set is in place, so a later failure can swap it back.
    if (!replace_without_exchange && exchange_names(f.temp_path, f.final_path)) {
        f.committed = PendingFile::Committed::exchanged;
        return true;
    }
    if (!replace_without_exchange && errno != ENOSYS) return false;
    return overwrite_keeping_backup(f);
}

void undo_one(PendingFile& f) {
    switch (f.committed) {
        case PendingFile::Committed::exchanged:
            exchange_names(f.temp_path, f.final_path);
            break;
        case PendingFile::Committed::created:
            rename_over(f.final_path, f.temp_path);
            break;
        case PendingFile::Committed::overwritten:
            // The backup takes the name back. Should even that fail, the
            // old content stays on disk under the backup name rather than
            // being removed with the temporary files.
            rename_over(f.backup_path, f.final_path);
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
    InterruptsHeld held;  // the set is renamed whole, then an interrupt may act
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
        if (f.committed == PendingFile::Committed::exchanged) remove_file(f.temp_path);
        if (!f.backup_path.empty()) remove_file(f.backup_path);
        f.temp_path.clear();
        f.backup_path.clear();
        f.committed = PendingFile::Committed::no;
        untrack(&f);
    }
    return true;
}

void discard_replacement(PendingFile& file) {
    InterruptsHeld held;
    if (file.fd != NO_FILE) {
        close_file(file.fd);
        file.fd = NO_FILE;
    }
    if (!file.temp_path.empty()) {
        remove_file(file.temp_path);
        file.temp_path.clear();
    }
    if (!file.backup_path.empty()) {
        remove_file(file.backup_path);
        file.backup_path.clear();
    }
    untrack(&file);
}

void remove_temporary_files_on_signals() { on_interrupt(remove_tracked_files); }
