// Replacing files so that a failure never costs the old content.
//
// New content goes into a temporary file created exclusively beside the file
// it will replace; only when every new file is complete are they renamed
// over their final names, in order. If any rename fails, the ones already
// made are undone, so a set of files is replaced all together or not at all.
//
// A final name that is a link stays a link: the file it points to is
// replaced, and the temporary file is made in that file's directory so the
// rename stays within one file system. Links are followed only where the
// system's protection for shared directories would follow them (see
// resolve_target()): every link on the way, directory components included.
// The temporary files are created, checked and renamed through the resolved
// directory itself, never through the path again. A final name that exists
// but is not a regular file (a directory, a device, a FIFO) is never
// replaced, and a link that takes a file's place during the run is not
// written through.
//
// Runs that write into the same directory take turns: each holds an
// exclusive lock on every directory it writes into, from before its first
// temporary file until its last rename. Holding it, a run also removes the
// temporary files that a killed run left there (".NAME.<12 hex>.tmp").
//
// An interrupt (Ctrl+C, SIGTERM and the like) removes the temporary files
// before the process ends; during the renames of a commit it waits until
// the set is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"

namespace topmap {

struct PendingFile {
    std::string name;         // as the caller gave it, for messages
    int resolve_error = 0;    // why the name cannot be replaced; 0 if it can
    bool exists = false;      // a regular file is there now
    KeptAttributes kept;      // what the replacement keeps of it
    // Where the file really is, links followed: the directory, held open,
    // and the name in it. Every later step works in this directory, so a
    // link planted after the check cannot redirect the writes.
    Directory dir;
    std::string base;
    std::string temp_name;    // in dir; empty until the temporary file exists
    std::string backup_name;  // the replaced content, while a commit without swaps is under way
    File fd = NO_FILE;
    // How the final name ended up being replaced (for undoing a commit).
    enum class Committed { no, created, exchanged, overwritten } committed = Committed::no;

    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
};

// The directory locks a set of replacements holds, from before its first
// temporary file until its last rename; let go by release() or when the
// owner goes.
class DirectoryLocks {
public:
    DirectoryLocks() = default;
    ~DirectoryLocks() { release(); }
    DirectoryLocks(const DirectoryLocks&) = delete;
    DirectoryLocks& operator=(const DirectoryLocks&) = delete;
    // Lets other runs write into the locked directories again.
    void release();

private:
    friend bool prepare_replacements(PendingFile*, const char* const*, std::size_t, DirectoryLocks&);
    std::vector<Directory> held_;
};

// Resolves each name to the file it finally names, then locks every
// directory involved (in a fixed order, so two runs cannot deadlock),
// resolves the names again under the lock (another run may have created or
// replaced the files meanwhile) and removes what killed runs left there. A
// name that cannot be replaced keeps its reason in resolve_error, for
// begin_replacement() to report. The locks go to `locks`. Returns false,
// with errno set and nothing locked, only if a lock cannot be had.
bool prepare_replacements(PendingFile* files, const char* const* names, std::size_t count, DirectoryLocks& locks);

// True when both names end at the same file: replacing one would replace
// the other.
bool same_target(const PendingFile& a, const PendingFile& b);

// The same for two names given as they are, without locking anything.
bool names_same_file(const char* a, const char* b);

// Creates the temporary file for a prepared name and leaves it open for
// writing in `file.fd`. It gets what the file it replaces had (on POSIX
// the owner, group and mode; the owner only where the user may give it),
// or what any new file gets (0666 less the umask). Returns false (with errno set) on any failure,
// having created nothing.
bool begin_replacement(PendingFile& file);

// Closes the temporary file; a close that reports a deferred write error
// fails. The temporary file stays until commit or discard.
bool finish_writing(PendingFile& file);

// How a commit puts a file over one that exists: by swapping the two names
// where the file system can, or as where it cannot (for tests).
enum class Renames { swapping, without_swaps };

// Renames each finished file over its final name, in order. On a failure
// the renames already made are undone, `*failed` says which file failed,
// and false is returned; the temporary files then still need discarding.
// Where the file system cannot swap two names, the replaced file is kept
// under a hard link until the set is whole; where it cannot do that either,
// the commit fails before it touches that name.
bool commit_replacements(PendingFile* files, std::size_t count, std::size_t* failed = nullptr,
                         Renames renames = Renames::swapping);

// Closes the temporary file if it is open and removes it. Safe to call on a
// file that was never begun or has already been committed.
void discard_replacement(PendingFile& file);

// Installs the interrupt handling described above; call once at start-up.
void remove_temporary_files_on_signals();

}  // namespace topmap
