/*
 * Turns the current settings, the installed packs and the platform language data into one
 * decision: stop, keep, switch or start the interpreter. Everything passes through abgleichen,
 * which filters out blocked directions, builds a configuration and condenses it into text keys;
 * comparing these with the keys kept from the last start picks the mildest step that suffices. The
 * step travels as an immutable Plan to fuehreAus, which carries it out at once or after a
 * cancellable wait. Platform checks run beside this as coroutines, fill m_appleStand and call
 * nachPruefung so that the owner can reconcile again. The coroutines that outlive a call hold only
 * a QPointer or their own copies, because the controller may be gone when they resume.
 */
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "NorvKamera/interpreter/ZudadavizerProdukt.h"
#include "NorvKamera/terms/Namenslexikon.h"
#include "base/Awaitables.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/MainQueue.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// The separator goes in only once the text has content, so {"a", "b"} with ", " gives "a, b" and
// an empty list gives "". meldeHindernisse relies on the empty result to recognise that nothing is
// blocked.
std::string verbunden(const std::vector<std::string>& teile, std::string_view zwischen) {
    std::string text;
    for (const std::string& teil : teile) {
        if (!text.empty()) text += zwischen;
        text += teil;
    }
    return text;
}

// The application's runs.
class ZudadavizerLauf final : public ZudadavizerSteuerung::Lauf {
public:
    // The run must not be null, since the forwarding methods dereference it unchecked;
    // zudadavizerFabrik builds this wrapper only from a successful result.
    explicit ZudadavizerLauf(std::unique_ptr<Zudadavizer> lauf) : m_lauf(std::move(lauf)) {}

    const ZudadavizerKonfig& konfig() const override { return m_lauf->konfig(); }
    void starte(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon) override {
        m_lauf->starte(bild, mikrofon);
    }
    void stoppe(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon) override {
        m_lauf->stoppe(bild, mikrofon);
    }
    void umstellen(const ZudadavizerKonfig& konfig, SprechAnschlussZiel* mikrofon) override {
        m_lauf->umstellen(konfig, mikrofon);
    }
    void setzePegel(double originalDB, double eigeneStimmeDB) override {
        m_lauf->setzePegel(originalDB, eigeneStimmeDB);
    }
    void setzeVokabular(const Vokabular& vokabular) override { m_lauf->setVokabular(vokabular); }
    void aktualisiereBegriffe() override { m_lauf->aktualisiereBegriffe(); }
    // A borrowed pointer: ownership stays with the run, so callers use it at once and do not store
    // it. Null when the run has no picture.
    ZudadavizerBild* bild() override { return m_lauf->bild().get(); }
    std::vector<std::string> rueckeAuf() override {
        std::vector<std::string> namen;
        // Hearing comes before speaking, so the returned names have that order too. A run that
        // works in one direction only has a null channel here, which is skipped.
        for (const auto& kanal : {m_lauf->hoeren(), m_lauf->sprechen()}) {
            if (!kanal) continue;
            const std::vector<std::string> gestartet = kanal->rueckeAuf();
            namen.insert(namen.end(), gestartet.begin(), gestartet.end());
        }
        return namen;
    }
    base::Expected<std::string, std::string> berichtJson() override {
        return m_lauf->bericht().json();
    }
    void protokolliere(const std::string& text) override { m_lauf->protokolliere(text); }
    Zudadavizer* zudadavizer() override { return m_lauf.get(); }

private:
    std::unique_ptr<Zudadavizer> m_lauf;
};

// Resumes in a later turn of the main loop, even from the main thread: results never land
// inside the stack of the call that asked for them (abgleichen runs again from nachPruefung).
class SpaeterAufDemHauptthread {
public:
    explicit SpaeterAufDemHauptthread(base::MainQueue& haupt) : m_haupt(haupt) {}
    // Refusing to be ready forces a suspension even when the caller is already on the main thread;
    // otherwise the coroutine would carry on inside the current stack.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> wartend) const {
        m_haupt.post([wartend] { wartend.resume(); });
    }
    void await_resume() const noexcept {}

private:
    // Held by reference, so the queue object must outlive the suspension; pruefeStapel keeps it in
    // its own coroutine frame for that reason.
    base::MainQueue& m_haupt;
};

// The token is taken by value: the coroutine frame then owns a copy for the whole wait, whatever
// the caller does with its own.
QCoro::Task<bool> warteAufDerHauptschleife(double sekunden, base::CancelToken abbruch) {
    co_return co_await base::delay(sekunden, std::move(abbruch));
}

}  // namespace

// Everything a start or a switch needs, decided by abgleichen and carried out at once or
// after the delay.
struct ZudadavizerSteuerung::Plan {
    // Chooses the step: true changes the running interpreter in place through stelleLaufUm, false
    // stops it and makes a new one through starteLauf.
    bool umstellen = false;
    ZudadavizerKonfig konfig;
    UebersetzenWahl wahl;
    // The three texts grade a change. A different schluessel needs a new run, different richtungen
    // need a switch, and different versionen alone only let the engines move up.
    std::string schluessel;
    std::string richtungen;
    std::string versionen;
    std::optional<std::string> hoeren;
    std::optional<std::string> sprechen;
    std::vector<std::string> fehlt;
    // Both targets are borrowed, so they must stay valid until a delayed plan has run or been
    // cancelled.
    ZudadavizerBildZiel* bild = nullptr;
    SprechAnschlussZiel* mikrofon = nullptr;
    // The run a switch was planned for; it applies only while that one still runs.
    std::weak_ptr<Lauf> fuer;
};

// Adapts a maker of real runs to the general factory type: the error is flattened to its printed
// text, and a success is wrapped in ZudadavizerLauf, which takes over ownership.
ZudadavizerSteuerung::LaufFabrik ZudadavizerSteuerung::zudadavizerFabrik(
    ZudadavizerErsteller erstelle) {
    return [erstelle = std::move(erstelle)](const ZudadavizerKonfig& konfig,
                                            std::shared_ptr<TranskriptVerteiler> transkript,
                                            std::shared_ptr<TeilenAnschluss> teilen)
               -> base::Expected<std::unique_ptr<Lauf>, std::string> {
        auto lauf = erstelle(konfig, std::move(transkript), std::move(teilen));
        if (!lauf) return base::unexpected(lauf.error().errorDescription());
        return std::unique_ptr<Lauf>(std::make_unique<ZudadavizerLauf>(std::move(lauf).value()));
    };
}

// Fills each empty service except the dialog, whose absence means no export. helferOrte has to
// come first, because the default run factory captures it.
ZudadavizerSteuerung::ZudadavizerSteuerung(Sprachpakete& pakete, Dienste dienste)
    : namenslexikon(&Namenslexikon::gemeinsam()), m_pakete(pakete), m_dienste(std::move(dienste)) {
    if (!m_dienste.helferOrte) m_dienste.helferOrte = std::make_shared<HelferOrte>();
    if (!m_dienste.lauf) {
        m_dienste.lauf = zudadavizerFabrik(
            [orte = m_dienste.helferOrte](ZudadavizerKonfig konfig,
                                          std::shared_ptr<TranskriptVerteiler> transkript,
                                          std::shared_ptr<TeilenAnschluss> teilen) {
                Zudadavizer::Dienste dienste = Zudadavizer::anwendungsDienste();
                dienste.kanal.helferOrte = orte;
                return Zudadavizer::erstelle(std::move(konfig), std::move(transkript),
                                             std::move(teilen), std::move(dienste));
            });
    }
    if (!m_dienste.warte) m_dienste.warte = warteAufDerHauptschleife;
    if (!m_dienste.uhr) m_dienste.uhr = std::make_shared<base::SystemClock>();
}

// Ends a pending wait early, so its coroutine does not linger for the full delay. Stopping a run
// needs its picture and microphone targets, which are not known here; beende does that.
ZudadavizerSteuerung::~ZudadavizerSteuerung() {
    if (m_verzoegert) m_verzoegert->cancel();
}

// Ends the process instead of returning an error: the members have no lock, and a call from
// another thread would race with the main-thread coroutines. It is a plain check, so it does not
// disappear with NDEBUG as an assert would.
void ZudadavizerSteuerung::pruefeThread(const char* was) const {
    if (base::MainQueue().isCurrent()) return;
    log.fault("Zudadavizer: %{public}s nicht auf dem Hauptthread", was);
    std::abort();
}

QVariantMap ZudadavizerSteuerung::appleStandKarte() const {
    QVariantMap karte;
    // The state name is a string view, so its length is passed along rather than counting on a
    // terminating null.
    for (const auto& [schluessel, stand] : m_appleStand)
        karte.insert(QString::fromStdString(schluessel),
                     QString::fromUtf8(AppleSprachdaten::name(stand).data(),
                                       static_cast<qsizetype>(AppleSprachdaten::name(stand).size())));
    return karte;
}

// A direction without a catalogue pair counts as not ready; the short circuit also keeps the empty
// optional from being dereferenced.
bool ZudadavizerSteuerung::packsBereit(const Sprachpakete::GewollteRichtung& richtung) const {
    return richtung.paar && m_pakete.istBereit(*richtung.paar);
}

// A direction that has not been checked yet has no entry and counts as not ready, so it stays
// blocked until pruefeStapel stores a result.
bool ZudadavizerSteuerung::systemBereit(const Sprachpakete::GewollteRichtung& richtung) const {
    const auto stand = m_appleStand.find(richtung.schluessel());
    return stand != m_appleStand.end() && stand->second == Stand::bereit;
}

bool ZudadavizerSteuerung::stimmeDa(const Sprachpakete::GewollteRichtung& richtung) const {
    // The system voice speaks where no helper voice for the language is installed; once one is,
    // the direction waits for the voice packs of its pair.
    if (!m_pakete.helferStimmeDa(richtung.ziel)) return true;
    return richtung.paar && m_pakete.stimmenBereit(*richtung.paar);
}

// An empty result means the direction can run. Packs are asked first, so complete packs win
// regardless of what the platform check found.
std::optional<ZudadavizerSteuerung::Lage::Art> ZudadavizerSteuerung::richtungsHindernis(
    const Sprachpakete::GewollteRichtung& richtung) const {
    if (packsBereit(richtung)) return std::nullopt;
    // Without its packs, or without any pair in the catalogue, a direction runs on the system
    // engines when their data serve it.
    if (systemBereit(richtung) && stimmeDa(richtung)) return std::nullopt;
    return richtung.paar ? Lage::Art::paketeFehlen : Lage::Art::paarFehlt;
}

// Meant for directions that richtungsHindernis has already blocked. That is why a state of bereit
// can be read as a missing voice: with the system data present, stimmeDa is the only condition
// left that can have failed.
std::string ZudadavizerSteuerung::hindernisGrund(
    const Sprachpakete::GewollteRichtung& richtung) const {
    std::string grund = richtung.paar ? "Sprachpakete fehlen" : "kein Sprachpaket im Verzeichnis";
    const auto stand = m_appleStand.find(richtung.schluessel());
    if (stand == m_appleStand.end()) return grund;
    switch (stand->second) {
    case Stand::bereit:
        return grund + ", keine Stimme (Stimmpakete fehlen)";
    case Stand::fehlen:
        return grund + ", Systemdienste unvollständig";
    case Stand::nicht:
        break;
    }
    return grund + ", Systemdienste können sie nicht";
}

void ZudadavizerSteuerung::meldeHindernisse(const ZudadavizerEinstellungen& einstellungen) {
    std::vector<std::string> gesperrt;
    // With the interpreter switched off the text stays empty, which also clears the remembered
    // message; switching it on again then logs the same obstacles afresh.
    if (einstellungen.wahl.an) {
        for (const auto& richtung : m_pakete.gewollteRichtungen(einstellungen.wahl)) {
            // A direction whose system check is still running may yet run: no word until then.
            if (!richtungsHindernis(richtung) || m_prueftApple.contains(richtung.schluessel()))
                continue;
            gesperrt.push_back(richtung.schluessel() + " (" + hindernisGrund(richtung) + ")");
        }
    }
    const std::string text = verbunden(gesperrt, ", ");
    // Once per change: abgleichen runs on every settings change and after every check.
    if (text == m_gemeldeteHindernisse) return;
    // Stored even when empty, so an obstacle that goes away and later returns is logged a second
    // time.
    m_gemeldeteHindernisse = text;
    if (!text.empty()) log.notice("Zudadavizer: nicht verfügbar: %{public}s", text);
}

// One runnable direction is enough to clear the whole choice. If none can run, the first wanted
// direction names the state: with paketeFehlen for the first and paarFehlt for the second, the
// result is paketeFehlen.
std::optional<ZudadavizerSteuerung::Lage> ZudadavizerSteuerung::hindernis(
    const ZudadavizerEinstellungen& einstellungen) const {
    if (!einstellungen.wahl.an) return Lage::nur(Lage::Art::aus);
    const auto richtungen = m_pakete.gewollteRichtungen(einstellungen.wahl);
    if (richtungen.empty()) return Lage::nur(Lage::Art::nichts);
    std::optional<Lage::Art> erstes;
    for (std::size_t i = 0; i < richtungen.size(); ++i) {
        const auto art = richtungsHindernis(richtungen[i]);
        if (!art) return std::nullopt;
        if (i == 0) erstes = art;
    }
    // Dereferencing is valid here: the list is not empty and the loop did not return, so the first
    // pass has set the value.
    return Lage::nur(*erstes);
}

// Works on a copy, so the stored choice keeps its blocked directions and they come back by
// themselves once packs or system data arrive. If only speaking is blocked, sprechenUebersetzt
// turns false and hearing is unchanged.
ZudadavizerEinstellungen ZudadavizerSteuerung::wirksameEinstellungen(
    const ZudadavizerEinstellungen& einstellungen) const {
    ZudadavizerEinstellungen wirksam = einstellungen;
    for (const auto& richtung : m_pakete.gewollteRichtungen(einstellungen.wahl)) {
        if (!richtungsHindernis(richtung)) continue;
        (richtung.hoeren ? wirksam.wahl.hoerenUebersetzt : wirksam.wahl.sprechenUebersetzt) = false;
    }
    return wirksam;
}

// An equal state emits nothing, which matters because abgleichen runs often. The member is set
// before the signal, so listeners already read the new value.
void ZudadavizerSteuerung::setzeLage(Lage lage) {
    if (m_lage == lage) return;
    m_lage = std::move(lage);
    Q_EMIT lageChanged();
}

// Rebuilds the full list each time, with the helper folder first and then the installed packs for
// which a folder can be found. The method is const, yet it changes the object shared with the
// runs.
void ZudadavizerSteuerung::setzeHelferOrte(const fs::path& helfer) const {
    std::vector<fs::path> orte{helfer};
    for (const auto& [id, paket] : m_pakete.installiert)
        if (auto ordner = ZudadavizerProdukt::paketOrdnerIn(m_pakete.ablage.ordner, id))
            orte.push_back(std::move(*ordner));
    m_dienste.helferOrte->setze(orte);
}

// A missing pack is written with version 0 instead of being left out, so installing it turns
// "asr-en@0" into "asr-en@3" and abgleichen sees the difference.
std::string ZudadavizerSteuerung::paketFassung(const std::vector<Sprachpakete::Paar>& paare) const {
    std::vector<std::string> fassungen;
    for (const Sprachpakete::Paar& paar : paare) {
        for (const std::string& id : paar.pakete) {
            const auto da = m_pakete.installiert.find(id);
            const std::int64_t version = da == m_pakete.installiert.end() ? 0 : da->second.version;
            fassungen.push_back(id + "@" + std::to_string(version));
        }
    }
    return verbunden(fassungen, ",");
}

// Holds only what forces a new run. Directions, levels and the badge corner are left out because a
// running interpreter can take them over in place. Voices {de: a, en: b} become "de=a,en=b", the
// same text on every call, so equal settings compare equal.
std::string ZudadavizerSteuerung::laufSchluessel(const ZudadavizerEinstellungen& einstellungen,
                                                 const std::string& stand) {
    const UebersetzenWahl& wahl = einstellungen.wahl;
    std::vector<std::string> stimmen;  // the map keeps its keys sorted
    for (const auto& [sprache, stimme] : wahl.stimmen) stimmen.push_back(sprache + "=" + stimme);
    return wahl.fremd + "|" + (wahl.untertitel ? "true" : "false") + "|" +
           nlohmann::json(einstellungen.programme).dump() + "|" + verbunden(stimmen, ",") + "|" +
           stand;
}

// Works from the strongest answer to the mildest: an obstacle or a configuration error stops the
// run, a new key restarts it, new directions switch it, and new pack versions let it move up. If
// nothing differs, the run is left alone.
void ZudadavizerSteuerung::abgleichen(const ZudadavizerEinstellungen& einstellungen,
                                      ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon,
                                      double verzoegerung) {
    pruefeThread("abgleichen");
    // The lexicon is kept current only while an interpreter runs; false returns at once.
    if (namenslexikon != nullptr) namenslexikon->pruefeWennFaellig(m_lauf != nullptr);
    // A waiting step was planned from older settings and must not run after this call; whatever is
    // still needed is planned anew below.
    if (m_verzoegert) {
        m_verzoegert->cancel();
        m_verzoegert.reset();
    }
    // Comes before meldeHindernisse, because it marks the directions whose check is in flight and
    // those are not to be logged yet. Results arrive in a later turn of the main loop, never
    // within this call.
    if (einstellungen.wahl.an) pruefeAppleSprachdaten(einstellungen, false);
    meldeHindernisse(einstellungen);
    if (auto lage = hindernis(einstellungen)) {
        // Clears the run keys even when nothing is running. onLauf is called from inside this
        // stop, before the new state is published on the next line.
        stoppeLauf(bild, mikrofon, true);
        setzeLage(std::move(*lage));
        return;
    }

    const ZudadavizerEinstellungen wirksam = wirksameEinstellungen(einstellungen);
    const UebersetzenWahl& wahl = wirksam.wahl;
    // The pairs of the directions that have one; a direction without is carried by the system
    // engines (it passed the obstacle check), as is one whose packs are not complete.
    std::vector<Sprachpakete::Paar> paare;
    ZudadavizerProdukt::Systemweg systemweg;
    systemweg.helferStimme = [this](std::string_view sprache) {
        return m_pakete.helferStimmeDa(sprache);
    };
    for (const auto& richtung : m_pakete.gewollteRichtungen(wahl)) {
        // Tells baueKonfig which directions must go through the system engines. One with a pair
        // but incomplete packs is listed here and still adds its pair below, so a later install
        // changes paketFassung.
        if (!packsBereit(richtung)) systemweg.richtungen.push_back(richtung.schluessel());
        if (!richtung.paar) continue;
        // Two directions can use the same packs; comparing the pack lists keeps such a pair from
        // appearing twice in the version text.
        const bool schonDa = std::any_of(paare.begin(), paare.end(), [&](const auto& paar) {
            return paar.pakete == richtung.paar->pakete;
        });
        if (!schonDa) paare.push_back(*richtung.paar);
    }
    // Without a catalogue the system engines still serve, on an empty interpreter object.
    Paketverzeichnis ohneVerzeichnis;
    ohneVerzeichnis.zudadavizer = JSONWert::object();
    const Paketverzeichnis& verzeichnis =
        m_pakete.verzeichnis ? *m_pakete.verzeichnis : ohneVerzeichnis;

    const fs::path helfer = m_dienste.helfer.value_or(HelferOrte::helferOrdner());
    const std::string kennzeichen =
        m_dienste.kennzeichenPfad.value_or(ZudadavizerProdukt::kennzeichenPfad());
    setzeHelferOrte(helfer);
    // A copy, so the lambda below does not depend on the pack object.
    const fs::path ablage = m_pakete.ablage.ordner;
    auto konfig = ZudadavizerProdukt::baueKonfig(
        verzeichnis, wirksam,
        [ablage](const std::string& id) { return ZudadavizerProdukt::paketOrdnerIn(ablage, id); },
        helfer, kennzeichen, systemweg);
    if (!konfig) {
        const std::string text = ZudadavizerProdukt::gedruckt(konfig.error());
        stoppeLauf(bild, mikrofon, true);
        log.error("Zudadavizer: Einstellungen aus dem Verzeichnis nicht lesbar: %{public}s", text);
        setzeLage(Lage::fehlerMit(text));
        return;
    }

    if (m_lauf) {
        // The corner is not part of the run key, so it has to be moved on the live picture here;
        // otherwise a running interpreter would keep the old corner until its next start.
        if (ZudadavizerBild* laufBild = m_lauf->bild();
            laufBild != nullptr && laufBild->ecke() != wahl.kennzeichenEcke) {
            laufBild->setzeEcke(wahl.kennzeichenEcke);
            log.notice("Zudadavizer: Kennzeichen %{public}s", rawValue(wahl.kennzeichenEcke));
        }
    }

    auto plan = std::make_shared<Plan>();
    plan->versionen = paketFassung(paare);
    // Levels go to the running interpreter at once, even if the restart or switch planned below
    // still has to wait.
    setzeLautstaerke(wahl);
    plan->schluessel = laufSchluessel(wirksam, verzeichnis.stand);

    for (const auto& richtung : Sprachpakete::richtungenVon(wahl))
        (richtung.hoeren ? plan->hoeren : plan->sprechen) = richtung.schluessel();
    // A direction that is off is written as "-", which keeps the two positions apart: hearing only
    // gives "en-de|-", speaking only gives "-|de-en".
    plan->richtungen = plan->hoeren.value_or("-") + "|" + plan->sprechen.value_or("-");
    // Must read the configuration before the next line moves it into the plan.
    plan->fehlt = ZudadavizerProdukt::fehlendeHelfer(*konfig);
    plan->konfig = std::move(konfig).value();
    plan->wahl = wahl;
    plan->bild = bild;
    plan->mikrofon = mikrofon;
    // Weak, so a waiting plan does not keep a stopped run alive. It is empty when nothing is
    // running.
    plan->fuer = m_lauf;

    if (m_lauf && m_laufSchluessel == plan->schluessel) {
        if (m_laufRichtungen == plan->richtungen) {
            // Key, directions and pack versions all match, so the running interpreter already fits
            // the settings.
            if (m_laufVersionen == plan->versionen) return;
            // Only pack versions changed: the run keeps going and is asked to replace its engines
            // with better candidates. The new text is remembered first, so the same install does
            // not trigger this again.
            m_laufVersionen = plan->versionen;
            const std::vector<std::string> namen = m_lauf->rueckeAuf();
            if (!namen.empty())
                log.notice("Zudadavizer: Sprachpakete da, rückt auf: %{public}s",
                           verbunden(namen, ", "));
            return;
        }
        plan->umstellen = true;
        fuehreAus(std::move(plan), verzoegerung != 0, verzoegerung);
        return;
    }
    // Only a running interpreter is worth debouncing; the first start comes at once.
    fuehreAus(std::move(plan), m_lauf != nullptr && verzoegerung != 0, verzoegerung);
}

void ZudadavizerSteuerung::fuehreAus(std::shared_ptr<const Plan> plan, bool verzoegert,
                                     double verzoegerung) {
    if (!verzoegert) {
        plan->umstellen ? stelleLaufUm(*plan) : starteLauf(*plan);
        return;
    }
    base::CancelToken abbruch;
    // Set before the coroutine starts. Tasks begin at once, and a wait that finished immediately
    // would clear this member; assigning it afterwards would leave a token behind for a step
    // already done.
    m_verzoegert = abbruch;
    warteUndFuehreAus(QPointer<ZudadavizerSteuerung>(this), m_dienste.warte, verzoegerung,
                      std::move(abbruch), std::move(plan));
}

// Static and fed with copies, because the controller can be destroyed during the wait. The wait
// function itself is also a parameter, so its captures live as long as the coroutine that may use
// them.
QCoro::Task<> ZudadavizerSteuerung::warteUndFuehreAus(QPointer<ZudadavizerSteuerung> selbst,
                                                      Warten warte, double sekunden,
                                                      base::CancelToken abbruch,
                                                      std::shared_ptr<const Plan> plan) {
    const bool abgelaufen = co_await warte(sekunden, abbruch);
    // The token is asked again because a cancel can arrive after the time ran out but before this
    // line. The controller is touched only after all three tests.
    if (!abgelaufen || abbruch.isCancelled() || selbst.isNull()) co_return;
    // Cleared before the step runs: onLauf may lead back into abgleichen, which should then find
    // no pending step.
    selbst->m_verzoegert.reset();
    plan->umstellen ? selbst->stelleLaufUm(*plan) : selbst->starteLauf(*plan);
}

// Without a run there is nothing to do, as starteLauf hands over a configuration that includes the
// levels. The raw decibel pair is compared, while the run receives the values after pegelRegel.
void ZudadavizerSteuerung::setzeLautstaerke(const UebersetzenWahl& wahl) {
    const std::pair<double, double> pegel{wahl.andereDB.db(), wahl.meineStimmeDB.db()};
    if (!m_lauf || m_laufLautstaerke == pegel) return;
    m_lauf->setzePegel(ZudadavizerProdukt::pegelRegel(pegel.first),
                       ZudadavizerProdukt::pegelRegel(pegel.second));
    m_laufLautstaerke = pegel;
}

void ZudadavizerSteuerung::stelleLaufUm(const Plan& plan) {
    // The wait may have outlasted the run. If it was stopped or replaced meanwhile, the plan's
    // directions belong to an interpreter that no longer exists, and the step is dropped.
    if (!m_lauf || plan.fuer.lock() != m_lauf) return;
    m_lauf->umstellen(plan.konfig, plan.mikrofon);
    m_laufRichtungen = plan.richtungen;
    m_laufWahl = plan.wahl;
    // Packs may have arrived together with the new directions. Taking them over here saves the
    // next abgleichen from finding a stale version text.
    if (m_laufVersionen != plan.versionen) {
        m_laufVersionen = plan.versionen;
        m_lauf->rueckeAuf();
    }
    setzeLage(Lage::laeuft(plan.hoeren, plan.sprechen, plan.fehlt));
    if (onLauf) onLauf();
}

// On failure m_lauf and its keys stay empty, so the next abgleichen tries again without delay
// instead of treating the settings as already applied.
void ZudadavizerSteuerung::starteLauf(const Plan& plan) {
    // The old run releases its picture and microphone targets before the new one takes them. The
    // stop is not reported, because onLauf is called once at the end for the whole change.
    stoppeLauf(plan.bild, plan.mikrofon, false);
    auto erstellt = m_dienste.lauf(plan.konfig, transkript, teilen);
    if (!erstellt) {
        log.error("Zudadavizer startet nicht: %{public}s", erstellt.error());
        setzeLage(Lage::fehlerMit(erstellt.error()));
    } else {
        std::shared_ptr<Lauf> lauf = std::move(erstellt).value();
        // Vocabulary and terms are handed over before the start, so the run has them from its
        // first moment.
        lauf->setzeVokabular(m_vokabular);
        lauf->aktualisiereBegriffe();
        lauf->starte(plan.bild, plan.mikrofon);
        m_lauf = lauf;
        // The second owner keeps the run after stoppeLauf, so its report can still be exported;
        // the next successful start replaces it.
        m_letzter = lauf;
        m_laufSchluessel = plan.schluessel;
        m_laufRichtungen = plan.richtungen;
        m_laufWahl = plan.wahl;
        m_laufVersionen = plan.versionen;
        // the configuration already carries these levels
        m_laufLautstaerke = {plan.wahl.andereDB.db(), plan.wahl.meineStimmeDB.db()};
        // Becomes true with the first successful start and stays so, since m_letzter then always
        // holds a run.
        if (!m_berichtMoeglich) {
            m_berichtMoeglich = true;
            Q_EMIT berichtMoeglichChanged();
        }
        if (!plan.fehlt.empty())
            log.notice("Zudadavizer: in dieser Version fehlt %{public}s; die Weiche nimmt den Ersatz",
                       verbunden(plan.fehlt, ", "));
        setzeLage(Lage::laeuft(plan.hoeren, plan.sprechen, plan.fehlt));
        // On a first start abgleichen asked with false, as no run existed yet; this call catches
        // up on the due check.
        if (namenslexikon != nullptr) namenslexikon->pruefeWennFaellig(true);
    }
    if (onLauf) onLauf();
}

// The keys are cleared before the test for a run, so they end up empty on either path. The melden
// flag lets a restart and the quit stop silently, while an obstacle informs the owner through
// onLauf.
void ZudadavizerSteuerung::stoppeLauf(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon,
                                      bool melden) {
    m_laufSchluessel.reset();
    m_laufRichtungen.reset();
    m_laufWahl.reset();
    m_laufVersionen.reset();
    if (!m_lauf) return;
    m_lauf->stoppe(bild, mikrofon);
    m_lauf.reset();
    if (melden && onLauf) onLauf();
}

void ZudadavizerSteuerung::beende(ZudadavizerBildZiel* bild, SprechAnschlussZiel* mikrofon) {
    pruefeThread("beende");
    if (m_verzoegert) {
        m_verzoegert->cancel();
        m_verzoegert.reset();
    }
    stoppeLauf(bild, mikrofon, false);
}

void ZudadavizerSteuerung::setzeVokabular(Vokabular vokabular) {
    pruefeThread("setzeVokabular");
    // Kept even without a run, because starteLauf passes it to each new one.
    m_vokabular = std::move(vokabular);
    if (!m_lauf) return;
    m_lauf->setzeVokabular(m_vokabular);
    m_lauf->aktualisiereBegriffe();
}

std::optional<std::pair<std::string, std::string>> ZudadavizerSteuerung::laufendesPaar() const {
    if (!m_lauf) return std::nullopt;
    // The remembered choice is preferred, as it follows every switch. The configuration's source
    // and target languages serve only if no choice is stored.
    if (m_laufWahl) return std::pair{m_laufWahl->fremd, m_laufWahl->ichSpreche};
    return std::pair{m_lauf->konfig().quelleSprache(), m_lauf->konfig().zielSprache()};
}

// ---- platform language data

std::vector<ZudadavizerSteuerung::AppleBedarf> ZudadavizerSteuerung::appleBedarf(
    const ZudadavizerEinstellungen& einstellungen) const {
    std::vector<AppleBedarf> bedarf;
    // A direction without a catalogue pair needs the system engines just as one whose packs
    // are missing.
    for (const auto& richtung : m_pakete.gewollteRichtungen(einstellungen.wahl)) {
        if (packsBereit(richtung)) continue;
        const auto stand = m_appleStand.find(richtung.schluessel());
        // An empty state means that no check has finished yet, which differs from a finished check
        // that found data missing.
        bedarf.push_back({richtung.quelle, richtung.ziel,
                          stand == m_appleStand.end() ? std::nullopt
                                                      : std::optional<Stand>(stand->second)});
    }
    return bedarf;
}

// Without erzwingen only directions lacking a stored result are checked. With it known results are
// renewed too, but a check already in flight is not started twice.
void ZudadavizerSteuerung::pruefeAppleSprachdaten(const ZudadavizerEinstellungen& einstellungen,
                                                  bool erzwingen) {
    pruefeThread("pruefeAppleSprachdaten");
    std::vector<std::array<std::string, 3>> auftraege;
    for (const AppleBedarf& eintrag : appleBedarf(einstellungen)) {
        // Has to match what GewollteRichtung::schluessel() returns, because the result is looked
        // up under that key later.
        const std::string schluessel = eintrag.quelle + "-" + eintrag.ziel;
        if (!erzwingen && m_appleStand.contains(schluessel)) continue;
        if (m_prueftApple.contains(schluessel)) continue;
        m_prueftApple.insert(schluessel);
        // Order matters to pruefeStapel: the key at 0, the source locale at 1, the target locale
        // at 2.
        auftraege.push_back(
            {schluessel, m_pakete.locale(eintrag.quelle), m_pakete.locale(eintrag.ziel)});
    }
    if (auftraege.empty()) return;
    pruefeStapel(QPointer<ZudadavizerSteuerung>(this), applePruefer, std::move(auftraege));
}

// Handles a batch as a whole: results are gathered in a local map and applied together, giving at
// most one appleStandChanged and one nachPruefung per batch.
QCoro::Task<> ZudadavizerSteuerung::pruefeStapel(
    QPointer<ZudadavizerSteuerung> selbst, Pruefer pruefer,
    std::vector<std::array<std::string, 3>> auftraege) {
    base::MainQueue haupt;
    // Tasks start at once, so every check runs before the first is awaited.
    std::vector<QCoro::Task<Stand>> laufend;
    laufend.reserve(auftraege.size());
    for (const auto& auftrag : auftraege) laufend.push_back(pruefer(auftrag[1], auftrag[2]));
    std::map<std::string, Stand> ergebnisse;
    for (std::size_t i = 0; i < laufend.size(); ++i)
        ergebnisse[auftraege[i][0]] = co_await std::move(laufend[i]);
    // A checker may finish on another thread; the results belong to the main thread.
    co_await SpaeterAufDemHauptthread(haupt);
    // Tested only after the return to the main thread, where the controller lives and is
    // destroyed.
    if (selbst.isNull()) co_return;
    bool geaendert = false;
    for (const auto& [schluessel, stand] : ergebnisse) {
        // The mark is removed whatever the result, and before nachPruefung, so that
        // meldeHindernisse may now log the direction if it is still blocked.
        selbst->m_prueftApple.erase(schluessel);
        log.notice("Zudadavizer: Apple-Sprachdaten %{public}s: %{public}s", schluessel,
                   AppleSprachdaten::name(stand));
        const auto alt = selbst->m_appleStand.find(schluessel);
        if (alt != selbst->m_appleStand.end() && alt->second == stand) continue;
        selbst->m_appleStand[schluessel] = stand;
        geaendert = true;
    }
    if (geaendert) Q_EMIT selbst->appleStandChanged();
    // Called even when no state changed: log messages held back during the check can only come out
    // on another abgleichen.
    if (selbst->nachPruefung) selbst->nachPruefung();
}

// Looks at the effective choice, so it reports directions that do run, on the system engines,
// although their catalogue pair is not fully installed. Blocked directions do not count.
bool ZudadavizerSteuerung::paketeFehlen(const ZudadavizerEinstellungen& einstellungen) const {
    const auto wirksam = wirksameEinstellungen(einstellungen);
    for (const auto& richtung : m_pakete.gewollteRichtungen(wirksam.wahl))
        if (richtung.paar && !m_pakete.istBereit(*richtung.paar)) return true;
    return false;
}

// Uses the full choice, unlike paketeFehlen, because a direction lacking only its voice is blocked
// and would be missing from the effective one. It finds those where the voice packs alone would be
// enough to run.
bool ZudadavizerSteuerung::stimmenFehlen(const ZudadavizerEinstellungen& einstellungen) const {
    for (const auto& richtung : m_pakete.gewollteRichtungen(einstellungen.wahl)) {
        if (!richtung.paar || packsBereit(richtung)) continue;
        if (systemBereit(richtung) && !stimmeDa(richtung)) return true;
    }
    return false;
}

// The three checks run one after another. The strings are taken by value because the coroutine
// goes on using them after the caller has returned.
QCoro::Task<ZudadavizerSteuerung::Stand> ZudadavizerSteuerung::standardPruefer(std::string quelle,
                                                                              std::string ziel) {
    const Stand erkennung = co_await AppleSprachdaten::erkennung(quelle);
    const Stand uebersetzung = co_await AppleSprachdaten::uebersetzung(quelle, ziel);
    // Here the system voice speaks wherever no helper voice is installed, so it is checked too.
    const Stand stimme = co_await AppleSprachdaten::stimme(ziel);
    const Stand gesamt = AppleSprachdaten::gesamt({erkennung, uebersetzung, stimme});
    // The combined state hides which part fell short, so the three are logged separately.
    if (gesamt != Stand::bereit)
        log.notice("Zudadavizer: Systemdienste %{public}s→%{public}s: Erkennung %{public}s, "
                   "Übersetzung %{public}s, Stimme %{public}s",
                   quelle, ziel, AppleSprachdaten::name(erkennung),
                   AppleSprachdaten::name(uebersetzung), AppleSprachdaten::name(stimme));
    co_return gesamt;
}

// ---- report

std::string ZudadavizerSteuerung::berichtName(const std::string& paar, double wallTime) {
    // Drops the fraction of a second; the name only goes down to the minute.
    const std::time_t sekunden = static_cast<std::time_t>(wallTime);
    std::tm ortszeit{};
    localtime_r(&sekunden, &ortszeit);
    // A four-digit year gives 15 characters plus the terminator, well within the buffer.
    char zeit[32] = {};
    std::strftime(zeit, sizeof zeit, "%Y-%m-%d_%H%M", &ortszeit);
    return "Tessora-Zudadavizer-Bericht-" + paar + "-" + zeit + ".json";
}

// After the dialog the code uses only local copies and no member, so the export can finish even if
// the controller is destroyed while the dialog is open.
QCoro::Task<> ZudadavizerSteuerung::exportiereBericht() {
    pruefeThread("exportiereBericht");
    // Held for the whole export: the run may stop while the dialog is open.
    const std::shared_ptr<Lauf> lauf = m_lauf ? m_lauf : m_letzter;
    const std::shared_ptr<BerichtDialog> dialog = m_dienste.dialog;
    if (!lauf || !dialog) co_return;
    BerichtDialog::Wahl wahl;
    wahl.vorschlag = berichtName(lauf->konfig().paar, m_dienste.uhr->wallTime());
    wahl.nachricht = QCoreApplication::translate(
                         "ZudadavizerSteuerung",
                         "Der Bericht enthält nur Zeiten und Zahlen, keine Texte. Er bleibt auf "
                         "deinem Rechner, bis du ihn selbst schickst.")
                         .toStdString();
    const std::optional<fs::path> datei = co_await dialog->waehleDatei(std::move(wahl));
    if (!datei || datei->empty()) co_return;

    // Requested only once a file is chosen, so giving up the dialog builds no report.
    const auto json = lauf->berichtJson();
    // Holds the first failure: if the report cannot be made, nothing is written. Both kinds of
    // failure end in the same dialog message.
    std::optional<std::string> fehler;
    if (!json) {
        fehler = json.error();
    } else if (auto geschrieben = base::writeFileAtomically(*datei, std::string_view(*json));
               !geschrieben) {
        fehler = base::describe(geschrieben.error());
    }
    if (fehler) {
        dialog->zeigeFehler(
            QCoreApplication::translate("ZudadavizerSteuerung", "Bericht nicht gespeichert")
                .toStdString(),
            *fehler);
        co_return;
    }
    // Only the file name is noted in the run's log, not the folder, and only after the write
    // succeeded.
    lauf->protokolliere("Bericht geschrieben: " + datei->filename().string());
}

bool ZudadavizerSteuerung::oeffneDatenschutzEinstellungen() {
    log.notice("Zudadavizer: keine Datenschutz-Einstellungen für Audioaufnahme auf diesem System");
    return false;
}

}  // namespace tessora
