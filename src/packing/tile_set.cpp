#include "packing/tile_set.h"

#include <cstring>

#include "common/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace topmap {

namespace {

constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4Full;
constexpr int WORDS_PER_ROW = TILE_SIZE / 8;
static_assert(TILE_SIZE % 8 == 0, "a tile's row is read as whole 64-bit words");

std::uint64_t rotate_left(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// One lane per word of a row. Each word, mixed with a key that depends on
// its row, adds the product of its two halves and the word itself with
// its halves swapped (so that a half of zero does not erase the other):
// one 32-bit multiplication a word and no chain of multiplications, which
// keeps the hash a small part of a run. The lanes are then folded with a
// full mix. The hash only picks the candidates: the bytes decide. Each row
// is stored to the copy as it is read.
std::uint64_t fold(const std::uint64_t lanes[WORDS_PER_ROW]) {
    std::uint64_t h = 0;
    for (int w = 0; w < WORDS_PER_ROW; ++w) h = rotate_left(h ^ lanes[w], 27) * PRIME_1 + PRIME_2;
    return h ^ (h >> 29);
}

#if defined(__SSE2__)
// The same, two words at a time: SSE2 has the 32-by-32-bit multiplication
// of both halves of a vector in one instruction, and every x86-64 has SSE2.
std::uint64_t copy_hash(const unsigned char* top, std::ptrdiff_t stride, unsigned char* copy) {
    static_assert(WORDS_PER_ROW == 4, "a row is two vectors of two words");
    __m128i lanes[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const __m128i word_keys[2] = {_mm_set_epi64x(static_cast<long long>(PRIME_1), 0),
                                  _mm_set_epi64x(static_cast<long long>(3 * PRIME_1), static_cast<long long>(2 * PRIME_1))};
    for (int y = 0; y < TILE_SIZE; ++y, top += stride, copy += TileSet::ROW_STRIDE) {
        const __m128i row_key = _mm_set1_epi64x(static_cast<long long>(PRIME_2 * static_cast<std::uint64_t>(y + 1)));
        for (int v = 0; v < 2; ++v) {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + v * 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + v * 16), words);
            const __m128i keyed = _mm_xor_si128(words, _mm_add_epi64(row_key, word_keys[v]));
            const __m128i product = _mm_mul_epu32(keyed, _mm_srli_epi64(keyed, 32));
            const __m128i swapped = _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 3, 0, 1));
            lanes[v] = _mm_add_epi64(lanes[v], _mm_add_epi64(product, swapped));
        }
    }
    std::uint64_t words[WORDS_PER_ROW];
    std::memcpy(words, lanes, sizeof words);
    return fold(words);
}
#else
std::uint64_t copy_hash(const unsigned char* top, std::ptrdiff_t stride, unsigned char* copy) {
    std::uint64_t lanes[WORDS_PER_ROW] = {};
    for (int y = 0; y < TILE_SIZE; ++y, top += stride, copy += TileSet::ROW_STRIDE) {
        std::memcpy(copy, top, TILE_SIZE);
        const std::uint64_t row_key = PRIME_2 * static_cast<std::uint64_t>(y + 1);
        for (int w = 0; w < WORDS_PER_ROW; ++w) {
            const std::uint64_t word = load_word(copy + w * 8);
            const std::uint64_t keyed = word ^ (row_key + PRIME_1 * static_cast<std::uint64_t>(w));
            lanes[w] += (keyed & 0xFFFFFFFFu) * (keyed >> 32) + rotate_left(word, 32);
        }
    }
    return fold(lanes);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same hash, a whole row (four words) a vector: half the instructions
// of the SSE2 loop, for processors with AVX2 (picked at run time, as the
// band test is). The lanes hold the same sums, so the value is the same.
__attribute__((target("avx2"))) std::uint64_t copy_hash_avx2(const unsigned char* top, std::ptrdiff_t stride,
                                                             unsigned char* copy) {
    static_assert(WORDS_PER_ROW == 4, "a row is one vector of four words");
    __m256i lanes = _mm256_setzero_si256();
    const __m256i word_keys = _mm256_set_epi64x(static_cast<long long>(3 * PRIME_1), static_cast<long long>(2 * PRIME_1),
                                                static_cast<long long>(PRIME_1), 0);
    for (int y = 0; y < TILE_SIZE; ++y, top += stride, copy += TileSet::ROW_STRIDE) {
        const __m256i row_key = _mm256_set1_epi64x(static_cast<long long>(PRIME_2 * static_cast<std::uint64_t>(y + 1)));
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy), words);
        const __m256i keyed = _mm256_xor_si256(words, _mm256_add_epi64(row_key, word_keys));
        const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
        const __m256i swapped = _mm256_shuffle_epi32(words, _MM_SHUFFLE(2, 3, 0, 1));
        lanes = _mm256_add_epi64(lanes, _mm256_add_epi64(product, swapped));
    }
    std::uint64_t words[WORDS_PER_ROW];
    std::memcpy(words, &lanes, sizeof words);
    return fold(words);
}
#endif

TileSet::CopyHashFn pick_copy_hash(bool allow_wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (allow_wide && cpu_has_avx2()) return copy_hash_avx2;
#else
    static_cast<void>(allow_wide);
#endif
    return copy_hash;
}

// Two tiles in the sheet.
bool same_tile(const unsigned char* a, const unsigned char* b) {
    for (int y = 0; y < TILE_SIZE; ++y, a += TileSet::ROW_STRIDE, b += TileSet::ROW_STRIDE) {
        std::uint64_t differ = 0;
        for (int w = 0; w < WORDS_PER_ROW; ++w) differ |= load_word(a + w * 8) ^ load_word(b + w * 8);
        if (differ != 0) return false;
    }
    return true;
}

}  // namespace

TileSet::TileSet(bool wide_hash) : copy_hash_(pick_copy_hash(wide_hash)) {}

bool TileSet::allocate(bool in_use_from_start) {
    // A sheet of TILE_COUNT slots: four times the texture sheet, as a
    // picture may have that many different tiles to count.
    tiles_ = Block::buffer(TILE_BYTES * TILE_COUNT);
    // The table is hit at random: page by page, nearly every hit of a run
    // would fault a fresh page in.
    constexpr std::size_t SMALL_BYTES = SMALL_ENTRIES * sizeof(std::uint32_t);
    small_ = in_use_from_start ? Block::populated(SMALL_BYTES) : Block::buffer(SMALL_BYTES);
    large_ = Block::buffer(LARGE_ENTRIES * sizeof(std::uint32_t));
    grown_ = false;
    size_ = 0;
    return tiles_ && small_ && large_;
}

void TileSet::clear() {
    // Fresh tables are zero already: a run that never counts never touches them.
    if (size_ > 0) {
        std::memset(small_.data(), 0, SMALL_ENTRIES * sizeof(std::uint32_t));
        if (grown_) std::memset(large_.data(), 0, LARGE_ENTRIES * sizeof(std::uint32_t));
    }
    grown_ = false;
    size_ = 0;
}

void TileSet::add_band(const unsigned char* top, std::ptrdiff_t stride, const bool has_pixels[TILES_PER_SIDE],
                       int numbers[TILES_PER_SIDE], bool packed) {
    // The k-th tile of the band is copied to the k-th slot after the kept
    // ones: its slot if every tile before it in the band is new. There is
    // room: the tiles kept and the band's tiles are tiles of one picture.
    const int first = size_;
    const std::uint32_t* entries = table();
    std::uint64_t hashes[TILES_PER_SIDE];
    int copied = 0;
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        if (!has_pixels[col]) continue;
        const std::uint64_t h = copy_hash_(top + (packed ? copied : col) * TILE_SIZE, stride, slot(first + copied));
        __builtin_prefetch(entries + (h & mask()));
        hashes[copied++] = h;
    }
    copied = 0;
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        if (!has_pixels[col]) continue;
        numbers[col] = place(hashes[copied], first + copied);
        ++copied;
    }
}

int TileSet::add(const unsigned char* top, std::ptrdiff_t stride) {
    return place(copy_hash_(top, stride, slot(size_)), size_);
}

int TileSet::place(std::uint64_t h, int copied_at) {
    if (!grown_ && static_cast<std::size_t>(size_) == SMALL_ENTRIES / 2) grow();
    const std::uint32_t check = static_cast<std::uint32_t>(h >> 48) << 16;
    std::uint32_t* entries = table();
    const std::size_t mask = this->mask();
    const unsigned char* copy = slot(copied_at);
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        const std::uint32_t entry = entries[at];
        if (entry == 0) {
            // The table is at most half full: a free entry is always
            // found. The slots from size_ on hold copies of tiles already
            // placed, or of this one.
            if (copied_at != size_) {
                unsigned char* kept = slot(size_);
                for (int y = 0; y < TILE_SIZE; ++y) std::memcpy(kept + y * ROW_STRIDE, copy + y * ROW_STRIDE, TILE_SIZE);
            }
            entries[at] = check | static_cast<std::uint32_t>(size_ + 1);
            return size_++;
        }
        if ((entry & 0xFFFF0000u) == check) {
            const int number = static_cast<int>(entry & 0xFFFFu) - 1;
            if (same_tile(tile(number), copy)) return number;
        }
    }
}

void TileSet::grow() {
    // Rare (only a map past the sheet's capacity gets here): the hashes are
    // taken again from the kept tiles.
    alignas(32) unsigned char scratch[TILE_SIZE * ROW_STRIDE];
    grown_ = true;
    std::uint32_t* entries = table();
    for (int number = 0; number < size_; ++number) {
        const std::uint64_t h = copy_hash_(tile(number), ROW_STRIDE, scratch);
        std::size_t at = h & (LARGE_ENTRIES - 1);
        while (entries[at] != 0) at = (at + 1) & (LARGE_ENTRIES - 1);
        entries[at] = static_cast<std::uint32_t>(h >> 48) << 16 | static_cast<std::uint32_t>(number + 1);
    }
}

}  // namespace topmap
