/*
 * Runs a listener through whole sessions without a network or real time, the test taking the part
 * of both relay and host. Each socket the listener asks for becomes a shared record in `sockets`;
 * the helpers fire that record's events and then pump the scheduler, so the work that is due has
 * run when they return. The calls build on each other: `starte` brings the socket, `oeffne` opens
 * it, and `pake2Fuer` answers the pake1 found there and sets `anbieterKanal`. Sealing and reading
 * messages need that channel, so `sende` and `gesendet` come after the exchange.
 */
#pragma once
// A listener over scripted relay sockets, on a ManualScheduler, with the host's side of the key
// exchange and channel played by the test: the listener's tests and its half of the random
// frame test build on it.

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/sharing/OpusKodierer.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"
#include "NorvKamera/sharing/TeilenKrypto.h"
#include "NorvKamera/sharing/TeilenNachricht.h"
#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "NorvKamera/sharing/TeilenTonZiel.h"
#include "NorvKamera/sharing/TonRing.h"
#include "base/HostClock.h"
#include "base/ManualScheduler.h"

namespace tessora::test {

// One scripted socket: what the listener sent, and its events for the test to fire.
struct SkriptSocketZustand {
    std::string url;
    RelaisSocket::Ereignisse e;
    std::vector<std::string> texte;
    std::vector<base::Bytes> daten;
    // Stays -1 until `schliessen` is called, then holds the close code of the last call.
    int geschlossen = -1;
    bool abgebrochen = false;
};

// The listener owns the socket object while its state is shared with the test, so the record can
// still be read after the listener has let the socket go.
class SkriptSocket final : public RelaisSocket {
public:
    explicit SkriptSocket(std::shared_ptr<SkriptSocketZustand> z) : m_z(std::move(z)) {}
    void oeffnen(const std::string& url) override { m_z->url = url; }
    void sendeText(const std::string& t) override { m_z->texte.push_back(t); }
    // The completion callback is dropped without being called, so here the listener is not told
    // that a frame has left.
    void sendeDaten(const base::Bytes& d, std::function<void(bool)>) override {
        m_z->daten.push_back(d);
    }
    void schliessen(int code) override { m_z->geschlossen = code; }
    void abbrechen() override { m_z->abgebrochen = true; }

private:
    std::shared_ptr<SkriptSocketZustand> m_z;
};

// The listener's sound target: a plain ring and the look-ahead it was given.
struct RingZiel final : TeilenTonZiel {
    TonRing r{1 << 22};
    std::vector<double> vorab;
    TonRing& ring() override { return r; }
    void setzeVorab(double hostZeit) override { vorab.push_back(hostZeit); }
};

struct EmpfaengerAufbau {
    // Declared before `queue`, which is built over it, and therefore destroyed after it.
    base::ManualClock uhr;
    std::shared_ptr<base::ManualScheduler> queue =
        std::make_shared<base::ManualScheduler>(uhr, "mithoeren-test");
    std::shared_ptr<RingZiel> ziel = std::make_shared<RingZiel>();
    // Oldest first, and entries stay after a reconnect, so the size tells how many sockets the
    // listener has opened.
    std::vector<std::shared_ptr<SkriptSocketZustand>> sockets;
    std::vector<TeilenEmpfaenger::Stand> staende;
    // Keeps only the sizes of each token handed out: a 16-byte identifier with a 32-byte secret
    // reads "16/32".
    std::vector<std::string> wiederkehr;
    std::shared_ptr<TeilenEmpfaenger> m;
    TeilenCode code{"482", "913"};
    std::string basis = "http://127.0.0.1:9/tessora/teilen";

    // The host's side of the current exchange.
    std::optional<TeilenKanal> anbieterKanal;
    // A returning listener is keyed with `geheimnis` in `pake2Fuer`, so a token given to it must
    // carry this same secret or the two sides' keys differ.
    base::SecretBytes kennung{base::Bytes(16, 0x4b)};
    base::SecretBytes geheimnis{base::Bytes(32, 0x47)};

    EmpfaengerAufbau() {
        TeilenEmpfaenger::Dienste d;
        // Read on each call, so a test can change `basis` after the listener is built.
        d.basis = [this] { return basis; };
        d.ziel = ziel;
        d.queue = queue;
        // The empty first argument makes a pointer that owns nothing: it refers to `uhr` without
        // ever deleting it, so the fixture has to outlive the users of the clock.
        d.clock = std::shared_ptr<const base::Clock>(std::shared_ptr<void>(), &uhr);
        d.fabrik = [this](base::Scheduler&, RelaisSocket::Ereignisse e) {
            auto z = std::make_shared<SkriptSocketZustand>();
            z->e = std::move(e);
            sockets.push_back(z);
            return std::make_unique<SkriptSocket>(z);
        };
        m = TeilenEmpfaenger::erzeuge(std::move(d));
        m->onStand = [this](const TeilenEmpfaenger::Stand& s) { staende.push_back(s); };
        m->onWiederkehr = [this](const base::SecretBytes& k, const base::SecretBytes& g) {
            wiederkehr.push_back(std::to_string(k.size()) + "/" + std::to_string(g.size()));
        };
    }
    // The listener goes first and the queue is pumped afterwards, so work posted by its teardown
    // still finds the clock, records and lists its callbacks write to.
    ~EmpfaengerAufbau() {
        m.reset();
        queue->pump();
    }

    // The newest socket. There must be one, so call `starte` first.
    SkriptSocketZustand& socket() { return *sockets.back(); }
    const TeilenEmpfaenger::Stand& stand() const { return m->stand(); }
    TeilenEmpfaenger::Stand::Phase phase() const { return m->stand().phase; }

    void starte() {
        m->start(code);
        queue->pump();
    }
    void oeffne() {
        socket().e.geoeffnet();
        queue->pump();
    }
    void daten(base::Bytes b) {
        socket().e.daten(std::move(b));
        queue->pump();
    }
    void text(const std::string& t) {
        socket().e.text(t);
        queue->pump();
    }

    // The host's answer to the listener's last pake1, with `passwort` (the code's when empty);
    // the channel it keys becomes the host's.
    base::Bytes pake2Fuer(std::optional<base::SecretBytes> passwort = std::nullopt,
                          std::optional<std::string> ci = std::nullopt) {
        // Answers the last binary frame, which must exist. If it is not a pake1, the result is
        // empty and the earlier channel stays in place.
        const auto pake1 = TeilenProtokoll::Pake1::decode(socket().daten.back());
        if (!pake1) return {};
        base::SecretBytes prs = passwort ? *passwort : code.passwort();
        const auto kennungIn = pake1->wiederkehrKennung();
        const base::Bytes ciBytes = TeilenKrypto::kanalKennung(
            ci ? *ci : (kennungIn ? std::string(TeilenKrypto::wiederkehrText) : code.raum));
        // Overrides even a given `passwort`: that argument only matters in an exchange by code.
        if (kennungIn) prs = geheimnis;
        // The password enters only through this point. A wrong one still gives a well-formed
        // answer, and the mismatch shows only when a frame fails to open.
        const base::Bytes g = TeilenKrypto::generator(prs, ciBytes, pake1->sid);
        const base::SecretBytes yb = TeilenKrypto::zufall32();
        const base::Bytes ybPunkt = *TeilenKrypto::skalarMal(yb, g);
        const base::Bytes k = *TeilenKrypto::skalarMal(yb, pake1->ya);
        // The transcript puts the listener's share and data before the host's share with empty
        // data; another order would give another key.
        const base::SecretBytes isk = TeilenKrypto::isk(
            pake1->sid, k, TeilenKrypto::transkript(pake1->ya, pake1->ada, ybPunkt, {}));
        anbieterKanal = TeilenKanal::fuerAnbieter(isk, pake1->sid);
        base::Bytes rahmen{0x02, 0x01};
        rahmen.insert(rahmen.end(), ybPunkt.begin(), ybPunkt.end());
        return rahmen;
    }
    // Connect, exchange keys and, unless told otherwise, the host's hallo.
    void verbinde(bool mitHallo = true) {
        starte();
        oeffne();
        // Has to follow `oeffne`, because the answer is computed from the pake1 the listener has
        // sent by then.
        daten(pake2Fuer());
        if (mitHallo) {
            sende({TeilenNachricht::Hallo{.name = "Anna", .quelle = "de", .ziel = "en"}});
        }
    }
    base::Bytes versiegelt(const std::vector<TeilenNachricht>& n) {
        return *anbieterKanal->seal(*TeilenNachricht::klartext(n));
    }
    void sende(const std::vector<TeilenNachricht>& n) { daten(versiegelt(n)); }

    // What the listener sent in its encrypted frames on the current socket.
    std::vector<TeilenNachricht> gesendet() {
        std::vector<TeilenNachricht> alle;
        for (const base::Bytes& d : socket().daten) {
            if (d.empty() || d[0] != 0x03 || !anbieterKanal) continue;
            auto klartext = anbieterKanal->open(d);
            // A frame that does not open under the current channel is skipped silently, so a
            // message absent from the result can also mean differing keys.
            if (!klartext) continue;
            auto liste = TeilenNachricht::liste(*klartext);
            if (liste) alle.insert(alle.end(), liste->begin(), liste->end());
        }
        return alle;
    }
};

// One piece's ton messages: a sine of `hz` at amplitude 0.5, `sekunden` long, in one message.
inline TeilenNachricht::Ton tonStueck(std::uint32_t satz, std::uint16_t stueck, double sekunden,
                                      double hz = 1000) {
    // 0.1 s gives 4800 samples; a fraction of a sample is cut off. At 1000 Hz one period is 48
    // samples.
    const auto n = static_cast<std::size_t>(sekunden * 48000);
    std::vector<float> proben(n);
    for (std::size_t i = 0; i < n; ++i) {
        proben[i] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * hz * i / 48000.0));
    }
    auto kodierer = OpusKodierer::erzeuge();
    return TeilenNachricht::Ton{.satz = satz,
                                .stueck = stueck,
                                .teil = 0,
                                .teile = 1,
                                .proben = static_cast<std::uint32_t>(n),
                                .pakete = kodierer->kodiere(proben)};
}

}  // namespace tessora::test
