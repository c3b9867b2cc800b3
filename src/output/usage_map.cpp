#include "output/usage_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "output/png_encoder.h"

namespace topmap {

namespace {

constexpr std::size_t BGRX_BYTES = 4;
// Stored without compression (about 1 MiB): at this scale most of a map's
// picture is noise to deflate, and even zlib's fastest level would cost
// several times a whole conversion.
constexpr int PNG_LEVEL = 0;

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

int distance(const std::vector<unsigned char>& plte, int a, int b) {
    int sum = 0;
    for (int k = 0; k < 3; ++k) {
        const int d = plte[a * BGRX_BYTES + k] - plte[b * BGRX_BYTES + k];
        sum += d * d;
    }
    return sum;
}

}  // namespace

// A map that uses (nearly) every entry: the `count` used entries whose
// colours are closest to another used entry's (twins first, as palettes
// often have) are drawn in that entry's colour instead, and their entries
// go to `freed`. The picture keeps its colours, less `count` nuances.
void UsageMap::free_entries_by_merging(const std::vector<unsigned char>& plte, bool used[], int count,
                                       unsigned char* freed) {
    unsigned char drawn_as[Palette::MAX_ENTRIES];
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) drawn_as[i] = static_cast<unsigned char>(i);
    // Each used entry's nearest other used entry, kept up to date as
    // entries go.
    int nearest[Palette::MAX_ENTRIES], nearest_distance[Palette::MAX_ENTRIES];
    const auto find_nearest = [&](int i) {
        nearest[i] = -1;
        for (int j = 0; j < Palette::MAX_ENTRIES; ++j) {
            if (j == i || !used[j]) continue;
            const int d = distance(plte, i, j);
            if (nearest[i] < 0 || d < nearest_distance[i]) nearest[i] = j, nearest_distance[i] = d;
        }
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
        for (unsigned char& d : drawn_as) {
            if (d == best) d = static_cast<unsigned char>(into);
        }
        freed[n] = static_cast<unsigned char>(best);
        for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
            if (used[i] && nearest[i] == best) find_nearest(i);
        }
    }
    for (unsigned char& p : pixels_) p = drawn_as[p];
}

bool UsageMap::allocate() {
    try {
        pixels_.assign(static_cast<std::size_t>(USAGE_SIZE) * USAGE_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void UsageMap::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    unsigned char* out = pixels_.data() + static_cast<std::size_t>(band) * USAGE_TILE * USAGE_SIZE;
    for (int y = 0; y < USAGE_TILE; ++y, out += USAGE_SIZE) {
        const unsigned char* row = top + static_cast<std::ptrdiff_t>(y) * USAGE_SCALE * stride;
        for (int x = 0; x < USAGE_SIZE; ++x) {
            const unsigned char index = row[x * USAGE_SCALE];
            out[x] = index;
            used_[index] = true;
        }
    }
}

std::vector<unsigned char> UsageMap::encode(const std::vector<TileUse>& uses, const Palette& palette) {
    // The map's own colours, or a grey ramp where it gives none.
    std::vector<unsigned char> plte(Palette::MAX_ENTRIES * BGRX_BYTES, 0);
    for (int i = 0; i < Palette::MAX_ENTRIES; ++i) {
        const auto level = static_cast<unsigned char>(i);
        set_entry(plte, i,
                  palette.entries > 0 ? Colour{palette.bgrx[i * BGRX_BYTES + 2], palette.bgrx[i * BGRX_BYTES + 1],
                                               palette.bgrx[i * BGRX_BYTES + 0]}
                                      : Colour{level, level, level});
    }
    bool used[Palette::MAX_ENTRIES];
    std::copy(std::begin(used_), std::end(used_), used);
    std::array<unsigned char, MARK_COLOURS> mark{};
    int found = 0;
    for (int i = 0; i < Palette::MAX_ENTRIES && found < MARK_COLOURS; ++i) {
        if (!used[i]) mark[static_cast<std::size_t>(found++)] = static_cast<unsigned char>(i);
    }
    if (found < MARK_COLOURS) free_entries_by_merging(plte, used, MARK_COLOURS - found, mark.data() + found);
    for (int m = 0; m < MARK_COLOURS; ++m) set_entry(plte, mark[static_cast<std::size_t>(m)], MARK_RGB[m]);

    // Each mark as the rows of one tile's cell: a pixel of 0 keeps the map.
    unsigned char empty[USAGE_TILE][USAGE_TILE], shared[USAGE_TILE][USAGE_TILE], beyond[USAGE_TILE][USAGE_TILE];
    for (int y = 0; y < USAGE_TILE; ++y) {
        for (int x = 0; x < USAGE_TILE; ++x) {
            const bool edge = x == 0 || y == 0 || x == USAGE_TILE - 1 || y == USAGE_TILE - 1;
            empty[y][x] = mark[(x + y) % 2 == 0 ? EMPTY_DARK : EMPTY_LIGHT];
            shared[y][x] = edge;
            // One diagonal every four pixels: a hatch that still lets the
            // content show.
            beyond[y][x] = edge || (x + y) % 4 == 0;
        }
    }
    for (int row = 0; row < TILES_PER_SIDE; ++row) {
        for (int col = 0; col < TILES_PER_SIDE; ++col) {
            const TileUse use = uses[static_cast<std::size_t>(row) * TILES_PER_SIDE + static_cast<std::size_t>(col)];
            if (use == TileUse::within) continue;
            unsigned char* p = pixels_.data() + static_cast<std::size_t>(row) * USAGE_TILE * USAGE_SIZE +
                               static_cast<std::size_t>(col) * USAGE_TILE;
            for (int y = 0; y < USAGE_TILE; ++y, p += USAGE_SIZE) {
                if (use == TileUse::empty) {
                    std::memcpy(p, empty[y], USAGE_TILE);
                    continue;
                }
                const unsigned char(&where)[USAGE_TILE] = use == TileUse::shared ? shared[y] : beyond[y];
                const unsigned char colour = mark[use == TileUse::shared ? SHARED : BEYOND];
                for (int x = 0; x < USAGE_TILE; ++x) {
                    if (where[x]) p[x] = colour;
                }
            }
        }
    }
    constexpr int GRID_STEP = GRID_TILES * USAGE_TILE;
    for (int y = 0; y < USAGE_SIZE; ++y) {
        unsigned char* p = pixels_.data() + static_cast<std::size_t>(y) * USAGE_SIZE;
        if (y % GRID_STEP == 0) {
            std::fill(p, p + USAGE_SIZE, mark[GRID]);
        } else {
            for (int x = 0; x < USAGE_SIZE; x += GRID_STEP) p[x] = mark[GRID];
        }
    }
    return encode_png(USAGE_SIZE, USAGE_SIZE, pixels_, plte, RowOrder::top_down, PNG_LEVEL);
}

}  // namespace topmap
