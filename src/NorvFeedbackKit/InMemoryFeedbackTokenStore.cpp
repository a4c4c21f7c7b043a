/*
 * Holds tokens in a map with one entry per ticket number, so saving again replaces the earlier
 * token. The writing methods can report an error by their type, but here they return success once
 * the map is changed.
 */
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"

namespace tessora::feedback {

std::optional<std::string> InMemoryFeedbackTokenStore::token(std::int64_t ticketID) const {
    const std::lock_guard lock(m_lock);
    const auto found = m_tokens.find(ticketID);
    if (found == m_tokens.end()) return std::nullopt;
    // The copy is made before the lock is released, so a later save or delete does not touch what
    // the caller holds.
    return found->second;
}

base::Expected<void, FeedbackKeychainError> InMemoryFeedbackTokenStore::saveToken(
    const std::string& token, std::int64_t ticketID) {
    const std::lock_guard lock(m_lock);
    m_tokens.insert_or_assign(ticketID, token);
    return {};
}

base::Expected<void, FeedbackKeychainError> InMemoryFeedbackTokenStore::deleteToken(
    std::int64_t ticketID) {
    const std::lock_guard lock(m_lock);
    // Erasing a number with no entry does nothing, so deleting twice succeeds both times.
    m_tokens.erase(ticketID);
    return {};
}

base::Expected<void, FeedbackKeychainError> InMemoryFeedbackTokenStore::deleteAll() {
    const std::lock_guard lock(m_lock);
    m_tokens.clear();
    return {};
}

std::size_t InMemoryFeedbackTokenStore::count() const {
    const std::lock_guard lock(m_lock);
    return m_tokens.size();
}

}  // namespace tessora::feedback
