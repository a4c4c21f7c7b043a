/*
 * Copies a sentence log and the interpreter configuration into one value and renders that value as
 * JSON on request. The constructor does all the gathering: it asks the static helpers for build,
 * system and machine, removes sentence texts when the log is kept without them, and derives the
 * statistics last. json() then reads only members, so it can run at any later time without the
 * log. The helpers that query the machine have overloads taking the same inputs as arguments,
 * which hold the actual formatting rules.
 */
#include "NorvKamera/transcript/ZudadavizerBericht.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/utsname.h>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "NorvKamera/core/AppVersion.h"
#include "base/JsonWriter.h"
#include "base/OsRelease.h"

namespace tessora {

namespace {

// Reads to the end of the stream and not by file size, since files under /sys report a size
// unrelated to their content. A file that cannot be opened gives nullopt, an empty one an empty
// string.
std::optional<std::string> leseDatei(const std::filesystem::path& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    if (!datei) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(datei), std::istreambuf_iterator<char>());
}

std::string getrimmt(std::string_view text) {
    constexpr std::string_view leer = " \t\r\n\v\f";
    const std::size_t anfang = text.find_first_not_of(leer);
    // Text of whitespace alone ends here, so the search from the back always finds a character.
    // For "  X1\n" the bounds are 2 and 3, and the length 3 - 2 + 1 keeps "X1".
    if (anfang == std::string_view::npos) return {};
    const std::size_t ende = text.find_last_not_of(leer);
    return std::string(text.substr(anfang, ende - anfang + 1));
}

// Firmware texts are bytes; the report is read as UTF-8.
std::string gueltigesUtf8(std::string_view text) {
    std::string ergebnis;
    // The round trip through UTF-16 does the repair: ICU decodes each ill-formed sequence to
    // U+FFFD, while valid text comes back unchanged.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUTF8String(ergebnis);
    return ergebnis;
}

}  // namespace

ZudadavizerBericht::ZudadavizerBericht(const SatzProtokoll& protokoll,
                                       const ZudadavizerKonfig& konfig,
                                       const std::map<std::string, std::string>& kennungen,
                                       double zeit)
    : erstellt(zeit),
      lauf(protokoll.lauf()),
      app(appText()),
      macos(systemText()),
      rechner(rechnerModell()),
      paar(konfig.paar),
      texte(protokoll.texte()),
      bausteine(bausteinTexte(konfig, kennungen)),
      weichen(konfig.weichen),
      wechsel(protokoll.wechsel()),
      saetze(protokoll.saetze()) {
    // The flag comes from the log. The texts are removed from the report's own copies, before the
    // statistics are built, so these rest on the same records the report lists.
    if (!texte) {
        for (SatzProtokoll::Satz& satz : saetze) satz.ohneTexte();
    }
    zusammenfassung = BerichtStatistik::baueZusammenfassung(saetze);
    vergleiche = BerichtStatistik::baueVergleiche(saetze);
}

std::map<std::string, std::string> ZudadavizerBericht::bausteinTexte(
    const ZudadavizerKonfig& konfig, const std::map<std::string, std::string>& kennungen) {
    std::map<std::string, std::string> texte;
    for (const auto& [name, baustein] : konfig.bausteine) {
        const auto kennung = kennungen.find(name);
        // The configuration decides which names appear; a kennung whose name is not configured is
        // ignored. An art "a" with the kennung "b" gives "a: b", without one just "a".
        texte[name] =
            kennung == kennungen.end() ? baustein.art : baustein.art + ": " + kennung->second;
    }
    return texte;
}

std::string ZudadavizerBericht::appText() {
    const std::string version = TESSORA_VERSION;
    // The text decides whether a build number exists, the number is what gets printed. Version
    // 0.1.0 without a build gives "0.1.0 (?)".
    const std::string build = appBuildText().empty() ? "?" : std::to_string(appBuildNumber());
    return (version.empty() ? "?" : version) + " (" + build + ")";
}

std::string ZudadavizerBericht::systemText(std::string_view osRelease, std::string_view kernel) {
    return systemTextOf(base::osReleasePrettyName(osRelease).value_or(std::string()), kernel);
}

std::string ZudadavizerBericht::systemTextOf(const std::string& name, std::string_view kernel) {
    const std::string linux = kernel.empty() ? std::string() : "Linux " + std::string(kernel);
    if (name.empty()) return linux;
    if (linux.empty()) return name;
    return name + ", " + linux;
}

std::string ZudadavizerBericht::systemText() {
    utsname name{};
    // A failed uname leaves the kernel empty, and systemTextOf then drops the whole "Linux" part
    // instead of printing it without a release.
    const std::string kernel = ::uname(&name) == 0 ? gueltigesUtf8(name.release) : std::string();
    return systemTextOf(base::osReleasePrettyName().value_or(std::string()), kernel);
}

std::string ZudadavizerBericht::rechnerModell(const std::filesystem::path& dmi,
                                              const std::filesystem::path& geraetebaum) {
    // A missing, unreadable or blank product name falls through to the device tree.
    if (const auto produkt = leseDatei(dmi)) {
        std::string modell = getrimmt(*produkt);
        if (!modell.empty()) return gueltigesUtf8(modell);
    }
    if (const auto modell = leseDatei(geraetebaum)) {
        // Without a NUL, find returns npos and substr keeps the whole text. This source is not
        // trimmed.
        return gueltigesUtf8(std::string_view(*modell).substr(0, modell->find('\0')));
    }
    return {};
}

std::string ZudadavizerBericht::rechnerModell() {
    return rechnerModell("/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model");
}

base::Expected<std::string, std::string> ZudadavizerBericht::json() const {
    nlohmann::ordered_json dokument = nlohmann::ordered_json::object();
    dokument["format"] = format;
    dokument["fassung"] = fassung;
    dokument["erstellt"] = SatzProtokoll::isoZeit(erstellt);
    dokument["lauf"] = lauf;
    dokument["app"] = app;
    dokument["macos"] = macos;
    dokument["rechner"] = rechner;
    dokument["paar"] = paar;
    dokument["texte"] = texte;
    dokument["bausteine"] = bausteine;
    nlohmann::ordered_json tabelle = nlohmann::ordered_json::object();
    for (const auto& [name, weiche] : weichen) tabelle[name] = encode(weiche);
    dokument["weichen"] = std::move(tabelle);
    // Starts from an explicit array, so an empty list is written as [] and not as null.
    const auto liste = [](const auto& werte, const auto& kodiere) {
        nlohmann::ordered_json json = nlohmann::ordered_json::array();
        for (const auto& wert : werte) json.push_back(kodiere(wert));
        return json;
    };
    dokument["wechsel"] =
        liste(wechsel, [](const SatzProtokoll::Wechsel& w) { return SatzProtokoll::encode(w); });
    dokument["saetze"] =
        liste(saetze, [](const SatzProtokoll::Satz& s) { return SatzProtokoll::encode(s); });
    dokument["zusammenfassung"] =
        liste(zusammenfassung, [](const Gruppe& g) { return BerichtStatistik::encode(g); });
    dokument["vergleiche"] =
        liste(vergleiche, [](const VergleichGruppe& g) { return BerichtStatistik::encode(g); });
    auto text = base::encodeProtocolPretty(dokument);
    // The caller's error type is plain text, so the encoder's error is reduced to its description
    // here.
    if (!text) return base::unexpected(base::describe(text.error()));
    return std::move(text).value();
}

}  // namespace tessora
