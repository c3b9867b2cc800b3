// The map being read: opened at the run's first step, closed at "Closing
// input file" or when its owner goes, whichever comes first.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.h"
#include "common/platform.h"

namespace topmap {

class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path`; "-" is standard input (a file of that name is still
    // there as "./-"). A directory opens like a file but reads as nothing,
    // so it fails here, as EISDIR.
    Status open(const std::string& path);
    // Opens `path` as named ("-" is a file of that name), only if it is a
    // regular file where `regular_only`: for a file that must end (a data
    // file; a FIFO without a writer would wait forever). False with errno
    // set when it cannot; the caller words the failure.
    bool open_named(const std::string& path, bool regular_only);
    void close();

    File file() const { return file_; }
    // The path as given, for messages.
    const std::string& name() const { return name_; }
    // Where the map begins in the file: not at 0 when standard input was
    // read from before the run (`{ read -r line; topmap-pack -; } < bundle`).
    // Offsets in the map count from here.
    std::uint64_t start() const { return start_; }

private:
    File file_ = NO_FILE;
    std::string name_;
    std::uint64_t start_ = 0;
};

}  // namespace topmap
