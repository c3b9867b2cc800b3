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
    // The same, where `has_pixels` tells which of the band's tiles hold a
    // pixel other than 0: the others are counted as 0s without a look.
    void take_tested_band(const unsigned char* top, std::ptrdiff_t stride, const bool has_pixels[TILES_PER_SIDE]);
    // Whether any band was counted.
    bool counted() const { return counted_; }
    std::uint64_t count(int entry) const { return counts_[entry]; }

private:
    bool counted_ = false;
    std::uint64_t counts_[Palette::MAX_ENTRIES] = {};
};

// Hands each band on, then counts it: only the tiles with pixels, where
// `tested` (the sink handed to, as a rule) tested the band; a sparse map
// is mostly tiles of 0s.
class CountingSink final : public BandSink {
public:
    CountingSink(ColourCount& counts, BandSink& next, const BandTiles* tested = nullptr)
        : counts_(counts), next_(next), tested_(tested) {}
    void take_band(int band, const unsigned char* top, std::ptrdiff_t stride) override {
        next_.take_band(band, top, stride);
        const bool* has_pixels = tested_ != nullptr ? tested_->tested_band(band) : nullptr;
        if (has_pixels != nullptr) {
            counts_.take_tested_band(top, stride, has_pixels);
        } else {
            counts_.take_band(band, top, stride);
        }
    }
    bool wants_more() const override { return next_.wants_more(); }

private:
    ColourCount& counts_;
    BandSink& next_;
    const BandTiles* tested_;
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
