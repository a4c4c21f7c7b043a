#pragma once
// A scripted capture for the tap's tests: each step answers what the script says (by default a
// stream that connects, negotiates 32-bit float stereo at 48 kHz and streams), and the script
// records what the tap did with it, also after the tap has dropped the capture.
// Thread: the test's (the tap calls it on the thread that runs starte and stoppe).

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "NorvKamera/speech/SystemtonAufnahme.h"

namespace tessora::test {

// SPA_AUDIO_FORMAT_F32 (little-endian) and SPA_AUDIO_FORMAT_S16_LE: the unit tests build
// without PipeWire's headers.
inline constexpr std::uint32_t spaF32 = 283;
inline constexpr std::uint32_t spaS16 = 259;

struct AufnahmeSkript {
    // What the steps answer.
    int verbindeResult = 0;
    int formatResult = 0;  // a negative errno makes warteAufFormat fail with it
    SystemtonAufnahme::Format format{spaF32, 32, true, 48000, 2};
    int laufResult = 0;

    // What the tap did.
    int erstellt = 0;
    std::string senke;  // the sink verbinde was given
    bool verbunden = false;
    bool getrennt = false;
    std::shared_ptr<SystemtonQuelle::Verarbeiter> verarbeiter;
};

class FakeAufnahme final : public SystemtonAufnahme {
public:
    explicit FakeAufnahme(std::shared_ptr<AufnahmeSkript> skript) : m_skript(std::move(skript)) {
        ++m_skript->erstellt;
    }
    ~FakeAufnahme() override { trenne(); }

    int verbinde(const std::string& senke) override {
        m_skript->senke = senke;
        m_skript->verbunden = m_skript->verbindeResult == 0;
        m_skript->getrennt = false;
        return m_skript->verbindeResult;
    }
    base::Expected<Format, int> warteAufFormat(double) override {
        if (m_skript->formatResult != 0) return base::unexpected(m_skript->formatResult);
        return m_skript->format;
    }
    void setzeVerarbeiter(std::shared_ptr<SystemtonQuelle::Verarbeiter> verarbeiter) override {
        m_skript->verarbeiter = std::move(verarbeiter);
    }
    int warteAufLauf(double) override { return m_skript->laufResult; }
    void trenne() override {
        if (!m_skript->verbunden) return;
        m_skript->verbunden = false;
        m_skript->getrennt = true;
        m_skript->verarbeiter.reset();
    }

private:
    std::shared_ptr<AufnahmeSkript> m_skript;
};

// The factory the tap's Dienste take.
inline std::function<std::unique_ptr<SystemtonAufnahme>()> fakeAufnahme(
    std::shared_ptr<AufnahmeSkript> skript) {
    return [skript] { return std::make_unique<FakeAufnahme>(skript); };
}

}  // namespace tessora::test
