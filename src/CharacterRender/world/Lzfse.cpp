/*
 * Decodes and encodes a stream of compressed blocks closed by an end mark. nextBlock measures a
 * block from its header; decodedSize adds up these headers, while decode also hands each payload
 * to a plain copy, decodeLzvn or decodeFse. All decoders append to one Output, because matches may
 * point back into earlier blocks. encode writes LZVN blocks, or raw ones where LZVN gains nothing,
 * and no FSE blocks. Its hash table of earlier positions likewise lives across blocks.
 */
#include "CharacterRender/world/Lzfse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

// Kept to header-only parts of base, so the fuzz target compiles this file on its own.

namespace tessora::lzfse {
namespace {

using base::ByteView;
using base::Bytes;
using base::unexpected;

constexpr std::uint32_t magicEnd = 0x24787662;   // "bvx$"
constexpr std::uint32_t magicRaw = 0x2d787662;   // "bvx-"
constexpr std::uint32_t magicLzvn = 0x6e787662;  // "bvxn"
constexpr std::uint32_t magicV1 = 0x31787662;    // "bvx1"
constexpr std::uint32_t magicV2 = 0x32787662;    // "bvx2"

constexpr std::size_t v1HeaderSize = 772;  // the plain header struct with its 2 padding bytes
constexpr std::size_t v2FixedSize = 32;    // magic, raw size, three packed words
// Bounds on the counts an FSE header may claim; decodeFse tests them before it sizes a buffer by
// them.
constexpr std::uint32_t maxLiterals = 40000;
constexpr std::uint32_t maxMatches = 10000;
// State counts are powers of two, which the shift arithmetic in buildTable depends on. A symbol
// costs at most log2 of its count in state bits: 10 for literals, 6 for L and M, 8 for D.
constexpr int literalStates = 1024;
constexpr int lStates = 64;
constexpr int mStates = 64;
constexpr int dStates = 256;
constexpr int lSymbols = 20;
constexpr int mSymbols = 20;
constexpr int dSymbols = 64;
constexpr int literalSymbols = 256;
constexpr int symbolCount = lSymbols + mSymbols + dSymbols + literalSymbols;

// A symbol stands for its base value plus that many extra bits from the stream. The ranges join
// without gaps: L symbol 16 covers 16 to 19 with 2 bits and symbol 17 starts at 20. The last one,
// 60 plus 8 bits, reaches 315.
constexpr std::uint8_t lExtraBits[lSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::int32_t lBaseValue[lSymbols] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                               10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
// The longest single match is 312 plus 11 bits, so 2359.
constexpr std::uint8_t mExtraBits[mSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::int32_t mBaseValue[mSymbols] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                               10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
// The largest distance is 229372 plus 15 bits, so 262139. Symbol 0 yields the value 0, which
// decodeFse reads as "same distance as before".
constexpr std::uint8_t dExtraBits[dSymbols] = {
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11,
    12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
constexpr std::int32_t dBaseValue[dSymbols] = {
    0,     1,     2,     3,     4,     6,     8,      10,     12,     16,     20,    24,    28,
    36,    44,    52,    60,    76,    92,    108,    124,    156,    188,    220,   252,   316,
    380,   444,   508,   636,   764,   892,   1020,   1276,   1532,   1788,   2044,  2556,  3068,
    3580,  4092,  5116,  6140,  7164,  8188,  10236,  12284,  14332,  16380,  20476, 24572, 28668,
    32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

LzfseError damage(const char* reason) { return LzfseError::damaged(reason); }

// ---- block headers ---------------------------------------------------------------------------

// One FSE block's header fields, as the plain ("bvx1") struct holds them.
struct FseHeader {
    // Bytes the block decodes to; decodeFse must hit this number exactly.
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    // Payload sizes in bytes. The literal stream comes first and the match stream directly after
    // it.
    std::uint32_t literalPayload = 0;
    std::uint32_t lmdPayload = 0;
    // Between −7 and 0: minus the number of unused high bits in the last byte of the stream, where
    // reading starts.
    std::int32_t literalBits = 0;
    // Start states of the four literal streams; like the three match states they index the
    // decoding tables directly.
    std::uint16_t literalState[4]{};
    std::int32_t lmdBits = 0;
    std::uint16_t lState = 0;
    std::uint16_t mState = 0;
    std::uint16_t dState = 0;
    std::uint16_t freq[symbolCount]{};  // L, M, D, literal frequencies in turn
};

// What decodedSize and decode need to step over a block without looking into its payload.
struct Block {
    std::uint32_t magic = 0;
    std::size_t rawBytes = 0;
    std::size_t headerSize = 0;  // bytes before the payload
    std::size_t size = 0;        // the whole block
};

// The variable-length frequency codes of a "bvx2" header.
int frequencyValue(std::uint32_t bits, int& nbits) {
    // A prefix code read from the low bit up: the low 5 bits are enough to tell a code's length.
    // Lengths 8 and 14 mark the two long forms, whose value is computed below, so their −1 entries
    // are not returned.
    static constexpr std::int8_t lengths[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr std::int8_t values[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                               0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const std::uint32_t b = bits & 31;
    nbits = lengths[b];
    // Four marker bits, then 4 value bits for 8 to 23. The byte 0xA7 has the low bits 00111, so
    // length 8, and gives 8 + 10 = 18.
    if (nbits == 8) return 8 + int((bits >> 4) & 0xf);
    // Four marker bits, then 10 value bits, for 24 to 1047.
    if (nbits == 14) return 24 + int((bits >> 4) & 0x3ff);
    return values[b];
}

base::Expected<bool, LzfseError> readV2Header(const std::uint8_t* p, std::size_t headerSize, FseHeader& h) {
    const std::uint64_t w0 = le64(p + 8), w1 = le64(p + 16), w2 = le64(p + 24);
    auto field = [](std::uint64_t w, int offset, int width) {
        return std::uint32_t((w >> offset) & ((std::uint64_t(1) << width) - 1));
    };
    h.rawBytes = le32(p + 4);
    h.literals = field(w0, 0, 20);
    h.literalPayload = field(w0, 20, 20);
    h.matches = field(w0, 40, 20);
    // Stored with 7 added: the three bits 0 to 7 become −7 to 0.
    h.literalBits = std::int32_t(field(w0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[i] = std::uint16_t(field(w1, 10 * i, 10));
    h.lmdPayload = field(w1, 40, 20);
    h.lmdBits = std::int32_t(field(w1, 60, 3)) - 7;
    // The low 32 bits of this word are the header size, which nextBlock has already read.
    h.lState = std::uint16_t(field(w2, 32, 10));
    h.mState = std::uint16_t(field(w2, 42, 10));
    h.dState = std::uint16_t(field(w2, 52, 10));
    if (headerSize == v2FixedSize) return true;  // no codes: every frequency is zero

    const std::uint8_t* src = p + v2FixedSize;
    const std::uint8_t* end = p + headerSize;
    std::uint32_t accum = 0;
    int accumBits = 0;
    for (int i = 0; i < symbolCount; ++i) {
        // While bytes remain this leaves at least 25 bits in the accumulator, more than the
        // longest code of 14.
        while (src < end && accumBits + 8 <= 32) {
            accum |= std::uint32_t(*src++) << accumBits;
            accumBits += 8;
        }
        int nbits = 0;
        h.freq[i] = std::uint16_t(frequencyValue(accum, nbits));
        // Bits past the end were read as zeros, so a code may only count if it is no longer than
        // the bits really there.
        if (nbits > accumBits) return unexpected(damage("Häufigkeiten abgeschnitten"));
        accum >>= nbits;
        accumBits -= nbits;
    }
    // Up to 7 bits of padding may be left over; a whole unread byte means the header size and the
    // codes disagree.
    if (accumBits >= 8 || src != end) return unexpected(damage("Häufigkeiten passen nicht zum Kopf"));
    return true;
}

// Fixed offsets of the plain struct; the word at offset 8 is not read. The 360 frequencies take
// bytes 50 to 769, and 2 bytes of padding make up the 772.
void readV1Header(const std::uint8_t* p, FseHeader& h) {
    h.rawBytes = le32(p + 4);
    h.literals = le32(p + 12);
    h.matches = le32(p + 16);
    h.literalPayload = le32(p + 20);
    h.lmdPayload = le32(p + 24);
    h.literalBits = std::int32_t(le32(p + 28));
    for (int i = 0; i < 4; ++i) h.literalState[i] = le16(p + 32 + 2 * i);
    h.lmdBits = std::int32_t(le32(p + 40));
    h.lState = le16(p + 44);
    h.mState = le16(p + 46);
    h.dState = le16(p + 48);
    for (int i = 0; i < symbolCount; ++i) h.freq[i] = le16(p + 50 + 2 * i);
}

// Where the block at `pos` ends and how much it decodes to, from its header alone.
base::Expected<Block, LzfseError> nextBlock(ByteView in, std::size_t pos) {
    // Needs pos ≤ in.size(), or the subtraction wraps. Callers start at 0 and advance by a block
    // size that was checked against `left`, so this holds.
    const std::size_t left = in.size() - pos;
    if (left < 4) return unexpected(damage(left == 0 ? "Endkennung fehlt" : "abgeschnitten"));
    const std::uint8_t* p = in.data() + pos;
    Block b;
    b.magic = le32(p);
    switch (b.magic) {
    case magicEnd:
        b.size = 4;
        return b;
    case magicRaw:
        if (left < 8) return unexpected(damage("abgeschnitten"));
        // Taken from the header unchecked against any output; decode compares it with the space
        // left before a decoder runs.
        b.rawBytes = le32(p + 4);
        b.headerSize = 8;
        b.size = 8 + b.rawBytes;
        break;
    case magicLzvn:
        if (left < 12) return unexpected(damage("abgeschnitten"));
        b.rawBytes = le32(p + 4);
        b.headerSize = 12;
        b.size = 12 + std::size_t(le32(p + 8));
        break;
    case magicV1:
        if (left < v1HeaderSize) return unexpected(damage("abgeschnitten"));
        b.rawBytes = le32(p + 4);
        b.headerSize = v1HeaderSize;
        // The sizes at offsets 20 and 24 are the literal and the match payload, as in
        // readV1Header.
        b.size = v1HeaderSize + std::size_t(le32(p + 20)) + le32(p + 24);
        break;
    case magicV2: {
        if (left < v2FixedSize) return unexpected(damage("abgeschnitten"));
        b.rawBytes = le32(p + 4);
        const std::uint64_t w0 = le64(p + 8), w1 = le64(p + 16), w2 = le64(p + 24);
        b.headerSize = std::uint32_t(w2);
        // A smaller size would put the payload inside the fixed fields and the end of the codes
        // before their start.
        if (b.headerSize < v2FixedSize) return unexpected(damage("Kopfgröße"));
        // The same bit fields that readV2Header takes as literalPayload and lmdPayload.
        b.size = b.headerSize + ((w0 >> 20) & 0xfffff) + ((w1 >> 40) & 0xfffff);
        break;
    }
    default:
        return unexpected(damage("unbekannte Blockkennung"));
    }
    // From here on the whole block lies inside the input, which is why the decoders get bare
    // pointers to the payload.
    if (b.size > left) return unexpected(damage("abgeschnitten"));
    return b;
}

// ---- FSE -------------------------------------------------------------------------------------

// Reads bits backwards from the end of a payload; the 8 bytes before it read as zeros.
class BackwardBits {
public:
    BackwardBits(const std::uint8_t* data, std::size_t size) : m_data(data), m_pos(std::ptrdiff_t(size)) {}

    // Loads the last 7 bytes when no bits are unused, otherwise 8. With bits = −3 that is 64 − 3 =
    // 61 valid bits. A byte count fixed at 8 would give 64 bits for 0, and a shift by 64 is
    // undefined.
    bool init(std::int32_t bits) {
        const int width = bits != 0 ? 8 : 7;
        if (!take(width)) return false;
        m_bits = bits + (bits != 0 ? 64 : 56);
        // the encoder clears the first word's unused high bits
        return m_bits >= 56 && m_bits < 64 && (m_accum >> m_bits) == 0;
    }
    bool refill() {
        // As many whole bytes as fit while staying below 64 bits. With 40 bits left, 23 rounds
        // down to 16, so 2 bytes bring it to 56. After a refill there are 56 to 63 bits.
        const int n = (63 - m_bits) & ~7;
        const std::uint64_t old = m_accum;
        if (n == 0) return true;
        if (!take(n / 8)) return false;
        // Bytes further back in the payload go below the bits still waiting, so these keep their
        // turn.
        m_accum = (old << n) | m_accum;
        m_bits += n;
        return true;
    }
    // Needs n ≤ m_bits, which the callers ensure through refill and the limited code lengths.
    // Pulling 0 bits gives 0, since nothing is set above m_bits.
    std::uint64_t pull(int n) {
        m_bits -= n;
        const std::uint64_t result = m_accum >> m_bits;
        m_accum &= (std::uint64_t(1) << m_bits) - 1;
        return result;
    }

private:
    // Loads the `count` bytes before the position, little-endian, into the accumulator.
    bool take(int count) {
        const std::ptrdiff_t from = m_pos - count;
        // Reading may run up to 8 bytes past the front, because a refill loads ahead of what is
        // really used; anything beyond that is a truncated stream.
        if (from < -8) return false;
        std::uint64_t v = 0;
        if (from >= 0) {
            // On a little-endian host the bytes land at the low end of v, the same value the loop
            // below assembles for a position before the start.
            std::memcpy(&v, m_data + from, std::size_t(count));
        } else {
            for (int i = 0; i < count; ++i) {
                const std::ptrdiff_t at = from + i;
                if (at >= 0) v |= std::uint64_t(m_data[at]) << (8 * i);
            }
        }
        m_accum = v;
        m_pos = from;
        return true;
    }

    const std::uint8_t* m_data;
    std::ptrdiff_t m_pos;
    std::uint64_t m_accum = 0;
    int m_bits = 0;
};

// One decoding state: the symbol it emits, and how to find the next state, as delta plus `bits`
// bits from the stream.
struct LiteralEntry {
    std::uint8_t bits = 0;
    std::uint8_t symbol = 0;
    std::int16_t delta = 0;
};

// Like LiteralEntry, but the state bits and the value's extra bits are pulled together: totalBits
// counts both, valueBits only the extra ones.
struct ValueEntry {
    std::uint8_t totalBits = 0;
    std::uint8_t valueBits = 0;
    std::int16_t delta = 0;
    std::int32_t base = 0;
};

// Fills the state table of one stream. Returns the sum of its frequencies, or -1 when it is
// above the state count.
template <class Entry, class Fill>
int buildTable(int states, const std::uint16_t* freq, int symbols, Entry* table, Fill fill) {
    // Each symbol gets as many consecutive states as its frequency, and the next-state ranges of
    // those entries cover 0 to states − 1 once. That keeps every state reached by decoding inside
    // the table, provided the start state is.
    const int statesClz = __builtin_clz(unsigned(states));
    int sum = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        // Tested before the entries are written, so the table is not overrun.
        if (f > states - sum) return -1;
        // With 64 states and f = 5, k is 29 − 25 = 4 and j0 is 128 / 16 − 5 = 3. Entries 0 to 2
        // read 4 bits and lead to 16…31, 32…47 and 48…63; entries 3 and 4 read 3 bits and lead to
        // 0…7 and 8…15.
        const int k = __builtin_clz(unsigned(f)) - statesClz;
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j) {
            Entry& e = table[sum + j];
            // k is at least 1 here: k = 0 needs f = states, and then j0 equals f and the first
            // branch takes every entry.
            if (j < j0) fill(e, s, k, std::int16_t(((f + j) << k) - states));
            else fill(e, s, k - 1, std::int16_t((j - j0) << (k - 1)));
        }
        sum += f;
    }
    // Cleared entries would emit symbol 0 without reading anything; decodeFse refuses a table with
    // such a gap as soon as it has something to decode.
    for (int i = sum; i < states; ++i) table[i] = Entry{};
    return sum;
}

int buildValueTable(int states, const std::uint16_t* freq, int symbols, const std::uint8_t* extraBits,
                    const std::int32_t* base, ValueEntry* table) {
    return buildTable(states, freq, symbols, table, [&](ValueEntry& e, int s, int k, std::int16_t delta) {
        e.valueBits = extraBits[s];
        e.totalBits = std::uint8_t(k + extraBits[s]);
        e.delta = delta;
        e.base = base[s];
    });
}

// The pulled bits hold the state part above the extra bits. For an L entry with base 16, 2 extra
// bits and 3 state bits, 10110 splits into 101, which moves the state to delta + 5, and 10, which
// gives 16 + 2 = 18.
std::int32_t decodeValue(std::uint16_t& state, const ValueEntry* table, BackwardBits& in) {
    const ValueEntry& e = table[state];
    const std::uint64_t bits = in.pull(e.totalBits);
    state = std::uint16_t(e.delta + std::int32_t(bits >> e.valueBits));
    return e.base + std::int32_t(bits & ((std::uint64_t(1) << e.valueBits) - 1));
}

// Output so far: the whole stream's, as matches may reach into earlier blocks.
struct Output {
    std::span<std::uint8_t> out;
    std::size_t size = 0;

    // Requires a distance from 1 to `size` and room for `length` bytes; both decoders test this
    // before calling.
    void copyMatch(std::size_t distance, std::size_t length) {
        if (length == 0) return;
        std::uint8_t* dst = out.data() + size;
        const std::uint8_t* src = dst - distance;
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else {
            // The ranges overlap, so bytes just written are read again and the pattern repeats:
            // after "ab", distance 2 and length 5 append "ababa". memcpy is undefined for
            // overlapping ranges.
            for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
        }
        size += length;
    }
};

// Works in two passes: all literals are decoded into a buffer first, then each triple copies L of
// them to the output, followed by M bytes from distance D. Bytes already written stay in the
// output when a later step fails.
base::Expected<bool, LzfseError> decodeFse(const FseHeader& h, const std::uint8_t* payload, Output& o) {
    if (h.literals > maxLiterals) return unexpected(damage("zu viele Literale"));
    if (h.matches > maxMatches) return unexpected(damage("zu viele Treffer"));
    // init relies on this range for its 56 to 63 valid bits.
    if (h.literalBits < -7 || h.literalBits > 0 || h.lmdBits < -7 || h.lmdBits > 0)
        return unexpected(damage("Bitzahl"));
    // The start states come straight from the header and are table indexes, so they are bounded
    // before the first lookup.
    for (auto s : h.literalState)
        if (s >= literalStates) return unexpected(damage("Literalzustand"));
    if (h.lState >= lStates || h.mState >= mStates || h.dState >= dStates)
        return unexpected(damage("Trefferzustand"));

    const std::uint16_t* lFreq = h.freq;
    // The four frequency lists lie behind one another in `freq`, in the order the headers store
    // them.
    const std::uint16_t* mFreq = lFreq + lSymbols;
    const std::uint16_t* dFreq = mFreq + mSymbols;
    const std::uint16_t* literalFreq = dFreq + dSymbols;

    std::vector<LiteralEntry> literalTable(literalStates);
    const int literalSum = buildTable(literalStates, literalFreq, literalSymbols, literalTable.data(),
                                      [](LiteralEntry& e, int s, int k, std::int16_t delta) {
                                          e.bits = std::uint8_t(k);
                                          e.symbol = std::uint8_t(s);
                                          e.delta = delta;
                                      });
    std::array<ValueEntry, lStates> lTable;
    std::array<ValueEntry, mStates> mTable;
    std::array<ValueEntry, dStates> dTable;
    const int lSum = buildValueTable(lStates, lFreq, lSymbols, lExtraBits, lBaseValue, lTable.data());
    const int mSum = buildValueTable(mStates, mFreq, mSymbols, mExtraBits, mBaseValue, mTable.data());
    const int dSum = buildValueTable(dStates, dFreq, dSymbols, dExtraBits, dBaseValue, dTable.data());
    if (literalSum < 0 || lSum < 0 || mSum < 0 || dSum < 0) return unexpected(damage("Häufigkeitstabelle"));

    // Literals, four interleaved streams read backwards from the end of their payload.
    const std::uint32_t literalCount = (h.literals + 3) & ~3u;
    // Sized by the count rounded up to a multiple of 4, since each round below writes one byte per
    // stream: 10 literals need 12 places.
    std::vector<std::uint8_t> literals(literalCount);
    if (literalCount > 0) {
        // Only checked when there are literals, so a block without any may leave all literal
        // frequencies at zero.
        if (literalSum != literalStates) return unexpected(damage("Häufigkeitstabelle"));
        BackwardBits in(payload, h.literalPayload);
        if (!in.init(h.literalBits)) return unexpected(damage("Literalbits"));
        std::uint16_t state[4] = {h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
        for (std::uint32_t i = 0; i < literalCount; i += 4) {
            // One refill serves all four streams: they pull at most 4 × 10 = 40 bits, and 56 are
            // there.
            if (!in.refill()) return unexpected(damage("Literale abgeschnitten"));
            // The streams share one bit reader, so their order within a round is part of the
            // format.
            for (int k = 0; k < 4; ++k) {
                const LiteralEntry& e = literalTable[state[k]];
                literals[i + k] = e.symbol;
                state[k] = std::uint16_t(e.delta + std::int32_t(in.pull(e.bits)));
            }
        }
    }

    // Then the (L, M, D) triples.
    const std::size_t blockStart = o.size;
    std::size_t literalPos = 0;
    if (h.matches > 0) {
        // As with the literals, a full table matters only if there are triples to decode.
        if (lSum != lStates || mSum != mStates || dSum != dStates)
            return unexpected(damage("Häufigkeitstabelle"));
        BackwardBits in(payload + h.literalPayload, h.lmdPayload);
        if (!in.init(h.lmdBits)) return unexpected(damage("Trefferbits"));
        std::uint16_t l = h.lState, m = h.mState, d = h.dState;
        std::int64_t distance = -1;  // none yet in this block
        for (std::uint32_t i = 0; i < h.matches; ++i) {
            // One refill covers a whole triple: at most 6 + 8 bits for L, 6 + 11 for M and 8 + 15
            // for D, together 54 of at least 56.
            if (!in.refill()) return unexpected(damage("Treffer abgeschnitten"));
            const std::size_t lValue = std::size_t(decodeValue(l, lTable.data(), in));
            const std::size_t mValue = std::size_t(decodeValue(m, mTable.data(), in));
            const std::int32_t dValue = decodeValue(d, dTable.data(), in);
            // A value of 0 keeps the distance of the triple before.
            if (dValue != 0) distance = dValue;
            // literalPos never passes literalCount, so the subtraction cannot wrap.
            if (lValue > literalCount - literalPos) return unexpected(damage("mehr Literale als dekodiert"));
            // Both lengths are tested before either copy. As decode has already found room for
            // rawBytes, this also keeps the writes inside the output.
            if (lValue + mValue > h.rawBytes - (o.size - blockStart))
                return unexpected(damage("Block größer als angegeben"));
            if (lValue > 0) std::memcpy(o.out.data() + o.size, literals.data() + literalPos, lValue);
            literalPos += lValue;
            o.size += lValue;
            if (distance < 0) return unexpected(damage("Distanz fehlt"));
            // Compared after the literals were added, because a match may start within them.
            if (std::size_t(distance) > o.size) return unexpected(damage("Distanz vor dem Anfang"));
            o.copyMatch(std::size_t(distance), mValue);
        }
    }
    // No literals are written outside a triple, so a block without matches passes only if it
    // claims 0 raw bytes.
    if (o.size - blockStart != h.rawBytes) return unexpected(damage("Blockgröße stimmt nicht"));
    return true;
}

// ---- LZVN ------------------------------------------------------------------------------------

enum class Op : std::uint8_t { smlD, medD, lrgD, preD, smlL, lrgL, smlM, lrgM, eos, nop, udef };

// The order of the tests matters: the exact codes and ranges come before the low three bits. 0x06
// would otherwise count as preD, and 0xa6 as well although it belongs to medD.
constexpr Op opKind(std::uint8_t op) {
    if (op == 0x06) return Op::eos;
    if (op == 0x0e || op == 0x16) return Op::nop;
    if (op == 0x1e || op == 0x26 || op == 0x2e || op == 0x36 || op == 0x3e) return Op::udef;
    if ((op >= 0x70 && op <= 0x7f) || (op >= 0xd0 && op <= 0xdf)) return Op::udef;
    if (op >= 0xa0 && op <= 0xbf) return Op::medD;
    if (op == 0xe0) return Op::lrgL;
    if (op > 0xe0 && op <= 0xef) return Op::smlL;
    if (op == 0xf0) return Op::lrgM;
    if (op > 0xf0) return Op::smlM;
    if ((op & 7) == 6) return Op::preD;
    if ((op & 7) == 7) return Op::lrgD;
    return Op::smlD;
}

// Built at compile time and used by decodeLzvn and LzvnWriter alike, so both agree on what an
// opcode means.
constexpr std::array<Op, 256> opTable = [] {
    std::array<Op, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = opKind(std::uint8_t(i));
    return t;
}();

// Runs opcodes until the end mark. Each one yields a literal count, a match length and a distance;
// the literals follow the opcode bytes and are copied first, then the match. The caller has to
// have checked that rawBytes fit into the output.
base::Expected<bool, LzfseError> decodeLzvn(const std::uint8_t* p, std::size_t size, std::size_t rawBytes,
                                            Output& o) {
    const std::size_t blockEnd = o.size + rawBytes;
    std::size_t pos = 0;
    // 0 means no match has been seen yet, so an opcode that reuses the distance too early is
    // refused as distance 0.
    std::size_t previous = 0;
    for (;;) {
        if (pos >= size) return unexpected(damage("LZVN-Ende fehlt"));
        const std::uint8_t op = p[pos];
        const Op kind = opTable[op];
        // The defaults suit a one-byte opcode that keeps the last distance; preD, smlM and lrgM
        // leave `distance` as it is.
        std::size_t length = 1, literals = 0, match = 0, distance = previous;
        auto need = [&](std::size_t n) { return size - pos >= n; };
        switch (kind) {
        case Op::eos:
            // The end mark is its opcode plus 7 more bytes. It must close the payload exactly, and
            // the output must have reached the promised size.
            if (!need(8)) return unexpected(damage("LZVN abgeschnitten"));
            if (pos + 8 != size) return unexpected(damage("LZVN-Daten nicht aufgebraucht"));
            if (o.size != blockEnd) return unexpected(damage("Blockgröße stimmt nicht"));
            return true;
        case Op::nop:
            ++pos;
            continue;
        case Op::udef:
            return unexpected(damage("undefinierter LZVN-Befehl"));
        case Op::smlD:
            if (!need(2)) return unexpected(damage("LZVN abgeschnitten"));
            length = 2;
            // Two bits of literals, three of match length, three high distance bits, then the low
            // byte. 0x49 0x10 gives 1 literal, a match of 1 + 3 = 4 and distance 256 + 16 = 272.
            literals = op >> 6;
            match = ((op >> 3) & 7) + 3;
            distance = std::size_t(op & 7) << 8 | p[pos + 1];
            break;
        case Op::medD:
            if (!need(3)) return unexpected(damage("LZVN abgeschnitten"));
            length = 3;
            // Five length bits are split over two bytes, and 14 distance bits over the rest. 0xAD
            // 0x06 0x10 gives 1 literal, a match of (5 · 4 + 2) + 3 = 25 and distance 1 + 16 · 64
            // = 1025.
            literals = (op >> 3) & 3;
            match = ((std::size_t(op & 7) << 2) | (p[pos + 1] & 3)) + 3;
            distance = std::size_t(p[pos + 1] >> 2) | std::size_t(p[pos + 2]) << 6;
            break;
        case Op::lrgD:
            if (!need(3)) return unexpected(damage("LZVN abgeschnitten"));
            length = 3;
            literals = op >> 6;
            match = ((op >> 3) & 7) + 3;
            distance = std::size_t(p[pos + 1]) | std::size_t(p[pos + 2]) << 8;
            break;
        case Op::preD:
            literals = op >> 6;
            match = ((op >> 3) & 7) + 3;
            break;
        case Op::smlL:
            literals = op & 15;
            break;
        case Op::lrgL:
            if (!need(2)) return unexpected(damage("LZVN abgeschnitten"));
            length = 2;
            // One byte on top of 16: 16 to 271 literals. Shorter runs use smlL.
            literals = std::size_t(p[pos + 1]) + 16;
            break;
        case Op::smlM:
            match = op & 15;
            break;
        case Op::lrgM:
            if (!need(2)) return unexpected(damage("LZVN abgeschnitten"));
            length = 2;
            match = std::size_t(p[pos + 1]) + 16;
            break;
        }
        // Step over the opcode first: its literals start right behind it, and `need` counts from
        // pos.
        pos += length;
        if (literals > 0) {
            if (!need(literals)) return unexpected(damage("LZVN abgeschnitten"));
            // o.size never passes blockEnd, so the difference is the room left in this block.
            if (literals > blockEnd - o.size) return unexpected(damage("Block größer als angegeben"));
            std::memcpy(o.out.data() + o.size, p + pos, literals);
            o.size += literals;
            pos += literals;
        }
        if (match > 0) {
            if (distance == 0) return unexpected(damage("Distanz 0"));
            // Tested against the whole output, not the block, so a match may reach into earlier
            // blocks.
            if (distance > o.size) return unexpected(damage("Distanz vor dem Anfang"));
            if (match > blockEnd - o.size) return unexpected(damage("Block größer als angegeben"));
            o.copyMatch(distance, match);
            // Set only after a match, so literal-only opcodes leave the remembered distance alone.
            previous = distance;
        }
    }
}

// ---- encoder ---------------------------------------------------------------------------------

constexpr std::size_t encodeBlockSize = std::size_t(1) << 20;
// The largest distance the two bytes of an lrgD opcode can carry.
constexpr std::size_t maxDistance = 65535;
constexpr int hashBits = 14;

void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void putRawBlock(Bytes& out, ByteView bytes) {
    put32(out, magicRaw);
    put32(out, std::uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Host byte order is enough here, since the value is only hashed and compared with others loaded
// the same way.
std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The unsigned product wraps, and its top 14 bits become the slot, 0 to 16383.
std::uint32_t hashOf(std::uint32_t v) { return (v * 2654435761u) >> (32 - hashBits); }

// Turns literals and matches into opcodes. m_previous has to follow `previous` in decodeLzvn step
// by step, because the opcodes without a distance rely on it; use one writer per payload, and call
// end last.
class LzvnWriter {
public:
    explicit LzvnWriter(Bytes& out) : m_out(out) {}

    // Literal-only opcodes, at most 271 bytes each.
    void literals(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            // 271 is 255 + 16, the most one length byte can express. 300 literals become runs of
            // 271 and 29.
            const std::size_t chunk = std::min<std::size_t>(n, 271);
            if (chunk >= 16) {
                m_out.push_back(0xe0);
                m_out.push_back(std::uint8_t(chunk - 16));
            } else {
                m_out.push_back(std::uint8_t(0xe0 | chunk));
            }
            m_out.insert(m_out.end(), p, p + chunk);
            p += chunk;
            n -= chunk;
        }
    }

    // `n` pending literals, then `match` bytes at `distance` (1 … 65535).
    void match(const std::uint8_t* lit, std::size_t n, std::size_t distance, std::size_t match) {
        // Opcodes carrying a distance take up to 3 literals along.
        if (n > 3) {
            // Literals beyond 3 go out on their own first. 273 leave 2 for the match opcode after
            // a run of 271; any count from 4 to 271 leaves none.
            std::size_t ahead = n;
            while (ahead > 3) {
                const std::size_t chunk = std::min<std::size_t>(ahead, 271);
                literals(lit, chunk);
                lit += chunk;
                ahead -= chunk;
            }
            n = ahead;
        }
        const auto l = std::uint8_t(n);
        std::size_t taken = 0;
        // A preD opcode without literals is not needed, as match-only opcodes already reuse the
        // distance. The first match cannot get here, since m_previous starts at 0.
        if (distance == m_previous && l == 0) {
            taken = 0;  // all of it goes in match-only opcodes below
        } else if (distance == m_previous) {
            taken = firstFitting(match, 10, [&](std::size_t m) {
                const auto op = std::uint8_t(l << 6 | (m - 3) << 3 | 6);
                // Some combinations collide with other opcodes and are turned down: 3 literals and
                // length 5 would give 0xd6, which is undefined, so length 4 is used and the rest
                // follows below.
                return opTable[op] == Op::preD ? std::optional<std::uint8_t>(op) : std::nullopt;
            });
        } else if (distance < 1536) {
            taken = firstFitting(match, 10, [&](std::size_t m) {
                const auto op = std::uint8_t(l << 6 | (m - 3) << 3 | distance >> 8);
                return opTable[op] == Op::smlD ? std::optional<std::uint8_t>(op) : std::nullopt;
            });
            // Follows the opcode that firstFitting has just written, so the two calls must stay in
            // this order.
            m_out.push_back(std::uint8_t(distance & 0xff));
        } else if (distance < 16384) {
            // Five length bits allow 3 to 34, and 14 distance bits allow up to 16383.
            taken = std::min<std::size_t>(match, 34);
            m_out.push_back(std::uint8_t(0xa0 | l << 3 | (taken - 3) >> 2));
            m_out.push_back(std::uint8_t(((taken - 3) & 3) | (distance & 63) << 2));
            m_out.push_back(std::uint8_t(distance >> 6));
        } else {
            taken = firstFitting(match, 10, [&](std::size_t m) {
                const auto op = std::uint8_t(l << 6 | (m - 3) << 3 | 7);
                return opTable[op] == Op::lrgD ? std::optional<std::uint8_t>(op) : std::nullopt;
            });
            m_out.push_back(std::uint8_t(distance & 0xff));
            m_out.push_back(std::uint8_t(distance >> 8));
        }
        // The decoder looks for the literals behind the complete opcode, distance bytes included.
        m_out.insert(m_out.end(), lit, lit + n);
        m_previous = distance;
        // What the first opcode could not hold goes into match-only opcodes at the same distance.
        // A match of 50 at a new distance of 100 without literals takes 10 first, then 40 as 0xf0
        // and 24.
        for (std::size_t rest = match - taken; rest > 0;) {
            const std::size_t chunk = std::min<std::size_t>(rest, 271);
            if (chunk >= 16) {
                m_out.push_back(0xf0);
                m_out.push_back(std::uint8_t(chunk - 16));
            } else {
                m_out.push_back(std::uint8_t(0xf0 | chunk));
            }
            rest -= chunk;
        }
    }

    void end() {
        m_out.push_back(0x06);
        m_out.insert(m_out.end(), 7, 0);
    }

private:
    // Writes the longest first opcode (match length 3 … limit) that `make` accepts; length 3 fits
    // for every literal count.
    template <class Make>
    std::size_t firstFitting(std::size_t match, std::size_t limit, Make make) {
        // Tries long to short, so the first hit saves the most. Needs match ≥ 3; lzvnPayload
        // passes at least 4.
        for (std::size_t m = std::min(match, limit); m >= 3; --m) {
            if (auto op = make(m)) {
                m_out.push_back(*op);
                return m;
            }
        }
        return 0;  // unreachable: m = 3 always fits
    }

    Bytes& m_out;
    std::size_t m_previous = 0;
};

// One LZVN payload for in[start, start + n), matching into all input before it.
Bytes lzvnPayload(ByteView in, std::size_t start, std::size_t n, std::vector<std::int64_t>& table) {
    // Greedy search: `table` maps a hash of 4 bytes to the last position in `in` where it was
    // seen, and the first candidate that matches is taken. Positions count from the start of the
    // whole input and stay in the table for the next block.
    Bytes payload;
    payload.reserve(n / 2 + 16);
    LzvnWriter writer(payload);
    const std::uint8_t* data = in.data();
    const std::size_t end = start + n;
    std::size_t pos = start;
    // Start of the bytes not yet written; everything from here to pos goes out as literals with
    // the next match.
    std::size_t pending = start;
    // A match needs 4 bytes inside this block, so the last 3 positions are not looked up.
    while (pos + 4 <= end) {
        const std::uint32_t v = load32(data + pos);
        std::int64_t& slot = table[hashOf(v)];
        // Read before the slot is overwritten, or each position would find itself.
        const std::int64_t candidate = slot;
        slot = std::int64_t(pos);
        // Different values can share a slot, so the 4 bytes are compared as well. The test for −1
        // comes first, because the later ones use the candidate as an index.
        if (candidate < 0 || pos - std::size_t(candidate) > maxDistance || load32(data + candidate) != v) {
            ++pos;
            continue;
        }
        // Grown only up to the block's end, since the block must decode to exactly n bytes. The
        // source may run into the bytes being matched, which copyMatch repeats.
        std::size_t length = 4;
        while (pos + length < end && data[std::size_t(candidate) + length] == data[pos + length]) ++length;
        writer.match(data + pending, pos - pending, pos - std::size_t(candidate), length);
        // Positions inside the match are entered too, so later data can refer to them.
        for (std::size_t q = pos + 1; q < pos + length && q + 4 <= end; ++q)
            table[hashOf(load32(data + q))] = std::int64_t(q);
        pos += length;
        pending = pos;
    }
    writer.literals(data + pending, end - pending);
    writer.end();
    return payload;
}

}  // namespace

// Trusting headers alone, it returns the size they claim; a damaged payload shows up only in
// decode. Each block is at least 4 bytes long, so the loop moves on.
base::Expected<std::size_t, LzfseError> decodedSize(ByteView in) {
    std::size_t pos = 0, total = 0;
    for (;;) {
        auto block = nextBlock(in, pos);
        if (!block) return unexpected(block.error());
        pos += block->size;
        if (block->magic == magicEnd) {
            if (pos != in.size()) return unexpected(damage("Daten nach dem Ende"));
            return total;
        }
        if (__builtin_add_overflow(total, block->rawBytes, &total)) return unexpected(damage("zu groß"));
    }
}

// Returns the number of bytes written. On failure the front of `out` may already hold decoded
// data.
base::Expected<std::size_t, LzfseError> decode(ByteView in, std::span<std::uint8_t> out) {
    Output o{out};
    std::size_t pos = 0;
    for (;;) {
        auto block = nextBlock(in, pos);
        if (!block) return unexpected(block.error());
        const std::uint8_t* p = in.data() + pos;
        pos += block->size;
        if (block->magic == magicEnd) {
            if (pos != in.size()) return unexpected(damage("Daten nach dem Ende"));
            return o.size;
        }
        // Tested before any decoder runs, which therefore need no check of their own against the
        // end of `out`. Too little room is reported apart from damaged input.
        if (block->rawBytes > out.size() - o.size) return unexpected(LzfseError::outputFull());
        switch (block->magic) {
        case magicRaw:
            // Skipped for an empty block, as memcpy must not get a null pointer even for 0 bytes.
            if (block->rawBytes > 0) std::memcpy(out.data() + o.size, p + 8, block->rawBytes);
            o.size += block->rawBytes;
            break;
        case magicLzvn: {
            auto done = decodeLzvn(p + 12, block->size - 12, block->rawBytes, o);
            if (!done) return unexpected(done.error());
            break;
        }
        case magicV1:
        case magicV2: {
            // Fresh for each block: readV2Header leaves the frequencies alone when the header
            // carries no codes, and they must then be zero.
            FseHeader h;
            if (block->magic == magicV1) {
                readV1Header(p, h);
            } else {
                auto read = readV2Header(p, block->headerSize, h);
                if (!read) return unexpected(read.error());
            }
            auto done = decodeFse(h, p + block->headerSize, o);
            if (!done) return unexpected(done.error());
            break;
        }
        }
    }
}

Bytes encode(ByteView in) {
    Bytes out;
    // Too short to gain: an LZVN block needs a 12-byte header and an 8-byte end mark. Empty input
    // becomes an empty raw block and the stream's end mark, 12 bytes in all.
    if (in.size() < 8) {
        putRawBlock(out, in);
        put32(out, magicEnd);
        return out;
    }
    out.reserve(in.size() / 2 + 64);
    // One table for all blocks, with −1 for a slot not used yet.
    std::vector<std::int64_t> table(std::size_t(1) << hashBits, -1);
    for (std::size_t start = 0; start < in.size(); start += encodeBlockSize) {
        const std::size_t n = std::min(encodeBlockSize, in.size() - start);
        Bytes payload = lzvnPayload(in, start, n, table);
        // Compares whole blocks with their headers, 12 bytes for LZVN and 8 for raw; a tie goes to
        // raw. The positions this block left in the table stay valid, because it decodes to the
        // same bytes either way.
        if (12 + payload.size() >= 8 + n) {
            putRawBlock(out, in.subspan(start, n));
            continue;
        }
        put32(out, magicLzvn);
        put32(out, std::uint32_t(n));
        put32(out, std::uint32_t(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    put32(out, magicEnd);
    return out;
}

}  // namespace tessora::lzfse
