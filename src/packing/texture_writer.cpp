#include "packing/texture_writer.h"

#include <cerrno>
#include <cstring>

namespace topmap {

namespace {

void copy_tile(unsigned char* dst, std::ptrdiff_t dst_stride, const unsigned char* src, std::ptrdiff_t src_stride) {
    for (int y = 0; y < TILE_SIZE; ++y, dst += dst_stride, src += src_stride) std::memcpy(dst, src, TILE_SIZE);
}

}  // namespace

bool TextureWriter::allocate() {
    chunk_ = Block::populated(CHUNK_BYTES);
    return static_cast<bool>(chunk_);
}

void TextureWriter::start(File file) {
    file_ = file;
    sheet_ = nullptr;
    error_ = 0;
    added_ = 0;
}

void TextureWriter::write_piece(const unsigned char* piece, std::size_t bytes) {
    if (error_ == 0 && !write_fully(file_, piece, bytes)) error_ = errno != 0 ? errno : EIO;
}

void TextureWriter::add(const unsigned char* src, std::ptrdiff_t stride) {
    const int in_chunk = added_ % CHUNK_TEXTURES;
    copy_tile(chunk_.data() + slot_offset(in_chunk), SHEET_WIDTH, src, stride);
    ++added_;
    if (in_chunk == CHUNK_TEXTURES - 1) write_piece(chunk_.data(), CHUNK_BYTES);
}

void TextureWriter::add_in_place(const unsigned char* sheet) {
    sheet_ = sheet;
    ++added_;
    if (added_ % CHUNK_TEXTURES == 0) write_piece(sheet + slot_offset(added_ - CHUNK_TEXTURES), CHUNK_BYTES);
}

int TextureWriter::finish() {
    // The last piece ends with its last band in use; slots past the last
    // texture in that band still hold an earlier piece's pixels.
    const int in_chunk = added_ % CHUNK_TEXTURES;
    if (in_chunk != 0) {
        const int bands = (in_chunk + SLOTS_ACROSS - 1) / SLOTS_ACROSS;
        // From a sheet, the piece is copied to be cut off cleanly: the
        // sheet's slots after the last texture may hold other tiles.
        if (sheet_ != nullptr) {
            std::memcpy(chunk_.data(), sheet_ + slot_offset(added_ - in_chunk),
                        static_cast<std::size_t>(bands) * SHEET_BAND_BYTES);
        }
        for (int slot = in_chunk; slot < bands * SLOTS_ACROSS; ++slot) {
            for (int y = 0; y < TILE_SIZE; ++y) std::memset(chunk_.data() + slot_offset(slot) + y * SHEET_WIDTH, 0, TILE_SIZE);
        }
        write_piece(chunk_.data(), static_cast<std::size_t>(bands) * SHEET_BAND_BYTES);
    }
    if (error_ == 0 && !set_file_size(file_, OUTPUT_BYTES)) error_ = errno != 0 ? errno : EIO;
    return error_;
}

}  // namespace topmap
