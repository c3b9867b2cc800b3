#include "output/output_pair.h"

#include <cerrno>

#include "common/map_geometry.h"

namespace topmap {

namespace {

// The name of the file that tries a folder: its temporary file is made as
// the pair's are, so one that a killed run leaves is removed like theirs.
constexpr const char* TRIAL_FILE_NAME = "topmap-pack.try";

}  // namespace

OutputPair::OutputPair(const std::string& directory, const std::string& picture_path, bool with_pair)
    : names_{directory.empty() ? TEXTURE_FILE_NAME : path_in_directory(directory, TEXTURE_FILE_NAME),
             directory.empty() ? LOOKUP_FILE_NAME : path_in_directory(directory, LOOKUP_FILE_NAME), picture_path},
      with_pair_(with_pair) {}

Status OutputPair::check_directory(const std::string& directory, bool try_writing) {
    const std::string what = " (the folder for topmapt.dat and topmapl.dat)";
    const File dir = open_for_reading(directory.c_str());
    FileInfo info;
    const int err = dir == NO_FILE ? errno : !file_info(dir, info) ? errno : info.directory ? 0 : ENOTDIR;
    if (dir != NO_FILE) close_file(dir);
    if (err != 0) return Failure{"", {directory + ": " + error_text(err) + what}};
    if (!try_writing) return OK;
    PendingFile trial;
    DirectoryLocks locks;
    const std::string name = path_in_directory(directory, TRIAL_FILE_NAME);
    const char* names[] = {name.c_str()};
    if (!prepare_replacements(&trial, names, 1, locks) || !begin_replacement(trial)) {
        return Failure{"", {directory + ": cannot create a file in it: " + error_text(errno) + what}};
    }
    discard_replacement(trial);
    return OK;
}

OutputPair::~OutputPair() {
    // Under the locks, which go after.
    for (PendingFile& file : files_) discard_replacement(file);
}

// Both names are resolved and their directories locked before the first
// temporary file exists: a second run writing the same pair waits here
// until this one has renamed both files into place.
bool OutputPair::prepare() {
    if (prepared_) return true;
    const char* names[3];
    PendingFile* first = with_pair_ ? &files_[textures] : &files_[picture];
    std::size_t count = 0;
    if (with_pair_) {
        names[count++] = names_[textures].c_str();
        names[count++] = names_[lookup].c_str();
    }
    if (!names_[picture].empty()) names[count++] = names_[picture].c_str();
    if (count == 0) return true;
    prepared_ = prepare_replacements(first, names, count, locks_);
    return prepared_;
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

Status OutputPair::write_picture(const unsigned char* bytes, std::size_t size) {
    PendingFile& file = files_[picture];
    if (!prepare()) return fail_because(names_[picture], errno);
    if (with_pair_) {
        for (const Which which : {textures, lookup}) {
            if (same_target(file, files_[which])) {
                return fail_because(names_[picture], "names the same file as " + names_[which]);
            }
        }
    }
    if (!begin_replacement(file)) return fail_because(file.name, errno);
    if (!write_fully(file.fd, bytes, size)) return fail_because(file.name, errno);
    if (!finish_writing(file)) return fail_because(file.name, errno);
    return OK;
}

Status OutputPair::commit_files(PendingFile* first, std::size_t count) {
    std::size_t failed = 0;
    if (!commit_replacements(first, count, &failed)) return fail_because(first[failed].name, errno);
    locks_.release();
    return OK;
}

Status OutputPair::commit() { return commit_files(files_, names_[picture].empty() ? 2 : 3); }

Status OutputPair::commit_picture_alone() { return commit_files(&files_[picture], 1); }

}  // namespace topmap
