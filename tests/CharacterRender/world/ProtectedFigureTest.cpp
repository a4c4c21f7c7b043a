// Protected files: the layout against OpenSSL through base, every key size, the edge sizes,
// altered bytes, the tag check, reading from a FIFO, and the NIST AES-GCM vectors wrapped as
// protected files.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CharacterRender/figure/ProtectedFigure.h"
#include "base/Aead.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Checks the sealed file form (the six-byte tag "CKFIG1", a 12-byte nonce, the ciphertext and a
// 16-byte AES-GCM tag) in memory and on disk. The in-memory tests seal and open with SymmetricKey
// and look at which kind of cause a failure carries. The fixture tests write files into a fresh
// folder to check tag recognition and size caps. The last test builds files from published
// vectors, so opening is also checked against data that our own seal did not produce.
base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// Valid for AES key sizes, since value() needs make to succeed. Another `fill` gives another key
// of the same size.
SymmetricKey keyOf(std::size_t size, std::uint8_t fill = 7) {
    return SymmetricKey::make(base::Bytes(size, fill)).value();
}

class ProtectedFigureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ckfig-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and the name is read from it afterwards. If it fails, gtest skips the test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST(ProtectedFigureTest, SealsAndOpensWithEveryKeySize) {
    for (const std::size_t size : {16u, 24u, 32u}) {
        SCOPED_TRACE(size);
        const auto key = keyOf(size);
        const base::Bytes plain = bytesOf("eine kleine Figur");
        const auto a = ProtectedFigure::seal(plain, key).value();
        const auto b = ProtectedFigure::seal(plain, key).value();
        // 34 is 6 for the tag, 12 for the nonce and 16 for the authentication tag; the ciphertext
        // is as long as the plaintext.
        EXPECT_EQ(a.size(), plain.size() + 34);
        EXPECT_EQ(std::string(a.begin(), a.begin() + 6), "CKFIG1");
        EXPECT_NE(a, b);  // a fresh nonce each time
        EXPECT_EQ(ProtectedFigure::open(a, key)->view().size(), plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), ProtectedFigure::open(b, key)->data()));
        // A wrong key and altered data look the same to GCM, so the message names both.
        const auto other = ProtectedFigure::open(a, keyOf(size, 8));
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().describe(), "Die Daten sind beschädigt oder der Schlüssel passt nicht.");
    }
    // 20 bytes is no AES key size and is refused when the key is made, before any sealing.
    EXPECT_EQ(SymmetricKey::make(base::Bytes(20, 1)).error(), base::CryptoError::invalidKey);
}

TEST(ProtectedFigureTest, EdgeSizesAlteredBytesAndTheTag) {
    const auto key = keyOf(32);
    const auto empty = ProtectedFigure::seal({}, key).value();
    EXPECT_EQ(empty.size(), 34u);
    // Empty plaintext is a valid file of 34 bytes and opens as empty, not as an error.
    EXPECT_TRUE(ProtectedFigure::open(empty, key)->empty());
    // The tag is there but the rest is missing, so this is a size error.
    EXPECT_EQ(ProtectedFigure::open(bytesOf("CKFIG1"), key).error().describe(),
              "Die Daten haben eine unzulässige Größe.");
    // These 27 bytes are too short as well, yet the missing tag is what gets reported: the tag is
    // looked at before the size.
    EXPECT_EQ(ProtectedFigure::open(bytesOf("PK\x03\x04 und so weiter, ein ZIP"), key).error().describe(),
              "Keine geschützte Figurdatei (Kennung CKFIG1 fehlt)");
    const auto sealed = ProtectedFigure::seal(bytesOf("Figur"), key).value();
    // Flips one bit in each of the 39 bytes. Positions 0 to 5 break the tag and give a Failure;
    // positions 6 to 38 hit nonce, ciphertext or authentication tag and give another cause.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto changed = sealed;
        changed[i] ^= 0x01;
        const auto opened = ProtectedFigure::open(changed, key);
        ASSERT_FALSE(opened) << i;
        const bool inTag = i < 6;
        EXPECT_EQ(std::holds_alternative<ProtectedFigure::Failure>(opened.error().cause), inTag) << i;
    }
}

TEST_F(ProtectedFigureFiles, RecognisesTheTagWithoutBlocking) {
    // Six bytes are enough to be recognised, although such a file could not be opened.
    std::ofstream(m_root / "sechs") << "CKFIG1";
    std::ofstream(m_root / "kurz") << "CKF";
    std::ofstream(m_root / "zip") << "PK\x03\x04rest";
    EXPECT_TRUE(ProtectedFigure::isProtected(m_root / "sechs").value());
    // A file shorter than the tag is a plain "no", while a missing file below is an error.
    EXPECT_FALSE(ProtectedFigure::isProtected(m_root / "kurz").value());
    EXPECT_FALSE(ProtectedFigure::isProtected(m_root / "zip").value());
    EXPECT_EQ(ProtectedFigure::isProtected(m_root / "fehlt").error(), base::FileError::notFound);
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test here.
    ASSERT_EQ(::mkfifo((m_root / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ProtectedFigure::isProtected(m_root / "fifo").value());
    const auto fromFifo = ProtectedFigure::readPlaintext(m_root / "fifo", keyOf(16));
    ASSERT_FALSE(fromFifo);
    EXPECT_EQ(fromFifo.error().cause, (std::variant<ProtectedFigure::Failure, base::CryptoError, base::FileError>{
                                          base::FileError::ioFailure}));
    const auto key = keyOf(24);
    const auto sealed = ProtectedFigure::seal(bytesOf("aus der Datei"), key).value();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read.
    std::ofstream(m_root / "figur.ckfig", std::ios::binary).write(reinterpret_cast<const char*>(sealed.data()),
                                                                   std::streamsize(sealed.size()));
    EXPECT_EQ(ProtectedFigure::readPlaintext(m_root / "figur.ckfig", key)->size(), 13u);
}

TEST_F(ProtectedFigureFiles, ReadingIsCappedBeforeAnythingLargeIsAllocated) {
    std::ofstream(m_root / "zehn") << "0123456789";
    // The cap is inclusive: 10 bytes pass a cap of 10 and fail one of 9.
    EXPECT_EQ(base::readFile(m_root / "zehn", 10)->size(), 10u);
    EXPECT_EQ(base::readFile(m_root / "zehn", 9).error(), base::FileError::tooLarge);
    // a sparse file claiming 2^40 bytes is refused from its size alone
    {
        // The inner scope closes the stream, so the file has its full size before it is checked.
        // Seeking to 2^40 - 1 and writing one byte makes the length 2^40 while few blocks are
        // really stored.
        std::ofstream sparse(m_root / "gross", std::ios::binary);
        sparse.seekp((std::int64_t(1) << 40) - 1);
        sparse.put('x');
    }
    EXPECT_EQ(base::readFile(m_root / "gross", ProtectedFigure::maxFileBytes).error(), base::FileError::tooLarge);
    EXPECT_EQ(base::readFile(m_root, 100).error(), base::FileError::ioFailure);  // a folder
    EXPECT_EQ(base::describe(base::FileError::tooLarge), "Die Datei ist zu groß.");
}

// The NIST CAVS vectors with a 96-bit IV, no AAD and a 128-bit tag, as protected files.
TEST(ProtectedFigureTest, NistVectorsWrappedAsProtectedFiles) {
    // The test needs the Python cryptography vectors installed here; a missing file fails it and
    // does not skip it.
    const fs::path folder = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM";
    const auto hex = [](const std::string& text) {
        base::Bytes out;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        return out;
    };
    int opened = 0, refused = 0;
    for (const char* name : {"gcmEncryptExtIV128.rsp", "gcmEncryptExtIV192.rsp", "gcmEncryptExtIV256.rsp",
                             "gcmDecrypt128.rsp", "gcmDecrypt192.rsp", "gcmDecrypt256.rsp"}) {
        std::ifstream in(folder / name);
        ASSERT_TRUE(in) << name;
        std::map<std::string, std::string> v;
        bool fail = false;
        std::string line;
        // Handles the vector gathered so far and then clears it. Section lines read before a
        // file's first vector leave entries without a Key, so the early return passes over them.
        const auto finish = [&] {
            if (v.empty() || !v.contains("Key") || !v.contains("Tag")) return;
            // The file form has a fixed nonce and tag size and no associated data, so other
            // vectors are passed over. Operator [] gives an empty string for a missing field,
            // which fails the size checks or counts as no AAD.
            if (hex(v["IV"]).size() == 12 && v["AAD"].empty() && hex(v["Tag"]).size() == 16) {
                base::Bytes file = bytesOf("CKFIG1");
                // The order must be nonce, ciphertext, tag, as in a sealed file.
                for (const auto& part : {hex(v["IV"]), hex(v["CT"]), hex(v["Tag"])})
                    file.insert(file.end(), part.begin(), part.end());
                const auto key = SymmetricKey::make(hex(v["Key"])).value();
                const auto plain = ProtectedFigure::open(file, key);
                // Vectors marked FAIL must be refused by authentication, not by the tag or the
                // size.
                if (fail) {
                    EXPECT_EQ(plain.error().cause, (std::variant<ProtectedFigure::Failure, base::CryptoError, base::FileError>{
                                                       base::CryptoError::authenticationFailure}));
                    ++refused;
                } else {
                    ASSERT_TRUE(plain) << name << " " << v["Count"];
                    const base::Bytes expected = hex(v["PT"]);
                    EXPECT_EQ(base::Bytes(plain->data(), plain->data() + plain->size()), expected);
                    ++opened;
                }
            }
            v.clear();
            fail = false;
        };
        while (std::getline(in, line)) {
            // Removes the carriage return of CRLF lines, which would otherwise end up in the
            // values and hide a FAIL line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Must come before the line is parsed: Count opens the next vector, and its value
            // would otherwise land in the old one.
            if (line.starts_with("Count")) finish();
            if (line == "FAIL") fail = true;
            const auto eq = line.find(" = ");
            if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 3);
        }
        // No Count follows the last vector of a file, so it is handled here.
        finish();
    }
    // Fixed totals, 341 opened and 109 refused, show that the filter has not quietly dropped
    // vectors.
    EXPECT_EQ(opened + refused, 450);
    EXPECT_EQ(refused, 109);
}

}  // namespace
}  // namespace tessora
