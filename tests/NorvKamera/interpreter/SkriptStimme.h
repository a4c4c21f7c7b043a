#pragma once
// A voice that speaks a fixed tone: 0.25 s of 440 Hz at amplitude 0.5 per word (blank-separated)
// at 48 kHz, at any tempo; a text without words gives empty audio. `stumm` makes it return no
// result, `rechenMs` is the computing time it reports. Thread: sprich on any thread.

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/VorlesenBaustein.h"
#include "SkriptBaustein.h"

namespace tessora::test {

class SkriptStimme final : public SkriptBaustein<VorlesenBaustein> {
public:
    using SkriptBaustein::SkriptBaustein;

    static constexpr int hz = 48000;
    static constexpr double wortS = 0.25;
    static constexpr double tonHz = 440.0;
    static constexpr float pegel = 0.5F;

    std::atomic<bool> stumm{false};
    std::atomic<double> rechenMs{10.0};

    std::optional<SprechErgebnis> sprich(const std::string& text, double tempo) override {
        {
            std::lock_guard lock(sperre);
            m_gesprochen.emplace_back(text, tempo);
        }
        if (stumm) return std::nullopt;
        std::istringstream woerter(text);
        std::string wort;
        std::size_t anzahl = 0;
        while (woerter >> wort) ++anzahl;
        const auto jeWort = static_cast<std::size_t>(wortS * hz);
        SprechErgebnis ergebnis;
        ergebnis.proben.resize(anzahl * jeWort);
        for (std::size_t i = 0; i < ergebnis.proben.size(); ++i) {
            ergebnis.proben[i] = pegel * static_cast<float>(std::sin(
                2.0 * std::numbers::pi * tonHz * static_cast<double>(i) / hz));
        }
        ergebnis.dauerS = static_cast<double>(anzahl) * wortS;
        ergebnis.ersteMs = rechenMs;
        ergebnis.gesamtMs = rechenMs;
        return ergebnis;
    }

    std::vector<std::pair<std::string, double>> gesprochen() const {
        std::lock_guard lock(sperre);
        return m_gesprochen;
    }

private:
    mutable std::mutex sperre;
    std::vector<std::pair<std::string, double>> m_gesprochen;
};

}  // namespace tessora::test
