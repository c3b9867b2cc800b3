// Little-endian field access for the on-disk formats (BMP headers, the
// lookup table). Byte by byte, so it is right on any host and needs no
// aligned source.
#pragma once

#include <cstdint>

namespace topmap {

inline std::uint16_t get16le(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t get64le(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32le(p)) | (static_cast<std::uint64_t>(get32le(p + 4)) << 32);
}

inline void put16le(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32le(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace topmap
