// Pixels of 1, 2 or 4 bits, packed most significant bits first (as BMP,
// PNG, PCX and TGA all pack them), turned into one palette index a byte.
// Every reader of a sub-byte layout goes through this one routine, so that
// all of them get its speed.
#pragma once

#include <cstddef>

namespace topmap {

// Writes `pixels` indices to `out` from the ceil(pixels * bits / 8) bytes
// at `packed`. `bits` is 1, 2, 4 or 8 (8: a plain copy). Reads no byte
// past the last one that holds a pixel and writes exactly `pixels` bytes.
// Uses the widest unpacking this processor runs (AVX2 or SSE2), chosen at
// the first call; the test flag "no-avx2" keeps it to SSE2.
void expand_packed(const unsigned char* packed, unsigned char* out, std::size_t pixels, int bits);

// The same with the choice made by the caller: `allow_wide` false keeps to
// the SSE2 one, which the tests run on machines that have more.
using ExpandPacked = void (*)(const unsigned char* packed, unsigned char* out, std::size_t pixels, int bits);
ExpandPacked pick_expand_packed(bool allow_wide = true);

}  // namespace topmap
