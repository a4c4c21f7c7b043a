/*
 * Converts messages to and from their byte form and packs several into one plaintext. encode
 * writes a type byte and lets Schreiber add the fields; decode has lies read them back through a
 * Leser that stops at the first error, so the two must keep the same field order. Numbers are
 * big-endian, while texts, packets and whole messages in a list carry a 16-bit length. For
 * sending, buendeln splits a sequence into groups that klartext then joins; liste takes such a
 * plaintext apart again.
 */
#include "NorvKamera/sharing/TeilenNachricht.h"

#include <bit>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace tessora {
namespace {

using TeilenProtokoll::Fehler;
constexpr std::size_t u16Grenze = std::numeric_limits<std::uint16_t>::max();

// Compares the bit patterns, so a NaN equals itself and 0.0 differs from -0.0; a time that went
// through f64 and dbl therefore compares equal to the one sent.
bool gleich(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void u8(base::Bytes& o, std::uint8_t v) { o.push_back(v); }
void u16(base::Bytes& o, std::uint16_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}
void u32(base::Bytes& o, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(v >> s));
}
void u64(base::Bytes& o, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(v >> s));
}
void f64(base::Bytes& o, double v) { u64(o, std::bit_cast<std::uint64_t>(v)); }
bool feld(base::Bytes& o, base::ByteView b) {
    // Refuses before writing anything, as a truncated length would make the reader lose its place.
    if (b.size() > u16Grenze) return false;
    u16(o, static_cast<std::uint16_t>(b.size()));
    o.insert(o.end(), b.begin(), b.end());
    return true;
}

// Walks the bytes of one message; every take checks the bytes left first.
class Leser {
public:
    // Keeps only a view, as do the results of nimm and bytes16, so the message bytes must outlive
    // the reader and those views.
    explicit Leser(base::ByteView d) : m_d(d) {}

    base::Expected<base::ByteView, Fehler> nimm(std::size_t n) {
        // m_pos never passes the size, so the subtraction cannot wrap, whereas m_pos + n could for
        // a huge n. A failed take leaves the position where it was.
        if (n > m_d.size() - m_pos) return base::unexpected(Fehler::kurz());
        auto out = m_d.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    template <class T>
    base::Expected<T, Fehler> zahl() {
        auto b = nimm(sizeof(T));
        if (!b) return base::unexpected(b.error());
        T v = 0;
        // Reads sizeof(T) bytes with the highest first, the reverse of u8 to u64.
        for (std::uint8_t x : *b) v = static_cast<T>((v << 8) | x);
        return v;
    }
    base::Expected<double, Fehler> dbl() {
        auto v = zahl<std::uint64_t>();
        if (!v) return base::unexpected(v.error());
        return std::bit_cast<double>(*v);
    }
    base::Expected<base::ByteView, Fehler> bytes16() {
        auto n = zahl<std::uint16_t>();
        if (!n) return base::unexpected(n.error());
        return nimm(*n);
    }
    base::Expected<std::string, Fehler> text() {
        auto b = bytes16();
        if (!b) return base::unexpected(b.error());
        // Checked before the copy, so texts that leave the reader are valid UTF-8. The length is
        // in bytes, not characters.
        if (!gueltigesUtf8(*b)) return base::unexpected(Fehler::text());
        return base::toString(*b);
    }
    bool amEnde() const { return m_pos == m_d.size(); }

private:
    base::ByteView m_d;
    std::size_t m_pos = 0;
};

// Early return of a reading error.
#define LIES(ziel, ausdruck)                                          \
    auto ziel##_ = (ausdruck);                                        \
    if (!ziel##_) return base::unexpected(ziel##_.error());           \
    auto ziel = std::move(*ziel##_)

// Reads one message and leaves the check for leftover bytes to decode. LIES declares a variable of
// the given name plus a helper with a trailing underscore, so a name can be used once per scope
// and each case needs its own braces. A new type needs a case here and an operator in Schreiber
// with the same field order.
base::Expected<TeilenNachricht, Fehler> lies(Leser& r) {
    LIES(typ, r.zahl<std::uint8_t>());
    switch (typ) {
        case 1: {
            LIES(version, r.zahl<std::uint8_t>());
            // Tested before the remaining fields, so a greeting with another layout ends as a
            // version error instead of being misread.
            if (version != 1) return base::unexpected(Fehler::version(version));
            // Flags are one byte: Schreiber writes 0 or 1, and any nonzero value reads as true.
            LIES(ki, r.zahl<std::uint8_t>());
            LIES(codec, r.zahl<std::uint8_t>());
            // Refused here because the cast below would otherwise make a Codec out of any number.
            if (codec != 1 && codec != 2) return base::unexpected(Fehler::unbekannt(codec));
            LIES(rate, r.zahl<std::uint32_t>());
            LIES(name, r.text());
            LIES(quelle, r.text());
            LIES(ziel, r.text());
            return TeilenNachricht(TeilenNachricht::Hallo{name, quelle, ziel, ki != 0,
                                                          static_cast<TeilenNachricht::Codec>(codec), rate});
        }
        case 2: {
            LIES(satz, r.zahl<std::uint32_t>());
            return TeilenNachricht(TeilenNachricht::SatzSteht{satz});
        }
        case 3: {
            LIES(satz, r.zahl<std::uint32_t>());
            // The flag precedes the text on the wire, although the struct takes it last.
            LIES(endgueltig, r.zahl<std::uint8_t>());
            LIES(text, r.text());
            return TeilenNachricht(TeilenNachricht::Text{satz, text, endgueltig != 0});
        }
        case 4: {
            TeilenNachricht::Ton t;
            LIES(satz, r.zahl<std::uint32_t>());
            LIES(stueck, r.zahl<std::uint16_t>());
            LIES(teil, r.zahl<std::uint16_t>());
            LIES(teile, r.zahl<std::uint16_t>());
            LIES(proben, r.zahl<std::uint32_t>());
            LIES(anzahl, r.zahl<std::uint16_t>());
            t.satz = satz;
            t.stueck = stueck;
            t.teil = teil;
            t.teile = teile;
            t.proben = proben;
            // No reserve from the count: a packet needs at least its two length bytes, so a
            // lying count runs out of data before it can make us allocate.
            for (std::uint32_t i = 0; i < anzahl; ++i) {
                LIES(paket, r.bytes16());
                // Copied out, because paket only points into the message being read.
                t.pakete.emplace_back(paket.begin(), paket.end());
            }
            return TeilenNachricht(std::move(t));
        }
        case 5: {
            LIES(satz, r.zahl<std::uint32_t>());
            LIES(stueck, r.zahl<std::uint16_t>());
            LIES(zeit, r.dbl());
            return TeilenNachricht(TeilenNachricht::StueckBeginn{satz, stueck, zeit});
        }
        case 6: {
            LIES(quelle, r.text());
            LIES(ziel, r.text());
            return TeilenNachricht(TeilenNachricht::Sprache{quelle, ziel});
        }
        case 7: {
            LIES(grund, r.zahl<std::uint8_t>());
            // Unlike an unknown type or codec, an unknown reason is no error: 1 and 2 have their
            // own meaning, and every other number counts as beendet.
            auto e = grund == 1   ? TeilenNachricht::Ende::entfernt
                     : grund == 2 ? TeilenNachricht::Ende::sprache
                                  : TeilenNachricht::Ende::beendet;
            return TeilenNachricht(TeilenNachricht::EndeNachricht{e});
        }
        case 8: {
            LIES(id, r.zahl<std::uint32_t>());
            // Any bit pattern is accepted, NaN and infinity included, so a user of the time cannot
            // assume a finite number.
            LIES(zeit, r.dbl());
            return TeilenNachricht(TeilenNachricht::Ping{id, zeit});
        }
        case 9: {
            LIES(id, r.zahl<std::uint32_t>());
            LIES(zeitPing, r.dbl());
            LIES(zeit, r.dbl());
            return TeilenNachricht(TeilenNachricht::Pong{id, zeitPing, zeit});
        }
        case 10: {
            LIES(version, r.zahl<std::uint8_t>());
            if (version != 1) return base::unexpected(Fehler::version(version));
            return TeilenNachricht(TeilenNachricht::Bereit{});
        }
        case 11: {
            LIES(raum, r.text());
            return TeilenNachricht(TeilenNachricht::Raum{raum});
        }
        case 12: {
            LIES(kennung, r.bytes16());
            LIES(geheimnis, r.bytes16());
            return TeilenNachricht(
                TeilenNachricht::Wiederkehr{base::SecretBytes(kennung), base::SecretBytes(geheimnis)});
        }
        default:
            return base::unexpected(Fehler::unbekannt(typ));
    }
}

#undef LIES

// Writes the fields of one message behind the type byte that encode has already put into o. An
// operator returns false when a count or length does not fit 16 bits; o may then hold half a
// message and must be thrown away.
struct Schreiber {
    base::Bytes& o;

    bool operator()(const TeilenNachricht::Hallo& m) {
        // The format version, which lies compares with 1 before it reads on.
        u8(o, 1);
        u8(o, m.ki ? 1 : 0);
        u8(o, static_cast<std::uint8_t>(m.codec));
        u32(o, m.rate);
        TeilenNachricht::schreibeText(o, m.name);
        TeilenNachricht::schreibeText(o, m.quelle);
        TeilenNachricht::schreibeText(o, m.ziel);
        return true;
    }
    bool operator()(const TeilenNachricht::SatzSteht& m) {
        u32(o, m.satz);
        return true;
    }
    bool operator()(const TeilenNachricht::Text& m) {
        u32(o, m.satz);
        u8(o, m.endgueltig ? 1 : 0);
        TeilenNachricht::schreibeText(o, m.text);
        return true;
    }
    bool operator()(const TeilenNachricht::Ton& m) {
        // Without this test the cast below would cut the count, 65536 packets becoming 0, and the
        // reader would find unexpected bytes behind it.
        if (m.pakete.size() > u16Grenze) return false;
        u32(o, m.satz);
        u16(o, m.stueck);
        u16(o, m.teil);
        u16(o, m.teile);
        u32(o, m.proben);
        u16(o, static_cast<std::uint16_t>(m.pakete.size()));
        for (const base::Bytes& p : m.pakete) {
            if (!feld(o, p)) return false;
        }
        return true;
    }
    bool operator()(const TeilenNachricht::StueckBeginn& m) {
        u32(o, m.satz);
        u16(o, m.stueck);
        f64(o, m.zeit);
        return true;
    }
    bool operator()(const TeilenNachricht::Sprache& m) {
        TeilenNachricht::schreibeText(o, m.quelle);
        TeilenNachricht::schreibeText(o, m.ziel);
        return true;
    }
    bool operator()(const TeilenNachricht::EndeNachricht& m) {
        u8(o, static_cast<std::uint8_t>(m.grund));
        return true;
    }
    bool operator()(const TeilenNachricht::Ping& m) {
        u32(o, m.id);
        f64(o, m.zeit);
        return true;
    }
    bool operator()(const TeilenNachricht::Pong& m) {
        u32(o, m.id);
        f64(o, m.zeitPing);
        f64(o, m.zeit);
        return true;
    }
    bool operator()(const TeilenNachricht::Bereit&) {
        u8(o, 1);
        return true;
    }
    bool operator()(const TeilenNachricht::Raum& m) {
        TeilenNachricht::schreibeText(o, m.raum);
        return true;
    }
    bool operator()(const TeilenNachricht::Wiederkehr& m) {
        // A token or secret over 65535 bytes makes the message fail; unlike a text, it is not
        // shortened, since a cut one would be useless.
        return feld(o, m.kennung.view()) && feld(o, m.geheimnis.view());
    }
};

}  // namespace

bool TeilenNachricht::StueckBeginn::operator==(const StueckBeginn& o) const {
    return satz == o.satz && stueck == o.stueck && gleich(zeit, o.zeit);
}
bool TeilenNachricht::Ping::operator==(const Ping& o) const {
    return id == o.id && gleich(zeit, o.zeit);
}
bool TeilenNachricht::Pong::operator==(const Pong& o) const {
    return id == o.id && gleich(zeitPing, o.zeitPing) && gleich(zeit, o.zeit);
}

// Accepts exactly well-formed UTF-8, the empty input included. For each lead byte, n is the number
// of continuation bytes and min the smallest code point that needs this length.
bool gueltigesUtf8(base::ByteView b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            // Reached by a continuation byte without a lead (80 to BF) and by F8 to FF, which
            // start no sequence.
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap; a sequence cut off by the end
        // is refused before its bytes are read.
        if (n > b.size() - i - 1) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const std::uint8_t f = b[i + k];
            if ((f & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (f & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0,
        // below 0x80; ED A0 80 gives D800; F4 90 80 80 gives 110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string_view TeilenNachricht::gekuerzt(std::string_view text, std::size_t grenze) {
    // The result is a view into text in every case, so it lives no longer than the caller's
    // string.
    if (text.size() <= grenze) return text;
    UErrorCode status = U_ZERO_ERROR;
    // Native indices of a UTF-8 UText are byte offsets, so boundaries come out in bytes.
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
        &utext_close);
    // One iterator per thread, since it carries the current text as state and is costly to create.
    // If creation fails it stays null, and the next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> vorlage;
    if (!vorlage) {
        UErrorCode s = U_ZERO_ERROR;
        vorlage.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), s));
        if (U_FAILURE(s)) vorlage.reset();
    }
    // Without a working iterator the text is dropped entirely, because a cut at an arbitrary byte
    // could split a character and the receiving side would refuse the whole message.
    if (U_FAILURE(status) || !vorlage) return text.substr(0, 0);
    vorlage->setText(ut.get(), status);
    if (U_FAILURE(status)) return text.substr(0, 0);
    // preceding looks strictly before its argument, so the + 1 lets a boundary exactly at grenze
    // count. For "aé", three bytes with boundaries 0, 1 and 3, a grenze of 2 gives preceding(3) =
    // 1 and leaves "a".
    const int32_t ende = vorlage->preceding(static_cast<int32_t>(grenze) + 1);
    // Leave the iterator on nothing of ours: the UText dies here.
    UErrorCode leer = U_ZERO_ERROR;
    UText* nichts = utext_openUTF8(nullptr, "", 0, &leer);
    vorlage->setText(nichts, leer);
    // The empty literal lives as long as the program, so what the iterator still refers to stays
    // valid after this close.
    utext_close(nichts);
    // ende is 0 or negative when even the first character is longer than grenze; the result is
    // then empty.
    return text.substr(0, ende > 0 ? static_cast<std::size_t>(ende) : 0);
}

void TeilenNachricht::schreibeText(base::Bytes& ziel, std::string_view text) {
    const std::string_view teil = gekuerzt(text);
    // The result is ignored, so gekuerzt's default limit must stay within 65535. Past that, feld
    // would write not even a length, and the reader would take the next field for this one.
    feld(ziel, base::asBytes(teil));
}

std::optional<base::Bytes> TeilenNachricht::encode(const TeilenNachricht& nachricht) {
    base::Bytes out{nachricht.typ()};
    // A refused message returns nothing, which also discards the part already written to out.
    if (!std::visit(Schreiber{out}, nachricht.m_fall)) return std::nullopt;
    return out;
}

base::Expected<TeilenNachricht, TeilenProtokoll::Fehler> TeilenNachricht::decode(
    base::ByteView daten) {
    Leser r(daten);
    auto m = lies(r);
    if (!m) return m;
    // Bytes left over are an error too, also reported as kurz: a message must fill its slot
    // exactly.
    if (!r.amEnde()) return base::unexpected(Fehler::kurz());
    return m;
}

std::optional<base::Bytes> TeilenNachricht::klartext(const std::vector<TeilenNachricht>& nachrichten) {
    base::Bytes out;
    for (const TeilenNachricht& n : nachrichten) {
        auto b = encode(n);
        // One message that cannot be encoded, or exceeds 65535 bytes, fails the whole list,
        // whereas buendeln leaves it out. An empty list gives an empty plaintext, which liste
        // reads back as an empty list.
        if (!b || !feld(out, *b)) return std::nullopt;
    }
    return out;
}

base::Expected<std::vector<TeilenNachricht>, TeilenProtokoll::Fehler> TeilenNachricht::liste(
    base::ByteView klartext) {
    std::vector<TeilenNachricht> out;
    Leser r(klartext);
    while (!r.amEnde()) {
        auto slot = r.bytes16();
        if (!slot) return base::unexpected(slot.error());
        auto m = decode(*slot);
        // All or nothing: one bad message discards those already read, and the caller gets only
        // the error.
        if (!m) return base::unexpected(m.error());
        out.push_back(std::move(*m));
    }
    return out;
}

// Keeps the order and fills each group until the next message would push its plaintext past
// grenze. A Ping takes 1 + 4 + 8 = 13 bytes, 15 with its length, so with a grenze of 40 three
// Pings become a group of two (30 bytes) and a group of one, since 45 is too much.
std::vector<std::vector<TeilenNachricht>> TeilenNachricht::buendeln(
    const std::vector<TeilenNachricht>& nachrichten, std::size_t grenze) {
    std::vector<std::vector<TeilenNachricht>> out;
    std::vector<TeilenNachricht> aktuell;
    std::size_t summe = 0;
    for (const TeilenNachricht& n : nachrichten) {
        const auto b = encode(n);
        // Skipped without notice, since such a message would make klartext fail for its whole
        // group.
        if (!b || b->size() > u16Grenze) continue;
        // The 2 is the length klartext puts before each message; without it a group could outgrow
        // grenze.
        const std::size_t groesse = b->size() + 2;
        // The test for an empty group lets a single message larger than grenze form a group of its
        // own, so grenze is no hard limit, and no empty group is emitted.
        if (!aktuell.empty() && summe + groesse > grenze) {
            out.push_back(std::move(aktuell));
            // A moved-from vector has unspecified contents, so it is emptied before reuse.
            aktuell.clear();
            summe = 0;
        }
        aktuell.push_back(n);
        summe += groesse;
    }
    if (!aktuell.empty()) out.push_back(std::move(aktuell));
    return out;
}

}  // namespace tessora
