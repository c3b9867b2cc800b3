/*
 * Makes what the tests compare a run with. reference_pack() cuts a picture into 128 x 128 tiles,
 * finds repeats by their whole content, and fills the sheet, the lookup and the texture lines; the
 * transcript functions set those lines among the step messages. decode_any() goes the other way,
 * from the bytes of a BMP to a picture, or to a word saying what stopped it.
 */
#include "reference.h"

#include <cstdio>
#include <map>

#include "run/steps.h"

namespace testing_support {

Expected reference_pack(const maps::Picture& pic, bool share) {
    Expected e;
    // 4096 slots of 32 x 32 one-byte pixels, and two bytes of lookup per tile.
    e.textures.assign(4096 * 32 * 32, 0);
    e.lookup.assign(2 * 128 * 128, 0);
    for (int i = 0; i < 128 * 128; ++i) {
        e.lookup[2 * i] = 0xFF;  // 4095 little-endian
        e.lookup[2 * i + 1] = 0x0F;
    }
    // Every different tile's content, with the texture it got (-1 once
    // the sheet is full).
    std::map<std::vector<std::uint8_t>, int> seen;
    int next = 0;
    for (int row = 0; row < 128; ++row) {
        for (int col = 0; col < 128; ++col) {
            std::vector<std::uint8_t> tile;
            bool any = false;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    tile.push_back(pic.at(col * 32 + x, row * 32 + y));
                    any |= tile.back() != 0;
                }
            // An all-zero tile gets no texture and keeps the 4095 set above.
            if (!any) continue;
            ++e.with_pixels;
            // emplace() leaves an entry that is already there alone. It runs before the overflow
            // check, so that `different` covers the whole picture even when the sheet is full.
            const auto [at, is_new] = seen.emplace(tile, -1);
            if (e.overflow) continue;  // only counting now
            int texture = next;
            // Without `share` a repeated tile takes a slot of its own, and a line in the
            // transcript.
            if (share && !is_new) {
                texture = at->second;
            } else {
                char line[32];
                std::snprintf(line, sizeof line, "\n%4d\t%3d\t%3d", next, col, row);
                // Added before the capacity check, so the first texture that does not fit is still
                // listed.
                e.texture_lines += line;
                if (next >= CAPACITY) {
                    e.overflow = true;
                    continue;
                }
                at->second = next;
                // Slot k: 8 slots across a 256-pixel-wide sheet.
                const int sx = (next % 8) * 32, sy = (next / 8) * 32;
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x) e.textures[std::size_t(sy + y) * 256 + sx + x] = tile[y * 32 + x];
                ++next;
            }
            // Low byte first: texture 300 is stored as 2C 01.
            e.lookup[2 * (row * 128 + col)] = std::uint8_t(texture);
            e.lookup[2 * (row * 128 + col) + 1] = std::uint8_t(texture >> 8);
        }
    }
    e.different = static_cast<int>(seen.size());
    return e;
}

std::string transcript_through(const std::string& path, int step, const std::string& lines) {
    std::string t = "Opening " + path + "... ";
    // The opening text is step 1. Each later step first closes the one before with "Done", so the
    // text ends in a step still open; the texture lines follow the message of step 10.
    for (int s = 2; s <= step; ++s) {
        t += "Done\n";
        t += topmap::STEP_MESSAGES[s];
        if (s == 10) t += lines;
    }
    return t;
}

std::string success_transcript(const std::string& path, const std::string& lines) {
    return transcript_through(path, 16, lines) + "Done\nFinished.\n";
}

Decoded decode_any(const std::vector<std::uint8_t>& file) {
    Decoded d;
    // The fields lie at their fixed BMP offsets, so the file must have at least 34 bytes. A
    // negative height means that the top row comes first.
    const std::uint32_t offset = maps::get_le(&file[10], 4);
    const int bits = int(maps::get_le(&file[28], 2));
    const std::uint32_t compression = maps::get_le(&file[30], 4);
    const bool top_down = std::int32_t(maps::get_le(&file[22], 4)) < 0;
    auto y_of = [&](int file_row) { return top_down ? file_row : maps::SIZE - 1 - file_row; };
    if (compression == 0) {
        const std::size_t row_bytes = (std::size_t(maps::SIZE) * bits / 8 + 3) / 4 * 4;
        // Summed in 64 bits, so that a large offset cannot wrap round and pass.
        if (std::uint64_t(offset) + row_bytes * maps::SIZE > file.size()) {
            d.problem = "short";
            return d;
        }
        for (int i = 0; i < maps::SIZE; ++i) {
            for (int x = 0; x < maps::SIZE; ++x) {
                const std::size_t bit = std::size_t(x) * bits;
                const std::uint8_t byte = file[offset + std::size_t(i) * row_bytes + bit / 8];
                // The leftmost pixel is in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1
                // by 0.
                d.picture.at(x, y_of(i)) = std::uint8_t((byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
            }
        }
        return d;
    }
    // Run-length codes, one pair at a time.
    const bool nibbles = compression == 2;
    std::size_t at = offset;
    int x = 0, row = 0;
    auto put = [&](std::uint8_t v) {
        if (row >= maps::SIZE || x >= maps::SIZE) return false;
        d.picture.at(x++, y_of(row)) = v;
        return true;
    };
    for (;;) {
        if (at + 2 > file.size()) {
            d.problem = "short";
            return d;
        }
        const int n = file[at], c = file[at + 1];
        at += 2;
        if (n > 0) {
            for (int k = 0; k < n; ++k) {
                // In 4-bit files a run alternates the two halves of c, high first: 3 times 5A
                // gives 5, A, 5.
                if (!put(std::uint8_t(nibbles ? (k % 2 ? c & 15 : c >> 4) : c))) {
                    d.problem = "damaged";
                    return d;
                }
            }
        } else if (c == 0) {
            // The row may reach SIZE, after the last line's end, but not go past it.
            if (row >= maps::SIZE) {
                d.problem = "damaged";
                return d;
            }
            ++row;
            x = 0;
        } else if (c == 1) {
            // The end code stops the decoding wherever it stands; pixels not reached keep the
            // picture's initial value.
            return d;
        } else if (c == 2) {
            if (at + 2 > file.size()) {
                d.problem = "short";
                return d;
            }
            x += file[at];
            row += file[at + 1];
            at += 2;
            // A jump may land exactly on the edge; put() then refuses any pixel there.
            if (x > maps::SIZE || row > maps::SIZE) {
                d.problem = "damaged";
                return d;
            }
        } else {
            // Literal pixels are padded to an even number of bytes: 5 pixels of 4 bits take 3
            // bytes, stored as 4.
            const std::size_t bytes = nibbles ? std::size_t(c + 1) / 2 : std::size_t(c);
            const std::size_t padded = bytes + bytes % 2;
            // A run that cannot fit is damage, whether or not its bytes are there.
            if (row >= maps::SIZE || x + c > maps::SIZE) {
                d.problem = "damaged";
                return d;
            }
            if (at + padded > file.size()) {
                d.problem = "short";
                return d;
            }
            // put() cannot fail here, as the whole run was checked against the row above.
            for (int k = 0; k < c; ++k) put(nibbles ? std::uint8_t(k % 2 ? file[at + k / 2] & 15 : file[at + k / 2] >> 4) : file[at + k]);
            at += padded;
        }
    }
}

}  // namespace testing_support
