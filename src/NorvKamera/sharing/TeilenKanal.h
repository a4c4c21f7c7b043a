#pragma once
// The encrypted channel between the sharing host and one listener: ChaCha20-Poly1305 frames
// (03, counter, ciphertext, tag) with one key and counter per direction. A value: the owner
// seals or opens on a copy and stores it back; a failed operation leaves the channel unchanged.
// Thread: the owner's queue. open() refuses short, replayed, older and forged frames.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/SecretBytes.h"

namespace tessora {

// Dropped incoming frames by reason, for tests and probes.
struct TeilenVerworfen {
    std::int64_t kurz = 0;
    std::int64_t wiederholung = 0;
    std::int64_t echtheit = 0;
    std::int64_t unlesbar = 0;
    std::int64_t zuGross = 0;
    std::int64_t fremd = 0;
    bool operator==(const TeilenVerworfen&) const = default;
};

class TeilenKanal {
public:
    enum class Richtung : std::uint8_t { mithoererZuAnbieter = 1, anbieterZuMithoerer = 2 };
    enum class Fehler : std::uint8_t {
        kurz,          // 24 bytes or less, or not an encrypted frame
        wiederholung,  // counter not above the last accepted one
        echtheit,      // authentication failed
        erschoepft,    // no counter left to seal another frame with
    };

    static constexpr std::size_t kopfLaenge = 9;
    static constexpr std::size_t tagLaenge = 16;

    // "m>a" and "a>m", the labels of the directions' keys.
    static std::string_view label(Richtung richtung);
    static std::array<std::uint8_t, 12> nonce(Richtung richtung, std::uint64_t zaehler);

    TeilenKanal(base::SecretBytes senden, base::SecretBytes empfangen, Richtung sendRichtung);

    // Both keys from one session key: the listener sends m>a, the host a>m.
    static TeilenKanal fuerMithoerer(base::ByteView isk, base::ByteView sid);
    static TeilenKanal fuerAnbieter(base::ByteView isk, base::ByteView sid);

    base::Expected<base::Bytes, Fehler> seal(base::ByteView klartext);
    base::Expected<base::Bytes, Fehler> open(base::ByteView rahmen);

    Richtung sendRichtung() const { return m_sendRichtung; }
    Richtung empfangsRichtung() const { return m_empfangsRichtung; }
    std::uint64_t gesendet() const { return m_gesendet; }
    std::uint64_t zuletzt() const { return m_zuletzt; }
    // For tests of the counter's end.
    void setzeGesendet(std::uint64_t wert) { m_gesendet = wert; }

private:
    base::SecretBytes m_senden;
    base::SecretBytes m_empfangen;
    Richtung m_sendRichtung;
    Richtung m_empfangsRichtung;
    std::uint64_t m_gesendet = 0;
    std::uint64_t m_zuletzt = 0;
};

std::string describe(TeilenKanal::Fehler fehler);

}  // namespace tessora
