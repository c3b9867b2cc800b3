// Micro-benchmarks of the two hot steps: the tile scan over a loaded map,
// and the row load from a file in the page cache (against the obvious
// one-read-per-row loop it replaces).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bitmap_input/bitmap_input.h"
#include "bitmap_input/bmp_header.h"
#include "common/buffers.h"
#include "common/map_geometry.h"
#include "map_builder.h"
#include "run/resources.h"
#include "tile_packing/tile_packing.h"

namespace {

// Loads a named map into the converter's buffers, as steps 1 to 9 would.
void load_map(const std::string& name) {
    maps::Picture pic;
    maps::make_named(name, pic);
    if (bitmap == nullptr) {
        bitmap = static_cast<unsigned char*>(allocate_buffer(BITMAP_BYTES));
        output_buffer = static_cast<unsigned char*>(allocate_buffer(OUTPUT_BYTES));
        lookuptable = static_cast<std::uint16_t*>(allocate_buffer(LOOKUP_BYTES));
    }
    std::memcpy(bitmap, pic.pixels.data(), BITMAP_BYTES);
}

// The scan prints a line per texture; keep those off the report.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_Scan(benchmark::State& state, const char* map) {
    load_map(map);
    QuietStdout quiet;
    for (auto _ : state) {
        texture_count = 0;
        initialise_lookup();
        scan_tiles();
        benchmark::DoNotOptimize(texture_count);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}
BENCHMARK_CAPTURE(BM_Scan, typical, "typical")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, empty, "empty")->Unit(benchmark::kMillisecond);
// Every tile is read to its last line (only corner pixels), yet stays
// under the texture limit.
BENCHMARK_CAPTURE(BM_Scan, corners_every_5th, "corners-5")->Unit(benchmark::kMillisecond);

std::string cached_map_file() {
    static const std::string path = [] {
        std::string p = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/topmap-bench-map.bmp");
        maps::Picture pic;
        maps::make_named("typical", pic);
        maps::write_file(p, maps::encode_bmp(pic));
        return p;
    }();
    return path;
}

void BM_LoadRows_Scatter(benchmark::State& state) {
    load_map("empty");
    current_file = open(cached_map_file().c_str(), O_RDONLY);
    for (auto _ : state) {
        lseek(current_file, BMP_STANDARD_PIXEL_OFFSET, SEEK_SET);
        load_pixel_rows();
    }
    close(current_file);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}
BENCHMARK(BM_LoadRows_Scatter)->Unit(benchmark::kMillisecond);

void BM_LoadRows_OneReadPerRow(benchmark::State& state) {
    load_map("empty");
    const int fd = open(cached_map_file().c_str(), O_RDONLY);
    for (auto _ : state) {
        lseek(fd, BMP_STANDARD_PIXEL_OFFSET, SEEK_SET);
        for (int i = 0; i < MAP_SIZE; ++i) {
            if (read(fd, bitmap + std::size_t(MAP_SIZE - 1 - i) * MAP_ROW_BYTES, MAP_ROW_BYTES) != MAP_SIZE) std::abort();
        }
    }
    close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}
BENCHMARK(BM_LoadRows_OneReadPerRow)->Unit(benchmark::kMillisecond);

// The cost of first touching a fresh 16 MiB buffer: huge pages against
// plain ones.
void BM_FirstTouch_HugePages(benchmark::State& state) {
    for (auto _ : state) {
        void* p = allocate_buffer(BITMAP_BYTES);
        std::memset(p, 1, BITMAP_BYTES);
        benchmark::DoNotOptimize(p);
        release_buffer(p, BITMAP_BYTES);
    }
}
BENCHMARK(BM_FirstTouch_HugePages)->Unit(benchmark::kMillisecond);

void BM_FirstTouch_PlainPages(benchmark::State& state) {
    for (auto _ : state) {
        void* p = mmap(nullptr, BITMAP_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(p, 1, BITMAP_BYTES);
        benchmark::DoNotOptimize(p);
        munmap(p, BITMAP_BYTES);
    }
}
BENCHMARK(BM_FirstTouch_PlainPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
