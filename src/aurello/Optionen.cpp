/*
 * Turns the command line's loose pairs into one Optionen, together with the small text and path
 * helpers this takes. The code here rejects nothing: a missing or unreadable number leaves the
 * default already in the struct, and an unknown unit or language code falls to a fixed choice. The
 * language is stored as passed; sprachHinweis maps it to a known code in a separate step.
 */
#include "aurello/Optionen.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/Paths.h"
#include "helper-line/HelperLine.h"

namespace aurello {

namespace {

constexpr std::array<std::string_view, 28> kSprachen = {
    "en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv", "fi", "hu", "et", "lv",
    "lt", "mt", "pl", "cs", "sk", "sl", "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

void nimmSekunden(const tessora::helperline::LoseOptionen& paare, const char* name,
                  double& ziel) {
    const auto paar = paare.find(name);
    if (paar == paare.end()) return;
    // Without a value `ziel` is not touched, so the initialisers in Optionen are the defaults.
    if (const auto wert = leseSekunden(paar->second)) ziel = *wert;
}

}  // namespace

std::optional<double> leseSekunden(std::string_view text) {
    double wert = 0;
    // from_chars ignores the locale and stops at the first character that does not fit. "0,5"
    // stops at the comma, and the check for the end of the text then refuses it.
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (fehler != std::errc() || ende != text.data() + text.size()) return std::nullopt;
    // NaN would never schedule a step or cut, and its frame count has no integer value
    if (!std::isfinite(wert)) return std::nullopt;
    return wert;
}

RechenEinheiten leseEinheiten(std::string_view text) {
    if (text == "gpu") return RechenEinheiten::cpuUndGpu;
    if (text == "cpu") return RechenEinheiten::nurCpu;
    return RechenEinheiten::cpuUndNeural;
}

std::string sprachHinweis(const std::string& sprache) {
    // No region is stripped: "en" stays "en", but "en-US" gives "de".
    for (const auto code : kSprachen) {
        if (sprache == code) return sprache;
    }
    return "de";
}

std::filesystem::path erweitereTilde(const std::string& pfad) {
    if (pfad == "~") return tessora::base::Paths::home();
    // The slash goes too, because appending a path that starts with "/" would replace the home
    // folder. "~name/x" is returned unchanged.
    if (pfad.starts_with("~/")) return tessora::base::Paths::home() / pfad.substr(2);
    return pfad;
}

std::filesystem::path standardModelle() {
    return tessora::base::Paths::data() / tessora::base::Paths::applicationFolder / "modelle" /
           "parakeet-tdt-0.6b-v3";
}

std::string letzteKomponente(const std::filesystem::path& ordner) {
    std::string text = ordner.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // The loop above stops at one character, so the root arrives here as "/"; the search below
    // would turn it into an empty text.
    if (text == "/") return text;
    const auto schnitt = text.rfind('/');
    return schnitt == std::string::npos ? text : text.substr(schnitt + 1);
}

Optionen leseOptionen(int argc, const char* const* argv) {
    const auto paare = tessora::helperline::leseLoseOptionen(argc, argv);
    Optionen optionen;
    if (const auto sprache = paare.find("sprache"); sprache != paare.end()) {
        optionen.sprache = sprache->second;
    }
    const auto modelle = paare.find("modelle");
    optionen.modelle = modelle != paare.end() ? erweitereTilde(modelle->second) : standardModelle();
    nimmSekunden(paare, "schritt", optionen.schritt);
    nimmSekunden(paare, "pause", optionen.pause);
    nimmSekunden(paare, "max-seg", optionen.maxSeg);
    if (const auto einheiten = paare.find("einheiten"); einheiten != paare.end()) {
        optionen.einheiten = leseEinheiten(einheiten->second);
    }
    return optionen;
}

}  // namespace aurello
