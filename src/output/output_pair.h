// The pair of data files a run writes: "topmapt.dat", the texture sheet,
// and "topmapl.dat", the lookup table as 16-bit little-endian entries.
//
// Both are written under temporary names and take their final names
// together at the end (replace_file.h), so a failure at any point leaves
// the earlier pair exactly as it was. The pair owns its temporary files and
// the directory locks: whatever it has not committed when it goes is
// removed, and the locks are let go.
#pragma once

#include "common/failure.h"
#include "common/platform.h"
#include "output/replace_file.h"

namespace topmap {

class OutputPair {
public:
    enum Which { textures = 0, lookup = 1 };

    OutputPair() = default;
    ~OutputPair();
    // The interrupt handling keeps the files' addresses: the pair stays put.
    OutputPair(const OutputPair&) = delete;
    OutputPair& operator=(const OutputPair&) = delete;

    // Creates the temporary texture file ahead of open(textures), so that
    // the sheet can be written while the picture is read; returns it, or
    // NO_FILE after a failure, which open(textures) then reports as its own.
    File start_textures_early();
    // Creates the temporary file (the texture file may exist already).
    Status open(Which which);
    File file(Which which) const { return files_[which].fd; }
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
    int early_error_ = 0;  // why start_textures_early() failed
};

}  // namespace topmap
