/*
 * Translates finished recognitions and whole sentences for one language pair on a single task.
 * `nimm` and `uebersetzeSatz` push a job under the lock of the shared `Schlange` and then ring;
 * `startAufgabe` takes the jobs out and `bediene` delivers each result. The `Schlange` is owned
 * jointly by the block and the task, so the loop can still wait on it and be ended while the block
 * goes away. Jobs may be queued before the block is ready and wait until the warm-up has
 * succeeded.
 */
#include "NorvKamera/speech/AppleUebersetzer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/GleichmaessigeAuswahl.h"
#include "NorvKamera/speech/Uebersetzungsdienst.h"
#include "base/HostClock.h"

namespace tessora {

namespace {

// Made on first use and kept until the program exits, so a block created without its own clock can
// hold it by reference.
const base::Clock& systemUhr() {
    static const base::SystemClock uhr;
    return uhr;
}

bool istLeerraum(char zeichen) {
    return zeichen == ' ' || zeichen == '\t' || zeichen == '\n' || zeichen == '\r' ||
           zeichen == '\v' || zeichen == '\f';
}

std::vector<std::string> woerterVon(const std::string& text) {
    std::vector<std::string> woerter;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && istLeerraum(text[i])) ++i;
        const std::size_t anfang = i;
        while (i < text.size() && !istLeerraum(text[i])) ++i;
        // Blanks at the end of the text leave an empty last piece, which is skipped: " a  b "
        // gives "a" and "b".
        if (i > anfang) woerter.push_back(text.substr(anfang, i - anfang));
    }
    return woerter;
}

}  // namespace

// The two queues, laeuft and the bell. The bell keeps one ring: many rings while the loop is busy
// wake it once. beendet ends the loop (stoppe, or the block's cancel token).
struct AppleUebersetzer::Schlange {
    // Guards both queues and the three flags below. It is not recursive, so `klingle` and `beende`
    // must be called without holding it.
    std::mutex sperre;
    std::condition_variable klingel;
    std::deque<Auftrag> vorne;
    std::deque<Auftrag> hinten;
    bool laeuft = true;
    bool geklingelt = false;
    bool beendet = false;

    void klingle() {
        {
            const std::lock_guard lock(sperre);
            geklingelt = true;
        }
        klingel.notify_one();
    }

    void beende() {
        {
            const std::lock_guard lock(sperre);
            beendet = true;
        }
        klingel.notify_one();
    }

    // Waits for a ring; false once the bell was ended.
    bool warte() {
        std::unique_lock lock(sperre);
        // The flags are tested before sleeping, so a ring that came while the loop was busy is not
        // lost.
        klingel.wait(lock, [this] { return geklingelt || beendet; });
        geklingelt = false;
        return !beendet;
    }

    // Chooses the queue afresh for each job, so a finished recognition that arrives late still
    // overtakes whole sentences already waiting; within one queue the order is first in, first
    // out. Once stopped or ended it gives nothing, even with jobs left.
    std::optional<Auftrag> nimmAuftrag() {
        const std::lock_guard lock(sperre);
        if (!laeuft || beendet) return std::nullopt;
        std::deque<Auftrag>& liste = vorne.empty() ? hinten : vorne;
        if (liste.empty()) return std::nullopt;
        Auftrag auftrag = std::move(liste.front());
        liste.pop_front();
        return auftrag;
    }
};

std::shared_ptr<AppleUebersetzer> AppleUebersetzer::erstelle(
    std::string name, std::string quelle, std::string ziel, std::string quelleLocale,
    std::string zielLocale, std::string kennung, std::shared_ptr<Uebersetzungsdienst> dienst,
    const base::Clock* uhr) {
    return std::shared_ptr<AppleUebersetzer>(new AppleUebersetzer(
        std::move(name), std::move(quelle), std::move(ziel), std::move(quelleLocale),
        std::move(zielLocale), std::move(kennung), std::move(dienst), uhr ? *uhr : systemUhr()));
}

AppleUebersetzer::AppleUebersetzer(std::string name, std::string quelle, std::string ziel,
                                   std::string quelleLocale, std::string zielLocale,
                                   std::string kennung,
                                   std::shared_ptr<Uebersetzungsdienst> dienst,
                                   const base::Clock& uhr)
    : AppleBaustein(std::move(name), std::move(kennung)),
      m_quelle(std::move(quelle)),
      m_ziel(std::move(ziel)),
      m_quelleLocale(std::move(quelleLocale)),
      m_zielLocale(std::move(zielLocale)),
      m_dienst(std::move(dienst)),
      m_uhr(uhr),
      m_schlange(std::make_shared<Schlange>()) {}

AppleUebersetzer::~AppleUebersetzer() { m_schlange->beende(); }

// Success only means that the task was handed over. A missing language pair, a failed session or a
// failed warm-up shows up later as the state `ausgefallen`, not in this return value.
base::Expected<void, ZudadavizerFehler> AppleUebersetzer::starte() {
    if (zustand().istFinal()) return {};
    // The task gets a weak pointer, since a strong one would keep the block alive for as long as
    // its loop runs and the destructor could not end that loop.
    const std::weak_ptr<AppleUebersetzer> schwach =
        std::static_pointer_cast<AppleUebersetzer>(shared_from_this());
    std::shared_ptr<Schlange> schlange = m_schlange;
    starteAufgabe("uebersetzer", [schwach, schlange](const base::CancelToken& abbruch) {
        startAufgabe(schwach, schlange, abbruch);
    });
    return {};
}

void AppleUebersetzer::startAufgabe(const std::weak_ptr<AppleUebersetzer>& schwach,
                                    const std::shared_ptr<Schlange>& schlange,
                                    const base::CancelToken& abbruch) {
    // Wakes the loop when the task is cancelled while it sleeps in `warte`. The registration has
    // to last as long as the function, so it is a named local.
    const base::CancelRegistration beimAbbruch =
        abbruch.whenCancelled([schlange] { schlange->beende(); });
    std::unique_ptr<Uebersetzungssitzung> sitzung;
    {
        // The strong pointer lasts for this scope only. From the loop on, the block is held just
        // while a job is served.
        const std::shared_ptr<AppleUebersetzer> block = schwach.lock();
        if (!block) return;
        const double anfang = block->m_uhr.monotonicSeconds();
        const Uebersetzungsdienst::Status status =
            block->m_dienst->status(block->m_quelleLocale, block->m_zielLocale);
        if (status != Uebersetzungsdienst::Status::installed) {
            block->setzeZustand(BausteinZustand::ausgefallen(
                "Sprachpaket " + block->m_quelleLocale + "→" + block->m_zielLocale +
                " nicht installiert (" + std::string(Uebersetzungsdienst::statusName(status)) +
                ")"));
            return;
        }
        auto geoeffnet =
            block->m_dienst->sitzung(block->m_quelleLocale, block->m_zielLocale,
                                     block->nachrangig());
        if (!geoeffnet) {
            block->setzeZustand(BausteinZustand::ausgefallen(geoeffnet.error()));
            return;
        }
        sitzung = std::move(*geoeffnet);
        // The warm-up is a real translation whose text is thrown away; its failure counts as a
        // failure of the block. The sample is German for the source "de" and English for any other
        // source.
        const auto probe =
            sitzung->uebersetze(block->m_quelle == "de" ? "Das ist ein Test." : "This is a test.");
        if (!probe) {
            block->setzeZustand(BausteinZustand::ausgefallen(probe.error()));
            return;
        }
        // A cancel during the warm-up must not be followed by a report of `bereit`.
        if (abbruch.isCancelled()) return;
        log.notice("%{public}s: bereit nach %.*f s (%{public}s)", block->name(), 1,
                   block->m_uhr.monotonicSeconds() - anfang, block->kennung());
        block->setzeZustand(BausteinZustand::bereit());
    }
    // The queues may already hold jobs from before the block was ready.
    bool weiter = true;
    while (weiter) {
        // Empty the queues first, then wait. A job pushed after the last look but before `warte`
        // has its ring stored, so `warte` returns at once and the job is found in the next round.
        while (std::optional<Auftrag> auftrag = schlange->nimmAuftrag()) {
            const std::shared_ptr<AppleUebersetzer> block = schwach.lock();
            if (!block) return;
            block->bediene(*sitzung, *auftrag);
        }
        weiter = schlange->warte();
    }
}

void AppleUebersetzer::bediene(Uebersetzungssitzung& sitzung, Auftrag& auftrag) {
    if (auftrag.art == Auftrag::Art::ganz) {
        // The deadline is checked only before the work: a job whose `frist` equals the current
        // time is still translated, and a translation that runs past it is still answered.
        if (auftrag.frist < m_uhr.monotonicSeconds()) {
            auftrag.antwort(std::nullopt);
            return;
        }
        auto ergebnis = sitzung.uebersetze(auftrag.text);
        auftrag.antwort(ergebnis ? std::optional<std::string>(std::move(*ergebnis))
                                 : std::nullopt);
        return;
    }
    // Measured from here, `mtMs` covers the translation but not the time the job spent in the
    // queue.
    const double anfang = m_uhr.monotonicSeconds();
    const Erkennung& erkennung = auftrag.erkennung;
    const std::string quelltext = erkennung.text();
    auto ergebnis = sitzung.uebersetze(quelltext);
    const std::vector<std::string> woerter =
        ergebnis ? woerterVon(*ergebnis) : std::vector<std::string>{};
    // A failed translation and one of blanks only are treated alike: no piece is reported, yet the
    // sentence end below still is, so the receiver can close the sentence.
    if (!woerter.empty()) {
        UebersetztesStueck stueck;
        stueck.satz = auftrag.satz;
        stueck.woerter = woerter;
        stueck.letztes = true;
        // `back()` needs at least one word; `nimm` keeps recognitions without words out of the
        // queue.
        stueck.quelleEU = erkennung.woerter.back().eu;
        stueck.asrMs = erkennung.rechenS * 1000;
        stueck.mtMs = (m_uhr.monotonicSeconds() - anfang) * 1000;
        meldeStueck(stueck);
    }
    SatzErgebnis satzEnde;
    satzEnde.satz = auftrag.satz;
    satzEnde.diagEU = verteileAnkunft(erkennung.woerter, woerter.size());
    satzEnde.quelle = quelltext;
    // The translation as the service spaced it: the command line keeps a blank that a dropped
    // pronoun leaves, and so does the sentence record.
    satzEnde.ziel = woerter.empty() ? std::string() : *ergebnis;
    meldeSatzEnde(satzEnde);
}

// Selects among the positions 0 to n − 1 and then looks up their times. By the rule in the header,
// 5 source words and 2 target words give source words 3 and 5, so the last target word carries the
// arrival of the last source word.
std::vector<double> AppleUebersetzer::verteileAnkunft(
    const std::vector<ErkanntesWort>& quellWoerter, std::size_t zielWoerter) {
    std::vector<std::int64_t> stellen(quellWoerter.size());
    for (std::size_t i = 0; i < stellen.size(); ++i) stellen[i] = static_cast<std::int64_t>(i);
    std::vector<double> ankunft;
    for (const std::int64_t stelle :
         gleichmaessigeAuswahl(stellen, static_cast<std::int64_t>(zielWoerter))) {
        ankunft.push_back(quellWoerter[static_cast<std::size_t>(stelle)].eu);
    }
    return ankunft;
}

void AppleUebersetzer::nimm(const Erkennung& erkennung, std::int64_t satz) {
    if (!erkennung.final || erkennung.woerter.empty()) return;
    {
        const std::lock_guard lock(m_schlange->sperre);
        // After stoppe nobody serves or empties the queue any more.
        if (!m_schlange->laeuft) return;
        Auftrag auftrag;
        auftrag.art = Auftrag::Art::satzEnde;
        auftrag.erkennung = erkennung;
        auftrag.satz = satz;
        m_schlange->vorne.push_back(std::move(auftrag));
    }
    // Rings after the scope above has released the lock, because `klingle` takes the same one.
    m_schlange->klingle();
}

void AppleUebersetzer::uebersetzeSatz(const std::string& text, double frist, Antwort antwort) {
    {
        const std::lock_guard lock(m_schlange->sperre);
        if (m_schlange->laeuft) {
            Auftrag auftrag;
            auftrag.art = Auftrag::Art::ganz;
            auftrag.text = text;
            auftrag.frist = frist;
            auftrag.antwort = std::move(antwort);
            m_schlange->hinten.push_back(std::move(auftrag));
            // A moved-from callable may still test as set, so it is emptied explicitly; the check
            // below relies on this to tell a queued job from a refused one.
            antwort = nullptr;
        }
    }
    if (antwort) {
        // Called without the lock, so the answer may itself call into this block.
        antwort(std::nullopt);
        return;
    }
    m_schlange->klingle();
}

void AppleUebersetzer::stoppe() {
    // The base transition comes first for the switch; it also cancels the start task.
    AppleBaustein::stoppe();
    std::deque<Auftrag> ganze;
    {
        // Clearing `laeuft` and taking the queue happen under one lock: a whole sentence is either
        // queued before this and answered below, or refused by `uebersetzeSatz`. Waiting finished
        // recognitions are dropped without a sentence end.
        const std::lock_guard lock(m_schlange->sperre);
        m_schlange->laeuft = false;
        ganze = std::move(m_schlange->hinten);
        m_schlange->hinten.clear();
        m_schlange->vorne.clear();
    }
    m_schlange->beende();
    // Runs outside the lock, for the answers are foreign code. A second stop finds the queue empty
    // and answers nobody twice.
    for (Auftrag& auftrag : ganze) auftrag.antwort(std::nullopt);
}

}  // namespace tessora
