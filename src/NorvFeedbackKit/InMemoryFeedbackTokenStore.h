#pragma once
// Ticket tokens in process memory only, for tests and tools; lost with the object. Never
// fails. Thread: any; every call holds the lock and calls nothing else meanwhile.

#include <map>
#include <mutex>

#include "NorvFeedbackKit/FeedbackTokenStoring.h"

namespace tessora::feedback {

class InMemoryFeedbackTokenStore final : public FeedbackTokenStoring {
public:
    std::optional<std::string> token(std::int64_t ticketID) const override;
    base::Expected<void, FeedbackKeychainError> saveToken(const std::string& token,
                                                          std::int64_t ticketID) override;
    base::Expected<void, FeedbackKeychainError> deleteToken(std::int64_t ticketID) override;
    base::Expected<void, FeedbackKeychainError> deleteAll() override;

    std::size_t count() const;

private:
    mutable std::mutex m_lock;
    std::map<std::int64_t, std::string> m_tokens;
};

}  // namespace tessora::feedback
