// One converter run in a directory of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "map_builder.h"
#include "reference.h"
#include "run_tool.h"

namespace testing_support {

// The tools' exit statuses.
inline constexpr int SUCCESS = 0;
inline constexpr int FAILURE = 1;
// A run's directory afterwards: the map and the pair, nothing else.
inline const std::vector<std::string> MAP_AND_PAIR = {"map.bmp", "topmapl.dat", "topmapt.dat"};

inline const std::string PACK_EXE = TOPMAP_PACK_EXE;
inline const std::string UNPACK_EXE = TOPMAP_UNPACK_EXE;

struct PackRun {
    TempDir dir;
    RunResult result;
    std::vector<std::uint8_t> file(const std::string& name) const { return maps::read_file(dir / name); }
};

// Writes `bytes` as `name` in a fresh directory and converts it there.
std::unique_ptr<PackRun> pack_file(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                   RunOptions options = {});
// The same for a BMP, as map.bmp.
std::unique_ptr<PackRun> pack_bytes(const std::vector<std::uint8_t>& bmp, RunOptions options = {});
// Converts `bytes` read from standard input ("-") through a pipe, in a
// fresh directory.
std::unique_ptr<PackRun> pack_piped(const std::vector<std::uint8_t>& bytes, RunOptions options = {});
// Runs the converter in `dir` with the given arguments.
RunResult pack_in(const std::string& dir, const std::vector<std::string>& args, RunOptions options = {});

// A standard map in a file (an 8-bit BMP, a plain TGA) is read in place
// from its mapping or a band at a time, as the page cache suits; tests
// force each way in turn: the TOPMAP_TEST_FLAGS setting, and the point the
// run holds at once it has taken that way (for pack_held()). The band reads
// also take the generic (SSE2) paths where the machine would take wider
// ones. Windows has only the band reads: no mapping is offered there.
inline const std::vector<std::array<const char*, 2>> READING_WAYS = [] {
    std::vector<std::array<const char*, 2>> ways = {{"TOPMAP_TEST_FLAGS=read-bands,no-avx2", "reading-bands"}};
    if (!ON_WINDOWS) ways.push_back({"TOPMAP_TEST_FLAGS=map-always", "reading-mapped"});
    return ways;
}();

// A conversion of `map` (map.bmp unless named) in `dir` that stops at `point` (see HoldPoint)
// while `meanwhile` acts on the run or on its files, then goes on to its
// end. Not `reached` where the run never got to the point: then it is let
// go but not waited for, and `meanwhile` is not called.
struct HeldRun {
    bool reached = false;
    RunResult result;
};
HeldRun pack_held(const std::string& dir, const std::string& point, const std::function<void(Started&)>& meanwhile,
                  RunOptions options = {}, const std::string& map = "map.bmp");

// The sample map as a standard BMP, made once per test program.
const maps::Picture& sample_picture();
const std::vector<std::uint8_t>& sample_bmp();
const Expected& sample_expected();

}  // namespace testing_support
