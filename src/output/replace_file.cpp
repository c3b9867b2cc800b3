#include "output/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/test_hooks.h"

namespace topmap {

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
        if (!f->temp_name.empty()) remove_file(f->dir, f->temp_name);
        if (!f->backup_name.empty()) remove_file(f->dir, f->backup_name);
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

// Temporary and backup names: hidden, named after the file they stand in
// for, so that a left-over one is easy to recognise.
std::string temp_prefix(const std::string& base) { return "." + base + "."; }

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

// Calls `make(candidate)` with fresh temporary names beside the file named
// `base` until one is free; `make` returns true on success, or false with
// errno set (EEXIST: try the next name).
template <typename Make>
bool with_fresh_name(const std::string& base, std::string& chosen, Make make) {
    const std::string prefix = temp_prefix(base);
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

// A name whose directory changed between the first resolution and the one
// under the lock (a link re-pointed meanwhile) starts the locking again, at
// most this many times.
constexpr int MAX_LOCK_ATTEMPTS = 3;

bool same_directory(const Directory& a, const Directory& b) { return a.volume == b.volume && a.index == b.index; }

// Removes what killed runs left in the locked directory `d` for the files
// that go there.
void remove_left_overs_in(const Directory& d, const PendingFile* files, std::size_t count) {
    std::vector<std::string> bases;
    for (std::size_t k = 0; k < count; ++k) {
        if (files[k].resolve_error == 0 && same_directory(files[k].dir, d)) bases.push_back(files[k].base);
    }
    for (const std::string& name : names_in_directory(d)) {
        for (const auto& base : bases) {
            if (is_temp_name_for(name, base)) remove_file(d, name);
        }
    }
}

// Resolves `name` into `f`; false, with the reason in resolve_error, if it
// cannot be replaced.
bool locate(PendingFile& f, const char* name) {
    f.name = name;
    f.resolve_error = 0;
    close_directory(f.dir);
    if (!resolve_target(f.name, f.dir, f.base, f.exists, f.kept)) {
        f.resolve_error = errno;
        return false;
    }
    return true;
}

// Locks each directory the resolved files are in, once, into `held`.
// False, with errno set and nothing held, if a lock cannot be had.
bool lock_directories_of(const PendingFile* files, std::size_t count, std::vector<Directory>& held) {
    std::vector<const Directory*> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        if (files[i].resolve_error == 0) wanted.push_back(&files[i].dir);
    }
    // One order for every run, so two runs cannot wait for each other.
    std::sort(wanted.begin(), wanted.end(), [](const Directory* a, const Directory* b) {
        return a->volume != b->volume ? a->volume < b->volume : a->index < b->index;
    });
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (i > 0 && same_directory(*wanted[i], *wanted[i - 1])) continue;
        Directory lock;
        if (!reopen_directory(*wanted[i], lock) || !lock_directory(lock)) {
            const int saved = errno;
            close_directory(lock);
            for (Directory& d : held) close_directory(d);
            held.clear();
            errno = saved;
            return false;
        }
        held.push_back(lock);
    }
    return true;
}

}  // namespace

PendingFile::~PendingFile() {
    untrack(this);
    close_directory(dir);
}

bool names_same_file(const char* a, const char* b) {
    PendingFile files[2];
    locate(files[0], a);
    locate(files[1], b);
    return same_target(files[0], files[1]);
}

bool prepare_replacements(PendingFile* files, const char* const* names, std::size_t count, DirectoryLocks& locks) {
    locks.release();
    for (int attempt = 1;; ++attempt) {
        std::vector<Directory> first(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (locate(files[i], names[i])) first[i] = {NO_FILE, NO_FILE, files[i].dir.volume, files[i].dir.index, ""};
        }
        if (!lock_directories_of(files, count, locks.held_)) return false;
        // Under the lock no other run of these tools is between its check
        // and its renames here: a file it created or replaced meanwhile is
        // seen as it now is.
        bool moved = false;
        for (std::size_t i = 0; i < count; ++i) {
            const bool was_found = files[i].resolve_error == 0;
            if (!locate(files[i], names[i])) continue;
            if (!was_found || !same_directory(files[i].dir, first[i])) {
                if (attempt < MAX_LOCK_ATTEMPTS) {
                    moved = true;
                } else {
                    files[i].resolve_error = LINK_TOOK_ITS_PLACE;  // the path keeps changing under us
                }
            }
        }
        if (!moved) break;
        locks.release();
    }
    for (const Directory& d : locks.held_) remove_left_overs_in(d, files, count);
    return true;
}

bool same_target(const PendingFile& a, const PendingFile& b) {
    return a.resolve_error == 0 && b.resolve_error == 0 && same_directory(a.dir, b.dir) &&
           same_name_in_a_directory(a.base, b.base);
}

void DirectoryLocks::release() {
    for (Directory& d : held_) close_directory(d);
    held_.clear();
}

namespace {

bool create_temporary(PendingFile& file) {
    InterruptsHeld held;  // an interrupt now must not strand the new file
    File fd = NO_FILE;
    const bool made = with_fresh_name(file.base, file.temp_name, [&](const std::string& candidate) {
        fd = create_new_file(file.dir, candidate);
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
    const bool done = with_fresh_name(f.base, f.backup_name, [&](const std::string& candidate) {
        return replace_keeping_backup(f.dir, f.temp_name, f.base, candidate);
    });
    if (!done) {
        f.backup_name.clear();
        return false;
    }
    f.committed = PendingFile::Committed::overwritten;
    return true;
}

bool commit_one(PendingFile& f, Renames renames) {
    // Never clobber something that appeared since the check, nor anything
    // that is not a regular file. The directory is the one checked, held
    // open since: only its entry can have changed.
    EntryKind now = EntryKind::missing;
    if (!entry_kind(f.dir, f.base, now)) return false;
    switch (now) {
        case EntryKind::link: errno = LINK_TOOK_ITS_PLACE; return false;
        case EntryKind::directory: errno = EISDIR; return false;
        case EntryKind::other: errno = NOT_A_REGULAR_FILE; return false;
        case EntryKind::missing:
            if (!rename_to_new_name(f.dir, f.temp_name, f.base)) return false;
            f.committed = PendingFile::Committed::created;
            return true;
        case EntryKind::regular: break;
    }
    // Swapping keeps the old content under the temporary name until the
    // whole set is in place, so a later failure can swap it back.
    const bool swapping = renames == Renames::swapping;
    if (swapping && exchange_names(f.dir, f.temp_name, f.base)) {
        f.committed = PendingFile::Committed::exchanged;
        return true;
    }
    if (swapping && errno != ENOSYS) return false;
    return overwrite_keeping_backup(f);
}

void undo_one(PendingFile& f) {
    switch (f.committed) {
        case PendingFile::Committed::exchanged:
            exchange_names(f.dir, f.temp_name, f.base);
            break;
        case PendingFile::Committed::created:
            rename_over(f.dir, f.base, f.temp_name);
            break;
        case PendingFile::Committed::overwritten:
            // The backup takes the name back. Should even that fail, the
            // old content stays on disk under the backup name rather than
            // being removed with the temporary files.
            rename_over(f.dir, f.backup_name, f.base);
            f.backup_name.clear();
            break;
        case PendingFile::Committed::no:
            break;
    }
    f.committed = PendingFile::Committed::no;
}

}  // namespace

bool commit_replacements(PendingFile* files, std::size_t count, std::size_t* failed, Renames renames) {
    test_hold("commit");
    InterruptsHeld held;  // the set is renamed whole, then an interrupt may act
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) test_hold("between-renames");
        if (!commit_one(files[i], renames)) {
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
        if (f.committed == PendingFile::Committed::exchanged) remove_file(f.dir, f.temp_name);
        if (!f.backup_name.empty()) remove_file(f.dir, f.backup_name);
        f.temp_name.clear();
        f.backup_name.clear();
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
    if (!file.temp_name.empty()) {
        remove_file(file.dir, file.temp_name);
        file.temp_name.clear();
    }
    if (!file.backup_name.empty()) {
        remove_file(file.dir, file.backup_name);
        file.backup_name.clear();
    }
    untrack(&file);
}

void remove_temporary_files_on_signals() { on_interrupt(remove_tracked_files); }

}  // namespace topmap
