#pragma once
// Alerts for the model's tests: records every question and answers it from a script (the next
// scripted answer at once, or, with `halten`, only when the test calls beantworte()).
// Thread: the test's (Qt's main thread).

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "NorvKamera/core/Alerts.h"

namespace tessora::test {

class FakeAlerts final : public Alerts {
public:
    std::vector<Frage> fragen;
    std::deque<Antwort> antworten;
    // Keeps the answer callbacks until beantworte() instead of answering at once.
    bool halten = false;

    void frage(Frage frage, std::function<void(Antwort)> antwort) override {
        fragen.push_back(std::move(frage));
        if (halten) {
            m_offen.push_back(std::move(antwort));
            return;
        }
        antwort(naechste());
    }

    // Ends every held question with `knopf`, oldest first.
    void closeAll(int knopf) override {
        ++closedAll;
        while (!m_offen.empty()) {
            auto antwort = std::move(m_offen.front());
            m_offen.pop_front();
            antwort({.knopf = knopf, .text = {}});
        }
    }
    int closedAll = 0;

    // Answers the oldest held question with the next scripted answer.
    void beantworte() {
        if (m_offen.empty()) return;
        auto antwort = std::move(m_offen.front());
        m_offen.pop_front();
        antwort(naechste());
    }

private:
    Antwort naechste() {
        if (antworten.empty()) return {};
        Antwort a = std::move(antworten.front());
        antworten.pop_front();
        return a;
    }

    std::deque<std::function<void(Antwort)>> m_offen;
};

}  // namespace tessora::test
