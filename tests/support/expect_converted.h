// What the whole-run tests of every input format check: a map run that
// gives exactly the pair the reference packing makes of the same picture,
// with the usual transcript and nothing on standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pack_run.h"

namespace testing_support {

// One of the builder's named maps ("typical", "corners-5", ...).
inline maps::Picture named(const char* name) {
    maps::Picture pic;
    maps::make_named(name, pic);
    return pic;
}

inline void expect_converted(const PackRun& run, const maps::Picture& pic, const std::string& path,
                             const std::string& what) {
    const Expected want = reference_pack(pic);
    EXPECT_EQ(run.result.exit_status, SUCCESS) << what << ": " << run.result.err;
    EXPECT_EQ(run.result.out, success_transcript(path, want.texture_lines)) << what;
    EXPECT_EQ(run.result.err, "") << what;
    EXPECT_TRUE(run.file("topmapt.dat") == want.textures) << what;
    EXPECT_TRUE(run.file("topmapl.dat") == want.lookup) << what;
}

}  // namespace testing_support
