#include "common/buffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned char* bitmap = nullptr;
unsigned char* output_buffer = nullptr;
std::uint16_t* lookuptable = nullptr;
int texture_count = 0;

namespace {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// A block smaller than a huge page would pin a whole one; the ordinary heap
// serves it without any system call.
bool is_small(std::size_t size) { return size < HUGE_PAGE_BYTES; }

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

#if defined(__SANITIZE_ADDRESS__)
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
void* map_large(std::size_t size) {
    const std::size_t length = round_up(size, HUGE_PAGE_BYTES);
    // Over-allocate by one huge page, then trim both ends so the block starts
    // on a huge-page boundary; anonymous mappings are already zero.
    const std::size_t span = length + HUGE_PAGE_BYTES;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up(base, HUGE_PAGE_BYTES);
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

void unmap_large(void* block, std::size_t size) { munmap(block, round_up(size, HUGE_PAGE_BYTES)); }
#endif

}  // namespace

void* allocate_populated(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    return std::calloc(1, size);  // guarded by the sanitizer, as above
#else
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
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
