#pragma once
// Ticket tokens in the Secret Service (libsecret): one item per ticket in the default
// collection, schema "software.ombrelon.feedback.Token", attributes service =
// "software.ombrelon.<product id>.feedback" and account = "ticket-<number>". There is no file
// fallback: without a Secret Service every save fails. Logs nothing (the history does).
// Thread: any; holds only its service name, each call is one synchronous libsecret call.

#include <string>

#include "NorvFeedbackKit/FeedbackTokenStoring.h"

namespace tessora::feedback {

class FeedbackKeychain final : public FeedbackTokenStoring {
public:
    explicit FeedbackKeychain(const std::string& productID);

    const std::string& service() const { return m_service; }
    static std::string account(std::int64_t ticketID);

    std::optional<std::string> token(std::int64_t ticketID) const override;
    base::Expected<void, FeedbackKeychainError> saveToken(const std::string& token,
                                                          std::int64_t ticketID) override;
    base::Expected<void, FeedbackKeychainError> deleteToken(std::int64_t ticketID) override;
    base::Expected<void, FeedbackKeychainError> deleteAll() override;

private:
    std::string m_service;
};

}  // namespace tessora::feedback
