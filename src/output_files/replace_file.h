// Replacing files so that a failure never costs the old content.
//
// New content goes into a temporary file created exclusively beside the file
// it will replace; only when every new file is complete are they renamed
// over their final names, in order. If any rename fails, the ones already
// made are undone, so a set of files is replaced all together or not at all.
//
// A final name that is a symbolic link stays a link: the file it points to
// is replaced, and the temporary file is made in that file's directory so
// the rename stays within one file system. A final name that exists but is
// not a regular file (a directory, a device, a FIFO) is never replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct PendingFile {
    std::string final_path;  // after following symbolic links
    std::string temp_path;   // empty until the temporary file exists
    int fd = -1;
    // How the final name ended up being replaced (for undoing a commit).
    enum class Committed { no, created, exchanged, overwritten } committed = Committed::no;
};

// Creates the temporary file for `name` and leaves it open for writing in
// `file.fd`. Its mode is that of the file it replaces, or 0666 less the
// umask for a new file. Returns false (with errno set) on any failure,
// having created nothing.
bool begin_replacement(const char* name, PendingFile& file);

// Closes the temporary file; a close that reports a deferred write error
// fails. The temporary file stays until commit or discard.
bool finish_writing(PendingFile& file);

// Renames each finished file over its final name, in order. On a failure
// the renames already made are undone as far as the file system allows, and
// false is returned; the temporary files then still need discarding.
bool commit_replacements(PendingFile* files, std::size_t count);

// Closes the temporary file if it is open and removes it. Safe to call on a
// file that was never begun or has already been committed.
void discard_replacement(PendingFile& file);
