#include "run/progress.h"

#include <cstdio>

#include "run/resources.h"

void begin_step(const char* message) {
    std::fputs("Done\n", stdout);
    std::fputs(message, stdout);
    std::fflush(stdout);
}

void fail_step(const char* text) {
    std::fputs(text, stdout);
    cleanup_and_exit();
}
