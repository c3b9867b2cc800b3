// inflate-race [ROUNDS]: the inflater alone against libdeflate on the
// same zlib streams, in one process, in turns. Each stream is the image
// data of a map as a PNG writer makes it; ours takes it in IDAT-sized
// pieces and hands it out a band of rows at a time, as the PNG reader
// asks for it; libdeflate inflates it whole into a buffer already touched.
// Prints per stream the CPU-time medians (ms) and the median of the
// per-round ratios (ours ÷ libdeflate).
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/map_geometry.h"
#include "input/inflate.h"
#include "png_builder.h"

using namespace topmap;

namespace {

constexpr std::size_t IDAT_PIECE = 8192;
constexpr std::size_t ZLIB_HEADER_BYTES = 2;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Stream {
    std::string name;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> z;
    std::size_t band_bytes;  // what the reader asks for at a time
};

Stream make(const char* map, int bits, int level) {
    maps::Picture pic;
    if (!maps::make_named(map, pic)) std::abort();
    if (bits < 8) {
        for (auto& v : pic.pixels) v = static_cast<std::uint8_t>(v % (1u << bits));
    }
    png_builder::Options o;
    o.bit_depth = bits;
    o.level = level;
    Stream s;
    s.name = std::string(map) + " " + std::to_string(bits) + "-bit level " + std::to_string(level);
    s.raw = png_builder::image_data(pic, o);
    s.z = png_builder::zlib(s.raw, level);
    s.band_bytes = static_cast<std::size_t>(TILE_SIZE) * (s.raw.size() / MAP_SIZE);
    return s;
}

// Ours, as the reader drives it; returns a checksum of what came out.
std::uint64_t ours(const Stream& s) {
    Inflater inf(s.band_bytes);
    std::size_t fed = ZLIB_HEADER_BYTES;  // the reader takes the zlib header itself
    std::uint64_t sum = 0;
    for (std::size_t done = 0; done < s.raw.size();) {
        const std::size_t want = std::min(s.band_bytes, s.raw.size() - done);
        Inflater::Result r;
        while ((r = inf.run(want)) == Inflater::Result::NEED_INPUT) {
            fed += inf.add_input(s.z.data() + fed, std::min(IDAT_PIECE, s.z.size() - fed));
        }
        if (r != Inflater::Result::OK) std::abort();
        const unsigned char* p = inf.take(want);
        sum += p[0] + p[want - 1];
        done += want;
    }
    return sum;
}

std::uint64_t theirs(const Stream& s, libdeflate_decompressor* d, std::vector<std::uint8_t>& out) {
    std::size_t n = 0;
    if (libdeflate_zlib_decompress(d, s.z.data(), s.z.size(), out.data(), out.size(), &n) != LIBDEFLATE_SUCCESS) std::abort();
    return out[0] + out[n - 1];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    std::vector<Stream> streams;
    streams.push_back(make("typical", 8, 6));
    streams.push_back(make("typical", 8, 9));
    streams.push_back(make("typical", 1, 6));
    streams.push_back(make("corners-5", 8, 6));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::printf("| stream | compressed (KiB) | ours CPU (ms) | libdeflate CPU (ms) | ratio |\n|---|---|---|---|---|\n");
    for (const Stream& s : streams) {
        std::vector<std::uint8_t> out(s.raw.size());
        std::fill(out.begin(), out.end(), 1);
        std::vector<double> a, b, r;
        std::uint64_t sink = 0;
        for (int i = 0; i < rounds; ++i) {
            double t0 = cpu_ms();
            sink += ours(s);
            double t1 = cpu_ms();
            sink += theirs(s, d, out);
            double t2 = cpu_ms();
            a.push_back(t1 - t0);
            b.push_back(t2 - t1);
            r.push_back((t1 - t0) / (t2 - t1));
        }
        std::printf("| %s | %zu | %.2f | %.2f | %.3f |%s\n", s.name.c_str(), s.z.size() / 1024, median(a), median(b),
                    median(r), sink == 42 ? " " : "");
    }
    libdeflate_free_decompressor(d);
}
