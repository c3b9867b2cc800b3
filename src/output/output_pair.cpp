#include "output/output_pair.h"

#include <cerrno>

#include "common/map_geometry.h"

namespace topmap {

OutputPair::OutputPair(const std::string& directory)
    : names_{directory.empty() ? TEXTURE_FILE_NAME : path_in_directory(directory, TEXTURE_FILE_NAME),
             directory.empty() ? LOOKUP_FILE_NAME : path_in_directory(directory, LOOKUP_FILE_NAME)} {}

Status OutputPair::check_directory(const std::string& directory) {
    const File dir = open_for_reading(directory.c_str());
    FileInfo info;
    const int err = dir == NO_FILE ? errno : !file_info(dir, info) ? errno : info.directory ? 0 : ENOTDIR;
    if (dir != NO_FILE) close_file(dir);
    if (err == 0) return OK;
    return Failure{"", {directory + ": " + error_text(err) + " (the folder for topmapt.dat and topmapl.dat)"}};
}

OutputPair::~OutputPair() {
    // Under the locks, which go after.
    discard_replacement(files_[textures]);
    discard_replacement(files_[lookup]);
}

// Both names are resolved and their directories locked before the first
// temporary file exists: a second run writing the same pair waits here
// until this one has renamed both files into place.
bool OutputPair::prepare() {
    const char* const names[] = {names_[textures].c_str(), names_[lookup].c_str()};
    return prepare_replacements(files_, names, 2, locks_);
}

File OutputPair::start_textures_early() {
    if (!prepare() || !begin_replacement(files_[textures])) {
        early_error_ = errno;
        return NO_FILE;
    }
    return files_[textures].fd;
}

Status OutputPair::open(Which which) {
    PendingFile& file = files_[which];
    if (which == textures) {
        if (early_error_ != 0) return fail_because(names_[textures], early_error_);
        if (file.fd != NO_FILE) return OK;  // created early
        if (!prepare()) return fail_because(names_[textures], errno);
    } else if (same_target(files_[lookup], files_[textures])) {
        // One file under both names would end up holding the lookup table alone.
        return fail_because(names_[lookup], "names the same file as " + names_[textures]);
    }
    if (!begin_replacement(file)) return fail_because(file.name, errno);
    return OK;
}

Status OutputPair::close(Which which) {
    if (!finish_writing(files_[which])) return fail_because(files_[which].name, errno);
    return OK;
}

Status OutputPair::commit() {
    std::size_t failed = 0;
    if (!commit_replacements(files_, 2, &failed)) return fail_because(files_[failed].name, errno);
    locks_.release();
    return OK;
}

}  // namespace topmap
