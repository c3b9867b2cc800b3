/*
 * Rebuilds the map picture in memory from a texture sheet and a table naming a sheet slot for each
 * tile position, then puts finished pictures on disk as one group. The two data files are read at
 * their exact size and the table is range-checked first, because the rebuilding step indexes both
 * buffers with no checks of its own. Pixel rows are turned upside down on the way, since the sheet
 * is stored top line first and a BMP bottom row first. Failures travel back as values, and errno
 * is read before any cleanup can change it.
 */
#include "unpack/unpack.h"

#include <cerrno>
#include <cstring>

#include "common/bmp_header.h"
#include "common/byte_order.h"
#include "common/platform.h"
#include "common/map_geometry.h"
#include "input/palette_file.h"
#include "input/input_file.h"
#include "output/replace_file.h"

namespace topmap {

namespace {

// Unpack's failures have no transcript line to complete: a reason alone.
Failure failure(const std::string& reason) { return Failure{"", {reason}}; }

Failure system_failure(const std::string& path, const char* what, int err) {
    return failure(path + ": " + what + ": " + error_text(err));
}

// Opens an input file, with unpack's words for what stops it.
Status open_input(InputFile& file, const std::string& path, bool regular_only = false) {
    // The two cases below have a reason that is complete in itself, so they go without the "cannot
    // open" wording.
    if (file.open_named(path, regular_only)) return OK;
    if (errno == EISDIR) return failure(path + ": is a directory");
    if (errno == NOT_A_REGULAR_FILE) return failure(path + ": " + error_text(errno));
    return system_failure(path, "cannot open", errno);
}

}  // namespace

Status read_exact_file(const std::string& path, std::size_t size, Bytes& data) {
    // A data file is a regular file: a FIFO without a writer would hold
    // the run forever, a device would never end.
    InputFile file;
    if (Status failed = open_input(file, path, true)) return failed;
    // One byte more than expected tells a long file from a right one.
    data.assign(size + 1, 0);
    // A short read at the end of the file is no error and leaves errno alone, so it is cleared
    // here to tell the two apart. The read error is tested before the size, or it would be
    // reported as a wrong size.
    errno = 0;
    const std::size_t got = read_fully(file.file(), data.data(), data.size());
    if (got < data.size() && errno != 0) return system_failure(path, "cannot read", errno);
    // With size 100, a 100-byte file gives 100, while any longer one gives 101, hence "more than"
    // instead of a true length.
    if (got != size) {
        const std::string actual = got > size ? "more than " + std::to_string(size) : std::to_string(got);
        return failure(path + ": wrong size: " + actual + " bytes, expected " + std::to_string(size));
    }
    data.resize(size);
    return OK;
}

Status check_lookup(const std::string& path, const Bytes& lookup) {
    for (int i = 0; i < TILE_COUNT; ++i) {
        const std::uint16_t entry = get16le(&lookup[static_cast<std::size_t>(i) * LOOKUP_ENTRY_BYTES]);
        // EMPTY_TEXTURE itself passes: it marks a position without a tile, which rebuild_map_rows
        // skips.
        if (entry > EMPTY_TEXTURE) {
            return failure(path + ": entry " + std::to_string(i) + " (col " + std::to_string(i % TILES_PER_SIDE) +
                           ", row " + std::to_string(i / TILES_PER_SIDE) + ") is " + std::to_string(entry) +
                           ", above " + std::to_string(EMPTY_TEXTURE));
        }
    }
    return OK;
}

Palette grey_palette() {
    Palette p;
    // Sets the three colour bytes, so entry 128 becomes 128, 128, 128; the fourth byte stays as
    // Palette made it.
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) std::memset(p.bgrx + i * BMP_PALETTE_ENTRY_BYTES, i, 3);
    p.entries = Palette::MAX_ENTRIES;
    return p;
}

Status palette_from_file(const std::string& path, Palette& palette) {
    std::string kind;
    Palette taken;
    // Read into a fresh Palette: a failure leaves the caller's palette as it was, and a short file
    // doesn't keep grey ramp entries past its own.
    if (Status failed = read_game_palette(path, taken, kind)) return failed;
    palette = taken;
    return OK;
}

Bytes rebuild_map_rows(const Bytes& sheet, const Bytes& lookup) {
    Bytes rows(BITMAP_BYTES, 0);
    for (int row = 0; row < TILES_PER_SIDE; ++row) {
        for (int col = 0; col < TILES_PER_SIDE; ++col) {
            const std::uint16_t k = get16le(&lookup[lookup_index({col, row}) * LOOKUP_ENTRY_BYTES]);
            if (k == EMPTY_TEXTURE) continue;
            const unsigned char* src = sheet.data() + slot_offset(k);
            // A tile's lines lie one sheet width apart. For row 0, y 0 goes to file row 4095 and y
            // 1 to 4094.
            for (int y = 0; y < TILE_SIZE; ++y, src += SHEET_WIDTH) {
                // Picture row row*TILE_SIZE+y is file row MAP_SIZE-1 minus that.
                const std::size_t file_row = static_cast<std::size_t>(MAP_SIZE - 1 - (row * TILE_SIZE + y));
                std::memcpy(&rows[file_row * MAP_ROW_BYTES + static_cast<std::size_t>(col) * TILE_SIZE], src, TILE_SIZE);
            }
        }
    }
    return rows;
}

Bytes sheet_rows(const Bytes& sheet) {
    Bytes rows(sheet.size());
    for (int line = 0; line < SHEET_HEIGHT; ++line) {
        std::memcpy(&rows[static_cast<std::size_t>(SHEET_HEIGHT - 1 - line) * SHEET_WIDTH],
                    &sheet[static_cast<std::size_t>(line) * SHEET_WIDTH], SHEET_WIDTH);
    }
    return rows;
}

Bytes bmp_prefix(std::int32_t width, std::int32_t height, const Palette& palette) {
    // The palette fills the space from the end of the headers to the pixels: 14 + 40 + 1024 = 1078
    // bytes.
    Bytes prefix(BMP_STANDARD_PIXEL_OFFSET);
    encode_bitmap_header(prefix.data(), width, height);
    std::memcpy(prefix.data() + BMP_HEADER_BYTES, palette.bgrx, sizeof palette.bgrx);
    return prefix;
}

namespace {

// The pictures' temporary files and directory locks: whatever is not
// committed when this goes is removed.
class PendingPictures {
public:
    explicit PendingPictures(std::size_t count) : files_(count) {}
    // Runs on success too, when the files are already committed. The locks are still held here, as
    // members are destroyed after this body.
    ~PendingPictures() {
        for (PendingFile& f : files_) discard_replacement(f);
    }
    // A copy would discard the same temporary files a second time.
    PendingPictures(const PendingPictures&) = delete;
    PendingPictures& operator=(const PendingPictures&) = delete;
    PendingFile& operator[](std::size_t i) { return files_[i]; }
    PendingFile* data() { return files_.data(); }
    DirectoryLocks& locks() { return locks_; }

private:
    DirectoryLocks locks_;
    std::vector<PendingFile> files_;
};

}  // namespace

Status write_pictures(const std::vector<OutputPicture>& pictures) {
    PendingPictures pending(pictures.size());
    std::vector<const char*> names;
    // These pointers borrow from the caller's pictures, which outlive the call.
    for (const auto& pic : pictures) names.push_back(pic.path.c_str());
    if (!prepare_replacements(pending.data(), names.data(), names.size(), pending.locks())) {
        return system_failure(pictures.front().path, "cannot lock the directory", errno);
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const OutputPicture& pic = pictures[i];
        // The failure is built, errno included, before pending's destructor removes the temporary
        // files.
        if (!begin_replacement(pending[i])) return system_failure(pic.path, "cannot create", errno);
        if (!write_fully(pending[i].fd, pic.prefix.data(), pic.prefix.size()) ||
            (pic.rows != nullptr && !write_fully(pending[i].fd, pic.rows->data(), pic.rows->size()))) {
            return system_failure(pic.path, "cannot write", errno);
        }
        if (!finish_writing(pending[i])) return system_failure(pic.path, "cannot write", errno);
    }
    // Renaming starts once every picture is completely written, so a full disk leaves existing
    // outputs untouched.
    std::size_t failed = 0;
    if (!commit_replacements(pending.data(), pictures.size(), &failed)) {
        return system_failure(pictures[failed].path, "cannot rename into place", errno);
    }
    return OK;
}

// Also serves to compare an output with the files the run reads.
bool same_output_file(const std::string& a, const std::string& b) { return names_same_file(a.c_str(), b.c_str()); }

}  // namespace topmap
