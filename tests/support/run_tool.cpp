/*
 * Holds the parts of the test support that need no system calls of one platform: a scratch
 * directory bound to a scope, small file helpers, and the file handshake of HoldPoint. The
 * constructor of HoldPoint creates an empty hold file in the test's directory, and env() hands its
 * path to the run. The test then polls for a second file, named with ".reached" added, and deletes
 * the first to let go.
 */
#include "run_tool.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace testing_support {

TempDir::TempDir() {
    // The system's place for temporary files ($TMPDIR, or /tmp; %TEMP% on
    // Windows), under a name no other test picks.
    static std::mt19937_64 bits{std::random_device{}() ^
                                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("topmap-test-" + std::to_string(bits() % 1000000000000ull));
        // Returns false when the name is already taken, which leads to another draw; other
        // failures throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when something cannot be deleted.
    std::filesystem::remove_all(path_, ec);
}

HoldPoint::HoldPoint(const TempDir& dir, const std::string& point) : point_(point), file_(dir / ("hold-" + point)) {
    write_text(file_, "");
}

bool HoldPoint::wait_reached(int timeout_ms) const {
    // Only the sleeps are counted, so the real wait can run somewhat past timeout_ms.
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        if (file_exists(file_ + ".reached")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void HoldPoint::release() const { std::filesystem::remove(file_); }

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open leaves the stream in a failed state, so this check reports it too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testing_support
