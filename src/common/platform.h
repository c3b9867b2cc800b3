// What the tools ask of the operating system, in one place: the standard
// streams at start-up, files, mappings and memory pages. The steps call
// only these, so they read the same on every system; this header has one
// implementation per system (platform_posix.cpp here).
//
// Replacing the output files (renames, links, locks, signals) is the other
// piece that speaks to the system directly: output_files/replace_file.
#pragma once

#include <cstddef>
#include <cstdint>

// An open file: a descriptor here, wide enough for a handle elsewhere.
using File = std::intptr_t;
inline constexpr File NO_FILE = -1;

// ---- The process -----------------------------------------------------------

// If the tool was started with standard input, output or error closed, the
// next file it opens would take that slot, and the transcript would be
// written into a data file: the null device takes the place.
void keep_standard_streams_open();
// A write past a file size limit fails like one on a full disk instead of
// ending the process.
void let_oversized_writes_fail();

// ---- Files -----------------------------------------------------------------

// NO_FILE on failure, with errno set.
File open_for_reading(const char* path);

struct FileInfo {
    bool directory = false;
    bool regular = false;  // a plain file: can be mapped and read at offsets
    std::uint64_t size = 0;
};
bool file_info(File file, FileInfo& info);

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

// Runs `work`. A file cut short under its mapping makes the next read of a
// missing page fault (SIGBUS); that ends `work` early and returns false.
bool run_guarded(void (*work)());

// ---- Memory pages ----------------------------------------------------------

// `size` zero bytes, aligned to `alignment` (a power of two) and advised
// for transparent huge pages. nullptr if they cannot be had.
void* allocate_pages(std::size_t size, std::size_t alignment);
void release_pages(void* block, std::size_t size, std::size_t alignment);
// `size` zero bytes whose pages are all in place at once: one system call
// instead of a fault every 4 KiB.
void* allocate_populated_pages(std::size_t size);
