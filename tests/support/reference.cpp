#include "reference.h"

#include <cstdio>

namespace testing_support {

namespace {

const char* const STEP_MESSAGES[] = {
    nullptr,
    "Opening %s... ",
    "Reading and checking header... ",
    "Reading palette... ",
    "Allocating memory for bitmap (16MB)... ",
    "Reading bitmap... ",
    "Closing input file... ",
    "Allocating memory for output (4MB)... ",
    "Allocating memory for lookuptable (32KB)... ",
    "Initialising lookuptable... ",
    "Checking bitmap and writing valid textures... ",
    "Opening output texture file (topmapt.dat)... ",
    "Writing output buffer to file... ",
    "Closing output texture file (topmapt.dat)... ",
    "Opening output lookuptable file (topmapl.dat)... ",
    "Writing output lookuptable to file... ",
    "Closing output lookuptable file (topmapl.dat)... ",
};

}  // namespace

Expected reference_pack(const maps::Picture& pic) {
    Expected e;
    e.textures.assign(4096 * 32 * 32, 0);
    e.lookup.assign(2 * 128 * 128, 0);
    for (int i = 0; i < 128 * 128; ++i) {
        e.lookup[2 * i] = 0xFF;  // 4095 little-endian
        e.lookup[2 * i + 1] = 0x0F;
    }
    int next = 0;
    for (int row = 0; row < 128; ++row) {
        for (int col = 0; col < 128; ++col) {
            bool any = false;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) any |= pic.at(col * 32 + x, row * 32 + y) != 0;
            if (!any) continue;
            char line[32];
            std::snprintf(line, sizeof line, "\n%4d\t%3d\t%3d", next, col, row);
            e.texture_lines += line;
            if (next >= CAPACITY) {
                e.overflow = true;
                return e;
            }
            // Slot k: 8 slots across a 256-pixel-wide sheet.
            const int sx = (next % 8) * 32, sy = (next / 8) * 32;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    e.textures[std::size_t(sy + y) * 256 + sx + x] = pic.at(col * 32 + x, row * 32 + y);
            e.lookup[2 * (row * 128 + col)] = std::uint8_t(next);
            e.lookup[2 * (row * 128 + col) + 1] = std::uint8_t(next >> 8);
            ++next;
        }
    }
    return e;
}

std::string transcript_through(const std::string& path, int step, const std::string& lines) {
    std::string t = "Opening " + path + "... ";
    for (int s = 2; s <= step; ++s) {
        t += "Done\n";
        t += STEP_MESSAGES[s];
        if (s == 10) t += lines;
    }
    return t;
}

std::string success_transcript(const std::string& path, const std::string& lines) {
    return transcript_through(path, 16, lines) + "Done\nFinished.\n";
}

maps::Picture picture_from_rows(const std::vector<std::uint8_t>& file, std::size_t offset) {
    maps::Picture pic;
    for (int i = 0; i < maps::SIZE; ++i) {
        const std::size_t at = offset + std::size_t(i) * maps::SIZE;
        const int y = maps::SIZE - 1 - i;
        for (int x = 0; x < maps::SIZE && at + std::size_t(x) < file.size(); ++x) pic.at(x, y) = file[at + x];
    }
    return pic;
}

}  // namespace testing_support
