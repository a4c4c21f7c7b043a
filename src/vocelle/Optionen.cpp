/*
 * Turns the loose name and value pairs into an Optionen, starting from the struct's defaults and
 * replacing only what is given. Numbers go through ohnePlus and from_chars, which must consume the
 * whole text; otherwise the default applies.
 */
#include "vocelle/Optionen.h"

#include <charconv>

#include "base/Paths.h"

namespace tessora::vocelle {

namespace {

constexpr float standardTempo = 1.05f;

// from_chars takes "-" but not "+": a single "+" before a digit or point is dropped here.
std::string_view ohnePlus(std::string_view text) {
    // "+5" becomes "5", but "+-5" keeps its plus and is then refused by from_chars instead of
    // reading as -5.
    if (text.size() >= 2 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string expandiereHeim(const std::string& pfad) {
    // "~/x" gives the home path plus "/x", since substr(1) drops only the tilde; "~name/x" is
    // returned unchanged.
    if (pfad != "~" && !pfad.starts_with("~/")) return pfad;
    const auto heim = base::Paths::absoluteHome();
    if (!heim) return pfad;
    return heim->string() + pfad.substr(1);
}

float leseGrundtempo(std::string_view text) {
    text = ohnePlus(text);
    float wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    // "1.2x" stops before the end and "1e99" leaves the float range, so both give 1.05; "nan" and
    // "inf" do read and are passed on.
    if (text.empty() || fehler != std::errc{} || ende != text.data() + text.size()) return standardTempo;
    return wert;
}

std::int32_t leseAnzahl(std::string_view text, std::int32_t standard) {
    text = ohnePlus(text);
    std::int32_t wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (text.empty() || fehler != std::errc{} || ende != text.data() + text.size()) wert = standard;
    // A readable 0 or -4 becomes 1, not the default.
    return wert < 1 ? 1 : wert;
}

Optionen leseOptionen(const helperline::LoseOptionen& paare) {
    Optionen optionen;
    const auto wert = [&](const char* name) -> const std::string* {
        const auto it = paare.find(name);
        return it == paare.end() ? nullptr : &it->second;
    };
    if (const auto* v = wert("modelle")) optionen.modelle = *v;
    if (const auto* v = wert("stimmen")) optionen.stimmen = *v;
    if (const auto* v = wert("stimme")) optionen.stimme = *v;
    if (const auto* v = wert("grundtempo")) optionen.grundtempo = leseGrundtempo(*v);
    if (const auto* v = wert("schritte")) optionen.schritte = leseAnzahl(*v, optionen.schritte);
    if (const auto* v = wert("faeden")) optionen.faeden = leseAnzahl(*v, optionen.faeden);
    optionen.modelle = expandiereHeim(optionen.modelle);
    optionen.stimmen = expandiereHeim(optionen.stimmen);
    return optionen;
}

}  // namespace tessora::vocelle
