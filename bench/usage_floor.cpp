// usage-floor [--alloc | --write] MAP: what the usage map costs a run
// beyond drawing and compressing it, for bench-alternate --option against
// `usage-floor MAP` (which does nothing): the block the usage map takes
// (its samples' huge page, which also holds a file of the typical map's
// size: --alloc), and a file of that size then written the way
// the tool writes it (a new file beside the target, written whole, closed,
// renamed over it: --write). MAP is not read.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/buffers.h"
#include "output/output_pair.h"
#include "output/png_encoder.h"
#include "output/usage_map.h"

namespace {

// The typical bench map's usage map, in bytes.
constexpr std::size_t TYPICAL_FILE_BYTES = 269382;
constexpr std::size_t SAMPLE_BYTES = static_cast<std::size_t>(topmap::USAGE_SIZE) * topmap::USAGE_SIZE;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 0;  // the plain run: nothing
    const std::string_view mode = argv[1];
    const std::size_t file_bytes = PngLineWriter::worst_bytes(topmap::USAGE_SIZE, topmap::USAGE_SIZE, 256);
    topmap::Block block = topmap::Block::buffer(SAMPLE_BYTES + 2 * file_bytes);
    if (!block) return 1;
    // The samples' page, touched once: its first touch clears it whole.
    unsigned char* samples = block.data();
    samples[0] = 1;
    const unsigned char* file = samples + SAMPLE_BYTES;
    if (mode == "--alloc") return 0;
    topmap::OutputPair pair("", "usage.png", false);
    if (pair.write_picture(file, TYPICAL_FILE_BYTES) || pair.commit_picture_alone()) return 1;
    return 0;
}
