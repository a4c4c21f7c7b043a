#pragma once
// The sharing wire formats outside the encrypted channel: the kind byte of every binary frame,
// the relay's listener-number prefix on the host's connection, the two key-exchange frames, the
// session requests to the sharing service with their outcome, and the relay's JSON control
// messages. Thread: any; pure functions. Readers never throw: they give Fehler or none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora::base {
struct HttpRequest;
struct HttpResponse;
struct HttpFailure;
}  // namespace tessora::base

namespace tessora::TeilenProtokoll {

// Why a frame or message could not be read; the caller decides what it means.
struct Fehler {
    enum class Art : std::uint8_t { unbekannt, version, kurz, text };
    Art art = Art::kurz;
    std::uint8_t byte = 0;  // the offending byte of unbekannt and version

    static Fehler unbekannt(std::uint8_t b) { return {Art::unbekannt, b}; }
    static Fehler version(std::uint8_t b) { return {Art::version, b}; }
    static Fehler kurz() { return {Art::kurz, 0}; }
    static Fehler text() { return {Art::text, 0}; }
    bool operator==(const Fehler&) const = default;
};
std::string describe(const Fehler& fehler);

enum class Rahmen : std::uint8_t { pake1 = 1, pake2 = 2, verschluesselt = 3 };

// None for an empty frame or a first byte outside 1 to 3.
std::optional<Rahmen> rahmenArt(base::ByteView rahmen);

// The host's relay connection puts the listener's number before every frame.
struct NummerUndRahmen {
    std::uint8_t nummer = 0;
    base::ByteView rahmen;  // points into the data given
};
std::optional<NummerUndRahmen> nummerUndRahmen(base::ByteView daten);

// The listener's key-exchange frame: 01 01, sid (16), Ya (32), ADa (the rest).
struct Pake1 {
    base::Bytes sid;
    base::Bytes ya;
    base::Bytes ada;

    base::Bytes encode() const;
    static base::Expected<Pake1, Fehler> decode(base::ByteView rahmen);
    // Bytes 1 to 16 of an ADa of exactly 17 bytes that starts with 0x01.
    std::optional<base::Bytes> wiederkehrKennung() const;
    bool operator==(const Pake1&) const = default;
};

// The host's answer: 02 01, Yb (32), ADb (the rest).
struct Pake2 {
    base::Bytes yb;
    base::Bytes adb;
    bool operator==(const Pake2&) const = default;
};
base::Expected<Pake2, Fehler> pake2Lesen(base::ByteView rahmen);

// ---- Session requests ----

struct SitzungAnfrage {
    std::string geraet;
    std::string produkt = "tessora";
    bool ersetzen = false;  // written only when set

    std::string json() const;
    bool operator==(const SitzungAnfrage&) const = default;
};

struct SitzungAntwort {
    std::string raum;
    std::string token;
    std::int64_t ablaufS = 0;

    // Exact member names, unknown members ignored; none for anything else.
    static std::optional<SitzungAntwort> lesen(std::string_view json);
    bool operator==(const SitzungAntwort&) const = default;
};

struct SitzungFehler {
    enum class Art : std::uint8_t { dienst, belegt, drossel, netz };
    Art art = Art::dienst;
    int status = 0;  // of dienst: the HTTP status, or 0

    static SitzungFehler dienst(int s) { return {Art::dienst, s}; }
    static SitzungFehler belegt() { return {Art::belegt, 0}; }
    static SitzungFehler drossel() { return {Art::drossel, 0}; }
    static SitzungFehler netz() { return {Art::netz, 0}; }
    bool operator==(const SitzungFehler&) const = default;
};
std::string describe(const SitzungFehler& fehler);

// None for 2xx.
std::optional<SitzungFehler> sitzungFehler(int status);

// POST <basis>/sitzung with the request's JSON.
base::HttpRequest sitzungAnfrage(std::string_view basis, const SitzungAnfrage& anfrage);
// POST <basis>/sitzung/neuer-code with the bearer token and no body.
base::HttpRequest neuerCodeAnfrage(std::string_view basis, std::string_view token);
// The one classification of both requests' outcomes.
base::Expected<SitzungAntwort, SitzungFehler> sitzungErgebnis(
    const base::Expected<base::HttpResponse, base::HttpFailure>& ergebnis);

// ---- Relay control messages (JSON in text frames) ----

struct Steuer {
    std::string typ;
    std::optional<std::int64_t> nr;
    std::optional<std::string> raum;
    std::optional<std::string> grund;

    // Sorted keys, no blanks; empty should writing fail.
    std::string encode() const;
    static std::optional<Steuer> decode(std::string_view text);
    bool operator==(const Steuer&) const = default;
};

}  // namespace tessora::TeilenProtokoll
