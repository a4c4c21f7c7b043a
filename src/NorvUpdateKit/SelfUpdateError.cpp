/*
 * Makes the updater's refusal values and turns a failure of any origin into two strings, a short
 * code and a detail. The named constructors go through two small helpers, so a value carries
 * either the pair of numbers or a text, and the unused fields stay 0 or empty. The two free
 * functions take the failure variant apart in the same order: our own refusal answers for itself,
 * then come the service's errors, then the system's codes.
 */
#include <string>

#include "NorvUpdateKit/SelfUpdater.h"

namespace tessora::update {

namespace {

// Fills the aggregate in the order its fields are declared. Both numbers have the same type, so
// swapping those fields in the struct would exchange them here without a compile error.
SelfUpdateError numbers(SelfUpdateError::Kind kind, std::int64_t expected, std::int64_t found) {
    return {kind, expected, found, {}};
}

// The numbers stay 0. Kinds without a detail pass {} as the text, so two refusals of such a kind
// compare equal.
SelfUpdateError withText(SelfUpdateError::Kind kind, std::string text) {
    return {kind, 0, 0, std::move(text)};
}

}  // namespace

using Kind = SelfUpdateError::Kind;

SelfUpdateError SelfUpdateError::buildMismatch(std::int64_t expected, std::int64_t found) {
    return numbers(Kind::buildMismatch, expected, found);
}
SelfUpdateError SelfUpdateError::incompatibleOS(std::string required) {
    return withText(Kind::incompatibleOS, std::move(required));
}
SelfUpdateError SelfUpdateError::download(std::string text) {
    return withText(Kind::download, std::move(text));
}
SelfUpdateError SelfUpdateError::sizeMismatch(std::int64_t expected, std::int64_t found) {
    return numbers(Kind::sizeMismatch, expected, found);
}
SelfUpdateError SelfUpdateError::diskImage(std::string text) {
    return withText(Kind::diskImage, std::move(text));
}
SelfUpdateError SelfUpdateError::codeSignatureInvalid(std::string text) {
    return withText(Kind::codeSignatureInvalid, std::move(text));
}
SelfUpdateError SelfUpdateError::notNotarized(std::string text) {
    return withText(Kind::notNotarized, std::move(text));
}
SelfUpdateError SelfUpdateError::needsAuthorization(std::string path) {
    return withText(Kind::needsAuthorization, std::move(path));
}
SelfUpdateError SelfUpdateError::install(std::string text) {
    return withText(Kind::install, std::move(text));
}
SelfUpdateError SelfUpdateError::unsignedOffer() { return withText(Kind::unsignedOffer, {}); }
SelfUpdateError SelfUpdateError::signatureInvalid() { return withText(Kind::signatureInvalid, {}); }
SelfUpdateError SelfUpdateError::checksumMismatch() { return withText(Kind::checksumMismatch, {}); }
SelfUpdateError SelfUpdateError::bundleMissing() { return withText(Kind::bundleMissing, {}); }

std::string SelfUpdateError::reason() const {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new kind that has no code yet.
    switch (kind) {
    case Kind::buildMismatch: return "build";
    case Kind::incompatibleOS: return "minos";
    case Kind::download: return "download";
    case Kind::sizeMismatch: return "size";
    case Kind::diskImage: return "dmg";
    case Kind::codeSignatureInvalid: return "codesign";
    case Kind::notNotarized: return "notarization";
    case Kind::needsAuthorization: return "admin";
    case Kind::install: return "install";
    case Kind::unsignedOffer: return "unsigned";
    case Kind::signatureInvalid: return "signature";
    case Kind::checksumMismatch: return "checksum";
    case Kind::bundleMissing: return "bundle";
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return "install";
}

std::string SelfUpdateError::payload() const {
    // sizeMismatch(1000, -1) reads "expected 1000, found -1".
    if (kind == Kind::buildMismatch || kind == Kind::sizeMismatch) {
        return "expected " + std::to_string(expected) + ", found " + std::to_string(found);
    }
    return text;
}

std::string failureReason(const SelfUpdateFailure& failure) {
    if (const auto* ours = std::get_if<SelfUpdateError>(&failure)) {
        return ours->reason();
    }
    // Of the variant's three alternatives only the system's error code is left once the first two
    // are ruled out.
    return std::holds_alternative<UpdateError>(failure) ? "service" : "system";
}

std::string failurePayload(const SelfUpdateFailure& failure) {
    if (const auto* ours = std::get_if<SelfUpdateError>(&failure)) {
        return ours->payload();
    }
    if (const auto* service = std::get_if<UpdateError>(&failure)) {
        return describe(*service);
    }
    // std::get throws when another alternative is held. A fourth alternative in the variant would
    // therefore need its own branch above, while failureReason would report it as "system".
    return std::get<std::error_code>(failure).message();
}

}  // namespace tessora::update
