// Where a decoder's bytes come from: a file or pipe read from where it
// stands, a regular file read at offsets, or memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"

namespace topmap {

// Where the decoder's bytes come from: a file, standard input, memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; fewer only at the end of the input
    // or on an error. Returns how many.
    virtual std::size_t pull(unsigned char* buffer, std::size_t size) = 0;
    // The errno of the error that ended the input early, 0 if it just ended.
    virtual int error() const { return 0; }
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}
    std::size_t pull(unsigned char* buffer, std::size_t size) override;

private:
    const unsigned char* data_;
    std::size_t left_;
};

// Reads an open file (a pipe too) from where it stands.
class FileSource final : public ByteSource {
public:
    explicit FileSource(File file) : file_(file) {}
    std::size_t pull(unsigned char* buffer, std::size_t size) override;
    int error() const override { return error_; }

private:
    File file_;
    int error_ = 0;
};

// Reads an open regular file from `offset` on, without moving its file
// position: for reading a picture a second time.
class PositionalFileSource final : public ByteSource {
public:
    PositionalFileSource(File file, std::uint64_t offset) : file_(file), offset_(offset) {}
    std::size_t pull(unsigned char* buffer, std::size_t size) override;
    int error() const override { return error_; }

private:
    File file_;
    std::uint64_t offset_;
    int error_ = 0;
};

}  // namespace topmap
