#include "base/CancelToken.h"

namespace tessora::base {

// std::stop_callback gives exactly the promised rules: it runs at once when the stop was already
// requested, and its destructor waits for a callback running on another thread.
CancelRegistration CancelToken::whenCancelled(std::function<void()> callback) const {
    return CancelRegistration(std::make_unique<CancelRegistration::Callback>(
        m_source.get_token(), std::move(callback)));
}

}  // namespace tessora::base
