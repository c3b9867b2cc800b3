/*
 * Keeps at most one open handle, with its name and start offset; both ways of opening first
 * release the previous handle, and the destructor releases the last.
 */
#include "input/input_file.h"

#include <cerrno>

namespace topmap {

Status InputFile::open(const std::string& path) {
    close();
    const File file = path == "-" ? open_standard_input() : open_for_reading(path.c_str());
    if (file == NO_FILE) return fail_because(path, errno);
    file_ = file;
    name_ = path;
    start_ = read_position(file_);
    FileInfo info;
    // file_ is already set, so a refused directory's handle is released by the next open or close.
    if (file_info(file_, info) && info.directory) return fail_because(path, EISDIR);
    return OK;
}

bool InputFile::open_named(const std::string& path, bool regular_only) {
    close();
    const File file = regular_only ? open_regular_for_reading(path.c_str()) : open_for_reading(path.c_str());
    if (file == NO_FILE) return false;
    file_ = file;
    name_ = path;
    start_ = 0;
    return true;
}

void InputFile::close() {
    if (file_ == NO_FILE) return;
    close_file(file_);
    file_ = NO_FILE;
}

}  // namespace topmap
