/*
 * Stands in for what the controller takes from outside, so a test decides when waits end, what a
 * check answers and whether a run can be made. The factory and its runs share one LaufBuch: the
 * test sets outcomes there and reads the calls back. Waits and held checks suspend on a Tor and go
 * on inside the test's own call to oeffne() or vergeht(), on its stack. The closures of HandUhr
 * and ProbePruefer hold a bare pointer to their object, which must exist whenever they are called.
 */
#pragma once
// The controller over scripted runs: a run factory whose runs note every call, a waiter whose
// time moves only when the test says so, a scripted platform-data checker and report dialog.

#include <coroutine>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "NorvKamera/interpreter/BerichtDialog.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "base/CancelToken.h"
#include "base/HostClock.h"

namespace tessora::test {

// Suspends until open() is called; what an unfinished check or dialog waits on.
class Tor {
public:
    bool offen() const { return m_offen; }
    // Opens for good; there is no way to close it again. The flag is set before anyone resumes, so
    // a coroutine that awaits the gate again passes straight through. The handles move into a
    // local list first: a second call finds none to resume twice, and the loop no longer touches
    // the gate, which a resumed coroutine may destroy.
    void oeffne() {
        m_offen = true;
        auto wartende = std::move(m_wartende);
        for (std::coroutine_handle<> h : wartende) h.resume();
    }
    // The awaiter refers to the gate, so the gate has to exist when the wait begins. An open gate
    // does not suspend at all.
    auto operator co_await() {
        struct Warten {
            Tor& tor;
            bool await_ready() const noexcept { return tor.m_offen; }
            void await_suspend(std::coroutine_handle<> h) { tor.m_wartende.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Warten{*this};
    }

private:
    bool m_offen = false;
    std::vector<std::coroutine_handle<>> m_wartende;
};

// Waits on a manual monotonic clock: vergeht() moves it and resumes what is due, and what was
// cancelled meanwhile (with false).
class HandUhr {
public:
    base::ManualClock uhr;

    ZudadavizerSteuerung::Warten warten() {
        // A QCoro task starts at once, so the wait is listed when the call returns. After the
        // suspension only the entry is used, which the coroutine holds itself. Even a delay of 0
        // needs a later vergeht() to end.
        return [this](double sekunden, base::CancelToken abbruch) -> QCoro::Task<bool> {
            auto eintrag = std::make_shared<Eintrag>();
            eintrag->faellig = uhr.monotonicSeconds() + sekunden;
            eintrag->abbruch = abbruch;
            m_offen.push_back(eintrag);
            m_verlangt.push_back(sekunden);
            co_await eintrag->tor;
            co_return eintrag->abgelaufen;
        };
    }

    // Works in two passes, because a resumed coroutine may ask for a new wait and so change
    // m_offen, which must not happen during the erase. Such a new wait counts from the moved time:
    // after vergeht(10), a follow-up wait of 3 is due 3 seconds later, not within the ten.
    void vergeht(double sekunden) {
        uhr.advance(sekunden);
        std::vector<std::shared_ptr<Eintrag>> jetzt;
        std::erase_if(m_offen, [&](const std::shared_ptr<Eintrag>& eintrag) {
            const bool abgebrochen = eintrag->abbruch.isCancelled();
            // A wait is due at its exact second: asked at 10 for 2.5, it stays at 12 and ends at
            // 12.5.
            if (!abgebrochen && eintrag->faellig > uhr.monotonicSeconds()) return false;
            // Cancelling wins over being due, so a wait that is both gives false.
            eintrag->abgelaufen = !abgebrochen;
            jetzt.push_back(eintrag);
            return true;
        });
        for (const auto& eintrag : jetzt) eintrag->tor.oeffne();
    }

    // The delays asked for so far.
    const std::vector<double>& verlangt() const { return m_verlangt; }
    std::size_t wartend() const { return m_offen.size(); }

    ~HandUhr() {
        // Ends every wait still open, so no coroutine is left behind.
        for (const auto& eintrag : m_offen) eintrag->abbruch.cancel();
        // Time stands still here; the cancelled tokens alone make the entries ready, and each
        // coroutine goes on with false.
        vergeht(0);
    }

private:
    struct Eintrag {
        double faellig = 0;
        base::CancelToken abbruch;
        bool abgelaufen = false;
        Tor tor;
    };
    std::vector<std::shared_ptr<Eintrag>> m_offen;
    std::vector<double> m_verlangt;
};

// Supplies a run with a picture object that can hold a corner setting but never yields an image.
class ProbeBild final : public ZudadavizerBild {
public:
    std::optional<base::PixelBuffer> zeichne(const base::PixelBuffer&, const FrameCropper&,
                                             const std::vector<Image>&) override {
        return std::nullopt;
    }
};

// Every call of every run, in order, with the run's number: "starte 1", "pegel -96 -21 1" ...
struct LaufBuch {
    std::vector<std::string> eintraege;
    // Counts successful creations only and numbers the runs, the first being 1.
    int erstellt = 0;
    std::optional<std::string> scheitern;  // the next creation fails with this text
    std::vector<std::string> aufruecken;   // what rueckeAuf answers
    base::Expected<std::string, std::string> bericht = std::string("{\"saetze\": []}");
    // Holds the configurations of creations and of later umstellen() calls in one sequence.
    std::vector<ZudadavizerKonfig> konfigs;
    std::vector<Vokabular> vokabulare;
    std::vector<std::string> protokoll;

    // Hands over the calls and leaves the list empty, so each check sees only what came since the
    // last; the other lists keep growing.
    std::vector<std::string> nimm() { return std::exchange(eintraege, {}); }
};

class ProbeLauf final : public ZudadavizerSteuerung::Lauf {
public:
    ProbeLauf(std::shared_ptr<LaufBuch> buch, ZudadavizerKonfig konfig, int nummer)
        : m_buch(std::move(buch)), m_konfig(std::move(konfig)), m_nummer(std::to_string(nummer)) {
        m_bild.setzeEcke(m_konfig.kennzeichenEcke);
    }

    const ZudadavizerKonfig& konfig() const override { return m_konfig; }
    void starte(ZudadavizerBildZiel*, SprechAnschlussZiel*) override { note("starte"); }
    void stoppe(ZudadavizerBildZiel*, SprechAnschlussZiel*) override { note("stoppe"); }
    void umstellen(const ZudadavizerKonfig& konfig, SprechAnschlussZiel*) override {
        m_konfig = konfig;
        m_buch->konfigs.push_back(konfig);
        note("umstellen");
    }
    void setzePegel(double originalDB, double eigeneStimmeDB) override {
        note("pegel " + zahl(originalDB) + " " + zahl(eigeneStimmeDB));
    }
    // Goes into a list of its own, as protokolliere() does, and so does not show up among the
    // calls nimm() returns.
    void setzeVokabular(const Vokabular& vokabular) override {
        m_buch->vokabulare.push_back(vokabular);
    }
    void aktualisiereBegriffe() override { note("begriffe"); }
    ZudadavizerBild* bild() override { return &m_bild; }
    std::vector<std::string> rueckeAuf() override {
        note("rueckeAuf");
        return m_buch->aufruecken;
    }
    base::Expected<std::string, std::string> berichtJson() override { return m_buch->bericht; }
    void protokolliere(const std::string& text) override { m_buch->protokoll.push_back(text); }

private:
    // Shortens the six decimals of to_string: "-21.500000" becomes "-21.5", and "-96.000000"
    // becomes "-96." and then "-96". The point stops the stripping, so the zeros of 100 stay.
    static std::string zahl(double wert) {
        std::string text = std::to_string(wert);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
    void note(const std::string& was) { m_buch->eintraege.push_back(was + " " + m_nummer); }

    std::shared_ptr<LaufBuch> m_buch;
    ZudadavizerKonfig m_konfig;
    std::string m_nummer;
    ProbeBild m_bild;
};

inline ZudadavizerSteuerung::LaufFabrik probeFabrik(std::shared_ptr<LaufBuch> buch) {
    return [buch](const ZudadavizerKonfig& konfig, std::shared_ptr<TranskriptVerteiler>,
                  std::shared_ptr<TeilenAnschluss>)
               -> base::Expected<std::unique_ptr<ZudadavizerSteuerung::Lauf>, std::string> {
        // Taking the text also clears it, so just one creation fails, and it leaves neither a
        // number nor a configuration in the book.
        if (buch->scheitern) return base::unexpected(*std::exchange(buch->scheitern, std::nullopt));
        buch->konfigs.push_back(konfig);
        return std::unique_ptr<ZudadavizerSteuerung::Lauf>(
            std::make_unique<ProbeLauf>(buch, konfig, ++buch->erstellt));
    };
}

// Answers per source locale; an answer for a locale listed in `halten` waits for the gate.
struct ProbePruefer {
    std::map<std::string, AppleSprachdaten::Stand> antworten;
    std::vector<std::pair<std::string, std::string>> gefragt;
    // One gate for all locales: while it is set and closed, each check waits on it; null lets
    // checks answer at once.
    std::shared_ptr<Tor> halten;

    ZudadavizerSteuerung::Pruefer pruefer() {
        return [this](std::string quelle, std::string ziel) -> QCoro::Task<AppleSprachdaten::Stand> {
            ProbePruefer* selbst = this;  // the closure need not outlive the first suspension
            selbst->gefragt.emplace_back(quelle, ziel);
            // The local copy keeps the gate alive even if the test replaces `halten` meanwhile.
            if (const std::shared_ptr<Tor> tor = selbst->halten) co_await *tor;
            // Looked up after the gate, so an answer set while the check waits still counts. Only
            // the source locale decides; one without an entry gives `nicht`.
            const auto antwort = selbst->antworten.find(quelle);
            co_return antwort == selbst->antworten.end() ? AppleSprachdaten::Stand::nicht
                                                         : antwort->second;
        };
    }
};

// Answers without suspending, with whatever `antwort` holds at that moment, and notes each
// question and error for the test.
class ProbeDialog final : public BerichtDialog {
public:
    std::optional<std::filesystem::path> antwort;
    std::vector<Wahl> gefragt;
    std::vector<std::pair<std::string, std::string>> fehler;

    QCoro::Task<std::optional<std::filesystem::path>> waehleDatei(Wahl wahl) override {
        gefragt.push_back(std::move(wahl));
        co_return antwort;
    }
    void zeigeFehler(const std::string& nachricht, const std::string& information) override {
        fehler.emplace_back(nachricht, information);
    }
};

}  // namespace tessora::test
