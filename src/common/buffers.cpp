#include "common/buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned char* bitmap = nullptr;
unsigned char* output_buffer = nullptr;
std::uint16_t* lookuptable = nullptr;
int texture_count = 0;

namespace {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

std::size_t alignment_for(std::size_t size) {
    if (size >= HUGE_PAGE_BYTES) return HUGE_PAGE_BYTES;
    // A small block would pin a whole huge page; plain pages are cheaper.
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the blocks come from its heap, so that a step that
// runs past a buffer's end is reported instead of reading a neighbour.
void* allocate_buffer(std::size_t size) {
    void* block = std::aligned_alloc(alignment_for(size), round_up(size, alignment_for(size)));
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void release_buffer(void* block, std::size_t) { std::free(block); }
#else
void* allocate_buffer(std::size_t size) {
    const std::size_t align = alignment_for(size);
    const std::size_t length = round_up(size, align);
    // Over-allocate by one alignment unit, then trim both ends so the block
    // starts on the boundary; anonymous mappings are already zero.
    const std::size_t span = length + align;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up(base, align);
    if (start > base) munmap(raw, start - base);
    const std::uintptr_t tail = start + length;
    const std::uintptr_t end = base + span;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    // Only advice: without transparent huge pages the block still works.
    if (align == HUGE_PAGE_BYTES) madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void release_buffer(void* block, std::size_t size) {
    if (block == nullptr) return;
    munmap(block, round_up(size, alignment_for(size)));
}
#endif
