#include "input/reader.h"

#include "input/bmp_reader.h"

namespace topmap {

Status Reader::read_bands_again(BandSink&) { return Failure{}; }

FirstBytes read_first_bytes(InputFile& file) {
    FirstBytes first;
    first.count = read_fully(file.file(), first.bytes, FIRST_BYTES);
    return first;
}

std::unique_ptr<Reader> reader_for(const FirstBytes&, InputFile& file) {
    // The only format so far; its header check refuses anything else.
    return std::make_unique<BmpReader>(file);
}

}  // namespace topmap
