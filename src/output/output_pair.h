// The pair of data files a run writes: "topmapt.dat", the texture sheet,
// and "topmapl.dat", the lookup table as 16-bit little-endian entries.
//
// Both are written under temporary names and take their final names
// together at the end (replace_file.h), so a failure at any point leaves
// the earlier pair exactly as it was. The pair owns its temporary files and
// the directory locks: whatever it has not committed when it goes is
// removed, and the locks are let go.
//
// A run may write a picture with the pair (the usage map): a third file,
// replaced with the pair, all three or none; or alone, when the pair is
// not to be written (a dry run, an overflow), the pair then untouched.
#pragma once

#include <cstddef>
#include <string>

#include "common/failure.h"
#include "common/platform.h"
#include "output/replace_file.h"

namespace topmap {

class OutputPair {
public:
    enum Which { textures = 0, lookup = 1, picture = 2 };

    // The pair goes into `directory`; "" is the current directory. A
    // `picture_path` adds the picture; `with_pair` false leaves the pair
    // out (its names are then never looked at, its folder never touched).
    explicit OutputPair(const std::string& directory = "", const std::string& picture_path = "",
                        bool with_pair = true);
    ~OutputPair();
    // The interrupt handling keeps the files' addresses: the pair stays put.
    OutputPair(const OutputPair&) = delete;
    OutputPair& operator=(const OutputPair&) = delete;

    // Whether `directory` is there to write the pair into: a folder given
    // by the user that does not exist fails before any work is done.
    // With `try_writing`, a file is also created there and removed again,
    // so that a folder the user may not write to fails as early.
    static Status check_directory(const std::string& directory, bool try_writing = false);

    // Creates the temporary texture file ahead of open(textures), so that
    // the sheet can be written while the picture is read; returns it, or
    // NO_FILE after a failure, which open(textures) then reports as its own.
    File start_textures_early();
    // Creates the temporary file (the texture file may exist already).
    Status open(Which which);
    File file(Which which) const { return files_[which].fd; }
    // The file's name for messages: "topmapt.dat", or "DIR/topmapt.dat".
    const std::string& name(Which which) const { return names_[which]; }
    // Closes it, checked: some file systems report a failed write only there.
    Status close(Which which);
    // Writes the picture's temporary file, whole and closed.
    Status write_picture(const unsigned char* bytes, std::size_t size);
    // Gives the files their final names, together: the pair and the
    // picture, or the picture alone after commit_picture_alone().
    Status commit();
    // For a run that does not write the pair: only the picture is renamed
    // into place.
    Status commit_picture_alone();

private:
    bool prepare();
    Status commit_files(PendingFile* first, std::size_t count);

    DirectoryLocks locks_;
    // In commit order: the texture file first, as the lookup file refers
    // to it, then the picture.
    PendingFile files_[3];
    std::string names_[3];
    bool with_pair_;
    bool prepared_ = false;
    int early_error_ = 0;  // why start_textures_early() failed
};

}  // namespace topmap
