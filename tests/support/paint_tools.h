// The paint tools the real-writer tests drive, found where they are
// installed (CI installs ImageMagick and Pillow), through a POSIX shell.
#pragma once

#include <string>

#include "run_tool.h"

namespace testing_support {

inline RunResult shell(const std::string& dir, const std::string& command) {
    return run_program("/bin/sh", {"-c", command}, in_dir(dir));
}

// A real ImageMagick: some machines put a stand-in called convert first
// on the PATH.
inline std::string imagemagick() {
    for (const char* candidate : {"convert", "/usr/bin/convert", "/usr/bin/convert-im6.q16", "magick"}) {
        TempDir dir;
        const RunResult r = shell(dir.path(), std::string(candidate) + " -version");
        if (r.exit_status == 0 && r.out.find("ImageMagick") != std::string::npos) return candidate;
    }
    return "";
}

inline std::string python_with_pillow() {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        TempDir dir;
        if (shell(dir.path(), std::string(candidate) + " -c 'import PIL'").exit_status == 0) return candidate;
    }
    return "";
}

}  // namespace testing_support
