// What a run promises about its two data files, tried the way an attacker,
// a second run or an impatient user would break it: both files are replaced
// together or neither, no stray file is left, and only a run that could
// say "Finished." exits 0.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "output/replace_file.h"
#include "pack_run.h"

using namespace testing_support;
using namespace topmap;

namespace {

// A second map whose pair differs from the sample's in both files.
const maps::Picture& other_picture() {
    static const maps::Picture pic = [] {
        maps::Picture p;
        for (int i = 0; i < 40; ++i) p.at(i * 97 % 4096, i * 53 % 4096) = std::uint8_t(1 + i);
        return p;
    }();
    return pic;
}
const Expected& other_expected() {
    static const Expected e = reference_pack(other_picture());
    return e;
}

bool is_pair(const std::string& dir, const Expected& e) {
    return maps::read_file(dir + "/topmapt.dat") == e.textures && maps::read_file(dir + "/topmapl.dat") == e.lookup;
}

#ifndef _WIN32
uid_t nobody() {
    const passwd* pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}
#endif

#define SKIP_UNLESS_ROOT()                                                                      \
    do {                                                                                        \
        if (geteuid() != 0) {                                                                   \
            GTEST_SKIP() << "needs root: files owned by another user are made with lchown/chown"; \
        }                                                                                       \
    } while (false)

TEST(OutputSafety, LinksPlantedInASharedDirectoryAreFollowedOnlyAsTheKernelWould) {
    POSIX_ONLY("links owned by another user in a sticky, world-writable directory");
#ifndef _WIN32
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* name;       // the output name that is a link
        int fail_step;          // 0: the link is followed
        bool link_by_nobody;
        bool dir_by_nobody;
    } cases[] = {
        {"topmapt.dat", 11, true, false},  // another user's link in root's /tmp-like directory
        {"topmapl.dat", 14, true, false},
        {"topmapt.dat", 0, false, false},  // the running user's own link
        {"topmapl.dat", 0, true, true},    // the directory owner's link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fail_step ? " refused" : " followed"));
        TempDir shared, elsewhere;
        ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
        if (c.dir_by_nobody) {
            ASSERT_EQ(chown(shared.path().c_str(), nobody(), nobody()), 0);
        }
        maps::write_file(shared / "map.bmp", sample_bmp());
        write_text(elsewhere / "victim", "precious");
        ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (shared / c.name).c_str()), 0);
        if (c.link_by_nobody) {
            ASSERT_EQ(lchown((shared / c.name).c_str(), nobody(), nobody()), 0);
        }

        const RunResult r = pack_in(shared.path(), {"map.bmp"});
        if (c.fail_step != 0) {
            EXPECT_EQ(r.out, transcript_through("map.bmp", c.fail_step, sample_expected().texture_lines) + "Fail\n");
            EXPECT_EQ(r.err, std::string("topmap-pack: ") + c.name + ": Permission denied\n");
            EXPECT_EQ(r.exit_status, FAILURE);
            EXPECT_EQ(read_text(elsewhere / "victim"), "precious");
            EXPECT_EQ(list_dir(shared.path()), (std::vector<std::string>{"map.bmp", c.name}));
        } else {
            EXPECT_EQ(r.exit_status, SUCCESS) << r.err;
            EXPECT_NE(read_text(elsewhere / "victim"), "precious");
        }
        EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{"victim"});
    }
#endif
}

// The rule holds for every link on the way, not only the last:
// topmapt.dat -> shared/game/keep.dat, where shared is sticky and
// world-writable and shared/game is a link to somewhere else.
TEST(OutputSafety, ALinkAmongTheDirectoriesOfAPathMeetsTheSameRule) {
    POSIX_ONLY("links owned by another user in a sticky, world-writable directory");
#ifndef _WIN32
    SKIP_UNLESS_ROOT();
    for (const bool by_nobody : {true, false}) {
        SCOPED_TRACE(by_nobody ? "another user's directory link: refused" : "the user's own directory link: followed");
        TempDir work, shared, elsewhere;
        ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
        maps::write_file(work / "map.bmp", sample_bmp());
        write_text(elsewhere / "keep.dat", "precious");
        ASSERT_EQ(symlink(elsewhere.path().c_str(), (shared / "game").c_str()), 0);
        if (by_nobody) {
            ASSERT_EQ(lchown((shared / "game").c_str(), nobody(), nobody()), 0);
        }
        ASSERT_EQ(symlink((shared / "game/keep.dat").c_str(), (work / "topmapt.dat").c_str()), 0);

        const RunResult r = pack_in(work.path(), {"map.bmp"});
        if (by_nobody) {
            EXPECT_EQ(r.out, transcript_through("map.bmp", 11, sample_expected().texture_lines) + "Fail\n");
            EXPECT_EQ(r.err, "topmap-pack: topmapt.dat: Permission denied\n");
            EXPECT_EQ(r.exit_status, FAILURE);
            EXPECT_EQ(read_text(elsewhere / "keep.dat"), "precious");
            EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"map.bmp", "topmapt.dat"}));
        } else {
            EXPECT_EQ(r.exit_status, SUCCESS) << r.err;
            EXPECT_EQ(maps::read_file(elsewhere / "keep.dat"), sample_expected().textures);
        }
        EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{"keep.dat"});
        EXPECT_EQ(list_dir(shared.path()), std::vector<std::string>{"game"});
    }
#endif
}

// Once a name is resolved, the run works in the directory it found: a link
// in the path re-pointed while the run works sends nothing elsewhere.
TEST(OutputSafety, ALinkRepointedDuringTheRunDoesNotMoveTheWrites) {
    POSIX_ONLY("symbolic links made by the test");
#ifndef _WIN32
    for (const char* point : {"created", "commit"}) {
        SCOPED_TRACE(point);
        TempDir work, first, second;
        maps::write_file(work / "map.bmp", sample_bmp());
        write_text(first / "topmapt.dat", "first");
        write_text(second / "topmapt.dat", "second");
        ASSERT_EQ(symlink(first.path().c_str(), (work / "game").c_str()), 0);
        ASSERT_EQ(symlink("game/topmapt.dat", (work / "topmapt.dat").c_str()), 0);
        const HeldRun held = pack_held(work.path(), point, [&](Started&) {
            ASSERT_EQ(unlink((work / "game").c_str()), 0);
            ASSERT_EQ(symlink(second.path().c_str(), (work / "game").c_str()), 0);
        });
        ASSERT_TRUE(held.reached);
        const RunResult& r = held.result;
        EXPECT_EQ(r.exit_status, SUCCESS) << r.err;
        EXPECT_EQ(maps::read_file(first / "topmapt.dat"), sample_expected().textures);
        EXPECT_EQ(read_text(second / "topmapt.dat"), "second");
        EXPECT_EQ(list_dir(first.path()), std::vector<std::string>{"topmapt.dat"});
        EXPECT_EQ(list_dir(second.path()), std::vector<std::string>{"topmapt.dat"});
    }
#endif
}

// A link swapped in for the file itself while the run works is not written
// through: the commit stops with the words for it, and the earlier lookup
// table stays.
TEST(OutputSafety, ALinkThatTakesTheFilesPlaceStopsTheCommit) {
    POSIX_ONLY("symbolic links made by the test");
#ifndef _WIN32
    TempDir dir, elsewhere;
    maps::write_file(dir / "map.bmp", sample_bmp());
    write_text(dir / "topmapt.dat", "earlier textures");
    write_text(dir / "topmapl.dat", "earlier lookup");
    write_text(elsewhere / "victim", "precious");
    const HeldRun held = pack_held(dir.path(), "commit", [&](Started&) {
        ASSERT_EQ(unlink((dir / "topmapt.dat").c_str()), 0);
        ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (dir / "topmapt.dat").c_str()), 0);
    });
    ASSERT_TRUE(held.reached);
    const RunResult& r = held.result;
    EXPECT_EQ(r.out, transcript_through("map.bmp", 16, sample_expected().texture_lines) + "Fail\n");
    EXPECT_EQ(r.err, "topmap-pack: topmapt.dat: a link has taken the file's place\n");
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(read_text(elsewhere / "victim"), "precious");
    EXPECT_EQ(read_text(dir / "topmapl.dat"), "earlier lookup");
    EXPECT_EQ(list_dir(dir.path()), MAP_AND_PAIR);
    EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{"victim"});
#endif
}

// Runs started together in one folder take turns, round after round,
// whether the pair is there yet or not: each ends with "Finished.", and the
// pair is one run's, whole.
TEST(OutputSafety, RunsStartedTogetherTakeTurns) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    maps::write_file(dir / "other.bmp", maps::encode_bmp(other_picture()));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0) {
            // A first run in an empty folder: no pair yet.
            std::filesystem::remove(dir / "topmapt.dat");
            std::filesystem::remove(dir / "topmapl.dat");
        }
        std::vector<Started> runs;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(start_program(PACK_EXE, {i % 2 == 0 ? "map.bmp" : "other.bmp"}, in_dir(dir.path())));
        }
        for (Started& run : runs) {
            const RunResult r = wait_program(PACK_EXE, run);
            EXPECT_EQ(r.exit_status, SUCCESS) << r.err;
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(is_pair(dir.path(), sample_expected()) || is_pair(dir.path(), other_expected()));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"map.bmp", "other.bmp", "topmapl.dat", "topmapt.dat"}));
    }
}

TEST(OutputSafety, ASecondRunWaitsUntilTheFirstHasRenamedBothFiles) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    maps::write_file(dir / "other.bmp", maps::encode_bmp(other_picture()));
    ASSERT_EQ(pack_in(dir.path(), {"other.bmp"}).exit_status, SUCCESS);  // an earlier pair to replace

    // The first run stops between its two renames; the second starts then.
    Started second;
    const HeldRun first = pack_held(dir.path(), "between-renames", [&](Started&) {
        second = start_program(PACK_EXE, {"other.bmp"}, in_dir(dir.path()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(still_running(second)) << "the second run did not wait";
    });
    ASSERT_TRUE(first.reached);
    const RunResult& a = first.result;
    const RunResult b = wait_program(PACK_EXE, second);
    EXPECT_EQ(a.exit_status, SUCCESS);
    EXPECT_EQ(b.exit_status, SUCCESS);
    EXPECT_TRUE(is_pair(dir.path(), other_expected())) << "the pair is not the second run's, whole";
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"map.bmp", "other.bmp", "topmapl.dat", "topmapt.dat"}));
}

// The commit itself, with and without a swapping rename: when the second
// rename fails, the first is undone, so the pair on disk is the earlier one.
TEST(ReplaceFile, FailedCommitUndoesTheRenamesBeforeIt) {
    for (bool without_exchange : {false, true}) {
        for (bool first_existed : {true, false}) {
            SCOPED_TRACE(std::string(without_exchange ? "plain renames, " : "swaps, ") +
                         (first_existed ? "replacing" : "creating"));
            const Renames renames = without_exchange ? Renames::without_swaps : Renames::swapping;
            TempDir dir;
            const std::string first = dir / "first", second = dir / "second";
            if (first_existed) write_text(first, "old first");
            write_text(second, "old second");

            PendingFile files[2];
            const char* names[] = {first.c_str(), second.c_str()};
            DirectoryLocks locks;
            ASSERT_TRUE(prepare_replacements(files, names, 2, locks));
            ASSERT_TRUE(begin_replacement(files[0]));
            ASSERT_TRUE(write_fully(files[0].fd, "new first", 9));
            ASSERT_TRUE(finish_writing(files[0]));
            ASSERT_TRUE(begin_replacement(files[1]));
            ASSERT_TRUE(finish_writing(files[1]));
            // The second's temporary file vanishes, so its rename must fail.
            ASSERT_TRUE(remove_file(files[1].dir, files[1].temp_name));

            std::size_t failed = 9;
            EXPECT_FALSE(commit_replacements(files, 2, &failed, renames));
            EXPECT_EQ(failed, 1u);
            if (first_existed) {
                EXPECT_EQ(read_text(first), "old first");
            } else {
                EXPECT_FALSE(file_exists(first));
            }
            EXPECT_EQ(read_text(second), "old second");
            discard_replacement(files[0]);
            discard_replacement(files[1]);
            locks.release();
            EXPECT_EQ(list_dir(dir.path()).size(), first_existed ? 2u : 1u);

            // And a whole commit without swaps leaves no kept copy behind.
            PendingFile again[2];
            ASSERT_TRUE(prepare_replacements(again, names, 2, locks));
            for (auto& f : again) {
                ASSERT_TRUE(begin_replacement(f));
                ASSERT_TRUE(write_fully(f.fd, "new", 3));
                ASSERT_TRUE(finish_writing(f));
            }
            EXPECT_TRUE(commit_replacements(again, 2, nullptr, renames));
            locks.release();
            EXPECT_EQ(read_text(first), "new");
            EXPECT_EQ(read_text(second), "new");
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"first", "second"}));
        }
    }
}

TEST(OutputSafety, ASignalDuringTheCommitActsOnlyOnceThePairIsWhole) {
    POSIX_ONLY("signals sent with kill()");
#ifndef _WIN32
    struct Case {
        const char* point;
        int sig;
        bool new_pair;  // the commit had begun: it completes, then the signal acts
    } cases[] = {
        {"commit", SIGTERM, false},
        {"commit", SIGINT, false},
        {"between-renames", SIGTERM, true},
        {"between-renames", SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + strsignal(c.sig));
        TempDir dir;
        maps::write_file(dir / "map.bmp", sample_bmp());
        maps::write_file(dir / "other.bmp", maps::encode_bmp(other_picture()));
        ASSERT_EQ(pack_in(dir.path(), {"other.bmp"}).exit_status, SUCCESS);
        const HeldRun held = pack_held(dir.path(), c.point, [&](Started& run) { kill(run.pid, c.sig); });
        ASSERT_TRUE(held.reached);
        const RunResult& r = held.result;
        EXPECT_EQ(r.signal, c.sig);
        EXPECT_TRUE(is_pair(dir.path(), c.new_pair ? sample_expected() : other_expected()));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"map.bmp", "other.bmp", "topmapl.dat", "topmapt.dat"}));
    }
#endif
}

// The reader goes away while the texture file is being written
// (`topmap-pack map.bmp | head -n 3`): the run stops at its next line of
// transcript, says why, and keeps the earlier pair, the same on every
// system.
TEST(OutputSafety, ATranscriptIntoAClosedPipeEndsTheRunKeepingTheEarlierPair) {
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    maps::write_file(dir / "other.bmp", maps::encode_bmp(other_picture()));
    ASSERT_EQ(pack_in(dir.path(), {"other.bmp"}).exit_status, SUCCESS);
    RunOptions o;
    o.stdout_pipe = true;
    const HeldRun held = pack_held(dir.path(), "created", [](Started& run) { close_stdout_pipe(run); }, o);
    ASSERT_TRUE(held.reached);
    const RunResult& r = held.result;
    EXPECT_EQ(r.err, "topmap-pack: standard output: the output pipe was closed\n");
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(is_pair(dir.path(), other_expected()));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"map.bmp", "other.bmp", "topmapl.dat", "topmapt.dat"}));
}

// Runs of both tools killed at random moments: whatever the moment, the
// data on disk is a whole earlier or a whole new set, with no stray file.
TEST(OutputSafety, RunsKilledAtRandomMomentsLeaveAWholePairAndNoStrayFile) {
    POSIX_ONLY("signals sent with kill()");
#ifndef _WIN32
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::mt19937 random(20261216);
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    maps::write_file(dir / "other.bmp", maps::encode_bmp(other_picture()));
    ASSERT_EQ(pack_in(dir.path(), {"other.bmp"}).exit_status, SUCCESS);
    // Calibrate the random moments to how long a run takes on this build.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(pack_in(dir.path(), {"other.bmp"}).exit_status, SUCCESS);
    const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 40; ++i) {
        const bool other = i % 2 == 1;
        const int sig = signals[i % 4];
        SCOPED_TRACE("pack run " + std::to_string(i));
        const Started run = start_program(PACK_EXE, {other ? "other.bmp" : "map.bmp"}, in_dir(dir.path()));
        usleep(std::uniform_int_distribution<int>(0, int(run_us))(random));
        kill(run.pid, sig);
        const RunResult r = wait_program(PACK_EXE, run);
        EXPECT_TRUE(r.exit_status == SUCCESS || r.signal == sig) << r.exit_status << " " << r.signal;
        EXPECT_TRUE(is_pair(dir.path(), sample_expected()) || is_pair(dir.path(), other_expected()));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"map.bmp", "other.bmp", "topmapl.dat", "topmapt.dat"}));
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("unpack run " + std::to_string(i));
        const Started run = start_program(UNPACK_EXE, {"--atlas", "atlas.bmp", "out.bmp"}, in_dir(dir.path()));
        usleep(std::uniform_int_distribution<int>(0, int(run_us) * 4)(random));
        kill(run.pid, signals[i % 4]);
        wait_program(UNPACK_EXE, run);
        auto names = list_dir(dir.path());
        std::erase(names, "out.bmp");
        std::erase(names, "atlas.bmp");
        EXPECT_EQ(names, (std::vector<std::string>{"map.bmp", "other.bmp", "topmapl.dat", "topmapt.dat"}));
        // The two pictures are committed together: never one without the other.
        EXPECT_EQ(file_exists(dir / "out.bmp"), file_exists(dir / "atlas.bmp"));
    }
#endif
}

TEST(OutputSafety, TemporaryFilesOfAKilledRunAreRemovedByTheNextRun) {
    // SIGKILL cannot be caught: its run's temporary files stay until the
    // next run holds the directory lock and no one else can be writing them.
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    for (const char* name : {".topmapt.dat.0123456789ab.tmp", ".topmapl.dat.fedcba987654.tmp",
                             ".topmapt.dat.notours.tmp", "notes.tmp", ".topmapx.dat.0123456789ab.tmp"}) {
        write_text(dir / name, "left over");
    }
    const RunResult r = pack_in(dir.path(), {"map.bmp"});
    ASSERT_EQ(r.exit_status, SUCCESS);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{".topmapt.dat.notours.tmp", ".topmapx.dat.0123456789ab.tmp",
                                                               "map.bmp", "notes.tmp", "topmapl.dat", "topmapt.dat"}));
}

TEST(OutputSafety, ReplacedFilesKeepTheirOwnerGroupAndMode) {
    POSIX_ONLY("owners, groups and permission bits");
#ifndef _WIN32
    SKIP_UNLESS_ROOT();
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    write_text(dir / "topmapt.dat", "earlier");
    ASSERT_EQ(chown((dir / "topmapt.dat").c_str(), nobody(), nobody()), 0);
    ASSERT_EQ(chmod((dir / "topmapt.dat").c_str(), 0640), 0);
    ASSERT_EQ(pack_in(dir.path(), {"map.bmp"}).exit_status, SUCCESS);
    struct stat st;
    ASSERT_EQ(stat((dir / "topmapt.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody());
    EXPECT_EQ(st.st_gid, nobody());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((dir / "topmapl.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // a new file is the running user's
#endif
}

struct FailureCase {
    const char* name;
    std::function<void(const TempDir&)> arrange;
    std::string input;
    int fail_step;
    long long size_limit;
    std::string err;
};

void expect_failures_say_why(const std::vector<FailureCase>& cases) {
    const std::string lines = sample_expected().texture_lines;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        maps::write_file(dir / "map.bmp", sample_bmp());
        write_text(dir / "topmapt.dat", "earlier textures");
        c.arrange(dir);
        const auto before = list_dir(dir.path());
        RunOptions o = in_dir(dir.path());
        o.file_size_limit = c.size_limit;
        o.ignore_sigxfsz = false;
        const RunResult r = pack_in(dir.path(), {c.input}, o);
        EXPECT_EQ(r.out, transcript_through(c.input, c.fail_step, c.fail_step > 10 ? lines : "") + "Fail\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_status, FAILURE);
        EXPECT_EQ(read_text(dir / "topmapt.dat"), "earlier textures");
        EXPECT_EQ(list_dir(dir.path()), before);
    }
}

TEST(OutputSafety, SystemFailuresSayWhyOnStandardError) {
    expect_failures_say_why({
        {"missing input", [](const TempDir&) {}, "nothere.bmp", 1, -1,
         "topmap-pack: nothere.bmp: No such file or directory\n"},
        {"input is a directory", [](const TempDir& d) { std::filesystem::create_directory(d / "maps"); }, "maps", 1, -1,
         "topmap-pack: maps: Is a directory\n"},
        {"directory at the lookup name", [](const TempDir& d) { std::filesystem::create_directory(d / "topmapl.dat"); },
         "map.bmp", 14, -1, "topmap-pack: topmapl.dat: Is a directory\n"},
    });
}

TEST(OutputSafety, FailuresThatOnlyPosixSystemsMeetSayWhyToo) {
    POSIX_ONLY("a symbolic link made by the test, and RLIMIT_FSIZE");
#ifndef _WIN32
    expect_failures_say_why({
        {"both names one file", [](const TempDir& d) { ASSERT_EQ(symlink("topmapt.dat", (d / "topmapl.dat").c_str()), 0); },
         "map.bmp", 14, -1, "topmap-pack: topmapl.dat: names the same file as topmapt.dat\n"},
        {"file size limit, signal at its default", [](const TempDir&) {}, "map.bmp", 12, 64 << 10,
         "topmap-pack: topmapt.dat: File too large\n"},
        {"FIFO at the lookup name", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "topmapl.dat").c_str(), 0644), 0); },
         "map.bmp", 14, -1, "topmap-pack: topmapl.dat: not a regular file\n"},
        {"lookup name a link to a device",
         [](const TempDir& d) { ASSERT_EQ(symlink("/dev/null", (d / "topmapl.dat").c_str()), 0); }, "map.bmp", 14, -1,
         "topmap-pack: topmapl.dat: not a regular file\n"},
    });
#endif
}

TEST(OutputSafety, ATranscriptThatCannotBeWrittenIsNotASuccess) {
    POSIX_ONLY("/dev/full");
    TempDir dir;
    maps::write_file(dir / "map.bmp", sample_bmp());
    RunOptions o = in_dir(dir.path());
    o.stdout_file = "/dev/full";
    const RunResult r = pack_in(dir.path(), {"map.bmp"}, o);
    EXPECT_EQ(r.exit_status, FAILURE);
    EXPECT_EQ(r.err, "topmap-pack: standard output: No space left on device\n");
    // The files were in place before the last flush failed.
    EXPECT_TRUE(is_pair(dir.path(), sample_expected()));
    EXPECT_EQ(list_dir(dir.path()), MAP_AND_PAIR);
    // `--help > file` on a full disk has not shown the help either.
    const struct {
        std::string exe, tool, arg;
    } texts[] = {
        {PACK_EXE, "topmap-pack", "--help"},
        {PACK_EXE, "topmap-pack", "--version"},
        {UNPACK_EXE, "topmap-unpack", "--help"},
        {UNPACK_EXE, "topmap-unpack", "--version"},
    };
    for (const auto& t : texts) {
        const RunResult shown = run_program(t.exe, {t.arg}, o);
        EXPECT_EQ(shown.exit_status, FAILURE) << t.tool << " " << t.arg;
        EXPECT_EQ(shown.err, t.tool + ": standard output: No space left on device\n") << t.arg;
    }
}

}  // namespace
