// Where the pair goes: -o/--output-dir DIR with the promises of the
// current directory (the transcript's names unchanged, the earlier pair
// kept on any failure, links followed), and a start in a console of the
// program's own (a drop onto it, a double click on Windows), where the
// pair goes beside the map and the console says where it went. That start
// is driven here through the test build's "own-console" flag, which makes
// the program believe it has such a console: what follows from it is what
// is tested, not how Windows' consoles are told apart.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "pack_run.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

const std::string USAGE = "Usage: topmap-pack [OPTION]... [--] MAP.png|MAP.bmp\n";

bool holds_sample_pair(const std::string& dir) {
    return maps::read_file(dir + "/topmapt.dat") == sample_expected().textures &&
           maps::read_file(dir + "/topmapl.dat") == sample_expected().lookup;
}

TEST(OutputDir, WritesThePairIntoTheFolderWithTheTranscriptUnchanged) {
    for (const char* option : {"-o", "--output-dir", "--output-dir="}) {
        SCOPED_TRACE(option);
        TempDir dir;
        maps::write_file(dir / "map.bmp", sample_bmp());
        fs::create_directory(dir / "game data");
        const std::vector<std::string> args = std::string(option).back() == '='
                                                  ? std::vector<std::string>{option + std::string("game data"), "map.bmp"}
                                                  : std::vector<std::string>{option, "game data", "map.bmp"};
        const RunResult r = pack_in(dir.path(), args);
        EXPECT_EQ(r.exit_status, SUCCESS) << r.err;
        EXPECT_EQ(r.out, success_transcript("map.bmp", sample_expected().texture_lines));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(holds_sample_pair(dir / "game data"));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game data", "map.bmp"}));
        EXPECT_EQ(list_dir(dir / "game data"), (std::vector<std::string>{"topmapl.dat", "topmapt.dat"}));
    }
}

TEST(OutputDir, AFolderThatIsNotThereFailsBeforeAnythingIsRead) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    maps::write_file(dir / "a file", {1});
    const std::string tail = " (the folder for topmapt.dat and topmapl.dat)\n";
    const struct {
        const char* folder;
        std::string why;
    } cases[] = {
        {"missing", "No such file or directory"},
        {"a file", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        RunOptions joined = in_dir(dir.path());
        joined.join_streams = true;
        const RunResult r = pack_in(dir.path(), {"-o", c.folder, "map.bmp"}, joined);
        EXPECT_EQ(r.exit_status, FAILURE);
        EXPECT_EQ(r.out, std::string("topmap-pack: ") + c.folder + ": " + c.why + tail);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a file", "map.bmp"}));
    }
    // A missing folder's name for the option itself.
    for (const auto& args : {std::vector<std::string>{"map.bmp", "-o"}, std::vector<std::string>{"--output-dir=", "map.bmp"}}) {
        const RunResult r = pack_in(dir.path(), args);
        EXPECT_EQ(r.exit_status, FAILURE);
        EXPECT_EQ(r.out, "Enter filename of .bmp\n");
        EXPECT_EQ(r.err, "topmap-pack: option '" + std::string(args[0] == "map.bmp" ? "-o" : "--output-dir") +
                             "' needs a folder\n" + USAGE);
    }
}

TEST(OutputDir, AFailureKeepsTheEarlierPairInTheFolder) {
    TempDir dir;
    fs::create_directory(dir / "out");
    maps::write_file(dir / "map.bmp", sample_bmp());
    ASSERT_EQ(pack_in(dir.path(), {"-o", "out", "map.bmp"}).exit_status, SUCCESS);
    // An overflowing map (every tile different), then one whose lookup
    // file cannot be written: neither touches the pair.
    maps::Picture busy;
    for (int i = 0; i < 5000; ++i) busy.at((i % 128) * 32 + i % 32, (i / 128) * 32 + (i / 32) % 32) = 1 + i / 1024;
    maps::write_file(dir / "busy.bmp", maps::encode_bmp(busy));
    EXPECT_EQ(pack_in(dir.path(), {"-o", "out", "busy.bmp"}).exit_status, FAILURE);
    EXPECT_TRUE(holds_sample_pair(dir / "out"));
    fs::create_directory(dir / "other");
    fs::create_directory(dir / "other/topmapl.dat");
    const RunResult r = pack_in(dir.path(), {"--output-dir", "other", "map.bmp"});
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.out, transcript_through("map.bmp", 14, sample_expected().texture_lines) + "Fail\n");
    EXPECT_EQ(r.err, std::string("topmap-pack: other") + (ON_WINDOWS ? "\\" : "/") + "topmapl.dat: Is a directory\n");
    EXPECT_EQ(list_dir(dir / "other"), std::vector<std::string>{"topmapl.dat"});
    EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"topmapl.dat", "topmapt.dat"}));
}

TEST(OutputDir, AFolderTheUserMayNotWriteFailsBeforeAnythingIsRead) {
    POSIX_ONLY("a folder's permission bits; root ignores them, so the run is made as nobody");
#ifndef _WIN32
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a run as nobody";
    TempDir dir;
    fs::create_directory(dir / "locked");
    maps::write_file(dir / "map.bmp", sample_bmp());
    ASSERT_EQ(pack_in(dir.path(), {"-o", "locked", "map.bmp"}).exit_status, SUCCESS);
    // Readable and searchable by everyone, writable by its owner (root) only.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "map.bmp").c_str(), 0644), 0);
    RunOptions o;
    o.as_nobody = true;
    o.join_streams = true;
    const RunResult r = pack_in(dir.path(), {"-o", "locked", "map.bmp"}, o);
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.out, "topmap-pack: locked: cannot create a file in it: Permission denied (the folder for topmapt.dat and "
                     "topmapl.dat)\n");
    EXPECT_TRUE(holds_sample_pair(dir / "locked"));
    EXPECT_EQ(list_dir(dir / "locked"), (std::vector<std::string>{"topmapl.dat", "topmapt.dat"}));
    // A dry run writes nothing there, so it does not try.
    const RunResult dry = pack_in(dir.path(), {"-q", "-n", "-o", "locked", "map.bmp"}, o);
    EXPECT_EQ(dry.exit_status, SUCCESS) << dry.out;
    EXPECT_EQ(list_dir(dir / "locked"), (std::vector<std::string>{"topmapl.dat", "topmapt.dat"}));
#endif
}

TEST(OutputDir, ALinkToAFolderIsFollowed) {
    POSIX_ONLY("the test makes a symbolic link");
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink("real", dir / "link");
    maps::write_file(dir / "map.bmp", sample_bmp());
    const RunResult r = pack_in(dir.path(), {"-o", "link", "map.bmp"});
    EXPECT_EQ(r.exit_status, SUCCESS) << r.err;
    EXPECT_TRUE(holds_sample_pair(dir / "real"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// --- a console of the program's own -----------------------------------------

RunOptions own_console(const std::string& cwd, const std::string& typed = "") {
    RunOptions o = in_dir(cwd);
    o.env = {"TOPMAP_TEST_FLAGS=own-console"};
    // What the user types: the map's name for the prompt, then Enter to close.
    o.use_stdin_pipe = true;
    o.stdin_pipe.assign(typed.begin(), typed.end());
    o.stdin_pipe.push_back('\n');
    o.join_streams = true;
    return o;
}

// What closes a run in its own console: the summary line, or where the
// files stayed, then, on Windows, the wait for Enter.
std::string closing(const std::string& folder, bool written) {
    const std::string where = written ? "topmap-pack: 780 of the 4095 textures used (19.0%); topmapt.dat and "
                                        "topmapl.dat are in " + folder + "\n"
                                      : "Nothing was written; topmapt.dat and topmapl.dat in " + folder +
                                            " are as they were\n";
    return where + (ON_WINDOWS ? "Press Enter to close" : "");
}

std::string absolute(const std::string& path) { return fs::absolute(path).lexically_normal().make_preferred().string(); }

TEST(OwnConsole, ADroppedMapIsConvertedBesideItAndTheConsoleSaysWhere) {
    TempDir start, maps_dir;
    maps::write_file(maps_dir / "map.bmp", sample_bmp());
    const std::string map = maps_dir / "map.bmp";
    const RunResult r = pack_in(start.path(), {map}, own_console(start.path()));
    EXPECT_EQ(r.exit_status, SUCCESS);
    EXPECT_EQ(r.out, success_transcript(map, sample_expected().texture_lines) + closing(absolute(maps_dir.path()), true));
    EXPECT_TRUE(holds_sample_pair(maps_dir.path()));
    EXPECT_EQ(list_dir(start.path()), std::vector<std::string>{});

    // A folder given with -o still wins; a failure says the pair stayed.
    TempDir chosen;
    const RunResult o = pack_in(start.path(), {"-o", chosen.path(), map}, own_console(start.path()));
    EXPECT_EQ(o.exit_status, SUCCESS);
    EXPECT_TRUE(holds_sample_pair(chosen.path()));
    fs::remove(maps_dir / "topmapt.dat");
    fs::create_directory(maps_dir / "topmapt.dat");
    const RunResult failed = pack_in(start.path(), {map}, own_console(start.path()));
    EXPECT_EQ(failed.exit_status, FAILURE);
    EXPECT_NE(failed.out.find(closing(absolute(maps_dir.path()), false)), std::string::npos) << failed.out;
}

TEST(OwnConsole, WithoutAMapItAsksForOneAndTakesAPastedPath) {
    TempDir start, maps_dir;
    fs::create_directory(maps_dir / "my maps");
    maps::write_file(maps_dir / "my maps/map.bmp", sample_bmp());
    const std::string map = maps_dir / "my maps/map.bmp";
    // A file dropped onto the console window pastes its path in quotes
    // when it holds a space; typed names come without.
    for (const std::string& typed : {"\"" + map + "\"", "  " + map + " "}) {
        SCOPED_TRACE(typed);
        const RunResult r = pack_in(start.path(), {}, own_console(start.path(), typed + "\r"));
        EXPECT_EQ(r.exit_status, SUCCESS);
        EXPECT_EQ(r.out, "Enter filename of .bmp\n" + success_transcript(map, sample_expected().texture_lines) +
                             closing(absolute(maps_dir / "my maps"), true));
        EXPECT_TRUE(holds_sample_pair(maps_dir / "my maps"));
        EXPECT_EQ(list_dir(start.path()), std::vector<std::string>{});
    }
    // Several maps dropped at once: one at a time, without the usage text.
    const RunResult several = pack_in(start.path(), {map, map}, own_console(start.path()));
    EXPECT_EQ(several.exit_status, FAILURE);
    EXPECT_EQ(several.out, std::string("topmap-pack: one map at a time: drop a single map onto topmap-pack\n") +
                               (ON_WINDOWS ? "Press Enter to close" : ""));
    // Nothing typed: the classic refusal.
    RunOptions nothing = own_console(start.path());
    nothing.stdin_pipe.clear();
    const RunResult r = pack_in(start.path(), {}, nothing);
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.out, "Enter filename of .bmp\n" + USAGE + (ON_WINDOWS ? "Press Enter to close" : ""));
}

}  // namespace
