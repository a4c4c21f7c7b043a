#include "base/Signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "base/Hex.h"

namespace tessora::base {
namespace {

using test::unhex;

struct KnownSignature {
    std::string_view name;
    std::string_view seed;
    std::string_view publicKey;
    std::string_view message;
    std::string_view signature;
};

// RFC 8032 section 7.1.
const KnownSignature knownSignatures[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519Test, MatchesRfc8032) {
    for (const auto& known : knownSignatures) {
        SCOPED_TRACE(known.name);
        const Bytes seed = unhex(known.seed);
        const Bytes publicKey = unhex(known.publicKey);
        const Bytes message = unhex(known.message);
        const Bytes signature = unhex(known.signature);

        const auto derived = ed25519::publicKeyFromSeed(seed);
        ASSERT_TRUE(derived.hasValue());
        EXPECT_EQ(*derived, publicKey);

        // Ed25519 signatures are deterministic, so ours must be the published one.
        const auto made = ed25519::sign(seed, message);
        ASSERT_TRUE(made.hasValue());
        EXPECT_EQ(*made, signature);

        EXPECT_TRUE(ed25519::verify(publicKey, message, signature));
    }
}

// S + L is the same point arithmetic but a second encoding; accepting it would let anyone
// change a signature's bytes and keep it valid.
Bytes withNonCanonicalS(Bytes signature) {
    const Bytes order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return signature;
}

TEST(Ed25519Test, RejectsAnythingButTheSignedMessageUnderItsKey) {
    const auto& known = knownSignatures[3];
    const Bytes publicKey = unhex(known.publicKey);
    const Bytes message = unhex(known.message);
    const Bytes signature = unhex(known.signature);

    auto flipped = [](Bytes bytes, std::size_t index, std::uint8_t mask) {
        bytes[index] ^= mask;
        return bytes;
    };
    Bytes longer = message;
    longer.push_back(0);
    Bytes shorter(message.begin(), message.end() - 1);

    struct Case {
        const char* what;
        Bytes publicKey;
        Bytes message;
        Bytes signature;
    };
    const Case cases[] = {
        {"bit flipped in R", publicKey, message, flipped(signature, 0, 0x01)},
        {"bit flipped in S", publicKey, message, flipped(signature, 40, 0x10)},
        {"top bit of S set", publicKey, message, flipped(signature, 63, 0x80)},
        {"S + L", publicKey, message, withNonCanonicalS(signature)},
        {"message bit flipped", publicKey, flipped(message, 7, 0x04), signature},
        {"message extended", publicKey, longer, signature},
        {"message shortened", publicKey, shorter, signature},
        {"empty message", publicKey, {}, signature},
        {"another key", unhex(knownSignatures[2].publicKey), message, signature},
        {"key bit flipped", flipped(publicKey, 31, 0x01), message, signature},
        {"all-zero signature", publicKey, message, Bytes(64, 0)},
        {"short key", Bytes(publicKey.begin(), publicKey.end() - 1), message, signature},
        {"long key", [&] { Bytes k = publicKey; k.push_back(0); return k; }(), message, signature},
        {"short signature", publicKey, message, Bytes(signature.begin(), signature.end() - 1)},
        {"long signature", publicKey, message,
         [&] { Bytes s = signature; s.push_back(0); return s; }()},
        {"empty key and signature", {}, message, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ed25519::verify(c.publicKey, c.message, c.signature));
    }
}

TEST(Ed25519Test, GeneratedKeysSignAndVerify) {
    const auto first = ed25519::generateKeyPair();
    const auto second = ed25519::generateKeyPair();
    ASSERT_TRUE(first.hasValue());
    ASSERT_TRUE(second.hasValue());
    ASSERT_EQ(first->seed.size(), ed25519::seedSize);
    ASSERT_EQ(first->publicKey.size(), ed25519::publicKeySize);
    EXPECT_NE(first->seed, second->seed);
    EXPECT_EQ(ed25519::publicKeyFromSeed(first->seed).value(), first->publicKey);

    const ByteView message = asBytes(R"({"katalog":3})");
    const auto signature = ed25519::sign(first->seed, message);
    ASSERT_TRUE(signature.hasValue());
    EXPECT_TRUE(ed25519::verify(first->publicKey, message, *signature));
    EXPECT_FALSE(ed25519::verify(second->publicKey, message, *signature));
}

TEST(Ed25519Test, RefusesSeedsOfTheWrongSize) {
    for (const std::size_t size : {0, 31, 33, 64}) {
        SCOPED_TRACE(size);
        const Bytes seed(size, 0x42);
        const auto publicKey = ed25519::publicKeyFromSeed(seed);
        ASSERT_FALSE(publicKey.hasValue());
        EXPECT_EQ(publicKey.error(), CryptoError::invalidKey);
        const auto signature = ed25519::sign(seed, asBytes("x"));
        ASSERT_FALSE(signature.hasValue());
        EXPECT_EQ(signature.error(), CryptoError::invalidKey);
    }
}

class PemFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pem-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string write(const char* name, std::string_view text) const {
        const std::string file = (folder / name).string();
        std::ofstream(file) << text;
        return file;
    }

    std::filesystem::path folder;
};

// RFC 8032 TEST 1's seed as openssl genpkey writes an Ed25519 key (PKCS#8).
constexpr std::string_view rfcSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view rfcPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";

TEST_F(PemFileTest, ReadsTheSeedOfAnOpensslKey) {
    const auto seed = ed25519::readPrivateKeyPem(write("k.pem", rfcPem));
    ASSERT_TRUE(seed.has_value());
    EXPECT_EQ(*seed, unhex(rfcSeed));
}

TEST_F(PemFileTest, WrittenKeyIsOwnerOnlyAndReadsBack) {
    const auto pair = ed25519::generateKeyPair();
    const std::string file = (folder / "new.pem").string();
    ASSERT_TRUE(ed25519::writePrivateKeyPem(file, pair->seed));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    EXPECT_EQ(ed25519::readPrivateKeyPem(file), pair->seed);
}

TEST_F(PemFileTest, RefusesWhatIsNoEd25519Key) {
    const struct {
        std::string_view what;
        std::string file;
    } cases[] = {
        {"missing file", (folder / "none.pem").string()},
        {"not PEM", write("text.pem", "hallo\n")},
        // The same seed labelled as an X25519 key.
        {"X25519 key", write("x25519.pem",
                             "-----BEGIN PRIVATE KEY-----\n"
                             "MC4CAQAwBQYDK2VuBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
                             "-----END PRIVATE KEY-----\n")},
        {"folder", folder.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        EXPECT_FALSE(ed25519::readPrivateKeyPem(c.file).has_value());
    }
}

TEST_F(PemFileTest, WritingFollowsNoLinkAndRefusesABadSeed) {
    const std::string target = write("target", "keep");
    const std::string link = (folder / "link.pem").string();
    std::filesystem::create_symlink(target, link);
    const auto pair = ed25519::generateKeyPair();
    EXPECT_FALSE(ed25519::writePrivateKeyPem(link, pair->seed));
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_FALSE(ed25519::writePrivateKeyPem((folder / "short.pem").string(), Bytes(31, 1)));
}

}  // namespace
}  // namespace tessora::base
