/*
 * Checks the chacha20poly1305 and aesgcm ciphers against published vectors, round trips and inputs
 * that must be refused. seal returns the ciphertext with the tag appended, or a CryptoError; open
 * takes that same joined buffer and returns an optional that holds no plaintext when the input is
 * refused. The hand-written cases come first. After them readNistFile turns a response file into
 * NistCase records, and a parameterised test runs each record through open and, for encrypt files,
 * through seal too.
 */
#include "base/Aead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Hex.h"

namespace tessora::base {
namespace {

using test::unhex;

// Builds the ciphertext-then-tag layout that seal produces and open expects. It also serves to
// lengthen associated data by one byte.
Bytes joined(ByteView a, ByteView b) {
    Bytes bytes(a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    return bytes;
}

// Takes its buffer by value, so the shared vector stays intact for the next case. It inverts the
// lowest bit of one byte: index 0 of the sealed RFC text goes from 0xd3 to 0xd2. An index past the
// end makes at() throw instead of writing outside the buffer.
Bytes flipped(Bytes bytes, std::size_t index) {
    bytes.at(index) ^= 0x01;
    return bytes;
}

// RFC 8439 section 2.8.2.
struct Rfc8439 {
    Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes nonce = unhex("070000004041424344454647");
    Bytes associatedData = unhex("50515253c0c1c2c3c4c5c6c7");
    Bytes plaintext = toBytes(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    // 114 bytes of ciphertext, as long as the plaintext, followed by the 16-byte tag: 130 bytes in
    // all.
    Bytes sealed = joined(unhex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                                "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                                "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                                "3ff4def08e4b7a9de576d26586cec64b6116"),
                          unhex("1ae10b594f09e26a7e902ecbd0600691"));
};

TEST(ChaCha20Poly1305Test, MatchesRfc8439) {
    const Rfc8439 v;
    const auto sealed = chacha20poly1305::seal(v.key, v.nonce, v.plaintext, v.associatedData);
    ASSERT_TRUE(sealed.hasValue());
    // Comparing hex strings rather than byte vectors makes a mismatch readable in the test output.
    EXPECT_EQ(toHex(*sealed), toHex(v.sealed));

    const auto opened = chacha20poly1305::open(v.key, v.nonce, v.sealed, v.associatedData);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(toString(*opened), toString(v.plaintext));
}

TEST(ChaCha20Poly1305Test, OpensNothingThatWasChanged) {
    const Rfc8439 v;
    // Each case alters one argument of an open call that would otherwise succeed, so a refusal can
    // be put down to that one change. A new case should keep to this.
    struct Case {
        const char* what;
        Bytes key;
        Bytes nonce;
        Bytes sealed;
        Bytes associatedData;
    };
    // The flipped positions are edges: the first ciphertext byte, the last tag byte (index 129),
    // and the last byte of nonce and key. Index 4 of the associated data turns 0xc0 into 0xc1. The
    // length cases stop just short of a limit, such as 15 bytes where a tag alone needs 16.
    const Case cases[] = {
        {"ciphertext bit", v.key, v.nonce, flipped(v.sealed, 0), v.associatedData},
        {"tag bit", v.key, v.nonce, flipped(v.sealed, v.sealed.size() - 1), v.associatedData},
        {"associated data bit", v.key, v.nonce, v.sealed, flipped(v.associatedData, 4)},
        {"associated data left out", v.key, v.nonce, v.sealed, {}},
        {"associated data extended", v.key, v.nonce, v.sealed,
         joined(v.associatedData, Bytes{0})},
        {"nonce bit", v.key, flipped(v.nonce, 11), v.sealed, v.associatedData},
        {"key bit", flipped(v.key, 31), v.nonce, v.sealed, v.associatedData},
        {"tag cut off", v.key, v.nonce, Bytes(v.sealed.begin(), v.sealed.end() - 16),
         v.associatedData},
        {"last byte cut off", v.key, v.nonce, Bytes(v.sealed.begin(), v.sealed.end() - 1),
         v.associatedData},
        {"shorter than a tag", v.key, v.nonce, Bytes(15, 0), v.associatedData},
        {"empty", v.key, v.nonce, {}, v.associatedData},
        {"short key", Bytes(v.key.begin(), v.key.end() - 1), v.nonce, v.sealed, v.associatedData},
        {"8-byte nonce", v.key, Bytes(v.nonce.begin() + 4, v.nonce.end()), v.sealed,
         v.associatedData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(chacha20poly1305::open(c.key, c.nonce, c.sealed, c.associatedData));
    }
}

// An empty message still carries a tag, so opening it must give an optional that holds an empty
// buffer. That differs from an empty optional, which means refused; hence the separate checks for
// has_value() and empty().
TEST(ChaCha20Poly1305Test, SealsEmptyPlaintextToATag) {
    const Rfc8439 v;
    for (const Bytes& associatedData : {Bytes{}, v.associatedData}) {
        const auto sealed = chacha20poly1305::seal(v.key, v.nonce, {}, associatedData);
        ASSERT_TRUE(sealed.hasValue());
        EXPECT_EQ(sealed->size(), chacha20poly1305::tagSize);
        const auto opened = chacha20poly1305::open(v.key, v.nonce, *sealed, associatedData);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->empty());
    }
}

// Each call has one wrong size and valid values elsewhere, so the error code must name the right
// argument. A 24-byte nonce is the XChaCha20 size and must be refused here, not cut down to 12
// bytes.
TEST(ChaCha20Poly1305Test, RefusesWrongKeyAndNonceSizes) {
    const Rfc8439 v;
    EXPECT_EQ(chacha20poly1305::seal(Bytes(16, 1), v.nonce, v.plaintext).error(),
              CryptoError::invalidKey);
    EXPECT_EQ(chacha20poly1305::seal(v.key, Bytes(8, 1), v.plaintext).error(),
              CryptoError::invalidNonce);
    EXPECT_EQ(chacha20poly1305::seal(v.key, Bytes(24, 1), v.plaintext).error(),
              CryptoError::invalidNonce);
}

TEST(AesGcmTest, RoundTripsWithBothKeySizes) {
    const Bytes nonce(aesgcm::nonceSize, 0x24);
    const Bytes plaintext = toBytes("figure file contents");
    const Bytes associatedData = toBytes("figur-v1");
    for (const std::size_t keySize : {16, 32}) {
        SCOPED_TRACE(keySize);
        const Bytes key(keySize, 0x5a);
        const auto sealed = aesgcm::seal(key, nonce, plaintext, associatedData);
        ASSERT_TRUE(sealed.hasValue());
        EXPECT_EQ(sealed->size(), plaintext.size() + aesgcm::tagSize);
        // An empty optional compares unequal to any Bytes, so this one line checks both that
        // opening worked and that the text came back.
        EXPECT_EQ(aesgcm::open(key, nonce, *sealed, associatedData), plaintext);
        // Associated data is covered by the tag but is not part of the sealed bytes; the opener
        // has to supply the same data again.
        EXPECT_FALSE(aesgcm::open(key, nonce, *sealed, {}));
        EXPECT_FALSE(aesgcm::open(key, nonce, flipped(*sealed, 3), associatedData));
        // Opening with another tag length than the sealer used takes the wrong bytes as tag.
        EXPECT_FALSE(aesgcm::open(key, nonce, *sealed, associatedData, 12));
    }
}

TEST(AesGcmTest, RefusesWrongSizes) {
    const Bytes key(16, 0x5a);
    const Bytes nonce(aesgcm::nonceSize, 0x24);
    const Bytes plaintext = toBytes("x");
    // Sealed with valid sizes, so the open calls below have a proper input and can be refused only
    // for the size under test.
    const auto sealed = aesgcm::seal(key, nonce, plaintext).value();

    // 24 is not in this list because it is a valid AES-192 key size, which the NIST files below
    // use.
    for (const std::size_t keySize : {0, 15, 20, 33}) {
        SCOPED_TRACE(keySize);
        EXPECT_EQ(aesgcm::seal(Bytes(keySize, 1), nonce, plaintext).error(),
                  CryptoError::invalidKey);
        EXPECT_FALSE(aesgcm::open(Bytes(keySize, 1), nonce, sealed));
    }
    // The two sizes just outside the accepted range. The zero is spelled as std::size_t because a
    // braced list needs one common element type.
    for (const std::size_t nonceSize : {std::size_t(0), aesgcm::maxNonceSize + 1}) {
        SCOPED_TRACE(nonceSize);
        EXPECT_EQ(aesgcm::seal(key, Bytes(nonceSize, 1), plaintext).error(),
                  CryptoError::invalidNonce);
        EXPECT_FALSE(aesgcm::open(key, Bytes(nonceSize, 1), sealed));
    }
    // GCM defines tags of 4, 8 and 12 to 16 bytes. 3 and 5 lie on either side of 4, while 11 and
    // 17 lie just outside the upper range.
    for (const std::size_t tagLength : {0, 1, 3, 5, 11, 17}) {
        SCOPED_TRACE(tagLength);
        EXPECT_EQ(aesgcm::seal(key, nonce, plaintext, {}, tagLength).error(),
                  CryptoError::invalidLength);
        EXPECT_FALSE(aesgcm::open(key, nonce, sealed, {}, tagLength));
    }
}

// The NIST GCM test vectors (CAVS 14.0) as python3-cryptography-vectors installs them.
const std::filesystem::path nistGcmFolder =
    "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM";

// One record of a response file. The line number is that of its Count line and leads from a failed
// check back to the file. The tag keeps its own length, which the test passes on as the tag
// length.
struct NistCase {
    int line = 0;
    Bytes key, iv, plaintext, associatedData, ciphertext, tag;
    bool fails = false;  // decrypt files: the tag does not match
};

// Reads line by line and collects fields into one record. A record starts at Count and ends at a
// blank line, a line starting with '#' or '[', the next Count or the end of the file. A file that
// can't be opened gives an empty list, which the caller's size check turns into a failure.
std::vector<NistCase> readNistFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<NistCase> cases;
    NistCase current;
    bool open = false;
    int lineNumber = 0;
    // Stores the record only if a Count line opened it, so fields outside a record are dropped.
    // The reset is needed in both cases: after the move the old contents are unspecified, and a
    // leftover fails flag would spoil the next record.
    auto flush = [&] {
        if (open) cases.push_back(std::move(current));
        current = NistCase{};
        open = false;
    };
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        // getline removes only the newline, so with CRLF line ends a carriage return would remain
        // and a blank line would not look empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == '[') {
            flush();
            continue;
        }
        // This line has no value and must be handled before the name lookup below, which would
        // report it as unexpected.
        if (line == "FAIL") {
            current.fails = true;
            continue;
        }
        // "IV = ab12" gives the name "IV" and the value "ab12". "PT =" without a value has no " =
        // " to find and gives an empty value, which is a valid empty plaintext.
        const auto equals = line.find(" = ");
        const std::string name = line.substr(0, line.find(' '));
        std::string value = equals == std::string::npos ? "" : line.substr(equals + 3);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (name == "Count") {
            // Closes the previous record even when no blank line separates the two.
            flush();
            open = true;
            current.line = lineNumber;
        } else if (name == "Key") {
            current.key = unhex(value);
        } else if (name == "IV") {
            current.iv = unhex(value);
        } else if (name == "PT") {
            current.plaintext = unhex(value);
        } else if (name == "AAD") {
            current.associatedData = unhex(value);
        } else if (name == "CT") {
            current.ciphertext = unhex(value);
        } else if (name == "Tag") {
            current.tag = unhex(value);
        } else {
            // Reports the line and reads on. The fatal gtest macros can't be used here because
            // they need a function that returns void.
            ADD_FAILURE() << path << ':' << lineNumber << ": unexpected line " << line;
        }
    }
    // The last record may end with the file instead of a blank line.
    flush();
    return cases;
}

// The encrypt flag decides whether seal is checked as well and whether failing records are
// expected.
struct NistFile {
    const char* name;
    bool encrypt;
};

class AesGcmNistTest : public testing::TestWithParam<NistFile> {};

TEST_P(AesGcmNistTest, MatchesEveryVector) {
    const auto path = nistGcmFolder / GetParam().name;
    ASSERT_TRUE(std::filesystem::exists(path))
        << path << " is missing; scripts/setup installs python3-cryptography-vectors";
    const auto cases = readNistFile(path);
    // Without this check a parser that returned nothing would pass, since the loop below would
    // have no records to test.
    ASSERT_GT(cases.size(), 7000u) << "the file was not read completely";

    std::size_t failing = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << GetParam().name << ':' << c.line);
        const Bytes sealed = joined(c.ciphertext, c.tag);
        const auto opened = aesgcm::open(c.key, c.iv, sealed, c.associatedData, c.tag.size());
        if (c.fails) {
            ++failing;
            EXPECT_FALSE(opened.has_value());
            // A failing record has no plaintext to compare with, so its check ends here.
            continue;
        }
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, c.plaintext);
        // The nonce is an argument, so sealing is deterministic and the result can be compared
        // byte for byte with the file.
        if (GetParam().encrypt) {
            const auto made =
                aesgcm::seal(c.key, c.iv, c.plaintext, c.associatedData, c.tag.size());
            ASSERT_TRUE(made.hasValue());
            EXPECT_EQ(*made, sealed);
        }
    }
    // Decrypt files mix in entries that must fail; make sure the parser saw them.
    if (GetParam().encrypt) {
        EXPECT_EQ(failing, 0u);
    } else {
        EXPECT_GT(failing, 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AesGcmNistTest,
                         testing::Values(NistFile{"gcmEncryptExtIV128.rsp", true},
                                         NistFile{"gcmEncryptExtIV192.rsp", true},
                                         NistFile{"gcmEncryptExtIV256.rsp", true},
                                         NistFile{"gcmDecrypt128.rsp", false},
                                         NistFile{"gcmDecrypt192.rsp", false},
                                         NistFile{"gcmDecrypt256.rsp", false}),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the extension goes: "gcmDecrypt128.rsp" becomes "gcmDecrypt128".
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace tessora::base
