/*
 * Tallies how many pixels of the map use each palette entry and words the messages about a colour
 * that was probably meant to be empty. Bands arrive one at a time through either counting method,
 * and both add to the same running totals. The hint is built from those totals, so it belongs
 * after the last band; the flat colour warning works from its arguments alone.
 */
#include "packing/colour_count.h"

#include <cstdio>

#include "common/map_geometry.h"

namespace topmap {

namespace {

constexpr std::uint64_t TILE_PIXELS = std::uint64_t{TILE_SIZE} * TILE_SIZE;

// Counts the band's columns [from, to) into four tables, so that runs of
// one colour do not wait on one counter.
void count_columns(std::uint32_t (&counts)[4][Palette::MAX_ENTRIES], const unsigned char* top, std::ptrdiff_t stride,
                   std::size_t from, std::size_t to) {
    // The inner loop has no tail for leftover pixels, so `to - from` must be a multiple of four.
    // Ranges made of whole tiles keep that rule.
    static_assert(TILE_SIZE % 4 == 0, "whole groups of four in a tile");
    for (int y = 0; y < TILE_SIZE; ++y, top += stride) {
        for (std::size_t x = from; x < to; x += 4) {
            ++counts[0][top[x]];
            ++counts[1][top[x + 1]];
            ++counts[2][top[x + 2]];
            ++counts[3][top[x + 3]];
        }
    }
}

}  // namespace

// The band number is ignored because sums do not depend on order. A band passed twice, or to both
// counting methods, would be counted twice.
void ColourCount::take_band(int, const unsigned char* top, std::ptrdiff_t stride) {
    counted_ = true;
    std::uint32_t counts[4][Palette::MAX_ENTRIES] = {};
    count_columns(counts, top, stride, 0, MAP_ROW_BYTES);
    for (int c = 0; c < Palette::MAX_ENTRIES; ++c) counts_[c] += counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
}

void ColourCount::take_tested_band(const unsigned char* top, std::ptrdiff_t stride, const bool has_pixels[TILES_PER_SIDE]) {
    counted_ = true;
    std::uint32_t counts[4][Palette::MAX_ENTRIES] = {};
    for (int col = 0; col < TILES_PER_SIDE;) {
        // No non-zero byte means that every pixel is entry 0, so the tile is added whole without
        // reading it. The flags must therefore belong to this same band.
        if (!has_pixels[col]) {
            counts_[0] += TILE_PIXELS;
            ++col;
            continue;
        }
        // Neighbouring tiles with pixels are counted as one run: flags 0,1,1,0 give col 1 and end
        // 3, so columns TILE_SIZE up to 3 * TILE_SIZE are read in one call.
        int end = col + 1;
        while (end < TILES_PER_SIDE && has_pixels[end]) ++end;
        count_columns(counts, top, stride, static_cast<std::size_t>(col) * TILE_SIZE, static_cast<std::size_t>(end) * TILE_SIZE);
        col = end;
    }
    for (int c = 0; c < Palette::MAX_ENTRIES; ++c) counts_[c] += counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
}

namespace {

// `total` must not be zero. 1 of 3 gives "33%" and 1 of 40 gives "2.5%".
std::string share(std::uint64_t count, std::uint64_t total) {
    const double percent = 100.0 * static_cast<double>(count) / static_cast<double>(total);
    char text[16];
    std::snprintf(text, sizeof text, percent >= 10 ? "%.0f%%" : "%.1f%%", percent);
    return text;
}

// Entries take four bytes with blue first, so the indexes run backwards to print red, green, blue.
std::string colour(const Palette& palette, int entry) {
    const unsigned char* bgr = palette.bgrx + entry * 4;
    char text[24];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", bgr[2], bgr[1], bgr[0]);
    return text;
}

}  // namespace

std::optional<std::string> empty_colour_hint(const ColourCount& counts, const Palette& palette,
                                             const std::string& game_palette) {
    if (!counts.counted()) return std::nullopt;
    std::uint64_t total = 0;
    // Entry 0 is left out of the contest, and a tie keeps the lower entry.
    int top = 1;
    for (int c = 0; c < Palette::MAX_ENTRIES; ++c) {
        total += counts.count(c);
        if (c > 0 && counts.count(c) > counts.count(top)) top = c;
    }
    // The colour must cover at least a quarter of the map and four times what entry 0 covers: of
    // 1000 pixels, 400 against 100 gives a hint, 400 against 101 none. Without the zero test an
    // empty count would pass both comparisons and reach the division in `share`.
    if (total == 0 || counts.count(top) * 4 < total || counts.count(top) < 4 * counts.count(0)) return std::nullopt;
    // A painter who marked an entry transparent meant it as "nothing here".
    const std::string what = palette.transparent[top] ? ", the file's transparent colour," : "";
    const std::string counts_said = "palette entry " + std::to_string(top) + " " + colour(palette, top) + what +
                                    " covers " + share(counts.count(top), total) + " of the map, entry 0 " +
                                    colour(palette, 0) + " " + share(counts.count(0), total);
    // With a game palette already given, the advice is to repaint rather than to pass --palette.
    if (!game_palette.empty()) {
        return counts_said + " (in the game palette " + game_palette +
               "); only its entry 0 counts as empty: paint the empty areas in that colour, or mark them transparent "
               "(see README)";
    }
    return counts_said +
           "; only entry 0 counts as empty: move the empty colour to entry 0, or give the game's palette with "
           "--palette FILE, whose entry 0 is the empty colour (see README)";
}

// Applies no threshold of its own, so the caller decides when `cells` is worth a warning. `entry`
// indexes the palette unchecked.
std::string flat_colour_warning(const Palette& palette, int entry, int cells, const std::string& game_palette) {
    const std::string what = palette.transparent[entry] ? ", the file's transparent colour," : "";
    const std::string said = "palette entry " + std::to_string(entry) + " " + colour(palette, entry) + what +
                             " fills " + std::to_string(cells) + " of the " + std::to_string(TILE_COUNT) +
                             " cells, all sharing one flat texture";
    if (!game_palette.empty()) {
        return said + " (in the game palette " + game_palette +
               "); if it is meant to be empty, paint it in the colour of the game palette's entry 0 (see README)";
    }
    return said + "; if it is meant to be empty, move it to entry 0, or give the game's palette with --palette FILE "
                  "(see README)";
}

}  // namespace topmap
