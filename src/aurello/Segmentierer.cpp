/*
 * Turns the growing audio in Eingang into recognition lines, step by step. A step looks once at
 * how much has arrived and keeps that as its present throughout: it copies the open segment,
 * decodes it, keeps the words over voiced audio, looks for a pause, and lets entscheide choose
 * what goes out and where the next segment starts. The input's lock is taken for short reads and
 * trims and is not held during a transcription, so the reader thread can go on meanwhile.
 */
#include "aurello/Segmentierer.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "helper-line/HelperLine.h"

namespace aurello {

namespace {

constexpr std::int64_t kKuerzestesSegment = 4800;  // 0.3 s
constexpr std::int64_t kWenigsteLaute = 10;
constexpr std::size_t kAufgefuellt = 8000;          // 0.5 s
constexpr auto kWarten = std::chrono::milliseconds(10);
// Widens a word on both sides before its voiced frames are counted.
constexpr double kWortRand = 0.04;
// A word whose middle lies less than this after the start of the pause still counts as spoken
// before it.
constexpr double kPausenRand = 0.3;
constexpr double kNachPause = 0.25;
// A forced cut leaves out words that end within this time of the present, where the following
// audio is still missing.
constexpr double kSchnittRand = 1.5;
constexpr double kNachSchnitt = 0.05;
constexpr double kStilleAb = 1.5;
constexpr double kStilleBis = 1.0;
constexpr double kVorlauf = 2.0;

struct Blick {
    std::int64_t empfangen = 0;
    bool zu = false;
};

// Both values come from one hold of the lock, so the count and the end of input belong to the same
// moment.
Blick schaue(Eingang& eingang) {
    std::lock_guard lock(eingang.sperre);
    return {eingang.empfangen(), eingang.zu};
}

std::int64_t sampleVon(double sekunden) {
    return static_cast<std::int64_t>(std::trunc(sekunden * kRate));
}

}  // namespace

Dekodierer::Dekodierer(Erkennungspaket& paket, Erkenner& erkenner, std::string sprache,
                       std::function<double()> uhr)
    : m_paket(paket), m_erkenner(erkenner), m_sprache(std::move(sprache)), m_uhr(std::move(uhr)) {}

Dekodierung Dekodierer::dekodiereSegment(std::vector<float> samples) {
    DecoderZustand zustand = m_paket.neuerDecoderZustand(m_erkenner.decoderSchichten());
    // The silence goes behind the samples, so token times stay counted from the first real one.
    // The shortest segment the loop decodes, 4800 samples, grows to 8000.
    if (samples.size() < kAufgefuellt) samples.resize(kAufgefuellt, 0.0f);
    const double vorher = m_uhr();
    Dekodierung ergebnis;
    ergebnis.tokens = m_erkenner.transkribiere(samples, zustand, m_sprache);
    ergebnis.sekunden = m_uhr() - vorher;
    return ergebnis;
}

Takt echterTakt() {
    return {tessora::helperline::hostSekunden, [] { std::this_thread::sleep_for(kWarten); }};
}

namespace {

// Step 1: the open segment's audio (empty when too short to decode) and its voiced frames.
struct Segment {
    std::vector<float> ton;
    std::int64_t start = 0;  // stream index of its first sample
    std::int64_t laute = 0;
};

Segment nimmSegment(Eingang& eingang, double segStart, double jetzt) {
    Segment segment;
    std::lock_guard lock(eingang.sperre);
    // Audio before `basis` is no longer held, so the copy may start later than `segStart`. Word
    // times are counted from this index, not from `segStart`.
    segment.start = std::max(sampleVon(segStart), eingang.basis);
    const std::int64_t ende = sampleVon(jetzt);
    if (ende - segment.start >= kKuerzestesSegment) {
        // Stream indices become positions in `ton` by taking off `basis`: start 24000 with basis
        // 16000 is element 8000.
        const auto von = eingang.ton.begin() + (segment.start - eingang.basis);
        segment.ton.assign(von, von + (ende - segment.start));
    }
    segment.laute = eingang.lauteFrames(segStart, jetzt);
    return segment;
}

// Step 2: the segment's words that lie in voiced audio, and the transcription's seconds.
struct Gehoert {
    std::vector<Wort> woerter;
    double rechen = 0;
};

Gehoert hoereSegment(Eingang& eingang, Dekodierer& dekodierer, Segment segment) {
    Gehoert gehoert;
    // With fewer than 10 voiced frames nothing is transcribed. The step goes on without words and
    // with 0 seconds of computing.
    if (segment.ton.empty() || segment.laute < kWenigsteLaute) return gehoert;
    const Dekodierung dekodiert = dekodierer.dekodiereSegment(std::move(segment.ton));
    gehoert.rechen = dekodiert.sekunden;
    std::lock_guard lock(eingang.sperre);
    const auto alle = woerterAusTokens(dekodiert.tokens.value_or(std::vector<TokenZeit>{}),
                                       static_cast<double>(segment.start) / kRate);
    for (const auto& wort : alle) {
        // Words the recogniser places where at most one frame is voiced are dropped.
        if (eingang.lauteFrames(wort.a - kWortRand, wort.e + kWortRand) > 1) gehoert.woerter.push_back(wort);
    }
    return gehoert;
}

// Step 3: the first long enough pause of the open segment and its voiced frames now.
void findePause(Eingang& eingang, double pausenFrames, Schrittlage& lage) {
    std::lock_guard lock(eingang.sperre);
    lage.pause = eingang.suchePause(pausenFrames, lage.segStart, lage.jetzt);
    lage.nochLaut = eingang.lauteFrames(lage.segStart, lage.jetzt);
}

// Step 5: the recognition line of the chosen words, with the host time each word's end arrived.
void schreibeErkennung(Eingang& eingang, Ausgabe& ausgabe, const Takt& takt, const Schrittlage& lage,
                       const Entscheidung& entscheidung, double rechen, std::int64_t schritt) {
    // No line goes out, yet the loop still counts the step, so step numbers in the output can have
    // gaps.
    if (entscheidung.gewaehlt == 0) return;
    const auto ende = lage.woerter.begin() + static_cast<std::ptrdiff_t>(entscheidung.gewaehlt);
    Erkennungszeile zeile{entscheidung.typ, takt.uhr(), lage.jetzt, lage.segStart, rechen, schritt,
                          {lage.woerter.begin(), ende}, {}};
    {
        std::lock_guard lock(eingang.sperre);
        for (const auto& wort : zeile.woerter) zeile.eu.push_back(eingang.ankunftZeit(sampleVon(wort.e)));
    }
    ausgabe.schreibe(zeileVon(zeile));
}

}  // namespace

// The first matching case wins, and a pause comes before all others. Without one the order is: end
// of input with words, cut for length, forced restart, segment goes on.
Entscheidung entscheide(const Schrittlage& lage, double maxSeg) {
    const auto& woerter = lage.woerter;
    const double laenge = lage.jetzt - lage.segStart;
    if (!lage.pause) {
        if (lage.zu && !woerter.empty()) return {"final", woerter.size(), lage.jetzt};
        if (laenge > maxSeg && woerter.size() >= 3) {
            // At 30 s the limit is 28.5: of words ending at 27.9, 28.4 and 29.2 the first two go
            // out and the segment restarts at 28.45.
            std::size_t m = 0;
            while (m < woerter.size() && woerter[m].e <= lage.jetzt - kSchnittRand) ++m;
            // If every word ends too close to the present, the first one still goes out, so the
            // cut makes progress.
            m = std::max<std::size_t>(m, 1);
            return {"final", m, woerter[m - 1].e + kNachSchnitt};
        }
        if (laenge > 2 * maxSeg) {
            // Voiced audio that yields fewer than 3 words would otherwise keep the segment open
            // for ever, every step decoding all of it again.
            const double neuerStart = woerter.empty()
                                          ? lage.jetzt - kStilleBis
                                          : std::max(lage.jetzt - kStilleBis, woerter.back().e + kNachSchnitt);
            return {"final", woerter.size(), neuerStart};
        }
        // Without words or voiced frames the start follows at 1 s behind the present once 1.5 s
        // have passed. Silence does not pile up, and the latest second stays in the segment.
        const bool stille = woerter.empty() && lage.nochLaut == 0 && laenge > kStilleAb;
        return {"teil", woerter.size(), stille ? lage.jetzt - kStilleBis : lage.segStart};
    }
    // With a pause at 10.0 the limit is 10.3. A word from 9.6 to 10.1 has its middle at 9.85 and
    // goes out; one from 10.4 to 10.8 has it at 10.6 and does not. The next segment starts at
    // 10.25.
    const double c = *lage.pause;
    std::size_t k = 0;
    while (k < woerter.size() && (woerter[k].a + woerter[k].e) * 0.5 < c + kPausenRand) ++k;
    // No word lies before the pause, so nothing is final: the words go out as "teil", but the
    // start still moves past the beginning of the pause.
    if (k == 0) return {"teil", woerter.size(), c + kNachPause};
    return {"final", k, c + kNachPause};
}

void hauptschleife(Eingang& eingang, Dekodierer& dekodierer, Ausgabe& ausgabe,
                   const Optionen& optionen, const Takt& takt) {
    std::int64_t schritt = 0;
    double segStart = 0;
    double naechster = optionen.schritt;
    // The pause in frames, 100 to the second: 0.5 s are 50 frames.
    const double pausenFrames = std::trunc(optionen.pause * 100);
    for (;;) {
        // The loop head: a step once "schritt" more seconds arrived, or the input ended.
        Blick blick = schaue(eingang);
        // The end of input breaks the wait even when no step is due, so the audio that is left
        // gets its last step.
        while (!(naechster <= static_cast<double>(blick.empfangen) / kRate || blick.zu)) {
            takt.warte();
            blick = schaue(eingang);
        }
        Schrittlage lage;
        lage.jetzt = static_cast<double>(blick.empfangen) / kRate;
        lage.segStart = segStart;
        lage.zu = blick.zu;

        Gehoert gehoert = hoereSegment(eingang, dekodierer, nimmSegment(eingang, segStart, lage.jetzt));
        lage.woerter = std::move(gehoert.woerter);
        findePause(eingang, pausenFrames, lage);
        const Entscheidung entscheidung = entscheide(lage, optionen.maxSeg);
        schreibeErkennung(eingang, ausgabe, takt, lage, entscheidung, gehoert.rechen, schritt);

        segStart = std::max(entscheidung.neuerStart, segStart);
        ++schritt;
        // This is the look the step was based on. If the input ended during the step, the next
        // round sees it and decodes the rest before "ende" is written.
        if (blick.zu) {
            ausgabe.schreibe(endeZeile(takt.uhr()));
            return;
        }
        {
            std::lock_guard lock(eingang.sperre);
            eingang.kuerzeTon(segStart - kVorlauf);
        }
        // After a slow step the missed ones are not made up. If 3.0 was due and 5.2 s had arrived,
        // the next is due at 5.2 and not at 3.5, which means at once.
        naechster = std::max(naechster + optionen.schritt, lage.jetzt);
    }
}

}  // namespace aurello
