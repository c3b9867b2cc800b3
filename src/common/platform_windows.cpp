// The operating-system seam for Windows (64-bit, built with mingw-w64).
//
// Everything goes through Win32 handles, never through the C runtime's
// descriptors: those default to text mode, which would drop CR bytes from
// a map, stop reading at 0x1A and write every 0A as 0D 0A. Paths are UTF-8
// inside the tools and UTF-16 towards the system; long ones get the
// "\\?\" prefix, which lifts the 260-character limit. Windows errors become
// errno values.
#include "common/platform.h"
#include "common/test_hooks.h"
#include "common/utf16.h"

#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace topmap {

namespace {

HANDLE handle_of(File file) { return reinterpret_cast<HANDLE>(file); }
File file_of(HANDLE handle) { return reinterpret_cast<File>(handle); }

// ---- Errors ----------------------------------------------------------------

int errno_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return EBUSY;  // another program has it open
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_CALL_NOT_IMPLEMENTED:
        case ERROR_NOT_SUPPORTED: return ENOSYS;
        default: return EIO;
    }
}

// Sets errno from the calling thread's last Windows error; returns false
// so a failing call can end with `return failed();`.
bool failed(DWORD error = GetLastError()) {
    errno = errno_for(error);
    return false;
}

// Paths this long need the \\?\ form; shorter ones keep the form they were
// typed in (relative, with forward slashes, ...), which the system handles.
constexpr std::size_t SHORT_PATH_LIMIT = MAX_PATH - 12;  // room for an 8.3 name, as CreateDirectory asks

std::wstring system_path(const std::string& path) {
    std::wstring wide = widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        // The system takes such a path literally: no '/' is turned into
        // '\\' for it, so that is done here.
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        return wide;
    }
    if (wide.size() < SHORT_PATH_LIMIT) return wide;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(written);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

}  // namespace

// ---- The process -----------------------------------------------------------

namespace {

bool stdout_closed_at_start = false;

}  // namespace

// Windows never hands a closed standard stream's slot to the next file
// opened: handles are not numbered from zero. A missing standard output is
// only remembered.
void keep_standard_streams_open() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    stdout_closed_at_start = out == nullptr || out == INVALID_HANDLE_VALUE;
}

bool standard_output_was_closed() { return stdout_closed_at_start; }

// A write into a pipe whose reader has gone fails with ERROR_NO_DATA or
// ERROR_BROKEN_PIPE, which the C runtime reports as EINVAL or EPIPE.
int standard_output_error(int err) {
    if (err != EINVAL && err != EPIPE) return err;
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE ? OUTPUT_PIPE_CLOSED : err;
}

// There is no file size signal to ignore.
void let_oversized_writes_fail() {}

void use_utf8_arguments(int& argc, char**& argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;
    // Kept for the whole run, as argv is.
    static std::vector<std::string> strings;
    static std::vector<char*> pointers;
    strings.clear();
    for (int i = 0; i < count; ++i) strings.push_back(narrow(wide[i]));
    LocalFree(wide);
    pointers.clear();
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

namespace {

UINT console_code_page_before = 0;

bool stdout_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void restore_console_and_maybe_wait() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (started_in_own_console()) {
        std::fputs("Press Enter to close", stdout);
        std::fflush(stdout);
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        FlushConsoleInputBuffer(in);
        char line[256];
        DWORD got = 0;
        ReadFile(in, line, sizeof line, &got, nullptr);
    }
    if (console_code_page_before != 0) SetConsoleOutputCP(console_code_page_before);
}

}  // namespace

bool started_in_own_console() {
    // Only this process in the console: it was made for this run, by a
    // drop onto the program or a double click, and vanishes with it.
    static const bool own = [] {
        DWORD processes[2];
        return test_flag("own-console") || (stdout_is_console() && GetConsoleProcessList(processes, 2) == 1);
    }();
    return own;
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool read_console_line(std::string& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
        // Typed or pasted text comes as UTF-16, whatever the code page.
        std::wstring wide;
        wchar_t c;
        DWORD got = 0;
        while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n') wide += c;
        if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
        line = narrow(wide.c_str(), static_cast<int>(wide.size()));
        return got == 1 || !line.empty();
    }
    char c;
    DWORD got = 0;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return got == 1 || !line.empty();
}

void pause_at_exit_in_own_console() {
    // The transcript is UTF-8 (a map's name may hold any character): a
    // console shows it as such while the run lasts, and gets its own code
    // page back afterwards. Redirected, the bytes go out as they are.
    if (stdout_is_console()) {
        console_code_page_before = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
    std::atexit(restore_console_and_maybe_wait);
}

// The C runtime's words, which match the POSIX systems' for the errors
// these tools meet, so a reason reads the same everywhere; a file that
// another program holds open gets words of its own.
const char* error_text(int err) {
    if (err == EBUSY) return "in use by another program";
    const char* own = own_reason_text(err);
    return own != nullptr ? own : std::strerror(err);
}

// ---- Files -----------------------------------------------------------------

File open_for_reading(const char* path) {
    // Others may go on reading and writing the map; a directory opens too,
    // so that it can be named as such.
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return NO_FILE;
    }
    return file_of(h);
}

File open_regular_for_reading(const char* path) {
    // Opening a pipe or a device does not wait here; reading it might.
    const File file = open_for_reading(path);
    if (file == NO_FILE) return NO_FILE;
    FileInfo info;
    if (!file_info(file, info) || !info.regular) {
        const int err = info.directory ? EISDIR : NOT_A_REGULAR_FILE;
        CloseHandle(handle_of(file));
        errno = err;
        return NO_FILE;
    }
    return file;
}

File open_standard_input() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE own = nullptr;
    if (in == nullptr || in == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        failed(in == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
        return NO_FILE;
    }
    return file_of(own);
}

bool file_info(File file, FileInfo& info) {
    info = {};
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return true;  // a pipe or a console
    BY_HANDLE_FILE_INFORMATION i;
    if (!GetFileInformationByHandle(handle_of(file), &i)) return failed();
    info.directory = (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.directory;
    info.size = (std::uint64_t{i.nFileSizeHigh} << 32) | i.nFileSizeLow;
    return true;
}

std::uint64_t read_position(File file) {
    LARGE_INTEGER zero{}, position{};
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        !SetFilePointerEx(handle_of(file), zero, &position, FILE_CURRENT)) {
        return 0;
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

bool close_file(File file) { return CloseHandle(handle_of(file)) ? true : failed(); }

namespace {

// ReadFile and WriteFile take at most 4 GiB less one byte per call.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

// One read; a pipe whose writer has gone reads as the end of the file.
bool read_some(HANDLE h, void* buffer, std::size_t size, DWORD& got, OVERLAPPED* at) {
    got = 0;
    if (ReadFile(h, buffer, static_cast<DWORD>(std::min(size, MAX_TRANSFER)), &got, at)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
        got = 0;
        return true;
    }
    return failed(error);
}

}  // namespace

std::size_t read_fully(File file, void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!read_some(handle_of(file), p + done, size - done, got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

std::size_t read_fully_at(File file, void* buffer, std::size_t size, std::uint64_t offset) {
    // A positioned read moves the file pointer of a synchronous handle;
    // it is put back, as the caller expects it left alone.
    LARGE_INTEGER zero{}, position{};
    SetFilePointerEx(handle_of(file), zero, &position, FILE_CURRENT);
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const std::uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        DWORD got = 0;
        if (!read_some(handle_of(file), p + done, size - done, got, &at) || got == 0) break;
        done += got;
    }
    const int saved = errno;
    SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN);
    errno = saved;
    return done;
}

bool read_pieces(File file, Piece* pieces, int count) {
    for (int i = 0; i < count; ++i) {
        if (read_fully(file, pieces[i].data, pieces[i].size) != pieces[i].size) return false;
    }
    return true;
}

bool write_fully(File file, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        DWORD put = 0;
        if (!WriteFile(handle_of(file), p + done, static_cast<DWORD>(std::min(size - done, MAX_TRANSFER)), &put, nullptr)) {
            return failed();
        }
        if (put == 0) return failed(ERROR_HANDLE_DISK_FULL);
        done += put;
    }
    return true;
}

bool set_file_size(File file, std::uint64_t size) {
    // The system zeroes the extension when it is read.
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_of(file))) return failed();
    return true;
}

// ---- Mappings --------------------------------------------------------------

// A map is read a band at a time here: a mapped view would gain little,
// and a read error under it would raise an exception instead of failing a
// read. So no mapping is offered and nothing needs guarding.
bool map_for_reading(File, std::uint64_t, std::size_t, FileMapping&) { return false; }
bool mapped_in_large_pages(const FileMapping&) { return false; }
void populate(const FileMapping&) {}
void unmap(FileMapping& mapping) { mapping = {}; }

bool run_guarded(void (*work)(void*), void* context) {
    work(context);
    return true;
}

// ---- Memory pages ----------------------------------------------------------

// VirtualAlloc gives zeroed pages aligned to 64 KiB. Large pages would need
// a privilege that users rarely have, so the alignment asked for beyond
// that (a huge page's, for the system's own benefit) is not pursued.
void* allocate_pages(std::size_t size, std::size_t) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_pages(void* block, std::size_t, std::size_t) { VirtualFree(block, 0, MEM_RELEASE); }

// Committed pages come in on their first touch: there is no call that
// brings them all at once, so this is the same block.
void* allocate_populated_pages(std::size_t size) { return allocate_pages(size, 0); }

// ---- Replacing files -------------------------------------------------------

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where the directory part of `path` ends: after a drive ("C:") or a root
// separator, which stay with the directory.
std::size_t last_separator(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (is_separator(path[i])) return i;
    }
    return std::string::npos;
}

}  // namespace

std::string directory_of(const std::string& path) {
    const std::size_t sep = last_separator(path);
    if (sep == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // A root keeps its separator: "\", "C:\", "\\?\C:\".
    if (sep == 0 || path[sep - 1] == ':') return path.substr(0, sep + 1);
    return path.substr(0, sep);
}

std::string base_of(const std::string& path) {
    const std::size_t sep = last_separator(path);
    if (sep != std::string::npos) return path.substr(sep + 1);
    return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

std::string path_in_directory(const std::string& directory, const std::string& name) {
    const char last = directory.empty() ? '\\' : directory.back();
    return directory + (last == '/' || last == '\\' || last == ':' ? "" : "\\") + name;
}

std::string absolute_path(const std::string& path) {
    const std::wstring wide = widen(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return path;
    full.resize(written);
    return narrow(full.c_str(), static_cast<int>(full.size()));
}

bool same_name_in_a_directory(const std::string& a, const std::string& b) {
    const std::wstring wa = widen(a), wb = widen(b);
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
}

namespace {

// An entry of a held directory, by the directory's own final path.
std::wstring entry_path(const Directory& dir, const std::string& name) {
    const char last = dir.path.empty() ? '\\' : dir.path.back();
    return system_path(dir.path + (is_separator(last) ? "" : "\\") + name);
}

// Where an open file or directory really is, links and junctions resolved,
// as a "\\?\" path.
bool final_path_of(HANDLE h, std::string& path) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buffer.size()) return failed();
    path = narrow(buffer.data(), static_cast<int>(n));
    return true;
}

// Opens the directory a file is replaced in and holds it: listing access
// without delete sharing, so that nobody can rename, remove or replace it
// (by a junction, say) while the run works in it, and the system refuses
// to rename a directory above it while a handle inside is open. Every
// later operation goes through the directory's final path, which has no
// link left in it: this stands in for the relative operations (openat,
// renameat) the POSIX systems offer.
bool open_held_directory(const std::string& path, Directory& dir) {
    HANDLE h = CreateFileW(system_path(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed();
    BY_HANDLE_FILE_INFORMATION info;
    std::string final;
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return failed(error);
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return failed(ERROR_DIRECTORY);
    }
    if (!final_path_of(h, final)) {
        const int saved = errno;
        CloseHandle(h);
        errno = saved;
        return false;
    }
    dir = {file_of(h), NO_FILE, info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
           final};
    return true;
}

}  // namespace

// Opening a name follows its links and junctions to the file they end at;
// the system then says where that is, and that file is the one replaced.
// A link whose target is missing is refused rather than guessed at. A new
// file goes in the directory its name says, which is held open from then.
bool resolve_target(const std::string& name, Directory& dir, std::string& base, bool& exists, KeptAttributes& kept) {
    kept = {};
    const std::wstring wide = system_path(name);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return failed(error);
        exists = false;
        base = base_of(name);
        return open_held_directory(directory_of(name), dir);
    }
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed();
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    if (!disk || !GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        errno = NOT_A_REGULAR_FILE;  // a device
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(h);
        errno = EISDIR;
        return false;
    }
    std::string final;
    const bool found = final_path_of(h, final);
    const int saved = errno;
    CloseHandle(h);
    if (!found) {
        errno = saved;
        return false;
    }
    exists = true;
    base = base_of(final);
    return open_held_directory(directory_of(final), dir);
}

bool entry_kind(const Directory& dir, const std::string& name, EntryKind& kind) {
    const DWORD attributes = GetFileAttributesW(entry_path(dir, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return failed(error);
        kind = EntryKind::missing;
        return true;
    }
    kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::link
           : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::directory
           : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::other
                                                       : EntryKind::regular;
    return true;
}

bool reopen_directory(const Directory& from, Directory& to) {
    HANDLE h = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(from.handle), GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return failed();
    }
    to = {file_of(h), NO_FILE, from.volume, from.index, from.path};
    return true;
}

// A named mutex per directory, named after the directory's identity: the
// system gives it to one process at a time, hands it on when a run is
// killed, and leaves no file behind in the user's folder.
bool lock_directory(Directory& dir) {
    wchar_t name[96];
    std::swprintf(name, 96, L"Local\\topmap-pack-directory-%016llx-%016llx",
                  static_cast<unsigned long long>(dir.volume), static_cast<unsigned long long>(dir.index));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) return failed();
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {  // abandoned: its holder was killed
        const DWORD error = GetLastError();
        CloseHandle(mutex);
        return failed(error);
    }
    dir.lock = file_of(mutex);
    return true;
}

void close_directory(Directory& dir) {
    if (dir.lock != NO_FILE) {
        ReleaseMutex(handle_of(dir.lock));
        CloseHandle(handle_of(dir.lock));
    }
    if (dir.handle != NO_FILE) CloseHandle(handle_of(dir.handle));
    dir.lock = dir.handle = NO_FILE;
}

std::vector<std::string> names_in_directory(const Directory& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(entry_path(dir, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = narrow(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

File create_new_file(const Directory& dir, const std::string& name) {
    // Delete sharing lets an interrupt remove the file while it is open.
    HANDLE h = CreateFileW(entry_path(dir, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return NO_FILE;
    }
    return file_of(h);
}

// ReplaceFileW gives the new file the replaced one's attributes and
// security itself.
bool keep_attributes(File, const KeptAttributes&) { return true; }

bool remove_file(const Directory& dir, const std::string& name) {
    return DeleteFileW(entry_path(dir, name).c_str()) ? true : failed();
}

bool rename_to_new_name(const Directory& dir, const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails if `to` exists.
    return MoveFileExW(entry_path(dir, from).c_str(), entry_path(dir, to).c_str(), MOVEFILE_WRITE_THROUGH) ? true
                                                                                                       : failed();
}

bool exchange_names(const Directory&, const std::string&, const std::string&) { return failed(ERROR_NOT_SUPPORTED); }

bool rename_over(const Directory& dir, const std::string& from, const std::string& to) {
    return MoveFileExW(entry_path(dir, from).c_str(), entry_path(dir, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? true
               : failed();
}

bool replace_keeping_backup(const Directory& dir, const std::string& replacement, const std::string& target,
                            const std::string& backup) {
    const std::wstring wide_backup = entry_path(dir, backup);
    if (GetFileAttributesW(wide_backup.c_str()) != INVALID_FILE_ATTRIBUTES) return failed(ERROR_FILE_EXISTS);
    const std::wstring wide_target = entry_path(dir, target);
    if (ReplaceFileW(wide_target.c_str(), entry_path(dir, replacement).c_str(), wide_backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    // This one failure leaves the replaced file under the backup name and
    // the target name free: the old file goes back before anything else.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        MoveFileExW(wide_backup.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    return failed(error);
}

std::uint64_t random_bits() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::uint64_t value = static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull;
    value ^= std::uint64_t{GetCurrentProcessId()} << 32 ^ GetTickCount64();
    return value;
}

// ---- Interrupts ------------------------------------------------------------

// The console runs its handler on a thread of its own, while the main
// thread goes on. The hold is a lock that both take: the handler waits
// until the main thread has finished creating, removing or renaming files.
// Once the main thread lets go of its last hold with an interrupt waiting,
// it stops there, so the interrupt acts right after the hold, as a blocked
// signal does on POSIX.
namespace {

CRITICAL_SECTION interrupt_lock;
void (*interrupt_cleanup)() = nullptr;
volatile LONG interrupt_waiting = 0;
int hold_depth = 0;  // the main thread's holds

BOOL WINAPI on_console_event(DWORD event) {
    InterlockedExchange(&interrupt_waiting, 1);
    EnterCriticalSection(&interrupt_lock);
    if (interrupt_cleanup != nullptr) interrupt_cleanup();
    // The status a console program ends with on Ctrl+C.
    const UINT status = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 0xC000013Au : 1u;
    ExitProcess(status);
}

struct InterruptLockSetUp {
    InterruptLockSetUp() { InitializeCriticalSection(&interrupt_lock); }
} interrupt_lock_set_up;

}  // namespace

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interrupts() {
    EnterCriticalSection(&interrupt_lock);
    ++hold_depth;
}

void release_interrupts() {
    const bool last = --hold_depth == 0;
    LeaveCriticalSection(&interrupt_lock);
    if (last && InterlockedCompareExchange(&interrupt_waiting, 0, 0) != 0) {
        for (;;) Sleep(INFINITE);  // the handler ends the process
    }
}

}  // namespace topmap
