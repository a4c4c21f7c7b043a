/*
 * Builds a ZudadavizerKanal whose engines, queues, beats and term protection answer to the test,
 * and keeps a handle on what it built. A test first sets its scripts and flags; baue or laufend
 * then passes fabrik() and umgebung() to the direction. The factory records each engine it makes
 * and the environment each queue, and the lookups find them again by name or label. Work on those
 * queues waits until the test pumps it. The callbacks hold a pointer to the probe, so it must stay
 * in place and outlive the directions built from it. The free functions make engine results and
 * configurations, and read back log lines and sound.
 */
#pragma once
// One interpreter direction over scripted engines, hand-pumped queues, hand-fired deadlines, a
// manual clock and a scripted term protection, with its log recorded. The configuration names
// recognisers A, A2, D, translators B, B2, E and voices C, C2, F; by default the switches offer
// A, B and C, and every engine is ready as soon as it starts.
// Thread: the test's; engines may be driven from other threads where a test says so.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HandFristen.h"
#include "HandQueue.h"
#include "KonfigTestHilfen.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "SkriptErkenner.h"
#include "SkriptFabrik.h"
#include "SkriptStimme.h"
#include "SkriptUebersetzer.h"
#include "base/Log.h"

namespace tessora::test {

// A voice the test can script; without a script it speaks SkriptStimme's tone.
class ProbeStimme final : public SkriptBaustein<VorlesenBaustein> {
public:
    using SkriptBaustein::SkriptBaustein;
    using Antwort =
        std::function<std::optional<SprechErgebnis>(const std::string& text, double tempo)>;

    // The call is recorded before the answer runs, so gesprochen() already shows a sentence whose
    // script is still blocking. The answer is copied under the lock and run outside it: a script
    // may then wait, or call antworte or gesprochen on this voice, without locking the same mutex
    // twice.
    std::optional<SprechErgebnis> sprich(const std::string& text, double tempo) override {
        Antwort antwort;
        {
            std::lock_guard lock(sperre);
            m_gesprochen.emplace_back(text, tempo);
            antwort = m_antwort;
        }
        if (antwort) return antwort(text, tempo);
        return m_ton.sprich(text, tempo);
    }

    // Takes effect from the next sprich; a call already running keeps its copy. An empty function
    // brings the default tone back.
    void antworte(Antwort antwort) {
        std::lock_guard lock(sperre);
        m_antwort = std::move(antwort);
    }
    std::vector<std::pair<std::string, double>> gesprochen() const {
        std::lock_guard lock(sperre);
        return m_gesprochen;
    }

private:
    // Guards m_antwort and m_gesprochen, because sprich may run on another thread than the test.
    // It is mutable so that the const gesprochen() can lock it.
    mutable std::mutex sperre;
    Antwort m_antwort;
    std::vector<std::pair<std::string, double>> m_gesprochen;
    SkriptStimme m_ton{"ton"};
};

// Sets just the two times, both to the same value, and leaves the rest of the result at its
// defaults.
inline SprechErgebnis stille(double gesamtMs = 10) {
    SprechErgebnis ergebnis;
    ergebnis.gesamtMs = gesamtMs;
    ergebnis.ersteMs = gesamtMs;
    return ergebnis;
}

// A result of `woerter` whose words arrived from host time `eu` on, 0.1 s apart.
inline Erkennung erkennung(bool final, const std::vector<std::string>& woerter, double eu = 90.0) {
    // Two words with the default eu of 90 start at 0 and 0.1 s and carry host times 90.0 and 90.1,
    // while t is 91. bis follows the last word's e; without words it is 0, since back() must not
    // be called on an empty vector.
    Erkennung r;
    r.final = final;
    r.t = eu + 1;
    r.rechenS = 0.25;
    r.sicherheit = 0.91234;
    for (std::size_t i = 0; i < woerter.size(); ++i) {
        const double a = 0.1 * static_cast<double>(i);
        r.woerter.push_back({woerter[i], a, a + 0.1, eu + a, std::nullopt});
    }
    r.bis = r.woerter.empty() ? 0 : r.woerter.back().e;
    return r;
}

// The fixed asrMs of 250 is the same duration as the rechenS of 0.25 s in erkennung(), so a piece
// fits a result made there.
inline UebersetztesStueck stueck(std::int64_t satz, std::vector<std::string> woerter,
                                 double mtMs = 20) {
    UebersetztesStueck p;
    p.satz = satz;
    p.woerter = std::move(woerter);
    p.mtMs = mtMs;
    p.asrMs = 250;
    return p;
}

// The source text is the last parameter so that tests can leave it out, but it stands before the
// target in the result; mind the swap when changing either order.
inline SatzErgebnis satzEnde(std::int64_t satz, std::string ziel, std::vector<double> diagEU = {},
                             std::string quelle = "source") {
    return {satz, std::move(diagEU), std::move(quelle), std::move(ziel)};
}

// The smallest configuration with the engines above, changed by merging `aenderung`.
inline ZudadavizerKonfig kanalKonfig(std::string_view aenderung = "{}") {
    // D, E and F are defined but stand in no switch until a change names them. Merging goes object
    // by object while arrays are replaced whole: {"weichen": {"standard": {"erkennen": ["A",
    // "A2"]}}} gives the recogniser two candidates and leaves B and C in place.
    const nlohmann::json basis = konfig_test::parse(R"({"fassung": 2, "paar": "en-de",
        "kennzeichen": "~/k.png",
        "sprachen": {"de": {"stimme": "anna"}, "en": {"stimme": "joe"}},
        "bausteine": {
            "A": {"stufe": "erkennen", "art": "skript"}, "A2": {"stufe": "erkennen", "art": "skript"},
            "D": {"stufe": "erkennen", "art": "skript"},
            "B": {"stufe": "uebersetzen", "art": "skript"},
            "B2": {"stufe": "uebersetzen", "art": "skript"},
            "E": {"stufe": "uebersetzen", "art": "skript"},
            "C": {"stufe": "vorlesen", "art": "skript"}, "C2": {"stufe": "vorlesen", "art": "skript"},
            "F": {"stufe": "vorlesen", "art": "skript"}},
        "weichen": {"standard": {"erkennen": ["A"], "uebersetzen": ["B"], "vorlesen": ["C"]}}})");
    // A configuration that does not decode fails the test and yields a default one, so the caller
    // goes on without dereferencing an error.
    auto konfig = konfig_test::decode(konfig_test::geaendert(basis, aenderung, {}));
    EXPECT_TRUE(konfig) << (konfig ? "" : konfig.error().errorDescription());
    return konfig ? *konfig : ZudadavizerKonfig{};
}

// The interpreter's log lines of a capture, "level message".
inline std::vector<std::string> zudadavizerZeilen(const base::LogCapture& capture) {
    std::vector<std::string> result;
    for (const base::LogEntry& entry : capture.entries()) {
        if (entry.category != "zudadavizer") continue;
        result.push_back(std::string(base::levelName(entry.level)) + " " + entry.message);
    }
    return result;
}
// Compares the whole line including the level, not a part of it.
inline bool hatZudadavizerZeile(const base::LogCapture& capture, std::string_view zeile) {
    const auto alle = zudadavizerZeilen(capture);
    return std::find(alle.begin(), alle.end(), zeile) != alle.end();
}

class KanalProbe {
public:
    using Vorgabe = SkriptFabrik::Vorgabe;
    using Gebaut = SkriptFabrik::Gebaut;

    // Declared first, so capturing begins before the other members exist and ends after they are
    // destroyed.
    base::LogCapture capture;
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>();
    std::shared_ptr<HandFristen> fristen = std::make_shared<HandFristen>();
    // Copied when umgebung() is called, as are uhr, fristen and bauer; a change after baue does
    // not reach a direction already built.
    bool fuetterer = false;
    // Beats asked for: queue label and interval; and how often one was stopped.
    std::vector<std::pair<std::string, double>> takte;
    int taktStopps = 0;
    // Scripted protection: each call takes the next answer; none left, the words pass.
    std::deque<Begriffsschutz::Geschuetzt> schutzAntworten;
    // Unlike schutzAntworten, this answer is not used up: it applies to each text until the test
    // resets it.
    std::optional<std::pair<std::string, Begriffsschutz::Marken>> textSchutz;
    std::shared_ptr<BausteinBauer> bauer;

    // Replaces the default as a whole, so a specification not based on sofortBereit() also loses
    // bereitBeimStart. The factory looks it up when an engine is built; a later change affects
    // just the engines built after it.
    void vorgabe(const std::string& name, Vorgabe v) { m_vorgaben[name] = std::move(v); }
    static Vorgabe sofortBereit() {
        Vorgabe v;
        v.bereitBeimStart = true;
        return v;
    }

    ZudadavizerKanal::Umgebung umgebung() {
        ZudadavizerKanal::Umgebung u;
        u.uhr = uhr;
        u.fristen = fristen;
        u.bauer = bauer;
        u.fuetterer = fuetterer;
        u.queue = [this](const std::string& label) {
            auto& queue = m_queues[label];
            // One label gives one queue, so directions built from the same probe share it when
            // they ask for the same label, and queue() can find it.
            if (!queue) queue = std::make_shared<HandQueue>(label);
            return queue;
        };
        // The beat's function is dropped, so time never drives the direction by itself; the
        // request and each call of the returned stop function are merely counted.
        u.takt = [this](base::Executor& queue, double sekunden, std::function<void()>) {
            takte.emplace_back(queue.label(), sekunden);
            return std::function<void()>([this] { ++taktStopps; });
        };
        // The real protection object is ignored. With no scripted answer left, the words come back
        // unchanged and the other two parts stay empty.
        u.schuetze = [this](const Begriffsschutz&, const std::vector<ErkanntesWort>& woerter) {
            if (schutzAntworten.empty()) return Begriffsschutz::Geschuetzt{woerter, {}, {}};
            Begriffsschutz::Geschuetzt antwort = std::move(schutzAntworten.front());
            schutzAntworten.pop_front();
            return antwort;
        };
        u.schuetzeText = [this](const Begriffsschutz&, const std::string& text) {
            return textSchutz ? *textSchutz : std::pair<std::string, Begriffsschutz::Marken>{text, {}};
        };
        return u;
    }

    Weiche::Fabrik fabrik(const ZudadavizerKonfig& konfig) {
        // The configuration is captured by value because the direction may call the factory after
        // the caller's object is gone.
        return [this, konfig](const std::string& name, bool fuerVergleich)
                   -> base::Expected<std::shared_ptr<Baustein>, ZudadavizerFehler> {
            const auto definition = konfig.bausteine.find(name);
            if (definition == konfig.bausteine.end()) {
                return base::unexpected(ZudadavizerFehler::konfig("bausteine." + name + " fehlt"));
            }
            Vorgabe v = sofortBereit();
            if (const auto it = m_vorgaben.find(name); it != m_vorgaben.end()) v = it->second;
            // An unknown name and a scripted failure both return before the engine is recorded, so
            // failed builds do not shift the index n in engine().
            if (v.fehler) return base::unexpected(*v.fehler);
            Gebaut gebaut = SkriptFabrik::skriptEngine<ProbeStimme>(
                definition->second.stufe, name, fuerVergleich, v);
            m_gebaut.push_back(gebaut);
            return gebaut.engine;
        };
    }

    base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> baue(
        const ZudadavizerKonfig& konfig, std::string name = "hoeren", std::string quelle = "en",
        std::string ziel = "de", bool nurErkennen = false) {
        // The first call creates the sentence log and later calls reuse it, so two directions of
        // one probe write into the same one. A test can also set its own beforehand.
        if (!protokoll) protokoll = SatzProtokoll::fuerKanal(konfig, uhr);
        return ZudadavizerKanal::erstelle(std::move(name), std::move(quelle), std::move(ziel),
                                          konfig, protokoll, 2.0, nurErkennen, fabrik(konfig),
                                          umgebung());
    }

    // Built and started; the test fails when either does not work.
    std::shared_ptr<ZudadavizerKanal> laufend(const ZudadavizerKonfig& konfig,
                                              std::string name = "hoeren",
                                              std::string quelle = "en", std::string ziel = "de") {
        // A failed build returns null, while a failed start is reported but still returns the
        // direction, so that a test can look at its state.
        auto kanal = baue(konfig, std::move(name), std::move(quelle), std::move(ziel));
        EXPECT_TRUE(kanal) << (kanal ? "" : kanal.error().errorDescription());
        if (!kanal) return nullptr;
        const auto gestartet = (*kanal)->starte();
        EXPECT_TRUE(gestartet) << (gestartet ? "" : gestartet.error().errorDescription());
        return *kanal;
    }

    // Every queue until none has work.
    void pumpe() {
        // Work on one queue can add work to another that was already visited in this round, so
        // rounds repeat until one finds nothing. The call to pumpe stands left of the || because a
        // true weiter would otherwise skip the remaining queues. A task that requests a new queue
        // is fine, since inserting into a std::map keeps its iterators valid. Tasks that keep
        // queuing themselves would never let this end.
        for (bool weiter = true; weiter;) {
            weiter = false;
            for (auto& [label, queue] : m_queues) weiter = queue->pumpe() > 0 || weiter;
        }
    }
    // at() throws for a label that no direction has asked for yet.
    HandQueue& queue(const std::string& kanal, const std::string& suffix) {
        return *m_queues.at("software.ombrelon.tessora.zudadavizer." + kanal + suffix);
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> result;
        for (const auto& [label, queue] : m_queues) result.push_back(label);
        return result;
    }

    // The n-th engine made under `name`.
    template <class T>
    std::shared_ptr<T> engine(const std::string& name, int n = 0) const {
        for (const Gebaut& g : m_gebaut) {
            // n is decremented only when the name matches, because && stops before it otherwise.
            // With A, B, A built, engine("A", 1) passes the first A with n = 1, skips B and
            // returns the second A at n = 0. A wrong type T gives null without a recorded failure.
            if (g.name == name && n-- == 0) return std::dynamic_pointer_cast<T>(g.engine);
        }
        ADD_FAILURE() << "keine Engine " << name;
        return nullptr;
    }
    std::shared_ptr<SkriptErkenner> erkenner(const std::string& name = "A", int n = 0) const {
        return engine<SkriptErkenner>(name, n);
    }
    std::shared_ptr<SkriptUebersetzer> uebersetzer(const std::string& name = "B", int n = 0) const {
        return engine<SkriptUebersetzer>(name, n);
    }
    std::shared_ptr<ProbeStimme> stimme(const std::string& name = "C", int n = 0) const {
        return engine<ProbeStimme>(name, n);
    }

    // The direction's and switches' log lines, "level message".
    std::vector<std::string> zeilen() const { return zudadavizerZeilen(capture); }
    bool hatZeile(std::string_view zeile) const { return hatZudadavizerZeile(capture, zeile); }

    std::shared_ptr<SatzProtokoll> protokoll;

private:
    std::map<std::string, Vorgabe> m_vorgaben;
    std::vector<Gebaut> m_gebaut;
    std::map<std::string, std::shared_ptr<HandQueue>> m_queues;
};

// Plays `anzahl` samples of the output area, the first of them at host time `beginn`.
inline std::vector<float> hoere(TonRing& ausgabe, std::int64_t anzahl, double beginn) {
    // The maximum keeps a negative count from becoming a huge size. The vector is then cut to what
    // the ring delivered, so its length tells how much sound was there.
    std::vector<float> proben(static_cast<std::size_t>(std::max<std::int64_t>(anzahl, 0)));
    proben.resize(static_cast<std::size_t>(ausgabe.read(proben.data(), anzahl, beginn)));
    return proben;
}

}  // namespace tessora::test
