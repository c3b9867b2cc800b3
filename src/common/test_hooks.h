// Pauses that let the tests hold a run at an exact point (between the two
// renames of a commit, say) and act on it there: start a second run, send a
// signal. Compiled in only with TOPMAP_TEST_HOOKS, which the test builds set
// and the release build does not; elsewhere they cost nothing.
#pragma once

namespace topmap {

// If the environment variable TOPMAP_TEST_HOLD is "POINT:FILE" and `point`
// is POINT, creates FILE.reached and waits until FILE no longer exists.
void test_hold(const char* point);

// True if TOPMAP_TEST_FLAGS, a comma-separated list, holds `flag`: lets a
// test take a path the run would not choose on this machine.
bool test_flag(const char* flag);

}  // namespace topmap
