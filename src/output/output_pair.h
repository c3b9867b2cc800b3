// The pair of data files a run writes: "topmapt.dat", the texture sheet,
// and "topmapl.dat", the lookup table as 16-bit little-endian entries.
//
// Both are written under temporary names and take their final names
// together at the end (replace_file.h), so a failure at any point leaves
// the earlier pair exactly as it was. The pair owns its temporary files and
// the directory locks: whatever it has not committed when it goes is
// removed, and the locks are let go.
#pragma once

#include <string>

#include "common/failure.h"
#include "common/platform.h"
#include "output/replace_file.h"

namespace topmap {

class OutputPair {
public:
    enum Which { textures = 0, lookup = 1 };

    // The pair goes into `directory`; "" is the current directory.
    explicit OutputPair(const std::string& directory = "");
    ~OutputPair();
    // The interrupt handling keeps the files' addresses: the pair stays put.
    OutputPair(const OutputPair&) = delete;
    OutputPair& operator=(const OutputPair&) = delete;

    // Whether `directory` is there to write the pair into: a folder given
    // by the user that does not exist fails before any work is done.
    static Status check_directory(const std::string& directory);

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
    // Gives both files their final names, together.
    Status commit();

private:
    bool prepare();

    DirectoryLocks locks_;
    // In commit order: the texture file first, as the lookup file refers
    // to it.
    PendingFile files_[2];
    std::string names_[2];
    int early_error_ = 0;  // why start_textures_early() failed
};

}  // namespace topmap
