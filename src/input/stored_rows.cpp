#include "input/stored_rows.h"

#include "common/map_geometry.h"
#include "common/test_hooks.h"
#include "input/pixel_decoders.h"

namespace topmap {

Failure StoredRows::short_file() const { return fail_because(file_.name(), FILE_ENDS_EARLY); }

std::uint64_t StoredRows::pixels_end() const { return pixels_begin() + BITMAP_BYTES; }

bool StoredRows::prepare(std::uint64_t offset, bool top_down, const ReadOptions& options) {
    offset_ = offset;
    top_down_ = top_down;
    options_ = options;
    // The mapping's entries are set up only if it is used.
    FileInfo info;
    ready_ = file_info(file_.file(), info) && info.regular && info.size >= pixels_end();
    if (ready_) map_for_reading(file_.file(), pixels_begin(), BITMAP_BYTES, mapping_);
    return ready_;
}

// The top row of band `band` and the step from a row to the one below, in
// a picture whose rows start at `pixels` in file order.
const unsigned char* StoredRows::band_top(const unsigned char* pixels, int band) const {
    const std::size_t top_row = static_cast<std::size_t>(band) * TILE_SIZE;
    return pixels + (top_down_ ? top_row : MAP_SIZE - 1 - top_row) * MAP_ROW_BYTES;
}

std::ptrdiff_t StoredRows::row_step() const {
    return top_down_ ? static_cast<std::ptrdiff_t>(MAP_ROW_BYTES) : -static_cast<std::ptrdiff_t>(MAP_ROW_BYTES);
}

// Band `band` read into the band buffer: its top row, or nullptr if the
// file ends first.
const unsigned char* StoredRows::read_band(int band) {
    // The band's rows lie together in the file, in file order: the top row
    // comes first in a top-down file and last in a bottom-up one.
    const int first_file_row = top_down_ ? band * TILE_SIZE : MAP_SIZE - TILE_SIZE - band * TILE_SIZE;
    const std::uint64_t at = pixels_begin() + static_cast<std::uint64_t>(first_file_row) * MAP_ROW_BYTES;
    if (read_fully_at(file_.file(), band_buffer_, BAND_BYTES, at) != BAND_BYTES) return nullptr;
    return top_down_ ? band_buffer_ : band_buffer_ + BAND_BYTES - MAP_ROW_BYTES;
}

Status StoredRows::read_bands(BandSink& sink, unsigned char* band_buffer) {
    band_buffer_ = band_buffer;
    // Long enough in prepare(); checked again, as it may have been cut since.
    FileInfo info;
    if (!file_info(file_.file(), info) || info.size < pixels_end()) return short_file();
    return read_positional(sink, false);
}

Status StoredRows::read_bands_again(BandSink& sink, unsigned char* band_buffer) {
    band_buffer_ = band_buffer;
    return read_positional(sink, true);
}

// Top band first, under the guard against a file cut short under its
// mapping. In place where the system maps the file in 2 MiB pieces (the
// page cache holds it in large folios, as for a freshly written file);
// otherwise setting up an entry and missing the TLB every 4 KiB costs more
// than copying each band into one hot buffer. The second pass reads the
// way the first did, to its end.
Status StoredRows::read_positional(BandSink& sink, bool to_the_end) {
    struct Pass {
        StoredRows& rows;
        BandSink& sink;
        bool to_the_end;
    } pass{*this, sink, to_the_end};
    const bool completed = run_guarded(
        [](void* context) {
            Pass& p = *static_cast<Pass*>(context);
            StoredRows& r = p.rows;
            if (!p.to_the_end) {
                r.in_place_ = r.mapping_.base != nullptr &&
                              (r.options_.strategy == ReadStrategy::mapped ||
                               (r.options_.strategy == ReadStrategy::automatic && mapped_in_large_pages(r.mapping_)));
                if (r.in_place_) {
                    populate(r.mapping_);
                    test_hold("reading-mapped");
                } else {
                    unmap(r.mapping_);
                    test_hold("reading-bands");
                }
            }
            for (int band = 0; band < TILES_PER_SIDE; ++band) {
                const unsigned char* top = r.in_place_ ? r.band_top(r.mapping_.data(), band) : r.read_band(band);
                if (top == nullptr) {
                    r.band_read_failed_ = true;
                    return;
                }
                p.sink.take_band(band, top, r.row_step());
                if (!p.to_the_end && !p.sink.wants_more()) return;
            }
        },
        &pass);
    if (!completed || band_read_failed_) return short_file();
    return OK;
}

}  // namespace topmap
