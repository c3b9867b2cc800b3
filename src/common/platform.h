// What the tools ask of the operating system, in one place: the command
// line and the standard streams at start-up, files, mappings, memory pages,
// and the pieces of replacing a file safely (names, exclusive creation,
// renames, locks, interrupts). The steps call only these, so they read the
// same on every system; this header has one implementation per system
// (platform_posix.cpp, platform_windows.cpp).
//
// Paths and messages are UTF-8 strings on every system; errors are errno
// values, with error_text() for the words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace topmap {

// An open file: a descriptor here, wide enough for a handle elsewhere.
using File = std::intptr_t;
inline constexpr File NO_FILE = -1;

// ---- The process -----------------------------------------------------------

// If the tool was started with standard input, output or error closed, the
// next file it opens would take that slot, and the transcript would be
// written into a data file: the null device takes the place.
void keep_standard_streams_open();
// Whether standard output was closed when the tool started (its slot then
// holds the null device): the transcript cannot reach anyone.
bool standard_output_was_closed();
// Why writing standard output failed with `err`: OUTPUT_PIPE_CLOSED when
// it is a pipe whose reader has gone, `err` itself otherwise. A write to
// such a pipe fails (instead of ending the process by a signal) once
// keep_standard_streams_open() has run.
int standard_output_error(int err);
// A write past a file size limit fails like one on a full disk instead of
// ending the process.
void let_oversized_writes_fail();

// The command line as UTF-8 strings. Windows hands it over in UTF-16, and
// the narrow argv there turns a name such as "карта.bmp" into question
// marks. Call first thing in main.
void use_utf8_arguments(int& argc, char**& argv);

// A program started by dropping a file onto it (or a double click) gets a
// console window of its own, which closes with it: there, the exit waits
// for Enter so the transcript can be read. Nothing changes when the
// program was started from a console or with its output redirected. A
// console also shows the UTF-8 transcript as UTF-8 while the run lasts.
void pause_at_exit_in_own_console();

// Whether the program has a console of its own, made for this run (a drop
// onto the program or a double click), in which the exit waits for Enter.
// Never on a system without such consoles. A test build believes so under
// the test flag "own-console", to drive what follows from it through pipes.
bool started_in_own_console();
// Whether standard error goes to a terminal (a console window on Windows)
// that someone watches, rather than a pipe, a file or nothing.
bool standard_error_is_terminal();
// One line typed (or pasted) into the console, without its line end, as
// UTF-8; false when standard input has ended or cannot be read.
bool read_console_line(std::string& line);

// Reasons of the tools' own, given as errno values are, beyond the range
// any system uses for those.
inline constexpr int NOT_A_REGULAR_FILE = 0x10001;  // a FIFO, a device, ...
inline constexpr int LINK_TOOK_ITS_PLACE = 0x10002;  // a link swapped in for a file being replaced
inline constexpr int OUTPUT_PIPE_CLOSED = 0x10003;  // the reader of standard output went away
// Their words; nullptr for any other value. For error_text().
const char* own_reason_text(int err);

// The words for an errno value from one of these functions (or one of the
// reasons above), the same on every system where the cause is the same.
const char* error_text(int err);

// ---- Files -----------------------------------------------------------------

// NO_FILE on failure, with errno set.
File open_for_reading(const char* path);
// The same for a file that must be a regular one: anything else (a FIFO
// with no writer, a device) is refused without waiting for it, with EISDIR
// or NOT_A_REGULAR_FILE.
File open_regular_for_reading(const char* path);
// The process's standard input as a file of its own to read and close;
// NO_FILE if there is none.
File open_standard_input();

struct FileInfo {
    bool directory = false;
    bool regular = false;  // a plain file: can be mapped and read at offsets
    std::uint64_t size = 0;
};
bool file_info(File file, FileInfo& info);
// Where the next read of a regular file starts (standard input may have
// been read from before the tool started); 0 where there is no position.
std::uint64_t read_position(File file);

// False if the close reported an error (some file systems report a failed
// write only there).
bool close_file(File file);

// The kernel may move fewer bytes than asked (pipes do, and so does a write
// that hits the file size limit); these keep going until the buffer is
// done, the file ends, or a real error comes (errno then says which).

// Returns the number of bytes read: less than `size` only at end of file or
// on an error.
std::size_t read_fully(File file, void* buffer, std::size_t size);
// The same at a given offset, leaving the file position alone.
std::size_t read_fully_at(File file, void* buffer, std::size_t size, std::uint64_t offset);

// A destination of a scattered read.
struct Piece {
    void* data;
    std::size_t size;
};
// Fills every piece in order, with as few system calls as the kernel
// allows. Returns false if the file ended or failed first. Modifies
// `pieces` while it works.
bool read_pieces(File file, Piece* pieces, int count);

// Reads and discards up to `count` bytes; works on pipes, where seeking
// does not. Returns how many were skipped: less only at end of file or on
// an error.
std::uint64_t skip_forward(File file, std::uint64_t count);

// Returns false unless all `size` bytes were written.
bool write_fully(File file, const void* data, std::size_t size);

// Extends (or cuts) the file to `size` bytes; an extension reads back as
// zeros without being written.
bool set_file_size(File file, std::uint64_t size);

// ---- Mappings --------------------------------------------------------------

// A read-only view of part of a file.
struct FileMapping {
    void* base = nullptr;     // page-aligned start of the view
    std::size_t length = 0;   // of the view
    std::size_t skip = 0;     // from base to the first byte asked for
    const unsigned char* data() const { return static_cast<const unsigned char*>(base) + skip; }
};

// Maps `length` bytes of `file` from `offset`, with no page-table entries
// set up yet. False if the file cannot be mapped.
bool map_for_reading(File file, std::uint64_t offset, std::size_t length, FileMapping& mapping);
// Whether the system maps this file with large (2 MiB) entries, as it does
// when the page cache holds it in large folios. Reads one byte of the
// mapping: call it inside run_guarded(). Where this cannot be told,
// assumes so.
bool mapped_in_large_pages(const FileMapping& mapping);
// Sets up every page-table entry of the mapping in one call.
void populate(const FileMapping& mapping);
void unmap(FileMapping& mapping);

// Runs `work(context)`. A file cut short under its mapping makes the next
// read of a missing page fault (SIGBUS); that ends `work` early and returns
// false.
bool run_guarded(void (*work)(void*), void* context);

// ---- Memory pages ----------------------------------------------------------

// `size` zero bytes, aligned to `alignment` (a power of two) and advised
// for transparent huge pages. nullptr if they cannot be had.
void* allocate_pages(std::size_t size, std::size_t alignment);
void release_pages(void* block, std::size_t size, std::size_t alignment);
// `size` zero bytes whose pages are all in place at once: one system call
// instead of a fault every 4 KiB.
void* allocate_populated_pages(std::size_t size);

// ---- Replacing files -------------------------------------------------------

// Paths are split at the system's separators ('/' here, '\\' as well on
// Windows). "." for a bare name.
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);
// Whether two names in one directory name the same entry: byte for byte
// here, regardless of case on Windows, as its file systems compare them.
bool same_name_in_a_directory(const std::string& a, const std::string& b);
// `name` inside `directory`, with a separator between them unless the
// directory ends in one (or, on Windows, is a drive's "C:").
std::string path_in_directory(const std::string& directory, const std::string& name);
// The path from the root, for telling the user where files went: the
// working directory's path in front of a relative one ("." alone gives the
// working directory). The path as given if that cannot be had.
std::string absolute_path(const std::string& path);

// What a replacement keeps of the file it replaces: owner, group and
// permission bits where the system records them so (Windows keeps a file's
// attributes and security in the replacing rename itself).
struct KeptAttributes {
    std::uint32_t owner = 0, group = 0, mode = 0;
};

// A directory that files are replaced in, held open, with what identifies
// it (two names for one directory give the same identity). Every file
// operation below names an entry of such a directory, never a path: once a
// name has been resolved, nothing looks it up again, so a link swapped into
// the path afterwards cannot send the writes elsewhere.
struct Directory {
    File handle = NO_FILE;
    File lock = NO_FILE;  // where the lock is an object of its own
    std::uint64_t volume = 0, index = 0;
    std::string path;     // where the system needs a path for its calls; "" here
};

// Follows links from `name` to the file that replacing `name` must really
// replace, and opens the directory that holds it: `dir` and `base` name
// it there. `exists` is false for a name (or a link's target) that is not
// there yet. Every link met on the way, in any component, is followed
// only where the system's protection for shared directories would follow
// it (EACCES otherwise). A directory (EISDIR), or a device, a FIFO or
// anything else that is not a regular file (NOT_A_REGULAR_FILE) fails.
bool resolve_target(const std::string& name, Directory& dir, std::string& base, bool& exists, KeptAttributes& kept);

// What an entry of a directory is now, without following a link.
enum class EntryKind { missing, regular, link, directory, other };
bool entry_kind(const Directory& dir, const std::string& name, EntryKind& kind);

// Another handle on the same directory, for holding its lock.
bool reopen_directory(const Directory& from, Directory& to);
// Waits until this process alone holds the directory's lock; other runs of
// these tools wait in turn. Released by close_directory() or the exit.
bool lock_directory(Directory& dir);
void close_directory(Directory& dir);
// The names in a directory, without "." and "..".
std::vector<std::string> names_in_directory(const Directory& dir);

// Creates a file that must not exist yet (EEXIST if it does) and opens it
// for writing. Other processes may remove it while it is open.
File create_new_file(const Directory& dir, const std::string& name);
// Gives a new file what the replaced one had, where the system asks for it
// separately; a file that cannot be given away stays the user's own.
bool keep_attributes(File file, const KeptAttributes& kept);
// Safe to call from an interrupt's cleanup.
bool remove_file(const Directory& dir, const std::string& name);

// The renames of a commit, within one directory; each fails with errno
// set. Those the system cannot do at all fail with ENOSYS.
//
// `from` takes the name `to`, which must be free.
bool rename_to_new_name(const Directory& dir, const std::string& from, const std::string& to);
// `from` and `to` swap names.
bool exchange_names(const Directory& dir, const std::string& from, const std::string& to);
// `from` takes the name `to`, replacing whatever was there.
bool rename_over(const Directory& dir, const std::string& from, const std::string& to);
// `replacement` takes the name `target`, and the file that had it stays on
// disk as `backup` (a name that must be free: EEXIST), so the step can be
// undone. On a failure nothing has changed.
bool replace_keeping_backup(const Directory& dir, const std::string& replacement, const std::string& target,
                            const std::string& backup);

// Bits for temporary names that another run will not pick too.
std::uint64_t random_bits();

// ---- Interrupts ------------------------------------------------------------

// Ctrl+C and the like (SIGINT, SIGTERM, SIGHUP and SIGQUIT on
// POSIX; the console's close events on Windows) run `cleanup`, then end
// the process as the interrupt would have. One that the caller chose to
// ignore stays ignored.
void on_interrupt(void (*cleanup)());
// While held, an interrupt waits; it acts once every hold is released.
// Holds nest.
void hold_interrupts();
void release_interrupts();

}  // namespace topmap
