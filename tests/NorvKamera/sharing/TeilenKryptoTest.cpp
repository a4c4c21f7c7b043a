// The key exchange against the published CPace and hash-to-curve vectors, and the field
// arithmetic against OpenSSL's big numbers.

#include "NorvKamera/sharing/TeilenKrypto.h"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/KeyExchange.h"

namespace tessora {
namespace {

using TeilenKrypto::Feld;

// Checks the password-based key exchange from its byte strings up to the finished session key, and
// the field arithmetic beneath it. The exchange runs in a fixed order: a generator is derived from
// password, channel id and session id, each side multiplies it by its secret scalar, the shares
// are swapped and multiplied again, and the result is hashed with the transcript. Published
// vectors pin the single steps, OpenSSL's big numbers serve as an independent reference for the
// field, and a last test runs the exchange with fresh random scalars.
base::Bytes hex(std::string_view text) {
    auto b = base::fromHex(text);
    EXPECT_TRUE(b) << text;
    return b.value_or(base::Bytes{});
}
std::string hexOf(base::ByteView b) { return base::toHex(b); }
// Takes its argument by value, so the caller's bytes keep their order. It converts between the
// big-endian notation of the map vectors and the little-endian bytes that Feld reads and writes.
base::Bytes umgedreht(base::Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

const base::Bytes prs = base::toBytes("Password");
const base::Bytes ci21 = hex("0b415f696e69746961746f720b425f726573706f6e646572");
const base::Bytes sid = hex("7e4b4791d6a8ef019b936c79fb7f2c57");
// ya and yb are the secret scalars of the two sides; the fields of the same names in Satz hold the
// public shares computed from them.
const base::Bytes ya = hex("21b4f4bd9e64ed355c3eb676a28ebedaf6d8f17bdc365995b319097153044080");
const base::Bytes yb = hex("848b0779ff415f0af4ea14df9dd1d3c29ac41d836c7808896c4eba19c51ac40a");
const base::Bytes ada = base::toBytes("ADa");
const base::Bytes adb = base::toBytes("ADb");

TEST(CPaceTest, StringHelpersMatchAppendixA) {
    EXPECT_EQ(hexOf(TeilenKrypto::lv({})), "00");
    EXPECT_EQ(hexOf(TeilenKrypto::lv(base::toBytes("1234"))), "0431323334");
    struct Fall {
        std::size_t laenge;
        std::string kopf;
    };
    // Lengths are written seven bits at a time, lowest first, with the top bit marking that more
    // follow. 127 fits in one byte; 300 is 2 * 128 + 44, so it becomes 44 + 0x80 = 0xac and then
    // 02.
    for (const Fall& f : {Fall{127, "7f"}, Fall{128, "8001"}, Fall{300, "ac02"}}) {
        const base::Bytes b = TeilenKrypto::lv(base::Bytes(f.laenge, 0x41));
        EXPECT_EQ(hexOf(base::ByteView(b).first(f.kopf.size() / 2)), f.kopf);
        EXPECT_EQ(b.size(), f.laenge + f.kopf.size() / 2);
    }
    // c is left empty on purpose: it must still appear as a 00 length byte, or different lists of
    // inputs could give the same string.
    const base::Bytes a = base::toBytes("1234"), b = base::toBytes("5"), c, d = base::toBytes("678");
    EXPECT_EQ(hexOf(TeilenKrypto::lvCat({a, b, c, d})), "043132333401350003363738");
    // The transcript is the prefixed share and associated data of the first side followed by those
    // of the second, so both sides must pass them in the same order.
    EXPECT_EQ(hexOf(TeilenKrypto::transkript(base::toBytes("123"), base::toBytes("PartyA"),
                                              base::toBytes("234"), base::toBytes("PartyB"))),
              "03313233065061727479410332333406506172747942");
}

TEST(CPaceTest, GeneratorStringHasTheLengthsOfItsInputs) {
    const base::Bytes gs = TeilenKrypto::generatorString(prs, ci21, sid);
    // Zero padding fills the first 128-byte SHA-512 block, counting the 9-byte opening element,
    // the prefixed password and the padding's own length byte. For the 8-byte password that is 128
    // - 9 - 9 - 1 = 109 zeros, and 9 + 9 + 110 + 25 + 17 = 170.
    EXPECT_EQ(gs.size(), 170u);
    const base::Bytes ci = TeilenKrypto::kanalKennung("482");
    EXPECT_EQ(ci.size(), 21u);
    // Six digits take 7 bytes with their prefix, so the padding grows to 111 zeros: 9 + 7 + 112 +
    // 22 + 17 = 167.
    EXPECT_EQ(TeilenKrypto::generatorString(base::toBytes("482913"), ci, sid).size(), 167u);
    // 32 bytes of PRS leave 85 zero bytes; a long PRS keeps an empty padding element.
    const base::Bytes gs32 = TeilenKrypto::generatorString(base::Bytes(32, 7), ci, sid);
    EXPECT_EQ(gs32.size(), 9u + 33u + 1u + 85u + 22u + 17u);
    const base::Bytes lang(200, 7);
    const base::Bytes gsLang = TeilenKrypto::generatorString(lang, ci, sid);
    // 200 bytes need a two-byte length prefix, hence 202. The block is already full, so the
    // padding shrinks to its single length byte, found at index 9 + 202.
    EXPECT_EQ(gsLang.size(), 9u + 202u + 1u + 22u + 17u);
    EXPECT_EQ(gsLang[9 + 202], 0x00);
}

// One published run, with the values in hex. An empty ya or yb means that there is no share to
// compare, and the test skips that check.
struct Satz {
    const char* name;
    base::Bytes ci;
    std::string g, ya, yb, k, isk;
};

class CPaceVektorTest : public ::testing::TestWithParam<Satz> {};

TEST_P(CPaceVektorTest, BothSidesReachThePublishedValues) {
    const Satz& s = GetParam();
    const base::Bytes g = TeilenKrypto::generator(prs, s.ci, sid);
    EXPECT_EQ(hexOf(g), s.g);
    const auto yA = TeilenKrypto::skalarMal(ya, g);
    const auto yB = TeilenKrypto::skalarMal(yb, g);
    // Both results are dereferenced from here on, so a failed multiplication has to stop the test.
    ASSERT_TRUE(yA && yB);
    if (!s.ya.empty()) {
        EXPECT_EQ(hexOf(*yA), s.ya);
    }
    if (!s.yb.empty()) {
        EXPECT_EQ(hexOf(*yB), s.yb);
    }
    // Each side multiplies the other's share by its own scalar. As ya * (yb * g) equals yb * (ya *
    // g), both must arrive at the same k.
    const auto kA = TeilenKrypto::skalarMal(ya, *yB);
    const auto kB = TeilenKrypto::skalarMal(yb, *yA);
    ASSERT_TRUE(kA && kB);
    EXPECT_EQ(hexOf(*kA), s.k);
    EXPECT_EQ(*kA, *kB);
    const base::Bytes t = TeilenKrypto::transkript(*yA, ada, *yB, adb);
    // Two 32-byte shares and two 3-byte names, each with one length byte: 2 * 33 + 2 * 4 = 74.
    EXPECT_EQ(t.size(), 74u);
    EXPECT_EQ(hexOf(TeilenKrypto::isk(sid, *kA, t)), s.isk);
}

// The second set carries no shares but still fixes generator, k and session key. The names become
// part of the test names, where only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(
    Vektoren, CPaceVektorTest,
    ::testing::Values(
        Satz{"d21", ci21, "d04bf6d41f6a289632a2e929fa29bebd51092512a7829fdde7d314b62f05a73f",
             "1d13c89278cdadd826f6d8d7f887701430f8380ddc17611cdd6dc989ce0c9f32",
             "248cccf6d5cdc3646f0ad593f9e6cef4e69d4945f8372e623512ecea32185623",
             "5b067effbdc0b2a0e1d907b21ebb25cfedb96a852179a847c37e43ee71322c6b",
             "6e19b875f7a561d6b3ca3dbb9ef42ac55de3e717881018204b8922b4d5e53bb2aa82c300bea7b65d2b671da7"
             "1922ddf6472301b79bc270adfa8bf413285f2263"},
        Satz{"d12", hex("6f630b425f726573706f6e6465720b415f696e69746961746f72"),
             "64e8099e3ea682cfdc5cb665c057ebb514d06bf23ebc9f743b51b82242327074", "", "",
             "f97fdfcfff1c983ed6283856a401de3191ca919902b323c5f950c9703df7297a",
             "a051ee5ee2499d16da3f69f430218b8ea94a18a45b67f9e86495b382c33d14a5c38cecc0cc834f960e39e0d1"
             "bf7d76b9ef5d54eecc5e0f386c97ad12da8c3d5f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CPaceTest, TheGeneratorHashDecodesAsTheFieldElement) {
    const auto h = base::sha512(TeilenKrypto::generatorString(prs, ci21, sid));
    ASSERT_TRUE(h);
    EXPECT_EQ(hexOf(base::ByteView(h->data(), 32)),
              "03998087bdb1a2617bbe25ef5a7c18cd4f84f902328701790958755ee4aed1d3");
    // Only the first 32 bytes of the hash are used, and reading them as a field element clears bit
    // 255: the last byte d3 becomes 53 while the others stay.
    const auto u = Feld::fromBytes(base::ByteView(h->data(), 32)).toBytes();
    EXPECT_EQ(hexOf(u), "03998087bdb1a2617bbe25ef5a7c18cd4f84f902328701790958755ee4aed153");
}

// A share made as y times the base point 9 is of no use to the peer: the share is always y·g.
TEST(CPaceTest, ThePublicShareIsTheScalarTimesTheGeneratorNotTheBasePoint) {
    const auto share = TeilenKrypto::skalarMal(ya, TeilenKrypto::generator(prs, ci21, sid));
    ASSERT_TRUE(share);
    EXPECT_NE(hexOf(*share), "ee16b37b9a1ed96ff5bb9d2b7f0dd4a692151cde5c22b42e9b47183888609400");
    // Proves that the constant refused above really is the base-point share of the same scalar, so
    // the inequality cannot hold merely because of a mistyped value.
    const auto basis = base::x25519::publicKeyFromPrivate(ya);
    ASSERT_TRUE(basis);
    EXPECT_EQ(hexOf(*basis), "ee16b37b9a1ed96ff5bb9d2b7f0dd4a692151cde5c22b42e9b47183888609400");
}

struct Punkt {
    std::string u;
    std::string q;  // empty: neutral
};

TEST(CPaceTest, ScalarMultiplicationRefusesLowOrderPoints) {
    const base::Bytes s = hex("af46e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449aff");
    // Little-endian u coordinates. Those expected to fail lead to the all-zero result, which must
    // be reported as neutral and not passed on as a key; edff...7f, for instance, is p itself and
    // counts as 0. Rows with the top bit set show that this bit is ignored: daff...ff would be 2p,
    // again 0, if it were kept, but without it the value is p - 19 and gives an ordinary result.
    const std::vector<Punkt> punkte{
        {"0000000000000000000000000000000000000000000000000000000000000000", ""},
        {"0100000000000000000000000000000000000000000000000000000000000000", ""},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", ""},
        {"e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", ""},
        {"5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157", ""},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", ""},
        {"daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "d8e2c776bbacd510d09fd9278b7edcd25fc5ae9adfba3b6e040e8d3b71b21806"},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", ""},
        {"dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "c85c655ebe8be44ba9c0ffde69f2fe10194458d137f09bbff725ce58803cdb38"},
        {"d9ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "db64dafa9b8fdd136914e61461935fe92aa372cb056314e1231bc4ec12417456"},
        {"cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
         "e062dcd5376d58297be2618c7498f55baa07d7e03184e8aada20bca28888bf7a"},
        {"4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
         "993c6ad11c4c29da9a56f7691fd0ff8d732e49de6250b6c2e80003ff4629a175"},
    };
    for (const Punkt& p : punkte) {
        SCOPED_TRACE(p.u);
        const auto q = TeilenKrypto::skalarMal(s, hex(p.u));
        if (p.q.empty()) {
            ASSERT_FALSE(q);
            EXPECT_EQ(q.error(), CPace::Fehler::neutral);
        } else {
            ASSERT_TRUE(q);
            EXPECT_EQ(hexOf(*q), p.q);
        }
    }
}

TEST(CPaceTest, ScalarMultiplicationChecksBothLengths) {
    const base::Bytes g = TeilenKrypto::generator(prs, ci21, sid);
    // Scalars one byte too short or too long and points that are short or empty give laenge, a
    // different error from the neutral result of a low-order point.
    for (const auto& [skalar, punkt] :
         {std::pair{base::Bytes(31, 1), g}, std::pair{base::Bytes(33, 1), g},
          std::pair{ya, base::Bytes(31, 9)}, std::pair{ya, base::Bytes{}}}) {
        const auto r = TeilenKrypto::skalarMal(skalar, punkt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CPace::Fehler::laenge);
    }
}

// RFC 7748 §5.2 (first vector) and §6.1 through the same call.
TEST(CPaceTest, ScalarMultiplicationIsX25519) {
    // The scalar's first byte a5 has low bits set that X25519 clears before use, so the expected
    // value appears only if the call clamps its scalar.
    const auto r = TeilenKrypto::skalarMal(
        hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
        hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
    ASSERT_TRUE(r);
    EXPECT_EQ(hexOf(*r), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    const base::Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const base::Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // The base point has u = 9; in little-endian order the 9 is the first byte.
    const base::Bytes neun = [] {
        base::Bytes b(32, 0);
        b[0] = 9;
        return b;
    }();
    const auto alicePub = TeilenKrypto::skalarMal(alice, neun);
    const auto bobPub = TeilenKrypto::skalarMal(bob, neun);
    ASSERT_TRUE(alicePub && bobPub);
    EXPECT_EQ(hexOf(*alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hexOf(*bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto k = TeilenKrypto::skalarMal(alice, *bobPub);
    ASSERT_TRUE(k);
    EXPECT_EQ(hexOf(*k), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

struct Abbildung {
    std::string u;  // big-endian
    std::string x;  // big-endian
};

TEST(ElligatorTest, MapsTheHashToCurveVectors) {
    // The last row can be checked by hand. For u = 1 the map divides by 1 + 2u² = 3 and gives x =
    // -486662 / 3 modulo p, where 486662 is the curve's coefficient; three times the listed x is
    // indeed 2p - 486662. The row for u = 0 covers the other outcome, where the second candidate,
    // 0, is the result.
    const std::vector<Abbildung> faelle{
        {"005fe8a7b8fef0a16c105e6cadf5a6740b3365e18692a9c05bfbb4d97f645a6a",
         "36b4df0c864c64707cbf6cf36e9ee2c09a6cb93b28313c169be29561bb904f98"},
        {"1347edbec6a2b5d8c02e058819819bee177077c9d10a4ce165aab0fd0252261a",
         "3fa114783a505c0b2b2fbeef0102853c0b494e7757f2a089d0daae7ed9a0db2b"},
        {"49bed021c7a3748f09fa8cdfcac044089f7829d3531066ac9e74e0994e05bc7d",
         "16b3d86e056b7970fa00165f6f48d90b619ad618791661b7b5e1ec78be10eac1"},
        {"5c36525b663e63389d886105cee7ed712325d5a97e60e140aba7e2ce5ae851b6",
         "7ec29ddbf34539c40adfa98fcb39ec36368f47f30e8f888cc7e86f4d46e0c264"},
        {"608d892b641f0328523802a6603427c26e55e6f27e71a91a478148d45b5093cd",
         "51125222da5e763d97f3c10fcc92ea6860b9ccbbd2eb1285728f566721c1e65b"},
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "0000000000000000000000000000000000000000000000000000000000000000"},
        {"0000000000000000000000000000000000000000000000000000000000000001",
         "555555555555555555555555555555555555555555555555555555555552db9c"},
    };
    for (const Abbildung& f : faelle) {
        SCOPED_TRACE(f.u);
        // Reversed on the way in and again on the way out, because the vectors are big-endian and
        // Feld is not.
        const auto x = TeilenKrypto::elligator2(Feld::fromBytes(umgedreht(hex(f.u)))).toBytes();
        EXPECT_EQ(hexOf(umgedreht(base::Bytes(x.begin(), x.end()))), f.x);
    }
}

TEST(FeldTest, AllOnesReadsAsTwoTo255MinusOneAndReducesTo18) {
    // fromBytes drops bit 255 but does not reduce, so the limbs, lowest first, still hold 2^255 -
    // 1. Only reduce subtracts p = 2^255 - 19, which leaves 18.
    const Feld f = Feld::fromBytes(base::Bytes(32, 0xFF));
    EXPECT_EQ(f.l[3], 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(f.l[0], ~0ull);
    EXPECT_EQ(Feld::reduce(f), Feld::zahl(18));
}

// ---- against OpenSSL's big numbers ----

struct BnFrei {
    // Lets unique_ptr release the C object, so a failed ASSERT that leaves the test early does not
    // leak it.
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFrei>;

Bn alsBn(const Feld& f) {
    unsigned char be[32];
    // Byte i comes from limb i / 8, shifted by 8 * (i % 8) bits, and is stored from the back
    // because BN_bin2bn expects big-endian input. For i = 9 that is limb 1, shift 8, target index
    // 22. The value is deliberately not reduced, so OpenSSL sees exactly what Feld was given.
    for (int i = 0; i < 32; ++i) be[31 - i] = static_cast<unsigned char>(f.l[i / 8] >> (8 * (i % 8)));
    return Bn(BN_bin2bn(be, 32, nullptr));
}

Bn reduziert(const Feld& f) {
    // Results may be any representative of their residue class; reducing first makes the
    // comparison with OpenSSL's value, which lies below p, meaningful.
    const auto b = Feld::reduce(f).toBytes();
    unsigned char be[32];
    for (int i = 0; i < 32; ++i) be[31 - i] = b[static_cast<std::size_t>(i)];
    return Bn(BN_bin2bn(be, 32, nullptr));
}

TEST(FeldTest, AgreesWithBigNumbersOnRandomAndEdgeInputs) {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    Bn p(BN_new());
    // Builds p as 2^255 - 19.
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);

    // The fixed seed gives the same values in each run, so the index printed on failure is enough
    // to find the pair again.
    std::mt19937_64 zufall(34);
    const std::uint64_t pLow = 0xFFFFFFFFFFFFFFEDull, top = 0x7FFFFFFFFFFFFFFFull;
    // Values around p, 2p (the one ending in DA) and the 256-bit limit, where a missed carry or
    // final subtraction would show.
    const std::vector<Feld> kanten{
        Feld{{0, 0, 0, 0}},          Feld{{1, 0, 0, 0}},
        Feld{{pLow - 1, ~0ull, ~0ull, top}}, Feld{{pLow, ~0ull, ~0ull, top}},      // p - 1, p
        Feld{{pLow + 1, ~0ull, ~0ull, top}}, Feld{{~0ull, ~0ull, ~0ull, top}},    // p + 1, 2^255 - 1
        Feld{{0, 0, 0, 0x8000000000000000ull}}, Feld{{0xFFFFFFFFFFFFFFDAull, ~0ull, ~0ull, ~0ull}},
        Feld{{~0ull, ~0ull, ~0ull, ~0ull}},                                             // 2^256 - 1
    };
    auto wert = [&](int i) {
        // The first 81 rounds pair each of the nine edge values with each other and with itself;
        // round 10, for example, takes element 1 twice. After that come random 256-bit values,
        // many of them above p, because the operations must cope with unreduced operands.
        if (i < static_cast<int>(kanten.size() * kanten.size())) {
            return std::pair{kanten[static_cast<std::size_t>(i) / kanten.size()],
                             kanten[static_cast<std::size_t>(i) % kanten.size()]};
        }
        Feld a, b;
        for (auto& l : a.l) l = zufall();
        for (auto& l : b.l) l = zufall();
        return std::pair{a, b};
    };
    Bn erwartet(BN_new()), e2(BN_new());
    for (int i = 0; i < 10000; ++i) {
        const auto [a, b] = wert(i);
        const Bn ba = alsBn(a), bb = alsBn(b);
        ASSERT_EQ(BN_mod_mul(erwartet.get(), ba.get(), bb.get(), p.get(), ctx.get()), 1);
        ASSERT_EQ(BN_cmp(reduziert(Feld::mul(a, b)).get(), erwartet.get()), 0) << i;
        ASSERT_EQ(BN_mod_add(erwartet.get(), ba.get(), bb.get(), p.get(), ctx.get()), 1);
        ASSERT_EQ(BN_cmp(reduziert(Feld::add(a, b)).get(), erwartet.get()), 0) << i;
        ASSERT_EQ(BN_mod_sub(erwartet.get(), ba.get(), bb.get(), p.get(), ctx.get()), 1);
        ASSERT_EQ(BN_cmp(reduziert(Feld::sub(a, b)).get(), erwartet.get()), 0) << i;
        ASSERT_EQ(BN_nnmod(erwartet.get(), ba.get(), p.get(), ctx.get()), 1);
        ASSERT_EQ(BN_cmp(reduziert(a).get(), erwartet.get()), 0) << i;
        // The exponent counts as a plain 256-bit integer and must not be reduced modulo p: with b
        // = p the result is a, whereas an exponent reduced to 0 would give 1.
        ASSERT_EQ(BN_mod_exp(e2.get(), ba.get(), bb.get(), p.get(), ctx.get()), 1);
        ASSERT_EQ(BN_cmp(reduziert(Feld::pow(a, b)).get(), e2.get()), 0) << i;
    }
}

TEST(SchluesselTest, MatchesTheChannelVector) {
    const base::Bytes iskBytes = hex(
        "6e19b875f7a561d6b3ca3dbb9ef42ac55de3e717881018204b8922b4d5e53bb2aa82c300bea7b65d2b671da7"
        "1922ddf6472301b79bc270adfa8bf413285f2263");
    // The label selects the direction. Both ends must use the same label for the same direction,
    // so these fixed keys also guard the label spelling.
    EXPECT_EQ(hexOf(TeilenKrypto::schluessel(iskBytes, sid, "m>a")),
              "6753d1f9527b35cb7de128bf37214736e2b7182c82c4d98018405b7339df7aee");
    EXPECT_EQ(hexOf(TeilenKrypto::schluessel(iskBytes, sid, "a>m")),
              "8430523514801fea47a2f4ae8e89437bc1a179f16ce35a5526db4b2c771e1a1a");
}

TEST(CPaceTest, ACodeRunGivesBothSidesOneKeyAndAnotherCodeAnother) {
    const base::Bytes ci = TeilenKrypto::kanalKennung("482");
    const base::Bytes s = base::randomBytes(16);
    auto lauf = [&](std::string_view codeA, std::string_view codeB) {
        const auto yA = TeilenKrypto::zufall32();
        const auto yB = TeilenKrypto::zufall32();
        // Each side derives the generator from the code it was given. The full six digits act as
        // the password, while the channel id holds only the first three and is the same for both.
        const auto gA = TeilenKrypto::generator(base::asBytes(codeA), ci, s);
        const auto gB = TeilenKrypto::generator(base::asBytes(codeB), ci, s);
        const auto shareA = TeilenKrypto::skalarMal(yA, gA).value();
        const auto shareB = TeilenKrypto::skalarMal(yB, gB).value();
        const auto kA = TeilenKrypto::skalarMal(yA, shareB).value();
        const auto kB = TeilenKrypto::skalarMal(yB, shareA).value();
        // Both keys are hashed over this one transcript, so a difference between them can come
        // only from kA and kB.
        const auto t = TeilenKrypto::transkript(shareA, {}, shareB, {});
        return std::pair{TeilenKrypto::isk(s, kA, t), TeilenKrypto::isk(s, kB, t)};
    };
    const auto [gleichA, gleichB] = lauf("482913", "482913");
    EXPECT_EQ(gleichA, gleichB);
    // One wrong digit causes no error anywhere in the exchange; both sides simply end up with
    // different keys.
    const auto [andersA, andersB] = lauf("482913", "482914");
    EXPECT_FALSE(andersA == andersB);
}

}  // namespace
}  // namespace tessora
