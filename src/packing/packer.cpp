#include "packing/packer.h"

#include <cstring>

namespace topmap {

namespace {

void copy_tile(unsigned char* dst, std::ptrdiff_t dst_stride, const unsigned char* src, std::ptrdiff_t src_stride) {
    for (int y = 0; y < TILE_SIZE; ++y, dst += dst_stride, src += src_stride) std::memcpy(dst, src, TILE_SIZE);
}

}  // namespace

bool Packer::allocate(File texture_file) {
    if (!writer_.allocate()) return false;
    if (texture_file == NO_FILE) {
        staging_ = Block::buffer(STAGING_BYTES);
        if (!staging_) return false;
    }
    restart(texture_file);
    return true;
}

void Packer::restart(File texture_file) {
    staged_ = texture_file == NO_FILE;
    writer_.start(texture_file);
    numbered_ = valid_tiles_ = tiles_seen_ = 0;
}

void Packer::take_band(int band, const unsigned char* top, std::ptrdiff_t stride) {
    if (overflowed()) return;
    bool has_pixels[TILES_PER_SIDE];
    test_band_rows(top, stride, has_pixels, band_test_);
    tiles_seen_ += TILES_PER_SIDE;
    if (staged_) {
        stage(band, has_pixels, top, stride);
    } else {
        number(band, has_pixels, top, stride);
    }
}

// Top first: each valid tile is the next texture.
void Packer::number(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride) {
    const int first_index = band * TILES_PER_SIDE;
    for (int col = 0; col < TILES_PER_SIDE && numbered_ <= TEXTURE_CAPACITY; ++col) {
        if (!has_pixels[col]) continue;
        texture_tiles_[numbered_] = static_cast<std::uint16_t>(first_index + col);
        if (numbered_ < TEXTURE_CAPACITY) writer_.add(top + col * TILE_SIZE, stride);
        ++numbered_;
    }
}

void Packer::stage(int band, const bool has_pixels[TILES_PER_SIDE], const unsigned char* top, std::ptrdiff_t stride) {
    const int first_index = band * TILES_PER_SIDE;
    first_staged_[band] = valid_tiles_;
    for (int col = 0; col < TILES_PER_SIDE; ++col) {
        tile_has_pixels_[first_index + col] = has_pixels[col];
        if (!has_pixels[col]) continue;
        // Past the sheet's capacity the run fails anyway: only the answers
        // are still needed, for the lines printed before the failure.
        if (valid_tiles_ < TEXTURE_CAPACITY) {
            copy_tile(staging_.data() + static_cast<std::size_t>(valid_tiles_) * TILE_BYTES, TILE_SIZE,
                      top + col * TILE_SIZE, stride);
        }
        ++valid_tiles_;
    }
}

bool Packer::looks_like_wrong_empty_colour() const { return 2 * (staged_ ? valid_tiles_ : numbered_) > tiles_seen_; }

void Packer::finish() {
    if (!staged_) return;
    // Reading order: grid rows from the top, whichever way they arrived.
    for (int index = 0; index < TILE_COUNT && numbered_ <= TEXTURE_CAPACITY; ++index) {
        if (tile_has_pixels_[index]) texture_tiles_[numbered_++] = static_cast<std::uint16_t>(index);
    }
}

int Packer::write_textures_to(File texture_file) {
    if (staged_) {
        // Staged band by band in arrival order; added in number order. A
        // picture that gets here has no more textures than the sheet holds,
        // so every one of them was staged.
        writer_.start(texture_file);
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            const unsigned char* staged = staging_.data() + static_cast<std::size_t>(first_staged_[band]) * TILE_BYTES;
            for (int col = 0; col < TILES_PER_SIDE; ++col) {
                if (!tile_has_pixels_[band * TILES_PER_SIDE + col]) continue;
                writer_.add(staged, TILE_SIZE);
                staged += TILE_BYTES;
            }
        }
    }
    return writer_.finish();
}

}  // namespace topmap
