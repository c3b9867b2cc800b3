#include "packing/palette_remap.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace topmap {

namespace {

// The renumbered band's rows are a cache line more than a row apart: rows a
// whole number of pages apart all fall in one set of the first-level cache,
// and a tile's rows, written here and read by the packing, would evict
// each other.
constexpr std::size_t CACHE_LINE = 64;
constexpr std::size_t BAND_ROW_STRIDE = MAP_ROW_BYTES + CACHE_LINE;

// A run of adjacent tiles with content: its first byte in a row of the
// map, its width, and its first byte in a row of the band buffer.
struct Run {
    std::size_t left, width, out;
};

// The runs of a band's tiles with content, left to right; their count.
int content_runs(const bool content[TILES_PER_SIDE], bool packed, Run runs[TILES_PER_SIDE]) {
    int n = 0;
    std::size_t packed_left = 0;
    for (int col = 0; col < TILES_PER_SIDE;) {
        if (!content[col]) {
            ++col;
            continue;
        }
        int end = col;
        while (end < TILES_PER_SIDE && content[end]) ++end;
        const std::size_t left = static_cast<std::size_t>(col) * TILE_SIZE;
        const std::size_t width = static_cast<std::size_t>(end - col) * TILE_SIZE;
        runs[n++] = {left, width, packed ? packed_left : left};
        packed_left += width;
        col = end;
    }
    return n;
}

bool same_colour(const Palette& a, int i, const Palette& b, int j) {
    return std::memcmp(a.bgrx + i * 4, b.bgrx + j * 4, 3) == 0;
}

}  // namespace

Remap build_remap(const Palette& map, const Palette& game) {
    Remap r;
    r.identity = true;
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        int to = -1;
        if (map.transparent[i]) {
            to = 0;
        } else if (i < map.entries) {
            if (i < game.entries && same_colour(map, i, game, i)) {
                to = i;
            } else {
                for (int j = 0; j < game.entries && to < 0; ++j) {
                    if (same_colour(map, i, game, j)) to = j;
                }
            }
        }
        r.missing[i] = to < 0;
        r.to[i] = static_cast<unsigned char>(to < 0 ? 0 : to);
        if (to != i) r.identity = false;
    }
    // The entry an empty tile is most likely all of: the map's own entry 0
    // if it is empty, else the first entry that is.
    for (int i = 0; i < Palette::MAX_ENTRIES && r.flat_empty < 0; ++i) {
        if (!r.missing[i] && r.to[i] == 0) r.flat_empty = i;
    }
    r.zero_alone_empty = r.flat_empty == 0;
    for (int i = 1; i < Palette::MAX_ENTRIES && r.zero_alone_empty; ++i) {
        if (!r.missing[i] && r.to[i] == 0) r.zero_alone_empty = false;
    }
    return r;
}

RemapPath pick_remap_path(bool allow_wide) {
    return allow_wide && cpu_has_avx512_vbmi() ? RemapPath::vbmi : RemapPath::scalar;
}

RemappingSink::RemappingSink(const Remap& remap, BandSink& next, RemapPath path, RowOr band_test)
    : remap_(remap), next_(next), path_(path), band_test_(band_test),
      packed_(remap.zero_alone_empty && next.takes_packed_tiles()) {
#if !(defined(__x86_64__) && defined(__GNUC__))
    path_ = RemapPath::scalar;
#endif
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        flags_[i] = static_cast<unsigned char>((remap_.missing[i] ? MISSING : 0) |
                                               (!remap_.missing[i] && remap_.to[i] != i ? UNSEEN_RENUMBERED : 0));
    }
}

bool RemappingSink::allocate() {
    band_ = Block::populated(BAND_ROW_STRIDE * TILE_SIZE);
    return static_cast<bool>(band_);
}

void RemappingSink::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    // Most tiles of a map are empty: only the others go through the table.
    // With 0 alone empty, the plain band test finds them, and a packing
    // that reads those tiles alone gets them packed; otherwise each row is
    // compared with the one empty entry, and the band goes on whole.
    bool content[TILES_PER_SIDE];
    if (remap_.zero_alone_empty) {
        test_band_rows(top, stride, content, band_test_);
    } else if (path_ == RemapPath::vbmi) {
        find_content_vbmi(top, stride, content);
    } else {
        find_content_scalar(top, stride, content);
    }
    const bool any_missing =
        path_ == RemapPath::vbmi ? remap_tiles_vbmi(top, stride, content) : remap_tiles_scalar(top, stride, content);
    // Rare, and the run fails after it: the pixels of the missing colours
    // are counted only in the bands that have them.
    if (any_missing) count_missing(band, top, stride);
    const auto renumbered_stride = static_cast<std::ptrdiff_t>(BAND_ROW_STRIDE);
    if (packed_) {
        next_.take_packed_tiles(band, band_.data(), renumbered_stride, content);
    } else {
        next_.take_band(band, band_.data(), renumbered_stride);
    }
}

bool RemappingSink::clear_empty(const bool content[TILES_PER_SIDE]) {
    bool any = false;
    if (packed_) {
        for (int col = 0; col < TILES_PER_SIDE; ++col) any |= !content[col];
        return any;
    }
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        if (content[col]) {
            dirty_[col] = true;
            continue;
        }
        any = true;
        if (!dirty_[col]) continue;
        unsigned char* out = band_.data() + static_cast<std::size_t>(col) * TILE_SIZE;
        for (int y = 0; y < TILE_SIZE; ++y) std::memset(out + static_cast<std::size_t>(y) * BAND_ROW_STRIDE, 0, TILE_SIZE);
        dirty_[col] = false;
    }
    return any;
}

void RemappingSink::find_content_scalar(const unsigned char* top, std::ptrdiff_t stride,
                                        bool content[TILES_PER_SIDE]) const {
    if (remap_.flat_empty < 0) {
        std::fill(content, content + TILES_PER_SIDE, true);
        return;
    }
    // An OR of each row XORed with the entry, which the compiler makes wide.
    alignas(64) unsigned char differs[MAP_ROW_BYTES] = {};
    const auto flat = static_cast<unsigned char>(remap_.flat_empty);
    const unsigned char* row = top;
    for (int y = 0; y < TILE_SIZE; ++y, row += stride) {
        for (std::size_t x = 0; x < MAP_ROW_BYTES; ++x) differs[x] |= static_cast<unsigned char>(row[x] ^ flat);
    }
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        const std::size_t left = static_cast<std::size_t>(col) * TILE_SIZE;
        bool is_flat = true;
        for (int x = 0; x < TILE_SIZE && is_flat; ++x) is_flat = differs[left + static_cast<std::size_t>(x)] == 0;
        content[col] = !is_flat;
    }
}

bool RemappingSink::remap_tiles_scalar(const unsigned char* top, std::ptrdiff_t stride,
                                       const bool content[TILES_PER_SIDE]) {
    // Each entry's game index and, above it, its flags as this band sees
    // them, as the wide path keeps them: a pixel is one load, and a piece
    // of eight whose flags are all clear (nearly all) needs nothing more.
    std::uint16_t entry[Palette::MAX_ENTRIES];
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        entry[i] = static_cast<std::uint16_t>(remap_.to[i] | flags_[i] << 8);
    }
    bool any_missing = false;
    auto note = [&](unsigned char v) {
        const unsigned f = entry[v] >> 8;
        if (f & MISSING) any_missing = true;
        if (f & UNSEEN_RENUMBERED) {
            used_[v] = 1;
            flags_[v] = static_cast<unsigned char>(flags_[v] & ~UNSEEN_RENUMBERED);
        }
        entry[v] = remap_.to[v];
    };
    if (clear_empty(content) && remap_.flat_empty >= 0) note(static_cast<unsigned char>(remap_.flat_empty));
    // Row by row, each row's runs of tiles with content, eight pixels a
    // word.
    using Word = std::uint64_t;
    constexpr std::size_t BYTES = sizeof(Word);
    static_assert(TILE_SIZE % BYTES == 0);
    Run runs[TILES_PER_SIDE];
    const int run_count = content_runs(content, packed_, runs);
    const unsigned char* row = top;
    unsigned char* out_row = band_.data();
    for (int y = 0; y < TILE_SIZE; ++y, row += stride, out_row += BAND_ROW_STRIDE) {
        for (int r = 0; r < run_count; ++r) {
            const unsigned char* in = row + runs[r].left;
            unsigned char* out = out_row + runs[r].out;
            for (std::size_t x = 0; x < runs[r].width; x += BYTES) {
                Word w;
                std::memcpy(&w, in + x, BYTES);
                Word renumbered = 0;
                unsigned flags = 0;
                for (std::size_t b = 0; b < BYTES; ++b) {
                    const std::uint16_t e = entry[(w >> (CHAR_BIT * b)) & 0xFF];
                    renumbered |= static_cast<Word>(e & 0xFF) << (CHAR_BIT * b);
                    flags |= e;
                }
                std::memcpy(out + x, &renumbered, BYTES);
                if (flags >> 8) {
                    for (std::size_t b = 0; b < BYTES; ++b) note(in[x + b]);
                }
            }
        }
    }
    return any_missing;
}

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

// The 256-entry table as four registers of 64; `v` picks from the first two
// or the last two by its low 7 bits, its top bit says which pair.
struct WideTable {
    __m512i q0, q1, q2, q3;
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline WideTable load_table(const unsigned char* t) {
    return {_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
            _mm512_loadu_si512(t + 192)};
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i look_up(const WideTable& t, __m512i v,
                                                                              __mmask64 high) {
    const __m512i low_half = _mm512_permutex2var_epi8(t.q0, v, t.q1);
    const __m512i high_half = _mm512_permutex2var_epi8(t.q2, v, t.q3);
    return _mm512_mask_blend_epi8(high, low_half, high_half);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline bool any_set(const WideTable& t) {
    const __m512i all = _mm512_or_si512(_mm512_or_si512(t.q0, t.q1), _mm512_or_si512(t.q2, t.q3));
    return _mm512_test_epi8_mask(all, all) != 0;
}

constexpr std::size_t LANES = 64;
static_assert(MAP_ROW_BYTES % LANES == 0 && LANES == 2 * TILE_SIZE && TILES_PER_SIDE % 2 == 0);

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void RemappingSink::find_content_vbmi(
    const unsigned char* top, std::ptrdiff_t stride, bool content[TILES_PER_SIDE]) const {
    if (remap_.flat_empty < 0) {
        std::fill(content, content + TILES_PER_SIDE, true);
        return;
    }
    // Each row XORed with the entry and ORed into one row, as the band test
    // does.
    alignas(64) unsigned char differs[MAP_ROW_BYTES];
    const __m512i flat = _mm512_set1_epi8(static_cast<char>(remap_.flat_empty));
    const unsigned char* row = top;
    for (std::size_t x = 0; x < MAP_ROW_BYTES; x += LANES) {
        _mm512_store_si512(differs + x, _mm512_xor_si512(_mm512_loadu_si512(row + x), flat));
    }
    row += stride;
    for (int y = 1; y < TILE_SIZE; ++y, row += stride) {
        for (std::size_t x = 0; x < MAP_ROW_BYTES; x += LANES) {
            const __m512i d = _mm512_xor_si512(_mm512_loadu_si512(row + x), flat);
            _mm512_store_si512(differs + x, _mm512_or_si512(_mm512_load_si512(differs + x), d));
        }
    }
    // One register holds the answers of two tiles, a 32-bit half each.
    for (int col = 0; col < TILES_PER_SIDE; col += 2) {
        const std::size_t left = static_cast<std::size_t>(col) * TILE_SIZE;
        const __m512i d = _mm512_load_si512(differs + left);
        const __mmask64 nonzero = _mm512_test_epi8_mask(d, d);
        content[col] = (nonzero & 0xffffffffu) != 0;
        content[col + 1] = (nonzero >> 32) != 0;
    }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool RemappingSink::remap_tiles_vbmi(
    const unsigned char* top, std::ptrdiff_t stride, const bool content[TILES_PER_SIDE]) {
    // The flags as this band sees them: a missing entry is cleared once
    // found (one pixel says the band needs its careful count), a renumbered
    // one for good once seen. So each flag costs the slow way once a band.
    alignas(64) unsigned char band_flags[Palette::MAX_ENTRIES];
    std::memcpy(band_flags, flags_, sizeof band_flags);
    bool any_missing = false;
    auto note = [&](unsigned char v) {
        const unsigned char f = band_flags[v];
        if (f & MISSING) any_missing = true;
        if (f & UNSEEN_RENUMBERED) {
            used_[v] = 1;
            flags_[v] = static_cast<unsigned char>(flags_[v] & ~UNSEEN_RENUMBERED);
        }
        band_flags[v] = 0;
    };

    const bool any_empty = clear_empty(content);
    WideTable to = load_table(remap_.to);
    WideTable flags = load_table(band_flags);
    // Once every renumbered entry has been seen (and none is missing) the
    // flags are all zero: their look-up is skipped.
    bool check = any_set(flags);
    // Row by row, each row's runs of tiles with content cut into pieces of
    // at most 64 pixels, the same for every row: worked out once.
    Run runs[TILES_PER_SIDE];
    const int run_count = content_runs(content, packed_, runs);
    struct Piece {
        std::size_t in, out;
        __mmask64 lanes;
    };
    Piece pieces[TILES_PER_SIDE];
    int piece_count = 0;
    for (int r = 0; r < run_count; ++r) {
        for (std::size_t x = 0; x < runs[r].width; x += LANES) {
            const std::size_t width = runs[r].width - x;
            pieces[piece_count++] = {runs[r].left + x, runs[r].out + x,
                                     width >= LANES ? ~__mmask64{0} : (__mmask64{1} << width) - 1};
        }
    }
    const unsigned char* row = top;
    unsigned char* out_row = band_.data();
    for (int y = 0; y < TILE_SIZE; ++y, row += stride, out_row += BAND_ROW_STRIDE) {
        for (int k = 0; k < piece_count; ++k) {
            const Piece& p = pieces[k];
            const __m512i v = _mm512_maskz_loadu_epi8(p.lanes, row + p.in);
            const __mmask64 high = _mm512_movepi8_mask(v);
            _mm512_mask_storeu_epi8(out_row + p.out, p.lanes, look_up(to, v, high));
            if (!check) continue;
            const __m512i f = look_up(flags, v, high);
            __mmask64 hits = _mm512_mask_test_epi8_mask(p.lanes, f, f);
            if (hits == 0) continue;
            for (; hits != 0; hits &= hits - 1) note(row[p.in + static_cast<std::size_t>(__builtin_ctzll(hits))]);
            flags = load_table(band_flags);
            check = any_set(flags);
        }
    }
    if (any_empty && remap_.flat_empty >= 0) note(static_cast<unsigned char>(remap_.flat_empty));
    return any_missing;
}

#else

void RemappingSink::find_content_vbmi(const unsigned char* top, std::ptrdiff_t stride,
                                      bool content[TILES_PER_SIDE]) const {
    find_content_scalar(top, stride, content);
}

bool RemappingSink::remap_tiles_vbmi(const unsigned char* top, std::ptrdiff_t stride,
                                     const bool content[TILES_PER_SIDE]) {
    return remap_tiles_scalar(top, stride, content);
}

#endif

void RemappingSink::count_missing(int band, const unsigned char* top, std::ptrdiff_t stride) {
    for (int y = 0; y < TILE_SIZE; ++y, top += stride) {
        for (std::size_t x = 0; x < MAP_ROW_BYTES; ++x) {
            const unsigned char v = top[x];
            if (!remap_.missing[v]) continue;
            if (missing_pixels_[v]++ == 0) {
                first_x_[v] = static_cast<int>(x);
                first_y_[v] = band * TILE_SIZE + y;
            }
        }
    }
}

int RemappingSink::renumbered() const {
    int n = 0;
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) n += used_[i] && !remap_.missing[i] && remap_.to[i] != i;
    return n;
}

std::vector<RemappingSink::MissingColour> RemappingSink::missing_used() const {
    std::vector<MissingColour> m;
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        if (missing_pixels_[i] > 0) m.push_back({i, missing_pixels_[i], first_x_[i], first_y_[i]});
    }
    return m;
}

std::vector<std::string> missing_colours_report(const std::vector<RemappingSink::MissingColour>& missing,
                                                const Palette& map, const std::string& map_name,
                                                const std::string& palette_name) {
    std::vector<std::string> lines;
    lines.push_back(map_name + ": " + std::to_string(missing.size()) + (missing.size() == 1 ? " colour" : " colours") +
                    " of the map " + (missing.size() == 1 ? "is" : "are") + " not in the game palette " +
                    palette_name + " (colours must match exactly):");
    for (std::size_t k = 0; k < missing.size() && k < MISSING_COLOURS_NAMED; ++k) {
        const auto& m = missing[k];
        char colour[40];
        if (m.entry < map.entries) {
            const unsigned char* bgr = map.bgrx + m.entry * 4;
            std::snprintf(colour, sizeof colour, "(%d,%d,%d)", bgr[2], bgr[1], bgr[0]);
        } else {
            std::snprintf(colour, sizeof colour, "(past the map's palette)");
        }
        lines.push_back("  map entry " + std::to_string(m.entry) + " " + colour + ": " + std::to_string(m.pixels) +
                        (m.pixels == 1 ? " pixel" : " pixels") + ", one at x " + std::to_string(m.x) + ", y " +
                        std::to_string(m.y));
    }
    if (missing.size() > MISSING_COLOURS_NAMED) {
        lines.push_back("  and " + std::to_string(missing.size() - MISSING_COLOURS_NAMED) + " more");
    }
    return lines;
}

}  // namespace topmap
