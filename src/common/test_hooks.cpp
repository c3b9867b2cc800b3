#include "common/test_hooks.h"

#ifdef TOPMAP_TEST_HOOKS
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

void test_hold(const char* point) {
    const char* setting = std::getenv("TOPMAP_TEST_HOLD");
    if (setting == nullptr) return;
    const char* colon = std::strchr(setting, ':');
    if (colon == nullptr || std::string(setting, colon) != point) return;
    const std::string hold = colon + 1;
    const int fd = open((hold + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    const timespec tick{0, 2'000'000};
    while (access(hold.c_str(), F_OK) == 0) nanosleep(&tick, nullptr);
}
bool test_flag(const char* flag) {
    const char* flags = std::getenv("TOPMAP_TEST_FLAGS");
    if (flags == nullptr) return false;
    const std::string list = std::string(",") + flags + ",";
    return list.find(std::string(",") + flag + ",") != std::string::npos;
}
#else
void test_hold(const char*) {}
bool test_flag(const char*) { return false; }
#endif
