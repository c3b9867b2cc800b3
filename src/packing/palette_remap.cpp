#include "packing/palette_remap.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace topmap {

namespace {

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
    return r;
}

RemapPath pick_remap_path(bool allow_wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (allow_wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
        return RemapPath::vbmi;
    }
#else
    static_cast<void>(allow_wide);
#endif
    return RemapPath::scalar;
}

RemappingSink::RemappingSink(const Remap& remap, BandSink& next, RemapPath path)
    : remap_(remap), next_(next), path_(path) {
#if !(defined(__x86_64__) && defined(__GNUC__))
    path_ = RemapPath::scalar;
#endif
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        flags_[i] = static_cast<unsigned char>((remap_.missing[i] ? MISSING : 0) |
                                               (!remap_.missing[i] && remap_.to[i] != i ? UNSEEN_RENUMBERED : 0));
    }
}

bool RemappingSink::allocate() {
    band_ = Block::populated(BAND_BYTES);
    return static_cast<bool>(band_);
}

void RemappingSink::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    const bool any_missing =
        path_ == RemapPath::vbmi ? remap_band_vbmi(top, stride) : remap_band_scalar(top, stride);
    // Rare, and the run fails after it: the pixels of the missing colours
    // are counted only in the bands that have them.
    if (any_missing) count_missing(band, top, stride);
    next_.take_band(band, band_.data(), static_cast<std::ptrdiff_t>(MAP_ROW_BYTES));
}

bool RemappingSink::remap_band_scalar(const unsigned char* top, std::ptrdiff_t stride) {
    const unsigned char* to = remap_.to;
    // Which entries the band uses: a store per pixel, and no branch; the
    // missing ones are looked for in these 256 flags afterwards.
    unsigned char seen[Palette::MAX_ENTRIES] = {};
    // Most tiles of a map are empty, all of one entry that goes to 0: such
    // a tile is only told (an OR of each row with the entry, which the
    // compiler makes wide) and its place in the band left (or made) zero;
    // the table is taken for the other tiles' pixels alone.
    alignas(64) unsigned char differs[MAP_ROW_BYTES] = {};
    const unsigned char* row = top;
    if (remap_.flat_empty >= 0) {
        const auto flat = static_cast<unsigned char>(remap_.flat_empty);
        for (int y = 0; y < TILE_SIZE; ++y, row += stride) {
            for (std::size_t x = 0; x < MAP_ROW_BYTES; ++x) differs[x] |= static_cast<unsigned char>(row[x] ^ flat);
        }
    }
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        const std::size_t left = static_cast<std::size_t>(col) * TILE_SIZE;
        bool is_flat = remap_.flat_empty >= 0;
        for (int x = 0; x < TILE_SIZE && is_flat; ++x) is_flat = differs[left + static_cast<std::size_t>(x)] == 0;
        unsigned char* out = band_.data() + left;
        if (is_flat) {
            seen[remap_.flat_empty] = 1;
            if (dirty_[col]) {
                for (int y = 0; y < TILE_SIZE; ++y) std::memset(out + static_cast<std::size_t>(y) * MAP_ROW_BYTES, 0, TILE_SIZE);
                dirty_[col] = false;
            }
            continue;
        }
        dirty_[col] = true;
        const unsigned char* in = top + left;
        for (int y = 0; y < TILE_SIZE; ++y, in += stride, out += MAP_ROW_BYTES) {
            for (int x = 0; x < TILE_SIZE; x += 4) {
                const unsigned char a = in[x], b = in[x + 1], c = in[x + 2], d = in[x + 3];
                out[x] = to[a];
                out[x + 1] = to[b];
                out[x + 2] = to[c];
                out[x + 3] = to[d];
                seen[a] = seen[b] = seen[c] = seen[d] = 1;
            }
        }
    }
    bool any_missing = false;
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        used_[i] |= seen[i];
        any_missing |= seen[i] && remap_.missing[i];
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

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool RemappingSink::remap_band_vbmi(const unsigned char* top,
                                                                                          std::ptrdiff_t stride) {
    constexpr std::size_t LANES = 64;
    static_assert(MAP_ROW_BYTES % LANES == 0 && LANES == 2 * TILE_SIZE && TILES_PER_SIDE % 2 == 0);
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

    // Tiles all of the one empty entry (most of a map) are only told: each
    // row XORed with the entry and ORed into one row, as the band test does.
    alignas(64) unsigned char differs[MAP_ROW_BYTES];
    if (remap_.flat_empty >= 0) {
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
    }
    // One register holds the answers of two tiles, a 32-bit half each.
    bool flat_tile[TILES_PER_SIDE] = {};
    for (int col = 0; col < TILES_PER_SIDE && remap_.flat_empty >= 0; col += 2) {
        const std::size_t left = static_cast<std::size_t>(col) * TILE_SIZE;
        const __m512i d = _mm512_load_si512(differs + left);
        const __mmask64 nonzero = _mm512_test_epi8_mask(d, d);
        flat_tile[col] = (nonzero & 0xffffffffu) == 0;
        flat_tile[col + 1] = (nonzero >> 32) == 0;
    }

    WideTable to = load_table(remap_.to);
    WideTable flags = load_table(band_flags);
    // Once every renumbered entry has been seen (and none is missing) the
    // flags are all zero: their look-up is skipped.
    bool check = any_set(flags);
    bool flat_seen = false;
    for (int col = 0; col < TILES_PER_SIDE;) {
        if (flat_tile[col]) {
            flat_seen = true;
            if (dirty_[col]) {
                unsigned char* out = band_.data() + static_cast<std::size_t>(col) * TILE_SIZE;
                for (int y = 0; y < TILE_SIZE; ++y) std::memset(out + static_cast<std::size_t>(y) * MAP_ROW_BYTES, 0, TILE_SIZE);
                dirty_[col] = false;
            }
            ++col;
            continue;
        }
        // A run of tiles with content, taken row by row, 64 pixels at a
        // time (the last piece masked).
        int end = col;
        while (end < TILES_PER_SIDE && !flat_tile[end]) dirty_[end++] = true;
        const std::size_t left = static_cast<std::size_t>(col) * TILE_SIZE;
        const std::size_t width = static_cast<std::size_t>(end - col) * TILE_SIZE;
        const unsigned char* in = top + left;
        unsigned char* out = band_.data() + left;
        for (int y = 0; y < TILE_SIZE; ++y, in += stride, out += MAP_ROW_BYTES) {
            for (std::size_t x = 0; x < width; x += LANES) {
                const __mmask64 lanes = width - x >= LANES ? ~__mmask64{0} : (__mmask64{1} << (width - x)) - 1;
                const __m512i v = _mm512_maskz_loadu_epi8(lanes, in + x);
                const __mmask64 high = _mm512_movepi8_mask(v);
                _mm512_mask_storeu_epi8(out + x, lanes, look_up(to, v, high));
                if (!check) continue;
                const __m512i f = look_up(flags, v, high);
                __mmask64 hits = _mm512_mask_test_epi8_mask(lanes, f, f);
                if (hits == 0) continue;
                for (; hits != 0; hits &= hits - 1) note(in[x + static_cast<std::size_t>(__builtin_ctzll(hits))]);
                flags = load_table(band_flags);
                check = any_set(flags);
            }
        }
        col = end;
    }
    if (flat_seen) note(static_cast<unsigned char>(remap_.flat_empty));
    return any_missing;
}

#else

bool RemappingSink::remap_band_vbmi(const unsigned char* top, std::ptrdiff_t stride) {
    return remap_band_scalar(top, stride);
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
