// The unpacking of 1-, 2- and 4-bit pixels against a plain shift per pixel,
// on both of its paths (SSE2, and AVX2 where this processor has it): every
// length up to a few vectors (so every tail after whole vectors), dense
// bytes, runs of zero bytes (unsplit, written as a run) that start and end
// anywhere, and bytes of all ones. The input is allocated to its
// exact size, so the sanitizer build sees a byte read past it; guard bytes
// after the output show a byte written past it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "input/sub_byte.h"

using namespace topmap;

namespace {

std::vector<unsigned char> reference(const std::vector<unsigned char>& packed, std::size_t pixels, int bits) {
    std::vector<unsigned char> out(pixels);
    const int per_byte = 8 / bits;
    for (std::size_t i = 0; i < pixels; ++i) {
        const int shift = 8 - bits * (static_cast<int>(i % static_cast<std::size_t>(per_byte)) + 1);
        out[i] = static_cast<unsigned char>((packed[i / static_cast<std::size_t>(per_byte)] >> shift) & ((1 << bits) - 1));
    }
    return out;
}

// Every length up to three of the widest vectors' worth of 1-bit pixels
// (32 bytes in, 256 pixels out) and a tail: past the byte-by-byte tail of
// every depth and path. Then lengths 7 apart up to past two groups of 1-bit
// pixels that are tested for zeros at once (256 bytes, 2048 pixels) and a
// tail.
constexpr std::size_t EVERY_LENGTH_TO = 3 * 256 + 63;
constexpr std::size_t MAX_PIXELS = 2 * 2048 + 256 + 63;
constexpr std::size_t LONG_STEP = 7;

constexpr std::size_t GUARD_BYTES = 64;
constexpr unsigned char GUARD = 0xA5;

struct Pattern {
    const char* name;
    std::vector<unsigned char> bytes;  // MAX_PIXELS bytes: enough for MAX_PIXELS pixels of any depth
};

std::vector<Pattern> patterns() {
    std::mt19937 rng(27);
    std::vector<unsigned char> dense(MAX_PIXELS), runs(MAX_PIXELS), long_runs(MAX_PIXELS), ones(MAX_PIXELS, 0xFF);
    for (auto& b : dense) b = static_cast<unsigned char>(rng());
    // Zero runs of every length from 1 to 80 bytes between single non-zero
    // bytes, so that runs begin and end at every offset within a vector.
    std::size_t at = 0;
    for (std::size_t len = 1; at < runs.size(); ++len) {
        for (std::size_t k = 0; k < len % 81 && at < runs.size(); ++k) runs[at++] = 0;
        if (at < runs.size()) runs[at++] = static_cast<unsigned char>(rng() | 1);
    }
    // Runs about as long as the zero test's groups, and longer.
    at = 0;
    for (std::size_t k = 0; at < long_runs.size(); ++k) {
        const std::size_t len = std::size_t{250} + (k * 97) % 600;
        for (std::size_t j = 0; j < len && at < long_runs.size(); ++j) long_runs[at++] = 0;
        if (at < long_runs.size()) long_runs[at++] = static_cast<unsigned char>(rng() | 0x80);
    }
    return {{"dense", dense}, {"zero runs", runs}, {"long zero runs", long_runs}, {"all ones", ones}};
}

TEST(ExpandPacked, BothPathsMatchAShiftPerPixelAtEveryLengthAndDepth) {
    const std::vector<Pattern> all = patterns();
    for (const bool wide : {false, true}) {
        const ExpandPacked expand = pick_expand_packed(wide);
        for (const int bits : {1, 2, 4, 8}) {
            for (const Pattern& p : all) {
                for (std::size_t pixels = 0; pixels <= MAX_PIXELS;
                     pixels += pixels < EVERY_LENGTH_TO ? 1 : LONG_STEP) {
                    const std::size_t bytes = (pixels * static_cast<std::size_t>(bits) + 7) / 8;
                    std::unique_ptr<unsigned char[]> in(new unsigned char[bytes]);
                    std::copy(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(bytes), in.get());
                    // Guard bytes after the output show a write past it
                    // in any build.
                    std::vector<unsigned char> out(pixels + GUARD_BYTES, GUARD);
                    expand(in.get(), out.data(), pixels, bits);
                    const std::vector<unsigned char> got(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(pixels));
                    const auto where = [&] {
                        return std::string(wide ? "widest" : "SSE2") + " path, " + std::to_string(bits) + " bits, " +
                               p.name + ", " + std::to_string(pixels) + " pixels";
                    };
                    ASSERT_EQ(got, reference(p.bytes, pixels, bits)) << where();
                    ASSERT_EQ(std::vector<unsigned char>(out.begin() + static_cast<std::ptrdiff_t>(pixels), out.end()),
                              std::vector<unsigned char>(GUARD_BYTES, GUARD))
                        << where();
                }
            }
        }
    }
}

// What the readers call: the chosen path, on a whole map row that mixes
// the patterns.
TEST(ExpandPacked, TheChosenPathUnpacksAMapRow) {
    const std::vector<Pattern> all = patterns();
    std::vector<unsigned char> row;
    for (const Pattern& p : all) row.insert(row.end(), p.bytes.begin(), p.bytes.end());
    for (const int bits : {1, 2, 4}) {
        const std::size_t pixels = 4096;
        std::vector<unsigned char> out(pixels);
        expand_packed(row.data(), out.data(), pixels, bits);
        EXPECT_EQ(out, reference(row, pixels, bits)) << bits << " bits";
    }
}

}  // namespace
