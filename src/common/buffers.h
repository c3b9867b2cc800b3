// Memory for the hot buffers of a run, and the owner that gives it back.
#pragma once

#include <cstddef>
#include <utility>

namespace topmap {

// The size from which a block is 2 MiB-aligned and advised for transparent
// huge pages (allocate_buffer()).
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// A zero-filled block straight from the kernel. Blocks of HUGE_PAGE_BYTES or
// more are 2 MiB-aligned and advised for transparent huge pages: touching
// them in 4 KiB pages costs many times as much in page faults. Returns
// nullptr when the memory cannot be had.
void* allocate_buffer(std::size_t size);
void release_buffer(void* block, std::size_t size);

// A zero-filled block whose pages are all in place at once: one system call
// instead of a page fault every 4 KiB. For the buffers a run writes all the
// time (the band buffer, the piece of the texture sheet).
void* allocate_populated(std::size_t size);

// One block of memory and its one owner.
//
// What a run deliberately leaves to the process exit: the populated blocks
// and the picture's mapping (input/stored_rows.cpp). Giving back freshly
// written pages just before the exit makes the system flush the address
// translations on every core the run touched, while the exit's own teardown
// takes them back for free. Their owners therefore let go without releasing
// them (under AddressSanitizer they do release them, so that its leak check
// watches the rest).
class Block {
public:
    Block() = default;
    // allocate_buffer(); released by the owner.
    static Block buffer(std::size_t size);
    // allocate_populated(); left to the exit, as said above.
    static Block populated(std::size_t size);
    ~Block();
    Block(Block&& other) noexcept { swap(other); }
    Block& operator=(Block&& other) noexcept {
        Block(std::move(other)).swap(*this);
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    unsigned char* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    enum class Kind { buffer, populated };
    Block(void* data, std::size_t size, Kind kind) : data_(static_cast<unsigned char*>(data)), size_(size), kind_(kind) {}
    void swap(Block& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(kind_, other.kind_);
    }
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    Kind kind_ = Kind::buffer;
};

}  // namespace topmap
