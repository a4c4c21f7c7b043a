#include "vocelle/Vorleser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/Base64.h"
#include "base/JsonWriter.h"
#include "helper-line/HelperLine.h"
#include "vocelle/Chunks.h"
#include "vocelle/Rauschen.h"
#include "vocelle/Sprachen.h"
#include "vocelle/Unicode.h"
#include "vocelle/Zahlen.h"

namespace tessora::vocelle {

namespace {

namespace hl = helperline;
using json = nlohmann::json;

constexpr const char* name = "vocelle";
constexpr float stilleGrenze = 0.0001f;
constexpr float pause = 0.3f;
constexpr std::int64_t stummZeichen = 40;
const std::string stummText = "Stück stumm, neu im Grundtempo";

// Keeps the first trunc(grenze) samples; fewer stay as they are.
void kuerze(std::vector<float>& samples, float grenze) {
    const double anzahl = std::trunc(static_cast<double>(grenze));
    if (anzahl >= 0 && anzahl < static_cast<double>(samples.size())) {
        samples.resize(static_cast<std::size_t>(anzahl));
    }
}

float spitze(const std::vector<float>& samples) {
    float groesste = 0.0f;
    for (const float s : samples) groesste = std::max(groesste, std::fabs(s));
    return groesste;
}

// Far beyond any sentence the interpreter speaks, and what one answer may cost: the samples of
// a text, its Base64 and the engine's work grow with its length (a 256,000-character text once
// took 880 MB with the test model set), and a request line may hold a million characters.
// Counted as the engine sees the text, in code points after the decomposition: a single
// cluster may carry thousands of combining marks, and one ligature decomposes into 18.
constexpr std::int64_t maxTextZeichen = 20'000;

// Appends the samples as Base64 of their little-endian bytes, a block at a time, so no copy of
// all the bytes is ever made. A block of 3072 samples is a whole number of Base64 groups.
void haengePcmAn(std::string& zeile, const std::vector<float>& samples) {
    constexpr std::size_t block = 3072;
    std::uint8_t bytes[block * 4];
    for (std::size_t von = 0; von < samples.size(); von += block) {
        const std::size_t anzahl = std::min(block, samples.size() - von);
        for (std::size_t i = 0; i < anzahl; ++i) {
            const auto bits = std::bit_cast<std::uint32_t>(samples[von + i]);
            for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
        zeile += base::encodeBase64(base::ByteView(bytes, anzahl * 4));
    }
}

std::optional<std::string> textWert(const json& anfrage, const char* schluessel) {
    const auto it = anfrage.find(schluessel);
    if (it == anfrage.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A boolean counts as a number here.
std::optional<float> zahlWert(const json& anfrage, const char* schluessel) {
    const auto it = anfrage.find(schluessel);
    if (it == anfrage.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1.0f : 0.0f;
    if (!it->is_number()) return std::nullopt;
    return zuFloat(it->get<double>());
}

}  // namespace

void meldeFehler(const Kanaele& kanaele, const std::string& text, bool fatal,
                 const std::optional<json>& id, const std::optional<std::string>& diagnose) {
    hl::meldeDiagnose(name, diagnose ? *diagnose : text, kanaele.fehler);
    json zeile = {{"typ", "fehler"}, {"text", text}, {"fatal", fatal}};
    if (id) zeile["id"] = *id;
    // a closed standard output loses the line; vocelle runs on until its input ends
    (void)hl::schreibeZeile(zeile, nullptr, kanaele.aus);
}

float begrenzeTempo(float tempo) { return tempo >= 2.5f ? 2.5f : (tempo >= 0.5f ? tempo : 0.5f); }

Vorleser::Vorleser(Optionen optionen, Motor& motor, Kanaele kanaele)
    : m_optionen(std::move(optionen)), m_motor(motor), m_kanaele(kanaele) {}

base::Expected<const Style*, std::string> Vorleser::ladeStimme(const std::string& stimme) {
    if (const auto it = geladeneStimmen.find(stimme); it != geladeneStimmen.end()) return &it->second;
    if (!istStimmenname(stimme)) return base::unexpected("Stimme „" + stimme + "“ ungültig");
    const std::string pfad = m_optionen.stimmen + "/" + stimme + ".json";
    std::error_code fehler;
    if (!std::filesystem::exists(pfad, fehler)) {
        return base::unexpected("Stimme „" + stimme + "“ fehlt (" + pfad + ")");
    }
    auto style = loadVoiceStyle({pfad});
    if (!style) return base::unexpected(style.error());
    return &geladeneStimmen.emplace(stimme, std::move(style.value())).first->second;
}

base::Expected<std::vector<float>, std::string> Vorleser::sprecheText(const std::string& text,
                                                                      const std::string& sprache,
                                                                      const Style& stimme,
                                                                      std::int32_t schritte, float tempo) {
    const int maxLen = sprache == "ko" || sprache == "ja" ? 120 : 300;
    const auto rate = static_cast<float>(m_motor.sampleRate());
    std::vector<float> ergebnis;
    float gesamt = 0.0f;
    bool erstes = true;
    for (const auto& chunk : splitTextIntoChunks(text, maxLen)) {
        auto synthese = m_motor.synthesize({chunk}, {sprache}, stimme, schritte, tempo);
        if (!synthese) return base::unexpected(synthese.error());
        if (synthese->dauern.empty()) return base::unexpected(std::string("Synthese ohne Dauer"));
        const float dauer = synthese->dauern.front();
        if (auto fehler = dauerFehler(dauer, rate); !fehler.empty()) return base::unexpected(fehler);
        std::vector<float>& samples = synthese->samples;
        kuerze(samples, dauer * rate);
        if (erstes) {
            gesamt = dauer;
            erstes = false;
        } else {
            ergebnis.resize(ergebnis.size() + static_cast<std::size_t>(std::trunc(rate * pause)), 0.0f);
            gesamt = gesamt + (dauer + pause);
        }
        ergebnis.insert(ergebnis.end(), samples.begin(), samples.end());
    }
    kuerze(ergebnis, gesamt * rate);
    return ergebnis;
}

std::vector<float> Vorleser::antworte(const json& anfrage, const json& id) {
    const std::string text = trimmeText(textWert(anfrage, "text").value_or(""));
    if (text.empty()) return {};
    if (const std::int64_t laenge = nfkd(ausUtf8(text)).countChar32(); laenge > maxTextZeichen) {
        meldeFehler("Text zu lang: " + std::to_string(laenge) + " Zeichen, höchstens " +
                        std::to_string(maxTextZeichen),
                    false, id);
        return {};
    }
    const std::string sprache = textWert(anfrage, "sprache").value_or("de");
    if (!istSprache(sprache)) {
        meldeFehler("Sprache „" + sprache + "“ kann Supertonic nicht", false, id);
        return {};
    }
    const auto stimme = ladeStimme(textWert(anfrage, "stimme").value_or(m_optionen.stimme));
    if (!stimme) {
        meldeFehler(stimme.error(), false, id);
        return {};
    }
    const float tempo = zahlWert(anfrage, "tempo").value_or(1.0f);
    const float grundtempo = zahlWert(anfrage, "grundtempo").value_or(m_optionen.grundtempo);

    auto erste = sprecheText(text, sprache, **stimme, m_optionen.schritte, begrenzeTempo(tempo * grundtempo));
    if (!erste) {
        meldeFehler(erste.error(), false, id);
        return {};
    }
    if (spitze(*erste) >= stilleGrenze) return std::move(erste.value());

    // The speech text stays off standard error, which the application logs unconditionally.
    meldeFehler(stummText + ": " + ersteZeichen(text, stummZeichen), false, id, stummText);
    auto zweite = sprecheText(text, sprache, **stimme, m_optionen.schritte, begrenzeTempo(grundtempo));
    if (!zweite) {
        meldeFehler(zweite.error(), false, id);
        return std::move(erste.value());
    }
    return std::move(zweite.value());
}

void Vorleser::bearbeite(const json& anfrage) {
    const auto it = anfrage.find("id");
    const json id = it == anfrage.end() ? json(0) : *it;
    const double anfang = hl::hostSekunden();
    std::vector<float> samples;
    try {
        samples = antworte(anfrage, id);
    } catch (const std::exception& fehler) {
        // ICU without its data, or memory exhausted: this request fails, the next is served
        meldeFehler(fehler.what(), false, id);
    }
    schreibeTon(id, samples, anfang);
}

// The "ton" line in the platform form, built by hand around the samples: a long answer needs
// its samples and its line, never a JSON value of the Base64 and a second text of it. "pcm"
// sorts after "hz" and "id" and before "rechen_ms" and "typ".
void Vorleser::schreibeTon(const json& id, const std::vector<float>& samples, double anfang) {
    auto kopf = base::encodeProtocol(json{{"hz", m_motor.sampleRate()}, {"id", id}, {"pcm", ""}});
    if (!kopf) return;
    // all of `{"hz":…,"id":…,"pcm":""}` but its closing `"}`
    const std::string_view anfangDerZeile(kopf->data(), kopf->size() - 2);
    std::string zeile;
    try {
        zeile.reserve(anfangDerZeile.size() + (samples.size() * 4 + 2) / 3 * 4 + 64);
        zeile.append(anfangDerZeile);
        haengePcmAn(zeile, samples);
    } catch (const std::exception& fehler) {
        // memory exhausted: the answer goes out without samples
        meldeFehler(fehler.what(), false, id);
        zeile.assign(anfangDerZeile);
    }
    const auto rechenMs = base::encodeProtocol(json((hl::hostSekunden() - anfang) * 1000.0));
    if (!rechenMs) return;
    zeile.append("\",\"rechen_ms\":").append(*rechenMs).append(",\"typ\":\"ton\"}\n");
    // a closed standard output loses the line; vocelle runs on until its input ends
    (void)hl::schreibeGanz(m_kanaele.aus, zeile);
}

}  // namespace tessora::vocelle
