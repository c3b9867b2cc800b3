// The map being read: opened at the run's first step, closed at "Closing
// input file" or when its owner goes, whichever comes first.
#pragma once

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
    void close();

    File file() const { return file_; }
    // The path as given, for messages.
    const std::string& name() const { return name_; }

private:
    File file_ = NO_FILE;
    std::string name_;
};

}  // namespace topmap
