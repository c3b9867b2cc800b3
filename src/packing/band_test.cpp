#include "packing/band_test.h"

#include <cstdint>
#include <cstring>

#include "common/cpu_features.h"

namespace topmap {

namespace {

// OR all rows of the band into one row: a tile holds pixels exactly when
// its TILE_SIZE bytes of that row are not all zero. Whole rows in address
// order with no branch, so the loop vectorises and the hardware prefetcher
// keeps up; the one row of answers stays in the first-level cache.
[[gnu::always_inline]] inline void or_rows(const unsigned char* first, std::ptrdiff_t step, unsigned char* any) {
    using Word = std::uint64_t;
    constexpr std::size_t WORDS = MAP_ROW_BYTES / sizeof(Word);
    Word acc[WORDS] = {};
    for (int y = 0; y < TILE_SIZE; ++y, first += step) {
        for (std::size_t i = 0; i < WORDS; ++i) {
            Word w;
            std::memcpy(&w, first + i * sizeof(Word), sizeof w);
            acc[i] |= w;
        }
    }
    std::memcpy(any, acc, sizeof acc);
}

// The same loop compiled twice: for any x86-64 (SSE2) and for processors
// with AVX2, which moves twice as many bytes an instruction. Picked at run
// time, so one binary runs everywhere and uses what it finds.
void or_rows_generic(const unsigned char* first, std::ptrdiff_t step, unsigned char* any) { or_rows(first, step, any); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void or_rows_avx2(const unsigned char* first, std::ptrdiff_t step, unsigned char* any) {
    or_rows(first, step, any);
}
#endif

}  // namespace

RowOr pick_row_or(bool allow_wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (allow_wide && cpu_has_avx2()) return or_rows_avx2;
#else
    static_cast<void>(allow_wide);
#endif
    return or_rows_generic;
}

void test_band_rows(const unsigned char* top, std::ptrdiff_t stride, bool has_pixels[TILES_PER_SIDE], RowOr or_band_rows) {
    // Rows in address order, whichever way the file stores them.
    const unsigned char* first = stride < 0 ? top + stride * (TILE_SIZE - 1) : top;
    const std::ptrdiff_t step = stride < 0 ? -stride : stride;
    alignas(64) unsigned char any[MAP_ROW_BYTES];
    or_band_rows(first, step, any);
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        std::uint64_t tile[TILE_SIZE / sizeof(std::uint64_t)];
        std::memcpy(tile, any + static_cast<std::size_t>(col) * TILE_SIZE, sizeof tile);
        std::uint64_t bits = 0;
        for (std::uint64_t w : tile) bits |= w;
        has_pixels[col] = bits != 0;
    }
}

}  // namespace topmap
