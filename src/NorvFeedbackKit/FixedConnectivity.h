#pragma once
// A connectivity whose owner sets the state by hand (tools and tests). set() calls onChange
// on the caller's thread, and only for a real change. Thread: the owner's.

#include "NorvFeedbackKit/FeedbackConnectivity.h"

namespace tessora::feedback {

class FixedConnectivity final : public FeedbackConnectivity {
public:
    explicit FixedConnectivity(bool online) : m_online(online) {}

    bool isOnline() const override { return m_online; }

    void set(bool online) {
        if (online == m_online) return;
        m_online = online;
        if (onChange) onChange(online);
    }

private:
    bool m_online;
};

}  // namespace tessora::feedback
