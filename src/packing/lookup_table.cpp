/*
 * Blanks the table up front, since Packer::fill skips empty tiles, and yields its bytes once
 * filled.
 */
#include "packing/lookup_table.h"

#include <bit>

#include "common/byte_order.h"

namespace topmap {

void LookupTable::clear() {
    for (int i = 0; i < TILE_COUNT; ++i) entries()[i] = EMPTY_TEXTURE;
}

const unsigned char* LookupTable::file_bytes() {
    if constexpr (std::endian::native != std::endian::little) {
        // Running this twice on a big-endian host would swap the bytes back.
        for (int i = 0; i < TILE_COUNT; ++i) put16le(block_.data() + i * LOOKUP_ENTRY_BYTES, entries()[i]);
    }
    return block_.data();
}

}  // namespace topmap
