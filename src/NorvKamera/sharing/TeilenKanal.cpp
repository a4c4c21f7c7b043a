/*
 * Derives two directional keys from one session key and uses them to seal outgoing and open
 * incoming frames. A factory fixes the send direction, from which the receive direction follows,
 * so the two ends hold mirrored channels. Each seal takes the next counter, which travels in the
 * frame head, enters the nonce and is authenticated with the head; open accepts rising counters
 * only.
 */
#include "NorvKamera/sharing/TeilenKanal.h"

#include <limits>

#include "NorvKamera/sharing/TeilenKrypto.h"
#include "base/Aead.h"

namespace tessora {
namespace {

constexpr std::uint8_t verschluesselt = 3;

TeilenKanal::Richtung andere(TeilenKanal::Richtung r) {
    return r == TeilenKanal::Richtung::mithoererZuAnbieter ? TeilenKanal::Richtung::anbieterZuMithoerer
                                                           : TeilenKanal::Richtung::mithoererZuAnbieter;
}

}  // namespace

std::string describe(TeilenKanal::Fehler fehler) {
    switch (fehler) {
        case TeilenKanal::Fehler::kurz: return "Verschlüsselter Rahmen zu kurz";
        case TeilenKanal::Fehler::wiederholung: return "Rahmen wiederholt oder veraltet";
        case TeilenKanal::Fehler::echtheit: return "Rahmen nicht echt";
        case TeilenKanal::Fehler::erschoepft: return "Kanal kann keinen Rahmen mehr senden";
    }
    return "Unbekannter Fehler";
}

std::string_view TeilenKanal::label(Richtung richtung) {
    return richtung == Richtung::mithoererZuAnbieter ? "m>a" : "a>m";
}

// Byte 0 is the direction, bytes 1 to 3 stay zero and bytes 4 to 11 hold the counter big-endian,
// so the listener's first frame gets 01, ten zero bytes, 01.
std::array<std::uint8_t, 12> TeilenKanal::nonce(Richtung richtung, std::uint64_t zaehler) {
    std::array<std::uint8_t, 12> n{};
    n[0] = static_cast<std::uint8_t>(richtung);
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(zaehler >> (56 - 8 * i));
    return n;
}

TeilenKanal::TeilenKanal(base::SecretBytes senden, base::SecretBytes empfangen, Richtung sendRichtung)
    : m_senden(std::move(senden)),
      m_empfangen(std::move(empfangen)),
      m_sendRichtung(sendRichtung),
      m_empfangsRichtung(andere(sendRichtung)) {}

TeilenKanal TeilenKanal::fuerMithoerer(base::ByteView isk, base::ByteView sid) {
    return TeilenKanal(TeilenKrypto::schluessel(isk, sid, label(Richtung::mithoererZuAnbieter)),
                       TeilenKrypto::schluessel(isk, sid, label(Richtung::anbieterZuMithoerer)),
                       Richtung::mithoererZuAnbieter);
}

TeilenKanal TeilenKanal::fuerAnbieter(base::ByteView isk, base::ByteView sid) {
    return TeilenKanal(TeilenKrypto::schluessel(isk, sid, label(Richtung::anbieterZuMithoerer)),
                       TeilenKrypto::schluessel(isk, sid, label(Richtung::mithoererZuAnbieter)),
                       Richtung::anbieterZuMithoerer);
}

base::Expected<base::Bytes, TeilenKanal::Fehler> TeilenKanal::seal(base::ByteView klartext) {
    // A wrapped counter would reuse a nonce and give away both plaintexts.
    if (m_gesendet == std::numeric_limits<std::uint64_t>::max()) {
        return base::unexpected(Fehler::erschoepft);
    }
    // The first frame carries 1, because open compares with m_zuletzt, which starts at 0 and so
    // refuses a counter of 0.
    const std::uint64_t zaehler = m_gesendet + 1;
    base::Bytes rahmen{verschluesselt};
    for (int s = 56; s >= 0; s -= 8) rahmen.push_back(static_cast<std::uint8_t>(zaehler >> s));
    const auto n = nonce(m_sendRichtung, zaehler);
    // rahmen holds just the nine head bytes here and serves as associated data, so the ciphertext
    // may be appended only afterwards.
    auto versiegelt = base::chacha20poly1305::seal(m_senden, n, klartext, rahmen);
    // Fails only with a broken OpenSSL; this channel cannot send then.
    if (!versiegelt) return base::unexpected(Fehler::erschoepft);
    rahmen.insert(rahmen.end(), versiegelt->begin(), versiegelt->end());
    m_gesendet = zaehler;
    return rahmen;
}

base::Expected<base::Bytes, TeilenKanal::Fehler> TeilenKanal::open(base::ByteView rahmen) {
    // 9 + 16 - 1 = 24, so the shortest accepted frame has 25 bytes. The size test comes first
    // because rahmen[0] does not exist in an empty frame.
    if (rahmen.size() <= kopfLaenge + tagLaenge - 1 || rahmen[0] != verschluesselt) {
        return base::unexpected(Fehler::kurz);
    }
    std::uint64_t zaehler = 0;
    for (std::size_t i = 1; i < kopfLaenge; ++i) zaehler = (zaehler << 8) | rahmen[i];
    // Gaps are allowed: after 5, a frame with 8 opens, and 6 or 7 arriving later are refused.
    if (zaehler <= m_zuletzt) return base::unexpected(Fehler::wiederholung);
    const auto n = nonce(m_empfangsRichtung, zaehler);
    auto klartext = base::chacha20poly1305::open(m_empfangen, n, rahmen.subspan(kopfLaenge),
                                                 rahmen.first(kopfLaenge));
    if (!klartext) return base::unexpected(Fehler::echtheit);
    // Advanced only once the tag has verified; otherwise a forged frame with a huge counter would
    // shut out the genuine ones after it.
    m_zuletzt = zaehler;
    return std::move(*klartext);
}

}  // namespace tessora
