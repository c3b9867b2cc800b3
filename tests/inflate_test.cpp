// The PNG reader's inflater against zlib's: the same bytes out of every
// stream zlib writes (each level and strategy, stored, fixed and dynamic
// blocks) and of streams written here bit by bit (every distance, every
// length, codes as long as they get); the same verdict on truncated and
// damaged streams; any split of the input into pieces.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "input/inflate.h"

using namespace topmap;
using namespace deflate_streams;

namespace {

// Ours, the input given in pieces of `piece` bytes (the first one
// `first` bytes, if not 0), the output asked for `request` bytes at a time.
Outcome our_inflate(const Bytes& in, std::size_t piece, std::size_t request = 5000, std::size_t first = 0,
                    Inflater::Loop loop = Inflater::Loop::FASTEST) {
    Outcome o;
    Inflater inflater(request, loop);
    EXPECT_TRUE(inflater.ready());
    std::size_t given = 0;
    for (;;) {
        const Inflater::Result r = inflater.run(request);
        if (r == Inflater::Result::OK) {
            const unsigned char* p = inflater.take(request);
            o.out.insert(o.out.end(), p, p + request);
            continue;
        }
        if (r == Inflater::Result::NEED_INPUT && given < in.size()) {
            std::size_t n = std::min(given == 0 && first ? first : piece, in.size() - given);
            n = inflater.add_input(in.data() + given, n);
            EXPECT_GT(n, 0u);
            given += n;
            continue;
        }
        const std::size_t left = inflater.available();
        const unsigned char* p = inflater.take(left);
        o.out.insert(o.out.end(), p, p + left);
        if (r == Inflater::Result::END) {
            o.verdict = Verdict::END;
            o.unused = inflater.unused_input() + (in.size() - given);
        } else if (r == Inflater::Result::ERROR) {
            o.verdict = Verdict::ERROR;
            o.message = inflater.message();
        }
        return o;
    }
}

// Same verdict; the same bytes and the same bytes left over when the
// stream is good; for a truncated stream, what came out so far is the
// start of zlib's.
void expect_same(const Outcome& ours, const Outcome& theirs, const std::string& what) {
    ASSERT_EQ(verdict_name(ours.verdict), std::string(verdict_name(theirs.verdict))) << what << " " << ours.message;
    if (theirs.verdict == Verdict::END) {
        ASSERT_EQ(ours.out.size(), theirs.out.size()) << what;
        ASSERT_TRUE(ours.out == theirs.out) << what;
        ASSERT_EQ(ours.unused, theirs.unused) << what;
    } else if (theirs.verdict == Verdict::ERROR) {
        EXPECT_EQ(ours.message, theirs.message) << what;
    } else {
        ASSERT_LE(ours.out.size(), theirs.out.size()) << what;
        ASSERT_TRUE(std::equal(ours.out.begin(), ours.out.end(), theirs.out.begin())) << what;
    }
}

Bytes deflate_raw(const Bytes& data, int level, int strategy, int window_bits = 15, int mem_level = 8) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint32_t next_random(std::uint32_t& s) {
    s = s * 1103515245u + 12345u;
    return s >> 16;
}

// Data of several kinds: noise (stored blocks), runs (distance 1), rows
// that repeat the row above (long distances), and a mix, as maps have.
Bytes sample(const std::string& kind, std::size_t n, std::uint32_t seed = 7) {
    Bytes d(n);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        if (kind == "noise") {
            d[i] = static_cast<std::uint8_t>(next_random(s));
        } else if (kind == "runs") {
            d[i] = static_cast<std::uint8_t>((i / (1 + i % 700)) % 5);
        } else if (kind == "rows") {
            const std::size_t width = 4097;
            d[i] = i % width == 0 ? 0 : static_cast<std::uint8_t>((i % width) / 37 + (i / width / 32) * 3);
        } else {
            const bool noisy = (i / 300) % 4 == 0;
            d[i] = noisy ? static_cast<std::uint8_t>(next_random(s) % 7) : static_cast<std::uint8_t>(i / 1000);
        }
    }
    return d;
}

// Lengths of a complete code over `n` symbols whose first ones get 1, 2,
// 3, ... 15 bits: the longest codes there are, through second-level
// tables.
std::vector<int> skewed(int n, const std::vector<int>& order) {
    std::vector<int> l(static_cast<std::size_t>(n), 0);
    for (std::size_t i = 0; i < order.size(); ++i) l[static_cast<std::size_t>(order[i])] = std::min<int>(int(i) + 1, 15);
    return l;
}

// Hand-written streams: a stored block of noise (a full window to reach
// back into), a fixed block with a match at every distance and of every
// length, a dynamic block with codes of up to 15 bits, and a few oddities
// a compressor may write (a single 1-bit distance code, an empty stored
// block, a dynamic block with no distance code).
Bytes hand_written() {
    BitWriter w;
    Bytes noise = sample("noise", 40000, 3);
    stored_block(w, false, noise);
    {
        CodedBlock b = CodedBlock::fixed(w, false);
        for (int dist = 1; dist <= 32768; ++dist) b.match(3 + (dist * 7) % 256, dist);
        for (int len = 3; len <= 258; ++len) {
            for (int dist : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 4097, 32768}) b.match(len, dist);
            b.literal(len & 0xFF);
        }
        b.end();
    }
    stored_block(w, false, {});
    {
        // 16 symbols with 1..15 bits (two of 15): 'a' .. and lengths.
        std::vector<int> order = {'a', 257, 'b', 284, 285, 'c', 256, 270, 'd', 260, 'e', 280, 'f', 'g', 258, 'h'};
        std::vector<int> lit = skewed(286, order);
        std::vector<int> dist = skewed(30, {0, 29, 24, 1, 12, 3, 20, 5, 6, 7, 8, 9, 10, 11, 13, 14});
        CodedBlock b(w, false, lit, dist, false);
        const int lits[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        const int lens[] = {3, 4, 227, 257, 258, 23, 6};
        const int dists[] = {1, 24577, 4097, 2, 65, 7, 1025, 9, 13, 17, 25, 33, 49, 97, 129};
        for (int i = 0; i < 3000; ++i) {
            b.literal(lits[i % 8]);
            b.match(lens[i % 7], dists[i % 15]);
        }
        b.end();
    }
    {
        std::vector<int> lit(257, 0);
        lit['x'] = 1;
        lit[256] = 2;
        lit.push_back(2);  // 257: length 3
        std::vector<int> dist = {1};  // a single 1-bit code
        CodedBlock b(w, false, lit, dist, false);
        for (int i = 0; i < 50; ++i) {
            b.literal('x');
            b.match(3, 1);
        }
        b.end();
    }
    {
        std::vector<int> lit(257, 0);
        lit['y'] = 1;
        lit[256] = 1;
        CodedBlock b(w, true, lit, {0}, false);  // no distance code at all
        for (int i = 0; i < 10; ++i) b.literal('y');
        b.end();
    }
    w.bytes().insert(w.bytes().end(), {0xAB, 0xCD});  // what follows the stream
    return w.bytes();
}

struct Stream {
    std::string name;
    Bytes data;
};

std::vector<Stream> zlib_streams() {
    std::vector<Stream> s;
    for (const std::string kind : {"noise", "runs", "rows", "mix"}) {
        const Bytes data = sample(kind, 300000);
        for (int level : {0, 1, 6, 9}) s.push_back({kind + " level " + std::to_string(level), deflate_raw(data, level, Z_DEFAULT_STRATEGY)});
        s.push_back({kind + " filtered", deflate_raw(data, 6, Z_FILTERED)});
        s.push_back({kind + " huffman only", deflate_raw(data, 6, Z_HUFFMAN_ONLY)});
        s.push_back({kind + " rle", deflate_raw(data, 6, Z_RLE)});
        s.push_back({kind + " fixed", deflate_raw(data, 6, Z_FIXED)});
        s.push_back({kind + " small window, little memory", deflate_raw(data, 9, Z_DEFAULT_STRATEGY, 9, 1)});
    }
    s.push_back({"empty", deflate_raw({}, 6, Z_DEFAULT_STRATEGY)});
    s.push_back({"one byte", deflate_raw({42}, 6, Z_DEFAULT_STRATEGY)});
    return s;
}

TEST(Inflate, SameBytesAsZlib) {
    std::vector<Stream> streams = zlib_streams();
    streams.push_back({"hand-written", hand_written()});
    for (const Stream& s : streams) {
        const Outcome theirs = zlib_inflate(s.data);
        ASSERT_EQ(theirs.verdict, Verdict::END) << s.name;
        // All at once (with each build of the decoding loop); in pieces
        // of odd sizes; asked for a byte at a time.
        expect_same(our_inflate(s.data, s.data.size() + 1), theirs, s.name);
        expect_same(our_inflate(s.data, s.data.size() + 1, 5000, 0, Inflater::Loop::PORTABLE), theirs,
                    s.name + ", the portable loop");
        expect_same(our_inflate(s.data, 1000, 131104), theirs, s.name + " in pieces of 1000");
        expect_same(our_inflate(s.data, 7, 4097), theirs, s.name + " in pieces of 7");
        if (s.data.size() < 20000) expect_same(our_inflate(s.data, 1, 1), theirs, s.name + " byte by byte");
    }
}

// A small stream of every block type split in two at every byte, and cut
// short at every byte.
TEST(Inflate, SplitAndTruncatedAnywhere) {
    Bytes text(600);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("abcab cabba "[i % 12] + (i / 100));
    const Bytes dynamic = deflate_raw(text, 9, Z_DEFAULT_STRATEGY);
    // Noise stored, the text in the fixed code with two matches, then
    // zlib's dynamic blocks after a stored block that ends on a byte.
    BitWriter all;
    stored_block(all, false, sample("noise", 40, 5));
    {
        CodedBlock b = CodedBlock::fixed(all, false);
        for (std::uint8_t c : text) b.literal(c);
        b.match(258, 600);
        b.match(3, 1);
        b.end();
    }
    stored_block(all, false, sample("noise", 10, 6));
    Bytes stream = all.bytes();
    stream.insert(stream.end(), dynamic.begin(), dynamic.end());
    stream.insert(stream.end(), {1, 2, 3, 4});

    const Outcome theirs = zlib_inflate(stream);
    ASSERT_EQ(theirs.verdict, Verdict::END);
    ASSERT_EQ(theirs.unused, 4u);
    for (std::size_t at = 1; at < stream.size(); ++at) {
        expect_same(our_inflate(stream, stream.size(), 700, at), theirs, "split at " + std::to_string(at));
        const Bytes cut(stream.begin(), stream.begin() + long(at));
        expect_same(our_inflate(cut, 3, 300), zlib_inflate(cut), "cut at " + std::to_string(at));
    }
}

// Damaged streams: a bit flipped or a byte changed anywhere in a few
// streams of each block type. zlib's verdict, and its words for the error.
TEST(Inflate, DamagedStreamsAsZlibJudgesThem) {
    std::vector<Stream> streams;
    Bytes text = sample("mix", 3000, 11);
    streams.push_back({"dynamic", deflate_raw(text, 9, Z_DEFAULT_STRATEGY)});
    streams.push_back({"fixed", deflate_raw(text, 9, Z_FIXED)});
    streams.push_back({"rle", deflate_raw(sample("runs", 3000), 6, Z_RLE)});
    streams.push_back({"stored", deflate_raw(text, 0, Z_DEFAULT_STRATEGY)});
    std::uint32_t seed = 99;
    for (const Stream& s : streams) {
        for (std::size_t at = 0; at < s.data.size(); ++at) {
            Bytes flipped = s.data;
            flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ (1 << (at % 8)));
            const Outcome theirs = zlib_inflate(flipped);
            expect_same(our_inflate(flipped, 64), theirs, s.name + " bit flipped at " + std::to_string(at));
            expect_same(our_inflate(flipped, flipped.size(), 5000, 0, Inflater::Loop::PORTABLE), theirs,
                        s.name + " bit flipped at " + std::to_string(at) + ", the portable loop");
            Bytes changed = s.data;
            changed[at] = static_cast<std::uint8_t>(next_random(seed));
            expect_same(our_inflate(changed, 5), zlib_inflate(changed), s.name + " byte changed at " + std::to_string(at));
        }
    }
    // Streams that are wrong from the start, in zlib's words.
    const std::vector<std::pair<Bytes, const char*>> wrong = {
        {{0x07}, "invalid block type"},
        {{0x01, 0x05, 0x00, 0x05, 0x00}, "invalid stored block lengths"},
        {{0xFD, 0xFF, 0xFF}, "too many length or distance symbols"},
    };
    for (const auto& [data, message] : wrong) {
        const Outcome ours = our_inflate(data, 64);
        EXPECT_EQ(ours.verdict, Verdict::ERROR) << message;
        EXPECT_EQ(ours.message, message);
        expect_same(ours, zlib_inflate(data), message);
    }
    // Random bytes, many of them taken for a stream for a while.
    for (int i = 0; i < 3000; ++i) {
        Bytes junk(static_cast<std::size_t>(1 + next_random(seed) % 200));
        for (auto& b : junk) b = static_cast<std::uint8_t>(next_random(seed));
        expect_same(our_inflate(junk, 1 + i % 13), zlib_inflate(junk), "junk " + std::to_string(i));
    }
}

// Dynamic headers whose fault zlib finds only once the bits after it are
// in (a repeat of the previous length as the first one: after its 2 extra
// bits), or finds later than one might think (a code-length code of no
// codes at all: every length then reads as 0, a bit each, until the end
// of block is found missing). Cut anywhere: zlib's verdict and words.
TEST(Inflate, DynamicHeaderFaultsWhereZlibFindsThem) {
    // The final block's header with no more than 257 + 1 lengths, sent in
    // a code of these code-length code lengths (in the order sent).
    auto header = [](BitWriter& w, const std::vector<std::uint32_t>& clen) {
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(static_cast<std::uint32_t>(clen.size() - 4), 4);
        for (std::uint32_t l : clen) w.put(l, 3);
    };
    std::vector<Stream> streams;
    {
        BitWriter w;
        header(w, {0, 0, 0, 0});
        for (int i = 0; i < 258 + 16; ++i) w.put(0, 1);
        streams.push_back({"code-length code of no codes", w.bytes()});
    }
    {
        // 16, 17 and 18 in 2 bits, 0 and 8 in 3; 16 (code 00) first, its
        // extra bits on the next byte.
        BitWriter w;
        header(w, {2, 2, 2, 3, 3, 0, 0});
        w.put_code(0, 2);
        ASSERT_EQ(w.bytes().size(), 5u);
        w.put(0, 2);
        w.put(0, 16);
        streams.push_back({"repeat with no length before it", w.bytes()});
    }
    for (const Stream& s : streams) {
        for (std::size_t n = 1; n <= s.data.size(); ++n) {
            const Bytes cut(s.data.begin(), s.data.begin() + long(n));
            const Outcome theirs = zlib_inflate(cut);
            if (n == s.data.size()) {
                ASSERT_EQ(theirs.verdict, Verdict::ERROR) << s.name;
            }
            expect_same(our_inflate(cut, 1, 16), theirs, s.name + " cut at " + std::to_string(n));
            expect_same(our_inflate(cut, n, 16), theirs, s.name + " whole, cut at " + std::to_string(n));
        }
    }
}

}  // namespace
