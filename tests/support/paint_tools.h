// The paint tools the real-writer tests drive, found where they are
// installed (CI installs ImageMagick and Pillow), through a POSIX shell.
#pragma once

#include <string>

#include "run_tool.h"

// The tests that drive the paint tools begin with one of these: each
// declares `var`, the command that starts the tool, or skips the test where
// the tool cannot run. The tools are started through a POSIX shell; the
// Windows build reads the same layouts in the Layouts tests, and its files
// are compared with the Linux build's in CI.
#define IMAGEMAGICK_OR_SKIP(var)                                    \
    POSIX_ONLY("the paint tools are started through /bin/sh");      \
    const std::string var = testing_support::imagemagick();         \
    if (var.empty()) GTEST_SKIP() << "ImageMagick is not installed (apt-get install imagemagick)"
#define PILLOW_OR_SKIP(var)                                         \
    POSIX_ONLY("the paint tools are started through /bin/sh");      \
    const std::string var = testing_support::python_with_pillow();  \
    if (var.empty()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)"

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

// Pillow's `picture(n)`: a 4096 x 4096 palette picture of n colours, shapes
// of every colour over entry 0 and a diagonal in the last one. Pillow picks
// 1, 2, 4 or 8 bits from the palette's length when it saves it as PNG.
inline const char* const PILLOW_PICTURE =
    "from PIL import Image, ImageDraw\n"
    "def picture(n):\n"
    "    im = Image.new('P', (4096, 4096), 0)\n"
    "    d = ImageDraw.Draw(im)\n"
    "    for k in range(1, 256):\n"
    "        x, y = (k * 7919) % 3900, (k * 104729) % 3900\n"
    "        d.rectangle((x, y, x + 20 + k % 150, y + 10 + k % 90), fill=k % n)\n"
    "    d.line((0, 4095, 4095, 0), fill=n - 1, width=3)\n"
    "    im.putpalette([(i * c) % 256 for i in range(n) for c in (37, 91, 53)])\n"
    "    return im\n";

// Runs the Python `script` (as make.py in `dir`) with `python`.
inline RunResult run_python(const TempDir& dir, const std::string& python, const std::string& script) {
    write_text(dir / "make.py", script);
    return shell(dir.path(), python + " make.py");
}

}  // namespace testing_support
