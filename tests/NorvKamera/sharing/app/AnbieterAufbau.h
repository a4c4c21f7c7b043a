#pragma once
// A sharing host over a scripted relay socket on a ManualScheduler, with session requests
// answered by fake-http, and listeners whose side of the key exchange the test plays: the host's
// tests and its half of the random frame test build on it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmpfaengerAufbau.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenKrypto.h"
#include "NorvKamera/sharing/TeilenNachricht.h"
#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "base/Crypto.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/ManualScheduler.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::test {

// HTTP completions arrive on the client's thread; they wait here until the test hands them to
// the manual queue on its own thread.
class Postfach final : public base::Executor {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(m_sperre);
            m_aufgaben.push_back(std::move(task));
        }
        m_wach.notify_all();
    }
    bool isCurrent() const override { return false; }
    const std::string& label() const override { return m_label; }

    // Waits for at least one completion (failing the test after a generous bound, so a broken
    // build hangs no one), then runs them here.
    bool abholen() {
        std::deque<std::function<void()>> aufgaben;
        {
            std::unique_lock lock(m_sperre);
            if (!m_wach.wait_for(lock, std::chrono::seconds(20), [this] { return !m_aufgaben.empty(); })) {
                return false;
            }
            aufgaben.swap(m_aufgaben);
        }
        for (auto& a : aufgaben) a();
        return true;
    }

private:
    std::mutex m_sperre;
    std::condition_variable m_wach;
    std::deque<std::function<void()>> m_aufgaben;
    std::string m_label = "postfach";
};

inline fakehttp::FakeResponse sitzungJson(const std::string& raum, long long ablauf,
                                          const std::string& token = "tok-anbieter-geheim") {
    return {.status = 200,
            .headers = {{"Content-Type", "application/json"}},
            .body = "{\"raum\":\"" + raum + "\",\"token\":\"" + token + "\",\"ablauf_s\":" +
                    std::to_string(ablauf) + "}"};
}

inline fakehttp::FakeResponse status(int s) { return {.status = s, .body = "{}"}; }

// The listener's side of one exchange, as the test plays it.
struct Gegenueber {
    std::uint8_t nr = 0;
    TeilenKrypto::Lauf lauf;
    std::optional<TeilenKanal> kanal;
    std::optional<base::Bytes> kennung;
    std::optional<base::SecretBytes> geheimnis;

    // pake1 with the code's password, or with a re-entry token and secret.
    base::Bytes pake1(const base::SecretBytes& prs, const std::string& ciText,
                      std::optional<base::Bytes> mitKennung = std::nullopt) {
        lauf.prs = prs;
        lauf.ci = TeilenKrypto::kanalKennung(ciText);
        lauf.sid = base::randomBytes(16);
        lauf.y = TeilenKrypto::zufall32();
        lauf.g = TeilenKrypto::generator(lauf.prs, lauf.ci, lauf.sid);
        TeilenProtokoll::Pake1 p;
        p.sid = lauf.sid;
        p.ya = *TeilenKrypto::skalarMal(lauf.y, lauf.g);
        if (mitKennung) {
            p.ada.push_back(0x01);
            p.ada.insert(p.ada.end(), mitKennung->begin(), mitKennung->end());
        }
        m_ya = p.ya;
        m_ada = p.ada;
        return p.encode();
    }
    // The host's pake2 keys the channel.
    bool pake2(base::ByteView rahmen) {
        const auto p = TeilenProtokoll::pake2Lesen(rahmen);
        if (!p) return false;
        const auto k = TeilenKrypto::skalarMal(lauf.y, p->yb);
        if (!k) return false;
        const auto isk =
            TeilenKrypto::isk(lauf.sid, *k, TeilenKrypto::transkript(m_ya, m_ada, p->yb, p->adb));
        kanal = TeilenKanal::fuerMithoerer(isk, lauf.sid);
        return true;
    }
    base::Bytes versiegelt(const std::vector<TeilenNachricht>& n) {
        return *kanal->seal(*TeilenNachricht::klartext(n));
    }
    // What one host frame holds; empty when it does not open.
    std::vector<TeilenNachricht> lies(base::ByteView rahmen) {
        if (!kanal) return {};
        auto klartext = kanal->open(rahmen);
        if (!klartext) return {};
        auto liste = TeilenNachricht::liste(*klartext);
        if (!liste) return {};
        for (const auto& n : *liste) {
            if (const auto* w = n.als<TeilenNachricht::Wiederkehr>()) {
                kennung = base::Bytes(w->kennung.view().begin(), w->kennung.view().end());
                geheimnis = w->geheimnis;
            }
        }
        return *liste;
    }

private:
    base::Bytes m_ya;
    base::Bytes m_ada;
};

struct AnbieterAufbau {
    base::ManualClock uhr;
    base::ManualScheduler queue{uhr, "anbieter-test"};
    Postfach postfach;
    std::unique_ptr<fakehttp::FakeHttpServer> dienst;
    std::vector<std::shared_ptr<SkriptSocketZustand>> sockets;
    std::vector<TeilenAnbieter::Stand> staende;
    std::shared_ptr<TeilenAnbieter> a;
    // How far each socket's sent frames and texts have been read.
    std::size_t gelesenDaten = 0;
    std::size_t gelesenTexte = 0;

    AnbieterAufbau() {
        auto gestartet = fakehttp::FakeHttpServer::start();
        if (!gestartet) throw std::runtime_error("fake-http startet nicht");
        dienst = std::move(*gestartet);
        TeilenAnbieter::Umgebung u;
        u.basis = [this] { return dienst->url("/tessora/teilen"); };
        u.http = std::make_shared<base::HttpClient>();
        u.uhr = &uhr;
        u.queue = &queue;
        u.httpZiel = &postfach;
        u.fabrik = [this](base::Scheduler&, RelaisSocket::Ereignisse e) {
            auto z = std::make_shared<SkriptSocketZustand>();
            z->e = std::move(e);
            sockets.push_back(z);
            gelesenDaten = 0;
            gelesenTexte = 0;
            return std::make_unique<SkriptSocket>(z);
        };
        a = std::make_shared<TeilenAnbieter>(std::move(u));
        a->setzeOnStand([this](const TeilenAnbieter::Stand& s) { staende.push_back(s); });
        queue.pump();
    }
    ~AnbieterAufbau() {
        a.reset();
        queue.pump();
    }

    const TeilenAnbieter::Stand& stand() const { return a->stand(); }
    TeilenAnbieter::Phase phase() const { return a->stand().phase; }
    SkriptSocketZustand& socket() { return *sockets.back(); }

    // Runs the queue, then waits for and delivers each HTTP answer the host awaits. Throws when
    // none comes (the test then fails; benchmarks link no test framework).
    void antwortAbwarten() {
        queue.pump();
        if (!postfach.abholen()) throw std::runtime_error("keine HTTP-Antwort");
        queue.pump();
    }
    void starte(const std::string& name = "Anna") {
        a->starte(TeilenAnmeldung{"GERAET-1"}, name);
        queue.pump();
    }
    // Session granted with `raum`, relay connected.
    void teile(const std::string& raum = "482", long long ablauf = 600) {
        dienst->queueResponse("POST", "/tessora/teilen/sitzung", sitzungJson(raum, ablauf));
        starte();
        antwortAbwarten();
        oeffne();
    }
    // Enough ticks of the send clock to fill its budget and send what waits.
    void taktSchlagen() { queue.advance(1.0); }
    void oeffne() {
        socket().e.geoeffnet();
        queue.pump();
    }
    void steuer(const std::string& json) {
        socket().e.text(json);
        queue.pump();
    }
    void rahmen(std::uint8_t nr, base::ByteView r) {
        base::Bytes d{nr};
        d.insert(d.end(), r.begin(), r.end());
        socket().e.daten(std::move(d));
        queue.pump();
    }
    void neu(std::uint8_t nr, std::optional<std::string> raum = std::nullopt) {
        steuer("{\"nr\":" + std::to_string(nr) + (raum ? ",\"raum\":\"" + *raum + "\"" : "") +
               ",\"typ\":\"neu\"}");
    }

    // Control texts the host sent since the last call.
    std::vector<std::string> neueTexte() {
        std::vector<std::string> t(socket().texte.begin() + gelesenTexte, socket().texte.end());
        gelesenTexte = socket().texte.size();
        return t;
    }
    // Binary messages the host sent since the last call.
    std::vector<base::Bytes> neueDaten() {
        std::vector<base::Bytes> d(socket().daten.begin() + gelesenDaten, socket().daten.end());
        gelesenDaten = socket().daten.size();
        return d;
    }
    // The messages the host sent to `g` since the last call, in order.
    std::vector<TeilenNachricht> fuer(Gegenueber& g) {
        std::vector<TeilenNachricht> alle;
        for (const auto& d : neueDaten()) {
            if (d.size() < 2 || d[0] != g.nr || d[1] != 0x03) continue;
            auto n = g.lies(base::ByteView(d).subspan(1));
            alle.insert(alle.end(), n.begin(), n.end());
        }
        return alle;
    }

    // The host's answer to a pake1: the last binary message for `nr`, without the number.
    std::optional<base::Bytes> pake2An(std::uint8_t nr) {
        std::optional<base::Bytes> r;
        for (const auto& d : neueDaten()) {
            if (d.size() > 1 && d[0] == nr && d[1] == 0x02) r = base::Bytes(d.begin() + 1, d.end());
        }
        return r;
    }

    // A listener that joins with the published code (or `mitCode`) and confirms.
    Gegenueber verbinde(std::uint8_t nr, std::optional<TeilenCode> mitCode = std::nullopt,
                        bool bereit = true) {
        Gegenueber g;
        g.nr = nr;
        const TeilenCode c = mitCode ? *mitCode : stand().code.value_or(TeilenCode{"000", "000"});
        neu(nr, c.raum);
        rahmen(nr, g.pake1(c.passwort(), c.raum));
        const auto p2 = pake2An(nr);
        if (!p2 || !g.pake2(*p2)) return g;
        rahmen(nr, g.versiegelt({bereit ? TeilenNachricht(TeilenNachricht::Bereit{})
                                        : TeilenNachricht(TeilenNachricht::Ping{1, 2})}));
        return g;
    }
    // A listener that comes back with its token and secret.
    void wiederkehr(Gegenueber& g, std::uint8_t nr, std::optional<std::string> raum = std::nullopt) {
        g.nr = nr;
        g.kanal.reset();
        neu(nr, raum);
        rahmen(nr, g.pake1(*g.geheimnis, std::string(TeilenKrypto::wiederkehrText), g.kennung));
        const auto p2 = pake2An(nr);
        if (!p2 || !g.pake2(*p2)) return;
        rahmen(nr, g.versiegelt({TeilenNachricht::Bereit{}}));
    }
};

}  // namespace tessora::test
