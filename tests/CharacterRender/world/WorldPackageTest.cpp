// World packages: building and reading back a folder, the checksum, every check of open (with
// sizes that wrap and sizes far beyond the caps), entry decompression, and reading world folders
// beneath their root only.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "CharacterRender/world/WorldFolder.h"
#include "CharacterRender/world/WorldPackage.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using base::Bytes;

// SymmetricKey::make is given 32 equal bytes, and value() throws should it refuse them. Two calls
// with the same fill give equal keys. A test that needs a wrong key passes another fill, as
// keyOf(8) does.
SymmetricKey keyOf(std::uint8_t fill = 7) { return SymmetricKey::make(Bytes(32, fill)).value(); }

// Owns one fresh directory for the length of a test: the constructor makes it and the destructor
// removes the whole tree. Keep one object per folder, since a copy would remove the same tree, and
// let it outlive whatever still reads from path().
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessora-world-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's in the string's own buffer, so pattern
        // has to be mutable and holds the real path only after success.
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        // The error_code overload reports through the argument instead of throwing a filesystem
        // error, which must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    // The name may hold slashes: parent directories are made first because ofstream does not
    // create them. For "b/c.txt" that makes b; for a name at the top the parent is the folder
    // itself.
    void write(const std::string& name, std::string_view content) const {
        fs::create_directories((m_path / name).parent_path());
        // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and
        // closed at the end of this statement and the file is complete when write returns.
        std::ofstream(m_path / name, std::ios::binary) << content;
    }

private:
    fs::path m_path;
};

// Gives null when the error holds another alternative, so a test can check the kind first and the
// value after. The pointer leads into the error passed in and is good only while that lives.
template <class T>
const T* errorAs(const WorldError& error) {
    return std::get_if<T>(&error);
}

// A package around a hand-made plaintext.
Bytes sealed(const Bytes& plain, const SymmetricKey& key) { return ProtectedFigure::seal(plain, key).value(); }

// Lays out a plaintext by hand: 7 bytes of magic, 4 bytes of header length, the header, then the
// body. The header therefore starts at byte 11, and for "[]" the body starts at 13. Passing length
// writes a false header length while the header itself stays as given.
Bytes plainOf(const std::string& header, const Bytes& body = {}, std::optional<std::uint32_t> length = std::nullopt) {
    Bytes p = base::toBytes("CKWELT1");
    const std::uint32_t h = length.value_or(std::uint32_t(header.size()));
    // Low byte first, whatever the machine's own byte order: a length of 300 becomes 2c 01 00 00.
    for (int i = 0; i < 4; ++i) p.push_back(std::uint8_t(h >> (8 * i)));
    p.insert(p.end(), header.begin(), header.end());
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Works on a copy, so the caller's bytes stay as they are. The bytes must not be empty.
Bytes withFirstByte(Bytes b, std::uint8_t v) {
    b[0] = v;
    return b;
}

// Builds the header list from tuples of name, offset, laenge and groesse. The numbers are signed
// 64-bit so that negative and extreme values can be written, and as the list is an array, the same
// name can appear twice.
std::string headerOf(std::initializer_list<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, offset, laenge, groesse] : entries)
        list.push_back({{"name", name}, {"offset", offset}, {"laenge", laenge}, {"groesse", groesse}});
    return list.dump();
}

TEST(WorldPackage, BuildsAFolderInByteOrderAndReadsItBack) {
    TempFolder folder;
    // A long run of one letter is sure to shrink, which the check that laenge is below 5000 relies
    // on.
    folder.write("b/c.txt", std::string(5000, 'c'));
    folder.write("a.txt", "erste Datei");
    folder.write("notes.log", "left out");
    folder.write(".hidden", "left out");
    folder.write("sub/.hidden2", "packed: hidden only at the top");
    // A link to a file inside the folder: the names expected below do not include it, so the walk
    // leaves links out even when their target is packed.
    fs::create_symlink(folder.path() / "a.txt", folder.path() / "link.txt");
    const auto key = keyOf();
    auto file = WorldPackage::build(folder.path(), key);
    ASSERT_TRUE(file) << describe(file.error());

    auto package = WorldPackage::open(*file, key, std::nullopt);
    ASSERT_TRUE(package) << describe(package.error());
    // The order is that of the name's bytes, not of writing: b/c.txt was written first but comes
    // after a.txt.
    EXPECT_EQ(package->names(), (std::vector<std::string>{"a.txt", "b/c.txt", "sub/.hidden2"}));
    const auto& a = package->entries().at("a.txt");
    const auto& c = package->entries().at("b/c.txt");
    EXPECT_EQ(a.offset, 0);
    // Offsets count from the start of the body and the compressed entries lie end to end, so the
    // second begins where the first one's laenge ends.
    EXPECT_EQ(c.offset, a.laenge);
    EXPECT_EQ(c.groesse, 5000);
    EXPECT_LT(c.laenge, 5000);
    EXPECT_EQ(base::toString(*package->data("a.txt")), "erste Datei");
    EXPECT_EQ(base::toString(*package->data("b/c.txt")), std::string(5000, 'c'));
    EXPECT_EQ(base::toString(*package->data("sub/.hidden2")), "packed: hidden only at the top");
    auto missing = package->data("notes.log");
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()), "Im Weltpaket fehlt notes.log");
}

TEST(WorldPackage, EmptyFolderHasAnEmptyList) {
    TempFolder folder;
    const auto key = keyOf();
    auto file = WorldPackage::build(folder.path(), key);
    ASSERT_TRUE(file);
    auto package = WorldPackage::open(*file, key, std::nullopt);
    ASSERT_TRUE(package);
    // 7 bytes of magic, 4 of length and 2 for the empty list.
    EXPECT_EQ(package->bodyStart(), 13);  // "[]"
    EXPECT_TRUE(package->names().empty());
    EXPECT_FALSE(package->data("welt.json"));
}

TEST(WorldPackage, ChecksumGuardsTheDownloadBeforeDeciphering) {
    TempFolder folder;
    folder.write("welt.json", "{}");
    const auto key = keyOf();
    const Bytes file = WorldPackage::build(folder.path(), key).value();
    std::string sum = WorldPackage::checksum(file);
    ASSERT_EQ(sum.size(), 64u);
    // Sealing the same folder with the same key gives different bytes, so a checksum belongs to
    // one built file and not to the folder's content.
    EXPECT_NE(sum, WorldPackage::checksum(WorldPackage::build(folder.path(), key).value()));  // fresh nonce

    std::string upper = sum;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(WorldPackage::open(file, key, upper));

    std::string changed = sum;
    // Swaps one digit for another that is sure to differ, so the checksum keeps its length and
    // form and only its value is wrong.
    changed[10] = changed[10] == '0' ? '1' : '0';
    auto wrongSum = WorldPackage::open(file, key, changed);
    ASSERT_FALSE(wrongSum);
    EXPECT_EQ(describe(wrongSum.error()), "Prüfsumme des Weltpakets stimmt nicht (Download unvollständig?)");

    // The checksum fits here, so open gets as far as deciphering, and the failure comes from the
    // authentication and not from the checksum.
    auto wrongKey = WorldPackage::open(file, keyOf(8), sum);
    ASSERT_FALSE(wrongKey);
    ASSERT_NE(errorAs<base::CryptoError>(wrongKey.error()), nullptr);
    EXPECT_EQ(*errorAs<base::CryptoError>(wrongKey.error()), base::CryptoError::authenticationFailure);

    // With nullopt there is no checksum to compare, so the bytes reach the unsealing step, which
    // refuses them with its own kind of failure.
    auto notProtected = WorldPackage::open(base::toBytes("PK\x03\x04 zip"), key, std::nullopt);
    ASSERT_FALSE(notProtected);
    EXPECT_NE(errorAs<ProtectedFigure::Failure>(notProtected.error()), nullptr);
}

// One malformed plaintext and how open must refuse it. A text is searched for within the
// description; an empty text means that the error must be a base::DecodeFailure, whatever its
// wording.
struct OpenCase {
    const char* what;
    Bytes plain;
    std::string text;  // the failure's description
};

TEST(WorldPackage, OpenChecksEverySizeBeforeUsingIt) {
    // Adding 1 to this overflows. So does big / 2 + 1, which is 2^62, added to itself: the sum is
    // 2^63. A bounds check that adds offset and laenge could see a negative end and let the entry
    // through.
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    // Parentheses give ten zero bytes; braces would give the two bytes 10 and 0. The entry with
    // offset 5 and laenge 6 would end at 11, one past this body.
    const Bytes body(10, 0);
    const OpenCase cases[] = {
        {"under 11 bytes", base::toBytes("CKWELT1\x02"), "Weltpaket beschädigt: Kennung"},
        {"other magic", withFirstByte(plainOf("[]"), 'X'), "Weltpaket beschädigt: Kennung"},
        {"header beyond the plaintext", plainOf("[]", {}, 3), "Weltpaket beschädigt: Kopf"},
        {"header above its cap", plainOf("[]", {}, 0xffffffffu), "Weltpaket beschädigt: Kopf"},
        {"header not JSON", plainOf("[{"), ""},
        {"no array", plainOf("{}"), ""},
        {"entry without laenge", plainOf(R"([{"name":"a","offset":0,"groesse":1}])"), "[0].laenge: "},
        {"laenge as text", plainOf(R"([{"name":"a","offset":0,"laenge":"1","groesse":1}])"), "[0].laenge: "},
        {"negative offset", plainOf(headerOf({{"a", -1, 1, 1}}), body), "Weltpaket beschädigt: a"},
        {"negative laenge", plainOf(headerOf({{"a", 0, -1, 1}}), body), "Weltpaket beschädigt: a"},
        {"one byte beyond the end", plainOf(headerOf({{"a", 5, 6, 1}}), body), "Weltpaket beschädigt: a"},
        {"offset that wraps", plainOf(headerOf({{"a", big, 1, 1}}), body), "Weltpaket beschädigt: a"},
        {"laenge that wraps", plainOf(headerOf({{"a", 1, big, 1}}), body), "Weltpaket beschädigt: a"},
        {"both near the limit", plainOf(headerOf({{"a", big / 2 + 1, big / 2 + 1, 1}}), body), "Weltpaket beschädigt: a"},
    };
    const auto key = keyOf();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The plaintext is sealed properly with the right key, so the refusal can only come from
        // the checks on its content.
        auto package = WorldPackage::open(sealed(c.plain, key), key, std::nullopt);
        ASSERT_FALSE(package);
        if (!c.text.empty()) {
            EXPECT_NE(describe(package.error()).find(c.text), std::string::npos) << describe(package.error());
        } else {
            EXPECT_NE(errorAs<base::DecodeFailure>(package.error()), nullptr) << describe(package.error());
        }
    }
}

TEST(WorldPackage, EntryEndingAtThePlaintextsEndOpensAndTheLaterDuplicateWins) {
    // The two contents differ but have the same length, so only the bytes read back can tell which
    // entry was used.
    const Bytes first = lzfse::encode(base::toBytes("alt"));
    const Bytes second = lzfse::encode(base::toBytes("neu"));
    Bytes body = first;
    body.insert(body.end(), second.begin(), second.end());
    const auto key = keyOf();
    const std::int64_t n1 = std::int64_t(first.size()), n2 = std::int64_t(second.size());
    // The second entry starts at n1 and ends at n1 + n2, exactly the end of the body. This is the
    // largest end that open may accept, the counterpart of the case one byte beyond.
    auto package = WorldPackage::open(sealed(plainOf(headerOf({{"w", 0, n1, 3}, {"w", n1, n2, 3}}), body), key), key,
                                      std::nullopt);
    ASSERT_TRUE(package) << describe(package.error());
    EXPECT_EQ(base::toString(*package->data("w")), "neu");
}

TEST(WorldPackage, DecompressedSizeIsCheckedBeforeAndAfter) {
    // The text is 16 bytes long, so the sizes 15 and 17 below miss it by one on either side.
    const Bytes packed = lzfse::encode(base::toBytes("Inhalt der Datei"));
    const std::int64_t n = std::int64_t(packed.size());
    const auto key = keyOf();
    struct SizeCase {
        std::int64_t groesse;
        const char* what;
    };
    // 2^62 would be an allocation far beyond any cap: refused before anything is allocated
    for (const auto c : {SizeCase{std::int64_t(1) << 62, "huge"}, SizeCase{-1, "negative"},
                         SizeCase{(std::int64_t(1) << 30) + 1, "above the cap"}, SizeCase{15, "smaller"},
                         SizeCase{17, "larger"}}) {
        SCOPED_TRACE(c.what);
        auto package = WorldPackage::open(sealed(plainOf(headerOf({{"f", 0, n, c.groesse}}), packed), key), key,
                                          std::nullopt);
        // The package must open even with a false groesse: open checks where an entry lies, while
        // its decompressed size is checked when data reads it.
        ASSERT_TRUE(package);
        auto data = package->data("f");
        ASSERT_FALSE(data);
        EXPECT_EQ(describe(data.error()), "Weltpaket beschädigt: f: Größe");
    }
    Bytes damaged = packed;
    // The size is right this time and the compressed bytes are not, so the error has to come from
    // the decoder instead of the size check.
    damaged[0] = 'X';
    auto package = WorldPackage::open(sealed(plainOf(headerOf({{"f", 0, n, 16}}), damaged), key), key, std::nullopt);
    ASSERT_TRUE(package);
    auto data = package->data("f");
    ASSERT_FALSE(data);
    EXPECT_NE(errorAs<LzfseError>(data.error()), nullptr);
}

// Seeded mutants of a package plaintext, sealed again so they pass authentication: open and every
// read must give a value or a typed error.
TEST(WorldPackage, MutatedPlaintextsOpenOrFailCleanly) {
    TempFolder folder;
    folder.write("welt.json", R"({"format":2,"stuecke":[]})");
    folder.write("netze.bin", std::string(3000, '\x01'));
    const auto key = keyOf();
    const Bytes file = WorldPackage::build(folder.path(), key).value();
    const base::SecretBytes opened = ProtectedFigure::open(file, key).value();
    const Bytes plain(opened.view().begin(), opened.view().end());
    // A fixed seed gives the same mutants in each run, so a failure can be repeated.
    std::mt19937 rng(131);
    const std::int64_t boundaries[] = {0, -1, 1, std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min(), std::int64_t(1) << 62};
    for (int i = 0; i < 1000; ++i) {
        Bytes m = plain;
        switch (rng() % 3) {
        case 0:
            // One to three bit flips anywhere in the plaintext, magic and length included.
            for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) m[rng() % m.size()] ^= std::uint8_t(1u << (rng() % 8));
            break;
        case 1:
            // The new length lies between 0 and one less than the old, so the cut can fall in the
            // magic, the header or the body.
            m.resize(rng() % m.size());
            break;
        default: {
            // a header number replaced by a boundary value
            const std::string text = base::toString(m);
            // The search starts 0 to 39 bytes into the header, past the magic and length. It may
            // start in the middle of a number; the digits before it then stay in front of the new
            // value.
            const std::size_t at = text.find_first_of("0123456789", 11 + rng() % 40);
            // Neither file name holds a bracket, so the first one closes the header list. A digit
            // found after it belongs to the body and is left alone.
            if (at != std::string::npos && at < text.find(']')) {
                std::size_t end = at;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
                const std::string header = text.substr(11, text.find(']') + 1 - 11);
                const std::string replaced = text.substr(11, at - 11) +
                                             std::to_string(boundaries[rng() % std::size(boundaries)]) +
                                             text.substr(end, text.find(']') + 1 - end);
                // plainOf writes a new length to match the changed header, and the body is carried
                // over unchanged. With the old length, many mutants would fail at the header and
                // not reach the checks on the numbers.
                m = plainOf(replaced, Bytes(m.begin() + std::ptrdiff_t(11 + header.size()), m.end()));
            }
        }
        }
        auto package = WorldPackage::open(sealed(m, key), key, std::nullopt);
        if (!package) continue;
        // A value and an error are both fine here, so the result is dropped; what counts is that
        // the read returns.
        for (const auto& name : package->names()) (void)package->data(name);
    }
}

TEST(WorldPackage, NamesThatAreNotUtf8AreRefused) {
    TempFolder folder;
    folder.write("ok.txt", "x");
    // The byte ff occurs nowhere in valid UTF-8. One such name refuses the whole build, although
    // ok.txt could be packed.
    folder.write(std::string("bad\xff.txt"), "x");
    auto file = WorldPackage::build(folder.path(), keyOf());
    ASSERT_FALSE(file);
    ASSERT_NE(errorAs<base::FileError>(file.error()), nullptr);
    EXPECT_EQ(*errorAs<base::FileError>(file.error()), base::FileError::invalidName);
}

TEST(WorldPackage, MissingFolderIsMissing) {
    auto file = WorldPackage::build("/nonexistent/tessora-world", keyOf());
    ASSERT_FALSE(file);
    // The same wording as for an entry missing from a package, with the folder's path in place of
    // the entry's name.
    EXPECT_EQ(describe(file.error()), "Im Weltpaket fehlt /nonexistent/tessora-world");
}

TEST(WorldFolder, NamesStayInsideTheFolder) {
    struct NameCase {
        std::string name;
        bool valid;
    };
    // A name is judged by its parts between slashes: empty, "." and ".." are refused, which rules
    // out a leading, doubled or trailing slash, while "..x" is an ordinary part. The name with a
    // zero byte needs its length given, or the string would stop at "a" and count as valid.
    const NameCase cases[] = {
        {"welt.json", true},   {"tex/gras.png", true}, {"a/b/c", true},      {"..x", true},
        {"", false},           {"../x", false},        {"/etc/passwd", false}, {"a//b", false},
        {"./a", false},        {"a/.", false},         {"a/../b", false},    {"a/", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WorldFolder::isValidName(c.name), c.valid) << c.name;
}

TEST(WorldFolder, OpensRegularFilesBeneathTheFolderOnly) {
    TempFolder outside;
    outside.write("secret", "outside");
    TempFolder world;
    world.write("welt.json", "{\"format\":2}");
    world.write("tex/gras.png", "png");
    fs::create_symlink(outside.path() / "secret", world.path() / "out-link");
    // A relative target is resolved from the directory holding the link, so this one leads to the
    // world's own welt.json.
    fs::create_symlink("welt.json", world.path() / "in-link");
    fs::create_directory_symlink("tex", world.path() / "tex-link");
    fs::create_directories(world.path() / "folder");
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a loader
    // that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((world.path() / "fifo").c_str(), 0600), 0);

    const WorldLoader load = WorldFolder::loader(world.path());
    // as a package is built: no link at all, not even one that stays inside
    const WorldLoader strict = WorldFolder::loader(world.path(), WorldFolder::Links::none);
    for (const WorldLoader* loader : {&load, &strict}) {
        EXPECT_EQ(base::toString((*loader)("welt.json").value()), "{\"format\":2}");
        EXPECT_EQ(base::toString((*loader)("tex/gras.png").value()), "png");
    }
    EXPECT_EQ(base::toString(*load("in-link")), "{\"format\":2}");  // a link that stays inside
    EXPECT_EQ(base::toString(*load("tex-link/gras.png")), "png");
    struct FailCase {
        const WorldLoader* loader;
        const char* name;
        std::string text;
    };
    // Something that exists but may not be read is reported as invalid, and only an absent file as
    // missing. "../secret" is invalid too, because the name is refused by its form.
    for (const auto& c : {FailCase{&load, "out-link", "Weltdatei ungültig: out-link"},
                          FailCase{&load, "../secret", "Weltdatei ungültig: ../secret"},
                          FailCase{&load, "fifo", "Weltdatei ungültig: fifo"},  // never blocks
                          FailCase{&load, "folder", "Weltdatei ungültig: folder"},
                          FailCase{&load, "fehlt.bin", "Weltdatei fehlt: fehlt.bin"},
                          FailCase{&strict, "in-link", "Weltdatei ungültig: in-link"},
                          FailCase{&strict, "out-link", "Weltdatei ungültig: out-link"},
                          FailCase{&strict, "tex-link/gras.png", "Weltdatei ungültig: tex-link/gras.png"},
                          FailCase{&strict, "fifo", "Weltdatei ungültig: fifo"}}) {
        auto result = (*c.loader)(c.name);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(describe(result.error()), c.text);
    }
}

// A file the walk found is swapped for a link to a file outside, and back, while packages are
// built: a build either packs the file itself or refuses the link, never the outside file.
TEST(WorldPackage, ALinkSwappedInAfterTheWalkIsRefused) {
    TempFolder outside;
    outside.write("secret", "outside");
    TempFolder world;
    world.write("welt.json", "inside");
    // The plain and the linked spare stay in place throughout; the swapper makes new names for
    // them and moves those over welt.json.
    world.write(".file", "inside");
    fs::create_symlink(outside.path() / "secret", world.path() / ".link");
    const auto key = keyOf();
    std::atomic<bool> done = false;
    std::thread swapper([&] {
        // rename replaces welt.json at once; the spare copies are left out of the package by
        // their leading dot
        for (bool link = true; !done; link = !link) {
            // On Linux, a hard link to a symbolic link names the link itself, not its target. The
            // two spares must alternate: rename does nothing when both names are already the same
            // file, so .next would stay behind and the next round could not create it.
            fs::create_hard_link(world.path() / (link ? ".link" : ".file"), world.path() / ".next");
            fs::rename(world.path() / ".next", world.path() / "welt.json");
        }
    });
    for (int i = 0; i < 300; ++i) {
        auto file = WorldPackage::build(world.path(), key);
        if (!file) {
            // The walk saw a plain file and the read then met the link. EXPECT is used because an
            // ASSERT would return before the join, and destroying a thread that is still joinable
            // ends the program.
            EXPECT_EQ(describe(file.error()), "Weltdatei ungültig: welt.json");
            continue;
        }
        auto package = WorldPackage::open(*file, key, std::nullopt).value();
        // The list may be empty: a walk that meets the link leaves it out, and the package then
        // has nothing to check.
        for (const auto& name : package.names()) {
            EXPECT_EQ(name, "welt.json");
            EXPECT_EQ(base::toString(package.data(name).value()), "inside");
        }
    }
    // Must come before the join, since the swapper loops until it sees this flag.
    done = true;
    swapper.join();
}

}  // namespace
}  // namespace tessora
