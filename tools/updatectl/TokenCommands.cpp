// verify-token, keygen and mint-token: the update token from both sides. verify-token is the
// client's check as the self-updater runs it; keygen and mint-token are the service's signing
// steps, for tests and the release.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "NorvEndpoints/NorvProduct.h"
#include "NorvUpdateKit/BundleManifest.h"
#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/SignedUpdateVerifier.h"
#include "NorvUpdateKit/UpdateAPIClient.h"
#include "base/Crypto.h"
#include "base/HttpError.h"
#include "base/JsonWriter.h"
#include "base/Signing.h"
#include "base/UniqueFd.h"

namespace tessora::tools::updatectl {
namespace {

// A token stays valid this long when --exp is not given.
constexpr double defaultLifetimeSeconds = 3600;

// Wall-clock seconds since the Unix epoch, with the fraction kept. The system clock is needed
// because the result is used as iat and exp and compared with a token's times; a steady clock has
// no fixed epoch.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One claim a line, its value as JSON.
void printClaim(const char* key, const nlohmann::json& value) {
    // The line is printed even if the value can't be encoded; it then reads null.
    const auto text = base::encodeProtocol(value);
    std::printf("%s: %s\n", key, text ? text->c_str() : "null");
}

// Reads until end of input, then strips line ends and spaces from the end only, so "abc\r\n" from
// a pipe gives "abc". Empty input gives an empty string, and whitespace at the front stays.
std::string readStandardInput() {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// Prints the claims and returns 0, or returns 1 for a refused token. Bad options end earlier
// through badArguments or the code of readOptions, so a script can tell these cases from the
// output.
int verifyToken(const Arguments& arguments) {
    if (arguments.empty()) return badArguments("verify-token braucht TOKEN oder -");
    const std::string given = arguments.back();
    // The token is the last argument and the options stand before it: "--key AB TOKEN" leaves
    // "--key AB" here. Going back one from the end needs the check for empty arguments above.
    const Arguments optionArguments(arguments.begin(), arguments.end() - 1);
    // Values for options left out. An empty --key selects the built-in public key in
    // publicKeyOption, an empty --now the current clock.
    std::map<std::string, std::string> options{
        {"--key", ""}, {"--product", std::string(NorvProduct::tessora.productID())}, {"--now", ""}};
    if (const int code = readOptions("verify-token", optionArguments, options, {})) return code;

    const auto key = publicKeyOption(options["--key"]);
    if (!key) return badArguments("--key ist kein Hex: " + options["--key"]);
    double now = secondsNow();
    // --now is in seconds since the epoch and may have a fraction. It moves the moment of the
    // check, so an expired token can be looked at as of a time when it was still valid.
    if (!options["--now"].empty()) {
        const auto read = readNumber<double>(options["--now"]);
        if (!read) return badArguments("--now ist keine Zahl: " + options["--now"]);
        now = *read;
    }
    // Standard input is read only after the options have passed, so a wrong option is reported
    // without waiting for a token.
    const std::string token = given == "-" ? readStandardInput() : given;
    const auto claims = update::SignedUpdateVerifier::verify(
        token, *key, options["--product"], update::UpdateTime(update::UpdateTime::duration(now)));
    // The result has no reason in it, so the output can only say that there are no claims.
    if (!claims) {
        std::printf("keine Claims\n");
        return 1;
    }
    printClaim("product_id", claims->productID);
    printClaim("build", claims->build);
    printClaim("version", claims->version);
    // Without its query: a signed query is a secret of the download.
    printClaim("url", base::loggableTarget(claims->url));
    printClaim("sha256", claims->sha256);
    printClaim("size", claims->size);
    // This claim is optional; a token without it prints null instead of dropping the line.
    printClaim("min_os_version",
               claims->minOSVersion ? nlohmann::json(*claims->minOSVersion) : nlohmann::json());
    // The plain count, in the unit --now takes, so the printed exp can be passed back to test the
    // limit itself.
    printClaim("iat", claims->issuedAt.time_since_epoch().count());
    printClaim("exp", claims->expiresAt.time_since_epoch().count());
    return 0;
}

// Makes a key pair, stores the private seed in OUT.pem and prints the public key as hex, which is
// the form verify-token and verify-tree take for --key.
int keygen(const Arguments& arguments) {
    // A name that starts with "--" is taken for a mistyped option, so "keygen --help" creates no
    // key file of that name.
    if (arguments.size() != 1 || arguments[0].starts_with("--"))
        return badArguments("keygen braucht OUT.pem");
    const std::string& out = arguments[0];
    // Never over an existing file: it may be the only copy of a signing key.
    struct stat existing {};
    // lstat also finds a link whose target is missing, which stat would report as absent.
    if (::lstat(out.c_str(), &existing) == 0) return fail(out + " gibt es schon");
    const auto pair = base::ed25519::generateKeyPair();
    if (!pair) return fail("Schlüssel nicht erzeugt: " + base::describe(pair.error()));
    if (!base::ed25519::writePrivateKeyPem(out, pair->seed))
        return fail("Schlüssel nicht geschrieben: " + out);
    // Printed last, so a key on standard output means that the private half has been written.
    std::printf("%s\n", base::toHex(pair->publicKey).c_str());
    return 0;
}

// Collects the claims, signs their JSON text with the private key and prints the token, or with
// --answer the update service's whole response around it.
int mintToken(const Arguments& arguments) {
    Arguments optionArguments;
    bool answer = false;
    for (const std::string& argument : arguments) {
        // --answer has no value, so it is taken out here, wherever it stands, and readOptions sees
        // the other arguments in their order.
        if (argument == "--answer") answer = true;
        else optionArguments.push_back(argument);
    }
    std::map<std::string, std::string> options{{"--key", ""},  {"--build", ""}, {"--version", ""},
                                               {"--url", ""},  {"--file", ""},  {"--size", ""},
                                               {"--sha256", ""}, {"--exp", ""}};
    if (const int code = readOptions("mint-token", optionArguments, options,
                                     {"--key", "--build", "--version", "--url"}))
        return code;
    const bool fromFile = !options["--file"].empty();
    const bool fromValues = !options["--size"].empty() && !options["--sha256"].empty();
    // Exactly one source for size and digest. The first test refuses both and neither; the second
    // is for --file with just one of the values: with --file and --size, fromFile is true and
    // fromValues false, so the first test alone would let it pass.
    if (fromFile == fromValues || (fromFile && (!options["--size"].empty() ||
                                                !options["--sha256"].empty())))
        return badArguments("mint-token braucht --file oder --size mit --sha256");
    const auto build = readNumber<std::int64_t>(options["--build"]);
    if (!build) return badArguments("--build ist keine Zahl: " + options["--build"]);
    // One clock reading serves both times, so the default exp lies 3600 seconds after iat.
    const double issued = secondsNow();
    double expires = issued + defaultLifetimeSeconds;
    // --exp is a point in time, not a lifetime. It isn't compared with iat, so a token that has
    // already expired can be minted.
    if (!options["--exp"].empty()) {
        const auto read = readNumber<double>(options["--exp"]);
        if (!read) return badArguments("--exp ist keine Zahl: " + options["--exp"]);
        expires = *read;
    }

    std::int64_t size = 0;
    std::string sha256;
    if (fromFile) {
        const std::string& file = options["--file"];
        // Size and digest are taken from the same open file, so they describe one file even if the
        // path is replaced in between. Folders and other non-regular files are refused.
        const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return fail("nicht lesbar: " + file);
        auto digest = update::sha256OfOpenFile(fd.get());
        if (!digest) return fail("nicht lesbar: " + file);
        size = status.st_size;
        sha256 = std::move(*digest);
    } else {
        const auto read = readNumber<std::int64_t>(options["--size"]);
        if (!read) return badArguments("--size ist keine Zahl: " + options["--size"]);
        size = *read;
        // Taken as given, so tests can mint tokens the client must refuse.
        sha256 = options["--sha256"];
    }

    const auto seed = base::ed25519::readPrivateKeyPem(options["--key"]);
    if (!seed) return fail("kein Ed25519-Schlüssel: " + options["--key"]);
    // ordered_json keeps the claims in the order written here; a plain json object would sort them
    // by name.
    const nlohmann::ordered_json payload{{"purpose", "app-update"},
                                         {"product_id", NorvProduct::tessora.productID()},
                                         {"build", *build},
                                         {"version", options["--version"]},
                                         {"url", options["--url"]},
                                         {"sha256", sha256},
                                         {"size", size},
                                         {"iat", issued},
                                         {"exp", expires}};
    // Encoded once: the signature is made over this text, so it must not be built a second time
    // for signing.
    const auto payloadText = base::encodeProtocol(payload);
    if (!payloadText) return fail(base::describe(payloadText.error()));
    const auto token = update::signUpdateToken(*payloadText, *seed);
    if (!token) return fail("nicht signiert: " + base::describe(token.error()));
    // Without --answer the token is the whole output, so it can be piped into "verify-token -".
    if (!answer) {
        std::printf("%s\n", token->c_str());
        return 0;
    }
    // The open fields repeat the values that went into the payload, so the answer and the signed
    // claims agree.
    const update::LatestVersionResponse response{.version = options["--version"],
                                                 .build = *build,
                                                 .downloadUrl = options["--url"],
                                                 .downloadSizeBytes = size,
                                                 .downloadSha256 = sha256,
                                                 .token = *token};
    std::printf("%s\n", update::encodeLatestVersionResponse(response).c_str());
    return 0;
}

}  // namespace tessora::tools::updatectl
