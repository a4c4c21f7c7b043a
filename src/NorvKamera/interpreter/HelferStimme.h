#pragma once
// The speech block over vocelle: sprich sends one "sprich" line and waits, at most `wartenS`, for
// the "ton" with its id; the samples are de-clicked, trimmed, converted to 48 kHz and followed
// by the pause the text's end asks for. When the helper fails or the block stops, every waiting
// sprich returns at once with no result, and later calls return at once too.
// Thread: sprich on the direction's speech queues, calls may overlap; replies arrive on the
// process's output reader thread. sperre guards only the id counter and the waiting requests.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/HelferBaustein.h"
#include "NorvKamera/interpreter/VorlesenBaustein.h"

namespace tessora {

class HelferStimme final : public HelferBaustein<VorlesenBaustein> {
public:
    struct Grenzen {
        double wartenS = 30;  // for the "ton" of one request
    };

    // `sprache` is the target language; `stimme` and `grundtempo` the language's helper voice
    // and base tempo, each sent only when set.
    HelferStimme(std::string name, Prozess prozess, std::string sprache,
                 std::optional<std::string> stimme, std::optional<double> grundtempo,
                 Grenzen grenzen);
    HelferStimme(std::string name, Prozess prozess, std::string sprache,
                 std::optional<std::string> stimme, std::optional<double> grundtempo)
        : HelferStimme(std::move(name), std::move(prozess), std::move(sprache),
                       std::move(stimme), grundtempo, Grenzen{}) {}

    std::optional<SprechErgebnis> sprich(const std::string& text, double tempo) override;

    nlohmann::json sprichObjekt(std::int64_t id, const std::string& text, double tempo) const;
    // The reply as 48 kHz speech; none unless "hz" lies in 8000…192000 and "pcm" is Base64 of
    // little-endian floats. Nothing audible gives empty samples, duration 0. `t0` is the host
    // time the request began; the computing time is taken after de-clicking.
    static std::optional<SprechErgebnis> tonAus(const nlohmann::json& antwort,
                                                const std::string& text, double t0);

private:
    // One waiting request: the reply, once it came, or none when the block gave up.
    struct Box {
        std::mutex sperre;
        std::condition_variable bedingung;
        bool fertig = false;
        std::optional<nlohmann::json> e;
    };

    void verarbeite(const nlohmann::json& nachricht) override { nimmTon(nachricht); }
    void nimmTon(const nlohmann::json& nachricht);
    void gibAllesAuf() override;
    static void gib(Box& box, std::optional<nlohmann::json> antwort);

    const std::string m_sprache;
    const std::optional<std::string> m_stimme;
    const std::optional<double> m_grundtempo;
    const Grenzen m_grenzen;

    std::mutex sperre;
    std::int64_t m_naechsteID = 1;
    std::map<std::int64_t, std::shared_ptr<Box>> m_warten;
    bool m_aufgegeben = false;  // failed or stopped: nothing will answer any more
};

}  // namespace tessora
