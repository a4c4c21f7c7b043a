/*
 * Builds signed update tokens by hand and checks which ones the verifier turns into claims and
 * which it refuses. A token is three base64url pieces joined by dots, with the Ed25519 signature
 * made over the exact text of the first two. The helpers build on each other: a payload is dumped,
 * encoded, joined to a header, signed with the test seed and then checked against the matching
 * public key. Two parameterised suites alter one thing at a time, one in the claims and one in the
 * token text, so a refusal points to that change. Clock, digest and keys are fixed and shared,
 * which keeps the time limits exact.
 */
#include "NorvUpdateKit/SignedUpdateVerifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/Crypto.h"
#include "base/Signing.h"
#include "UpdateTestKeys.h"

namespace tessora::update {
namespace {

using Json = nlohmann::ordered_json;

// A fixed clock held as a double, because token times may have fractions. Sums such as nowSeconds
// - 300 are exact at this size, so the edge cases land on the second they name.
constexpr double nowSeconds = 1'800'000'000;
const UpdateTime now{UpdateTime::duration(nowSeconds)};
const std::string digest(64, 'a');

const test::TestKeys& keys() { return test::testKeys(); }

Json validPayload() {
    // The JSON library turns a list of pairs that each start with a string into an object. The
    // ordered variant keeps the keys in this order, so the dumped text, and with it the signed
    // message, is the same on each call.
    return Json{{"purpose", "app-update"},
                {"product_id", "tessora"},
                {"build", 412},
                {"version", "4.1.2"},
                {"url", "https://dl.ombrelon.example/tessora/Tessora-412.tar.xz?sig=a%2Fb"},
                {"sha256", digest},
                {"size", 1234},
                {"min_os_version", "2.31"},
                {"iat", nowSeconds - 60},
                {"exp", nowSeconds + 3600}};
}

std::string piece(std::string_view text) { return base::encodeBase64Url(base::asBytes(text)); }

// Ed25519 signs the message text itself, not decoded bytes. The seed parameter exists so that a
// case can sign with a key that does not match the public key used for checking.
std::string signature(std::string_view message, const base::Bytes& seed = keys().seed) {
    return base::encodeBase64Url(*base::ed25519::sign(seed, base::asBytes(message)));
}

// Header and payload pieces as given, signed over exactly that text.
std::string tokenOf(const std::string& header, const std::string& payload) {
    // The pieces are joined unchecked and unaltered, so a caller can pass malformed or padded text
    // and still get a signature that matches it. A refusal then comes from the verifier's rules
    // and not from a bad signature.
    const std::string message = header + "." + payload;
    return message + "." + signature(message);
}

std::string tokenOf(const Json& payload) { return tokenOf(piece(R"({"alg":"EdDSA"})"), piece(payload.dump())); }

// Fixes the expected product and the clock, so the cases vary just the token and, where needed,
// the key.
std::optional<SignedUpdateClaims> verify(const std::string& token,
                                         const base::Bytes& key = keys().publicKey) {
    return SignedUpdateVerifier::verify(token, key, "tessora", now);
}

TEST(SignedUpdateVerifierTest, AcceptedTokenGivesEveryClaim) {
    const auto claims = verify(tokenOf(validPayload()));
    ASSERT_TRUE(claims);
    const SignedUpdateClaims expected{
        .productID = "tessora",
        .build = 412,
        .version = "4.1.2",
        .url = "https://dl.ombrelon.example/tessora/Tessora-412.tar.xz?sig=a%2Fb",
        .sha256 = digest,
        .size = 1234,
        .minOSVersion = "2.31",
        .issuedAt = UpdateTime(UpdateTime::duration(nowSeconds - 60)),
        .expiresAt = UpdateTime(UpdateTime::duration(nowSeconds + 3600))};
    // Compares the whole record, so a claim that was dropped, swapped or altered on the way fails
    // here. The percent escape in the address must come through undecoded.
    EXPECT_EQ(*claims, expected);
}

TEST(SignedUpdateVerifierTest, FractionalTimesAreKept) {
    Json payload = validPayload();
    // A quarter and a half second have exact binary forms, so the equality checks below need no
    // tolerance, and rounding to whole seconds would show.
    payload["iat"] = 1700000000.25;
    payload["exp"] = nowSeconds + 0.5;
    const auto claims = verify(tokenOf(payload));
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->issuedAt.time_since_epoch().count(), 1700000000.25);
    EXPECT_EQ(claims->expiresAt.time_since_epoch().count(), nowSeconds + 0.5);
}

// One edit to an otherwise valid payload and the verdict expected for it. Keep each edit to a
// single claim, or a refusal no longer shows which rule caused it.
struct PayloadCase {
    std::string_view name;
    std::function<void(Json&)> change;
    bool accepted;
};

class PayloadRules : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadRules, DecideAcceptance) {
    Json payload = validPayload();
    GetParam().change(payload);
    // The edited payload is signed after the change, so the signature is good in each case and the
    // claims alone decide.
    EXPECT_EQ(verify(tokenOf(payload)).has_value(), GetParam().accepted) << payload.dump();
}

// The lambda keeps its own copy of the value, since it runs long after this call has returned. The
// key is kept as a bare pointer, which holds for string literals because they live as long as the
// program.
auto set(const char* key, Json value) {
    return [key, value](Json& payload) { payload[key] = value; };
}
// Removes the key altogether, which is a different case from setting it to null.
auto drop(const char* key) {
    return [key](Json& payload) { payload.erase(key); };
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PayloadRules,
    testing::Values(
        PayloadCase{"valid", [](Json&) {}, true},
        PayloadCase{"expiredBy299", set("exp", nowSeconds - 299), true},
        PayloadCase{"expiredBy300", set("exp", nowSeconds - 300), false},
        PayloadCase{"expiredLongAgo", set("exp", 0), false},
        PayloadCase{"issuedInTheFuture", set("iat", nowSeconds + 86400), true},
        PayloadCase{"purposeOtherCase", set("purpose", "App-Update"), false},
        PayloadCase{"purposeOther", set("purpose", "pack-update"), false},
        PayloadCase{"purposeMissing", drop("purpose"), false},
        PayloadCase{"otherProduct", set("product_id", "tessora-beta"), false},
        PayloadCase{"buildZero", set("build", 0), false},
        PayloadCase{"buildNegative", set("build", -412), false},
        PayloadCase{"buildAsText", set("build", "412"), false},
        PayloadCase{"buildFraction", set("build", 412.5), false},
        PayloadCase{"buildWholeReal", set("build", 412.0), true},
        PayloadCase{"sizeZero", set("size", 0), false},
        PayloadCase{"sizeNegative", set("size", -1), false},
        PayloadCase{"sizeMissing", drop("size"), false},
        PayloadCase{"sha256UpperCase", set("sha256", std::string(64, 'A')), false},
        PayloadCase{"sha256Of63", set("sha256", std::string(63, 'a')), false},
        PayloadCase{"sha256Of65", set("sha256", std::string(65, 'a')), false},
        PayloadCase{"urlHttp", set("url", "http://dl.ombrelon.example/T.tar.xz"), false},
        PayloadCase{"urlSchemeUpperCase", set("url", "HTTPS://dl.ombrelon.example/T.tar.xz"),
                    false},
        PayloadCase{"urlNoHost", set("url", "https:///T.tar.xz"), false},
        PayloadCase{"urlRelative", set("url", "/T.tar.xz"), false},
        PayloadCase{"urlUnparsable", set("url", "https://dl.ombrelon.example:99999/"), false},
        PayloadCase{"urlFile", set("url", "file:///etc/passwd"), false},
        PayloadCase{"urlNotText", set("url", 5), false},
        PayloadCase{"minOsAbsent", drop("min_os_version"), true},
        PayloadCase{"minOsNull", set("min_os_version", nullptr), true},
        PayloadCase{"minOsNumber", set("min_os_version", 2), false},
        PayloadCase{"versionMissing", drop("version"), false},
        PayloadCase{"iatMissing", drop("iat"), false},
        PayloadCase{"expAsText", set("exp", "1800003600"), false},
        PayloadCase{"additionalKeys", set("channel", Json{{"beta", true}}), true}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST(SignedUpdateVerifierTest, AbsentMinimumGivesNoMinimum) {
    Json absent = validPayload();
    absent.erase("min_os_version");
    Json null = validPayload();
    null["min_os_version"] = nullptr;
    // Both spellings of "no minimum" must end as an empty optional, not as an empty string.
    for (const Json& payload : {absent, null}) {
        const auto claims = verify(tokenOf(payload));
        ASSERT_TRUE(claims);
        EXPECT_FALSE(claims->minOSVersion.has_value());
    }
}

TEST(SignedUpdateVerifierTest, PayloadThatIsNoObjectFails) {
    // Both tokens carry matching signatures, so the payload is what fails: first valid JSON that
    // is an array, then JSON cut off after a key.
    EXPECT_FALSE(verify(tokenOf(piece("{}"), piece("[1,2]"))));
    EXPECT_FALSE(verify(tokenOf(piece("{}"), piece("{\"purpose\":"))));
}

// Builds the complete token text from a valid header piece and payload piece, so a case can change
// separators, padding or signature at will.
struct ShapeCase {
    std::string_view name;
    std::function<std::string(const std::string& header, const std::string& payload)> token;
    bool accepted;
};

class TokenShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(TokenShape, DecidesAcceptance) {
    const std::string header = piece(R"({"alg":"EdDSA"})");
    const std::string payload = piece(validPayload().dump());
    EXPECT_EQ(verify(GetParam().token(header, payload)).has_value(), GetParam().accepted);
}

// Fills base64 text up to a multiple of four. A 64-byte signature encodes to 86 characters, so it
// gains two signs and becomes 88.
std::string padded(std::string text) {
    while (text.size() % 4 != 0) text.push_back('=');
    return text;
}

// The header's content does not decide the outcome: an empty header piece passes as long as the
// signature covers the leading dot. Padding is accepted on either the payload or the signature,
// provided the signed text is the text the token carries.
INSTANTIATE_TEST_SUITE_P(
    Edges, TokenShape,
    testing::Values(
        ShapeCase{"threePieces", [](auto& h, auto& p) { return tokenOf(h, p); }, true},
        ShapeCase{"twoPieces", [](auto& h, auto& p) { return h + "." + p; }, false},
        ShapeCase{"fourPieces",
                  [](auto& h, auto& p) { return tokenOf(h, p) + "." + piece("x"); }, false},
        ShapeCase{"emptyHeaderSignedAsDotPayload",
                  [](auto&, auto& p) { return "." + p + "." + signature("." + p); }, true},
        ShapeCase{"paddedPayload",
                  [](auto& h, auto& p) { return tokenOf(h, padded(p)); }, true},
        ShapeCase{"paddedSignature",
                  [](auto& h, auto& p) {
                      // The signature covers the two unpadded pieces, and only its own encoding is
                      // padded afterwards.
                      return h + "." + p + "." + padded(signature(h + "." + p));
                  },
                  true},
        ShapeCase{"signatureLengthRemainderOne",
                  [](auto& h, auto& p) { return tokenOf(h, p) + "A"; }, false},
        ShapeCase{"payloadLengthRemainderOne",
                  [](auto& h, auto& p) {
                      const std::string bad = p.size() % 4 == 0 ? p + "A" : p + "AAAAA";
                      return h + "." + bad + "." + signature(h + "." + bad);
                  },
                  false},
        // The token carries the padded payload; signed is the unpadded re-encoding.
        ShapeCase{"signedOverReencodedCopy",
                  [](auto& h, auto&) {
                      // Trailing spaces leave the JSON valid and bring its length to one more than
                      // a multiple of three. The encoding then needs two padding signs, so the
                      // padded and unpadded texts are sure to differ.
                      std::string text = validPayload().dump();
                      while (text.size() % 3 != 1) text.push_back(' ');
                      const std::string unpadded = piece(text);
                      // A verifier that decoded the payload and encoded it again before checking
                      // would accept this token. The refusal shows that the received text itself
                      // is checked.
                      return h + "." + padded(unpadded) + "." + signature(h + "." + unpadded);
                  },
                  false},
        ShapeCase{"flippedPayloadCharacter",
                  [](auto& h, auto& p) {
                      std::string token = tokenOf(h, p);
                      // Index h.size() is the dot, so this is the third payload character.
                      // Choosing between A and B makes sure it changes while staying in the
                      // alphabet, so the piece still decodes and the signature is what no longer
                      // matches.
                      token[h.size() + 3] = token[h.size() + 3] == 'A' ? 'B' : 'A';
                      return token;
                  },
                  false},
        // The last character of 64 bytes carries four pad bits; a lenient decoder would read
        // the same signature.
        ShapeCase{"signaturePadBitSet",
                  [](auto& h, auto& p) {
                      std::string token = tokenOf(h, p);
                      const std::string alphabet =
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
                      // 86 characters hold 516 bits for 512 bits of signature, so the encoder
                      // leaves the last four at zero and this value is a multiple of 16. Flipping
                      // the lowest bit turns 16 (Q) into 17 (R), which changes no signature byte.
                      // The refusal shows that each signature has one accepted spelling.
                      const std::size_t value = alphabet.find(token.back());
                      token.back() = alphabet[value ^ 1];
                      return token;
                  },
                  false},
        ShapeCase{"otherKeysSignature",
                  [](auto& h, auto& p) {
                      // The signature is well formed and right for its own key, so the mismatch
                      // with the checking key is the sole reason for refusal.
                      const auto other = base::ed25519::generateKeyPair();
                      return h + "." + p + "." + signature(h + "." + p, other->seed);
                  },
                  false},
        ShapeCase{"empty", [](auto&, auto&) { return std::string(); }, false}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(SignedUpdateVerifierTest, KeyOfAnyOtherLengthFailsEveryToken) {
    const std::string token = tokenOf(validPayload());
    for (const std::size_t length : {0U, 31U, 33U, 64U}) {
        base::Bytes key = keys().publicKey;
        // Shorter lengths cut the real key and longer ones append zeros. At 33 and 64 the first 32
        // bytes are still the right key, so code that read just those would wrongly accept.
        key.resize(length, 0);
        EXPECT_FALSE(verify(token, key)) << length;
    }
    // The same token passes with the whole key, which ties the refusals above to the key length.
    EXPECT_TRUE(verify(token));
}

TEST(SignedUpdateVerifierTest, OtherProductIsRefused) {
    // Here the caller asks for another product while the token stays valid, the reverse of the
    // payload case that alters product_id.
    EXPECT_FALSE(SignedUpdateVerifier::verify(tokenOf(validPayload()), keys().publicKey,
                                              "tessora-beta", now));
}

// RFC 8037 A.4: a valid EdDSA JWS whose payload is no claims object.
TEST(SignedUpdateVerifierTest, Rfc8037ExampleVerifiesButHasNoClaims) {
    const std::string header = "eyJhbGciOiJFZERTQSJ9";
    const std::string payload = "RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc";
    const std::string signaturePiece =
        "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg";
    const base::Bytes key = *base::decodeBase64Url("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
    const std::string message = header + "." + payload;
    // Checks the published signature directly first, so the refusal below must come from the
    // payload and not from a mistyped key or signature.
    ASSERT_TRUE(base::ed25519::verify(key, base::asBytes(message),
                                      *base::decodeBase64Url(signaturePiece)));
    EXPECT_FALSE(SignedUpdateVerifier::verify(message + "." + signaturePiece, key, "tessora", now));
}

TEST(SignedUpdateVerifierTest, SignedTokenVerifiesWithItsKey) {
    const std::string payload = validPayload().dump();
    // Uses the library's own signer in place of the helpers above, so signer and verifier are
    // shown to agree on the format.
    const auto token = signUpdateToken(payload, keys().seed);
    ASSERT_TRUE(token);
    const auto claims = verify(*token);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->build, 412);
    // The text before the first dot is the header piece. It must match the hand-built one, which
    // pins the signer's header down to the byte.
    EXPECT_EQ(token->substr(0, token->find('.')), piece(R"({"alg":"EdDSA"})"));
}

TEST(SignedUpdateVerifierTest, DefaultKeyIsAnEd25519PublicKey) {
    // Checks the length alone, because a key of another length would make every token fail.
    EXPECT_EQ(defaultUpdatePublicKey().size(), base::ed25519::publicKeySize);
}

}  // namespace
}  // namespace tessora::update
