// Whole-buffer reads and writes on a file descriptor. The kernel may move
// fewer bytes than asked (pipes do, and so does a write that hits the file
// size limit); these keep going until the buffer is done, the file ends, or
// a real error comes.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Returns the number of bytes read: less than `size` only at end of file or
// on an error.
std::size_t read_fully(int fd, void* buffer, std::size_t size);

// The same at a given offset, leaving the file position alone.
std::size_t read_fully_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Fills every buffer of `iov` in order, with as few system calls as the
// kernel allows. Returns false if the file ended or failed first. Modifies
// `iov` while it works.
bool read_scattered(int fd, iovec* iov, int count);

// Reads and discards up to `count` bytes; works on pipes, where seeking
// does not. Returns how many were skipped: less only at end of file or on
// an error.
std::uint64_t skip_forward(int fd, std::uint64_t count);

// Returns false unless all `size` bytes were written.
bool write_fully(int fd, const void* data, std::size_t size);
