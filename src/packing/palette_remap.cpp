#include "packing/palette_remap.h"

#include <cstdio>
#include <cstring>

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

bool RemappingSink::allocate() {
    band_ = Block::populated(BAND_BYTES);
    return static_cast<bool>(band_);
}

void RemappingSink::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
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
    // Rare, and the run fails after it: the pixels of the missing colours
    // are counted only in the bands that have them.
    if (any_missing) count_missing(band, top, stride);
    next_.take_band(band, band_.data(), static_cast<std::ptrdiff_t>(MAP_ROW_BYTES));
}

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
