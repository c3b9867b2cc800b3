// A directory holding map.bmp and a recognisable pair from an earlier run,
// for the tests of what a failed run must leave alone.
#pragma once

#include <gtest/gtest.h>

#include "pack_run.h"

namespace testing_support {

struct EarlierRun {
    TempDir dir;
    explicit EarlierRun(const std::vector<std::uint8_t>& bmp = sample_bmp()) {
        maps::write_file(dir / "map.bmp", bmp);
        write_text(dir / "topmapt.dat", "earlier textures");
        write_text(dir / "topmapl.dat", "earlier lookup");
    }
    void expect_untouched(const char* context = "") const {
        EXPECT_EQ(read_text(dir / "topmapt.dat"), "earlier textures") << context;
        EXPECT_EQ(read_text(dir / "topmapl.dat"), "earlier lookup") << context;
    }
};

}  // namespace testing_support
