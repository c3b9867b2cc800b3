// A conversion from start to end: the steps in order, each stage's failure
// reported in one place (the transcript), after every resource the run
// held has been released by its owner.
#pragma once

#include "run/options.h"
#include "run/transcript.h"

namespace topmap {

// The exit status: 0 after "Finished.", 1 after any failure.
int run(const Options& options, Transcript& transcript);

}  // namespace topmap
