// Differential fuzzer for the PNG reader's inflater alone: raw DEFLATE
// streams (written by zlib at every level, strategy, window and memory
// size, over noise, runs, short periods and far repeats, with flushes that
// mix in stored and empty blocks; and fixed-code streams written here
// symbol by symbol, with distances up to exactly 32768 and matches of up
// to 258 bytes), then damaged (bit flips, bytes set, cut, spliced, bytes
// inserted or dropped), fed in random pieces down to 1 byte and read in
// random request sizes as the PNG decoder reads them. zlib's raw inflate
// is the reference: the same bytes out, the same verdict (end, error with
// the same message, or needs more input), the same bytes left after the
// end. Build with the sanitizers (run_inflate.sh does); a difference
// prints the seed and writes the stream to the findings directory.
//   inflate_fuzz SECONDS [SEED [FINDINGS_DIR]]
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "input/inflate.h"

using topmap::Inflater;
using namespace deflate_streams;

namespace {

using Rng = std::mt19937_64;
std::size_t pick(Rng& r, std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(r); }
bool chance(Rng& r, int percent) { return pick(r, 0, 99) < static_cast<std::size_t>(percent); }

// A size that is often tiny, sometimes middling, now and then large.
std::size_t some_size(Rng& r, std::size_t large) {
    switch (pick(r, 0, 3)) {
        case 0: return pick(r, 1, 8);
        case 1: return pick(r, 1, 300);
        case 2: return pick(r, 1, 5000);
        default: return pick(r, 1, large);
    }
}

// As the PNG decoder drives it: a request of up to max_request bytes,
// all of it taken once there; input added whenever it asks.
Outcome our_inflate(const Bytes& in, Rng& r) {
    Outcome o;
    const std::size_t max_request = chance(r, 20) ? pick(r, 1, 16) : some_size(r, 70000);
    const std::size_t piece_max = chance(r, 15) ? 1 : some_size(r, 100000);
    Inflater inflater(max_request);
    if (!inflater.ready()) std::abort();
    std::size_t given = 0;
    const bool fixed_request = chance(r, 50);
    for (;;) {
        const std::size_t want = fixed_request ? max_request : pick(r, 1, max_request);
        const Inflater::Result res = inflater.run(want);
        if (res == Inflater::Result::OK) {
            if (inflater.available() < want) {
                std::fprintf(stderr, "OK with %zu of %zu bytes\n", inflater.available(), want);
                std::abort();
            }
            const unsigned char* p = inflater.take(want);
            o.out.insert(o.out.end(), p, p + want);
            continue;
        }
        if (res == Inflater::Result::NEED_INPUT && given < in.size()) {
            const std::size_t n = std::min(pick(r, 1, piece_max), in.size() - given);
            const std::size_t took = inflater.add_input(in.data() + given, n);
            if (took == 0) {
                std::fprintf(stderr, "no room for input after it asked for some\n");
                std::abort();
            }
            given += took;
            continue;
        }
        const std::size_t left = inflater.available();
        const unsigned char* p = inflater.take(left);
        o.out.insert(o.out.end(), p, p + left);
        if (res == Inflater::Result::END) {
            o.verdict = Verdict::END;
            o.unused = inflater.unused_input() + (in.size() - given);
        } else if (res == Inflater::Result::ERROR) {
            o.verdict = Verdict::ERROR;
            o.message = inflater.message();
        }
        return o;
    }
}

Bytes make_data(Rng& r, std::size_t n) {
    Bytes d(n);
    const int kind = static_cast<int>(pick(r, 0, 5));
    std::size_t i = 0;
    while (i < n) {
        const int k = kind == 5 ? static_cast<int>(pick(r, 0, 4)) : kind;
        const std::size_t len = std::min(n - i, some_size(r, 70000));
        switch (k) {
            case 0:  // noise
                for (std::size_t j = 0; j < len; ++j) d[i + j] = static_cast<std::uint8_t>(r());
                break;
            case 1: {  // long runs
                const auto v = static_cast<std::uint8_t>(pick(r, 0, 3));
                std::memset(&d[i], v, len);
                break;
            }
            case 2: {  // a short period
                const std::size_t period = pick(r, 1, 20);
                for (std::size_t j = 0; j < len; ++j) d[i + j] = static_cast<std::uint8_t>(i + j < period ? r() % 4 : 0);
                for (std::size_t j = period; j < len; ++j) d[i + j] = d[i + j - period];
                break;
            }
            case 3: {  // a repeat from far back
                const std::size_t back = pick(r, 1, 33000);
                for (std::size_t j = 0; j < len; ++j) {
                    d[i + j] = i + j >= back ? d[i + j - back] : static_cast<std::uint8_t>(r() % 16);
                }
                break;
            }
            default:  // few symbols, text-like
                for (std::size_t j = 0; j < len; ++j) d[i + j] = static_cast<std::uint8_t>('a' + r() % 6);
                break;
        }
        i += len;
    }
    return d;
}

Bytes zlib_deflate(Rng& r, const Bytes& data) {
    z_stream z{};
    const int level = static_cast<int>(pick(r, 0, 9));
    const int strategy = static_cast<int>(pick(r, 0, 4));
    const int window = static_cast<int>(pick(r, 9, 15));
    const int mem = static_cast<int>(pick(r, 1, 9));
    if (deflateInit2(&z, level, Z_DEFLATED, -window, mem, strategy) != Z_OK) std::abort();
    Bytes out;
    std::uint8_t buf[1 << 16];
    std::size_t at = 0;
    const bool flushes = chance(r, 40);
    for (;;) {
        const std::size_t n = flushes ? std::min(data.size() - at, some_size(r, 100000)) : data.size() - at;
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
        int flush = Z_FINISH;
        if (at < data.size()) {
            const int f[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
            flush = f[pick(r, 0, 4)];
            if (chance(r, 20)) deflateParams(&z, static_cast<int>(pick(r, 0, 9)), static_cast<int>(pick(r, 0, 4)));
        }
        int ret;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            ret = deflate(&z, flush);
            out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// Fixed-code blocks (and stored ones between them) of literals and
// matches whose distances reach as far as zlib never does: exactly the
// 32768 bytes back, across the window's slides.
Bytes fixed_stream(Rng& r, std::size_t out_bytes) {
    BitWriter w;
    std::size_t produced = 0;
    bool last = false;
    while (!last) {
        last = produced >= out_bytes || chance(r, 5);
        if (chance(r, 10)) {
            Bytes data(pick(r, 0, 3000));
            for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(r());
            stored_block(w, last, data);
            produced += data.size();
            continue;
        }
        CodedBlock b = CodedBlock::fixed(w, last);
        const std::size_t symbols = pick(r, 0, 5000);
        for (std::size_t k = 0; k < symbols; ++k) {
            if (produced == 0 || chance(r, 30)) {
                b.literal(static_cast<int>(r() % 256));
                ++produced;
                continue;
            }
            // The length code chosen first, so that its extra bits may
            // also spell a length another code has (284 with all ones).
            const int lc = chance(r, 40) ? 28 : static_cast<int>(pick(r, 0, 28));
            const int len = LENGTH_BASES[lc] + static_cast<int>(pick(r, 0, (1u << LENGTH_EXTRAS[lc]) - 1));
            std::size_t dist;
            const std::size_t reach = std::min<std::size_t>(produced, 32768);
            switch (pick(r, 0, 4)) {
                case 0: dist = reach; break;
                case 1: dist = pick(r, 1, std::min<std::size_t>(reach, 20)); break;
                default: dist = pick(r, 1, reach); break;
            }
            b.symbol(257 + lc);
            w.put(static_cast<std::uint32_t>(len - LENGTH_BASES[lc]), LENGTH_EXTRAS[lc]);
            b.distance(static_cast<int>(dist));
            produced += static_cast<std::size_t>(len);
        }
        b.end();
    }
    // Now and then bytes after the stream, as the zlib trailer follows it.
    const std::size_t trailer = chance(r, 50) ? pick(r, 0, 12) : 0;
    for (std::size_t i = 0; i < trailer; ++i) w.bytes().push_back(static_cast<std::uint8_t>(r()));
    return w.bytes();
}

void damage(Rng& r, Bytes& s, const Bytes& other) {
    const std::size_t edits = pick(r, 1, 4);
    for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = pick(r, 0, s.size() - 1);
        switch (pick(r, 0, 6)) {
            case 0: s[at] ^= static_cast<std::uint8_t>(1u << pick(r, 0, 7)); break;
            case 1: s[at] = static_cast<std::uint8_t>(r()); break;
            case 2: s.resize(at); break;
            case 3: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(r())); break;
            case 4: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
            case 5: {  // the rest from somewhere in another stream
                if (other.empty()) break;
                const std::size_t from = pick(r, 0, other.size() - 1);
                s.resize(at);
                s.insert(s.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
                break;
            }
            default: {  // a few bits flipped close together
                for (int k = 0; k < 3 && at + static_cast<std::size_t>(k) < s.size(); ++k) {
                    s[at + static_cast<std::size_t>(k)] ^= static_cast<std::uint8_t>(r());
                }
                break;
            }
        }
    }
}

bool same(const Outcome& ours, const Outcome& theirs, std::string& why) {
    if (ours.verdict != theirs.verdict) {
        why = std::string("verdict ") + verdict_name(ours.verdict) + " (" + ours.message + "), zlib " + verdict_name(theirs.verdict) + " (" +
              theirs.message + ")";
        return false;
    }
    if (ours.out != theirs.out) {
        std::size_t i = 0;
        while (i < ours.out.size() && i < theirs.out.size() && ours.out[i] == theirs.out[i]) ++i;
        why = "output differs at byte " + std::to_string(i) + " (" + std::to_string(ours.out.size()) + " vs " +
              std::to_string(theirs.out.size()) + " bytes)";
        return false;
    }
    if (ours.verdict == Verdict::ERROR && ours.message != theirs.message) {
        why = "message \"" + ours.message + "\", zlib \"" + theirs.message + "\"";
        return false;
    }
    if (ours.verdict == Verdict::END && ours.unused != theirs.unused) {
        why = "unused " + std::to_string(ours.unused) + ", zlib " + std::to_string(theirs.unused);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    const std::string findings = argc > 3 ? argv[3] : ".";
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t cases = 0, failures = 0, out_bytes = 0;
    Bytes previous;
    for (;; ++seed) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds) break;
        Rng r(seed);
        Bytes stream;
        // Every so often a stream of more than 16 MiB out.
        const bool long_stream = seed % 500 == 0;
        if (chance(r, 30)) {
            stream = fixed_stream(r, long_stream ? (17u << 20) : some_size(r, 300000));
        } else {
            stream = zlib_deflate(r, make_data(r, long_stream ? (17u << 20) + pick(r, 0, 99999) : some_size(r, 300000)));
        }
        if (!long_stream && chance(r, 65)) damage(r, stream, previous);
        previous = stream;
        const Outcome theirs = zlib_inflate(stream);
        const Outcome ours = our_inflate(stream, r);
        ++cases;
        out_bytes += theirs.out.size();
        std::string why;
        if (!same(ours, theirs, why)) {
            ++failures;
            const std::string file = findings + "/inflate-" + std::to_string(seed) + ".deflate";
            if (FILE* f = std::fopen(file.c_str(), "wb")) {
                std::fwrite(stream.data(), 1, stream.size(), f);
                std::fclose(f);
            }
            std::printf("seed %llu: %s; %zu input bytes, saved as %s\n", static_cast<unsigned long long>(seed), why.c_str(),
                        stream.size(), file.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("%llu streams, %llu MiB out, %llu differences\n", static_cast<unsigned long long>(cases),
                static_cast<unsigned long long>(out_bytes >> 20), static_cast<unsigned long long>(failures));
    return failures ? 1 : 0;
}
