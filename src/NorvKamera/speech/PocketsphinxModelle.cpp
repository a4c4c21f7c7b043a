// Scan of the installed pocketsphinx models; see PocketsphinxModelle.h.
#include "NorvKamera/speech/PocketsphinxModelle.h"

#include <algorithm>
#include <system_error>

#include <unicode/uloc.h>

#include "base/Log.h"

namespace tessora {

namespace {

// Finds model folders named after a locale and answers which one suits a requested locale. A scan
// turns each such folder into an entry, complete or not, and sorts the list; lookups then try the
// exact tag, the language's likely region and finally the language alone. Locale strings pass
// through ICU, so both spellings compare equal. The public lookups take the mutex and scan on
// first use, while scanne and suche rely on their caller holding it.
const base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Runs one ICU function of the usual buffer shape and turns every failure into an empty string. A
// result that fills the buffer without a terminator is only a warning to ICU, so it is tested
// separately.
std::string icuText(const char* eingabe, int32_t (*f)(const char*, char*, int32_t, UErrorCode*)) {
    char puffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t laenge = f(eingabe, puffer, sizeof puffer, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || laenge <= 0) return {};
    return std::string(puffer, static_cast<std::size_t>(laenge));
}

// The ICU locale id ("en_US") of a tag in either spelling.
std::string icuId(std::string_view locale) {
    std::string text(locale);
    if (text.empty() || text.find('@') != std::string::npos) return {};
    // An underscore selects the ICU spelling; anything else, a bare "de" included, is parsed as a
    // language tag.
    if (text.find('_') == std::string::npos) {
        char puffer[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        int32_t gelesen = 0;
        int32_t laenge =
            uloc_forLanguageTag(text.c_str(), puffer, sizeof puffer, &gelesen, &status);
        if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && laenge > 0 &&
            gelesen == static_cast<int32_t>(text.size()))
            return std::string(puffer, static_cast<std::size_t>(laenge));
        return {};
    }
    return icuText(text.c_str(), uloc_canonicalize);
}

std::string sprache(const std::string& id) { return icuText(id.c_str(), uloc_getLanguage); }

// Fills in the usual script and region, such as "en" to "en_Latn_US", which makes ids of different
// detail comparable.
std::string maximiert(const std::string& id) { return icuText(id.c_str(), uloc_addLikelySubtags); }

// What a folder lacks to be a model, or empty when it is complete.
std::string fehlt(PocketsphinxModelle::Modell& modell) {
    namespace fs = std::filesystem;
    std::error_code fehler;
    const std::string& tag = modell.tag;
    // The paths are filled in on the caller's entry even when a check below fails. The first
    // missing part is the one returned.
    modell.akustik = modell.ordner / tag;
    modell.sprachmodell = modell.ordner / (tag + ".lm.bin");
    if (!fs::is_regular_file(modell.akustik / "mdef", fehler)) return tag + "/mdef";
    if (!fs::is_regular_file(modell.akustik / "feat.params", fehler)) return tag + "/feat.params";
    if (!fs::is_regular_file(modell.sprachmodell, fehler)) return tag + ".lm.bin";
    int woerterbuecher = 0;
    for (fs::directory_iterator it(modell.ordner, fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        if (it->path().extension() != ".dict" || !it->is_regular_file(fehler)) continue;
        ++woerterbuecher;
        modell.woerterbuch = it->path();
    }
    // With two dictionaries the choice would depend on directory order, so the path is cleared and
    // the model counts as incomplete.
    if (woerterbuecher != 1) {
        modell.woerterbuch.clear();
        return woerterbuecher == 0 ? std::string("*.dict") : std::string("genau ein *.dict");
    }
    return {};
}

}  // namespace

PocketsphinxModelle::PocketsphinxModelle(std::filesystem::path ordner) : m_ordner(std::move(ordner)) {}

PocketsphinxModelle& PocketsphinxModelle::shared() {
    static PocketsphinxModelle modelle;
    return modelle;
}

std::string PocketsphinxModelle::normalisiert(std::string_view locale) {
    std::string id = icuId(locale);
    if (id.empty()) return {};
    char puffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // Strict mode makes ICU fail on parts that have no tag form instead of dropping them. "en_us"
    // comes out as "en-US".
    int32_t laenge = uloc_toLanguageTag(id.c_str(), puffer, sizeof puffer, true, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || laenge <= 0) return {};
    return std::string(puffer, static_cast<std::size_t>(laenge));
}

// Requires m_sperre. The new list is built aside and replaces the old one at the end; a folder
// that cannot be opened gives an empty list.
void PocketsphinxModelle::scanne() {
    namespace fs = std::filesystem;
    std::vector<Modell> modelle;
    std::error_code fehler;
    for (fs::directory_iterator it(m_ordner, fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        // A separate error code, so that one unreadable entry is skipped without ending the loop,
        // which stops on fehler.
        std::error_code artFehler;
        if (!it->is_directory(artFehler)) continue;
        Modell modell;
        modell.ordner = it->path();
        modell.tag = it->path().filename().string();
        modell.locale = normalisiert(modell.tag);
        if (modell.locale.empty()) continue;  // not a locale: not a model folder
        std::string luecke = fehlt(modell);
        modell.vollstaendig = luecke.empty();
        if (!modell.vollstaendig) {
            std::string pfad = modell.ordner.string();
            // m_gemeldet outlives the scan, so repeated scans log an incomplete folder once. The
            // entry itself is kept, which lets callers tell incomplete from unknown.
            if (std::find(m_gemeldet.begin(), m_gemeldet.end(), pfad) == m_gemeldet.end()) {
                m_gemeldet.push_back(pfad);
                log.error("Sprachmodell %{public}s unvollständig: %{public}s fehlt in %{public}s",
                          modell.locale, luecke, pfad);
            }
        }
        modelle.push_back(std::move(modell));
    }
    // The order decides which model suche finds first when several share a language, and directory
    // order is not fixed.
    std::sort(modelle.begin(), modelle.end(),
              [](const Modell& l, const Modell& r) { return l.locale < r.locale; });
    m_modelle = std::move(modelle);
    m_gescannt = true;
}

std::vector<PocketsphinxModelle::Modell> PocketsphinxModelle::alle() {
    std::lock_guard lock(m_sperre);
    if (!m_gescannt) scanne();
    return m_modelle;
}

std::optional<PocketsphinxModelle::Modell> PocketsphinxModelle::suche(const std::string& locale) const {
    const std::string id = icuId(locale);
    if (id.empty()) return std::nullopt;
    const std::string tag = normalisiert(locale);
    for (const Modell& modell : m_modelle)
        if (modell.locale == tag) return modell;
    const std::string eigeneSprache = sprache(id);
    if (eigeneSprache.empty()) return std::nullopt;
    // For "de-AT" with models de-CH and de-DE, "de" expands to de_Latn_DE, so de-DE is chosen
    // here. The language-only loop below would take de-CH, which sorts first.
    const std::string wahrscheinlich = maximiert(eigeneSprache);
    for (const Modell& modell : m_modelle)
        if (!wahrscheinlich.empty() && maximiert(icuId(modell.locale)) == wahrscheinlich)
            return modell;
    for (const Modell& modell : m_modelle)
        if (sprache(icuId(modell.locale)) == eigeneSprache) return modell;
    return std::nullopt;
}

std::optional<PocketsphinxModelle::Modell> PocketsphinxModelle::fuer(std::string_view locale) {
    std::lock_guard lock(m_sperre);
    if (!m_gescannt) scanne();
    std::string gesucht(locale);
    // An incomplete match is not accepted yet, since its missing files may have arrived since the
    // last scan.
    if (auto modell = suche(gesucht); modell && modell->vollstaendig) return modell;
    scanne();  // a model installed or completed since the last scan
    // This result may be incomplete, so callers must check vollstaendig. Each request without a
    // complete match costs a fresh scan under the lock.
    return suche(gesucht);
}

}  // namespace tessora
