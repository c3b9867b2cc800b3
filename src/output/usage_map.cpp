#include "output/usage_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "common/test_hooks.h"
#include "output/png_encoder.h"

namespace topmap {

namespace {

constexpr std::size_t BGRX_BYTES = 4;
constexpr std::size_t PIXEL_BYTES = static_cast<std::size_t>(USAGE_SIZE) * USAGE_SIZE;
// The entries the marks take when the picture leaves them free: the last
// ones, which maps of fewer colours seldom use, so that looking for them
// costs one comparison per sample.
constexpr int FIRST_CANDIDATE = Palette::MAX_ENTRIES - MARK_COLOURS;
// The tiles drawn from which the file is likely to pass 15 pages of 4 KiB
// (the checkerboard's lines take about 14 KiB, a tile drawn tens of bytes).
constexpr std::ptrdiff_t LARGE_FILE_TILES = 1024;

struct Colour {
    unsigned char r, g, b;
};
// The marks, in MARK_COLOURS entries: dark greys that no painter's
// "nothing" looks like as a checkerboard, a clear blue, the magenta that
// painters use for "missing", and a yellow that stands out on both.
enum Mark { EMPTY_DARK, EMPTY_LIGHT, SHARED, BEYOND, GRID };
constexpr Colour MARK_RGB[MARK_COLOURS] = {{24, 24, 24}, {64, 64, 64}, {0, 150, 255}, {255, 0, 255}, {255, 210, 0}};

void set_entry(std::vector<unsigned char>& plte, int entry, Colour c) {
    plte[entry * BGRX_BYTES + 0] = c.b;
    plte[entry * BGRX_BYTES + 1] = c.g;
    plte[entry * BGRX_BYTES + 2] = c.r;
}

// One line of the picture: sixteen bytes at a time where SSE2 is there (a
// memcpy of this constant size becomes `rep movs`, several times slower
// here, and a tenth of the drawing).
void copy_line(unsigned char* to, const unsigned char* from) {
#ifdef __SSE2__
    static_assert(USAGE_SIZE % 16 == 0, "whole 16-byte pieces");
    for (int x = 0; x < USAGE_SIZE; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)));
    }
#else
    std::memcpy(to, from, USAGE_SIZE);
#endif
}

}  // namespace

// A map that uses (nearly) every entry: the `count` used entries whose
// colours are closest to another used entry's (twins first, as palettes
// often have) are drawn in that entry's colour instead, and their entries
// go to `freed`; `drawn_as` tells the entry each is drawn with. The picture
// keeps its colours, less `count` nuances.
void UsageMap::free_entries_by_merging(const std::vector<unsigned char>& plte, bool used[], int count,
                                       unsigned char* freed, unsigned char* drawn_as) {
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) drawn_as[i] = static_cast<unsigned char>(i);
    // The channels apart: the distances to all entries at once come out of
    // a loop without branches, which the compiler widens. In floats, whose
    // multiplications SSE2 has (not those of 32-bit ints): exact, as the
    // sums stay below 2^24.
    float channel[3][Palette::MAX_ENTRIES];
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        for (int k = 0; k < 3; ++k) channel[k][i] = plte[static_cast<std::size_t>(i) * BGRX_BYTES + static_cast<std::size_t>(k)];
    }
    // Each used entry's nearest other used entry (the first of the nearest),
    // kept up to date as entries go.
    // An entry no longer used is FAR away: added, it keeps the loop free
    // of tests.
    constexpr int FAR = 1 << 30;  // beyond any distance (3 x 255^2)
    int away[Palette::MAX_ENTRIES];
    for (int j = 0; j < Palette::MAX_ENTRIES; ++j) away[j] = used[j] ? 0 : FAR;
    int nearest[Palette::MAX_ENTRIES], nearest_distance[Palette::MAX_ENTRIES];
    const auto find_nearest = [&](int i) {
        int to[Palette::MAX_ENTRIES];
        const float c0 = channel[0][i], c1 = channel[1][i], c2 = channel[2][i];
        for (int j = 0; j < Palette::MAX_ENTRIES; ++j) {
            const float d0 = c0 - channel[0][j], d1 = c1 - channel[1][j], d2 = c2 - channel[2][j];
            to[j] = static_cast<int>(d0 * d0 + d1 * d1 + d2 * d2) + away[j];
        }
        to[i] = FAR;
        int least = FAR;
        for (int j = 0; j < Palette::MAX_ENTRIES; ++j) least = std::min(least, to[j]);
        nearest[i] = -1;
        if (least >= FAR) return;
        int j = 0;
        while (to[j] != least) ++j;
        nearest[i] = j, nearest_distance[i] = least;
    };
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        if (used[i]) find_nearest(i);
    }
    for (int n = 0; n < count; ++n) {
        int best = -1;
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
            if (used[i] && nearest[i] >= 0 && (best < 0 || nearest_distance[i] < nearest_distance[best])) best = i;
        }
        const int into = nearest[best];
        used[best] = false;
        away[best] = FAR;
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
            if (drawn_as[i] == best) drawn_as[i] = static_cast<unsigned char>(into);
        }
        freed[n] = static_cast<unsigned char>(best);
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
            if (used[i] && nearest[i] == best) find_nearest(i);
        }
    }
}

bool UsageMap::allocate() {
    // The worst case of the file (every byte a 9-bit literal) is larger
    // than the file of any map: its pages are touched only as far as the
    // file goes. A huge page is cleared whole when first touched (here
    // about as long as 15 pages of 4 KiB, each a page fault): the samples
    // and a large file share the first huge page of the block, while a
    // small file goes to its end, past the last whole huge page, where
    // the pages are small.
    const std::size_t file_bytes = PngLineWriter::worst_bytes(USAGE_SIZE, USAGE_SIZE, Palette::MAX_ENTRIES);
    static_assert(PIXEL_BYTES <= HUGE_PAGE_BYTES, "the samples and a large file's start in one huge page");
    const std::size_t bytes = PIXEL_BYTES + 2 * file_bytes;
    memory_ = Block::buffer(bytes);
    if (!memory_) return false;
    pixels_ = memory_.data();
    file_ = pixels_ + PIXEL_BYTES;
    small_file_ = file_ + file_bytes;
    return true;
}

namespace {

// The samples of one line of the picture from map row `row`, for the
// picture's columns [x, end) (whole tiles); a sample of 0 is not stored.
// Returns whether any is one of the candidate entries (CANDIDATE_SEEN),
// and whether any was stored (SAMPLE_KEPT).
constexpr unsigned CANDIDATE_SEEN = 1, SAMPLE_KEPT = 2;
// The runs of tiles long enough for the widest sampling loop (32 samples).
constexpr int WIDE_RUN_TILES = 32 / USAGE_TILE;
[[gnu::always_inline]] inline unsigned sample_span(unsigned char* out, const unsigned char* row, int x, int end) {
    unsigned found = 0;
#ifdef __SSE2__
    // The low byte of each 32-bit lane of the loads, packed: sixteen
    // samples from four loads, eight (a tile) from two.
    static_assert(USAGE_SCALE == 4 && USAGE_TILE == 8, "one sample per 32-bit lane, a tile in two loads");
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    const __m128i first_candidate = _mm_set1_epi8(static_cast<char>(FIRST_CANDIDATE));
    const __m128i zero = _mm_setzero_si128();
    __m128i candidates = zero;
    const auto lanes = [&](const unsigned char* from, int k) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k)), low_byte);
    };
    for (; end - x >= 16; x += 16) {
        const unsigned char* from = row + x * USAGE_SCALE;
        const __m128i v =
            _mm_packus_epi16(_mm_packs_epi32(lanes(from, 0), lanes(from, 1)), _mm_packs_epi32(lanes(from, 2), lanes(from, 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
            found |= SAMPLE_KEPT;
        }
        candidates = _mm_or_si128(candidates, _mm_cmpeq_epi8(_mm_max_epu8(v, first_candidate), v));
    }
    if (end - x >= USAGE_TILE) {
        const unsigned char* from = row + x * USAGE_SCALE;
        // The high half is 0, never a candidate (FIRST_CANDIDATE > 0).
        const __m128i v = _mm_packus_epi16(_mm_packs_epi32(lanes(from, 0), lanes(from, 1)), zero);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), v);
            found |= SAMPLE_KEPT;
        }
        candidates = _mm_or_si128(candidates, _mm_cmpeq_epi8(_mm_max_epu8(v, first_candidate), v));
        x += USAGE_TILE;
    }
    if (_mm_movemask_epi8(candidates) != 0) found |= CANDIDATE_SEEN;
#endif
    for (; x < end; ++x) {
        const unsigned char sample = row[x * USAGE_SCALE];
        if (sample != 0) out[x] = sample, found |= SAMPLE_KEPT;
        if (sample >= FIRST_CANDIDATE) found |= CANDIDATE_SEEN;
    }
    return found;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same for processors with AVX2: thirty-two samples from four loads,
// packed within the 128-bit halves and put back in order by one permute;
// the rest (under 32 samples) as above.
__attribute__((target("avx2"))) unsigned sample_span_avx2(unsigned char* out, const unsigned char* row, int x, int end) {
    constexpr int WIDE = 32;
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i first_candidate = _mm256_set1_epi8(static_cast<char>(FIRST_CANDIDATE));
    const __m256i zero = _mm256_setzero_si256();
    // packus leaves the four-sample groups 0, 2, 4, 6 in the low half and
    // 1, 3, 5, 7 in the high one.
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i candidates = zero;
    unsigned found = 0;
    for (; end - x >= WIDE; x += WIDE) {
        const auto* from = reinterpret_cast<const __m256i*>(row + x * USAGE_SCALE);
        const __m256i l0 = _mm256_and_si256(_mm256_loadu_si256(from), low_byte);
        const __m256i l1 = _mm256_and_si256(_mm256_loadu_si256(from + 1), low_byte);
        const __m256i l2 = _mm256_and_si256(_mm256_loadu_si256(from + 2), low_byte);
        const __m256i l3 = _mm256_and_si256(_mm256_loadu_si256(from + 3), low_byte);
        const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(l0, l1), _mm256_packus_epi32(l2, l3));
        const __m256i v = _mm256_permutevar8x32_epi32(packed, in_order);
        if (!_mm256_testz_si256(v, v)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
            found |= SAMPLE_KEPT;
        }
        candidates = _mm256_or_si256(candidates, _mm256_cmpeq_epi8(_mm256_max_epu8(v, first_candidate), v));
    }
    if (!_mm256_testz_si256(candidates, candidates)) found |= CANDIDATE_SEEN;
    return found | (x < end ? sample_span(out, row, x, end) : 0);
}
#endif

using SampleSpan = unsigned (*)(unsigned char*, const unsigned char*, int, int);
SampleSpan pick_sample_span() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (cpu_has_avx2() && !test_flag("no-avx2")) return sample_span_avx2;
#endif
    return sample_span;
}

}  // namespace

UsageMap::UsageMap() : sample_span_(pick_sample_span()) {}

void UsageMap::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    unsigned char* out = pixels_ + static_cast<std::size_t>(band) * USAGE_TILE * USAGE_SIZE;
    // Only the runs of tiles with pixels, where the sink before this one
    // tested them: most of a sparse map is not looked at again.
    const bool* has_pixels = tiles_ != nullptr ? tiles_->tested_band(band) : nullptr;
    for (int col = 0; col < TILES_PER_SIDE;) {
        int end = TILES_PER_SIDE;
        if (has_pixels != nullptr) {
            while (col < TILES_PER_SIDE && !has_pixels[col]) ++col;
            end = col;
            while (end < TILES_PER_SIDE && has_pixels[end]) ++end;
            if (col == end) break;
        }
        for (int y = 0; y < USAGE_TILE; ++y) {
            const unsigned char* row = top + static_cast<std::ptrdiff_t>(y) * USAGE_SCALE * stride;
            // A short run (a tile or three, as sparse maps have) in line:
            // the wide loop would not start.
            unsigned char* line = out + static_cast<std::size_t>(y) * USAGE_SIZE;
            const unsigned found = end - col >= WIDE_RUN_TILES ? sample_span_(line, row, col * USAGE_TILE, end * USAGE_TILE)
                                                               : sample_span(line, row, col * USAGE_TILE, end * USAGE_TILE);
            candidates_used_ = candidates_used_ || (found & CANDIDATE_SEEN) != 0;
            samples_kept_ = samples_kept_ || (found & SAMPLE_KEPT) != 0;
        }
        col = end;
    }
}

UsageMap::Encoded UsageMap::encode(const std::vector<TileUse>& uses, const Palette& palette) {
    // The map's own colours, or a grey ramp where it gives none.
    std::vector<unsigned char> plte(Palette::MAX_ENTRIES * BGRX_BYTES, 0);
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        const auto level = static_cast<unsigned char>(i);
        set_entry(plte, i,
                  palette.entries > 0 ? Colour{palette.bgrx[i * BGRX_BYTES + 2], palette.bgrx[i * BGRX_BYTES + 1],
                                               palette.bgrx[i * BGRX_BYTES + 0]}
                                      : Colour{level, level, level});
    }
    // The last entries, unless the picture uses one of them; then any
    // entries it leaves free; failing that, entries freed by merging.
    std::array<unsigned char, MARK_COLOURS> mark{};
    for (int m = 0; m < MARK_COLOURS; ++m) mark[static_cast<std::size_t>(m)] = static_cast<unsigned char>(FIRST_CANDIDATE + m);
    // The entry each sample is drawn with: its own, unless merged away.
    unsigned char drawn_as[Palette::MAX_ENTRIES];
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) drawn_as[i] = static_cast<unsigned char>(i);
    bool merged = false;
    if (candidates_used_) {
        // Four tables, so that runs of one index do not wait on each
        // other's stores; eight samples of 0 at a time. Only the tiles
        // with pixels: an empty tile's samples are all 0.
        bool seen[4][Palette::MAX_ENTRIES] = {};
        for (int index = 0; index < TILE_COUNT; ++index) {
            if (uses[static_cast<std::size_t>(index)] == TileUse::empty) {
                seen[0][0] = true;
                continue;
            }
            const unsigned char* cell = pixels_ + static_cast<std::size_t>(index / TILES_PER_SIDE) * USAGE_TILE * USAGE_SIZE +
                                        static_cast<std::size_t>(index % TILES_PER_SIDE) * USAGE_TILE;
            for (int y = 0; y < USAGE_TILE; ++y, cell += USAGE_SIZE) {
                std::uint64_t eight;
                static_assert(USAGE_TILE == sizeof eight, "a tile's line in one word");
                std::memcpy(&eight, cell, sizeof eight);
                if (eight == 0) {
                    seen[0][0] = true;
                    continue;
                }
                for (int k = 0; k < USAGE_TILE; k += 4) {
                    seen[0][cell[k]] = seen[1][cell[k + 1]] = seen[2][cell[k + 2]] = seen[3][cell[k + 3]] = true;
                }
            }
        }
        bool used[Palette::MAX_ENTRIES];
        int found = 0;
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
            used[i] = seen[0][i] || seen[1][i] || seen[2][i] || seen[3][i];
            if (!used[i] && found < MARK_COLOURS) mark[static_cast<std::size_t>(found++)] = static_cast<unsigned char>(i);
        }
        if (found < MARK_COLOURS) {
            free_entries_by_merging(plte, used, MARK_COLOURS - found, mark.data() + found, drawn_as);
            merged = true;
        }
    }
    for (int m = 0; m < MARK_COLOURS; ++m) set_entry(plte, mark[static_cast<std::size_t>(m)], MARK_RGB[m]);

    // Each mark as the rows of one tile's cell: a pixel of 0 keeps the map.
    unsigned char shared[USAGE_TILE][USAGE_TILE], beyond[USAGE_TILE][USAGE_TILE];
    for (int y = 0; y < USAGE_TILE; ++y) {
        for (int x = 0; x < USAGE_TILE; ++x) {
            const bool edge = x == 0 || y == 0 || x == USAGE_TILE - 1 || y == USAGE_TILE - 1;
            shared[y][x] = edge;
            // One diagonal every four pixels: a hatch that still lets the
            // content show.
            beyond[y][x] = edge || (x + y) % 4 == 0;
        }
    }
    // A line of empty tiles, grid included, for even and odd lines of a
    // tile: the start of every line, whose other tiles are drawn over it.
    constexpr int GRID_STEP = GRID_TILES * USAGE_TILE;
    static_assert(USAGE_TILE % 2 == 0, "the checkerboard's phase is the line's within a tile");
    unsigned char empty_line[2][USAGE_SIZE];
    for (int parity = 0; parity < 2; ++parity) {
        for (int x = 0; x < USAGE_SIZE; ++x) {
            empty_line[parity][x] = x % GRID_STEP == 0 ? mark[GRID] : mark[(x + parity) % 2 == 0 ? EMPTY_DARK : EMPTY_LIGHT];
        }
    }
    // The picture a line at a time, straight into the encoder: the map's
    // samples under each tile's mark, then the grid over all.
    // The file in the huge page where the samples made it be there, or
    // where the file is large (many tiles drawn).
    const auto drawn_tiles = std::count_if(uses.begin(), uses.end(), [](TileUse use) { return use != TileUse::empty; });
    unsigned char* const file = samples_kept_ || drawn_tiles >= LARGE_FILE_TILES ? file_ : small_file_;
    PngLineWriter png(USAGE_SIZE, USAGE_SIZE, plte, file);
    int drawn[TILES_PER_SIDE];  // the columns of the tile row that are not empty
    int drawn_count = 0;
    // What the encoder is told of a line: the runs of tiles empty both in
    // it and in the line two above (drawn alike there: the same bytes),
    // and the rest, searched. The same for every line of a tile row from
    // its third, and for its first two.
    using Piece = topmap::LineDeflater::Piece;
    constexpr int WORD_BITS = 64;
    constexpr int ALIKE_WORDS = TILES_PER_SIDE / WORD_BITS;
    static_assert(TILES_PER_SIDE % WORD_BITS == 0, "whole words of tiles");
    Piece pieces[TILES_PER_SIDE];
    std::size_t piece_count = 0;
    int pieces_row = -1, pieces_above = -1;
    const auto add_row = [&](int y) {
        // A grid line two above is drawn otherwise; none above the second.
        if (y < 2 || (y - 2) % GRID_STEP == 0) {
            png.add_row();
            return;
        }
        const int row = y / USAGE_TILE, above = (y - 2) / USAGE_TILE;
        if (row != pieces_row || above != pieces_above) {
            pieces_row = row, pieces_above = above;
            const TileUse* here = uses.data() + static_cast<std::size_t>(row) * TILES_PER_SIDE;
            const TileUse* up = uses.data() + static_cast<std::size_t>(above) * TILES_PER_SIDE;
            // A bit a tile, and the places where it changes: without a
            // branch a tile, as random as the map.
            static_assert(static_cast<int>(TileUse::empty) == 0, "empty in both when neither has a bit");
            std::uint64_t alike[ALIKE_WORDS];
            for (int word = 0; word < ALIKE_WORDS; ++word) {
                std::uint64_t bits = 0;
                int b = 0;
#ifdef __SSE2__
                // Sixteen tiles at a time.
                static_assert(sizeof(TileUse) == 1 && WORD_BITS % 16 == 0, "a byte a tile, whole vectors a word");
                for (; b < WORD_BITS; b += 16) {
                    const int col = word * WORD_BITS + b;
                    const __m128i both = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(here + col)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + col)));
                    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_setzero_si128())))} << b;
                }
#endif
                for (; b < WORD_BITS; ++b) {
                    const int col = word * WORD_BITS + b;
                    bits |= std::uint64_t{(static_cast<unsigned>(here[col]) | static_cast<unsigned>(up[col])) == 0} << b;
                }
                alike[word] = bits;
            }
            piece_count = 0;
            std::uint64_t carry = alike[0] & 1;  // no change at the first tile
            for (int word = 0; word < ALIKE_WORDS; ++word) {
                for (std::uint64_t changes = alike[word] ^ (alike[word] << 1 | carry); changes != 0; changes &= changes - 1) {
                    const int col = word * WORD_BITS + std::countr_zero(changes);
                    pieces[piece_count++] = {PngLineWriter::FILTER_BYTES + static_cast<std::size_t>(col) * USAGE_TILE,
                                             ((alike[(col - 1) / WORD_BITS] >> (col - 1) % WORD_BITS) & 1) != 0};
                }
                carry = alike[word] >> (WORD_BITS - 1);
            }
            pieces[piece_count++] = {PngLineWriter::FILTER_BYTES + USAGE_SIZE, carry != 0};
        }
        png.add_row(pieces, piece_count);
    };
    for (int y = 0; y < USAGE_SIZE; ++y) {
        unsigned char* p = png.row();
        if (y % GRID_STEP == 0) {
            std::memset(p, mark[GRID], USAGE_SIZE);
            png.add_row();
            continue;
        }
        const int ty = y % USAGE_TILE;
        const TileUse* row_uses = uses.data() + static_cast<std::size_t>(y / USAGE_TILE) * TILES_PER_SIDE;
        if (ty == 0 || y % GRID_STEP == 1) {
            // Without a branch: which tiles hold pixels is as random as the map.
            drawn_count = 0;
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                drawn[drawn_count] = col;
                drawn_count += row_uses[col] != TileUse::empty;
            }
        }
        copy_line(p, empty_line[ty % 2]);
        if (drawn_count == 0) {
            add_row(y);
            continue;
        }
        const unsigned char* samples = pixels_ + static_cast<std::size_t>(y) * USAGE_SIZE;
        for (int k = 0; k < drawn_count; ++k) {
            const int col = drawn[k];
            const TileUse use = row_uses[col];
            unsigned char* cell = p + col * USAGE_TILE;
            const unsigned char* from = samples + col * USAGE_TILE;
            if (merged) {
                for (int x = 0; x < USAGE_TILE; ++x) cell[x] = drawn_as[from[x]];
            } else {
                std::memcpy(cell, from, USAGE_TILE);
            }
            if (use == TileUse::within) continue;
            const unsigned char(&where)[USAGE_TILE] = use == TileUse::shared ? shared[ty] : beyond[ty];
            const unsigned char colour = mark[use == TileUse::shared ? SHARED : BEYOND];
            for (int x = 0; x < USAGE_TILE; ++x) {
                if (where[x]) cell[x] = colour;
            }
        }
        for (int x = 0; x < USAGE_SIZE; x += GRID_STEP) p[x] = mark[GRID];
        add_row(y);
    }
    return Encoded{file, png.finish()};
}

}  // namespace topmap
