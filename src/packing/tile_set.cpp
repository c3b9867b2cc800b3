#include "packing/tile_set.h"

#include <cstring>

namespace topmap {

namespace {

constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4Full;
constexpr int WORDS_PER_ROW = TILE_SIZE / 8;
static_assert(TILE_SIZE % 8 == 0, "a tile's row is read as whole 64-bit words");

std::uint64_t rotate_left(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

// One independent lane per word of a row, so that the multiplications of a
// row overlap; then the lanes are folded together.
std::uint64_t hash_tile(const unsigned char* top, std::ptrdiff_t stride) {
    std::uint64_t lanes[WORDS_PER_ROW];
    for (int w = 0; w < WORDS_PER_ROW; ++w) lanes[w] = PRIME_1 + static_cast<std::uint64_t>(w);
    for (int y = 0; y < TILE_SIZE; ++y, top += stride) {
        for (int w = 0; w < WORDS_PER_ROW; ++w) {
            std::uint64_t word;
            std::memcpy(&word, top + w * 8, sizeof word);
            lanes[w] = rotate_left(lanes[w] + word * PRIME_2, 31) * PRIME_1;
        }
    }
    std::uint64_t h = 0;
    for (int w = 0; w < WORDS_PER_ROW; ++w) h = rotate_left(h ^ lanes[w], 27) * PRIME_1 + PRIME_2;
    return h ^ (h >> 29);
}

bool same_tile(const unsigned char* kept, const unsigned char* top, std::ptrdiff_t stride) {
    for (int y = 0; y < TILE_SIZE; ++y, top += stride, kept += TILE_SIZE) {
        if (std::memcmp(kept, top, TILE_SIZE) != 0) return false;
    }
    return true;
}

}  // namespace

bool TileSet::allocate() {
    tiles_ = Block::buffer(TILE_BYTES * TILE_COUNT);
    slots_ = Block::buffer(SLOTS * sizeof(std::uint32_t));
    size_ = 0;
    return tiles_ && slots_;
}

void TileSet::clear() {
    // Fresh slots are zero already: a run that never counts never touches them.
    if (size_ > 0) std::memset(slots_.data(), 0, SLOTS * sizeof(std::uint32_t));
    size_ = 0;
}

int TileSet::add(const unsigned char* top, std::ptrdiff_t stride) {
    const std::uint64_t h = hash_tile(top, stride);
    const std::uint32_t check = static_cast<std::uint32_t>(h >> 48) << 16;
    auto* slots = reinterpret_cast<std::uint32_t*>(slots_.data());
    for (std::size_t at = h & (SLOTS - 1);; at = (at + 1) & (SLOTS - 1)) {
        const std::uint32_t slot = slots[at];
        if (slot == 0) {
            // A picture has TILE_COUNT tiles, and there are twice as many
            // slots: a free one is always found.
            unsigned char* kept = tiles_.data() + static_cast<std::size_t>(size_) * TILE_BYTES;
            for (int y = 0; y < TILE_SIZE; ++y, top += stride) std::memcpy(kept + y * TILE_SIZE, top, TILE_SIZE);
            slots[at] = check | static_cast<std::uint32_t>(size_ + 1);
            last_was_new_ = true;
            return size_++;
        }
        if ((slot & 0xFFFF0000u) == check) {
            const int number = static_cast<int>(slot & 0xFFFFu) - 1;
            if (same_tile(tile(number), top, stride)) {
                last_was_new_ = false;
                return number;
            }
        }
    }
}

}  // namespace topmap
