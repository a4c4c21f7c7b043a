#pragma once
// The complete description of one interpreter run: language pair and directions, treatment of
// the original voices, mixer values, badge, speaking tempo, per-language voices, the building
// blocks with their switches, time limits and quality checks. The controller decodes it once
// per run from the catalogue's "zudadavizer" object overlaid with the user's choice and hands
// it on by value. Thread: any; a plain value, never changed after decoding. Decoding fails with
// ZudadavizerFehler::konfig carrying a German text that names the key path.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "base/Expected.h"
#include "NorvKamera/interpreter/KennzeichenEcke.h"
#include "NorvKamera/interpreter/SprachRichtung.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/speech/VoiceOverMischer.h"
#include "NorvKamera/terms/BegriffsschutzArt.h"

namespace tessora {

struct ZudadavizerKonfig {
    // Decoding refuses newer formats; every decoded record is of this one.
    static constexpr std::int64_t hoechsteFassung = 2;

    // Settings of one language (an entry of "sprachen").
    struct Sprache {
        // The system voice for this language.
        std::string stimme;
        // Speech rate of the system voice per tempo factor ("1.0", "1.12" ...).
        std::map<std::string, double> raten{{"1.0", 0.5}, {"1.12", 0.526}, {"1.24", 0.542}};
        // Search text → replacement, applied before the text is spoken.
        std::optional<std::map<std::string, std::string>> ersetzen;
        // Badge caption when this is the other participants' language.
        std::optional<std::string> kennzeichenText;
        std::optional<std::string> locale;
        // Voice name and base tempo for the speech helper.
        std::optional<std::string> helferStimme;
        std::optional<double> grundtempo;

        bool operator==(const Sprache&) const = default;
    };

    // Time limits ("grenzen").
    struct Grenzen {
        double bereitS = 180;  // a candidate's time to become ready
        double erkennenMs = 2000;
        double uebersetzenMs = 2000;
        double vorlesenMs = 3000;
        std::int64_t anzahl = 3;  // slow results before a switch looks for another candidate
        double rueckFristS = 8;   // deadline of a sentence's back-translation

        bool operator==(const Grenzen&) const = default;
    };

    // Quality checks ("pruefen").
    struct Pruefen {
        bool rueck = true;  // back-translate every finished sentence
        double chrfGelb = 50;
        double chrfRot = 35;
        double sicherheitGelb = 0.85;
        double sicherheitRot = 0.6;

        bool operator==(const Pruefen&) const = default;
    };

    // One building block (an entry of "bausteine", keyed by its name). The texts of programm,
    // argumente, argumenteVergleich and umgebung may hold placeholders such as "{quelle}".
    struct Baustein {
        Stufe stufe = Stufe::erkennen;
        // Kind of engine: "helfer" or one of the system engines.
        std::string art;
        // Executable of a helper program.
        std::optional<std::string> programm;
        std::vector<std::string> argumente;
        // Appended after argumente when the block runs as comparison engine.
        std::vector<std::string> argumenteVergleich;
        std::map<std::string, std::string> umgebung;
        // Languages served; none means any.
        std::optional<std::vector<std::string>> sprachen;
        // Pairs served ("de-en"), each with its own placeholder values; none means any pair.
        std::optional<std::map<std::string, std::map<std::string, std::string>>> richtungen;

        // Whether the block serves quelle → ziel: a recogniser must list quelle in `sprachen`,
        // a translator or voice ziel; `richtungen`, when present, must hold the pair.
        bool passt(std::string_view quelle, std::string_view ziel) const;

        bool operator==(const Baustein&) const = default;
    };

    // Candidates of one language pair or of "standard" (an entry of "weichen"). An absent list
    // falls back to "standard"; an empty one does not.
    struct Weiche {
        std::optional<std::vector<std::string>> erkennen;
        std::optional<std::vector<std::string>> uebersetzen;
        std::optional<std::vector<std::string>> vorlesen;
        // Stage name → comparison block; an empty name means none.
        std::optional<std::map<std::string, std::string>> vergleich;

        const std::optional<std::vector<std::string>>& liste(Stufe stufe) const;

        bool operator==(const Weiche&) const = default;
    };

    // A model entry of the older format's "modelle".
    struct AltModell {
        std::string modell;
        std::string tokenizer;
        std::optional<std::string> marke;

        bool operator==(const AltModell&) const = default;
    };

    // The flat keys of the older format, in their declaration order.
    static constexpr std::array<std::string_view, 9> altKeys{
        "asr_helfer", "parakeet", "python",  "uebersetzer", "strategie",
        "threads",    "einheiten", "stabil", "modelle"};

    std::int64_t fassung = hoechsteFassung;
    // Main pair: the other participants' language, "-", the user's language.
    std::string paar;
    // Pair of the hear / speak direction, or "aus"; none means the main pair / its reverse.
    std::optional<std::string> hoerenRichtung;
    std::optional<std::string> sprechenRichtung;
    // Badge image file; "~" stands for the home folder.
    std::string kennzeichen;
    // Applications whose sound feeds the hear direction.
    std::vector<std::string> quelle{"com.microsoft.teams"};
    // "stumm" silences the original under the translation; other values keep it lowered.
    std::string original = "voiceover";
    std::string eigeneStimme = "leise";
    std::optional<double> originalDB;
    std::optional<double> eigeneStimmeDB;
    VoiceOverMischer::Werte voiceover;
    bool untertitel = false;
    bool texteLoggen = false;
    // Backlog threshold in seconds as text → tempo factor; see tempoFuer.
    std::map<std::string, double> tempo{{"0.3", 1.12}, {"0.8", 1.24}};
    std::map<std::string, Sprache> sprachen;
    std::map<std::string, Baustein> bausteine;
    std::map<std::string, Weiche> weichen;
    Grenzen grenzen;
    Pruefen pruefen;
    std::optional<std::string> satzprotokoll;
    double kennzeichenHoehe = 0.08;  // of the picture height
    double kennzeichenRand = 0.04;   // of the picture height
    double sicher = 4.0 / 3.0;       // width of the safe area in picture heights
    KennzeichenEcke kennzeichenEcke = KennzeichenEcke::obenRechts;
    BegriffsschutzArt begriffeSchutz = BegriffsschutzArt::schreibung;

    // First and last language of `paar`; "ro" and "de" when it has none.
    std::string quelleSprache() const;
    std::string zielSprache() const;
    // Two different non-empty codes around "-" (empty pieces dropped), else none.
    static std::optional<SprachRichtung> zerlegePaar(std::string_view text);
    // The pairs of the directions that run, hear direction first.
    std::vector<SprachRichtung> richtungsPaare() const;
    // The quelle language's badge caption, else "AI translation".
    std::string kennzeichenBeschriftung() const;
    // The factor of the largest threshold at most `rueckstandS`; 1.0 when none.
    double tempoFuer(double rueckstandS) const;

    // Candidate names of a stage for quelle → ziel, falling back to "standard".
    std::vector<std::string> bausteinNamen(Stufe stufe, std::string_view quelle,
                                           std::string_view ziel) const;
    // The comparison block of a stage for quelle → ziel, if any.
    std::optional<std::string> vergleichsBaustein(Stufe stufe, std::string_view quelle,
                                                  std::string_view ziel) const;

    bool operator==(const ZudadavizerKonfig&) const = default;
};

template <class T>
using KonfigErgebnis = base::Expected<T, ZudadavizerFehler>;

// The whole configuration; the older format is converted, and the result holds fassung 2.
// Absent and null optional keys take their defaults, unknown keys are ignored.
KonfigErgebnis<ZudadavizerKonfig> decodeZudadavizerKonfig(const nlohmann::json& value);

// The parts on their own, by the same rules; `context` gives the path their errors name.
KonfigErgebnis<ZudadavizerKonfig::Sprache> decodeKonfigSprache(const nlohmann::json& value,
                                                               base::DecodeContext& context);
KonfigErgebnis<ZudadavizerKonfig::Grenzen> decodeKonfigGrenzen(const nlohmann::json& value,
                                                               base::DecodeContext& context);
KonfigErgebnis<ZudadavizerKonfig::Pruefen> decodeKonfigPruefen(const nlohmann::json& value,
                                                               base::DecodeContext& context);
KonfigErgebnis<ZudadavizerKonfig::Baustein> decodeKonfigBaustein(const nlohmann::json& value,
                                                                 base::DecodeContext& context);
KonfigErgebnis<ZudadavizerKonfig::Weiche> decodeKonfigWeiche(const nlohmann::json& value,
                                                             base::DecodeContext& context);

// The older format's flat keys of `value` as three building blocks and one "standard" switch.
KonfigErgebnis<std::pair<std::map<std::string, ZudadavizerKonfig::Baustein>,
                         std::map<std::string, ZudadavizerKonfig::Weiche>>>
altBausteine(const nlohmann::json& value, base::DecodeContext& context);

// Required and defaulted keys always, optional ones when present; never the older flat keys.
nlohmann::ordered_json encode(const ZudadavizerKonfig& konfig);
nlohmann::ordered_json encode(const ZudadavizerKonfig::Sprache& sprache);
nlohmann::ordered_json encode(const ZudadavizerKonfig::Grenzen& grenzen);
nlohmann::ordered_json encode(const ZudadavizerKonfig::Pruefen& pruefen);
nlohmann::ordered_json encode(const ZudadavizerKonfig::Baustein& baustein);
nlohmann::ordered_json encode(const ZudadavizerKonfig::Weiche& weiche);

// The shortest decimal text that reads back as `zahl`, with ".0" when it would look whole
// ("0.25", "1.0", "1e+16"); independent of the process locale.
std::string kurzeZahl(double zahl);

}  // namespace tessora
