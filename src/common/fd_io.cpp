/*
 * Loops around read, pread, readv and write that resume after a short transfer and retry a call
 * that a signal interrupted (EINTR). The byte-counting readers show a shortfall in their result,
 * and a short count alone does not tell end of file from an error. The scattered read and the
 * write answer only true or false, so the amount moved before a failure is lost.
 */
#include "common/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

std::size_t read_fully(int fd, void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

std::size_t read_fully_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // The offset advances with `done`: 100 bytes wanted at 500, with 30 read, leaves 70 to ask
        // for at 530.
        const ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

bool read_scattered(int fd, iovec* iov, int count) {
    while (count > 0) {
        // readv rejects more than IOV_MAX buffers in one call, so a longer list goes in batches.
        const int batch = std::min(count, IOV_MAX);
        ssize_t n = readv(fd, iov, batch);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Skip the buffers this call filled and trim the one it stopped in.
        while (count > 0 && static_cast<std::size_t>(n) >= iov->iov_len) {
            // With buffers of 10 and 20 bytes and n = 15, the first is passed, n drops to 5, and
            // the second keeps its last 15 bytes to fill.
            n -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --count;
        }
        if (n > 0) {
            iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + n;
            iov->iov_len -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

std::uint64_t skip_forward(int fd, std::uint64_t count) {
    unsigned char scratch[16384];
    std::uint64_t skipped = 0;
    while (skipped < count) {
        // The minimum is taken in 64 bits, so a huge `count` is capped before the narrowing cast.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - skipped, sizeof scratch));
        const std::size_t got = read_fully(fd, scratch, want);
        skipped += got;
        // Without this stop, the loop would spin forever at end of file.
        if (got < want) break;
    }
    return skipped;
}

bool write_fully(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that returns 0 counts as failure too, since retrying it might never
            // progress.
            return false;
        }
    }
    return true;
}
