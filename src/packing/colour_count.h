// How often each palette index occurs, for the hint given when a map
// overflows because its empty colour is not entry 0: then every tile holds
// "pixels", and the usual advice (clear some tiles) misleads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/band_sink.h"

namespace topmap {

class ColourCount final : public BandSink {
public:
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override;
    // Whether any band was counted.
    bool counted() const { return counted_; }
    std::uint64_t count(int entry) const { return counts_[entry]; }

private:
    bool counted_ = false;
    std::uint64_t counts_[Palette::MAX_ENTRIES] = {};
};

// Counts each band, then hands it on.
class CountingSink final : public BandSink {
public:
    CountingSink(ColourCount& counts, BandSink& next) : counts_(counts), next_(next) {}
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override {
        counts_.take_band(band, top, stride);
        next_.take_band(band, top, stride);
    }
    bool wants_more() const override { return next_.wants_more(); }

private:
    ColourCount& counts_;
    BandSink& next_;
};

// The hint, for standard error, when the colours were counted and one entry
// other than 0 covers much more of the map than entry 0 does: a quarter of
// the map at least, and four times entry 0. With the game's palette (its
// file's name in `game_palette`), the counts are of its entries.
std::optional<std::string> empty_colour_hint(const ColourCount& counts, const Palette& palette,
                                             const std::string& game_palette = "");

// The warning, for standard error, after a run that fits only because one
// flat colour, entry `entry`, fills `cells` grid cells through one shared
// texture: likely the empty colour, misplaced.
std::string flat_colour_warning(const Palette& palette, int entry, int cells, const std::string& game_palette = "");

}  // namespace topmap
