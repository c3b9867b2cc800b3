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
    return r;
}

bool RemappingSink::allocate() {
    band_ = Block::populated(BAND_BYTES);
    return static_cast<bool>(band_);
}

void RemappingSink::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    unsigned char* out = band_.data();
    const unsigned char* to = remap_.to;
    // Which entries the band uses: a store per pixel, and no branch; the
    // missing ones are looked for in these 256 flags afterwards.
    unsigned char seen[Palette::MAX_ENTRIES] = {};
    const unsigned char* row = top;
    for (int y = 0; y < TILE_SIZE; ++y, row += stride, out += MAP_ROW_BYTES) {
        for (std::size_t x = 0; x < MAP_ROW_BYTES; x += 4) {
            const unsigned char a = row[x], b = row[x + 1], c = row[x + 2], d = row[x + 3];
            out[x] = to[a];
            out[x + 1] = to[b];
            out[x + 2] = to[c];
            out[x + 3] = to[d];
            seen[a] = seen[b] = seen[c] = seen[d] = 1;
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
