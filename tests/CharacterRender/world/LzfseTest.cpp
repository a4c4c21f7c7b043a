// LZFSE: the public test streams to their published digests, every block kind ("bvx1" by
// re-packing a "bvx2" header into the plain struct), matches across blocks, our encoder's round
// trips, and each kind of damage as a typed error.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CharacterRender/world/Lzfse.h"
#include "base/Crypto.h"
#include "base/Digest.h"

namespace tessora {
namespace {

using base::Bytes;

// Checks lzfse::decode, decodedSize and encode from outside, comparing digests, exact bytes or
// error texts. Streams come from a hex fixture, from small blocks assembled by hand, from our
// encoder, and from repackAsV1, which rewrites a "bvx2" header by its own reading of the format.
// The byte helpers at the top patch headers in place, and decodeAll turns a decode into a buffer
// cut to its real length. The damage cases start from intact streams and change one thing, so the
// reason in the error can be matched to the spot that was touched.
struct PublicStream {
    std::string name;
    std::size_t size = 0;
    std::string digest;
    Bytes stream;
};

// Two digits make one byte, "7f" giving 127. An odd last digit is dropped by the i + 1 bound, and
// std::stoi throws on a pair that does not start as hex.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One stream per line: name, decoded size, digest and the hex bytes, split at white space. A file
// that cannot be opened gives an empty list, which is why the digest test first asserts the count.
std::vector<PublicStream> publicStreams() {
    std::ifstream file(TESSORA_SOURCE_DIR "/tests/fixtures/world/lzfse-streams.txt");
    std::vector<PublicStream> streams;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        PublicStream s;
        std::string hex;
        fields >> s.name >> s.size >> s.digest >> hex;
        s.stream = fromHex(hex);
        streams.push_back(std::move(s));
    }
    return streams;
}

PublicStream publicStream(const std::string& name) {
    for (auto& s : publicStreams())
        if (s.name == name) return s;
    // ADD_FAILURE and not ASSERT, because gtest's ASSERT macros need a function returning void.
    ADD_FAILURE() << "no public stream " << name;
    return {};
}

// The result is compared as text, so the fixture's digests must use the same letter case as toHex.
std::string digestOf(base::ByteView bytes) { return base::toHex(*base::sha256(bytes)); }

// `room` is the decoder's output limit. Most callers pass the exact size, so a decoder writing one
// byte too many would fail, while the damage cases pass 64 KiB. On success the buffer shrinks to
// the count decode returned.
base::Expected<Bytes, LzfseError> decodeAll(base::ByteView stream, std::size_t room) {
    Bytes out(room);
    auto n = lzfse::decode(stream, out);
    if (!n) return base::unexpected(n.error());
    out.resize(*n);
    return out;
}

// Built byte by byte, so the host's byte order does not matter: 01 02 00 00 reads as 513. Each
// byte is widened before its shift, since a plain int shifted by 24 could run into the sign bit.
// The caller must make sure that at + 4 lies within the buffer.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint64_t le64(const Bytes& b, std::size_t at) { return le32(b, at) | std::uint64_t(le32(b, at + 4)) << 32; }
// Overwrites four existing bytes and never grows the buffer, so callers size it first.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

// The first block of a "bvx2" stream written as the plain "bvx1" struct (772 bytes) with the same
// payload; the frequency codes are read here on their own to build it.
Bytes repackAsV1(const Bytes& v2) {
    // The "bvx2" header packs its counts, bit counts and start states into these three words after
    // the magic and the raw size. The frequency codes follow from byte 32.
    const std::uint64_t w0 = le64(v2, 8), w1 = le64(v2, 16), w2 = le64(v2, 24);
    // Cuts `width` bits out of w from bit `offset` up. For w = 0x300005, field(w, 0, 20) is 5 and
    // field(w, 20, 20) is 3.
    auto field = [](std::uint64_t w, int offset, int width) {
        return std::uint32_t((w >> offset) & ((std::uint64_t(1) << width) - 1));
    };
    // The low half of the third word is the whole header's length, so it ends the frequency codes
    // and marks where the payload begins.
    const std::size_t headerSize = std::uint32_t(w2);
    std::vector<std::uint16_t> freq;
    std::uint64_t accum = 0;
    int bits = 0;
    std::size_t at = 32;
    // The 360 frequencies are 20 for L, 20 for M, 64 for D and 256 for literals, in that order.
    // Other offsets in these tests rely on it.
    while (freq.size() < 360) {
        // Refilling up to at least 25 bits covers the longest code of 14. At the header's end
        // nothing more is added and the missing high bits read as zero.
        while (at < headerSize && bits <= 24) {
            accum |= std::uint64_t(v2[at++]) << bits;
            bits += 8;
        }
        const unsigned low = unsigned(accum & 31);
        // the code table: lengths and values of the five low bits
        static const int lengths[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                        2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
        static const int values[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                       0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
        const int n = lengths[low];
        // Short codes give 0 to 7 from the table, 8-bit codes 8 to 23 and 14-bit codes 24 to 1047.
        // With low byte 0x37 the five low bits are 23, so the length is 8 and the value 8 + 3 =
        // 11. The -1 entries in the table mark these two long forms and are not used as values.
        const int value = n == 8 ? 8 + int((accum >> 4) & 0xf) : n == 14 ? 24 + int((accum >> 4) & 0x3ff) : values[low];
        freq.push_back(std::uint16_t(value));
        accum >>= n;
        bits -= n;
    }
    const std::uint32_t literalPayload = field(w0, 20, 20), lmdPayload = field(w1, 40, 20);
    // 50 bytes of fields and 360 two-byte frequencies make 770; the last two bytes are the
    // struct's padding and stay zero.
    Bytes v1(772, 0);
    // "bvx1" read as a little-endian number.
    set32(v1, 0, 0x31787662);
    set32(v1, 4, le32(v2, 4));
    set32(v1, 8, literalPayload + lmdPayload);
    set32(v1, 12, field(w0, 0, 20));
    set32(v1, 16, field(w0, 40, 20));
    set32(v1, 20, literalPayload);
    set32(v1, 24, lmdPayload);
    // The packed form stores the bit count plus 7, so a stored 4 means -3. Going through a signed
    // type keeps the two's complement pattern the plain struct holds.
    set32(v1, 28, std::uint32_t(std::int32_t(field(w0, 60, 3)) - 7));
    for (int i = 0; i < 4; ++i) set16(v1, 32 + 2 * std::size_t(i), std::uint16_t(field(w1, 10 * i, 10)));
    set32(v1, 40, std::uint32_t(std::int32_t(field(w1, 60, 3)) - 7));
    set16(v1, 44, std::uint16_t(field(w2, 32, 10)));
    set16(v1, 46, std::uint16_t(field(w2, 42, 10)));
    set16(v1, 48, std::uint16_t(field(w2, 52, 10)));
    for (std::size_t i = 0; i < 360; ++i) set16(v1, 50 + 2 * i, freq[i]);
    // Literal and L, M, D payloads have the same form in both kinds, so they are copied unchanged
    // together with whatever follows the block, the end marker included.
    v1.insert(v1.end(), v2.begin() + std::ptrdiff_t(headerSize), v2.end());
    return v1;
}

Bytes seededText(std::size_t n, unsigned seed) {
    static const char* words[] = {"Welt ", "Figur ", "Kamera ", "Stück ", "Höhe ", "Netz ", "und ", "der ", "\n"};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < n) text += words[rng() % 9];
    // Cuts to exactly n bytes, possibly in the middle of a two-byte "ü" or "ö"; the codec sees
    // bytes and not characters.
    text.resize(n);
    return base::toBytes(text);
}

// Random bytes hold next to no repeats, which forces the encoder into its stored form.
Bytes seededNoise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

Bytes stream(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A "bvxn" block of `raw` output bytes around an LZVN payload.
Bytes lzvnBlock(std::uint32_t raw, Bytes payload) {
    // The header is 12 bytes: magic, raw size, payload size. `raw` is written as given and not
    // checked against the payload, so a caller can state a wrong size on purpose.
    Bytes b = base::toBytes("bvxn");
    b.resize(12);
    set32(b, 4, raw);
    set32(b, 8, std::uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// The LZVN end opcode is 0x06 followed by seven zeros, and the payload size counts all eight
// bytes.
const Bytes lzvnEnd = {0x06, 0, 0, 0, 0, 0, 0, 0};
const Bytes endBlock = base::toBytes("bvx$");

TEST(Lzfse, PublicStreamsDecodeToTheirDigests) {
    const auto streams = publicStreams();
    ASSERT_EQ(streams.size(), 4u);
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        // The size is read without decoding, so it is checked on its own before the buffer is
        // sized from the fixture.
        EXPECT_EQ(*lzfse::decodedSize(s.stream), s.size);
        auto decoded = decodeAll(s.stream, s.size);
        ASSERT_TRUE(decoded) << decoded.error().describe();
        EXPECT_EQ(decoded->size(), s.size);
        EXPECT_EQ(digestOf(*decoded), s.digest);
    }
}

TEST(Lzfse, PlainHeaderBlockDecodesLikeThePackedOne) {
    const auto large = publicStream("dissect-large-bvx2");
    // Both header kinds describe the same payload, so the published digest must come out again. A
    // mismatch points at the "bvx1" header path or at the repacking.
    const Bytes v1 = repackAsV1(large.stream);
    ASSERT_EQ(std::string(v1.begin(), v1.begin() + 4), "bvx1");
    auto decoded = decodeAll(v1, large.size);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_EQ(digestOf(*decoded), large.digest);
}

TEST(Lzfse, MatchesReachIntoEarlierBlocks) {
    // a raw block, then an LZVN block copying it (sml_d: no literals, M 4, D 4)
    Bytes raw = base::toBytes("bvx-");
    raw.resize(8);
    set32(raw, 4, 4);
    for (char c : std::string("abcd")) raw.push_back(std::uint8_t(c));
    // 0x08 0x04 has L = 0, M = 1 + 3 = 4 and D = 4. The second block has no output of its own to
    // copy from, so the distance must count back into the first block's "abcd".
    const Bytes s = stream({raw, lzvnBlock(4, stream({{0x08, 0x04}, lzvnEnd})), endBlock});
    auto decoded = decodeAll(s, 8);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_EQ(base::toString(*decoded), "abcdabcd");
}

TEST(Lzfse, RoundTripsOurEncoderAtTheBoundaries) {
    // Sizes sit around the encoder's limits: empty, one byte, either side of 8 and of 4096, and
    // past one and two MiB. The seed is the size, so a failure repeats with the same bytes.
    for (const std::size_t n : {0u, 1u, 7u, 8u, 4095u, 4096u, (1u << 20) + 1, 2u << 20}) {
        for (const bool text : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (text ? " text" : " noise"));
            const Bytes in = text ? seededText(n, unsigned(n)) : seededNoise(n, unsigned(n));
            const Bytes z = lzfse::encode(in);
            ASSERT_GE(z.size(), 4u);
            EXPECT_EQ(std::string(z.end() - 4, z.end()), "bvx$");
            const std::string first(z.begin(), z.begin() + 4);
            // Even empty input is expected to start with a stored block. Text of exactly 8 bytes
            // is left open, as either form may be the shorter.
            if (n < 8 || !text) {
                EXPECT_EQ(first, "bvx-");  // tiny or incompressible: stored
            } else if (n >= 4095) {
                EXPECT_EQ(first, "bvxn");
                EXPECT_LT(z.size(), n / 2);
            }
            EXPECT_EQ(*lzfse::decodedSize(z), n);
            auto decoded = decodeAll(z, n);
            ASSERT_TRUE(decoded) << decoded.error().describe();
            EXPECT_TRUE(*decoded == in);
        }
    }
}

TEST(Lzfse, EncoderUsesEveryDistanceForm) {
    // repeats at short, middle and long distances, and runs of the previous distance
    Bytes in;
    // Must be longer than the largest distance below, 65535, which is also the most a two-byte
    // distance can hold.
    const Bytes noise = seededNoise(70000, 7);
    for (const std::size_t d : {3u, 100u, 1500u, 1600u, 9000u, 20000u, 65535u}) {
        const std::size_t start = in.size();
        in.insert(in.end(), noise.begin(), noise.begin() + std::ptrdiff_t(d));
        // Reads bytes this same loop has appended once i reaches d, so the first d bytes repeat
        // with period d. For d = 3 the block is 3 + 14 = 17 bytes. LZVN's short form ends at 1535
        // and its middle form at 16383, hence 1500 beside 1600 and 9000 beside 20000.
        for (std::size_t i = 0; i < 3 * d + 5; ++i) in.push_back(in[start + i]);
    }
    const Bytes z = lzfse::encode(in);
    EXPECT_LT(z.size(), in.size());
    auto decoded = decodeAll(z, in.size());
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_TRUE(*decoded == in);
}

TEST(Lzfse, OutputBeyondTheBufferIsItsOwnKind) {
    const auto basic = publicStream("dissect-basic-bvxn");
    // One byte too little room is the caller's problem and not damage in the stream, so it has a
    // kind of its own that callers can tell apart.
    auto decoded = decodeAll(basic.stream, basic.size - 1);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, LzfseError::Kind::outputFull);
}

// `what` names the case in the trace; `reason` is a part of the message and not the whole text.
struct DamageCase {
    const char* what;
    Bytes stream;
    std::string reason;
};

// Takes the buffer by value, as do the two helpers below, so one intact stream can serve many
// cases.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
}
Bytes with32(Bytes b, std::size_t at, std::uint32_t v) {
    set32(b, at, v);
    return b;
}
Bytes with16(Bytes b, std::size_t at, std::uint16_t v) {
    set16(b, at, v);
    return b;
}

TEST(Lzfse, DamageIsATypedError) {
    const Bytes basic = publicStream("dissect-basic-bvxn").stream;
    const Bytes large = publicStream("dissect-large-bvx2").stream;
    const Bytes v1 = repackAsV1(large);
    const std::uint64_t w0 = le64(large, 8);
    const std::uint32_t literalPayload = std::uint32_t((w0 >> 20) & 0xfffff);
    const std::size_t v2Header = le32(large, 24);
    const std::int32_t literalBits = std::int32_t(w0 >> 60) - 7;
    // A count of -3 leaves the three top bits of the last literal byte unused, and these must be
    // zero. At 0 there are no spare bits, and flipping the top one would alter data instead of
    // leaving a stray bit.
    ASSERT_LT(literalBits, 0) << "the stray-bit case needs a full first word";

    // Five bytes take the four-byte end marker and one payload byte; four bytes take the marker
    // alone. The two cuts must give different reasons.
    Bytes truncated(basic.begin(), basic.end() - 5);
    Bytes noEnd(basic.begin(), basic.end() - 4);
    Bytes trailing = basic;
    trailing.push_back(0);
    Bytes longerPayload = basic;  // one byte more after the end opcode
    set32(longerPayload, 8, le32(basic, 8) + 1);
    longerPayload.insert(longerPayload.end() - 4, 0x00);
    // the literals' last byte carries the first bit word's top bit
    Bytes strayBits = large;
    strayBits[v2Header + literalPayload - 1] ^= 0x80;
    // a d frequency one short: the table is used below its state count
    std::size_t dAt = 50 + 2 * 40;
    while (v1[dAt] == 0 && v1[dAt + 1] == 0) dAt += 2;
    const std::uint16_t dFreq = std::uint16_t(v1[dAt] | v1[dAt + 1] << 8);

    // Limits are tried one step outside: 40000 literals, 10000 matches, bit counts from -7 to 0,
    // 1024 literal states and 256 D states. Offset 258 is 50 + 2 * 104, the first literal
    // frequency. In the LZVN cases 0xe1 is one literal, 0x00 starts a three-byte match and 0x46 is
    // a literal plus a match at the previous distance, which nothing has set yet.
    const DamageCase cases[] = {
        {"unknown magic", withByte(basic, 3, '?'), "unbekannte Blockkennung"},
        {"truncated", truncated, "abgeschnitten"},
        {"no end block", noEnd, "Endkennung fehlt"},
        {"bytes after the end", trailing, "Daten nach dem Ende"},
        {"raw size too large", with32(basic, 4, 301), "Blockgröße stimmt nicht"},
        {"raw size too small", with32(basic, 4, 299), "Block größer als angegeben"},
        {"payload not used up", longerPayload, "nicht aufgebraucht"},
        {"payload lacks its end", stream({lzvnBlock(3, {0xe3, 'a', 'b', 'c'}), endBlock}), "LZVN-Ende fehlt"},
        {"undefined 0x1e", stream({lzvnBlock(3, stream({{0x1e}, lzvnEnd})), endBlock}), "undefiniert"},
        {"undefined 0x70", stream({lzvnBlock(3, stream({{0x70}, lzvnEnd})), endBlock}), "undefiniert"},
        {"undefined 0xd0", stream({lzvnBlock(3, stream({{0xd0}, lzvnEnd})), endBlock}), "undefiniert"},
        {"distance 0", stream({lzvnBlock(4, stream({{0xe1, 'a', 0x00, 0x00}, lzvnEnd})), endBlock}), "Distanz 0"},
        {"previous distance unset", stream({lzvnBlock(4, stream({{0x46, 'a'}, lzvnEnd})), endBlock}), "Distanz 0"},
        {"distance before the start", stream({lzvnBlock(4, stream({{0xe1, 'a', 0x00, 0x05}, lzvnEnd})), endBlock}),
         "vor dem Anfang"},
        {"literals beyond the payload", stream({lzvnBlock(9, {0xe9, 'a'}), endBlock}), "abgeschnitten"},
        {"too many literals", with32(v1, 12, 40001), "zu viele Literale"},
        {"too many matches", with32(v1, 16, 10001), "zu viele Treffer"},
        {"literal bits", with32(v1, 28, 1), "Bitzahl"},
        {"match bits", with32(v1, 40, std::uint32_t(-8)), "Bitzahl"},
        {"literal state", with16(v1, 32, 1024), "Literalzustand"},
        {"d state", with16(v1, 48, 256), "Trefferzustand"},
        {"frequencies above the states", with16(v1, 258, std::uint16_t(v1[258] + 1024)), "Häufigkeitstabelle"},
        {"frequencies below the states", with16(v1, dAt, std::uint16_t(dFreq - 1)), "Häufigkeitstabelle"},
        {"literals beyond those decoded", with32(v1, 12, le32(v1, 12) - 8), "mehr Literale als dekodiert"},
        {"stray high bits", strayBits, "Literalbits"},
        {"frequency codes past the header", with32(large, 24, std::uint32_t(v2Header - 1)), "Häufigkeiten"},
        {"header size below its fields", with32(large, 24, 31), "Kopfgröße"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decodeAll(c.stream, 1 << 16);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, LzfseError::Kind::damaged);
        EXPECT_NE(decoded.error().reason.find(c.reason), std::string::npos) << decoded.error().reason;
        // rfind with position 0 matches at the start alone, so this is a prefix check.
        EXPECT_EQ(decoded.error().describe().rfind("LZFSE-Daten beschädigt: ", 0), 0u);
    }
}

// Seeded mutants of every stream kind: bit flips, truncations and boundary integers written over
// the headers. Each must decode or fail as a value (the sanitizer build checks the reads).
TEST(Lzfse, MutantsDecodeOrFailCleanly) {
    std::vector<Bytes> seeds;
    for (const auto& s : publicStreams()) seeds.push_back(s.stream);
    seeds.push_back(repackAsV1(publicStream("dissect-large-bvx2").stream));
    seeds.push_back(lzfse::encode(seededText(20000, 3)));
    // A fixed seed gives the same 4000 mutants on each run, so a failing one can be found again by
    // its index.
    std::mt19937 rng(40);
    const std::uint32_t boundaries[] = {0, 1, 0x7fffffff, 0x80000000u, 0xffffffffu, 40000, 40001, 10000, 10001, 1u << 20};
    Bytes out(1 << 20);
    int decoded = 0;
    for (int i = 0; i < 4000; ++i) {
        Bytes m = seeds[std::size_t(i) % seeds.size()];
        switch (rng() % 3) {
        case 0:
            // One to four flips. Two may hit the same bit and cancel out, so a mutant can equal
            // its seed and decode.
            for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) m[rng() % m.size()] ^= std::uint8_t(1u << (rng() % 8));
            break;
        case 1:
            m.resize(rng() % m.size());
            break;
        default:
            // Writes at any byte offset, aligned or not. The size test keeps the subtraction from
            // wrapping on very short streams.
            if (m.size() >= 4) set32(m, rng() % (m.size() - 3), boundaries[rng() % std::size(boundaries)]);
        }
        auto size = lzfse::decodedSize(m);
        auto result = lzfse::decode(m, out);
        if (result) {
            ++decoded;
            // One direction only: what decodes must also have a readable size, while a readable
            // size promises nothing about the rest.
            EXPECT_TRUE(size);
        }
    }
    EXPECT_LT(decoded, 4000);  // the mutants reach the damage checks
}

}  // namespace
}  // namespace tessora
