#include "common/buffers.h"

#include <cstdlib>
#include <cstring>

#include "common/platform.h"

namespace topmap {

namespace {

// A block smaller than a huge page would pin a whole one; the ordinary heap
// serves it without any system call.
bool is_small(std::size_t size) { return size < HUGE_PAGE_BYTES; }

#if defined(__SANITIZE_ADDRESS__)
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Under AddressSanitizer the large blocks come from its heap as well, so
// that a step running past a buffer's end is reported instead of reading
// whatever lies beyond.
void* map_large(std::size_t size) {
    void* block = std::aligned_alloc(HUGE_PAGE_BYTES, round_up(size, HUGE_PAGE_BYTES));
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void unmap_large(void* block, std::size_t) { std::free(block); }
#else
void* map_large(std::size_t size) { return allocate_pages(size, HUGE_PAGE_BYTES); }

void unmap_large(void* block, std::size_t size) { release_pages(block, size, HUGE_PAGE_BYTES); }
#endif

}  // namespace

void* allocate_populated(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    return std::calloc(1, size);  // guarded by the sanitizer, as above
#else
    return allocate_populated_pages(size);
#endif
}

void* allocate_buffer(std::size_t size) { return is_small(size) ? std::calloc(1, size) : map_large(size); }

void release_buffer(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (is_small(size)) {
        std::free(block);
    } else {
        unmap_large(block, size);
    }
}

Block Block::buffer(std::size_t size) { return Block(allocate_buffer(size), size, Kind::buffer); }

Block Block::populated(std::size_t size) { return Block(allocate_populated(size), size, Kind::populated); }

Block::~Block() {
#if !defined(__SANITIZE_ADDRESS__)
    if (kind_ == Kind::populated) return;  // left to the exit
    release_buffer(data_, size_);
#else
    if (kind_ == Kind::populated) {
        std::free(data_);
    } else {
        release_buffer(data_, size_);
    }
#endif
}

}  // namespace topmap
