#pragma once
// The sentence log of one interpreter run: one record per sentence of each direction, keyed by
// the direction's name and sentence number, filled piece by piece as the sentence passes
// recognition, translation and speech, scored (chrF) and marked, plus every engine switch;
// finished records are appended to a JSON Lines file when the configuration names one.
// Thread: any; operations hold `sperre`, file work `dateiSperre`, never both. Shared by
// std::shared_ptr between the interpreter, its directions and the report. A failed write is
// logged once and its records are retried by the next one.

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
#include "base/Expected.h"
#include "base/HostClock.h"

namespace tessora::base {
class DecodeContext;
struct DecodeFailure;
}  // namespace tessora::base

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
        std::optional<double> rueckChrf;
        std::string rueck = "offen";    // "offen", "aus", "ok", "verworfen"
        std::string zeichen = "offen";  // "offen", "gruen", "gelb", "rot"
        bool markiert = false;          // nothing sets it yet
        std::optional<double> markiertUm;
        std::optional<std::string> vergleichErkennen;
        std::optional<double> vergleichErkennenChrf;
        std::optional<std::string> vergleichUebersetzen;
        std::optional<double> vergleichUebersetzenChrf;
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

    // Times (zeit) are wall-clock seconds since 1970.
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

    // One line of the log file.
    struct Zeile {
        std::string lauf;
        Satz satz;

        friend bool operator==(const Zeile&, const Zeile&) = default;
    };

    // Appends `zeilen` to `datei`, creating missing folders and the file but never truncating
    // it; the failure's text otherwise. The real one is the default; tests fail it.
    using Anhaengen = std::function<base::Expected<void, std::string>(
        const std::filesystem::path& datei, std::string_view zeilen)>;
    static base::Expected<void, std::string> haengeAn(const std::filesystem::path& datei,
                                                      std::string_view zeilen);

    // At this many records the oldest quarter goes, so a long run keeps bounded memory.
    static constexpr std::size_t hoechstens = 20000;
    // Comparison words older than this, counted from the newest, are dropped.
    static constexpr double vergleichsFensterS = 120;

    // `datei`: none writes nothing. `lauf` names the run in every line.
    SatzProtokoll(ZudadavizerKonfig::Pruefen pruefen, bool texte, std::string lauf,
                  std::optional<std::filesystem::path> datei,
                  std::shared_ptr<const base::Clock> uhr, Anhaengen anhaengen = {});

    // The log a direction makes for itself: the configuration's checks and text setting, the
    // current time as run name, no file.
    static std::shared_ptr<SatzProtokoll> fuerKanal(const ZudadavizerKonfig& konfig,
                                                    std::shared_ptr<const base::Clock> uhr);

    // Finds or creates the record and applies `aenderung` to it under the lock; the change
    // must not call the log. Then non-finite reals become absent, the mark is derived and the
    // comparison translation scored.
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
    // The records with a `zeit` that are not due yet stand in the journal "<datei>.offen",
    // replaced on every write and removed by the final one (`alterS` 0), so a killed process
    // loses at most the changes since the last write. The first write of a log appends what a
    // leftover journal at that path holds before its own lines.
    void schreibe(double bis, double alterS);
    static std::filesystem::path journal(const std::filesystem::path& datei);

    std::vector<Satz> saetze() const;
    std::vector<Wechsel> wechsel() const;
    std::optional<Satz> satz(std::string_view kanal, std::int64_t satz) const;

    const ZudadavizerKonfig::Pruefen& pruefen() const { return m_pruefen; }
    bool texte() const { return m_texte; }
    const std::string& lauf() const { return m_lauf; }

    // Wall seconds as "2026-03-01T14:05:09Z" (UTC, floored to the second).
    static std::string isoZeit(double wallSeconds);
    // That form read back; none for any other text.
    static std::optional<double> leseIsoZeit(std::string_view text);
    // Keys in snake case, optional fields only when present; euVon, euBis and geschrieben are
    // not coded.
    static nlohmann::ordered_json encode(const Satz& satz);
    static nlohmann::ordered_json encode(const Wechsel& wechsel);
    static nlohmann::ordered_json encode(const Zeile& zeile);
    // The line of the file: compact, keys sorted, no line feed; none when a number has no
    // JSON form.
    static std::optional<std::string> zeilenText(const Zeile& zeile);
    // Every non-optional key is required, optional ones may be missing (null counts as
    // missing), unknown keys are ignored. The failure names the path.
    static base::Expected<Satz, base::DecodeFailure> decodeSatz(const nlohmann::json& json,
                                                                base::DecodeContext& context);
    static base::Expected<Wechsel, base::DecodeFailure> decodeWechsel(
        const nlohmann::json& json, base::DecodeContext& context);
    static base::Expected<Zeile, base::DecodeFailure> decodeZeile(const nlohmann::json& json,
                                                                  base::DecodeContext& context);

    // The quality mark of a record under `pruefen`: "offen" until a score or a confidence.
    static std::string zeichenFuer(const Satz& satz, const ZudadavizerKonfig::Pruefen& pruefen);
    // round(x · 10^stellen) / 10^stellen, halves away from zero; none for a non-finite x.
    static std::optional<double> gerundet(double x, int stellen);

private:
    struct Genommen;

    static std::string schluessel(std::string_view kanal, std::int64_t satz);
    // Under sperre.
    Satz* finde(std::string_view kanal, std::int64_t satz);
    void verteileVergleich(const std::string& kanal, const std::string& name);
    void bewerte(Satz& satz) const;
    Genommen nimmFertige(double bis, double alterS);
    std::string zeilenFuer(std::vector<Satz> saetze) const;
    // Under dateiSperre.
    // Whether the file took the lines.
    bool schreibeDatei(const Genommen& genommen);
    std::string leseAltesJournal() const;

    const ZudadavizerKonfig::Pruefen m_pruefen;
    const bool m_texte;
    const std::string m_lauf;
    const std::optional<std::filesystem::path> m_datei;
    const std::shared_ptr<const base::Clock> m_uhr;
    const Anhaengen m_anhaengen;

    mutable std::mutex sperre;
    std::vector<Satz> m_saetze;
    std::map<std::string, std::size_t, std::less<>> m_index;
    std::vector<Wechsel> m_wechsel;
    std::map<std::string, std::vector<ErkanntesWort>, std::less<>> m_vergleichsWoerter;
    std::map<std::string, std::string, std::less<>> m_vergleichsName;

    // Count of takings, so a write never replaces the journal with an older picture.
    std::uint64_t m_genommen = 0;

    // Two writes in flight must not interleave their lines. Guards the members below.
    std::mutex dateiSperre;
    bool m_altesJournalGelesen = false;
    // Lines of a leftover journal not yet in the file.
    std::string m_nachtrag;
    std::uint64_t m_journalStand = 0;
    bool m_journalDa = false;
    bool m_fehlerGemeldet = false;
};

}  // namespace tessora
