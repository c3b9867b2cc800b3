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
    if (file_info(file_, info) && info.directory) return fail_because(path, EISDIR);
    return OK;
}

void InputFile::close() {
    if (file_ == NO_FILE) return;
    close_file(file_);
    file_ = NO_FILE;
}

}  // namespace topmap
