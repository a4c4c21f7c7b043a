/*
 * Checks SHA-256, SHA-512 and HKDF-SHA-256 against published examples, and the life of the
 * streaming hashers. The one-shot functions and the hashers must agree on the same known values. A
 * hasher collects input through update() and gives its digest in finish(), which also readies it
 * for the next message. Results come wrapped with a CryptoError, so hexOf and the asserts look at
 * success before they read the bytes.
 */
#include "base/Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/Hex.h"

namespace tessora::base {
namespace {

using test::unhex;

// Accepts the result of either digest size. A failed result is reported here and replaced by a
// text that is no hex digest, so the caller's comparison fails too and nothing reads a missing
// value.
std::string hexOf(const auto& digest) {
    EXPECT_TRUE(digest.hasValue());
    return digest ? toHex(*digest) : std::string("<failed>");
}

// 448 bits are 56 bytes. SHA-256 adds at least one padding byte and an 8-byte length, which makes
// 65 and so needs a second 64-byte block.
constexpr std::string_view twoBlock448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for SHA-512: 896 bits are 112 bytes, and one padding byte plus a 16-byte length
// makes 129, one more than a block.
constexpr std::string_view twoBlock896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
    "lmnopqrsmnopqrstnopqrstu";

// Later tests pick rows of this table by index: 0 is "abc" and 3 is the empty message. Add new
// rows at the end.
struct KnownDigest {
    std::string_view message;
    std::string_view sha256;
    std::string_view sha512;
};

// The FIPS 180-4 examples.
const KnownDigest knownDigests[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {twoBlock448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
     "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {twoBlock896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
};

TEST(DigestTest, MatchesKnownDigests) {
    for (const auto& known : knownDigests) {
        SCOPED_TRACE(std::string(known.message));
        EXPECT_EQ(hexOf(sha256(asBytes(known.message))), known.sha256);
        EXPECT_EQ(hexOf(sha512(asBytes(known.message))), known.sha512);
    }
}

TEST(DigestTest, MillionTimesAInUnevenPieces) {
    // Pieces around the block sizes (64 and 128 bytes), as a download delivers them.
    const std::string as(1000, 'a');
    // No piece is longer than the 1000-byte source text, so substr delivers the full size asked
    // for.
    const std::size_t pieceSizes[] = {1, 63, 64, 65, 127, 128, 129, 1000};
    Sha256 sha256Hasher;
    Sha512 sha512Hasher;
    std::size_t fed = 0;
    for (std::size_t i = 0; fed < 1'000'000; ++i) {
        // One round of sizes adds up to 1577 bytes, which doesn't divide a million. The min()
        // trims the last piece: after 634 rounds and the pieces 1, 63 and 64, only 54 bytes are
        // left where 65 would be next.
        const std::size_t piece = std::min(pieceSizes[i % std::size(pieceSizes)], 1'000'000 - fed);
        const ByteView bytes = asBytes(std::string_view(as).substr(0, piece));
        sha256Hasher.update(bytes);
        sha512Hasher.update(bytes);
        fed += piece;
    }
    EXPECT_EQ(hexOf(sha256Hasher.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hexOf(sha512Hasher.finish()),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(DigestTest, FinishStartsOver) {
    Sha256 hasher;
    // Some other message first, so that state left over after finish() would change the digest of
    // "abc" below.
    hasher.update(asBytes("something else"));
    ASSERT_TRUE(hasher.finish().hasValue());
    hasher.update(asBytes("ab"));
    hasher.update(asBytes("c"));
    EXPECT_EQ(hexOf(hasher.finish()), knownDigests[0].sha256);
    // finish() without any update() gives the digest of the empty message, not the previous digest
    // again.
    EXPECT_EQ(hexOf(hasher.finish()), knownDigests[3].sha256);
}

TEST(DigestTest, MovedHasherKeepsItsStateAndLeavesAnEmptySource) {
    Sha512 first;
    first.update(asBytes("a"));
    // Moved in the middle of a message: "a" went into the first hasher and "bc" goes into the
    // second, which must yield the digest of "abc".
    Sha512 second = std::move(first);
    second.update(asBytes("bc"));
    EXPECT_EQ(hexOf(second.finish()), knownDigests[0].sha512);

    // A moved-from hasher may still be called. update() reports nothing, and the error shows up in
    // finish().
    first.update(asBytes("ignored"));
    const auto fromEmpty = first.finish();
    ASSERT_FALSE(fromEmpty.hasValue());
    EXPECT_EQ(fromEmpty.error(), CryptoError::libraryFailure);
}

// The fields hold hex text. The output also sets the length to ask for: 42 bytes for A.1 and 82
// for A.2.
struct KnownHkdf {
    std::string_view name;
    std::string_view inputKey;
    std::string_view salt;
    std::string_view info;
    std::string_view output;
};

// RFC 5869 appendix A.1 to A.3.
const KnownHkdf knownHkdfs[] = {
    {"A.1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"A.2",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
     "404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
     "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
     "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
     "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"A.3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(HkdfTest, MatchesRfc5869) {
    for (const auto& known : knownHkdfs) {
        SCOPED_TRACE(known.name);
        const Bytes expected = unhex(known.output);
        const auto output = hkdfSha256(unhex(known.inputKey), unhex(known.salt),
                                       unhex(known.info), expected.size());
        ASSERT_TRUE(output.hasValue());
        EXPECT_EQ(toHex(*output), known.output);
    }
}

// HKDF numbers its blocks with a single byte starting at 1, hence at most 255 blocks of 32 bytes,
// or 8160 bytes.
TEST(HkdfTest, LengthIsLimitedTo255Blocks) {
    const auto& a1 = knownHkdfs[0];
    const Bytes inputKey = unhex(a1.inputKey), salt = unhex(a1.salt), info = unhex(a1.info);

    // Expansion only appends blocks, so the longest output starts with the short one.
    const auto longest = hkdfSha256(inputKey, salt, info, hkdfSha256MaxLength);
    ASSERT_TRUE(longest.hasValue());
    ASSERT_EQ(longest->size(), 8160u);
    EXPECT_EQ(toHex(ByteView(*longest).first(42)), a1.output);

    // The lengths just outside the range, 0 and 8161, must give an error and not an empty or
    // shortened key.
    for (const std::size_t length : {std::size_t(0), hkdfSha256MaxLength + 1}) {
        SCOPED_TRACE(length);
        const auto refused = hkdfSha256(inputKey, salt, info, length);
        ASSERT_FALSE(refused.hasValue());
        EXPECT_EQ(refused.error(), CryptoError::invalidLength);
    }
}

}  // namespace
}  // namespace tessora::base
