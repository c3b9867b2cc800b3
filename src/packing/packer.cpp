#include "packing/packer.h"

#include <algorithm>
#include <cstring>

namespace topmap {

namespace {

void copy_tile(unsigned char* dst, std::ptrdiff_t dst_stride, const unsigned char* src, std::ptrdiff_t src_stride) {
    for (int y = 0; y < TILE_SIZE; ++y, dst += dst_stride, src += src_stride) std::memcpy(dst, src, TILE_SIZE);
}

}  // namespace

bool Packer::allocate(File texture_file, bool can_read_again) {
    // The different tiles are taken from the first band on when sharing,
    // or when the picture cannot be read again to count them.
    if (!writer_.allocate() || !different_.allocate(share_ || !can_read_again)) return false;
    if (texture_file == NO_FILE && !share_) {
        staging_ = Block::buffer(STAGING_BYTES);
        if (!staging_) return false;
    }
    restart(texture_file, can_read_again);
    return true;
}

void Packer::restart(File texture_file, bool can_read_again) {
    staged_ = texture_file == NO_FILE;
    writer_.start(texture_file);
    numbered_ = valid_tiles_ = tiles_seen_ = with_pixels_ = 0;
    std::fill(std::begin(tile_texture_), std::end(tile_texture_), EMPTY_TEXTURE);
    different_.clear();
    // A staged picture is read to its end anyway, and its first tiles are
    // in the staging area when it overflows: the count can start then.
    counting_ = share_ || (!staged_ && !can_read_again);
    recounting_ = false;
    tested_band_ = -1;
}

void Packer::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    if (!wants_more()) return;
    bool* has_pixels = band_has_pixels_;
    test_band_rows(top, stride, has_pixels, band_test_);
    tested_band_ = band;
    take_tiles(band, has_pixels, top, stride, false);
}

void Packer::take_packed_tiles(int band, const unsigned char* tiles, std::ptrdiff_t stride,
                               const bool has_pixels[TILES_PER_SIDE]) {
    if (!wants_more()) return;
    std::copy_n(has_pixels, TILES_PER_SIDE, band_has_pixels_);
    tested_band_ = band;
    take_tiles(band, band_has_pixels_, tiles, stride, true);
}

void Packer::take_tiles(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top,
                        std::ptrdiff_t stride, bool packed) {
    tiles_seen_ += TILES_PER_SIDE;
    if (recounting_) {
        count(has_pixels, top, stride, packed);
    } else if (staged_) {
        stage(band, has_pixels, top, stride, packed);
    } else {
        number(band, has_pixels, top, stride, packed);
    }
}

void Packer::count(const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride,
                   bool packed) {
    int found[TILES_PER_SIDE];  // only the count matters here
    different_.add_band(top, stride, has_pixels, found, packed);
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        if (has_pixels[col]) ++with_pixels_;
    }
}

// Top first: each valid tile is the next texture, or, when sharing, a tile
// seen before takes its texture.
void Packer::number(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride,
                    bool packed) {
    const int first_index = band * TILES_PER_SIDE;
    // The band's tiles go into the count (with their numbers when sharing)
    // before any is numbered: past the overflow too.
    int found[TILES_PER_SIDE];
    if (counting_) different_.add_band(top, stride, has_pixels, found, packed);
    int k = 0;  // tiles with pixels before this one
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        if (!has_pixels[col]) continue;
        ++with_pixels_;
        const unsigned char* tile = top + (packed ? k++ : col) * TILE_SIZE;
        const int index = first_index + col;
        if (overflowed()) {
            // Past the overflow only the count goes on, and, when asked,
            // each tile's use: beyond the sheet unless it shares a texture
            // within it.
            if (every_tile_) {
                tile_texture_[index] = share_ && found[col] < TEXTURE_CAPACITY ? static_cast<std::uint16_t>(found[col])
                                                                                : BEYOND_SHEET;
            }
            continue;
        }
        const int texture = share_ ? found[col] : numbered_;
        tile_texture_[index] = texture < TEXTURE_CAPACITY ? static_cast<std::uint16_t>(texture) : BEYOND_SHEET;
        if (texture < numbered_) continue;  // shared with an earlier tile
        texture_tiles_[numbered_++] = static_cast<std::uint16_t>(index);
        if (texture >= TEXTURE_CAPACITY) continue;
        // When sharing, the new tile is in its slot of the different
        // tiles' sheet already: written from there.
        if (share_) {
            writer_.add_in_place(different_.sheet());
        } else {
            writer_.add(tile, stride);
        }
    }
}

void Packer::stage(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride,
                   bool packed) {
    const int first_index = band * TILES_PER_SIDE;
    first_staged_[band] = valid_tiles_;
    int found[TILES_PER_SIDE];
    if (share_) different_.add_band(top, stride, has_pixels, found, packed);
    int k = 0;  // tiles with pixels before this one
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        tile_has_pixels_[first_index + col] = has_pixels[col];
        if (!has_pixels[col]) continue;
        ++with_pixels_;
        const unsigned char* tile = top + (packed ? k++ : col) * TILE_SIZE;
        if (share_) {
            tile_class_[first_index + col] = static_cast<std::uint16_t>(found[col]);
            continue;
        }
        if (valid_tiles_ < TEXTURE_CAPACITY) {
            copy_tile(staging_.data() + static_cast<std::size_t>(valid_tiles_) * TILE_BYTES, TILE_SIZE, tile, stride);
        } else {
            // Past the sheet's capacity the run fails: only the answers
            // are still needed, for the lines printed before the failure,
            // and the count of different tiles, which starts with the
            // staged ones.
            if (!counting_) {
                for (int staged = 0; staged < TEXTURE_CAPACITY; ++staged) {
                    different_.add(staging_.data() + static_cast<std::size_t>(staged) * TILE_BYTES, TILE_SIZE);
                }
                counting_ = true;
            }
            different_.add(tile, stride);
        }
        ++valid_tiles_;
    }
}

std::optional<Packer::FlatShare> Packer::flat_colour_filling_the_map() const {
    if (!share_ || overflowed() || numbered_ == 0) return std::nullopt;
    std::vector<int> cells(TEXTURE_CAPACITY, 0);
    for (int index = 0; index < TILE_COUNT; ++index) {
        if (tile_texture_[index] < TEXTURE_CAPACITY) ++cells[tile_texture_[index]];
    }
    const int most = static_cast<int>(std::max_element(cells.begin(), cells.begin() + numbered_) - cells.begin());
    if (2 * cells[static_cast<std::size_t>(most)] <= TILE_COUNT) return std::nullopt;
    // The different tiles keep their pixels: read top first, a texture's
    // number is its tile's; staged, its first tile's class says which.
    const int which = staged_ ? tile_class_[texture_tiles_[most]] : most;
    const unsigned char* tile = different_.tile(which);
    const unsigned char colour = tile[0];
    for (int y = 0; y < TILE_SIZE; ++y, tile += TileSet::ROW_STRIDE) {
        for (int x = 0; x < TILE_SIZE; ++x) {
            if (tile[x] != colour) return std::nullopt;
        }
    }
    return FlatShare{colour, cells[static_cast<std::size_t>(most)]};
}

bool Packer::looks_like_wrong_empty_colour() const { return 2 * with_pixels_ > tiles_seen_; }

void Packer::finish() {
    if (!staged_) return;
    // Reading order: grid rows from the top, whichever way they arrived.
    // When sharing, a different tile's texture is numbered at its first
    // tile in that order. Past the overflow the tiles are numbered on only
    // when every tile's use is asked for; only the first beyond the sheet
    // gets a line.
    std::uint16_t class_texture[TILE_COUNT];
    if (share_) std::fill(std::begin(class_texture), std::end(class_texture), EMPTY_TEXTURE);
    const auto next_texture = [&](int index) {
        const int texture = numbered_;
        if (numbered_ <= TEXTURE_CAPACITY) texture_tiles_[numbered_++] = static_cast<std::uint16_t>(index);
        return texture < TEXTURE_CAPACITY ? static_cast<std::uint16_t>(texture) : BEYOND_SHEET;
    };
    for (int index = 0; index < TILE_COUNT && (numbered_ <= TEXTURE_CAPACITY || every_tile_); ++index) {
        if (!tile_has_pixels_[index]) continue;
        if (share_) {
            std::uint16_t& texture = class_texture[tile_class_[index]];
            if (texture == EMPTY_TEXTURE) texture = next_texture(index);
            tile_texture_[index] = texture;
        } else {
            tile_texture_[index] = next_texture(index);
        }
    }
}

TileUse Packer::use_of(int index) const {
    const std::uint16_t texture = tile_texture_[index];
    if (texture == EMPTY_TEXTURE) return TileUse::empty;
    if (texture == BEYOND_SHEET) return TileUse::beyond;
    return texture_tiles_[texture] == index ? TileUse::within : TileUse::shared;
}

void Packer::fill(LookupTable& lookup) const {
    for (int index = 0; index < TILE_COUNT; ++index) {
        if (tile_texture_[index] != EMPTY_TEXTURE) lookup.set(static_cast<std::uint16_t>(index), tile_texture_[index]);
    }
}

int Packer::write_textures_to(File texture_file) {
    if (staged_) {
        // A picture that gets here has no more textures than the sheet
        // holds, so every one of them was staged.
        writer_.start(texture_file);
        if (share_) {
            // The different tiles are kept in arrival order; added in
            // number order.
            for (int number = 0; number < numbered_; ++number) {
                writer_.add(different_.tile(tile_class_[texture_tiles_[number]]), TileSet::ROW_STRIDE);
            }
        } else {
            // Staged band by band in arrival order; added in number order.
            for (int band = 0; band < TILES_PER_SIDE; ++band) {
                const unsigned char* staged =
                    staging_.data() + static_cast<std::size_t>(first_staged_[band]) * TILE_BYTES;
                for (int col = 0; col < TILES_PER_SIDE; ++col) {
                    if (!tile_has_pixels_[band * TILES_PER_SIDE + col]) continue;
                    writer_.add(staged, TILE_SIZE);
                    staged += TILE_BYTES;
                }
            }
        }
    }
    return writer_.finish();
}

std::optional<Packer::Census> Packer::census() const {
    if (!overflowed() && !(staged_ && valid_tiles_ > TEXTURE_CAPACITY)) return std::nullopt;
    if (!counting_ || tiles_seen_ != TILE_COUNT) return std::nullopt;
    return Census{with_pixels_, different_.size()};
}

void Packer::recount() {
    different_.clear();
    tiles_seen_ = with_pixels_ = 0;
    counting_ = recounting_ = true;
}

namespace {

std::string tiles(int n) { return std::to_string(n) + (n == 1 ? " tile" : " tiles"); }

}  // namespace

std::vector<std::string> overflow_report(const Packer::Census& census, bool sharing, bool wrong_empty_colour) {
    const std::string capacity = std::to_string(TEXTURE_CAPACITY);
    if (sharing) {
        return {tiles(census.with_pixels) + " hold pixels, " + std::to_string(census.different) +
                " of them different (byte for byte): " + std::to_string(census.different - TEXTURE_CAPACITY) +
                " more than the " + capacity + " textures a map may have, even with identical tiles sharing one"};
    }
    std::vector<std::string> lines{tiles(census.with_pixels) + " hold pixels, " +
                                   std::to_string(census.with_pixels - TEXTURE_CAPACITY) + " more than the " +
                                   capacity + " textures a map may have"};
    const std::string different =
        census.different == 1 ? std::string("all of them are the same (byte for byte)")
        : census.different == census.with_pixels
            ? "all " + std::to_string(census.different) + " of them are different (byte for byte)"
            : std::to_string(census.different) + " of them are different (byte for byte)";
    // With the empty colour misplaced, the tiles that hold "pixels" are
    // mostly empty ones: neither sharing them nor clearing them is the fix.
    if (wrong_empty_colour) {
        lines.push_back(different);
    } else if (census.different <= TEXTURE_CAPACITY) {
        lines.push_back(different + ": with --share-identical-tiles, identical tiles share one texture, and this map "
                                    "fits (see README)");
    } else {
        lines.push_back(different + ": clear at least " + tiles(census.with_pixels - TEXTURE_CAPACITY) + " to 0");
    }
    return lines;
}

}  // namespace topmap
