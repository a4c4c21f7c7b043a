/*
 * Checks X25519 key agreement from two sides: fixed vectors compared as lowercase hex, and
 * properties that hold for freshly generated keys. The calls return a result that holds either
 * bytes or a CryptoError, so each success path asserts hasValue() before dereferencing. In
 * sharedSecret the own private key comes first and the peer's public value second. The refusal
 * tests pin two separate errors, invalidKey for a wrong length and weakPeerKey for a well-formed
 * point that would give a zero secret.
 */
#include "base/KeyExchange.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/Hex.h"

namespace tessora::base {
namespace {

using test::unhex;

TEST(X25519Test, MatchesRfc7748ScalarMultiplication) {
    // Section 5.2. The second u has its top bit set, which must be ignored, and both scalars
    // need clamping.
    struct Case {
        std::string_view scalar;
        std::string_view u;
        std::string_view result;
    };
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    // The expected result doubles as the trace text, so a failure names the vector it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const auto result = x25519::sharedSecret(unhex(c.scalar), unhex(c.u));
        ASSERT_TRUE(result.hasValue());
        EXPECT_EQ(toHex(*result), c.result);
    }
}

TEST(X25519Test, MatchesRfc7748Iterations) {
    // The number 9 in little-endian order, which is the u-coordinate of the curve's base point.
    // Scalar and point both start from it.
    Bytes k = unhex("0900000000000000000000000000000000000000000000000000000000000000");
    Bytes u = k;
    // One step computes the new k from the pair (k, u) and hands the old k on as the next u. The
    // old k has to be moved into u before the result replaces it; the other way round, u would
    // receive the new value and the chain would diverge from the vectors.
    auto iterate = [&] {
        auto result = x25519::sharedSecret(k, u);
        ASSERT_TRUE(result.hasValue());
        u = std::move(k);
        k = std::move(*result);
    };
    iterate();
    EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    // Starts at 1 because one step has already run above: 999 more make 1000 in total, the count
    // the second vector belongs to.
    for (int i = 1; i < 1000; ++i) iterate();
    EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, AliceAndBobAgreeAsInRfc7748) {
    // Section 6.1.
    const Bytes alicePrivate =
        unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes bobPrivate =
        unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alicePublic = x25519::publicKeyFromPrivate(alicePrivate);
    const auto bobPublic = x25519::publicKeyFromPrivate(bobPrivate);
    ASSERT_TRUE(alicePublic.hasValue());
    ASSERT_TRUE(bobPublic.hasValue());
    EXPECT_EQ(toHex(*alicePublic),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(*bobPublic),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

    const std::string_view shared =
        "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key. Both results are
    // compared with the published secret and not just with each other, so an error common to both
    // sides would still show.
    const auto aliceSide = x25519::sharedSecret(alicePrivate, *bobPublic);
    const auto bobSide = x25519::sharedSecret(bobPrivate, *alicePublic);
    ASSERT_TRUE(aliceSide.hasValue());
    ASSERT_TRUE(bobSide.hasValue());
    EXPECT_EQ(toHex(*aliceSide), shared);
    EXPECT_EQ(toHex(*bobSide), shared);
}

TEST(X25519Test, RefusesLowOrderPeerKeys) {
    // Points whose multiples are all the identity: the secret would be zero for every key.
    const std::string_view lowOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // 0
        "0100000000000000000000000000000000000000000000000000000000000000",  // 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, i.e. 0
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1, i.e. 1
        "0000000000000000000000000000000000000000000000000000000000000080",  // 0, top bit set
    };
    // Any private key will do here, because a multiple of these points by a clamped scalar is the
    // identity whatever the key is.
    const auto own = x25519::generateKeyPair();
    ASSERT_TRUE(own.hasValue());
    for (const auto point : lowOrder) {
        SCOPED_TRACE(std::string(point));
        const auto secret = x25519::sharedSecret(own->privateKey, unhex(point));
        ASSERT_FALSE(secret.hasValue());
        EXPECT_EQ(secret.error(), CryptoError::weakPeerKey);
    }
}

TEST(X25519Test, RefusesKeysOfTheWrongSize) {
    const Bytes good(32, 0x09);
    // Empty, one byte short and one byte long, around the required 32. Each wrong size is tried as
    // private key and as peer key, with the other argument kept at a valid length so that the bad
    // one must cause the error.
    for (const std::size_t size : {0, 31, 33}) {
        SCOPED_TRACE(size);
        const Bytes bad(size, 0x09);
        EXPECT_EQ(x25519::publicKeyFromPrivate(bad).error(), CryptoError::invalidKey);
        EXPECT_EQ(x25519::sharedSecret(bad, good).error(), CryptoError::invalidKey);
        EXPECT_EQ(x25519::sharedSecret(good, bad).error(), CryptoError::invalidKey);
    }
}

TEST(X25519Test, GeneratedPairsAgree) {
    const auto alice = x25519::generateKeyPair();
    const auto bob = x25519::generateKeyPair();
    ASSERT_TRUE(alice.hasValue());
    ASSERT_TRUE(bob.hasValue());
    // Two equal private keys would mean that generation repeats itself; the agreement check below
    // would still pass in that case.
    EXPECT_NE(alice->privateKey, bob->privateKey);
    // Ties the two halves of a generated pair together: deriving the public key again from the
    // private one must reproduce it.
    EXPECT_EQ(x25519::publicKeyFromPrivate(alice->privateKey).value(), alice->publicKey);

    const auto aliceSide = x25519::sharedSecret(alice->privateKey, bob->publicKey);
    const auto bobSide = x25519::sharedSecret(bob->privateKey, alice->publicKey);
    ASSERT_TRUE(aliceSide.hasValue());
    ASSERT_TRUE(bobSide.hasValue());
    EXPECT_EQ(*aliceSide, *bobSide);
}

}  // namespace
}  // namespace tessora::base
