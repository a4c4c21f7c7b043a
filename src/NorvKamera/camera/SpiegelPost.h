#pragma once
// A latest-value mailbox: post() keeps only the newest value and wakes one drain on the post's
// queue, which hands that value to the handler. A value overtaken before the drain runs is
// dropped unseen, so a slow reader never builds a backlog and the writer never waits.
// Thread: post and clear from any thread; the handler runs on the post's queue, at most once
// per value and always with the newest. Nothing here fails.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/Executor.h"
#include "base/SerialQueue.h"

namespace tessora {

template <class T>
class SpiegelPost final {
public:
    using Handler = std::function<void(T)>;

    // Drains on a queue of its own with this label.
    SpiegelPost(std::string label, Handler handler)
        : SpiegelPost(std::move(label), nullptr, std::move(handler)) {}

    // Drains on `queue`, which must outlive the post (tests pump it by hand).
    SpiegelPost(base::Executor& queue, Handler handler)
        : SpiegelPost({}, &queue, std::move(handler)) {}

    // Drains on `queue`, or on a queue of its own labelled `label` when it is null.
    SpiegelPost(std::string label, base::Executor* queue, Handler handler)
        : m_ownQueue(queue ? nullptr : std::make_unique<base::SerialQueue>(std::move(label))),
          m_queue(queue ? queue : m_ownQueue.get()),
          m_state(std::make_shared<State>(std::move(handler))) {}

    // A drain already running finishes before an own queue is joined; later ones do nothing.
    ~SpiegelPost() {
        m_state.reset();
        if (m_ownQueue) m_ownQueue->stop();
    }

    SpiegelPost(const SpiegelPost&) = delete;
    SpiegelPost& operator=(const SpiegelPost&) = delete;

    void post(T value) {
        {
            std::lock_guard lock(m_state->sperre);
            m_state->slot = std::move(value);
        }
        // Any number of posts before the drain runs share one wake-up.
        if (m_state->wakePending.exchange(true)) return;
        m_queue->post([weak = std::weak_ptr<State>(m_state)] {
            if (auto state = weak.lock()) state->drain();
        });
    }

    void clear() {
        std::lock_guard lock(m_state->sperre);
        m_state->slot.reset();
    }

private:
    struct State {
        explicit State(Handler h) : handler(std::move(h)) {}

        void drain() {
            // Cleared before the slot is read: a post that lands after the read wakes anew.
            wakePending.store(false);
            std::optional<T> value;
            {
                std::lock_guard lock(sperre);
                value.swap(slot);
            }
            if (value) handler(std::move(*value));
        }

        std::mutex sperre;
        std::optional<T> slot;  // guarded by sperre
        std::atomic<bool> wakePending{false};
        const Handler handler;
    };

    std::unique_ptr<base::SerialQueue> m_ownQueue;
    base::Executor* m_queue;
    std::shared_ptr<State> m_state;
};

}  // namespace tessora
