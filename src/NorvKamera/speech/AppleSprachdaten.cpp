// Readiness of the system recogniser's and translator's language data; see AppleSprachdaten.h.
#include "NorvKamera/speech/AppleSprachdaten.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include "NorvKamera/speech/ApertiumDienst.h"
#include "NorvKamera/speech/Sprachsynthese.h"
#include "base/Log.h"

namespace tessora {

namespace {

const base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// The folders the checks read. The installed models go through the process-wide scan the
// recognisers use; another folder gets a scan of its own, kept while it is set, so its
// incomplete models are logged once like the installed ones.
struct Quellen {
    std::shared_ptr<PocketsphinxModelle> modelle;
    std::filesystem::path modi;
};

std::mutex quellenSperre;

Quellen standardQuellen() {
    // The shared scan lives for the whole process: the pointer does not own it.
    return {std::shared_ptr<PocketsphinxModelle>(&PocketsphinxModelle::shared(),
                                                 [](PocketsphinxModelle*) {}),
            ApertiumDienst::Orte{}.modi};
}

Quellen& aktuelleQuellen() {
    static Quellen quellen = standardQuellen();
    return quellen;
}

Quellen quellen() {
    const std::lock_guard lock(quellenSperre);
    return aktuelleQuellen();
}

std::optional<AppleSprachdaten::Modul> modulFuer(const std::string& locale) {
    const Quellen orte = quellen();
    auto modell = orte.modelle->fuer(locale);
    if (!modell) return std::nullopt;
    return AppleSprachdaten::Modul{AnalyseModul::sprache, std::move(*modell)};
}

AppleSprachdaten::Stand erkennungsStand(const std::string& locale) {
    const auto modul = modulFuer(locale);
    if (!modul) return AppleSprachdaten::Stand::nicht;
    return modul->modell.vollstaendig ? AppleSprachdaten::Stand::bereit
                                      : AppleSprachdaten::Stand::fehlen;
}

}  // namespace

void AppleSprachdaten::setzeOrte(Orte orte) {
    Quellen neu = standardQuellen();
    if (!orte.modelle.empty())
        neu.modelle = std::make_shared<PocketsphinxModelle>(std::move(orte.modelle));
    if (!orte.modi.empty()) neu.modi = std::move(orte.modi);
    const std::lock_guard lock(quellenSperre);
    aktuelleQuellen() = std::move(neu);
}

std::string_view AppleSprachdaten::name(Stand stand) {
    switch (stand) {
    case Stand::bereit:
        return "bereit";
    case Stand::fehlen:
        return "fehlen";
    case Stand::nicht:
        return "nicht";
    }
    return "nicht";
}

QCoro::Task<std::optional<AppleSprachdaten::Modul>> AppleSprachdaten::modul(std::string locale) {
    co_return modulFuer(locale);
}

QCoro::Task<AppleSprachdaten::Stand> AppleSprachdaten::erkennung(std::string locale) {
    co_return erkennungsStand(locale);
}

QCoro::Task<AppleSprachdaten::Stand> AppleSprachdaten::uebersetzung(std::string quelle,
                                                                    std::string ziel) {
    // Only the mode list is read: the mode files are what the translator's session starts from.
    const auto modus =
        ApertiumDienst::modusFuer(quelle, ziel, ApertiumDienst::installierteModi(quellen().modi));
    co_return modus ? Stand::bereit : Stand::nicht;
}

QCoro::Task<AppleSprachdaten::Stand> AppleSprachdaten::stimme(std::string locale) {
    std::string tag = locale;
    std::replace(tag.begin(), tag.end(), '_', '-');
    std::transform(tag.begin(), tag.end(), tag.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Sprachsynthese& synthese = Sprachsynthese::shared();
    for (const std::string& name : {locale, tag, tag.substr(0, tag.find('-'))}) {
        if (synthese.stimmeFuer(name)) co_return Stand::bereit;
    }
    co_return Stand::nicht;
}

AppleSprachdaten::Stand AppleSprachdaten::gesamt(const std::vector<Stand>& staende) {
    const auto enthaelt = [&](Stand stand) {
        return std::find(staende.begin(), staende.end(), stand) != staende.end();
    };
    if (staende.empty() || enthaelt(Stand::nicht)) return Stand::nicht;
    if (enthaelt(Stand::fehlen)) return Stand::fehlen;
    return Stand::bereit;
}

QCoro::Task<AppleSprachdaten::Stand> AppleSprachdaten::erkennungen(
    std::vector<std::string> locales) {
    const std::set<std::string> einzeln(locales.begin(), locales.end());
    std::vector<Stand> staende;
    staende.reserve(einzeln.size());
    for (const std::string& locale : einzeln) staende.push_back(erkennungsStand(locale));
    co_return gesamt(staende);
}

QCoro::Task<base::Expected<void, ZudadavizerFehler>> AppleSprachdaten::lade(
    std::vector<std::string> locales) {
    for (const std::string& locale : locales) {
        const auto modul = modulFuer(locale);
        if (!modul || modul->modell.vollstaendig) continue;
        // Nothing here can download or repair a model: only reinstalling its package helps.
        const ZudadavizerFehler fehler = ZudadavizerFehler::baustein(
            "Sprachdaten für " + locale + " unvollständig: " + modul->modell.ordner.string() +
            " neu installieren");
        log.notice("Zudadavizer: System-Erkennung %{public}s nicht geladen: %{public}s", locale,
                   fehler.errorDescription());
        co_return base::unexpected(fehler);
    }
    co_return base::Expected<void, ZudadavizerFehler>{};
}

}  // namespace tessora
