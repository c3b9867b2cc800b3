#include "run/run.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/map_geometry.h"
#include "input/input_file.h"
#include "input/reader.h"
#include "output/output_pair.h"
#include "output/usage_map.h"
#include "packing/colour_count.h"
#include "packing/lookup_table.h"
#include "packing/packer.h"
#include "packing/palette_remap.h"

namespace topmap {

namespace {

// What a run that worked found, for the lines that sum it up.
struct Outcome {
    int textures = 0;
    int with_pixels = 0;
};

std::string share_of_capacity(int textures) {
    // Rounded down, so that a map one texture short of full does not read
    // "100.0%".
    const long per_mille = 1000L * textures / TEXTURE_CAPACITY;
    return std::to_string(per_mille / 10) + "." + std::to_string(per_mille % 10) + "%";
}

std::string of_capacity(int textures) {
    return std::to_string(textures) + " of the " + std::to_string(TEXTURE_CAPACITY) + " textures";
}

std::string sharing_tiles(int tiles) {
    return std::to_string(tiles) + (tiles == 1 ? " tile shares" : " tiles share") + " an earlier tile's texture";
}

// The line after a successful run that someone watches.
std::string summary_line(const Options& options, const Outcome& outcome) {
    std::string line = of_capacity(outcome.textures) + " used (" + share_of_capacity(outcome.textures) + ")";
    if (options.share_identical_tiles) line += ", " + sharing_tiles(outcome.with_pixels - outcome.textures);
    return line + "; topmapt.dat and topmapl.dat are in " +
           absolute_path(options.output_dir.empty() ? "." : options.output_dir);
}

// The answer of a dry run: whether the map fits, and how many textures it
// needs (with sharing, as many as it has different tiles).
std::string dry_run_line(bool fits, int needed, int with_pixels, bool sharing) {
    std::string line = "dry run: ";
    line += fits ? "the map fits, with " + of_capacity(needed) + " (" + share_of_capacity(needed) + ")"
                 : "the map does not fit: it needs " + std::to_string(needed) + " textures, and a map may have " +
                       std::to_string(TEXTURE_CAPACITY);
    if (sharing) {
        line += ", " + std::to_string(needed) + (needed == 1 ? " different tile of " : " different tiles of ") +
                std::to_string(with_pixels) + " with pixels";
    }
    return line + "; topmapt.dat and topmapl.dat were not touched";
}

// Every step of a conversion; the objects declared here own what the run
// holds and give it back when this returns, whether it failed or not.
// `notes` gets what standard error should say after the transcript.
Status convert(const Options& options, Transcript& transcript, Outcome& outcome, std::vector<std::string>& notes) {
    // A folder that is not there, or that cannot be written to, stops the
    // run before it reads anything; one that goes during the run fails at
    // its step, as the pair would. A dry run writes nothing there to try.
    if (!options.output_dir.empty()) {
        if (Status failed = OutputPair::check_directory(options.output_dir, !options.dry_run)) return failed;
    }
    const bool picture = !options.usage_map.empty();
    if (picture && options.map_path != "-" && names_same_file(options.usage_map.c_str(), options.map_path.c_str())) {
        return Failure{"", {options.usage_map + ": names the same file as the map (--usage-map)"}};
    }
    transcript.open_map(options.map_path);
    InputFile input;
    if (Status failed = input.open(options.map_path)) return failed;

    if (Status failed = transcript.begin(Step::check_header)) return failed;
    const FirstBytes first = read_first_bytes(input);
    const std::unique_ptr<Reader> reader = reader_for(first, input);
    if (Status failed = reader->check_header(first)) return failed;

    if (Status failed = transcript.begin(Step::read_palette)) return failed;
    Palette palette;
    if (Status failed = reader->read_to_pixels(palette)) return failed;
    // With the game's palette, the pixels are renumbered to it on their way
    // to the packing, unless every entry already has its game index.
    const bool game_order = !options.palette_path.empty();
    Remap remap;
    if (game_order) remap = build_remap(palette, options.game_palette);
    const bool renumbering = game_order && !remap.identity;

    if (Status failed = transcript.begin(Step::bitmap_memory)) return failed;
    if (Status failed = reader->prepare(options.read)) return failed;
    // A map read top band first has its textures numbered as they come, so
    // they can go straight to the texture file while the picture is read;
    // creating that file now changes nothing the user sees (a failure still
    // shows at its own step). A dry run never creates it.
    OutputPair pair(options.output_dir, options.usage_map, !options.dry_run);
    Packer packer(pick_row_or(options.wide_band_test), options.share_identical_tiles, options.wide_band_test);
    const bool early = reader->top_first() && !options.dry_run;
    if (!packer.allocate(early ? pair.start_textures_early() : NO_FILE, reader->can_read_again())) {
        return Failure{};
    }
    // The usage map samples the picture as it goes by (renumbered, when it
    // is), and needs every tile's use, past an overflow too.
    UsageMap usage;
    if (picture) {
        if (!usage.allocate()) return Failure{};
        packer.keep_every_tile();
        // The packer takes each band first (BothSinks below) and tests its
        // tiles: the picture samples only those with pixels.
        usage.skip_tiles_without_pixels(packer);
    }
    ColourCount colours;
    CountingSink counting(colours, packer, &packer);
    BandSink& first_pass = reader->can_read_again() ? static_cast<BandSink&>(packer) : counting;
    BothSinks with_usage(first_pass, usage);
    BandSink& packing = picture ? static_cast<BandSink&>(with_usage) : first_pass;
    std::optional<RemappingSink> renumber;
    if (renumbering) {
        renumber.emplace(remap, packing, pick_remap_path(options.wide_band_test),
                         pick_row_or(options.wide_band_test));
        if (!renumber->allocate()) return Failure{};
    }
    BandSink& sink = renumber ? static_cast<BandSink&>(*renumber) : packing;

    if (Status failed = transcript.begin(Step::read_bitmap)) return failed;
    // The colours and the census of tiles matter only on an overflow. A
    // reader that can read its picture again stops at the overflow, and the
    // tiles are counted on a second pass (the colours too, if the map looks
    // painted with the wrong empty colour); otherwise both are counted on
    // the way.
    if (reader->can_read_again()) {
        if (Status failed = reader->read_bands(sink)) return failed;
        // Tiles staged from a map read bottom band first are numbered only
        // now: before this, such a map never shows its overflow.
        packer.finish();
        if (packer.overflowed()) {
            const bool count_colours = packer.looks_like_wrong_empty_colour();
            const bool count_tiles = !packer.census();
            if (count_tiles) packer.recount();
            CountingSink both(colours, packer, &packer);
            BandSink& again = count_tiles && count_colours ? static_cast<BandSink&>(both)
                              : count_tiles                ? static_cast<BandSink&>(packer)
                                                           : static_cast<BandSink&>(colours);
            std::optional<RemappingSink> renumber_again;
            if (renumber) {
                renumber_again.emplace(remap, again, pick_remap_path(options.wide_band_test),
                                       pick_row_or(options.wide_band_test));
                if (!renumber_again->allocate()) return Failure{};
            }
            if (count_tiles || count_colours) {
                if (Status failed = reader->read_bands_again(renumber_again ? static_cast<BandSink&>(*renumber_again) : again)) {
                    return failed;
                }
            }
        }
    } else {
        if (Status failed = reader->read_bands(sink)) return failed;
        packer.finish();
    }
    if (renumber) {
        const auto missing = renumber->missing_used();
        if (!missing.empty()) {
            return Failure{"Fail\n", missing_colours_report(missing, palette, options.map_path, options.palette_path)};
        }
        if (const int n = renumber->renumbered()) {
            notes.push_back(options.map_path + ": renumbered " + std::to_string(n) +
                            (n == 1 ? " colour to its index" : " colours to their indices") +
                            " in the game palette " + options.palette_path);
        }
    }
    // What the reader left out (an animation's later frames).
    for (std::string& line : reader->notes()) notes.push_back(std::move(line));

    if (Status failed = transcript.begin(Step::close_map)) return failed;
    input.close();

    // The sheet is written while the picture is read, or from the staging
    // area: its memory was taken with the picture's.
    if (Status failed = transcript.begin(Step::output_memory)) return failed;
    if (Status failed = transcript.begin(Step::lookup_memory)) return failed;
    LookupTable lookup;
    if (!lookup.allocate()) return Failure{};
    if (Status failed = transcript.begin(Step::initialise_lookup)) return failed;
    lookup.clear();

    if (Status failed = transcript.begin(Step::scan_tiles)) return failed;
    for (int number = 0; number < packer.numbered(); ++number) {
        const std::uint16_t index = packer.tile_of(number);
        transcript.texture_line(number, index % TILES_PER_SIDE, index / TILES_PER_SIDE);
    }
    // The picture is written now, whether the map fits or not: on an
    // overflow it is what the user needs most. It takes its name with the
    // pair, or alone where the pair is not written. Renumbered pixels take
    // the game's colours.
    const bool fits = packer.numbered() <= TEXTURE_CAPACITY;
    if (picture) {
        std::vector<TileUse> uses(TILE_COUNT);
        for (int index = 0; index < TILE_COUNT; ++index) uses[static_cast<std::size_t>(index)] = packer.use_of(index);
        const UsageMap::Encoded file = usage.encode(uses, renumbering ? options.game_palette : palette);
        if (Status failed = pair.write_picture(file.data, file.size)) return failed;
        if (!fits || options.dry_run) {
            if (Status failed = pair.commit_picture_alone()) return failed;
        }
    }
    if (!fits) {
        // What the map-maker needs to decide: the colour hint first (a
        // wrong empty colour explains everything else), then the counts.
        Failure overflow{"Fail: too many textures in file\n", {}};
        const auto hint = game_order ? empty_colour_hint(colours, options.game_palette, options.palette_path)
                                     : empty_colour_hint(colours, palette);
        if (hint) overflow.reasons.push_back(*hint);
        const auto census = packer.census();
        if (census) {
            for (std::string& line : overflow_report(*census, options.share_identical_tiles, hint.has_value())) {
                overflow.reasons.push_back(std::move(line));
            }
        }
        if (picture) {
            overflow.reasons.push_back(options.usage_map + " shows which tiles are beyond the " +
                                       std::to_string(TEXTURE_CAPACITY) + " textures (hatched in magenta)");
        }
        if (options.dry_run && census) {
            const int needed = options.share_identical_tiles ? census->different : census->with_pixels;
            overflow.reasons.push_back(dry_run_line(false, needed, census->with_pixels, options.share_identical_tiles));
        }
        return overflow;
    }
    outcome.textures = packer.numbered();
    outcome.with_pixels = packer.tiles_with_pixels();
    // Sharing lets a map fit whose empty colour is misplaced: say so.
    if (const auto flat = packer.flat_colour_filling_the_map()) {
        notes.push_back(game_order ? flat_colour_warning(options.game_palette, flat->entry, flat->cells, options.palette_path)
                                   : flat_colour_warning(palette, flat->entry, flat->cells));
    }
    if (options.dry_run) return OK;
    packer.fill(lookup);

    if (Status failed = transcript.begin(Step::open_textures)) return failed;
    if (Status failed = pair.open(OutputPair::textures)) return failed;
    if (Status failed = transcript.begin(Step::write_textures)) return failed;
    if (const int err = packer.write_textures_to(pair.file(OutputPair::textures))) {
        return fail_because(pair.name(OutputPair::textures), err);
    }
    if (Status failed = transcript.begin(Step::close_textures)) return failed;
    if (Status failed = pair.close(OutputPair::textures)) return failed;

    if (Status failed = transcript.begin(Step::open_lookup)) return failed;
    if (Status failed = pair.open(OutputPair::lookup)) return failed;
    if (Status failed = transcript.begin(Step::write_lookup)) return failed;
    if (!write_fully(pair.file(OutputPair::lookup), lookup.file_bytes(), LOOKUP_BYTES)) {
        return fail_because(pair.name(OutputPair::lookup), errno);
    }
    if (Status failed = transcript.begin(Step::close_lookup)) return failed;
    if (Status failed = pair.close(OutputPair::lookup)) return failed;
    return pair.commit();
}

}  // namespace

int run(const Options& options, Transcript& transcript) {
    transcript.set_quiet(options.quiet);
    Outcome outcome;
    std::vector<std::string> notes;
    Status failed = convert(options, transcript, outcome, notes);
    // The transcript is the run's report: a run whose report could not be
    // written does not claim success, even though the data files are in
    // place by then.
    if (!failed) failed = options.dry_run ? transcript.finish_early() : transcript.finish();
    if (!failed) {
        // After the transcript, so that on one terminal no line is split.
        if (!notes.empty()) transcript.report(Failure{"", notes});
        if (options.dry_run) {
            transcript.note(dry_run_line(true, outcome.textures, outcome.with_pixels, options.share_identical_tiles));
        } else if (options.summary) {
            transcript.note(summary_line(options, outcome));
        }
        return EXIT_SUCCESS;
    }
    failed->reasons.insert(failed->reasons.end(), notes.begin(), notes.end());
    transcript.report(*failed);
    return EXIT_FAILURE;
}

}  // namespace topmap
