// What became of one tile of the map, for the picture of a run (the usage
// map): the packing tells it, the output draws it, and neither knows the
// other.
#pragma once

#include <cstdint>

namespace topmap {

enum class TileUse : std::uint8_t {
    empty,   // no pixel: no texture
    within,  // its own texture, among the first TEXTURE_CAPACITY
    shared,  // an earlier tile's texture (sharing identical tiles), within the budget
    beyond,  // a texture numbered TEXTURE_CAPACITY or later: the map must lose it
};

}  // namespace topmap
