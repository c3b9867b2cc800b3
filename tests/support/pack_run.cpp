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
