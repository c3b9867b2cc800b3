// Faults and names that only Windows has: a target another program holds
// open, a read-only attribute, names outside ASCII, paths past the old
// 260-character limit, and the transcript's CR LF line ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/utf16.h"
#include "earlier_run.h"

using namespace testing_support;
using namespace topmap;

namespace {

// A UTF-8 name as a path: narrow strings would go through the ANSI code
// page and lose what it cannot spell.
std::filesystem::path utf8_path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// An absolute path in the form that lifts the 260-character limit.
std::wstring long_form(const std::string& path) {
    std::wstring wide = widen(path);
    for (auto& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return L"\\\\?\\" + wide;
}

// A game holding a data file open, as a running game does: reading, and
// sharing neither writing nor deleting.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path)
        : handle_(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Either file held open, or made read-only: the run fails where the pair
// is committed, and the earlier pair stays whole, with no stray file.
TEST(Windows, ATargetThatCannotBeReplacedKeepsTheEarlierPair) {
    const std::string lines = sample_expected().texture_lines;
    struct Case {
        const char* name;
        const char* target;
        bool read_only;  // otherwise held open
        const char* reason;
    } cases[] = {
        {"textures held open by a game", "topmapt.dat", false, "in use by another program"},
        {"lookup table held open by a game", "topmapl.dat", false, "in use by another program"},
        {"read-only textures", "topmapt.dat", true, "Permission denied"},
        {"read-only lookup table", "topmapl.dat", true, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlierRun earlier;
        const std::string target = earlier.dir / c.target;
        RunResult r;
        if (c.read_only) {
            ASSERT_TRUE(SetFileAttributesW(widen(target).c_str(), FILE_ATTRIBUTE_READONLY));
            r = pack_in(earlier.dir.path(), {"map.bmp"});
            EXPECT_NE(GetFileAttributesW(widen(target).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
            SetFileAttributesW(widen(target).c_str(), FILE_ATTRIBUTE_NORMAL);
        } else {
            const HeldOpen game(target);
            ASSERT_TRUE(game.ok());
            r = pack_in(earlier.dir.path(), {"map.bmp"});
        }
        // The pair is committed as the lookup file is closed.
        EXPECT_EQ(r.out, transcript_through("map.bmp", 16, lines) + "Fail\n");
        EXPECT_EQ(r.err, std::string("topmap-pack: ") + c.target + ": " + c.reason + "\n");
        EXPECT_EQ(r.exit_status, FAILURE);
        earlier.expect_untouched();
        EXPECT_EQ(list_dir(earlier.dir.path()), MAP_AND_PAIR);
    }
    // Once the game lets go, the same run goes through.
    EarlierRun earlier;
    { const HeldOpen game(earlier.dir / "topmapt.dat"); }
    EXPECT_EQ(pack_in(earlier.dir.path(), {"map.bmp"}).exit_status, SUCCESS);
    EXPECT_EQ(maps::read_file(earlier.dir / "topmapt.dat"), sample_expected().textures);
}

// Ctrl+C in the run's console: before the commit it removes the temporary
// files and keeps the earlier pair; during the commit it waits until both
// files are in place. Either way the run ends as Ctrl+C ends a program.
TEST(Windows, CtrlCLeavesAWholePairAndNoStrayFile) {
    constexpr int CTRL_C_STATUS = static_cast<int>(0xC000013Au);
    struct Case {
        const char* point;
        bool new_pair;
    } cases[] = {
        {"created", false},
        {"commit", false},
        {"between-renames", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        EarlierRun earlier;
        RunOptions o;
        o.own_console = true;
        const HeldRun held = pack_held(earlier.dir.path(), c.point, [&](Started& run) {
            interrupt_program(run);
            // The console delivers Ctrl+C on a thread of its own, some time
            // after it was sent: before the commit the run must end by
            // itself, still at the hold; during the commit it must still be
            // there.
            if (c.new_pair) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_TRUE(still_running(run)) << "Ctrl+C did not wait for the commit";
            } else {
                for (int waited = 0; waited < 20000 && still_running(run); waited += 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        }, o);
        ASSERT_TRUE(held.reached);
        const RunResult& r = held.result;
        EXPECT_EQ(r.exit_status, CTRL_C_STATUS);
        if (c.new_pair) {
            EXPECT_EQ(maps::read_file(earlier.dir / "topmapt.dat"), sample_expected().textures);
            EXPECT_EQ(maps::read_file(earlier.dir / "topmapl.dat"), sample_expected().lookup);
        } else {
            earlier.expect_untouched();
        }
        EXPECT_EQ(list_dir(earlier.dir.path()), MAP_AND_PAIR);
    }
}

// Names outside ASCII open and print as typed; paths past 260 characters
// open too.
TEST(Windows, NamesOutsideAsciiAndLongPathsOpen) {
    TempDir dir;
    std::string deep;  // relative to dir, 300 characters and more
    while (deep.size() < 300) deep += std::string(60, 'd') + "/";
    std::string made = dir.path();
    for (std::size_t at = 0; at < deep.size(); at = deep.find('/', at) + 1) {
        made += "/" + deep.substr(at, deep.find('/', at) - at);
        ASSERT_TRUE(CreateDirectoryW(long_form(made).c_str(), nullptr)) << made.size();
    }
    const std::string long_map = deep + "map.bmp";
    {
        std::ofstream out(long_form(dir / long_map).c_str(), std::ios::binary);
        const auto& bmp = sample_bmp();
        out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
        ASSERT_TRUE(out.good());
    }
    for (const std::string name : {"карта.bmp", "地图.bmp", "Ünïcödé map.bmp"}) {
        std::ofstream out(utf8_path(dir / name), std::ios::binary);
        const auto& bmp = sample_bmp();
        out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
    for (const std::string& name : {std::string("карта.bmp"), std::string("地图.bmp"), std::string("Ünïcödé map.bmp"),
                                    long_map, dir / long_map}) {
        SCOPED_TRACE(name.size() > 100 ? "a path of " + std::to_string(name.size()) + " characters" : name);
        const RunResult r = pack_in(dir.path(), {name});
        EXPECT_EQ(r.out, success_transcript(name, sample_expected().texture_lines));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, SUCCESS);
        EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), sample_expected().textures);
        EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), sample_expected().lookup);
    }
}

// The transcript is text, so its lines end in CR LF here as in every
// console program; the data files stay byte for byte what Linux writes.
TEST(Windows, TheTranscriptEndsItsLinesInCrLf) {
    TempDir dir, capture;
    maps::write_file(dir / "map.bmp", sample_bmp());
    write_text(capture / "transcript.txt", "");
    RunOptions o = in_dir(dir.path());
    o.stdout_file = capture / "transcript.txt";
    const RunResult r = run_program(PACK_EXE, {"map.bmp"}, o);
    ASSERT_EQ(r.exit_status, SUCCESS);
    std::string want;
    for (char c : success_transcript("map.bmp", sample_expected().texture_lines)) {
        if (c == '\n') want += '\r';
        want += c;
    }
    EXPECT_EQ(read_text(capture / "transcript.txt"), want);
    EXPECT_EQ(maps::read_file(dir / "topmapt.dat"), sample_expected().textures);
    EXPECT_EQ(maps::read_file(dir / "topmapl.dat"), sample_expected().lookup);
}


// --- a console of the program's own, as a drop or a double click gives it --

// A run started the way Explorer starts a console program for a drop: a
// console of its own (without a window here), the console as its standard
// streams. The test joins that console to read what it shows and to type.
class OwnConsoleRun {
public:
    OwnConsoleRun(const std::string& cwd, const std::vector<std::string>& args) {
        std::wstring line = L"\"" + widen(PACK_EXE) + L"\"";
        for (const auto& a : args) line += L" \"" + widen(a) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        const std::wstring dir = widen(cwd);
        started_ = CreateProcessW(widen(PACK_EXE).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                  nullptr, dir.c_str(), &si, &pi);
        if (started_) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
            pid_ = pi.dwProcessId;
        }
    }
    ~OwnConsoleRun() {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
    }
    OwnConsoleRun(const OwnConsoleRun&) = delete;
    OwnConsoleRun& operator=(const OwnConsoleRun&) = delete;

    bool started() const { return started_; }
    // What the console shows, once it shows `text` (or after 20 s).
    std::string wait_for(const std::string& text, int seconds = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string shown;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = screen();
            if (shown.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shown;
    }
    // Types `text` and Enter into the console.
    bool type(const std::string& text) const {
        if (!join()) return false;
        HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        std::vector<INPUT_RECORD> keys;
        for (wchar_t c : widen(text) + L"\r") {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            key.Event.KeyEvent.bKeyDown = TRUE;
            keys.push_back(key);
            key.Event.KeyEvent.bKeyDown = FALSE;
            keys.push_back(key);
        }
        DWORD written = 0;
        const bool ok = in != INVALID_HANDLE_VALUE &&
                        WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &written) && written == keys.size();
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        FreeConsole();
        return ok;
    }
    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // Presses Enter until the run ends (as with typing, a key may go astray
    // under wine); its exit status, or -1.
    int press_enter_to_close() const {
        for (int tries = 0; tries < 3 && running(); ++tries) {
            type("");
            WaitForSingleObject(process_, 5000);
        }
        return wait();
    }
    // The exit status, once it has ended (-1 if not within 20 s).
    int wait() const {
        DWORD code = 0;
        if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code)) return -1;
        return static_cast<int>(code);
    }

private:
    // Joining a console just left fails now and then under wine: tried
    // again for a while.
    bool join() const {
        for (int tries = 0; tries < 50; ++tries) {
            FreeConsole();
            if (AttachConsole(pid_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string screen() const {
        if (!join()) return "";
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        std::string text;
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
            // Row by row, trailing blanks dropped, so that lines read as lines.
            std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
            for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
                DWORD got = 0;
                ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got);
                std::wstring line = row.substr(0, got);
                line.erase(line.find_last_not_of(L' ') + 1);
                text += narrow(line.c_str(), static_cast<int>(line.size())) + "\n";
            }
        }
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        FreeConsole();
        return text;
    }

    bool started_ = false;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Here the program tells its own console apart from a console it shares
// (every other test's runs): a dropped map is converted beside itself,
// the console says where the files went and waits for Enter.
TEST(Windows, DISABLED_ADropIntoAConsoleOfItsOwnWritesBesideTheMapAndWaits) {
    TempDir start, maps_dir;
    maps::write_file(maps_dir / "map.bmp", sample_bmp());
    OwnConsoleRun run(start.path(), {maps_dir / "map.bmp"});
    ASSERT_TRUE(run.started());
    const std::string shown = run.wait_for("Press Enter to close");
    EXPECT_NE(shown.find("Finished."), std::string::npos) << shown;
    EXPECT_NE(shown.find("topmapt.dat and topmapl.dat are in"), std::string::npos) << shown;
    EXPECT_TRUE(run.running()) << "it did not wait for Enter";
    EXPECT_EQ(maps::read_file(maps_dir / "topmapt.dat"), sample_expected().textures);
    EXPECT_EQ(list_dir(start.path()), std::vector<std::string>{});
    EXPECT_EQ(run.press_enter_to_close(), SUCCESS);
}

// A double click: no map, so it asks, and a path dropped onto the window
// (pasted in quotes) answers. Disabled in the suite: keys written into
// wine's console input were lost in about one run in three on a busy
// machine (two suites at once), even typed again; it passes when run
// alone (--gtest_also_run_disabled_tests). The prompt's reading is tested
// through pipes under the "own-console" test flag (output_dir_test.cpp).
TEST(Windows, DISABLED_ADoubleClickAsksForTheMapInItsOwnConsole) {
    TempDir start, maps_dir;
    std::filesystem::create_directory(utf8_path(maps_dir / "my maps"));
    maps::write_file(maps_dir / "my maps/map.bmp", sample_bmp());
    OwnConsoleRun run(start.path(), {});
    ASSERT_TRUE(run.started());
    const std::string asked = run.wait_for("Enter filename of .bmp");
    ASSERT_NE(asked.find("Enter filename of .bmp"), std::string::npos) << asked;
    // Keys typed into wine's console were seen to go astray now and then
    // on a busy machine: typed again until the run starts (the prompt
    // reads one line; a second one would be dropped before the wait for
    // Enter).
    const std::string typed = "\"" + maps_dir / "my maps/map.bmp" + "\"";
    for (int tries = 0; tries < 3; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (run.type(typed) && run.wait_for("Opening", 5).find("Opening") != std::string::npos) break;
    }
    const std::string shown = run.wait_for("Press Enter to close");
    EXPECT_NE(shown.find("Finished."), std::string::npos) << "asked:\n" << asked << "shown:\n" << shown;
    EXPECT_EQ(maps::read_file(maps_dir / "my maps/topmapl.dat"), sample_expected().lookup);
    EXPECT_EQ(run.press_enter_to_close(), SUCCESS);
}

}  // namespace
