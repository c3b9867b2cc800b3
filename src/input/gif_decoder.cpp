#include "input/gif_decoder.h"

#include <cstdio>
#include <cstring>

#include "input/pixel_decoders.h"

namespace topmap {

namespace {

constexpr std::size_t GIF_SCREEN_BYTES = 7;
constexpr std::size_t GIF_IMAGE_BYTES = 9;  // after the 0x2C
constexpr int GIF_EXTENSION = 0x21;
constexpr int GIF_IMAGE = 0x2C;
constexpr int GIF_TRAILER = 0x3B;
constexpr int GIF_GRAPHIC_CONTROL = 0xF9;
constexpr int GIF_TABLE_FLAG = 0x80;
constexpr int GIF_INTERLACE_FLAG = 0x40;
constexpr int GIF_TABLE_SIZE_BITS = 0x07;
constexpr int GIF_TRANSPARENT_FLAG = 0x01;
constexpr std::size_t GIF_CONTROL_BYTES = 4;
// LZW: the widest code, and so the most entries a table holds.
constexpr int LZW_MAX_BITS = 12;
constexpr int LZW_TABLE_ENTRIES = 1 << LZW_MAX_BITS;
// Pixel values take 2 to 8 bits (1-bit pictures are coded with 2).
constexpr int LZW_MIN_CODE_SIZE = 2;
constexpr int LZW_MAX_CODE_SIZE = 8;

unsigned get16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }

class GifDecoder final : public RowDecoder {
public:
    GifDecoder(ByteReader& in, const std::string& name) : in_(in), name_(name) {}

    Status read_header() override;
    const PictureShape& shape() const override { return shape_; }
    Status check_map() override;
    Status read_to_pixels(Palette& palette) override;
    Status read_palette_only(Palette& palette) override;
    Status next_row(unsigned char* out) override;
    Status after_rows() override;
    std::vector<std::string> notes() const override { return notes_; }

private:
    Failure damage(const std::string& why) const { return fail_because(name_, why); }
    Failure cut_short() const {
        return in_.error() != 0 ? fail_because(name_, in_.error()) : fail_because(name_, FILE_ENDS_EARLY);
    }
    bool skip_sub_blocks();
    void reset_table();
    // The next byte of the image data, or -1 where they end (data_ended_)
    // or the file does (file_ended_).
    int data_byte();
    // The next code, or -1 where the data end.
    int read_code() {
        while (bits_ < code_size_) {
            const int b = data_byte();
            if (b < 0) return -1;
            bit_buffer_ |= static_cast<std::uint32_t>(b) << bits_;
            bits_ += 8;
        }
        const int code = static_cast<int>(bit_buffer_ & ((1u << code_size_) - 1));
        bit_buffer_ >>= code_size_;
        bits_ -= code_size_;
        return code;
    }
    Failure data_end_failure() const {
        return file_ended_ ? cut_short() : damage("the image data end before its last pixel");
    }

    ByteReader& in_;
    std::string name_;
    PictureShape shape_;
    unsigned screen_width_ = 0, screen_height_ = 0;
    unsigned left_ = 0, top_ = 0;
    unsigned char table_[256 * 3] = {};
    int table_entries_ = 0;
    int transparent_ = -1;
    std::vector<std::string> notes_;

    // The image data's sub-blocks.
    int block_left_ = 0;
    bool data_ended_ = false;
    bool file_ended_ = false;
    std::uint32_t bit_buffer_ = 0;
    int bits_ = 0;

    // The LZW table: each code's string is its prefix code's string and
    // one more pixel (`suffix`); `first` is the string's first pixel.
    int min_code_size_ = 0;
    int clear_ = 0, end_ = 0;
    int next_ = 0;
    int code_size_ = 0;
    int previous_ = -1;
    std::uint16_t prefix_[LZW_TABLE_ENTRIES] = {};
    unsigned char suffix_[LZW_TABLE_ENTRIES] = {};
    unsigned char first_[LZW_TABLE_ENTRIES] = {};
    std::uint16_t length_[LZW_TABLE_ENTRIES] = {};
    // The rest of a string that went past the end of a row.
    unsigned char pending_[LZW_TABLE_ENTRIES] = {};
    int pending_at_ = 0, pending_end_ = 0;
};

bool GifDecoder::skip_sub_blocks() {
    for (;;) {
        const int n = in_.byte();
        if (n < 0) return false;
        if (n == 0) return true;
        if (!in_.skip(static_cast<unsigned>(n))) return false;
    }
}

Status GifDecoder::read_header() {
    unsigned char head[GIF_SIGNATURE_BYTES + GIF_SCREEN_BYTES];
    if (!in_.read_exactly(head, sizeof head)) return Failure{"Read failed\n", {}};
    screen_width_ = get16(head + 6);
    screen_height_ = get16(head + 8);
    const int screen_flags = head[10];
    if (screen_flags & GIF_TABLE_FLAG) {
        table_entries_ = 2 << (screen_flags & GIF_TABLE_SIZE_BITS);
        if (!in_.read_exactly(table_, static_cast<std::size_t>(table_entries_) * 3)) return cut_short();
    }
    // Extensions up to the first image; a graphic control extension
    // there is the image's.
    for (;;) {
        const int block = in_.byte();
        if (block < 0) return fail_because(name_, "the file ends before its first image");
        if (block == GIF_TRAILER) return damage("the file holds no image");
        if (block == GIF_IMAGE) break;
        if (block != GIF_EXTENSION) {
            char why[80];
            std::snprintf(why, sizeof why, "a block of unknown type 0x%02x before the first image", block);
            return damage(why);
        }
        const int label = in_.byte();
        if (label == GIF_GRAPHIC_CONTROL) {
            const int size = in_.byte();
            if (size == static_cast<int>(GIF_CONTROL_BYTES)) {
                unsigned char control[GIF_CONTROL_BYTES];
                if (!in_.read_exactly(control, sizeof control)) return cut_short();
                transparent_ = (control[0] & GIF_TRANSPARENT_FLAG) ? control[3] : -1;
            } else if (size > 0 && !in_.skip(static_cast<unsigned>(size))) {
                return cut_short();
            }
            if (size > 0 && !skip_sub_blocks()) return cut_short();
        } else if (label < 0 || !skip_sub_blocks()) {
            return cut_short();
        }
    }
    unsigned char image[GIF_IMAGE_BYTES];
    if (!in_.read_exactly(image, sizeof image)) return cut_short();
    left_ = get16(image);
    top_ = get16(image + 2);
    shape_.width = get16(image + 4);
    shape_.height = get16(image + 6);
    const int image_flags = image[8];
    shape_.order = (image_flags & GIF_INTERLACE_FLAG) ? RowOrder::interlaced : RowOrder::top_down;
    if (image_flags & GIF_TABLE_FLAG) {
        table_entries_ = 2 << (image_flags & GIF_TABLE_SIZE_BITS);
        if (!in_.read_exactly(table_, static_cast<std::size_t>(table_entries_) * 3)) return cut_short();
    }
    // The picture's size is the image's; check_map() says whether it
    // covers the screen.
    return OK;
}

Status GifDecoder::check_map() {
    if (left_ == 0 && top_ == 0 && shape_.width == screen_width_ && shape_.height == screen_height_) return OK;
    char why[200];
    std::snprintf(why, sizeof why,
                  "its first image is %u x %u at (%u, %u), not the whole %u x %u screen: make it one layer of the "
                  "screen's size (GIMP: Layer > Layer to Image Size, then File > Export As... map.png)",
                  shape_.width, shape_.height, left_, top_, screen_width_, screen_height_);
    return Failure{"Fail\n", {name_ + ": " + why}};
}

Status GifDecoder::read_palette_only(Palette& palette) {
    palette.entries = table_entries_;
    for (int i = 0; i < table_entries_; ++i) {
        palette.bgrx[i * 4] = table_[i * 3 + 2];
        palette.bgrx[i * 4 + 1] = table_[i * 3 + 1];
        palette.bgrx[i * 4 + 2] = table_[i * 3];
    }
    if (transparent_ >= 0) palette.transparent[transparent_] = true;
    return OK;
}

Status GifDecoder::read_to_pixels(Palette& palette) {
    read_palette_only(palette);
    min_code_size_ = in_.byte();
    if (min_code_size_ < 0) return cut_short();
    if (min_code_size_ < LZW_MIN_CODE_SIZE || min_code_size_ > LZW_MAX_CODE_SIZE) {
        return damage("LZW minimum code size " + std::to_string(min_code_size_) + " (2 to 8 are possible)");
    }
    clear_ = 1 << min_code_size_;
    end_ = clear_ + 1;
    for (int i = 0; i < clear_; ++i) {
        suffix_[i] = first_[i] = static_cast<unsigned char>(i);
        length_[i] = 1;
    }
    reset_table();
    return OK;
}

void GifDecoder::reset_table() {
    next_ = clear_ + 2;
    code_size_ = min_code_size_ + 1;
    previous_ = -1;
}

int GifDecoder::data_byte() {
    if (block_left_ == 0) {
        if (data_ended_) return -1;
        const int n = in_.byte();
        if (n <= 0) {
            // A length of 0 ends the data; a file may also just end.
            data_ended_ = true;
            file_ended_ = n < 0;
            return -1;
        }
        block_left_ = n;
    }
    --block_left_;
    const int b = in_.byte();
    if (b < 0) data_ended_ = file_ended_ = true;
    return b;
}

Status GifDecoder::next_row(unsigned char* out) {
    const std::size_t width = shape_.width;
    std::size_t x = 0;
    if (pending_at_ < pending_end_) {
        const std::size_t n = std::min<std::size_t>(width, static_cast<std::size_t>(pending_end_ - pending_at_));
        std::memcpy(out, pending_ + pending_at_, n);
        pending_at_ += static_cast<int>(n);
        x = n;
    }
    while (x < width) {
        const int code = read_code();
        if (code < 0) return data_end_failure();
        if (code == clear_) {
            reset_table();
            continue;
        }
        if (code == end_) return damage("the image data end before its last pixel");
        if (previous_ < 0) {
            // The first code after a clear is a pixel value.
            if (code > clear_) {
                return damage("LZW code " + std::to_string(code) + " is beyond the table (" + std::to_string(clear_ + 2) +
                              " entries)");
            }
            out[x++] = static_cast<unsigned char>(code);
            previous_ = code;
            continue;
        }
        if (code > next_ || (code == next_ && next_ == LZW_TABLE_ENTRIES)) {
            return damage("LZW code " + std::to_string(code) + " is beyond the table (" + std::to_string(next_) +
                          " entries)");
        }
        if (next_ < LZW_TABLE_ENTRIES) {
            // The new string: the previous one and the first pixel of this
            // one, which for the code being added is the previous one's.
            prefix_[next_] = static_cast<std::uint16_t>(previous_);
            suffix_[next_] = code == next_ ? first_[previous_] : first_[code];
            first_[next_] = first_[previous_];
            length_[next_] = static_cast<std::uint16_t>(length_[previous_] + 1);
            ++next_;
            if (next_ == (1 << code_size_) && code_size_ < LZW_MAX_BITS) ++code_size_;
        }
        previous_ = code;
        // The string is written from its last pixel back along its prefixes.
        const std::size_t length = length_[code];
        unsigned char* dest = length <= width - x ? out + x : pending_;
        unsigned char* p = dest + length;
        int c = code;
        while (c > end_) {
            *--p = suffix_[c];
            c = prefix_[c];
        }
        *--p = static_cast<unsigned char>(c);
        if (dest == pending_) {
            const std::size_t n = width - x;
            std::memcpy(out + x, pending_, n);
            pending_at_ = static_cast<int>(n);
            pending_end_ = static_cast<int>(length);
        }
        x += length;
    }
    return OK;
}

Status GifDecoder::after_rows() {
    const Failure too_long = damage("the image data go on past its last pixel");
    if (pending_at_ < pending_end_) return too_long;
    // Clear codes may come before the end code; the data may also just end.
    for (;;) {
        const int code = read_code();
        if (code < 0 || code == end_) break;
        if (code != clear_) return too_long;
    }
    // The rest of the data's sub-blocks, then whatever follows the image:
    // a second image makes an animation, of which only the first frame is
    // read. A file that ends here has given every pixel.
    if (!data_ended_ && (block_left_ > 0 && !in_.skip(static_cast<unsigned>(block_left_)))) return OK;
    if (!data_ended_ && !skip_sub_blocks()) return OK;
    for (;;) {
        const int block = in_.byte();
        if (block == GIF_IMAGE) {
            notes_.push_back(name_ + ": an animation: its first frame is read, the later ones are left out");
            break;
        }
        if (block != GIF_EXTENSION || in_.byte() < 0 || !skip_sub_blocks()) break;
    }
    return OK;
}

}  // namespace

std::unique_ptr<RowDecoder> make_gif_decoder(ByteReader& in, const std::string& name, InputTail*) {
    return std::make_unique<GifDecoder>(in, name);
}

}  // namespace topmap
