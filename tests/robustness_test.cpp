// Damaged headers and piped input: the run either refuses with the right
// text or converts exactly what the header describes, and a pipe is read
// just like a file.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>

#include "pack_run.h"

using namespace testing_support;

namespace {

// Runs the packer on patched and piped maps and compares exit status, printed transcript and
// output files with a prediction. The header sweep puts one patch at a time into a map.bmp on
// disk, has expected_outcome predict the run from the same bytes in memory, then runs the packer
// in that directory. A prediction of success points into a cache owned by the sweep, so the cache
// must outlive it. The standard input tests share no state with the sweep and compare with the
// sample's expected pair.
struct Outcome {
    std::string transcript;
    int exit_status;
    const Expected* files = nullptr;  // set for a successful run
};

// What a run on `file` must do, decided from its header alone.
Outcome expected_outcome(const std::vector<std::uint8_t>& file, std::map<std::string, Expected>& cache) {
    // The fields are read without a length check, so the caller must pass at least the 54 bytes
    // that the cache key copies.
    const std::uint8_t* h = file.data();
    char text[64] = "";
    // The messages show these fields as signed numbers: a file type of 0x8000 becomes -32768 and
    // is printed as ffff8000.
    const auto file_type = std::int16_t(maps::get_le(h, 2));
    const auto width = std::int32_t(maps::get_le(h + 18, 4));
    const auto height = std::int32_t(maps::get_le(h + 22, 4));
    const auto bits = std::int16_t(maps::get_le(h + 28, 2));
    const auto compression = std::int32_t(maps::get_le(h + 30, 4));
    // Kept unsigned, so 0xFFFFFFFF counts as a very large offset, passes the test against 54 and
    // is left to decode_any.
    const std::uint32_t offset = maps::get_le(h + 10, 4);
    // The first wrong field decides the text, so the order of these tests is part of the
    // prediction: a header with two wrong fields reports the earlier one.
    if (file_type != 0x4D42) {
        std::snprintf(text, sizeof text, "FileType wrong: 0x4d42!=%x\n", unsigned(std::int32_t(file_type)));
    } else if (width != 4096) {
        std::snprintf(text, sizeof text, "ImageWidth wrong: 4096!=%" PRId32 "\n", width);
    } else if (height != 4096 && !(height == -4096 && compression != 1 && compression != 2)) {
        // Height -4096 gets here only with compression 1 or 2, whatever the bit depth.
        std::snprintf(text, sizeof text, "ImageHeight wrong: 4096!=%" PRId32 "\n", height);
    } else if (bits != 1 && bits != 4 && bits != 8) {
        std::snprintf(text, sizeof text, "BitsPerPixel wrong: 8!=%d\n", int(bits));
    } else if (compression != 0 && !(compression == 1 && bits == 8) && !(compression == 2 && bits == 4)) {
        // Compression 1 goes only with 8 bits and 2 only with 4, so 8 bits with compression 2 ends
        // here as 0!=2.
        std::snprintf(text, sizeof text, "Compression wrong: 0!=%" PRId32 "\n", compression);
    } else if (offset < 54) {
        std::snprintf(text, sizeof text, "PixelOffset wrong: 54>%" PRIu32 "\n", offset);
    }
    if (*text) return {transcript_through("map.bmp", 2) + text, 1};
    // The header decides the outcome, so the files of one header can be shared.
    const std::string key(file.begin(), file.begin() + 54);
    // Sharing by header holds only while callers pass files that are equal from byte 54 on.
    // Otherwise a hit would return the pair of another map.
    auto it = cache.find(key);
    if (it == cache.end()) {
        const Decoded d = decode_any(file);
        if (!d.problem.empty()) return {transcript_through("map.bmp", 5) + "Fail\n", 1};
        it = cache.emplace(key, reference_pack(d.picture)).first;
    }
    // An overflowing picture is cached as well, but only its texture lines are used: files stays
    // null, so the caller expects no pair.
    if (it->second.overflow) {
        return {transcript_through("map.bmp", 10, it->second.texture_lines) + "Fail: too many textures in file\n", 1};
    }
    // std::map does not move its elements on insertion, so this pointer stays valid while later
    // headers are added.
    return {success_transcript("map.bmp", it->second.texture_lines), 0, &it->second};
}

TEST(HeaderSweep, EveryDamagedHeaderIsRefusedOrConvertedExactly) {
    struct Patch {
        std::size_t at;
        std::uint32_t value;
        int width;
    };
    std::vector<Patch> patches;
    // Two values for each of 54 bytes give 108 patches. Where a byte already holds the value, the
    // header is simply the good one again.
    for (std::size_t i = 0; i < 54; ++i) {
        patches.push_back({i, 0x00, 1});
        patches.push_back({i, 0xFF, 1});
    }
    // These set whole fields at and around the limits: 4095 and 4097 for the width, 53 and 54 for
    // the smallest accepted offset. 1077 and 1079 lie on either side of 1078, which is 14 + 40 +
    // 256 * 4: both headers and a full palette in an 8-bit BMP.
    const Patch chosen[] = {
        {0, 0x4D43, 2}, {0, 0x8000, 2}, {0, 0x0000, 2},
        {18, 4095, 4}, {18, 4097, 4}, {18, 0x80000000, 4},
        {22, 4095, 4}, {22, 0, 4}, {22, std::uint32_t(-4096), 4},
        {28, 1, 2}, {28, 32, 2}, {28, 0x8008, 2},
        {30, 2, 4}, {30, 3, 4}, {30, 0x80000000, 4},
        {10, 0, 4}, {10, 53, 4}, {10, 54, 4}, {10, 55, 4}, {10, 1077, 4}, {10, 1079, 4},
        {10, 0x7FFFFFFF, 4}, {10, 0xFFFFFFFF, 4},
    };
    patches.insert(patches.end(), std::begin(chosen), std::end(chosen));

    const std::vector<std::uint8_t>& good = sample_bmp();
    std::map<std::string, Expected> cache;
    TempDir dir;
    maps::write_file(dir / "map.bmp", good);
    for (const Patch& p : patches) {
        // Each patch starts from a fresh copy, so patches do not add up.
        std::vector<std::uint8_t> file = good;
        maps::put_le(file, p.at, p.value, p.width);
        {
            // Only the header changes: the 16 MiB behind it stay as they are.
            std::fstream map(dir / "map.bmp", std::ios::in | std::ios::out | std::ios::binary);
            // Writing all 54 bytes also undoes the previous patch on disk. The stream closes at
            // the end of this block, which flushes it before the packer opens the file.
            map.write(reinterpret_cast<const char*>(file.data()), 54);
            ASSERT_TRUE(map.good());
        }
        const Outcome want = expected_outcome(file, cache);
        const RunResult r = pack_in(dir.path(), {"map.bmp"});
        const std::string label = "byte " + std::to_string(p.at) + " = " + std::to_string(p.value);
        EXPECT_EQ(r.signal, 0) << label;
        EXPECT_EQ(r.exit_status, want.exit_status) << label;
        EXPECT_EQ(r.out, want.transcript) << label;
        if (want.files != nullptr) {
            EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), want.files->textures) << label;
            EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), want.files->lookup) << label;
            // The pair goes away once compared, so the next run cannot be judged by old files and
            // the listing below finds the map alone.
            std::remove((dir / "topmapt.dat").c_str());
            std::remove((dir / "topmapl.dat").c_str());
        }
        // Refused runs are held to this too: they may leave no output behind.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"map.bmp"}) << label;
    }
}

// Standard input by name: "-" on every system, and /dev/stdin where there
// is one.
std::vector<std::string> standard_input_names() {
    if (ON_WINDOWS) return {"-"};
    return {"-", "/dev/stdin"};
}

TEST(PipedInput, StandardInputRedirectedFromTheFile) {
    for (const std::string& name : standard_input_names()) {
        TempDir dir;
        maps::write_file(dir / "map.bmp", sample_bmp());
        RunOptions o;
        // The packer gets the contents through standard input, and the transcript must show the
        // name it was given, not map.bmp.
        o.stdin_file = dir / "map.bmp";
        const RunResult r = pack_in(dir.path(), {name}, o);
        EXPECT_EQ(r.out, success_transcript(name, sample_expected().texture_lines));
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), sample_expected().textures);
        EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), sample_expected().lookup);
    }
    // A file that is really called "-" is still reached as "./-".
    TempDir dir;
    maps::write_file(dir / "-", sample_bmp());
    const RunResult r = pack_in(dir.path(), {"./-"});
    EXPECT_EQ(r.out, success_transcript("./-", sample_expected().texture_lines));
    EXPECT_EQ(r.exit_status, 0);
}

TEST(PipedInput, ReadsAPipeJustAsItReadsAFile) {
    maps::Layout imagemagick;
    // With this header size the pixels start at 14 + 124 + 256 * 4 = 1162, so a reader that
    // assumes 1078 would take palette bytes for pixels.
    imagemagick.info_header_bytes = 124;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string tail;  // the end of the transcript after the path
        const Expected* files;
    };
    const auto& full = sample_bmp();
    // Dropping the first byte in the last case shifts the header by one. The file type is then
    // read from 4D 36, where 36 is the low byte of the file size, and little-endian order makes
    // that 364d.
    const Case cases[] = {
        {"standard", full, success_transcript("", sample_expected().texture_lines), &sample_expected()},
        {"pixels_at_1162", maps::encode_bmp(sample_picture(), imagemagick),
         success_transcript("", sample_expected().texture_lines), &sample_expected()},
        {"truncated", std::vector<std::uint8_t>(full.begin(), full.end() - 1), transcript_through("", 5) + "Fail\n",
         nullptr},
        {"bad_header", std::vector<std::uint8_t>(full.begin() + 1, full.end()),
         transcript_through("", 2) + "FileType wrong: 0x4d42!=364d\n", nullptr},
    };
    for (const auto& c : cases) {
        const auto run = pack_piped(c.bytes);
        const RunResult& r = run->result;
        // The tails were built with an empty path and still begin with "Opening ", so that word is
        // cut off and put back with "-" after it.
        const std::string want = "Opening -" + c.tail.substr(std::string("Opening ").size());
        EXPECT_EQ(r.out, want) << c.name;
        EXPECT_EQ(r.exit_status, c.files ? 0 : 1) << c.name;
        if (c.files) {
            EXPECT_EQ(run->file("topmapt.dat"), c.files->textures) << c.name;
            EXPECT_EQ(run->file("topmapl.dat"), c.files->lookup) << c.name;
        }
    }
}

}  // namespace
