// The test flags (TOPMAP_TEST_FLAGS) of this process, for stages that pick
// their path when made or called: "" for none.
#pragma once

#include <cstdlib>

namespace testing_support {

inline void set_test_flags(const char* flags) {
#ifdef _WIN32
    _putenv_s("TOPMAP_TEST_FLAGS", flags);
#else
    if (*flags != '\0') {
        setenv("TOPMAP_TEST_FLAGS", flags, 1);
    } else {
        unsetenv("TOPMAP_TEST_FLAGS");
    }
#endif
}

}  // namespace testing_support
