/*
 * Tests the signed manifest of a bundle tree from both sides: writing it and checking a tree
 * against it. The fixture builds a small tree in a temporary folder and signs it, and each test
 * then alters the tree, the manifest or the expected identity and compares the exact reason given.
 * Edits to the manifest are normally signed again, so that the check gets past the signature and
 * reaches the rule under test. Changes to the tree leave the manifest as it was, so that the two
 * disagree. The writer's refusals are tested last, together with the rule that a refusal leaves
 * the old manifest in place.
 */
#include "NorvUpdateKit/BundleManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Files.h"
#include "base/Signing.h"
#include "UpdateTestKeys.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const BundleRequirement requirement{"software.ombrelon.tessora", "T7QX4KD2NM"};

const test::TestKeys& keys() { return test::testKeys(); }

// Sets the mode explicitly, because a new file's mode depends on the umask while the manifest
// records exact modes. A failed ASSERT here returns from this helper only; the calling test goes
// on.
void writeText(const fs::path& file, std::string_view text, mode_t mode = 0644) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces MANIFEST.json with `text` and signs it with `seed`.
void signText(const fs::path& root, std::string_view text, const base::Bytes& seed = keys().seed) {
    writeText(root / manifestFileName, text);
    // The signature covers the exact bytes of `text`, so the same string must go to the file
    // unchanged; parsing and dumping it again could already break the match.
    const auto signature = base::ed25519::sign(seed, base::asBytes(text));
    // Stored as raw bytes, not as hex or Base64.
    writeText(root / manifestSignatureFileName, base::toString(*signature));
}

// Edits the parsed manifest, keeps its entries sorted and signs it again.
void editManifest(const fs::path& root, const std::function<void(Json&)>& edit) {
    // The ordered JSON type keeps the keys in the order they were read, so an edit changes nothing
    // but what it touches.
    Json manifest = Json::parse(readText(root / manifestFileName));
    edit(manifest);
    signText(root, manifest.dump());
}

// Adds an entry at its sorted place, so that a test reaches the rule it is about. editManifest
// signs the entries in whatever order the callback leaves them, and a list out of order is refused
// with "requirement".
void addEntry(const fs::path& root, Json entry) {
    editManifest(root, [&](Json& manifest) {
        auto& files = manifest["files"];
        files.push_back(entry);
        // Strings compare bytewise: "lib-empty" comes before "lib/libnorv.so", because '-' is 0x2D
        // and '/' is 0x2F.
        std::sort(files.begin(), files.end(), [](const Json& a, const Json& b) {
            return a["path"].get<std::string>() < b["path"].get<std::string>();
        });
    });
}

class BundleManifestTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bundle-manifest-XXXXXX";
        // mkdtemp replaces the X characters in `pattern` itself, so it has to be a writable array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_scratch = pattern;
        // The tree is a subfolder of the scratch folder, so the parent that an escaping link
        // reaches is still the test's own and is removed with it.
        root = m_scratch / "Tessora";
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib");
        fs::create_directories(root / "share/tessora");
        // This text is 19 bytes long, 10 for the first line and 9 for the second; a test below
        // expects that size in the manifest.
        writeText(root / "bin/Tessora", "#!/bin/sh\necho 412\n", 0755);
        writeText(root / "lib/libnorv.so.1", std::string(3000, 'x'), 0644);
        fs::create_symlink("libnorv.so.1", root / "lib/libnorv.so");
        writeText(root / "share/tessora/Info.json", R"({"CFBundleVersion":"412"})");
        // An empty file and a name that sorts between "lib" and "lib/…" bytewise.
        writeText(root / "lib-empty", "");
        // create_directories obeys the umask, so the folder modes are fixed before they are
        // recorded.
        for (const char* folder : {"bin", "lib", "share", "share/tessora"})
            ASSERT_EQ(::chmod((root / folder).c_str(), 0755), 0);
        // Comes last, because the manifest records the tree as it stands now. Whatever a test
        // changes afterwards counts as a difference.
        const auto written = writeBundleManifest(root, requirement, keys().seed);
        ASSERT_TRUE(written) << written.error();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_scratch, ignored);
    }

    // Turns the result into one string, empty for a pass, so that success and each reason can be
    // compared in the same way.
    std::string check(const BundleRequirement& wanted = requirement,
                      const base::Bytes& key = keys().publicKey) const {
        const auto result = checkBundleManifest(root, key, wanted);
        return result ? std::string() : result.error();
    }

    fs::path root;

private:
    fs::path m_scratch;
};

TEST_F(BundleManifestTest, WrittenManifestListsTheTreeSortedAndPasses) {
    const Json manifest = Json::parse(readText(root / manifestFileName));
    EXPECT_EQ(manifest["bundle_id"], requirement.bundleID);
    EXPECT_EQ(manifest["team_id"], requirement.teamID);
    std::vector<std::string> paths;
    for (const Json& entry : manifest["files"]) paths.push_back(entry["path"]);
    // The manifest and its signature lie in the same folder but are not listed.
    const std::vector<std::string> expected{"bin",
                                            "bin/Tessora",
                                            "lib",
                                            "lib-empty",
                                            "lib/libnorv.so",
                                            "lib/libnorv.so.1",
                                            "share",
                                            "share/tessora",
                                            "share/tessora/Info.json"};
    EXPECT_EQ(paths, expected);
    // Compares the entry as text, which also fixes the order of its keys. Mode 493 is 0755 in
    // decimal: 448 + 40 + 5. The digest is taken from the entry itself, so its value is proved
    // only by the check() at the end.
    EXPECT_EQ(manifest["files"][1].dump(),
              R"({"path":"bin/Tessora","type":"file","mode":493,"size":19,"sha256":")" +
                  manifest["files"][1]["sha256"].get<std::string>() + R"("})");
    // A link is listed with its target text and carries neither mode, size nor digest.
    EXPECT_EQ(manifest["files"][4].dump(),
              R"({"path":"lib/libnorv.so","type":"link","target":"libnorv.so.1"})");
    EXPECT_EQ(manifest["files"][0].dump(), R"({"path":"bin","type":"dir","mode":493})");
    // An Ed25519 signature is 64 bytes long.
    EXPECT_EQ(fs::file_size(root / manifestSignatureFileName), 64U);
    EXPECT_EQ(check(), "");
}

// One change to a freshly signed tree and the reason it must give; an empty reason means that the
// tree still passes.
struct TreeCase {
    std::string_view name;
    std::function<void(const fs::path& root)> change;
    std::string_view reason;
};

class ManifestCheck : public BundleManifestTest, public testing::WithParamInterface<TreeCase> {};

TEST_P(ManifestCheck, GivesTheFirstReason) {
    GetParam().change(root);
    EXPECT_EQ(check(), GetParam().reason);
}

// Keeps only the pointer, so `path` has to outlive the returned function, as a string literal
// does.
std::function<void(const fs::path&)> removing(const char* path) {
    return [path](const fs::path& root) { fs::remove(root / path); };
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ManifestCheck,
    testing::Values(
        TreeCase{"unchanged", [](const fs::path&) {}, ""},
        TreeCase{"manifestMissing", removing("MANIFEST.json"), "no code object"},
        TreeCase{"signatureMissing", removing("MANIFEST.sig"), "no code object"},
        TreeCase{"manifestIsALink",
                 [](const fs::path& root) {
                     // The moved file keeps its valid content, so the refusal comes from
                     // MANIFEST.json being a link.
                     fs::rename(root / "MANIFEST.json", root / "lib/m.json");
                     fs::create_symlink("lib/m.json", root / "MANIFEST.json");
                 },
                 "no code object"},
        TreeCase{"manifestIsAFolder",
                 [](const fs::path& root) {
                     fs::remove(root / "MANIFEST.json");
                     fs::create_directory(root / "MANIFEST.json");
                 },
                 "no code object"},
        TreeCase{"manifestTooBig",
                 [](const fs::path& root) {
                     // One byte over the limit. The added zeros would break the signature as well,
                     // but the size is reported first.
                     fs::resize_file(root / "MANIFEST.json", maxManifestBytes + 1);
                 },
                 "no code object"},
        TreeCase{"signatureTooBig",
                 [](const fs::path& root) {
                     // Makes 65 bytes, one too many to be read at all. The next case has 63 bytes,
                     // which are read and then fail as a signature, so the reasons differ.
                     std::ofstream(root / "MANIFEST.sig", std::ios::app) << 'x';
                 },
                 "no code object"},
        TreeCase{"signatureShort", [](const fs::path& root) {
                     fs::resize_file(root / "MANIFEST.sig", 63);
                 }, "signature"},
        TreeCase{"manifestByteChanged",
                 [](const fs::path& root) {
                     std::string text = readText(root / "MANIFEST.json");
                     // Turns "ombrelon" into "xmbrelon" in the bundle identifier. The JSON stays
                     // valid, yet the reason is "signature" and not "requirement: bundle_id": the
                     // text is not judged before its signature holds.
                     text[text.find("ombrelon")] = 'x';
                     writeText(root / "MANIFEST.json", text);
                 },
                 "signature"},
        TreeCase{"otherKeysSignature",
                 [](const fs::path& root) {
                     signText(root, readText(root / "MANIFEST.json"),
                              base::ed25519::generateKeyPair()->seed);
                 },
                 "signature"},
        TreeCase{"notJson", [](const fs::path& root) { signText(root, "{\"files\":["); },
                 "requirement"},
        TreeCase{"filesMissing",
                 [](const fs::path& root) {
                     editManifest(root, [](Json& m) { m.erase("files"); });
                 },
                 "requirement"},
        TreeCase{"unsorted",
                 [](const fs::path& root) {
                     editManifest(root, [](Json& m) {
                         // Puts "bin/Tessora" before "bin", which breaks the byte order.
                         std::swap(m["files"][0], m["files"][1]);
                     });
                 },
                 "requirement"},
        TreeCase{"duplicate",
                 [](const fs::path& root) {
                     editManifest(root, [](Json& m) {
                         // The copy lies right next to the original, so the order never falls. It
                         // is refused all the same: each path has to be greater than the one
                         // before.
                         m["files"].insert(m["files"].begin(), m["files"][0]);
                     });
                 },
                 "requirement"},
        TreeCase{"modeAbove777",
                 [](const fs::path& root) {
                     // The setuid bit lifts the mode above 0777. The entry is refused as
                     // malformed, not reported as a difference from the file.
                     editManifest(root, [](Json& m) { m["files"][1]["mode"] = 04755; });
                 },
                 "requirement"},
        TreeCase{"sha256UpperCase",
                 [](const fs::path& root) {
                     editManifest(root, [](Json& m) {
                         // Has the right length and valid hex digits, but capitals are not
                         // accepted.
                         m["files"][1]["sha256"] = std::string(64, 'A');
                     });
                 },
                 "requirement"},
        TreeCase{"pathWithDotDot",
                 [](const fs::path& root) { addEntry(root, {{"path", "bin/../x"}, {"type", "dir"}, {"mode", 493}}); },
                 "requirement"},
        TreeCase{"absolutePath",
                 [](const fs::path& root) { addEntry(root, {{"path", "/etc"}, {"type", "dir"}, {"mode", 493}}); },
                 "requirement"},
        TreeCase{"unknownType",
                 [](const fs::path& root) { addEntry(root, {{"path", "dev"}, {"type", "fifo"}, {"mode", 420}}); },
                 "requirement"},
        TreeCase{"otherBundle",
                 [](const fs::path& root) {
                     // The manifest is well formed and correctly signed, so the reason names the
                     // field that does not match.
                     editManifest(root, [](Json& m) { m["bundle_id"] = "software.other.app"; });
                 },
                 "requirement: bundle_id"},
        TreeCase{"otherTeam",
                 [](const fs::path& root) {
                     editManifest(root, [](Json& m) { m["team_id"] = "AAAAAAAAAA"; });
                 },
                 "requirement: team_id"},
        TreeCase{"extraFile",
                 [](const fs::path& root) { writeText(root / "bin/extra", "x"); },
                 "not listed: bin/extra"},
        TreeCase{"fifo",
                 [](const fs::path& root) {
                     ASSERT_EQ(::mkfifo((root / "share/pipe").c_str(), 0644), 0);
                 },
                 "not listed: share/pipe"},
        TreeCase{"fifoInPlaceOfAListedFile",
                 [](const fs::path& root) {
                     // The path is listed, yet something that is neither file, folder nor link
                     // gives "not listed" and not "modified". An ordinary open of a pipe for
                     // reading would wait for a writer, so its type has to be known first.
                     fs::remove(root / "lib-empty");
                     ASSERT_EQ(::mkfifo((root / "lib-empty").c_str(), 0644), 0);
                 },
                 "not listed: lib-empty"},
        TreeCase{"fileRemoved", removing("lib/libnorv.so.1"), "missing: lib/libnorv.so.1"},
        TreeCase{"contentChanged",
                 [](const fs::path& root) {
                     // Length and mode stay the same, with 411 in place of 412, so only the digest
                     // can show the change.
                     writeText(root / "bin/Tessora", "#!/bin/sh\necho 411\n", 0755);
                 },
                 "modified: bin/Tessora"},
        TreeCase{"fileGrew",
                 [](const fs::path& root) {
                     std::ofstream(root / "lib-empty", std::ios::app) << 'x';
                 },
                 "modified: lib-empty"},
        TreeCase{"modeChanged",
                 [](const fs::path& root) {
                     ASSERT_EQ(::chmod((root / "bin/Tessora").c_str(), 0775), 0);
                 },
                 "modified: bin/Tessora"},
        TreeCase{"folderModeChanged",
                 [](const fs::path& root) { ASSERT_EQ(::chmod((root / "share").c_str(), 0777), 0); },
                 "modified: share"},
        TreeCase{"linkRetargeted",
                 [](const fs::path& root) {
                     fs::remove(root / "lib/libnorv.so");
                     // The new target exists inside the tree, but a link must keep the exact
                     // target text that was signed.
                     fs::create_symlink("../bin/Tessora", root / "lib/libnorv.so");
                 },
                 "modified: lib/libnorv.so"},
        TreeCase{"fileReplacedByLink",
                 [](const fs::path& root) {
                     fs::remove(root / "bin/Tessora");
                     fs::create_symlink("../lib/libnorv.so.1", root / "bin/Tessora");
                 },
                 "modified: bin/Tessora"},
        TreeCase{"absoluteLinkListed",
                 [](const fs::path& root) {
                     // Tree and signed entry agree here. The link is refused because an absolute
                     // target does not stay inside the tree.
                     fs::create_symlink("/etc/passwd", root / "lib/abs");
                     addEntry(root, {{"path", "lib/abs"}, {"type", "link"}, {"target", "/etc/passwd"}});
                 },
                 "modified: lib/abs"},
        // Harmless as text, but "here" is the folder itself, so here/.. is the tree's parent.
        TreeCase{"linkEscapingThroughALink",
                 [](const fs::path& root) {
                     fs::create_symlink(".", root / "here");
                     fs::create_symlink("here/..", root / "parent");
                     // "here" sorts before "parent" and passes, since "." stays inside the tree;
                     // the reason therefore names "parent".
                     addEntry(root, {{"path", "here"}, {"type", "link"}, {"target", "."}});
                     addEntry(root, {{"path", "parent"}, {"type", "link"}, {"target", "here/.."}});
                 },
                 "modified: parent"},
        TreeCase{"linkLoop",
                 [](const fs::path& root) {
                     // lib/a leads to lib/b/x, that to lib/a/x/x, and so on without end. Following
                     // the links has to stop at some point and count as a failure.
                     fs::create_symlink("b/x", root / "lib/a");
                     fs::create_symlink("a/x", root / "lib/b");
                     addEntry(root, {{"path", "lib/a"}, {"type", "link"}, {"target", "b/x"}});
                     addEntry(root, {{"path", "lib/b"}, {"type", "link"}, {"target", "a/x"}});
                 },
                 "modified: lib/a"},
        TreeCase{"escapingLinkListed",
                 [](const fs::path& root) {
                     // From lib, the first ".." is the tree's root and the second its parent, so
                     // the target lies beside the tree. It does not exist, and the link is refused
                     // even so.
                     fs::create_symlink("../../outside", root / "lib/up");
                     addEntry(root, {{"path", "lib/up"}, {"type", "link"}, {"target", "../../outside"}});
                 },
                 "modified: lib/up"}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// The tree stays untouched here; the caller asks for another key or another identity.
TEST_F(BundleManifestTest, OtherKeyOrRequirementIsRefused) {
    EXPECT_EQ(check(requirement, base::ed25519::generateKeyPair()->publicKey), "signature");
    EXPECT_EQ(check({requirement.bundleID, "OTHERTEAM0"}), "requirement: team_id");
    EXPECT_EQ(check({"software.ombrelon.other", requirement.teamID}), "requirement: bundle_id");
}

TEST_F(BundleManifestTest, LinksThroughLinksInsideTheTreePass) {
    fs::create_symlink("lib", root / "libs");
    // Resolves through libs to lib/libnorv.so and from there to lib/libnorv.so.1. Both ".." and
    // several links in a row are allowed as long as the path stays inside the tree.
    fs::create_symlink("../libs/libnorv.so", root / "bin/libnorv.so");
    ASSERT_TRUE(writeBundleManifest(root, requirement, keys().seed));
    EXPECT_EQ(check(), "");
}

TEST_F(BundleManifestTest, LinkedFolderIsComparedAsALinkNotFollowed) {
    fs::create_directory_symlink("../share", root / "lib/share-link");
    // Only the link is reported, not the files that can be reached through it.
    EXPECT_EQ(check(), "not listed: lib/share-link");
    ASSERT_TRUE(writeBundleManifest(root, requirement, keys().seed));
    EXPECT_EQ(check(), "");
    // Files reached through the link are not listed a second time.
    const std::string text = readText(root / manifestFileName);
    EXPECT_EQ(text.find("lib/share-link/"), std::string::npos);
}

TEST_F(BundleManifestTest, SigningAgainReplacesThePair) {
    writeText(root / "bin/extra", "x");
    ASSERT_TRUE(writeBundleManifest(root, requirement, keys().seed));
    EXPECT_EQ(check(), "");
    // This second run found the first manifest and its signature in the tree. Neither may be
    // listed, since both change with the signing itself.
    EXPECT_EQ(readText(root / manifestFileName).find("MANIFEST"), std::string::npos);
}

TEST_F(BundleManifestTest, FileDigestReadsFromTheCurrentOffset) {
    writeText(root / "abc", "xyzabc");
    const int fd = ::open((root / "abc").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Skips "xyz", so only "abc" is hashed. The function does not rewind, so a caller who has
    // already read from the descriptor must set the offset first.
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    // FIPS 180-4's example "abc".
    EXPECT_EQ(sha256OfOpenFile(fd),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ::close(fd);
}

// A tree the writer must refuse, with its full error text, which is compared word for word.
struct RefusedTree {
    std::string_view name;
    std::function<void(const fs::path& root)> change;
    std::string_view error;
};

class ManifestWriter : public BundleManifestTest,
                       public testing::WithParamInterface<RefusedTree> {};

TEST_P(ManifestWriter, RefusesWhatTheManifestCannotHold) {
    // Kept to show that a refused tree leaves the existing manifest byte for byte as it was, so
    // the writer has to find the fault before it replaces the file.
    const std::string before = readText(root / manifestFileName);
    GetParam().change(root);
    const auto written = writeBundleManifest(root, requirement, keys().seed);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), GetParam().error);
    EXPECT_EQ(readText(root / manifestFileName), before);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ManifestWriter,
    testing::Values(
        RefusedTree{"fifo",
                    [](const fs::path& root) {
                        ASSERT_EQ(::mkfifo((root / "bin/pipe").c_str(), 0644), 0);
                    },
                    "weder Datei, Ordner noch Verweis: bin/pipe"},
        RefusedTree{"setuid",
                    [](const fs::path& root) {
                        // The check refuses such a mode in a manifest too, so the writer never
                        // produces one that could not pass.
                        ASSERT_EQ(::chmod((root / "bin/Tessora").c_str(), 04755), 0);
                    },
                    "Modus über 0777: bin/Tessora"},
        RefusedTree{"absoluteLink",
                    [](const fs::path& root) { fs::create_symlink("/usr/lib", root / "lib/sys"); },
                    "Verweis zeigt aus dem Baum: lib/sys"},
        RefusedTree{"escapingLink",
                    [](const fs::path& root) {
                        // The link lies in share/tessora: three steps up lead to share, to the
                        // root and then to the folder above the tree.
                        fs::create_symlink("../../../x", root / "share/tessora/up");
                    },
                    "Verweis zeigt aus dem Baum: share/tessora/up"},
        RefusedTree{"nameNotUtf8",
                    [](const fs::path& root) { writeText(root / "bin/\xff", "x"); },
                    "Ein Name im Baum ist kein UTF-8"}),
    [](const testing::TestParamInfo<RefusedTree>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessora::update
