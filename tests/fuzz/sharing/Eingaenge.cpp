/*
 * Feeds arbitrary bytes to the parsers of the sharing code and checks properties that must hold
 * whatever the bytes are. Input that a parser refuses counts as success; only a broken property
 * gives false. The functions do not depend on each other, but kanal and opus keep static objects
 * between calls: kanal copies its constant channels afresh each time, while opus goes on using one
 * decoder, so its calls must not overlap.
 */
#include "Eingaenge.h"

#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/sharing/OpusDekodierer.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenKanal.h"
#include "NorvKamera/sharing/TeilenNachricht.h"
#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "base/HttpResponse.h"

namespace tessora::teilenfuzz {
namespace {

// Views the same bytes without a copy, so the text is valid only as long as the input.
std::string_view alsText(Eingabe d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

}  // namespace

bool rahmen(Eingabe d) {
    (void)TeilenProtokoll::rahmenArt(d);
    if (auto n = TeilenProtokoll::nummerUndRahmen(d)) {
        // One byte, the number, comes off the front: an input of 10 bytes must leave a frame of 9.
        if (n->rahmen.size() + 1 != d.size()) return false;
        (void)TeilenProtokoll::rahmenArt(n->rahmen);
    }
    if (auto p = TeilenProtokoll::Pake1::decode(d)) {
        // Accepted bytes must be the one way to write this message, so encoding gives them back
        // exactly.
        if (p->encode() != base::Bytes(d.begin(), d.end())) return false;
        if (auto k = p->wiederkehrKennung(); k && k->size() != 16) return false;
    }
    if (auto p = TeilenProtokoll::pake2Lesen(d)) {
        // yb takes 32 bytes, two more are fixed, and adb is the rest: 40 bytes leave 6 for adb.
        if (p->yb.size() != 32 || p->adb.size() + 34 != d.size()) return false;
    }
    return true;
}

bool nachrichten(Eingabe d) {
    auto liste = TeilenNachricht::liste(d);
    auto einzeln = TeilenNachricht::decode(d);
    // The same bytes are read as a list and as a single message; whatever either reading yields
    // goes through the round trip.
    std::vector<TeilenNachricht> alle = liste ? std::move(*liste) : std::vector<TeilenNachricht>{};
    if (einzeln) alle.push_back(std::move(*einzeln));
    for (const TeilenNachricht& m : alle) {
        // Texts above 4000 bytes come back shortened once; after that the trip is exact.
        const auto b = TeilenNachricht::encode(m);
        if (!b) return false;
        const auto m2 = TeilenNachricht::decode(*b);
        if (!m2) return false;
        const auto b2 = TeilenNachricht::encode(*m2);
        if (!b2) return false;
        const auto m3 = TeilenNachricht::decode(*b2);
        if (!m3 || !(*m3 == *m2)) return false;
    }
    return true;
}

bool kanal(Eingabe d) {
    static const base::Bytes isk(64, 0x42);
    static const base::Bytes sid(16, 0x17);
    static const TeilenKanal vorlage = TeilenKanal::fuerAnbieter(isk, sid);
    static const TeilenKanal gegenueber = TeilenKanal::fuerMithoerer(isk, sid);
    // A fresh copy per call starts its counter at 0, so the result does not depend on earlier
    // inputs.
    TeilenKanal k = vorlage;
    if (auto r = k.open(d)) return k.zuletzt() > 0;
    // A refused frame must not move the counter.
    if (k.zuletzt() != 0) return false;
    // A valid frame of the peer with these bytes inside must open exactly once.
    TeilenKanal sender = gegenueber;
    const auto rahmen = sender.seal(d);
    if (!rahmen) return false;
    TeilenKanal empfaenger = vorlage;
    const auto offen = empfaenger.open(*rahmen);
    if (!offen || *offen != base::Bytes(d.begin(), d.end())) return false;
    // The same frame a second time is a replay and must be refused.
    return !empfaenger.open(*rahmen);
}

bool steuer(Eingabe d) {
    if (auto s = TeilenProtokoll::Steuer::decode(alsText(d))) {
        const auto wieder = TeilenProtokoll::Steuer::decode(s->encode());
        // Texts that are not UTF-8 do not parse, so every decoded message writes back.
        if (!wieder || !(*wieder == *s)) return false;
    }
    base::HttpResponse r;
    // Status 200 presents the bytes as the body of a successful answer. The result is dropped,
    // since only a crash matters here.
    r.status = 200;
    r.body.assign(d.begin(), d.end());
    (void)TeilenProtokoll::sitzungErgebnis(base::HttpResult(r));
    return true;
}

bool code(Eingabe d) {
    const std::string_view t = alsText(d);
    for (const auto& c : {TeilenCode::ausText(t), TeilenCode::ausLink(t)}) {
        if (c && (!TeilenCode::dreiZiffern(c->raum) || !TeilenCode::dreiZiffern(c->geheim))) return false;
    }
    return true;
}

bool opus(Eingabe d) {
    static std::unique_ptr<OpusDekodierer> dekodierer = OpusDekodierer::erzeuge();
    if (!dekodierer || d.size() < 2) return true;
    // The first two bytes are the segment's sample count; the rest, packets of up to 255 bytes,
    // each led by its length.
    const std::int64_t proben = (std::int64_t{d[0]} << 8) | d[1];
    // Bytes 0x03 0xC0, for example, announce 3 * 256 + 192 = 960 samples.
    dekodierer->neuesStueck(proben);
    std::vector<float> aus;
    for (std::size_t i = 2; i < d.size();) {
        // A length beyond the input is cut to what is left: with 6 bytes in all and 200 at index
        // 2, n is 3. A length of 0 still moves i on by one, so the loop ends.
        const std::size_t n = std::min<std::size_t>(d[i], d.size() - i - 1);
        dekodierer->dekodiere(d.subspan(i + 1, n), aus);
        i += n + 1;
    }
    return static_cast<std::int64_t>(aus.size()) <= proben && dekodierer->rest() >= 0;
}

}  // namespace tessora::teilenfuzz
