#include "run/transcript.h"

#include <cerrno>

#include "common/platform.h"

namespace topmap {

namespace {

// Writes `value` right-aligned in `width` characters, as "%*d" would for
// the small non-negative numbers of a texture line.
char* put_right_aligned(char* out, int value, int width) {
    char* end = out + width;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && p > out);
    while (p > out) *--p = ' ';
    return end;
}

}  // namespace

void Transcript::open_map(const std::string& path) {
    // The path is data: printed through %s, never used as a format.
    std::fprintf(out_, STEP_MESSAGES[static_cast<int>(Step::open_map)], path.c_str());
    std::fflush(out_);
}

Status Transcript::begin(Step step) {
    std::fputs("Done\n", out_);
    std::fputs(STEP_MESSAGES[static_cast<int>(step)], out_);
    // A reader that has gone away (`topmap-pack map.bmp | head -3`) reads
    // no more of the report: the run stops there, before it replaces
    // anything. Other write errors (a full disk) let the run go on, and
    // only its end reports them.
    if (std::fflush(out_) != 0 && standard_output_error(errno) == OUTPUT_PIPE_CLOSED) {
        return Failure{"", {std::string("standard output: ") + error_text(OUTPUT_PIPE_CLOSED)}};
    }
    return OK;
}

// Formatted by hand: a map prints thousands of these lines, and printf's
// parsing of its format would dominate their cost.
void Transcript::texture_line(int number, int col, int row) {
    if (quiet_) return;
    char line[1 + 4 + 1 + 3 + 1 + 3];
    char* p = line;
    *p++ = '\n';
    p = put_right_aligned(p, number, 4);
    *p++ = '\t';
    p = put_right_aligned(p, col, 3);
    *p++ = '\t';
    p = put_right_aligned(p, row, 3);
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), out_);
}

Status Transcript::finish() {
    std::fputs("Done\n", out_);
    return print("Finished.\n");
}

Status Transcript::finish_early() { return print("Done\n"); }

void Transcript::note(const std::string& line) {
    std::fflush(out_);
    std::fprintf(err_, "%s: %s\n", tool_, line.c_str());
    std::fflush(err_);
}

Status Transcript::print(const char* text) {
    std::fputs(text, out_);
    return flush_standard_output(out_);
}

void Transcript::report(const Failure& failure) { write_failure(failure, tool_, out_, err_); }

}  // namespace topmap
