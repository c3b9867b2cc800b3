/*
 * Both hooks read the environment on each call and do nothing when their variable is unset.
 */
#include "common/test_hooks.h"

#ifdef TOPMAP_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace topmap {

void test_hold(const char* point) {
    const char* setting = std::getenv("TOPMAP_TEST_HOLD");
    if (setting == nullptr) return;
    // "point:file"; the file's path may hold a drive's colon itself.
    const char* colon = std::strchr(setting, ':');
    if (colon == nullptr || std::string(setting, colon) != point) return;
    const std::filesystem::path hold = colon + 1;
    std::filesystem::path reached = hold;
    reached += ".reached";
    // The temporary stream closes within this statement, so the marker is written out before the
    // wait starts.
    std::ofstream(reached).put('\n');
    // With an error code passed, a failed check returns false and ends the wait instead of
    // throwing.
    std::error_code ignored;
    while (std::filesystem::exists(hold, ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
bool test_flag(const char* flag) {
    const char* flags = std::getenv("TOPMAP_TEST_FLAGS");
    if (flags == nullptr) return false;
    // Commas at both ends make only whole names match: "ab,c" becomes ",ab,c,", which holds ",c,"
    // but not ",b,".
    const std::string list = std::string(",") + flags + ",";
    return list.find(std::string(",") + flag + ",") != std::string::npos;
}
}  // namespace topmap
#else
namespace topmap {
void test_hold(const char*) {}
bool test_flag(const char*) { return false; }
}  // namespace topmap
#endif
