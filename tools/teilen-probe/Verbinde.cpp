// verbinde: one relay connection with its callbacks and counters on stdout, until it ends.

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "Befehle.h"
#include "NorvKamera/sharing/QtRelaisSocket.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"

namespace teilenprobe {

// Once running, it quits only through onAufgegeben or onGeschlossen; a break is printed and the
// loop goes on, since this connection may reconnect.
int verbinde(const tessora::tools::Arguments& arguments) {
    std::map<std::string, std::string> o{{"--adresse", ""}, {"--endgueltig", ""}, {"--ca", ""}};
    if (int rc = tessora::tools::readOptions("verbinde", arguments, o, {"--adresse"})) return rc;
    std::set<int> endgueltig;
    std::stringstream liste(o["--endgueltig"]);
    // An empty option yields no part and so an empty set; "4429,1009" yields two codes, and a code
    // given twice counts once.
    for (std::string teil; std::getline(liste, teil, ',');) {
        const auto code = tessora::tools::readNumber<int>(teil);
        if (!code) return tessora::tools::badArguments("--endgueltig ist eine Liste ganzer Zahlen");
        endgueltig.insert(*code);
    }
    int argc = 1;
    char name[] = "teilen-probe";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    tessora::base::MainQueue queue;
    tessora::base::SystemClock uhr;
    const std::string adresse = o["--adresse"];
    auto v = tessora::TeilenVerbindung::erzeuge(
        queue, uhr, true, [adresse] { return std::optional<std::string>(adresse); },
        tessora::QtRelaisSocket::fabrik({o["--ca"]}));
    v->endgueltig = endgueltig;
    // Also flushes the event line printed just before it, which is why the callbacks that end with
    // it do not flush themselves.
    auto zaehler = [&] {
        std::printf("zaehler bytes=%lld rahmen=%lld zuGross=%lld\n", static_cast<long long>(v->bytesGesendet()),
                    static_cast<long long>(v->rahmenGesendet()), static_cast<long long>(v->verworfen().zuGross));
        std::fflush(stdout);
    };
    // The flag is printed so that a reconnect can be told from the first connection.
    v->onVerbunden = [&](bool erstes) {
        std::printf("verbunden erstes=%d\n", erstes ? 1 : 0);
        std::fflush(stdout);
    };
    v->onEmpfang = [&](const tessora::TeilenVerbindung::Empfang& e) {
        if (const auto* t = std::get_if<tessora::TeilenVerbindung::Text>(&e)) {
            std::printf("text %s\n", t->text.c_str());
        } else {
            // Only the size is shown, where roh prints the bytes.
            std::printf("daten %zu\n", std::get<tessora::TeilenVerbindung::Daten>(e).bytes.size());
        }
        std::fflush(stdout);
    };
    v->onAbriss = [&](std::optional<tessora::RelaisSocket::Fehler> f) {
        std::printf("abriss %s\n", f ? tessora::describe(*f).c_str() : "nil");
        zaehler();
    };
    v->onAufgegeben = [&] {
        std::printf("aufgegeben\n");
        zaehler();
        app.quit();
    };
    v->onGeschlossen = [&](int code) {
        std::printf("geschlossen %d\n", code);
        zaehler();
        app.quit();
    };
    // Posted once the callbacks are set, so connecting starts from the queue; the lambda holds its
    // own copy of v.
    queue.post([v] { v->verbinden(); });
    // quit() makes exec() return 0, so the end of the connection gives exit code 0 whichever of
    // the two callbacks it came through.
    return app.exec() == 0 ? 0 : 1;
}

}  // namespace teilenprobe
