/*
 * Keeps each ticket's token as one Secret Service item, found again by its service and account
 * attributes. Saving, reading and deleting a single token build the same two attributes, so a
 * token is found only while both texts stay as they were when it was saved. Saving and deleting
 * report through one helper that turns a GError into the kit's error and frees it, while reading
 * folds a failed lookup into an absent token.
 */
#include "NorvFeedbackKit/FeedbackKeychain.h"

#include <libsecret/secret.h>

namespace tessora::feedback {
namespace {

// Items of other tools for the same service carry other schema names; the attributes decide.
const SecretSchema tokenSchema = {"software.ombrelon.feedback.Token",
                                  SECRET_SCHEMA_DONT_MATCH_NAME,
                                  {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                  0,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};

// A missing item is no failure of clear; a GError is.
base::Expected<void, FeedbackKeychainError> failure(GError* error) {
    // Takes ownership of `error`: the caller must not use or free it afterwards.
    if (error == nullptr) return {};
    auto result = FeedbackKeychainError::osStatus(
        error->code, std::string("Secret Service: ") + (error->message ? error->message : ""));
    // Freed only now because the result above copies the code and message out of it.
    g_error_free(error);
    return base::unexpected(std::move(result));
}

}  // namespace

FeedbackKeychain::FeedbackKeychain(const std::string& productID)
    : m_service("software.ombrelon." + productID + ".feedback") {}

std::string FeedbackKeychain::account(std::int64_t ticketID) {
    return "ticket-" + std::to_string(ticketID);
}

std::optional<std::string> FeedbackKeychain::token(std::int64_t ticketID) const {
    GError* error = nullptr;
    const std::string account = FeedbackKeychain::account(ticketID);
    gchar* secret =
        secret_password_lookup_sync(&tokenSchema, nullptr, &error, "service", m_service.c_str(),
                                    "account", account.c_str(), nullptr);
    // A lookup error is dropped here, so callers cannot tell it from a ticket without a token;
    // both give nullopt.
    if (error != nullptr) g_error_free(error);
    if (secret == nullptr) return std::nullopt;
    std::optional<std::string> result;
    // Text that is not UTF-8 counts as no token; the copy is made before libsecret's buffer is
    // released below.
    if (g_utf8_validate(secret, -1, nullptr)) result = std::string(secret);
    // Needs libsecret's own function, which also clears the memory, rather than g_free.
    secret_password_free(secret);
    return result;
}

base::Expected<void, FeedbackKeychainError> FeedbackKeychain::saveToken(const std::string& token,
                                                                        std::int64_t ticketID) {
    // libsecret takes a C string: a NUL inside would cut the token short.
    if (token.find('\0') != std::string::npos ||
        !g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
        return base::unexpected(FeedbackKeychainError::encoding());
    }
    const std::string account = FeedbackKeychain::account(ticketID);
    const std::string label = m_service + " " + account;
    // The table has no destroy functions, so it only borrows its keys and values: m_service and
    // `account` must outlive the store call.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(m_service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // Replaces an item with the same attributes, so a ticket never has two.
    secret_password_storev_sync(&tokenSchema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                token.c_str(), nullptr, &error);
    g_hash_table_unref(attributes);
    return failure(error);
}

base::Expected<void, FeedbackKeychainError> FeedbackKeychain::deleteToken(std::int64_t ticketID) {
    GError* error = nullptr;
    const std::string account = FeedbackKeychain::account(ticketID);
    // The boolean that says whether an item was removed is ignored: with no match `error` stays
    // null, so deleting twice succeeds.
    secret_password_clear_sync(&tokenSchema, nullptr, &error, "service", m_service.c_str(),
                               "account", account.c_str(), nullptr);
    return failure(error);
}

base::Expected<void, FeedbackKeychainError> FeedbackKeychain::deleteAll() {
    GError* error = nullptr;
    // One call removes every item that matches the service, whatever its account.
    secret_password_clear_sync(&tokenSchema, nullptr, &error, "service", m_service.c_str(),
                               nullptr);
    return failure(error);
}

}  // namespace tessora::feedback
