/*
 * Builds and parses the byte frames and JSON texts that travel outside the encrypted channel,
 * without keeping state between calls. The two key-exchange readers test the length first, then
 * the kind byte, then the version, so a frame that is too short is reported as short whatever its
 * first byte says. Session requests are only built here, not sent; sitzungErgebnis takes the
 * outcome back and sorts it into an answer or one SitzungFehler.
 */
#include "NorvKamera/sharing/TeilenProtokoll.h"

#include <nlohmann/json.hpp>

#include "base/HttpRequest.h"
#include "base/HttpResponse.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"

namespace tessora::TeilenProtokoll {
namespace {

// Kind and version (2), sid (16) and Ya (32): 50 bytes are a complete frame with an empty ADa, 49
// are short.
constexpr std::size_t pake1Mindestens = 50;
// Kind and version (2) and Yb (32); ADb may be empty, so 34 bytes are enough.
constexpr std::size_t pake2Mindestens = 34;
constexpr std::uint8_t formatVersion = 1;
constexpr std::chrono::milliseconds anfrageZeit{15'000};

// Drops at most one trailing slash, so "b" and "b/" both give "b/sitzung". An empty base gives
// "/sitzung".
std::string unterBasis(std::string_view basis, std::string_view pfad) {
    std::string url(basis);
    if (!url.empty() && url.back() == '/') url.pop_back();
    url += '/';
    url += pfad;
    return url;
}

}  // namespace

std::string describe(const Fehler& fehler) {
    switch (fehler.art) {
        case Fehler::Art::unbekannt: return "Unbekannte Art " + std::to_string(fehler.byte);
        case Fehler::Art::version: return "Unbekannte Version " + std::to_string(fehler.byte);
        case Fehler::Art::kurz: return "Daten unvollständig";
        case Fehler::Art::text: return "Text ist kein gültiges UTF-8";
    }
    return "Unbekannter Fehler";
}

std::optional<Rahmen> rahmenArt(base::ByteView rahmen) {
    if (rahmen.empty() || rahmen[0] < 1 || rahmen[0] > 3) return std::nullopt;
    return static_cast<Rahmen>(rahmen[0]);
}

std::optional<NummerUndRahmen> nummerUndRahmen(base::ByteView daten) {
    if (daten.empty()) return std::nullopt;
    // A single byte yields a number and an empty frame; that is not refused here but by rahmenArt
    // and the frame readers.
    return NummerUndRahmen{daten[0], daten.subspan(1)};
}

// sid and ya go out without a length field or a check. decode cuts at fixed offsets, so only 16
// and 32 bytes come back unchanged; a shorter sid would pull the first bytes of ya into itself.
base::Bytes Pake1::encode() const {
    base::Bytes out{static_cast<std::uint8_t>(Rahmen::pake1), formatVersion};
    out.insert(out.end(), sid.begin(), sid.end());
    out.insert(out.end(), ya.begin(), ya.end());
    out.insert(out.end(), ada.begin(), ada.end());
    return out;
}

base::Expected<Pake1, Fehler> Pake1::decode(base::ByteView rahmen) {
    if (rahmen.size() < pake1Mindestens) return base::unexpected(Fehler::kurz());
    if (rahmen[0] != static_cast<std::uint8_t>(Rahmen::pake1)) {
        return base::unexpected(Fehler::unbekannt(rahmen[0]));
    }
    if (rahmen[1] != formatVersion) return base::unexpected(Fehler::version(rahmen[1]));
    Pake1 p;
    // sid is bytes 2 to 17, ya 18 to 49, and everything from 50 on is ada. All three are copies,
    // so the result does not depend on the frame's memory.
    p.sid.assign(rahmen.begin() + 2, rahmen.begin() + 18);
    p.ya.assign(rahmen.begin() + 18, rahmen.begin() + 50);
    p.ada.assign(rahmen.begin() + 50, rahmen.end());
    return p;
}

std::optional<base::Bytes> Pake1::wiederkehrKennung() const {
    // The size test comes first, so an empty ada is never indexed.
    if (ada.size() != 17 || ada[0] != 0x01) return std::nullopt;
    return base::Bytes(ada.begin() + 1, ada.end());
}

base::Expected<Pake2, Fehler> pake2Lesen(base::ByteView rahmen) {
    if (rahmen.size() < pake2Mindestens) return base::unexpected(Fehler::kurz());
    if (rahmen[0] != static_cast<std::uint8_t>(Rahmen::pake2)) {
        return base::unexpected(Fehler::unbekannt(rahmen[0]));
    }
    if (rahmen[1] != formatVersion) return base::unexpected(Fehler::version(rahmen[1]));
    return Pake2{base::Bytes(rahmen.begin() + 2, rahmen.begin() + 34),
                 base::Bytes(rahmen.begin() + 34, rahmen.end())};
}

std::string SitzungAnfrage::json() const {
    nlohmann::json j{{"geraet", geraet}, {"produkt", produkt}};
    if (ersetzen) j["ersetzen"] = true;
    // A failed write gives an empty string, which sitzungAnfrage then turns into an empty body.
    return base::encodeProtocol(j).valueOr(std::string{});
}

std::optional<SitzungAntwort> SitzungAntwort::lesen(std::string_view json) {
    const auto doc = base::parseJson(json);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto raum = base::getString(*doc, "raum");
    const auto token = base::getString(*doc, "token");
    const auto ablauf = base::getInt(*doc, "ablauf_s");
    if (!raum || !token || !ablauf) return std::nullopt;
    return SitzungAntwort{*raum, *token, *ablauf};
}

std::string describe(const SitzungFehler& fehler) {
    switch (fehler.art) {
        case SitzungFehler::Art::dienst:
            return "Dienst antwortet mit Fehler " + std::to_string(fehler.status);
        case SitzungFehler::Art::belegt: return "Sitzung ist noch belegt";
        case SitzungFehler::Art::drossel: return "Zu viele Anfragen";
        case SitzungFehler::Art::netz: return "Keine Verbindung zum Dienst";
    }
    return "Unbekannter Fehler";
}

// Everything outside 2xx is an error, so 304 becomes dienst(304) just as 500 becomes dienst(500).
// Only 409 and 429 have kinds of their own and drop the number.
std::optional<SitzungFehler> sitzungFehler(int status) {
    if (status >= 200 && status <= 299) return std::nullopt;
    if (status == 409) return SitzungFehler::belegt();
    if (status == 429) return SitzungFehler::drossel();
    return SitzungFehler::dienst(status);
}

base::HttpRequest sitzungAnfrage(std::string_view basis, const SitzungAnfrage& anfrage) {
    base::HttpRequest r;
    r.method = base::HttpMethod::post;
    r.url = unterBasis(basis, "sitzung");
    r.headers = {{"Content-Type", "application/json"}};
    r.body = base::toBytes(anfrage.json());
    r.timeout = anfrageZeit;
    return r;
}

base::HttpRequest neuerCodeAnfrage(std::string_view basis, std::string_view token) {
    base::HttpRequest r;
    r.method = base::HttpMethod::post;
    r.url = unterBasis(basis, "sitzung/neuer-code");
    r.headers = {{"Authorization", "Bearer " + std::string(token)}};
    r.timeout = anfrageZeit;
    return r;
}

base::Expected<SitzungAntwort, SitzungFehler> sitzungErgebnis(
    const base::Expected<base::HttpResponse, base::HttpFailure>& ergebnis) {
    if (!ergebnis) {
        // A status only comes as a failure when a request asks for success; ours do not.
        const base::HttpFailure& f = ergebnis.error();
        if (f.error == base::HttpError::httpStatus && f.status != 0) {
            // sitzungFehler gives none for 2xx, so a failure that carries such a status falls back
            // to dienst(0).
            return base::unexpected(sitzungFehler(f.status).value_or(SitzungFehler::dienst(0)));
        }
        return base::unexpected(SitzungFehler::netz());
    }
    if (auto fehler = sitzungFehler(ergebnis->status)) return base::unexpected(*fehler);
    auto antwort = SitzungAntwort::lesen(base::toString(ergebnis->body));
    // A 2xx whose body is no usable answer counts as a service error without a status, hence 0.
    if (!antwort) return base::unexpected(SitzungFehler::dienst(0));
    return *antwort;
}

std::string Steuer::encode() const {
    nlohmann::json j{{"typ", typ}};
    if (nr) j["nr"] = *nr;
    if (raum) j["raum"] = *raum;
    if (grund) j["grund"] = *grund;
    return base::encodeProtocol(j).valueOr(std::string{});
}

std::optional<Steuer> Steuer::decode(std::string_view text) {
    const auto doc = base::parseJson(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    Steuer s;
    const auto typ = base::getString(*doc, "typ");
    if (!typ) return std::nullopt;
    s.typ = *typ;
    // An optional member may be missing (or null), never of another kind.
    const auto nr = base::getInt(*doc, "nr");
    // Only a value of another kind rejects the message; any other read error leaves nr empty.
    if (nr) {
        s.nr = *nr;
    } else if (nr.error() == base::JsonReadError::wrongKind) {
        return std::nullopt;
    }
    // The same rule as for nr; the pointers into s let one loop fill both members.
    for (auto [name, ziel] : {std::pair{"raum", &s.raum}, std::pair{"grund", &s.grund}}) {
        const auto wert = base::getString(*doc, name);
        if (wert) {
            *ziel = *wert;
        } else if (wert.error() == base::JsonReadError::wrongKind) {
            return std::nullopt;
        }
    }
    return s;
}

}  // namespace tessora::TeilenProtokoll
