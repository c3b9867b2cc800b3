#include "input/sub_byte.h"

#include <array>
#include <cstring>

namespace topmap {

namespace {

// The indices of every byte value, PER_BYTE of them a byte.
template <int Bits>
struct Expanded {
    static constexpr int PER_BYTE = 8 / Bits;
    std::array<std::array<unsigned char, PER_BYTE>, 256> of{};
    constexpr Expanded() {
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < PER_BYTE; ++k) {
                of[b][k] = static_cast<unsigned char>((b >> (8 - Bits * (k + 1))) & ((1 << Bits) - 1));
            }
        }
    }
};

template <int Bits>
void expand(const unsigned char* packed, unsigned char* out, std::size_t pixels) {
    static constexpr Expanded<Bits> TABLE{};
    constexpr std::size_t PER_BYTE = Expanded<Bits>::PER_BYTE;
    const std::size_t whole = pixels / PER_BYTE;
    for (std::size_t i = 0; i < whole; ++i) std::memcpy(out + i * PER_BYTE, TABLE.of[packed[i]].data(), PER_BYTE);
    const std::size_t rest = pixels % PER_BYTE;
    if (rest) std::memcpy(out + whole * PER_BYTE, TABLE.of[packed[whole]].data(), rest);
}

}  // namespace

void expand_packed(const unsigned char* packed, unsigned char* out, std::size_t pixels, int bits) {
    switch (bits) {
        case 1: expand<1>(packed, out, pixels); break;
        case 2: expand<2>(packed, out, pixels); break;
        case 4: expand<4>(packed, out, pixels); break;
        default: std::memcpy(out, packed, pixels); break;
    }
}

}  // namespace topmap
