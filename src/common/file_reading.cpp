// What the file functions of the seam build on top of it, the same on every
// system.
#include <algorithm>

#include "common/platform.h"

namespace topmap {

std::uint64_t skip_forward(File file, std::uint64_t count) {
    unsigned char scratch[16384];
    std::uint64_t skipped = 0;
    while (skipped < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - skipped, sizeof scratch));
        const std::size_t got = read_fully(file, scratch, want);
        skipped += got;
        if (got < want) break;
    }
    return skipped;
}

const char* own_reason_text(int err) {
    switch (err) {
        case NOT_A_REGULAR_FILE: return "not a regular file";
        case LINK_TOOK_ITS_PLACE: return "a link has taken the file's place";
        case OUTPUT_PIPE_CLOSED: return "the output pipe was closed";
        default: return nullptr;
    }
}

}  // namespace topmap
