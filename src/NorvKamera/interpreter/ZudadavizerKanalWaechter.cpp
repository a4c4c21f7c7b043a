// The direction's watchdog: learns from the output area's reader when each placed piece starts
// sounding, times its words, reports heard sentences, writes the statistics line every 5 s,
// reports translations that never ended, and swaps waiting engines in between two sentences.

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "NorvKamera/interpreter/Quantil.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// User-perceived characters: an accent written as its own code point does not lengthen a
// word's share of the speaking time.
std::int64_t zeichenZahl(const std::string& wort) {
    // Each thread builds its iterator once and keeps it, because an ICU break iterator stores the
    // text it is walking and so must not be shared between threads. The root locale keeps the
    // count independent of the user's language. If creation fails, the pointer stays null for that
    // thread and the code points are counted instead.
    thread_local std::unique_ptr<icu::BreakIterator> zeichen = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(iterator) : nullptr;
    }();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(wort);
    if (!zeichen) return text.countChar32();
    zeichen->setText(text);
    std::int64_t anzahl = 0;
    // Each boundary after the start closes one character, so counting boundaries counts
    // characters: "e" followed by a combining accent gives 1, and an empty word gives 0 because
    // the first next() is already DONE.
    for (std::int32_t grenze = zeichen->next(); grenze != icu::BreakIterator::DONE;
         grenze = zeichen->next()) {
        ++anzahl;
    }
    return anzahl;
}

double aufDrei(double x) { return std::round(x * 1000) / 1000; }

}  // namespace

// One round works in two halves: the nimm methods move everything due out of the shared state into
// befund while sperre is held, and the melde methods then call callbacks, protocol and log after
// this function has released it. Pieces come before sentences, so a sentence whose last piece
// begins now is finished in the same round, and the statistics come last so that they include
// both.
void ZudadavizerKanal::wache() {
    Wachbefund befund;
    const double jetztS = jetzt();
    {
        std::lock_guard lock(sperre);
        nimmBegonneneStuecke(befund);
        nimmGehoerteSaetze(befund);
        nimmHaengendeUebersetzungen(jetztS, befund);
        nimmStatistikZeile(jetztS, befund);
    }
    meldeBegonneneStuecke(befund);
    meldeGehoerteSaetze(befund);
    meldeHaengendeUebersetzungen(befund);
    if (befund.zeile) {
        log.notice("%{public}s: %{public}s %{public}s", name, *befund.zeile, bausteinText());
    }
    // This comes last, so that a duration just reported to the uebersetzen switch is already known
    // when the switches are asked for waiting engines.
    schalteZwischenSaetzenUm();
}

void ZudadavizerKanal::nimmBegonneneStuecke(Wachbefund& befund) {
    // The play time arrives as the bit pattern of a double. Together the values tie samples to the
    // clock: position a sounds at time h, and positions below r have been read.
    const double h = std::bit_cast<double>(ausgabe.readHostBits());
    const std::int64_t a = ausgabe.readAnchor();
    const std::int64_t r = ausgabe.readPos();

    std::size_t angefangen = 0;
    // Stopping at the first piece that has not begun relies on m_stuecke being ordered by start.
    // The pieces handled are then exactly the front of the list, which is erased after the loop.
    for (Stueck& stueck : m_stuecke) {
        // Before the reader has reported a play time no piece begins.
        if (stueck.start >= r || h <= 0) break;
        // A piece starting half a second's worth of samples after the anchor begins at h + 0.5;
        // one lying before the anchor gets a time earlier than h.
        const double b = static_cast<double>(stueck.start - a) / ausgabeRate + h;
        // Gaps are measured only inside one sentence, since silence between two sentences is not
        // an interruption. If the previous piece began at 10.0 s and lasts 1.5 s, a piece
        // beginning at 11.7 s leaves a gap of 0.2 s. Overlaps count as 0, and only gaps above
        // lueckeS raise the counter.
        if (m_letztesBegonnenes && m_letztesBegonnenes->seg == stueck.seg) {
            const double ende = *m_letztesBegonnenes->beginn +
                                static_cast<double>(m_letztesBegonnenes->laenge) / ausgabeRate;
            const double luecke = std::max(0.0, b - ende);
            m_statistik.lueckenS.push_back(luecke);
            if (luecke > lueckeS) m_statistik.luecken += 1;
        }
        // This must be set before the copy below, because the next piece of the sentence reads
        // beginn from that copy without checking it.
        stueck.beginn = b;
        m_letztesBegonnenes = stueck;

        std::vector<std::int64_t> zeichen;
        std::int64_t summe = 0;
        for (const std::string& wort : stueck.woerter) {
            zeichen.push_back(zeichenZahl(wort));
            summe += zeichen.back();
        }
        // Words without any characters would otherwise lead to 0 / 0 below; with 1 as divisor they
        // all begin at b.
        summe = std::max<std::int64_t>(summe, 1);
        Segment& segment = m_segmente[stueck.seg];
        std::int64_t davor = 0;
        for (const std::int64_t anzahl : zeichen) {
            // A word begins after the share of speaking time taken by the characters before it.
            // With words of 3 and 1 characters and 2 s of speech, they begin at b and b + 1.5 s.
            // Appending piece after piece keeps the index equal to the word's place in the
            // sentence.
            segment.wortBeginn.emplace_back(b + stueck.sprechen * static_cast<double>(davor) /
                                                    static_cast<double>(summe));
            davor += anzahl;
        }
        segment.stueckeBegonnen += 1;
        befund.begonnen.push_back({stueck.text, stueck.seg, b, stueck.sprechen});
        ++angefangen;
    }
    m_stuecke.erase(m_stuecke.begin(), m_stuecke.begin() + static_cast<std::ptrdiff_t>(angefangen));
}

void ZudadavizerKanal::nimmGehoerteSaetze(Wachbefund& befund) {
    for (auto it = m_segmente.begin(); it != m_segmente.end();) {
        const Segment& segment = it->second;
        // A sentence stays in the map until its number of pieces is known, that many have begun
        // and its arrival times are there. With 0 expected pieces it can finish without a sound,
        // and is then reported with no distances.
        if (!segment.stueckeErwartet || segment.stueckeBegonnen < *segment.stueckeErwartet ||
            !segment.diagEU) {
            ++it;
            continue;
        }
        Wachbefund::Gehoert satz{it->first, {}};
        // The two lists may differ in length, so only their common front is compared. A word heard
        // at 12.4 s whose arrival was 10.1 s gives 2.3 s; words without a finite arrival time are
        // left out.
        const std::size_t n = std::min(segment.wortBeginn.size(), segment.diagEU->size());
        for (std::size_t v = 0; v < n; ++v) {
            const double ankunft = (*segment.diagEU)[v];
            if (segment.wortBeginn[v] && std::isfinite(ankunft)) {
                satz.abstaende.push_back(*segment.wortBeginn[v] - ankunft);
            }
        }
        m_statistik.abstand.insert(m_statistik.abstand.end(), satz.abstaende.begin(),
                                   satz.abstaende.end());
        befund.gehoert.push_back(std::move(satz));
        it = m_segmente.erase(it);
    }
}

void ZudadavizerKanal::nimmHaengendeUebersetzungen(double jetztS, Wachbefund& befund) {
    for (auto it = m_offeneUebersetzungen.begin(); it != m_offeneUebersetzungen.end();) {
        const double seit = jetztS - it->second.seit;
        if (seit < uebersetzungHaengtS) {
            ++it;
            continue;
        }
        // The entry is erased along with this report, so one hanging translation counts once and
        // not again in each round. Seconds become milliseconds here.
        befund.haengen.push_back({it->second.engine, seit * 1000});
        it = m_offeneUebersetzungen.erase(it);
    }
}

void ZudadavizerKanal::nimmStatistikZeile(double jetztS, Wachbefund& befund) {
    // The next interval counts from the moment this line was due, so a late round delays later
    // lines instead of causing several in a row.
    if (jetztS - m_letzteZeile < zeilenAbstandS) return;
    m_letzteZeile = jetztS;
    const double ring = static_cast<double>(ausgabe.writePos() - ausgabe.readPos()) / ausgabeRate;
    // The planned lead is not backlog: with 1.4 s in the ring and a lead of 0.5 s, 0.9 s would
    // remain.
    const double rueckstand = std::max(0.0, ring - vorlaufS);
    std::int64_t bereit = 0;
    for (const std::shared_ptr<Weiche>& weiche : {erkennen, uebersetzen}) {
        const std::shared_ptr<Baustein> aktiv = weiche->aktiv();
        if (aktiv && aktiv->zustand().fall == BausteinZustand::Fall::bereit) ++bereit;
    }
    befund.zeile = statistikZeile(m_statistik, bereit, rueckstand, ring);
    if (nurErkennen) *befund.zeile += " nur_erkennen";
    // Cleared only after the line is built, so each line covers just the time since the previous
    // one.
    m_statistik = {};
}

void ZudadavizerKanal::meldeBegonneneStuecke(const Wachbefund& befund) {
    for (const Wachbefund::Begonnen& stueck : befund.begonnen) {
        const double datum = wandzeit(stueck.beginn);
        aktualisiere(stueck.seg, [&](SatzProtokoll::Satz& satz) {
            // Only the first piece of a sentence sets the start of the voice; later pieces leave
            // it alone.
            if (!satz.stimmeBeginn) satz.stimmeBeginn = datum;
        });
        if (onStueckBeginn) onStueckBeginn(stueck.text, stueck.seg, stueck.beginn, stueck.sprechen);
    }
}

void ZudadavizerKanal::meldeGehoerteSaetze(const Wachbefund& befund) {
    // The map kept them in ascending sentence order.
    for (const Wachbefund::Gehoert& satz : befund.gehoert) {
        if (onSatzGehoert) onSatzGehoert(satz.satz);
    }
    for (const Wachbefund::Gehoert& satz : befund.gehoert) {
        // Without this check, max_element would return the end iterator of an empty list, which
        // must not be dereferenced.
        if (satz.abstaende.empty()) continue;
        const double p50 = aufDrei(quantil(satz.abstaende, 0.5));
        const double groesster =
            aufDrei(*std::max_element(satz.abstaende.begin(), satz.abstaende.end()));
        aktualisiere(satz.satz, [&](SatzProtokoll::Satz& eintrag) {
            eintrag.abstandP50 = p50;
            eintrag.abstandMax = groesster;
        });
    }
}

void ZudadavizerKanal::meldeHaengendeUebersetzungen(const Wachbefund& befund) {
    // A translator that hangs while it stays ready: its silence counts as one slow result.
    for (const Wachbefund::Haengt& haengt : befund.haengen) {
        // The report does not keep the engine alive; if it is gone by now, there is nothing left
        // to judge.
        if (const std::shared_ptr<Baustein> engine = haengt.engine.lock()) {
            uebersetzen->meldeDauer(engine.get(), haengt.ms);
        }
    }
}

void ZudadavizerKanal::schalteZwischenSaetzenUm() {
    // Asked without building the switch list: this runs 100 times a second.
    const bool wartet = erkennen->wartend() != nullptr ||
                        (!nurErkennen && (uebersetzen->wartend() || vorlesen->wartend()));
    // A waiting engine alone is not enough, as a switch in mid-sentence would split that sentence
    // between two engines. Once both conditions hold, every switch in the list is asked to change
    // over.
    if (wartet && zwischenSaetzen()) {
        for (const std::shared_ptr<Weiche>& weiche : weichen()) weiche->schalteUm();
    }
}

std::string ZudadavizerKanal::statistikZeile(const Statistik& s, std::int64_t bereit,
                                             double rueckstand, double ring) {
    std::int64_t summe = 0;
    for (const auto& [faktor, anzahl] : s.tempo) summe += anzahl;
    // Avoids dividing by zero when no tempo was recorded; all shares then read 0%.
    summe = std::max<std::int64_t>(summe, 1);
    std::string tempo;
    // Counts of 3 at 1.0 and 1 at 1.12 give 75%, 25% and 0%. The lookup needs exactly equal
    // doubles, and any other factor still counts in the total, so the shares can add up to less
    // than 100%.
    for (const double faktor : {1.0, 1.12, 1.24}) {
        if (!tempo.empty()) tempo += ' ';
        tempo += faktor == 1.0 ? std::string("1.0") : zahlText(2, faktor);
        const auto eintrag = s.tempo.find(faktor);
        const std::int64_t anzahl = eintrag == s.tempo.end() ? 0 : eintrag->second;
        tempo += "×:" +
                 std::to_string(std::llround(static_cast<double>(anzahl) /
                                             static_cast<double>(summe) * 100)) +
                 "%";
    }
    return "rueckstand=" + zahlText(1, rueckstand) + "s max=" + zahlText(1, s.rueckstandMax) +
           "s ring=" + zahlText(1, ring) + "s ring_max=" + zahlText(1, s.ringMax) +
           "s abstand p50=" + zahlText(2, quantil(s.abstand, 0.5)) +
           "s p90=" + zahlText(2, quantil(s.abstand, 0.9)) +
           "s n=" + std::to_string(s.abstand.size()) + " tempo " + tempo +
           " asr=" + zahlText(0, quantil(s.asrMs, 0.5)) +
           "ms mt=" + zahlText(0, quantil(s.mtMs, 0.5)) +
           "ms tts=" + zahlText(0, quantil(s.ttsMs, 0.5)) + "ms stuecke=" +
           std::to_string(s.stuecke) + " segmente=" + std::to_string(s.segmente) +
           " luecken=" + std::to_string(s.luecken) + " vorlauf=" +
           std::to_string(s.vorlaufS.size()) + "×" + zahlText(1, quantil(s.vorlaufS, 0.5)) +
           "s bereit=" + std::to_string(bereit) + "/2";
}

}  // namespace tessora
