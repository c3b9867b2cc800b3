/*
 * Successive pulls continue where the last one stopped, and the file sources keep the errno of a
 * failed read.
 */
#include "input/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace topmap {

std::size_t MemorySource::pull(unsigned char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, left_);
    if (n) std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return n;
}

std::size_t FileSource::pull(unsigned char* buffer, std::size_t size) {
    // Cleared first, or an errno left by an earlier call would make a plain end of file look like
    // an error.
    errno = 0;
    const std::size_t n = read_fully(file_, buffer, size);
    if (n < size && errno != 0) error_ = errno;
    return n;
}

std::size_t PositionalFileSource::pull(unsigned char* buffer, std::size_t size) {
    errno = 0;
    const std::size_t n = read_fully_at(file_, buffer, size, offset_);
    if (n < size && errno != 0) error_ = errno;
    offset_ += n;
    return n;
}

}  // namespace topmap
