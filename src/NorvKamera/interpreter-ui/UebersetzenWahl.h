#pragma once
// One profile's interpreter choice: on or off, the languages of both directions, the levels of the
// untranslated voices, subtitles, the badge corner and the voice per language, with its JSON coding
// (13 keys, the legacy "stimmeStumm" included). The settings document holds it per profile; the
// interpreter base settings read it from their own object. Thread: any; a plain value.
// Decoding fails only for a value that is no object; every damaged member takes its default.
// The option lists and the adjustment fit a choice to the catalogue's usable pairs, read both
// ways (only a pair's fremd and eigen count).

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "NorvKamera/interpreter/KennzeichenEcke.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

struct UebersetzenWahl {
    // A level of an untranslated voice under the translation. It only ever holds a value of the
    // level rule (pegelStufe), whichever way it is assigned, so no caller can store -16.
    class Pegel {
    public:
        // Implicit, so that `wahl.andereDB = -20` reads as an assignment and still passes the rule.
        Pegel(double db) : m_db(pegelStufe(db)) {}
        double db() const { return m_db; }
        friend bool operator==(Pegel, Pegel) = default;
        // Comparing with a plain number would round that number first (-16 == -15); say db().
        friend bool operator==(Pegel, double) = delete;

    private:
        double m_db;
    };

    static constexpr double stummDB = -33;
    static constexpr double lautestesDB = -6;
    static constexpr double standardDB = -15;
    // The only languages the user's own language may be, in the order they are offered.
    static constexpr std::array<std::string_view, 2> eigenSprachen{"de", "en"};

    bool an = false;
    // The language the other participants speak.
    std::string fremd = "en";
    // What the others are translated into for the user; a member of eigenSprachen after decoding.
    std::string eigen = "de";
    bool hoerenUebersetzt = true;
    std::string ichSpreche = "de";
    bool sprechenUebersetzt = true;
    // An explicit target of the speaking direction; none means `fremd`.
    std::optional<std::string> sprechZielWahl;
    // -33 means muted.
    Pegel meineStimmeDB = standardDB;
    Pegel andereDB = standardDB;
    bool untertitel = false;
    KennzeichenEcke kennzeichenEcke = KennzeichenEcke::obenRechts;
    // Language code → voice identifier.
    std::map<std::string, std::string> stimmen;

    // The level rule: to the nearest multiple of 3 (halves away from zero), kept within -33…-6;
    // NaN gives -15, -inf -33, +inf -6.
    static double pegelStufe(double db);

    using Paar = Paketverzeichnis::Paar;

    // The languages paired with `sprache`, in pair order, each once: per pair its eigen when its
    // fremd is `sprache`, then its fremd when its eigen is.
    static std::vector<std::string> partner(std::string_view sprache, const std::vector<Paar>& paare);
    // The members of eigenSprachen ("de", then "en") among the partners of `fremd`.
    static std::vector<std::string> eigenOptionen(std::string_view fremd, const std::vector<Paar>& paare);
    // The partners of `ichSpreche`, `fremd` moved to the front when it is one of them.
    static std::vector<std::string> sprechZielOptionen(std::string_view ichSpreche, std::string_view fremd,
                                                       const std::vector<Paar>& paare);
    // A copy fitted to the pairs: eigen to the first own-language option when it is none of them,
    // the speaking target to the first target option when it is none of them, and a target equal
    // to fremd cleared. Nothing else changes; with no pairs the choice comes back as it is.
    UebersetzenWahl angepasst(const std::vector<Paar>& paare) const;

    // The speaking direction (ichSpreche, target), none unless sprechenUebersetzt is set. The
    // target is sprechZielWahl, else fremd. Someone who speaks the others' language gets no
    // speaking translation, even with another explicit target; nor does one whose target is
    // their own language. Codes compare as whole strings.
    std::optional<std::pair<std::string, std::string>> sprechenPaar() const {
        if (!sprechenUebersetzt || ichSpreche == fremd) return std::nullopt;
        const std::string& ziel = sprechZielWahl ? *sprechZielWahl : fremd;
        if (ichSpreche == ziel) return std::nullopt;
        return std::pair{ichSpreche, ziel};
    }

    bool operator==(const UebersetzenWahl&) const = default;
};

// Keys in this order: "an", "fremd", "eigen", "hoerenUebersetzt", "ichSpreche",
// "sprechenUebersetzt", "sprechZiel" (only when set), "meineStimmeDB", "andereDB", "stimmeStumm"
// (for older readers: the own voice is muted), "untertitel", "kennzeichenEcke", "stimmen" (sorted).
nlohmann::ordered_json encode(const UebersetzenWahl& wahl);

// Starts from the defaults; absent, null or wrongly typed members keep them. Fails only when
// `value` is no object. Other keys of the object (such as "programme") are ignored.
base::Decoded<UebersetzenWahl> decodeUebersetzenWahl(const nlohmann::json& value,
                                                     base::DecodeContext& context);

}  // namespace tessora
