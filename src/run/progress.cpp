#include "run/progress.h"

#include <cerrno>
#include <cstdio>

#include "common/platform.h"
#include "run/resources.h"

void begin_step(const char* message) {
    std::fputs("Done\n", stdout);
    std::fputs(message, stdout);
    // A reader that has gone away (`topmap-pack map.bmp | head -3`) reads
    // no more of the report: the run stops there, before it replaces
    // anything. Other write errors (a full disk) let the run go on, and
    // only its end reports them.
    if (std::fflush(stdout) != 0 && standard_output_error(errno) == OUTPUT_PIPE_CLOSED) {
        std::fprintf(stderr, "topmap-pack: standard output: %s\n", error_text(OUTPUT_PIPE_CLOSED));
        cleanup_and_exit();
    }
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
