#include "input/row_decoder.h"

#include <algorithm>
#include <cstring>

#include "common/map_geometry.h"

namespace topmap {

namespace {

// Interlaced rows: four passes, each a first row and a step.
struct Pass {
    std::uint32_t first, step;
};
constexpr Pass INTERLACE_PASSES[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// How many rows of `height` a pass holds.
std::uint32_t rows_in(const Pass& p, std::uint32_t height) { return height > p.first ? (height - p.first + p.step - 1) / p.step : 0; }

// `name` as a shell (and cmd) reads it as one word: in double quotes, or in
// single quotes where a character would be taken specially in double quotes.
// This build's users paste into cmd and Windows' Python, or a POSIX shell.
constexpr bool ADVICE_FOR_WINDOWS = TOPMAP_ADVICE_FOR_WINDOWS;

// `name` as one word of cmd (a Windows name holds no double quote) or of a
// POSIX shell.
std::string quoted(const std::string& name) {
    if (ADVICE_FOR_WINDOWS) return "\"" + name + "\"";
    if (name.find_first_of("\"$`\\!%") == std::string::npos) return "\"" + name + "\"";
    std::string s = "'";
    for (char c : name) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

// `n` as `size` times 2^k (k may be negative); 0 if it is no such number.
int power_of_two_apart(std::uint32_t n, std::uint32_t size) {
    for (int k = 1; k <= 16; ++k) {
        if (n == (static_cast<std::uint64_t>(size) << k)) return k;
        if (n << k == size) return -k;
    }
    return 0;
}

}  // namespace

// ---- ByteReader ------------------------------------------------------------

ByteReader::ByteReader(ByteSource& source, const unsigned char* consumed, std::size_t consumed_bytes,
                       unsigned char* buffer)
    : source_(source), owned_(buffer != nullptr ? nullptr : new unsigned char[INPUT_BUFFER_BYTES]),
      buffer_(buffer != nullptr ? buffer : owned_.get()) {
    // A second pass starts with nothing consumed (and no pointer to it).
    if (consumed_bytes != 0) std::memcpy(buffer_, consumed, std::min(consumed_bytes, INPUT_BUFFER_BYTES));
    pos_ = buffer_;
    end_ = pos_ + consumed_bytes;
}

bool ByteReader::refill() {
    if (pos_ != end_) return true;
    if (ended_) return false;
    const std::size_t got = source_.pull(buffer_, INPUT_BUFFER_BYTES);
    pos_ = buffer_;
    end_ = pos_ + got;
    if (got < INPUT_BUFFER_BYTES) ended_ = true;
    return got != 0;
}

std::size_t ByteReader::read(unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // A large read past what is buffered goes straight to `out`.
        if (pos_ == end_ && n - done >= INPUT_BUFFER_BYTES && !ended_) {
            const std::size_t want = n - done;
            const std::size_t got = source_.pull(out + done, want);
            if (got < want) ended_ = true;
            done += got;
            break;
        }
        if (pos_ == end_ && !refill()) break;
        const std::size_t k = std::min(n - done, static_cast<std::size_t>(end_ - pos_));
        std::memcpy(out + done, pos_, k);
        pos_ += k;
        done += k;
    }
    return done;
}

bool ByteReader::skip(std::uint64_t n) {
    while (n > 0) {
        if (pos_ == end_ && !refill()) return false;
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::size_t>(end_ - pos_)));
        pos_ += k;
        n -= k;
    }
    return true;
}

// ---- Rows and bands --------------------------------------------------------

std::uint32_t picture_row(RowOrder order, std::uint32_t height, std::uint32_t n) {
    switch (order) {
        case RowOrder::top_down: return n;
        case RowOrder::bottom_up: return height - 1 - n;
        case RowOrder::interlaced:
            for (const Pass& p : INTERLACE_PASSES) {
                const std::uint32_t rows = rows_in(p, height);
                if (n < rows) return p.first + n * p.step;
                n -= rows;
            }
            return height;  // past the last row: not reached for n < height
    }
    return n;
}

Failure refuse_size(const std::string& name, std::uint32_t width, std::uint32_t height) {
    Failure f{width != MAP_SIZE ? "ImageWidth wrong: 4096!=" + std::to_string(width) + "\n"
                                : "ImageHeight wrong: 4096!=" + std::to_string(height) + "\n",
              {}};
    const std::string size = name + ": the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels; a map is 4096 x 4096. ";
    // Both lines keep every pixel's palette index and the palette's order:
    // Pillow works on the indices, and ImageMagick's BMP3 writer keeps the
    // colour map of a picture scaled without new colours.
    // Windows: the launcher of python.org's Python, and a raw string for
    // the backslashes of a path.
    const std::string python = ADVICE_FOR_WINDOWS
                                   ? "  Pillow: py -c \"from PIL import Image; im = Image.open(r'" + name + "'); "
                                   : "  Pillow: python3 -c \"from PIL import Image; im = Image.open('" + name + "'); ";
    const int k = power_of_two_apart(width, MAP_SIZE);
    if (k != 0 && power_of_two_apart(height, MAP_SIZE) == k) {
        f.reasons.push_back(size + "Scale it by " + (k > 0 ? "1/" : "") + std::to_string(1 << (k > 0 ? k : -k)) +
                            " without smoothing, every pixel keeping its palette index, for example:");
        f.reasons.push_back("  GIMP: Image > Scale Image..., 4096 x 4096, Interpolation: None, then File > Export As... map.png");
        f.reasons.push_back("  ImageMagick: " + std::string(ADVICE_FOR_WINDOWS ? "magick " : "convert ") + quoted(name) + " -filter point -resize 4096x4096 -type Palette BMP3:map.bmp");
        f.reasons.push_back(python + "im.resize((4096, 4096), Image.NEAREST).save('map.png')\"");
    } else {
        f.reasons.push_back(size + "Set its canvas to 4096 x 4096 from its top left corner, the new area in the empty colour (palette entry 0), for example:");
        f.reasons.push_back("  GIMP: Image > Canvas Size..., 4096 x 4096, Fill with: Background color (entry 0's), then File > Export As... map.png");
        f.reasons.push_back(python + "c = Image.new('P', (4096, 4096), 0); c.putpalette(im.getpalette()); c.paste(im); c.save('map.png')\"");
    }
    return f;
}

}  // namespace topmap
