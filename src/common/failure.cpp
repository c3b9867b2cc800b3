/*
 * Words system errors as failures, checks that standard output took everything, and prints a
 * failure across the two output streams.
 */
#include "common/failure.h"

#include <cerrno>

#include "common/platform.h"

namespace topmap {

Failure fail_because(const std::string& name, int err) { return fail_because(name, std::string(error_text(err))); }

Status flush_standard_output(std::FILE* out) {
    // Cleared first: ferror() may report an earlier write's failure, whose errno is gone by now.
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        return Failure{"", {std::string("standard output: ") +
                            (errno != 0 ? error_text(standard_output_error(errno)) : "write error")}};
    }
    // Flushing an empty buffer succeeds even on a closed descriptor.
    if (standard_output_was_closed()) return Failure{"", {std::string("standard output: ") + error_text(EBADF)}};
    return OK;
}

void write_failure(const Failure& failure, const char* tool, std::FILE* out, std::FILE* err) {
    std::fputs(failure.line.c_str(), out);
    // Flushed so the line precedes the reasons when both streams share a destination.
    std::fflush(out);
    // Names are data: printed through %s, never used as a format.
    for (const std::string& reason : failure.reasons) std::fprintf(err, "%s: %s\n", tool, reason.c_str());
}

}  // namespace topmap
