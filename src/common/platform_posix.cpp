// The operating-system seam for Linux and other POSIX systems.
#include "common/platform.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

int fd_of(File file) { return static_cast<int>(file); }

}  // namespace

// ---- The process -----------------------------------------------------------

void keep_standard_streams_open() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) std::abort();
    }
}

void let_oversized_writes_fail() { signal(SIGXFSZ, SIG_IGN); }

// ---- Files -----------------------------------------------------------------

File open_for_reading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

bool file_info(File file, FileInfo& info) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return false;
    info.directory = S_ISDIR(st.st_mode);
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool close_file(File file) { return close(fd_of(file)) == 0; }

std::size_t read_fully(File file, void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd_of(file), p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

std::size_t read_fully_at(File file, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd_of(file), p + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

bool read_pieces(File file, Piece* pieces, int count) {
    static_assert(sizeof(Piece) == sizeof(iovec) && offsetof(Piece, data) == offsetof(iovec, iov_base) &&
                      offsetof(Piece, size) == offsetof(iovec, iov_len),
                  "a Piece is laid out as an iovec");
    auto* iov = reinterpret_cast<iovec*>(pieces);
    while (count > 0) {
        const int batch = std::min(count, IOV_MAX);
        ssize_t n = readv(fd_of(file), iov, batch);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Skip the buffers this call filled and trim the one it stopped in.
        while (count > 0 && static_cast<std::size_t>(n) >= iov->iov_len) {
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

std::uint64_t skip_forward(File file, std::uint64_t count) {
    unsigned char scratch[16384];
    std::uint64_t skipped = 0;
    while (skipped < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - skipped, sizeof scratch));
        const std::size_t got = read_fully(file, scratch, want);
        skipped += got;
        if (got < want) break;
    }
    return skipped;
}

bool write_fully(File file, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_of(file), p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool set_file_size(File file, std::uint64_t size) { return ftruncate(fd_of(file), static_cast<off_t>(size)) == 0; }

// ---- Mappings --------------------------------------------------------------

bool map_for_reading(File file, std::uint64_t offset, std::size_t length, FileMapping& mapping) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t start = offset / page * page;
    const std::size_t skip = static_cast<std::size_t>(offset - start);
    void* base = mmap(nullptr, skip + length, PROT_READ, MAP_PRIVATE, fd_of(file), static_cast<off_t>(start));
    if (base == MAP_FAILED) return false;
    mapping = {base, skip + length, skip};
    return true;
}

bool mapped_in_large_pages(const FileMapping& mapping) {
    // Touch one byte, then ask how the touched page was mapped.
    const volatile unsigned char* first = mapping.data();
    (void)*first;
    const int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[4096];
    const std::size_t n = read_fully(fd, text, sizeof text - 1);
    close(fd);
    text[n] = '\0';
    const char* field = std::strstr(text, "FilePmdMapped:");
    return field == nullptr || std::strtoul(field + std::strlen("FilePmdMapped:"), nullptr, 10) > 0;
}

void populate(const FileMapping& mapping) {
#ifdef MADV_POPULATE_READ
    madvise(mapping.base, mapping.length, MADV_POPULATE_READ);
#else
    (void)mapping;  // the pages then come in as they are read
#endif
}

void unmap(FileMapping& mapping) {
    if (mapping.base != nullptr) munmap(mapping.base, mapping.length);
    mapping = {};
}

namespace {

sigjmp_buf mapping_gone;
extern "C" void on_sigbus(int) { siglongjmp(mapping_gone, 1); }

}  // namespace

bool run_guarded(void (*work)()) {
    struct sigaction guard {}, previous {};
    guard.sa_handler = on_sigbus;
    sigemptyset(&guard.sa_mask);
    // The signal mask is saved, so SIGBUS is not left blocked after a jump.
    if (sigsetjmp(mapping_gone, 1) != 0) {
        sigaction(SIGBUS, &previous, nullptr);
        return false;
    }
    sigaction(SIGBUS, &guard, &previous);
    work();
    sigaction(SIGBUS, &previous, nullptr);
    return true;
}

// ---- Memory pages ----------------------------------------------------------

namespace {

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* allocate_pages(std::size_t size, std::size_t alignment) {
    const std::size_t length = round_up(size, alignment);
    // Over-allocate by one alignment unit, then trim both ends so the block
    // starts on a boundary; anonymous mappings are already zero.
    const std::size_t span = length + alignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up(base, alignment);
    if (start > base) munmap(raw, start - base);
    const std::uintptr_t tail = start + length;
    const std::uintptr_t end = base + span;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    // Only advice: without transparent huge pages the block still works.
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void release_pages(void* block, std::size_t size, std::size_t alignment) { munmap(block, round_up(size, alignment)); }

void* allocate_populated_pages(std::size_t size) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}
