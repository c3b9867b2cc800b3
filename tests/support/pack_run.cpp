/*
 * Runs the converter for the tests, either in a directory the caller names or in a fresh one owned
 * by the returned PackRun. The plain runs all end in pack_in(), which replaces any working
 * directory set in the options. pack_held() starts the process itself, so that it can act between
 * start and end. The sample BMP and its expected pair both come from the one sample picture, each
 * made on first use.
 */
#include "pack_run.h"

#include <utility>

namespace testing_support {

RunResult pack_in(const std::string& dir, const std::vector<std::string>& args, RunOptions options) {
    options.cwd = dir;
    return run_program(PACK_EXE, args, options);
}

std::unique_ptr<PackRun> pack_file(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                   RunOptions options) {
    auto run = std::make_unique<PackRun>();
    maps::write_file(run->dir / name, bytes);
    run->result = pack_in(run->dir.path(), {name}, options);
    return run;
}

std::unique_ptr<PackRun> pack_bytes(const std::vector<std::uint8_t>& bmp, RunOptions options) {
    return pack_file("map.bmp", bmp, std::move(options));
}

std::unique_ptr<PackRun> pack_piped(const std::vector<std::uint8_t>& bytes, RunOptions options) {
    auto run = std::make_unique<PackRun>();
    options.use_stdin_pipe = true;
    options.stdin_pipe = bytes;
    run->result = pack_in(run->dir.path(), {"-"}, options);
    return run;
}

HeldRun pack_held(const std::string& dir, const std::string& point, const std::function<void(Started&)>& meanwhile,
                  RunOptions options, const std::string& map) {
    TempDir control;
    const HoldPoint hold(control, point);
    options.cwd = dir;
    options.env.insert(options.env.begin(), hold.env());
    Started run = start_program(PACK_EXE, {map}, options);
    HeldRun held;
    held.reached = hold.wait_reached();
    if (held.reached) meanwhile(run);
    // Released in either case, and before the wait: a run still held at the point would not reach
    // its end.
    hold.release();
    if (held.reached) held.result = wait_program(PACK_EXE, run);
    return held;
}

const maps::Picture& sample_picture() {
    static const maps::Picture pic = maps::make_sample();
    return pic;
}

const std::vector<std::uint8_t>& sample_bmp() {
    static const std::vector<std::uint8_t> bytes = maps::encode_bmp(sample_picture());
    return bytes;
}

const Expected& sample_expected() {
    static const Expected e = reference_pack(sample_picture());
    return e;
}

}  // namespace testing_support
