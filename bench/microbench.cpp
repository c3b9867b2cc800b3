// Micro-benchmarks of the hot loops: the band test alone, packing a whole
// picture band by band from memory, and the two ways a standard map reaches
// the packing from a file in the page cache (mapped in place, against read
// a band at a time into one reused buffer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bmp_header.h"
#include "common/map_geometry.h"
#include "map_builder.h"
#include "output/usage_map.h"
#include "packing/band_test.h"
#include "packing/packer.h"

using namespace topmap;

namespace {

const std::vector<std::uint8_t>& picture(const std::string& name) {
    static std::string loaded;
    static maps::Picture pic;
    if (loaded != name) {
        maps::make_named(name, pic);
        loaded = name;
    }
    return pic.pixels;
}

constexpr std::ptrdiff_t ROW = static_cast<std::ptrdiff_t>(MAP_ROW_BYTES);

void BM_BandTest(benchmark::State& state, const char* map) {
    const auto& pixels = picture(map);
    bool has_pixels[TILES_PER_SIDE];
    for (auto _ : state) {
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            test_band_rows(pixels.data() + static_cast<std::size_t>(band) * BAND_BYTES, ROW, has_pixels);
            benchmark::DoNotOptimize(has_pixels);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}
BENCHMARK_CAPTURE(BM_BandTest, typical, "typical")->Unit(benchmark::kMillisecond);

// Texture pieces go where a run sends them, to a file: /dev/null here.
int sink() {
    static const int fd = open("/dev/null", O_WRONLY);
    return fd;
}

// A plain packer and one that shares identical tiles, each allocated on
// its first use and kept for every iteration after.
Packer& allocated_packer(bool share_identical) {
    static std::unique_ptr<Packer> packers[2];
    auto& packer = packers[share_identical ? 1 : 0];
    if (!packer) {
        packer = std::make_unique<Packer>(pick_row_or(), share_identical);
        if (!packer->allocate(sink())) std::abort();
    }
    return *packer;
}

// Test and copy, band by band, as from a mapped file, with the sheet's
// pieces written out.
void pack_bands(benchmark::State& state, const char* map, bool share_identical) {
    const auto& pixels = picture(map);
    Packer& packer = allocated_packer(share_identical);
    const int fd = sink();
    for (auto _ : state) {
        packer.restart(fd);
        for (int band = 0; band < TILES_PER_SIDE && packer.wants_more(); ++band) {
            packer.take_band(band, pixels.data() + static_cast<std::size_t>(band) * BAND_BYTES, ROW);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}

void BM_PackBands(benchmark::State& state, const char* map) { pack_bands(state, map, false); }
BENCHMARK_CAPTURE(BM_PackBands, typical, "typical")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackBands, empty, "empty")->Unit(benchmark::kMillisecond);
// Every tile is read to its last line (only corner pixels), yet stays
// under the texture limit.
BENCHMARK_CAPTURE(BM_PackBands, corners_every_5th, "corners-5")->Unit(benchmark::kMillisecond);

// The same with --share-identical-tiles: every valid tile hashed and looked
// up (compared byte for byte where the hash matches); the store's pages are
// in place after the first iteration, as they are not in a run.
void BM_PackBandsSharing(benchmark::State& state, const char* map) { pack_bands(state, map, true); }
BENCHMARK_CAPTURE(BM_PackBandsSharing, typical, "typical")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackBandsSharing, corners_every_5th, "corners-5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackBandsSharing, full, "full")->Unit(benchmark::kMillisecond);

// The usage map (--usage-map): its samples taken band by band, then the
// picture drawn and compressed (each tile within the budget where it holds
// pixels, empty where not).
std::vector<TileUse> uses_of(const std::vector<std::uint8_t>& pixels) {
    std::vector<TileUse> uses(TILE_COUNT, TileUse::empty);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == 0) continue;
        const std::size_t x = i % MAP_SIZE, y = i / MAP_SIZE;
        uses[(y / TILE_SIZE) * TILES_PER_SIDE + x / TILE_SIZE] = TileUse::within;
    }
    return uses;
}

void BM_UsageMapSamples(benchmark::State& state, const char* map) {
    const auto& pixels = picture(map);
    UsageMap usage;
    if (!usage.allocate()) std::abort();
    for (auto _ : state) {
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            usage.take_band(band, pixels.data() + static_cast<std::size_t>(band) * BAND_BYTES, ROW);
        }
    }
}
BENCHMARK_CAPTURE(BM_UsageMapSamples, typical, "typical")->Unit(benchmark::kMicrosecond);

void BM_UsageMapEncode(benchmark::State& state, const char* map) {
    const auto& pixels = picture(map);
    const std::vector<TileUse> uses = uses_of(pixels);
    UsageMap usage;
    if (!usage.allocate()) std::abort();
    for (int band = 0; band < TILES_PER_SIDE; ++band) {
        usage.take_band(band, pixels.data() + static_cast<std::size_t>(band) * BAND_BYTES, ROW);
    }
    const Palette palette;
    std::size_t size = 0;
    for (auto _ : state) {
        size = usage.encode(uses, palette).size;
        benchmark::DoNotOptimize(size);
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_UsageMapEncode, typical, "typical")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UsageMapEncode, empty, "empty")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UsageMapEncode, full, "full")->Unit(benchmark::kMicrosecond);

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

// Map, test every band in place (bottom-up rows), unmap.
void BM_FromFile_Mapped(benchmark::State& state) {
    const int fd = open(cached_map_file().c_str(), O_RDONLY);
    const std::size_t length = BMP_STANDARD_PIXEL_OFFSET + BITMAP_BYTES;
    bool has_pixels[TILES_PER_SIDE];
    for (auto _ : state) {
        void* m = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        const auto* top_row = static_cast<const unsigned char*>(m) + BMP_STANDARD_PIXEL_OFFSET + BITMAP_BYTES - MAP_ROW_BYTES;
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            test_band_rows(top_row - ROW * band * TILE_SIZE, -ROW, has_pixels);
            benchmark::DoNotOptimize(has_pixels);
        }
        munmap(m, length);
    }
    close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}
BENCHMARK(BM_FromFile_Mapped)->Unit(benchmark::kMillisecond);

// The same, each band read into one reused buffer instead.
void BM_FromFile_ReadBands(benchmark::State& state) {
    const int fd = open(cached_map_file().c_str(), O_RDONLY);
    std::vector<unsigned char> band_buffer(BAND_BYTES);
    bool has_pixels[TILES_PER_SIDE];
    for (auto _ : state) {
        for (int band = 0; band < TILES_PER_SIDE; ++band) {
            const off_t at = off_t(BMP_STANDARD_PIXEL_OFFSET) + off_t(TILES_PER_SIDE - 1 - band) * off_t(BAND_BYTES);
            if (pread(fd, band_buffer.data(), band_buffer.size(), at) != ssize_t(band_buffer.size())) std::abort();
            test_band_rows(band_buffer.data() + BAND_BYTES - MAP_ROW_BYTES, -ROW, has_pixels);
            benchmark::DoNotOptimize(has_pixels);
        }
    }
    close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BITMAP_BYTES));
}
BENCHMARK(BM_FromFile_ReadBands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
