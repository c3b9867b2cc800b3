#include "common/failure.h"

#include "common/platform.h"

namespace topmap {

Failure fail_because(const std::string& name, int err) { return fail_because(name, std::string(error_text(err))); }

void write_failure(const Failure& failure, const char* tool, std::FILE* out, std::FILE* err) {
    std::fputs(failure.line.c_str(), out);
    std::fflush(out);
    // Names are data: printed through %s, never used as a format.
    for (const std::string& reason : failure.reasons) std::fprintf(err, "%s: %s\n", tool, reason.c_str());
}

}  // namespace topmap
