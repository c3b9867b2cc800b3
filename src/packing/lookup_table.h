// The lookup table: for each grid position, index row * TILES_PER_SIDE +
// col, the texture made from that tile or EMPTY_TEXTURE.
#pragma once

#include <cstdint>

#include "common/buffers.h"
#include "common/map_geometry.h"

namespace topmap {

class LookupTable {
public:
    // False when the memory cannot be had.
    bool allocate() {
        block_ = Block::buffer(LOOKUP_BYTES);
        return static_cast<bool>(block_);
    }
    // Marks every grid position EMPTY_TEXTURE.
    void clear();
    void set(std::uint16_t index, int texture) { entries()[index] = static_cast<std::uint16_t>(texture); }
    // The table as topmapl.dat holds it, little-endian whatever the host;
    // converted in place, so the table is not set after this.
    const unsigned char* file_bytes();

private:
    std::uint16_t* entries() { return reinterpret_cast<std::uint16_t*>(block_.data()); }
    Block block_;
};

}  // namespace topmap
