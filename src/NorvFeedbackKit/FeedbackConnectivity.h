#pragma once
// Whether the machine is online, for the feedback store: the current state and a callback on
// each change, called after the new state is stored. Thread: main.

#include <functional>

namespace tessora::feedback {

class FeedbackConnectivity {
public:
    virtual ~FeedbackConnectivity() = default;

    virtual bool isOnline() const = 0;

    std::function<void(bool online)> onChange{};
};

}  // namespace tessora::feedback
