#pragma once
// A deadline planner whose deadlines the test fires itself, in the order they were planned.
// Thread: plane from any thread; feuere on the test's thread.

#include <functional>
#include <mutex>
#include <vector>

#include "NorvKamera/interpreter/FristPlaner.h"

namespace tessora::test {

class HandFristen final : public FristPlaner {
public:
    void plane(double sekunden, std::function<void()> aufgabe) override {
        std::lock_guard lock(sperre);
        m_sekunden.push_back(sekunden);
        m_offen.push_back(std::move(aufgabe));
    }

    // Runs the deadlines planned so far (not those they plan); returns how many ran.
    int feuere() {
        std::vector<std::function<void()>> faellig;
        {
            std::lock_guard lock(sperre);
            faellig.swap(m_offen);
        }
        for (const std::function<void()>& aufgabe : faellig) aufgabe();
        return static_cast<int>(faellig.size());
    }

    // The delays asked for so far.
    std::vector<double> sekunden() const {
        std::lock_guard lock(sperre);
        return m_sekunden;
    }

private:
    mutable std::mutex sperre;
    std::vector<double> m_sekunden;
    std::vector<std::function<void()>> m_offen;
};

}  // namespace tessora::test
