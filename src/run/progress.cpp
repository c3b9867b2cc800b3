#include "run/progress.h"

#include <cstdio>

#include "common/platform.h"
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

void fail_step_saying(const char* name, const char* reason) {
    // Names are data: printed through %s, never used as a format.
    std::fprintf(stderr, "topmap-pack: %s: %s\n", name, reason);
    fail_step("Fail\n");
}

void fail_step_because(const char* name, int err) { fail_step_saying(name, error_text(err)); }
