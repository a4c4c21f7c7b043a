#include "aurello/Segmentierer.h"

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
constexpr double kWortRand = 0.04;
constexpr double kPausenRand = 0.3;
constexpr double kNachPause = 0.25;
constexpr double kSchnittRand = 1.5;
constexpr double kNachSchnitt = 0.05;
constexpr double kStilleAb = 1.5;
constexpr double kStilleBis = 1.0;
constexpr double kVorlauf = 2.0;

struct Blick {
    std::int64_t empfangen = 0;
    bool zu = false;
};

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

void hauptschleife(Eingang& eingang, Dekodierer& dekodierer, Ausgabe& ausgabe,
                   const Optionen& optionen, const Takt& takt) {
    std::int64_t schritt = 0;
    double segStart = 0;
    double naechster = optionen.schritt;
    const double pausenFrames = std::trunc(optionen.pause * 100);
    Blick blick = schaue(eingang);
    for (;;) {
        if (!(naechster <= static_cast<double>(blick.empfangen) / kRate || blick.zu)) {
            takt.warte();
            blick = schaue(eingang);
            continue;
        }
        const double jetzt = static_cast<double>(blick.empfangen) / kRate;

        std::vector<float> ton;
        std::int64_t start = 0;
        std::int64_t laute = 0;
        {
            std::lock_guard lock(eingang.sperre);
            start = std::max(sampleVon(segStart), eingang.basis);
            const std::int64_t ende = sampleVon(jetzt);
            if (ende - start >= kKuerzestesSegment) {
                const auto von = eingang.ton.begin() + (start - eingang.basis);
                ton.assign(von, von + (ende - start));
            }
            laute = eingang.lauteFrames(segStart, jetzt);
        }

        std::vector<Wort> woerter;
        double rechen = 0;
        if (!ton.empty() && laute >= kWenigsteLaute) {
            const Dekodierung dekodiert = dekodierer.dekodiereSegment(std::move(ton));
            rechen = dekodiert.sekunden;
            std::lock_guard lock(eingang.sperre);
            const auto alle = woerterAusTokens(dekodiert.tokens.value_or(std::vector<TokenZeit>{}),
                                               static_cast<double>(start) / kRate);
            for (const auto& wort : alle) {
                if (eingang.lauteFrames(wort.a - kWortRand, wort.e + kWortRand) > 1) {
                    woerter.push_back(wort);
                }
            }
        }

        std::optional<double> pause;
        std::int64_t nochLaut = 0;
        {
            std::lock_guard lock(eingang.sperre);
            pause = eingang.suchePause(pausenFrames, segStart, jetzt);
            nochLaut = eingang.lauteFrames(segStart, jetzt);
        }
        const double laenge = jetzt - segStart;

        const char* typ = "teil";
        std::size_t gewaehlt = woerter.size();
        double neuerStart = segStart;
        if (!pause) {
            if (blick.zu && !woerter.empty()) {
                typ = "final";
                neuerStart = jetzt;
            } else if (laenge > optionen.maxSeg && woerter.size() >= 3) {
                std::size_t m = 0;
                while (m < woerter.size() && woerter[m].e <= jetzt - kSchnittRand) ++m;
                m = std::max<std::size_t>(m, 1);
                typ = "final";
                gewaehlt = m;
                neuerStart = woerter[m - 1].e + kNachSchnitt;
            } else if (laenge > 2 * optionen.maxSeg) {
                // Voiced audio that yields fewer than 3 words would otherwise keep the segment
                // open for ever, every step decoding all of it again.
                typ = "final";
                neuerStart = woerter.empty()
                                 ? jetzt - kStilleBis
                                 : std::max(jetzt - kStilleBis, woerter.back().e + kNachSchnitt);
            } else if (woerter.empty() && nochLaut == 0 && laenge > kStilleAb) {
                neuerStart = jetzt - kStilleBis;
            }
        } else {
            const double c = *pause;
            gewaehlt = 0;
            while (gewaehlt < woerter.size() &&
                   (woerter[gewaehlt].a + woerter[gewaehlt].e) * 0.5 < c + kPausenRand) {
                ++gewaehlt;
            }
            neuerStart = c + kNachPause;
            if (gewaehlt > 0) {
                typ = "final";
            } else {
                gewaehlt = woerter.size();
            }
        }

        if (gewaehlt > 0) {
            Erkennungszeile zeile{typ, takt.uhr(), jetzt, segStart, rechen, schritt,
                                  {woerter.begin(), woerter.begin() + static_cast<std::ptrdiff_t>(gewaehlt)},
                                  {}};
            {
                std::lock_guard lock(eingang.sperre);
                for (const auto& wort : zeile.woerter) {
                    zeile.eu.push_back(eingang.ankunftZeit(sampleVon(wort.e)));
                }
            }
            ausgabe.schreibe(zeileVon(zeile));
        }

        segStart = std::max(neuerStart, segStart);
        ++schritt;
        if (blick.zu) {
            ausgabe.schreibe(endeZeile(takt.uhr()));
            return;
        }
        {
            std::lock_guard lock(eingang.sperre);
            eingang.kuerzeTon(segStart - kVorlauf);
        }
        naechster = std::max(naechster + optionen.schritt, jetzt);
        blick = schaue(eingang);
    }
}

}  // namespace aurello
