#pragma once
// One value handed from one queue to another where only the latest counts (a frame's stats, the
// current face rectangle): the producer put()s, the consumer take()s. An unread value is
// replaced, never queued. Thread: any; every call is short and takes the lock only to move the
// value. Owns the value it holds.

#include <concepts>
#include <mutex>
#include <optional>
#include <utility>

namespace tessora::base {

template <class T>
class HandOff {
public:
    // Replaces whatever is waiting.
    void put(T value) {
        std::lock_guard lock(sperre);
        m_value = std::move(value);
    }

    // Like put(), and gives back the value it replaced, which nobody took (a frame that came
    // too late, say).
    std::optional<T> exchange(T value) {
        std::lock_guard lock(sperre);
        std::optional<T> replaced = std::move(m_value);
        m_value = std::move(value);
        return replaced;
    }

    // The waiting value, if any; the hand-off is empty afterwards.
    std::optional<T> take() {
        std::lock_guard lock(sperre);
        std::optional<T> taken = std::move(m_value);
        m_value.reset();
        return taken;
    }

    // A copy of the waiting value, which stays.
    std::optional<T> peek() const
        requires std::copy_constructible<T>
    {
        std::lock_guard lock(sperre);
        return m_value;
    }

private:
    mutable std::mutex sperre;
    std::optional<T> m_value;
};

}  // namespace tessora::base
