#pragma once
// A queue the test pumps itself: posted tasks wait until pumpe() runs them on the test's thread,
// also those they post while running.
// Thread: post from any thread; pumpe on the test's thread.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/Executor.h"

namespace tessora::test {

class HandQueue final : public base::Executor {
public:
    explicit HandQueue(std::string label) : m_label(std::move(label)) {}

    void post(std::function<void()> task) override {
        std::lock_guard lock(sperre);
        m_tasks.push_back(std::move(task));
    }
    bool isCurrent() const override {
        std::lock_guard lock(sperre);
        return m_pumpend == std::this_thread::get_id();
    }
    const std::string& label() const override { return m_label; }

    // Runs tasks until none is left; how many ran.
    int pumpe() {
        int gelaufen = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(sperre);
                if (m_tasks.empty()) {
                    m_pumpend = {};
                    return gelaufen;
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                m_pumpend = std::this_thread::get_id();
            }
            task();
            ++gelaufen;
        }
    }

    std::size_t wartend() const {
        std::lock_guard lock(sperre);
        return m_tasks.size();
    }

private:
    const std::string m_label;
    mutable std::mutex sperre;
    std::deque<std::function<void()>> m_tasks;
    std::thread::id m_pumpend;
};

}  // namespace tessora::test
