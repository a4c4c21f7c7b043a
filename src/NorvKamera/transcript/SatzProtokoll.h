#pragma once
// The sentence log of one interpreter run: one record per sentence of each direction, keyed by
// the direction's name and sentence number, filled piece by piece as the sentence passes
// recognition, translation and speech, plus every engine switch; finished records are
// appended to a JSON Lines file when the configuration names one.
// This is the least layer until the sentence-log subsystem arrives: it keeps what the
// directions hand it (comparison words assigned by time, the back-translation kept), but
// scores nothing and derives no quality mark.
// Thread: any; every operation holds `sperre` for its work, file writes happen outside it.
// Shared by std::shared_ptr between the interpreter, its directions and the report. File
// errors are ignored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvKamera/interpreter/ErkanntesWort.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/HostClock.h"

namespace tessora {

class SatzProtokoll {
public:
    // Times (zeit, stimmeBeginn, Wechsel::zeit) are wall-clock seconds since 1970; euVon and
    // euBis host-clock seconds. Milliseconds hold whole numbers.
    struct Satz {
        std::string kanal;
        std::string richtung;  // quelle + "-" + ziel
        std::string quelle;
        std::string ziel;
        std::int64_t satz = 0;
        std::optional<std::string> erkennen;
        std::optional<std::string> uebersetzen;
        std::optional<std::string> vorlesen;
        std::optional<double> zeit;
        std::optional<double> stimmeBeginn;
        std::int64_t woerterQuelle = 0;
        std::int64_t woerterZiel = 0;
        std::optional<double> asrMs;
        std::optional<double> mtMs;
        std::optional<double> ttsMs;
        std::optional<double> abstandP50;
        std::optional<double> abstandMax;
        std::optional<double> sicherheit;
        std::string rueck = "offen";  // "offen", "aus", "ok", "verworfen"
        std::string zeichen = "offen";
        bool markiert = false;
        std::optional<std::string> vergleichErkennen;
        std::optional<std::string> vergleichUebersetzen;
        std::optional<double> vergleichMtMs;
        std::optional<std::string> vergleichVorlesen;
        std::optional<double> vergleichTtsMs;
        std::optional<std::int64_t> begriffe;
        std::optional<std::int64_t> begriffeFehlen;
        std::optional<std::string> textQuelle;
        std::optional<std::string> textZiel;
        std::optional<std::string> textRueck;
        std::optional<std::string> textVergleichErkennen;
        std::optional<std::string> textVergleichUebersetzen;
        std::optional<double> euVon;
        std::optional<double> euBis;
        bool geschrieben = false;

        // Drops every text (the text… fields), for a log or report that keeps no words.
        void ohneTexte();

        friend bool operator==(const Satz&, const Satz&) = default;
    };

    struct Wechsel {
        double zeit = 0;
        std::string kanal;
        std::string richtung;
        std::string stufe;
        std::optional<std::string> von;
        std::optional<std::string> nach;
        std::string grund;

        friend bool operator==(const Wechsel&, const Wechsel&) = default;
    };

    // At this many records the oldest quarter goes, so a long run keeps bounded memory.
    static constexpr std::size_t hoechstens = 20000;
    // Comparison words older than this, counted from the newest, are dropped.
    static constexpr double vergleichsFensterS = 120;

    // `datei`: none writes nothing. `lauf` names the run in every line.
    SatzProtokoll(ZudadavizerKonfig::Pruefen pruefen, bool texte, std::string lauf,
                  std::optional<std::filesystem::path> datei,
                  std::shared_ptr<const base::Clock> uhr);

    // The log a direction makes for itself: the configuration's checks and text setting, the
    // current time as run name, no file.
    static std::shared_ptr<SatzProtokoll> fuerKanal(const ZudadavizerKonfig& konfig,
                                                    std::shared_ptr<const base::Clock> uhr);

    // Finds or creates the record and applies `aenderung` to it under the lock; the change
    // must not call the log.
    void aktualisiere(std::string_view kanal, std::string_view quelle, std::string_view ziel,
                      std::int64_t satz, const std::function<void(Satz&)>& aenderung);
    void notiereWechsel(std::string_view kanal, std::string_view quelle, std::string_view ziel,
                        Stufe stufe, const std::optional<std::string>& von,
                        const std::optional<std::string>& nach, const std::string& grund);
    // The back-translation of a known sentence, or none when it could not be made.
    void notiereRueck(std::string_view kanal, std::int64_t satz,
                      const std::optional<std::string>& text);
    // The words of one final result of a direction's comparison recogniser.
    void notiereVergleichsWoerter(std::string_view kanal, const std::string& name,
                                  const std::vector<ErkanntesWort>& woerter);
    // The direction closed a sentence: its comparison words are assigned again.
    void notiereVergleich(std::string_view kanal);

    // Appends every unwritten record whose `zeit` lies more than `alterS` before `bis` (wall
    // seconds) to the file and marks it written. Without a file nothing is taken.
    void schreibe(double bis, double alterS);

    std::vector<Satz> saetze() const;
    std::vector<Wechsel> wechsel() const;
    std::optional<Satz> satz(std::string_view kanal, std::int64_t satz) const;

    const ZudadavizerKonfig::Pruefen& pruefen() const { return m_pruefen; }
    bool texte() const { return m_texte; }
    const std::string& lauf() const { return m_lauf; }

    // Wall seconds as "2026-03-01T14:05:09Z" (UTC, whole seconds).
    static std::string isoZeit(double wallSeconds);
    // Keys in snake case, optional fields only when present; euVon, euBis and geschrieben are
    // not coded.
    static nlohmann::ordered_json encode(const Satz& satz);
    static nlohmann::ordered_json encode(const Wechsel& wechsel);

private:
    static std::string schluessel(std::string_view kanal, std::int64_t satz);
    // Under sperre.
    Satz* finde(std::string_view kanal, std::int64_t satz);
    void verteileVergleich(const std::string& kanal, const std::string& name);

    const ZudadavizerKonfig::Pruefen m_pruefen;
    const bool m_texte;
    const std::string m_lauf;
    const std::optional<std::filesystem::path> m_datei;
    const std::shared_ptr<const base::Clock> m_uhr;

    mutable std::mutex sperre;
    std::vector<Satz> m_saetze;
    std::map<std::string, std::size_t, std::less<>> m_index;
    std::vector<Wechsel> m_wechsel;
    std::map<std::string, std::vector<ErkanntesWort>, std::less<>> m_vergleichsWoerter;
    std::map<std::string, std::string, std::less<>> m_vergleichsName;

    // Two writes in flight must not interleave their lines.
    std::mutex dateiSperre;
};

}  // namespace tessora
