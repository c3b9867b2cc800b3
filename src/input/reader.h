// A reader turns one input format into bands for the packing. The run
// drives it through the input's steps of the transcript (run/steps.h), and
// each call returns its failure as a value (common/failure.h) for the run
// to report:
//
//   "Opening"             the run opens the file (InputFile)
//   "Reading and checking header"
//                         the run reads up to FIRST_BYTES bytes
//                         (read_first_bytes()), reader_for() picks the
//                         reader from them, and check_header(first) reads
//                         the rest of the header and checks it
//   "Reading palette"     read_to_pixels(palette): reads whatever lies
//                         before the pixel data (a BMP's palette, a PNG's
//                         chunks before its image data), keeping the colour
//                         table for messages
//   "Allocating memory for bitmap"
//                         prepare(options): takes the memory it reads with;
//                         says whether its bands will come top first
//   "Reading bitmap"      read_bands(sink): hands every band to `sink`
//   "Closing input file"  the run closes the file
//
// A reader reads only through its InputFile and knows the packing only as
// a BandSink. It holds no state outside its object.
//
// Adding a format (as PNG was, input/png_reader.h):
//   1. src/input/<format>_reader.{h,cpp}: a class derived from Reader.
//      check_header() gets the bytes already read for choosing it (at most
//      FIRST_BYTES, maybe fewer for a short file) and reads on from there:
//      the file is positioned right after them. Its refusals complete the
//      step's line ("Read failed\n", "ImageWidth wrong: 4096!=2048\n", ...)
//      and are best made by a pure function of the parsed header, as
//      check_bmp_header() is, so tests can call it on a header alone.
//   2. read_to_pixels() fills the Palette as blue, green, red, unused (a
//      PNG's PLTE entries are red, green, blue). read_bands() hands the
//      picture over as palette indices, MAP_ROW_BYTES per row, TILE_SIZE
//      rows a band, top band first if the format allows (top_first() then
//      says true, and the packing writes textures while the picture is
//      read). A band buffer the reader owns serves for each band in turn.
//      Damage and short files return a Failure with the reason for
//      standard error ("NAME: why"). A reader that cannot read its picture
//      again (a compressed stream) gets the colours counted on its one
//      pass: it reads on to the end even once wants_more() is false, so
//      that the hint counts the whole map.
//   3. reader_for() in reader.cpp: recognise the format's first bytes
//      (PNG: 89 50 4E 47 0D 0A 1A 0A) and return the new reader.
// A format whose decoder gives rows in file order (GIF, TGA, PCX) needs no
// Reader of its own: a RowDecoder (input/row_decoder.h) in
// input/<format>_decoder.{h,cpp}, and a RowReader made with its factory
// in reader_for().
//   4. Tests: the header check on parsed headers, the decoder into a
//      recording BandSink (tests/stages_test.cpp shows both for BMP).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/band_sink.h"
#include "common/failure.h"
#include "input/input_file.h"

namespace topmap {

// How a standard map in a regular file reaches the packing. `automatic`
// maps it in place where the page cache holds it in large pages and reads
// it a band at a time otherwise; the others force one way (for tests).
enum class ReadStrategy { automatic, mapped, bands };

struct ReadOptions {
    ReadStrategy strategy = ReadStrategy::automatic;
};

// Enough to tell the formats apart: PNG's signature is 8 bytes.
inline constexpr std::size_t FIRST_BYTES = 8;

struct FirstBytes {
    unsigned char bytes[FIRST_BYTES] = {};
    std::size_t count = 0;  // fewer than FIRST_BYTES only for a shorter file
    int error = 0;          // or after a read error: its errno
};

class Reader {
public:
    virtual ~Reader() = default;
    // Checks the header. `first` holds the bytes already read from the
    // file's start.
    virtual Status check_header(const FirstBytes& first) = 0;
    // Reads up to the pixel data. Fills `palette` with what the file gives.
    virtual Status read_to_pixels(Palette& palette) = 0;
    // Takes the memory. A failure here is the memory's ("Fail\n", no
    // reason).
    virtual Status prepare(const ReadOptions& options) = 0;
    // After prepare(): whether read_bands() gives the bands top first.
    virtual bool top_first() const = 0;
    // Every band into `sink`, or until sink.wants_more() is false
    // (a reader may also read on; the sink then ignores the rest).
    virtual Status read_bands(BandSink& sink) = 0;
    // After read_bands() stopped early: every band again, top first, into
    // `sink` (the colour count for a hint). Readers that cannot read their
    // picture again say so here, and the run then counts on the first pass.
    virtual bool can_read_again() const { return false; }
    virtual Status read_bands_again(BandSink& sink);
    // Instead of check_header() and the rest, for a picture that only lends
    // its colours (a game palette saved as a picture): reads the header, of
    // a picture of any size, and fills `palette` with the colour table and
    // the entries the file marks transparent. A format that holds no colour
    // table fails, saying so.
    virtual Status read_palette_only(const FirstBytes& first, Palette& palette);
    // After read_bands(): lines for standard error that do not stop the run
    // (a GIF animation's later frames are left out).
    virtual std::vector<std::string> notes() const { return {}; }
};

// The first bytes of `file`, as many as there are.
FirstBytes read_first_bytes(InputFile& file);
// The reader for the format those bytes start; a BMP reader for anything
// unknown, whose header check then names the wrong file type.
std::unique_ptr<Reader> reader_for(const FirstBytes& first, InputFile& file);

}  // namespace topmap
