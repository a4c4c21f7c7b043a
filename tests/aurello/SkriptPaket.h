#pragma once
// The scripted recognition package: answers each transcription from a script, by call number
// or by where the segment lies in the test's signal, records what every call received, and
// throws where the script says. Tests of the loop use it in-process; tests of the whole
// program give it a descriptor on which it logs each call as one text line.

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "aurello/Erkennungspaket.h"

namespace aurello::test {

struct Aufruf {
    int nummer = 0;  // from 0, the warm-ups included
    std::size_t samples = 0;
    std::string sprache;
    bool frisch = false;  // the state came in unused
    int schichten = 0;
    std::vector<float> kopf;  // the first samples, to find the segment in the signal
    std::size_t echt = 0;     // samples up to the last one that is not zero
    bool nurNullen = false;
};

struct Skript {
    std::optional<std::string> ladeFehler;      // ladeModelle throws this
    std::optional<std::string> erkennerFehler;  // Erkenner::lade throws this
    int schichten = 2;
    int wirfBeiAufruf = -1;
    std::string wurfText = "Transkription gescheitert";
    // The answer of a call; none when unset.
    std::function<std::optional<std::vector<TokenZeit>>(const Aufruf&)> antwort;
    // Runs inside the transcription, e.g. to let audio arrive while it decodes.
    std::function<void(const Aufruf&)> waehrend;
    int protokollFd = -1;
};

class SkriptPaket;

class SkriptSatz final : public ModellSatz {};

class SkriptErkenner final : public Erkenner {
public:
    SkriptErkenner(Skript& skript, std::vector<Aufruf>& aufrufe)
        : m_skript(skript), m_aufrufe(aufrufe) {}

    void lade(std::unique_ptr<ModellSatz> satz) override {
        if (m_skript.erkennerFehler) throw std::runtime_error(*m_skript.erkennerFehler);
        if (!dynamic_cast<SkriptSatz*>(satz.get())) throw std::runtime_error("fremder Satz");
        m_geladen = true;
    }
    int decoderSchichten() const override { return m_skript.schichten; }

    std::optional<std::vector<TokenZeit>> transkribiere(std::span<const float> samples,
                                                       DecoderZustand& zustand,
                                                       const std::string& sprache) override {
        Aufruf aufruf;
        aufruf.nummer = static_cast<int>(m_aufrufe.size());
        aufruf.samples = samples.size();
        aufruf.sprache = sprache;
        aufruf.frisch = m_geladen && zustand.h.empty() && zustand.c.empty();
        aufruf.schichten = zustand.schichten;
        aufruf.kopf.assign(samples.begin(), samples.begin() + std::min<std::size_t>(4, samples.size()));
        for (std::size_t i = samples.size(); i > 0; --i) {
            if (samples[i - 1] != 0.0f) {
                aufruf.echt = i;
                break;
            }
        }
        aufruf.nurNullen = aufruf.echt == 0;
        // a state used once is no longer fresh
        zustand.h.assign(1, 1.0f);
        m_aufrufe.push_back(aufruf);
        protokolliere("transkribiere " + std::to_string(aufruf.samples) + " " + sprache +
                      (aufruf.frisch ? " frisch" : " benutzt") +
                      (aufruf.nurNullen ? " nullen" : ""));
        if (m_skript.waehrend) m_skript.waehrend(aufruf);
        if (aufruf.nummer == m_skript.wirfBeiAufruf) throw std::runtime_error(m_skript.wurfText);
        if (!m_skript.antwort) return std::nullopt;
        return m_skript.antwort(aufruf);
    }

    void protokolliere(const std::string& zeile) const {
        if (m_skript.protokollFd < 0) return;
        const std::string text = zeile + "\n";
        (void)!::write(m_skript.protokollFd, text.data(), text.size());
    }

private:
    Skript& m_skript;
    std::vector<Aufruf>& m_aufrufe;
    bool m_geladen = false;
};

class SkriptPaket final : public Erkennungspaket {
public:
    Skript skript;
    std::vector<Aufruf> aufrufe;

    std::string kennung() const override { return "skript 7"; }

    std::unique_ptr<ModellSatz> ladeModelle(const std::filesystem::path& ordner, int version,
                                            const ModellKonfiguration& konfiguration,
                                            Praezision encoderPraezision,
                                            RechenEinheiten encoderEinheiten) override {
        SkriptErkenner(skript, aufrufe)
            .protokolliere("lade " + ordner.string() + " v" + std::to_string(version) + " " +
                           name(konfiguration.rechenEinheiten) + " " +
                           (encoderPraezision == Praezision::ganzzahl8 ? "int8" : "float32") +
                           " " + name(encoderEinheiten));
        if (skript.ladeFehler) throw std::runtime_error(*skript.ladeFehler);
        return std::make_unique<SkriptSatz>();
    }

    std::unique_ptr<Erkenner> erzeugeErkenner() override {
        return std::make_unique<SkriptErkenner>(skript, aufrufe);
    }

    static const char* name(RechenEinheiten einheiten) {
        switch (einheiten) {
        case RechenEinheiten::cpuUndNeural: return "ane";
        case RechenEinheiten::cpuUndGpu: return "gpu";
        case RechenEinheiten::nurCpu: return "cpu";
        }
        return "?";
    }
};

}  // namespace aurello::test
