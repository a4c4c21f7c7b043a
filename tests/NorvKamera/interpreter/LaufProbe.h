/*
 * Creates a Zudadavizer whose services come from the probe, and collects what the run builds and
 * calls. The constructor registers one builder function for the engine kinds of laufKonfig;
 * erstelle hands the run the bundle from dienste(), and laufend also starts it on the fake picture
 * target and microphone. Each output, tap, follower and engine is added to a public list in the
 * order it was made. Planned failures are read while an object is being built, so they have to be
 * set before that. The services and the run hold pointers into the probe, which therefore must
 * outlive the run.
 */
#pragma once
// One interpreter run over scripted engines and fakes of everything it builds of other
// subsystems (picture, hearing output, tap, follower, microphone, transcript, sharing), with
// hand-pumped queues, a manual clock and its log recorded. The configuration names the helper
// recognisers A, A2, translators B, B2 and voices C, C2, the system voice S and the system
// recogniser R; by default both directions run A › B › C, ready at once.
// Thread: the test's, which is Qt's main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../../base/QtTestApp.h"
#include "HandFristen.h"
#include "HandQueue.h"
#include "KanalProbe.h"
#include "KonfigTestHilfen.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "SkriptErkenner.h"
#include "SkriptUebersetzer.h"
#include "base/Log.h"

namespace tessora::test {

// Only its type differs from the helper voice, as the system voice's does.
class SystemStimme final : public SkriptBaustein<VorlesenBaustein> {
public:
    using SkriptBaustein::SkriptBaustein;
    // Gives no speech at all: what counts is the type, by which the probe's constructor recognises
    // a system voice.
    std::optional<SprechErgebnis> sprich(const std::string&, double) override {
        return std::nullopt;
    }
};

// Stands in where a picture has to exist; drawing yields no image, so nothing here depends on
// rendering.
class FakeBild final : public ZudadavizerBild {
public:
    std::optional<base::PixelBuffer> zeichne(const base::PixelBuffer&, const FrameCropper&,
                                             const std::vector<Image>&) override {
        return std::nullopt;
    }
};

// Remembers every picture it was given; "bild" or "keins" in `ereignisse`.
class FakeBildZiel final : public ZudadavizerBildZiel {
public:
    // A null picture means removal and is recorded as well, in bilder as null and in ereignisse as
    // "keins". For a run that sets a picture once and clears it, bilder ends with two entries.
    void setZudadavizerBild(std::shared_ptr<ZudadavizerBild> bild) override {
        bilder.push_back(bild);
        if (ereignisse) ereignisse->push_back(bild ? "bild" : "keins");
    }
    std::vector<std::shared_ptr<ZudadavizerBild>> bilder;
    // Borrowed from the test and optional. Other parts of a test can write to the same vector,
    // which makes their order relative to the picture visible.
    std::vector<std::string>* ereignisse = nullptr;
};

// Keeps the current connection and the whole history, with null entries for removals. The history
// owns its entries, so a connection stays alive after the run has let go of it.
class FakeMikrofon final : public SprechAnschlussZiel {
public:
    std::shared_ptr<SprechAnschluss> zudadavizer() const override { return anschluss; }
    void setZudadavizer(std::shared_ptr<SprechAnschluss> neu) override {
        anschluss = std::move(neu);
        // Records the member, because neu is empty after the move.
        gesetzt.push_back(anschluss);
    }
    std::shared_ptr<SprechAnschluss> anschluss;
    std::vector<std::shared_ptr<SprechAnschluss>> gesetzt;
};

// Keeps the parts it was given, so a test can reach the rings and the mixer the run would play
// from.
class FakeAusgabe final : public Zudadavizer::Ausgabe {
public:
    explicit FakeAusgabe(Zudadavizer::AusgabeTeile t) : teile(std::move(t)) {}
    base::Expected<void, ZudadavizerFehler> starte() override {
        // Counts attempts, so a start that fails is included.
        ++starts;
        if (startFehler) return base::unexpected(*startFehler);
        return {};
    }
    void stoppe() override { ++stopps; }

    Zudadavizer::AusgabeTeile teile;
    std::optional<ZudadavizerFehler> startFehler;
    int starts = 0;
    int stopps = 0;
};

// Keeps its settings, from which the prefixes and the mute flag are answered, and always reports
// one matching process id, so a follower finds something to tap.
class FakeQuelle final : public SystemtonAbgriff {
public:
    explicit FakeQuelle(SystemtonQuelle::Einstellung e) : einstellung(std::move(e)) {}
    const std::vector<std::string>& praefixe() const override { return einstellung.praefixe; }
    bool stumm() const override { return einstellung.stumm; }
    std::vector<Prozess> prozesse() const override { return {}; }
    base::Expected<bool, ZudadavizerFehler> starte() override {
        ++starts;
        return true;
    }
    void stoppe() override { ++stopps; }
    std::vector<std::int32_t> passendePids() override { return {4711}; }
    // Hands out the counts and resets them in one step; a second call without new values returns a
    // default Zaehler.
    Zaehler zaehlerAbholen() override { return std::exchange(zaehler, Zaehler{}); }
    bool laeuft() const override { return tapLaeuft; }

    SystemtonQuelle::Einstellung einstellung;
    Zaehler zaehler;
    // Set by the test alone: starte and stoppe do not change it, so a tap that died while started
    // can be played by setting it to false.
    bool tapLaeuft = true;
    int starts = 0;
    int stopps = 0;
};

class FakeTranskript final : public TranskriptVerteiler {
public:
    void anschliessen(ZudadavizerKanal& kanal, const std::string& sprecher,
                      bool mitUebersetzungen) override {
        // For a direction "hoeren", a speaker "Gast" and translations wanted, the entry reads
        // "hoeren Gast +"; without translations the " +" is missing.
        angeschlossen.push_back(kanal.name + " " + sprecher + (mitUebersetzungen ? " +" : ""));
    }
    void setzeVokabular(const Vokabular&) override {}
    std::filesystem::path ordner() const override { return {}; }
    std::vector<std::string> angeschlossen;
};

// Records each call with its argument, including a direction of nullopt. The stored pointers share
// ownership, so a connected direction lives at least as long as this fake.
class FakeTeilen final : public TeilenAnschluss {
public:
    void anschliessen(const std::shared_ptr<ZudadavizerKanal>& hoeren) override {
        angeschlossen.push_back(hoeren);
    }
    void setzeRichtung(const std::optional<SprachRichtung>& paar) override {
        richtungen.push_back(paar);
    }
    std::vector<std::shared_ptr<ZudadavizerKanal>> angeschlossen;
    std::vector<std::optional<SprachRichtung>> richtungen;
};

// Both directions' languages and the engines above, changed by merging `aenderung`.
inline ZudadavizerKonfig laufKonfig(std::string_view aenderung = "{}") {
    // The kinds "helfer", "apple-sprache" and "apple-stimme" must match those the LaufProbe
    // constructor registers. A2, B2, C2, R and S are defined but stand in no switch until a change
    // names them.
    const nlohmann::json basis = konfig_test::parse(R"({"fassung": 2, "paar": "en-de",
        "kennzeichen": "~/k.png", "quelle": ["org.example.meet"],
        "sprachen": {"de": {"stimme": "anna", "locale": "de_DE"}, "en": {"stimme": "joe"}},
        "bausteine": {
            "A": {"stufe": "erkennen", "art": "helfer"}, "A2": {"stufe": "erkennen", "art": "helfer"},
            "R": {"stufe": "erkennen", "art": "apple-sprache"},
            "B": {"stufe": "uebersetzen", "art": "helfer"},
            "B2": {"stufe": "uebersetzen", "art": "helfer"},
            "C": {"stufe": "vorlesen", "art": "helfer"}, "C2": {"stufe": "vorlesen", "art": "helfer"},
            "S": {"stufe": "vorlesen", "art": "apple-stimme"}},
        "weichen": {"standard": {"erkennen": ["A"], "uebersetzen": ["B"], "vorlesen": ["C"]}}})");
    auto konfig = konfig_test::decode(konfig_test::geaendert(basis, aenderung, {}));
    EXPECT_TRUE(konfig) << (konfig ? "" : konfig.error().errorDescription());
    return konfig ? *konfig : ZudadavizerKonfig{};
}

class LaufProbe {
public:
    LaufProbe() {
        // The Qt application has to exist before a run is built, so it is requested first.
        qtTestApp();
        const auto helfer = [this](const BausteinBauer::Auftrag& auftrag) {
            return baue(auftrag);
        };
        for (const Stufe stufe : {Stufe::erkennen, Stufe::uebersetzen, Stufe::vorlesen}) {
            bauer->registriere(stufe, "helfer", helfer);
        }
        bauer->registriere(Stufe::erkennen, "apple-sprache", helfer);
        // The system voice is registered apart from the other kinds, with a predicate that tells
        // such an engine from a helper voice. The type decides, not the name, hence a class of its
        // own.
        bauer->registriereSystemstimme(helfer, [](const Baustein& b) {
            return dynamic_cast<const SystemStimme*>(&b) != nullptr;
        });
    }

    base::LogCapture capture;
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>();
    std::shared_ptr<BausteinBauer> bauer = std::make_shared<BausteinBauer>();
    std::shared_ptr<HandFristen> fristen = std::make_shared<HandFristen>();
    std::shared_ptr<HandQueue> hintergrund = std::make_shared<HandQueue>("hintergrund");
    std::shared_ptr<SprachReservierung> reservierung = std::make_shared<SprachReservierung>();
    std::shared_ptr<FakeTranskript> transkript = std::make_shared<FakeTranskript>();
    std::shared_ptr<FakeTeilen> teilen = std::make_shared<FakeTeilen>();
    FakeBildZiel bildZiel;
    FakeMikrofon mikrofon;

    // Engine name → start failure.
    std::map<std::string, std::string> startFehler;
    // The hearing output's start failure.
    std::optional<ZudadavizerFehler> ausgabeFehler;
    // Null by default, which stands for no known names; the same holds for woerterbuch. Both are
    // read at each lookup, so a test can swap them during a run.
    std::shared_ptr<const BekannteNamen> namen;
    std::shared_ptr<const Woerterbuch> woerterbuch;
    int namenFragen = 0;
    std::function<void()> beimNamen;  // runs inside each lexicon lookup

    std::vector<std::shared_ptr<FakeAusgabe>> ausgaben;
    std::vector<std::shared_ptr<FakeQuelle>> quellen;
    // The followers are real ones over the fake taps, on queues the test pumps.
    std::vector<std::shared_ptr<SystemtonFolger>> folger;
    // The followers' work collects on this queue and on haupt, and neither runs until the test
    // pumps it.
    std::shared_ptr<HandQueue> systemton = std::make_shared<HandQueue>("systemton");
    HandQueue haupt{"haupt"};
    std::vector<std::shared_ptr<Baustein>> engines;

    Zudadavizer::Dienste dienste() {
        Zudadavizer::Dienste d;
        d.uhr = uhr;
        // The run and its directions share one manual clock, so advancing it moves both together
        // and their times stay comparable.
        d.kanal.uhr = uhr;
        d.kanal.bauer = bauer;
        d.kanal.fristen = fristen;
        d.kanal.fuetterer = false;
        // Each request gets a new queue, even for a label seen before, unlike in KanalProbe.
        // m_queues shares ownership, so a queue exists as long as the probe.
        d.kanal.queue = [this](const std::string& label) {
            auto queue = std::make_shared<HandQueue>(label);
            m_queues.push_back(queue);
            return queue;
        };
        // The beat's function is dropped, and the returned stop function does nothing but can
        // still be called.
        d.kanal.takt = [](base::Executor&, double, std::function<void()>) {
            return std::function<void()>([] {});
        };
        d.bild = [](const ZudadavizerKonfig&)
            -> base::Expected<std::shared_ptr<ZudadavizerBild>, ZudadavizerFehler> {
            return std::shared_ptr<ZudadavizerBild>(std::make_shared<FakeBild>());
        };
        d.ausgabe = [this](Zudadavizer::AusgabeTeile teile) {
            auto ausgabe = std::make_shared<FakeAusgabe>(std::move(teile));
            // Copied at this moment: clearing ausgabeFehler lets the next output start but does
            // not repair one already built.
            ausgabe->startFehler = ausgabeFehler;
            ausgaben.push_back(ausgabe);
            return ausgabe;
        };
        d.quelle = [this](SystemtonQuelle::Einstellung einstellung) {
            auto quelle = std::make_shared<FakeQuelle>(std::move(einstellung));
            quellen.push_back(quelle);
            return quelle;
        };
        d.folger = [this](std::shared_ptr<SystemtonAbgriff> quelle) {
            SystemtonFolger::Dienste dienste;
            dienste.uhr = uhr;
            dienste.warteschlange = systemton;
            dienste.haupt = &haupt;
            // Delayed work is dropped instead of queued, so a follower makes no later attempt by
            // itself. The line below likewise drops the activation callback and returns an empty
            // function.
            dienste.spaeter = [](double, std::function<void()>) {};
            dienste.aktivierung = [](std::function<void()>) { return std::function<void()>(); };
            auto f = SystemtonFolger::erstelle(std::move(quelle), base::Log{"software.ombrelon.tessora", "zudadavizer"}, "",
                                               std::move(dienste));
            folger.push_back(f);
            return f;
        };
        d.reservierung = reservierung;
        d.hintergrund = hintergrund;
        d.namen = [this] {
            // Counted before the hook runs, so beimNamen already sees the current lookup included.
            // The hook may also replace namen, because the value is read after it.
            ++namenFragen;
            if (beimNamen) beimNamen();
            return namen;
        };
        d.woerterbuch = [this](const std::string&) { return woerterbuch; };
        d.takt = false;
        return d;
    }

    // Passes in the probe's own transcript and sharing fakes, so their records can be checked
    // afterwards. A failed build fails the test and returns null.
    std::unique_ptr<Zudadavizer> erstelle(const ZudadavizerKonfig& konfig) {
        auto lauf = Zudadavizer::erstelle(konfig, transkript, teilen, dienste());
        EXPECT_TRUE(lauf) << (lauf ? "" : lauf.error().errorDescription());
        return lauf ? std::move(*lauf) : nullptr;
    }
    std::unique_ptr<Zudadavizer> laufend(const ZudadavizerKonfig& konfig) {
        auto lauf = erstelle(konfig);
        // Skipped when the build failed; the caller then gets null and has to check for it.
        if (lauf) lauf->starte(&bildZiel, &mikrofon);
        return lauf;
    }

    // The run's and its directions' log lines, "level message".
    std::vector<std::string> zeilen() const { return zudadavizerZeilen(capture); }
    bool hatZeile(std::string_view zeile) const { return hatZudadavizerZeile(capture, zeile); }
    // The lines beginning with `anfang`.
    std::vector<std::string> zeilenMit(std::string_view anfang) const {
        // Each line begins with its level, so anfang has to include it. The order of the log is
        // kept.
        std::vector<std::string> result;
        for (const std::string& zeile : zeilen()) {
            if (zeile.starts_with(anfang)) result.push_back(zeile);
        }
        return result;
    }

private:
    // Serves all registered kinds. The order of engines is the order of building, and a name
    // appears once for each time the run had it built, for example twice when both directions use
    // A.
    BausteinBauer::Ergebnis baue(const BausteinBauer::Auftrag& auftrag) {
        std::shared_ptr<Baustein> engine;
        Skript* skript = nullptr;
        // The script settings are not reachable through Baustein, so both views of the new object
        // are kept. The plain pointer is taken before the move, which leaves gebaut empty, and
        // stays valid because engine owns the object.
        const auto mit = [&](auto gebaut) {
            skript = gebaut.get();
            engine = std::move(gebaut);
        };
        // The kind is checked before the stage: S is a vorlesen engine too and would otherwise
        // become a ProbeStimme, which the system voice predicate rejects.
        if (auftrag.definition.art == "apple-stimme") {
            mit(std::make_shared<SystemStimme>(auftrag.name));
        } else {
            switch (auftrag.definition.stufe) {
            case Stufe::erkennen: mit(std::make_shared<SkriptErkenner>(auftrag.name)); break;
            case Stufe::uebersetzen: mit(std::make_shared<SkriptUebersetzer>(auftrag.name)); break;
            case Stufe::vorlesen: mit(std::make_shared<ProbeStimme>(auftrag.name)); break;
            }
        }
        skript->bereitBeimStart = true;
        // The failure is looked up by name at build time, so an entry for "A" hits each A built
        // from then on, in either direction. Building still succeeds; the error is left for the
        // engine's start.
        if (const auto fehler = startFehler.find(auftrag.name); fehler != startFehler.end()) {
            skript->startFehler = fehler->second;
        }
        engines.push_back(engine);
        return engine;
    }

    std::vector<std::shared_ptr<HandQueue>> m_queues;
};

}  // namespace tessora::test
