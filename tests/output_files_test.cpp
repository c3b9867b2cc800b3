// The two data files: their exact bytes, and that a failed run never costs
// the files of an earlier one.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "earlier_run.h"
#include "output/replace_file.h"

using namespace testing_support;
using namespace topmap;

namespace {

// A map whose first and last grid positions hold textures, so that both
// ends of the lookup file matter.
maps::Picture two_corner_map() {
    maps::Picture pic;
    pic.at(0, 0) = 5;          // tile (0, 0): texture 0
    pic.at(4095, 4095) = 6;    // tile (127, 127): texture 1
    return pic;
}

TEST(OutputFiles, ExactBytesOfASmallMap) {
    auto run = pack_bytes(maps::encode_bmp(two_corner_map()));
    ASSERT_EQ(run->result.exit_status, SUCCESS) << run->result.out;
    const auto lookup = run->file("topmapl.dat");
    ASSERT_EQ(lookup.size(), 32768u);
    // Entry 0, little-endian: texture 0. Last entry: texture 1.
    EXPECT_EQ(lookup[0], 0x00);
    EXPECT_EQ(lookup[1], 0x00);
    EXPECT_EQ(lookup[32766], 0x01);
    EXPECT_EQ(lookup[32767], 0x00);
    // Every other entry is 4095: FF 0F.
    for (std::size_t i = 2; i < 32766; i += 2) {
        ASSERT_EQ(lookup[i], 0xFF) << i;
        ASSERT_EQ(lookup[i + 1], 0x0F) << i;
    }
    std::vector<std::uint8_t> textures(4194304, 0);
    textures[0] = 5;                    // slot 0, pixel (0, 0)
    textures[31 * 256 + 32 + 31] = 6;   // slot 1, pixel (31, 31)
    EXPECT_EQ(run->file("topmapt.dat"), textures);
    EXPECT_EQ(list_dir(run->dir.path()), MAP_AND_PAIR);
}

TEST(OutputFiles, LongerEarlierFilesAreReplacedNotAppendedTo) {
    EarlierRun earlier(maps::encode_bmp(two_corner_map()));
    maps::write_file(earlier.dir / "topmapt.dat", std::vector<std::uint8_t>(5 << 20, 0xEE));
    maps::write_file(earlier.dir / "topmapl.dat", std::vector<std::uint8_t>(40000, 0xEE));
    const RunResult r = pack_in(earlier.dir.path(), {"map.bmp"});
    ASSERT_EQ(r.exit_status, SUCCESS) << r.out;
    const Expected expected = reference_pack(two_corner_map());
    EXPECT_EQ(maps::read_file(earlier.dir / "topmapt.dat"), expected.textures);
    EXPECT_EQ(maps::read_file(earlier.dir / "topmapl.dat"), expected.lookup);
    EXPECT_EQ(list_dir(earlier.dir.path()), MAP_AND_PAIR);
}

TEST(OutputFiles, NewFilesTakeTheUmaskAndReplacedFilesKeepTheirMode) {
    POSIX_ONLY("umask and permission bits");
#ifndef _WIN32
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    const mode_t old_mask = umask(027);  // the child inherits it
    RunResult r = pack_in(dir.path(), {"map.bmp"});
    umask(old_mask);
    ASSERT_EQ(r.exit_status, SUCCESS);
    struct stat st;
    ASSERT_EQ(stat((dir / "topmapt.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(chmod((dir / "topmapl.dat").c_str(), 0604), 0);
    r = pack_in(dir.path(), {"map.bmp"});
    ASSERT_EQ(r.exit_status, SUCCESS);
    ASSERT_EQ(stat((dir / "topmapl.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
#endif
}

// Faults that stop even root: a full disk (a file size limit below 4 MiB),
// a directory at one of the names, a FIFO at one of the names.
TEST(OutputFiles, AFullDiskKeepsTheEarlierPairAndLeavesNoTemporaryFile) {
    POSIX_ONLY("a full disk is simulated with RLIMIT_FSIZE");
#ifndef _WIN32
    const std::string lines = sample_expected().texture_lines;
    // The limit stops the write itself (64 KiB), or only the extension of
    // the file to its full 4 MiB after the bands in use (1 MiB).
    for (long long limit : {64LL << 10, 1LL << 20}) {
        EarlierRun earlier;
        RunOptions o;
        o.file_size_limit = limit;
        o.ignore_sigxfsz = false;  // the tool itself must not die of it
        const RunResult r = pack_in(earlier.dir.path(), {"map.bmp"}, o);
        EXPECT_EQ(r.out, transcript_through("map.bmp", 12, lines) + "Fail\n") << limit;
        EXPECT_EQ(r.exit_status, FAILURE) << limit;
        earlier.expect_untouched("disk full at textures");
        EXPECT_EQ(list_dir(earlier.dir.path()), MAP_AND_PAIR) << limit;
    }
#endif
}

TEST(OutputFiles, ADirectoryInTheWayKeepsTheEarlierPairAndLeavesNoTemporaryFile) {
    const std::string lines = sample_expected().texture_lines;
    EarlierRun earlier;
    std::filesystem::remove(earlier.dir / "topmapl.dat");
    std::filesystem::create_directory(earlier.dir / "topmapl.dat");
    const RunResult r = pack_in(earlier.dir.path(), {"map.bmp"});
    EXPECT_EQ(r.out, transcript_through("map.bmp", 14, lines) + "Fail\n");
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(read_text(earlier.dir / "topmapt.dat"), "earlier textures");
    EXPECT_TRUE(std::filesystem::is_directory(earlier.dir / "topmapl.dat"));
    EXPECT_EQ(list_dir(earlier.dir.path()), MAP_AND_PAIR);
}

TEST(OutputFiles, AFifoInTheWayKeepsTheEarlierPairAndLeavesNoTemporaryFile) {
    POSIX_ONLY("FIFOs");
#ifndef _WIN32
    EarlierRun earlier;
    std::filesystem::remove(earlier.dir / "topmapt.dat");
    ASSERT_EQ(mkfifo((earlier.dir / "topmapt.dat").c_str(), 0644), 0);
    const RunResult r = pack_in(earlier.dir.path(), {"map.bmp"});
    EXPECT_EQ(r.out, transcript_through("map.bmp", 11, sample_expected().texture_lines) + "Fail\n");
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(read_text(earlier.dir / "topmapl.dat"), "earlier lookup");
    EXPECT_EQ(list_dir(earlier.dir.path()), MAP_AND_PAIR);
#endif
}

TEST(OutputFiles, ClosedStandardOutputNeverEndsUpInTheDataFiles) {
    POSIX_ONLY("closed standard streams (Windows handles do not reuse their slots)");
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    RunOptions o;
    o.close_stdout = true;
    const RunResult r = pack_in(dir.path(), {"map.bmp"}, o);
    // The pair is written as usual; the report reached no one, so the run
    // does not claim success.
    EXPECT_EQ(r.err, "topmap-pack: standard output: Bad file descriptor\n");
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), sample_expected().textures);
    EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), sample_expected().lookup);
    EXPECT_EQ(list_dir(dir.path()), MAP_AND_PAIR);
}

TEST(OutputFiles, DeletedWorkingDirectoryFailsAtTheFirstOpen) {
    POSIX_ONLY("a deleted working directory (Windows cannot delete one in use)");
    TempDir holder;
    maps::write_file(holder / "map.bmp", sample_bmp());
    std::filesystem::create_directory(holder / "gone");
    RunOptions o;
    o.remove_cwd_first = true;
    const RunResult r = pack_in(holder / "gone", {holder / "map.bmp"}, o);
    EXPECT_EQ(r.out, transcript_through(holder / "map.bmp", 11, sample_expected().texture_lines) + "Fail\n");
    EXPECT_EQ(r.exit_status, FAILURE);
}

TEST(OutputFiles, SymbolicLinksStayLinksAndTheirTargetsAreReplaced) {
    POSIX_ONLY("making a symbolic link on Windows needs a privilege (or developer mode) a test cannot count on, and wine does not make them");
#ifndef _WIN32
    TempDir work;
    TempDir game;  // the game's data folder, where the links point
    maps::write_file(work / "map.bmp", sample_bmp());
    write_text(game / "topmapt.dat", "old textures");
    ASSERT_EQ(symlink((game / "topmapt.dat").c_str(), (work / "topmapt.dat").c_str()), 0);
    // Dangling, relative, and through a second link.
    std::filesystem::create_directory(work / "data");
    ASSERT_EQ(symlink("data/lookup.bin", (work / "hop").c_str()), 0);
    ASSERT_EQ(symlink("hop", (work / "topmapl.dat").c_str()), 0);

    const RunResult r = pack_in(work.path(), {"map.bmp"});
    ASSERT_EQ(r.exit_status, SUCCESS) << r.out;
    EXPECT_TRUE(std::filesystem::is_symlink(work / "topmapt.dat"));
    EXPECT_TRUE(std::filesystem::is_symlink(work / "topmapl.dat"));
    EXPECT_EQ(maps::read_file(game / "topmapt.dat"), sample_expected().textures);
    EXPECT_EQ(maps::read_file(work / "data/lookup.bin"), sample_expected().lookup);
    EXPECT_EQ(list_dir(game.path()), std::vector<std::string>{"topmapt.dat"});
    EXPECT_EQ(list_dir(work / "data"), std::vector<std::string>{"lookup.bin"});
    EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"data", "hop", "map.bmp", "topmapl.dat", "topmapt.dat"}));
#endif
}

}  // namespace
