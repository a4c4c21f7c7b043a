// The self-updater against fake-http over TLS: a signed tree packed, served and staged beside
// DEST; every refusal with its reason and payload, leaving no download, unpacked tree or staged
// copy behind and DEST as it was; the offer's checks; the unwritable folder before any request.

#include "NorvUpdateKit/SelfUpdater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <QCoroTask>

#include "NorvUpdateKit/BundleManifest.h"
#include "UpdateTaskTesting.h"
#include "UpdateTestTrees.h"
#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/HttpClient.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/Signing.h"
#include "fake-http/FakeHttpServer.h"
#include "fake-http/TestCertificateAuthority.h"

namespace tessora::update {
namespace {

namespace fs = std::filesystem;

using fakehttp::FakeHttpServer;
using fakehttp::FakeResponse;
using fakehttp::TestCertificateAuthority;
using Json = nlohmann::json;

const std::string archivePath = "/dl/Tessora-412.tar.xz";
const std::string latestPath = "/api/desktop-licenses/products/tessora/latest-version";

struct Keys {
    base::Bytes seed;
    base::Bytes publicKey;
};

// Each call makes a new pair, so makeKeys().seed used on its own signs with a key that the updater
// does not know.
Keys makeKeys() {
    auto pair = base::ed25519::generateKeyPair();
    return {pair->seed, pair->publicKey};
}

// Made on first use and kept for the whole run: publish() signs with this seed and configuration()
// hands out its public key, so the two must come from one pair.
const Keys& serviceKeys() {
    static const Keys keys = makeKeys();
    return keys;
}

std::string sha256Hex(const fs::path& file) {
    const std::string bytes = test::readText(file);
    return base::toHex(*base::sha256(base::asBytes(bytes)));
}

// Names in a folder that a run must not leave behind.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    // With the error code, a folder that does not exist gives no entries instead of an exception,
    // so a run that never made its work folder counts as having left nothing.
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        // The first two are the download and the unpacked tree in the work folder; the third is
        // the staged copy, which sits beside DEST, so the refusal test asks about both folders.
        if (name.starts_with("update-") || name.starts_with("mnt-") ||
            name.starts_with(".Tessora-update-")) {
            found.push_back(name);
        }
    }
    return found;
}

// A token's claims as the service writes them, valid for an hour from `now`.
Json tokenClaims(std::int64_t build, std::chrono::system_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // The URL, checksum and size are well formed but belong to no archive. That is enough here,
    // since the tests that use these claims stop at the offer and do not download.
    return {{"purpose", "app-update"}, {"product_id", "tessora"}, {"build", build},
            {"version", "1.0." + std::to_string(build)}, {"url", "https://updates.example/dl/T.tar.xz"},
            {"sha256", std::string(64, 'a')}, {"size", 1000},
            {"iat", seconds}, {"exp", seconds + 3600}};
}

// SetUp lays out one temporary root: opt/Tessora is the installation, build 411; src/Tessora is
// the tree of build 412 to be published; w is the work folder; srv is what the server hands out.
// publish() turns the tree into an archive with matching claims, and download() runs an updater on
// them. The members are public because the lambdas of the refusal table reach into the fixture
// from outside.
class SelfUpdaterTest : public ::testing::Test {
public:
    // One authority serves a whole suite, and SetUp needs it for the server's TLS. The suites
    // derived from this fixture inherit both functions, so each makes and drops its own.
    static void SetUpTestSuite() {
        ::tessora::test::qtTestApp();
        authority = std::make_unique<TestCertificateAuthority>(
            std::move(TestCertificateAuthority::create()).value());
    }
    static void TearDownTestSuite() { authority.reset(); }

    void SetUp() override {
        destination = root / "opt" / "Tessora";
        test::makeTree(destination, "411");
        work = root / "w";
        tree = root / "src" / "Tessora";
        test::makeTree(tree, "412");
        server = std::move(FakeHttpServer::start(authority->serverTls())).value();
        server->serveFolder(root / "srv");
    }

    // Signs the source tree and serves it packed; the claims describe that archive.
    SignedUpdateClaims publish(const base::Bytes& seed = serviceKeys().seed) {
        // The order is fixed: the manifest goes into the tree, so it comes before packing, and the
        // claims hold the archive's size and checksum, so they come after.
        const auto written = writeBundleManifest(tree, {test::bundleID, test::teamID}, seed);
        EXPECT_TRUE(written) << (written ? "" : written.error());
        fs::create_directories(root / "srv" / "dl");
        test::packTree(tree, archive());
        return claimsFor(archive());
    }

    fs::path archive() const { return root / "srv" / "dl" / "Tessora-412.tar.xz"; }

    SignedUpdateClaims claimsFor(const fs::path& file) const {
        SignedUpdateClaims claims;
        claims.productID = "tessora";
        claims.build = 412;
        claims.version = "1.0.412";
        // The query plays a signed link. Its value has to reach the server unchanged, and the
        // refusal test looks for that word to see that no payload repeats it.
        claims.url = server->url(archivePath) + "?sig=geheim";
        claims.sha256 = sha256Hex(file);
        claims.size = static_cast<std::int64_t>(fs::file_size(file));
        return claims;
    }

    SelfUpdater::Configuration configuration() const {
        // currentBuild stays unset, so the updater takes it from DEST's Info.json, 411 after
        // SetUp.
        SelfUpdater::Configuration c;
        c.productID = "tessora";
        c.publicKey = serviceKeys().publicKey;
        c.teamID = test::teamID;
        c.bundleID = test::bundleID;
        c.destination = destination;
        c.workDirectory = work;
        return c;
    }

    std::unique_ptr<SelfUpdater> updater(SelfUpdater::Configuration c) {
        const UpdateSession session{http, mainQueue, authority->caFile()};
        const UpdateAPIClient client(server->url(""), session, std::chrono::seconds(20), {});
        return std::make_unique<SelfUpdater>(std::move(c), client, session);
    }

    base::Expected<StagedUpdate, SelfUpdateFailure> download(const SignedUpdateClaims& claims,
                                                             StageReport report = {}) {
        // Kept in a local so that the updater is still alive while finish runs the task that
        // download returned.
        auto self = updater(configuration());
        return test::finish(self->download(UpdateCandidate{{}, claims}, std::move(report)));
    }

    static SelfUpdateError refusal(const base::Expected<StagedUpdate, SelfUpdateFailure>& result) {
        EXPECT_FALSE(result);
        // EXPECT_FALSE does not end the function, so this return keeps error() from being read on
        // a success.
        if (result) return {};
        // The failure is either the updater's own error or the service's UpdateError. The latter
        // gives null here and counts as a test failure, with its payload in the message.
        const auto* ours = std::get_if<SelfUpdateError>(&result.error());
        EXPECT_NE(ours, nullptr) << failurePayload(result.error());
        return ours ? *ours : SelfUpdateError{};
    }

    static inline std::unique_ptr<TestCertificateAuthority> authority;
    base::HttpClient http;
    base::MainQueue mainQueue;
    // root is initialised from temp, so temp has to stay declared above it.
    test::TempFolder temp{"tessora-selfupdate"};
    fs::path root = temp.path();
    std::unique_ptr<FakeHttpServer> server;
    fs::path destination;
    fs::path work;
    fs::path tree;
};

TEST_F(SelfUpdaterTest, StagesAVerifiedCopyBesideTheDestination) {
    // A copy a killed run of another build left.
    test::makeTree(root / "opt" / ".Tessora-update-399", "399");
    const SignedUpdateClaims claims = publish();
    std::mutex lock;
    std::vector<SelfUpdateStage> stages;
    const auto staged = download(claims, [&](const SelfUpdateStage& stage) {
        const std::lock_guard guard(lock);
        stages.push_back(stage);
    });
    ASSERT_TRUE(staged) << failurePayload(staged.error());

    // The staged copy's name is built from DEST's name and the claimed build, and it lies in
    // DEST's own parent folder: opt/Tessora and 412 give opt/.Tessora-update-412.
    const fs::path expected = root / "opt" / ".Tessora-update-412";
    EXPECT_EQ(staged->stagedBundle, expected);
    EXPECT_EQ(staged->destination, destination);
    EXPECT_EQ(staged->claims, claims);
    EXPECT_EQ(test::readText(expected / "bin" / "Tessora"), "#!/bin/sh\necho 412\n");
    EXPECT_TRUE(checkBundleManifest(expected, serviceKeys().publicKey, {test::bundleID, test::teamID}));
    EXPECT_FALSE(fs::exists(root / "opt" / ".Tessora-update-399"));
    EXPECT_TRUE(leftovers(work).empty());
    EXPECT_EQ(test::readText(destination / "share/tessora/Info.json"), test::infoJson("411"));

    // The least a run reports is the start at 0, the whole size, verifying and staging. Progress
    // in between adds stages after the first, so the later ones are counted from the end, and the
    // length must be known before size() - 3 is taken.
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages.front(), SelfUpdateStage::downloading(0, claims.size));
    EXPECT_EQ(stages[stages.size() - 3], SelfUpdateStage::downloading(claims.size, claims.size));
    EXPECT_EQ(stages[stages.size() - 2], SelfUpdateStage::verifying());
    EXPECT_EQ(stages.back(), SelfUpdateStage::staging());

    // One request for the archive, tagged and with the signed query as it was.
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, archivePath + "?sig=geheim&src=updater");
}

TEST_F(SelfUpdaterTest, WithoutACallbackItStagesAndAnUpperCaseChecksumMatches) {
    SignedUpdateClaims claims = publish();
    // Turns a-f into A-F and leaves the digits, so the checksum has the same value in another
    // spelling.
    std::transform(claims.sha256.begin(), claims.sha256.end(), claims.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto staged = download(claims);
    ASSERT_TRUE(staged) << failurePayload(staged.error());
    EXPECT_TRUE(fs::is_directory(staged->stagedBundle));
}

// When a change is made decides which check it reaches. Before signing, the manifest covers it, so
// the signature holds and a later check has to refuse; after signing, the manifest check itself
// has to fail. The last hook works on the finished archive, its claims or the server's answer.
struct RefusalCase {
    const char* label;
    // Changes the tree before it is signed, after, the archive or the claims, or the server.
    std::function<void(SelfUpdaterTest&, const fs::path& tree)> beforeSigning;
    std::function<void(SelfUpdaterTest&, const fs::path& tree)> afterSigning;
    std::function<void(SelfUpdaterTest&, SignedUpdateClaims&)> afterPacking;
    const char* reason;
    const char* payloadPart;
};

class SelfUpdaterRefusalTest : public SelfUpdaterTest,
                               public ::testing::WithParamInterface<RefusalCase> {
public:
    static void flipByte(const fs::path& file, std::uintmax_t at) {
        std::string bytes = test::readText(file);
        // Flipping one bit keeps the length, so the size still matches and it is the checksum that
        // fails.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        test::writeText(file, bytes);
    }
    void serveArchive(FakeResponse response) {
        // Reads the archive as it is now, so this must be called after packing; the route set here
        // answers for archivePath in place of the file.
        response.body = test::readText(archive());
        server->setResponse("GET", archivePath, std::move(response));
    }
};

TEST_P(SelfUpdaterRefusalTest, RefusesAndLeavesNothingBehind) {
    const RefusalCase& c = GetParam();
    if (c.beforeSigning) c.beforeSigning(*this, tree);
    const auto signedOnce = writeBundleManifest(tree, {test::bundleID, test::teamID}, serviceKeys().seed);
    ASSERT_TRUE(signedOnce);
    if (c.afterSigning) c.afterSigning(*this, tree);
    fs::create_directories(root / "srv" / "dl");
    test::packTree(tree, archive());
    // Taken from the finished archive before the last hook, so a hook that alters the file
    // afterwards leaves the claims stale, and one that wants them to fit must call claimsFor
    // again.
    SignedUpdateClaims claims = claimsFor(archive());
    if (c.afterPacking) c.afterPacking(*this, claims);
    const std::string infoBefore = test::readText(destination / "share/tessora/Info.json");

    const auto result = download(claims);
    const SelfUpdateError error = refusal(result);
    EXPECT_EQ(error.reason(), c.reason) << error.payload();
    EXPECT_NE(error.payload().find(c.payloadPart), std::string::npos) << error.payload();
    EXPECT_EQ(error.payload().find("geheim"), std::string::npos);
    EXPECT_TRUE(leftovers(work).empty());
    EXPECT_TRUE(leftovers(root / "opt").empty());
    EXPECT_EQ(test::readText(destination / "share/tessora/Info.json"), infoBefore);
}

using T = SelfUpdaterTest;
using R = SelfUpdaterRefusalTest;
using C = SignedUpdateClaims;

// A body that ends before the claimed size is reported with a found size, as in oneByteShort. One
// that runs past the claim is reported as found -1 and not with a length.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SelfUpdaterRefusalTest,
    ::testing::Values(
        RefusalCase{"changedArchiveByte", {}, {},
                    [](T& t, C&) { R::flipByte(t.archive(), fs::file_size(t.archive()) / 2); },
                    "checksum", ""},
        RefusalCase{"oneByteShort", {}, {}, [](T&, C& c) { c.size += 1; }, "size", "found "},
        // More than the token's size never reaches the disk.
        RefusalCase{"oneByteLonger", {}, {}, [](T&, C& c) { c.size -= 1; }, "size", "found -1"},
        RefusalCase{"resetRoute", {}, {},
                    [](T& t, C&) {
                        FakeResponse reset;
                        reset.resetAfter = 100;
                        // The lambda gets the base fixture, but only SelfUpdaterRefusalTest passes
                        // itself to these hooks, so the downcast holds.
                        static_cast<R&>(t).serveArchive(reset);
                    },
                    "download", ""},
        RefusalCase{"notFound", {}, {},
                    [](T& t, C& c) { c.url = t.server->url("/dl/nichts.tar.xz"); }, "download",
                    "HTTP 404"},
        RefusalCase{"partialAnswer", {}, {},
                    [](T& t, C&) {
                        FakeResponse partial;
                        // The body is the whole archive with the right checksum, so it is the
                        // status alone that refuses it.
                        partial.status = 206;
                        static_cast<R&>(t).serveArchive(partial);
                    },
                    "download", "HTTP 206"},
        RefusalCase{"modifiedProgram", {},
                    [](T&, const fs::path& tree) {
                        test::writeText(tree / "bin" / "Tessora", "#!/bin/sh\necho evil\n", 0755);
                    },
                    {}, "codesign", "modified: bin/Tessora"},
        RefusalCase{"anotherKeysManifest", {},
                    [](T&, const fs::path& tree) {
                        // The new manifest matches the tree in all but the key, so the refusal
                        // comes from the signature and not from a file.
                        ASSERT_TRUE(writeBundleManifest(tree, {test::bundleID, test::teamID},
                                                        makeKeys().seed));
                    },
                    {}, "codesign", "signature"},
        RefusalCase{"unresolvableLibrary",
                    [](T&, const fs::path& tree) {
                        // Copied before signing, so the manifest covers it and the tree passes the
                        // signature check; what refuses it is the loader, which cannot find its
                        // library.
                        fs::copy_file(TESSORA_NEEDS_MISSING, tree / "libexec" / "tessora" / "needs-missing");
                    },
                    {}, {}, "notarization", "cannot open shared object file"},
        RefusalCase{"treeOfAnotherBuild",
                    [](T&, const fs::path& tree) {
                        // The tree is properly signed but says 411, while the claims say 412: a
                        // valid signature does not make up for the wrong build.
                        test::writeText(tree / "share/tessora/Info.json", test::infoJson("411"));
                    },
                    {}, {}, "build", "expected 412, found 411"},
        RefusalCase{"unreadableBuild",
                    [](T&, const fs::path& tree) {
                        // A number followed by a letter is not read as 412; it counts as
                        // unreadable and is reported as -1.
                        test::writeText(tree / "share/tessora/Info.json", test::infoJson("412b"));
                    },
                    {}, {}, "build", "expected 412, found -1"},
        RefusalCase{"anotherBundle",
                    [](T&, const fs::path& tree) {
                        test::writeText(tree / "share/tessora/Info.json",
                                        test::infoJson("412", "org.example.other"));
                    },
                    {}, {}, "bundle", ""},
        RefusalCase{"twoBundles", {}, {},
                    [](T& t, C& c) {
                        // Two trees stand side by side at the top of the archive. The claims are
                        // computed again at the end, so size and checksum pass and the second
                        // bundle is what refuses it.
                        auto entries = test::entriesOf(t.tree, "Tessora");
                        const auto second = test::entriesOf(t.tree, "Tessora2");
                        entries.insert(entries.end(), second.begin(), second.end());
                        test::writeArchive(t.archive(), entries);
                        c = t.claimsFor(t.archive());
                    },
                    "bundle", ""},
        RefusalCase{"fifoInArchive", {}, {},
                    [](T& t, C& c) {
                        auto entries = test::entriesOf(t.tree, "Tessora");
                        entries.push_back({"Tessora/pipe", test::Entry::Type::fifo});
                        test::writeArchive(t.archive(), entries);
                        c = t.claimsFor(t.archive());
                    },
                    "dmg", "archive: "},
        RefusalCase{"notAnArchive", {}, {},
                    [](T& t, C& c) {
                        // The claims are made to fit this text, so size and checksum pass and the
                        // failure comes from unpacking.
                        test::writeText(t.archive(), "kein Archiv");
                        c = t.claimsFor(t.archive());
                    },
                    "dmg", "archive: "}),
    [](const auto& info) { return std::string(info.param.label); });

struct DestinationCase {
    const char* label;
    const char* name;  // below <root>/opt
    const char* info;  // DEST's Info.json; null: DEST does not exist
};

class SelfUpdaterDestinationTest : public SelfUpdaterTest,
                                   public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(SelfUpdaterDestinationTest, AnythingButAnInstallationOfOursIsRefusedBeforeAnyRequest) {
    const SignedUpdateClaims claims = publish();
    auto c = configuration();
    c.destination = root / "opt" / GetParam().name;
    if (GetParam().info) test::writeText(c.destination / "share/tessora/Info.json", GetParam().info);
    auto self = updater(c);
    const auto result = test::finish(self->download(UpdateCandidate{{}, claims}, {}));
    const SelfUpdateError error = refusal(result);
    EXPECT_EQ(error, SelfUpdateError::install("destination: not an installation of " + test::bundleID));
    // Asking for an offer refuses the same way, still before the service is asked.
    const auto fetched = test::finish(self->fetchCandidate());
    ASSERT_FALSE(fetched);
    EXPECT_EQ(failureReason(fetched.error()), error.reason());
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(leftovers(root / "opt").empty());
}

// A folder that does not exist is refused when its name is not ours, as usr here; under the name
// Tessora it would be a fresh installation, as a test below shows. An existing one is judged by
// its Info.json, which must be readable and name our bundle.
INSTANTIATE_TEST_SUITE_P(
    Destinations, SelfUpdaterDestinationTest,
    ::testing::Values(DestinationCase{"sharedPrefix", "usr", nullptr},
                      DestinationCase{"anotherProgram", "tessora", R"({"CFBundleIdentifier":"org.example"})"},
                      DestinationCase{"malformedInfo", "Tessora2/../tessora", "{kaputt"}),
    [](const auto& info) { return std::string(info.param.label); });

// A run killed mid-way leaves its download and unpacked tree, possibly of another build and with
// folders the manifest made read-only.
TEST_F(SelfUpdaterTest, LeftoversOfAKilledRunAreRemovedBeforeTheDownload) {
    const SignedUpdateClaims claims = publish();
    // The names carry build 300 while this run is for 412, so clearing must go by the pattern of
    // the names, not by the run's own build.
    test::writeText(work / "update-300.tar.xz.part", "half");
    test::writeText(work / "mnt-300" / "Tessora" / "bin" / "x", "x");
    // Without write permission on bin, an ordinary user cannot remove x from it, so the clean-up
    // has to open the folder up first.
    ASSERT_EQ(::chmod((work / "mnt-300" / "Tessora" / "bin").c_str(), 0555), 0);
    const auto staged = download(claims);
    ASSERT_TRUE(staged) << failurePayload(staged.error());
    EXPECT_FALSE(fs::exists(work / "update-300.tar.xz.part"));
    EXPECT_FALSE(fs::exists(work / "mnt-300"));
}

TEST_F(SelfUpdaterTest, AMissingDestinationOfOurNameIsAFreshInstallation) {
    fs::remove_all(destination);
    const auto staged = download(publish());
    ASSERT_TRUE(staged) << failurePayload(staged.error());
    EXPECT_EQ(staged->stagedBundle, root / "opt" / ".Tessora-update-412");
}

TEST_F(SelfUpdaterTest, DefaultsComeFromTheDestinationAndTheDataFolder) {
    auto c = configuration();
    c.workDirectory.reset();
    // With the trailing slash the path's last component is empty and its parent is the folder
    // itself, so a staged path built from it would land inside DEST. The updater is expected to
    // drop the slash.
    c.destination = destination.string() + "/";
    const char* before = std::getenv("XDG_DATA_HOME");
    // Copied at once, because setenv may overwrite the text that getenv points to.
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The constructor resolves the defaults, so the variable is needed for this line alone and is
    // put back before the first expectation.
    auto self = updater(c);
    if (before) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(self->configuration().currentBuild, 411);
    EXPECT_EQ(self->configuration().destination, destination);
    EXPECT_EQ(self->configuration().workDirectory, root / "data" / test::bundleID / "SelfUpdate");

    test::writeText(destination / "share/tessora/Info.json", "{kaputt");
    c.workDirectory = work;
    // An Info.json that cannot be read gives build 0; the constructor does not fail over it.
    EXPECT_EQ(updater(c)->configuration().currentBuild, 0);
}

// The offer's checks, on the service's answer as it came.
struct OfferCase {
    const char* label;
    // answerBuild comes from the plain answer, tokenBuild from the signed claims; the two have to
    // agree before an offer counts.
    std::int64_t answerBuild;
    std::optional<std::int64_t> minimumBuild;
    // The token: "valid", "other key", "garbage", "" or "none"; its claims' build and minimum.
    const char* token;
    std::int64_t tokenBuild;
    std::optional<std::string> minOS;
    // Expected: "none", "candidate" or a reason code.
    const char* outcome;
};

class SelfUpdaterOfferTest : public SelfUpdaterTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(SelfUpdaterOfferTest, AcceptsOnlyANewerSignedOffer) {
    const OfferCase& c = GetParam();
    // One instant serves for minting and for checking, so the token is within its hour however
    // long the test takes.
    const auto now = std::chrono::system_clock::now();
    Json claims = tokenClaims(c.tokenBuild, now);
    if (c.minOS) claims["min_os_version"] = *c.minOS;
    LatestVersionResponse answer;
    answer.version = "1.0";
    answer.build = c.answerBuild;
    const std::string kind = c.token;
    if (kind == "valid") answer.token = test::mintToken(claims, serviceKeys().seed);
    if (kind == "other key") answer.token = test::mintToken(claims, makeKeys().seed);
    if (kind == "garbage") answer.token = "a.b.c";
    if (kind.empty()) answer.token = "";

    const auto self = updater(configuration());
    const auto result = self->candidateFrom(answer, c.minimumBuild, now);
    const std::string outcome = c.outcome;
    if (outcome == "none") {
        // Having nothing to offer is a success that holds no candidate, not an error.
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->has_value());
    } else if (outcome == "candidate") {
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->claims.build, c.answerBuild);
        EXPECT_EQ((*result)->response, answer);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().reason(), outcome);
    }
}

// DEST is build 411. The builds are compared before the token is looked at: build 410 without a
// token gives none, where 412 without one gives unsigned. The token must also agree with the
// answer: 413 answered with a token for 411 is refused although the token is properly signed.
INSTANTIATE_TEST_SUITE_P(
    Offers, SelfUpdaterOfferTest,
    ::testing::Values(
        OfferCase{"sameBuildEvenSigned", 411, {}, "valid", 411, {}, "none"},
        OfferCase{"olderBuild", 410, {}, "none", 410, {}, "none"},
        OfferCase{"belowTheMinimum", 412, 413, "valid", 412, {}, "none"},
        OfferCase{"newerSigned", 412, {}, "valid", 412, {}, "candidate"},
        OfferCase{"atTheMinimum", 412, 412, "valid", 412, {}, "candidate"},
        OfferCase{"emptyToken", 412, {}, "", 412, {}, "unsigned"},
        OfferCase{"noToken", 412, {}, "none", 412, {}, "unsigned"},
        OfferCase{"garbageToken", 412, {}, "garbage", 412, {}, "signature"},
        OfferCase{"anotherKeysToken", 412, {}, "other key", 412, {}, "signature"},
        OfferCase{"tokenOfAnotherBuild", 413, {}, "valid", 411, {}, "build"},
        OfferCase{"newerSystemNeeded", 412, {}, "valid", 412, "99.0", "minos"},
        OfferCase{"systemOldEnough", 412, {}, "valid", 412, "2.0", "candidate"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SelfUpdaterTest, ATokenForAnotherBuildNamesBothBuilds) {
    const auto now = std::chrono::system_clock::now();
    LatestVersionResponse answer{"1.0", 413};
    answer.token = test::mintToken(tokenClaims(412, now), serviceKeys().seed);
    const auto result = updater(configuration())->candidateFrom(answer, {}, now);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SelfUpdateError::buildMismatch(413, 412));
}

TEST_F(SelfUpdaterTest, FetchesTheOfferFromTheServiceAndPassesItsErrorsThrough) {
    const auto now = std::chrono::system_clock::now();
    LatestVersionResponse answer{"1.0.412", 412};
    answer.token = test::mintToken(tokenClaims(412, now), serviceKeys().seed);
    server->setResponse("GET", latestPath, FakeResponse{200, {{"Content-Type", "application/json"}},
                                                        encodeLatestVersionResponse(answer)});
    auto self = updater(configuration());
    const auto fetched = test::finish(self->fetchCandidate());
    ASSERT_TRUE(fetched) << failurePayload(fetched.error());
    ASSERT_TRUE(fetched->has_value());
    EXPECT_EQ((*fetched)->claims.build, 412);

    server->setResponse("GET", latestPath, FakeResponse{500, {}, "boom"});
    const auto failed = test::finish(self->fetchCandidate());
    ASSERT_FALSE(failed);
    // The service's own error is passed on as it is and not turned into a SelfUpdateError;
    // failureReason names it service.
    const auto* serviceError = std::get_if<UpdateError>(&failed.error());
    ASSERT_NE(serviceError, nullptr);
    EXPECT_EQ(serviceError->kind, UpdateError::Kind::serverError);
    EXPECT_EQ(failureReason(failed.error()), "service");
}

// An unwritable folder refuses before anything is asked for. Root passes every mode check, so
// the ctest update.read-only-folder runs this in a user namespace over a read-only tmpfs.
class SelfUpdaterReadOnlyFolder : public SelfUpdaterTest {};

TEST_F(SelfUpdaterReadOnlyFolder, NeedsAuthorizationBeforeAnyRequest) {
    fs::path folder;
    if (const char* given = std::getenv("TESSORA_READONLY_FOLDER")) {
        folder = given;
    } else if (::geteuid() != 0) {
        folder = root / "locked";
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    } else {
        GTEST_SKIP() << "as root this runs as the ctest update.read-only-folder";
    }
    const SignedUpdateClaims claims = publish();
    auto c = configuration();
    // DEST itself does not exist here; it is the parent folder that has to be writable, and the
    // error names that folder.
    c.destination = folder / "Tessora";
    auto self = updater(c);
    const auto result = test::finish(self->download(UpdateCandidate{{}, claims}, {}));
    EXPECT_EQ(refusal(result), SelfUpdateError::needsAuthorization(folder.string()));
    EXPECT_EQ(refusal(result).reason(), "admin");
    EXPECT_TRUE(server->requests().empty());
    // The refusal comes so early that not even the work folder has been made.
    EXPECT_FALSE(fs::exists(work));
    ::chmod(folder.c_str(), 0755);
}

TEST(SelfUpdateErrorTest, EveryCaseHasItsReasonCode) {
    const std::vector<std::pair<SelfUpdateError, std::string>> cases = {
        {SelfUpdateError::buildMismatch(1, 2), "build"},
        {SelfUpdateError::incompatibleOS("2.99"), "minos"},
        {SelfUpdateError::download("HTTP 404"), "download"},
        {SelfUpdateError::sizeMismatch(1, 2), "size"},
        {SelfUpdateError::diskImage("archive: x"), "dmg"},
        {SelfUpdateError::codeSignatureInvalid("signature"), "codesign"},
        {SelfUpdateError::notNotarized("x"), "notarization"},
        {SelfUpdateError::needsAuthorization("/opt"), "admin"},
        {SelfUpdateError::install("copy: x"), "install"},
        {SelfUpdateError::unsignedOffer(), "unsigned"},
        {SelfUpdateError::signatureInvalid(), "signature"},
        {SelfUpdateError::checksumMismatch(), "checksum"},
        {SelfUpdateError::bundleMissing(), "bundle"},
    };
    for (const auto& [error, reason] : cases) EXPECT_EQ(error.reason(), reason);
    // The -1 is printed as it stands, which is the text the oneByteLonger row looks for.
    EXPECT_EQ(SelfUpdateError::sizeMismatch(100, -1).payload(), "expected 100, found -1");
    EXPECT_EQ(SelfUpdateError::codeSignatureInvalid("modified: bin/Tessora").payload(),
              "modified: bin/Tessora");
}

}  // namespace
}  // namespace tessora::update
