#pragma once
// The request side of vocelle: the voice cache, speaking a text of any length chunk by chunk,
// the speed rule, the silence retry and every error line. Thread: the helper's one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Expected.h"
#include "vocelle/Motor.h"
#include "vocelle/Optionen.h"
#include "vocelle/Stimme.h"
#include "vocelle/Vocelle.h"

namespace tessora::vocelle {

// 0.5 … 2.5; NaN gives 0.5.
float begrenzeTempo(float tempo);

// Standard error gets "vocelle: " + `diagnose` (the text when not given), then the "fehler"
// line goes out, with "id" when the error belongs to a request.
void meldeFehler(const Kanaele& kanaele, const std::string& text, bool fatal,
                 const std::optional<nlohmann::json>& id,
                 const std::optional<std::string>& diagnose = std::nullopt);

class Vorleser {
public:
    Vorleser(Optionen optionen, Motor& motor, Kanaele kanaele);

    // The cached style of the named voice, loading it on first use; a failed load is not kept.
    base::Expected<const Style*, std::string> ladeStimme(const std::string& name);

    // Samples of the whole text: chunks joined with 0.3 s of silence, cut to their durations.
    base::Expected<std::vector<float>, std::string> sprecheText(const std::string& text,
                                                                 const std::string& sprache,
                                                                 const Style& stimme,
                                                                 std::int32_t schritte, float tempo);

    // One "sprich" request: its "fehler" lines, then exactly one "ton".
    void bearbeite(const nlohmann::json& anfrage);

    void meldeFehler(const std::string& text, bool fatal, const std::optional<nlohmann::json>& id,
                     const std::optional<std::string>& diagnose = std::nullopt) {
        vocelle::meldeFehler(m_kanaele, text, fatal, id, diagnose);
    }

    const Optionen& optionen() const { return m_optionen; }

private:
    std::vector<float> antworte(const nlohmann::json& anfrage, const nlohmann::json& id);
    // `anfang`: host seconds when the request's work began.
    void schreibeTon(const nlohmann::json& id, const std::vector<float>& samples, double anfang);

    const Optionen m_optionen;
    Motor& m_motor;
    const Kanaele m_kanaele;
    std::map<std::string, Style> geladeneStimmen;
};

}  // namespace tessora::vocelle
