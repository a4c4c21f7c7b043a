// roh: a bare listener socket on a room: sends the given binary frames once it is open and prints
// what comes back ("daten <hex>", "text <json>", "geschlossen <code>", "zu"), ending 1 s after
// the last event or when the relay closes.

#include <QCoreApplication>
#include <QTimer>

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Befehle.h"
#include "NorvKamera/sharing/QtRelaisSocket.h"
#include "NorvKamera/sharing/TeilenCode.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"

namespace teilenprobe {
namespace {

// Two digits make one byte, so "0aff" gives 0a and ff; empty or odd-length text is refused.
std::optional<tessora::base::Bytes> hexLesen(const std::string& hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    tessora::base::Bytes b;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned wert = 0;
        const auto [ende, fehler] = std::from_chars(hex.data() + i, hex.data() + i + 2, wert, 16);
        // from_chars accepts "1g" by stopping after the 1, so the end position has to be checked
        // as well.
        if (fehler != std::errc{} || ende != hex.data() + i + 2) return std::nullopt;
        b.push_back(static_cast<std::uint8_t>(wert));
    }
    return b;
}

std::string alsHex(tessora::base::ByteView b) {
    std::string t;
    // Two digits and the terminating zero.
    char z[3];
    for (const auto x : b) {
        std::snprintf(z, sizeof z, "%02x", x);
        t += z;
    }
    return t;
}

}  // namespace

int roh(const tessora::tools::Arguments& arguments) {
    // Every value after --hex is one frame.
    tessora::tools::Arguments rest;
    std::vector<tessora::base::Bytes> rahmen;
    // Splits the frames from the options that readOptions is to see: "--hex 01 02 --raum 123"
    // yields two frames and leaves "--raum 123".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--hex") {
            rest.push_back(arguments[i]);
            continue;
        }
        for (++i; i < arguments.size() && !arguments[i].starts_with("--"); ++i) {
            const auto b = hexLesen(arguments[i]);
            if (!b) return tessora::tools::badArguments("--hex erwartet Rahmen in Hex");
            rahmen.push_back(*b);
        }
        // The inner loop stopped on the next option or past the end; stepping back lets the outer
        // increment land there instead of skipping it.
        --i;
    }
    std::map<std::string, std::string> o{{"--basis", ""}, {"--raum", ""}};
    if (int rc = tessora::tools::readOptions("roh", rest, o, {"--basis", "--raum"})) return rc;
    if (!tessora::TeilenCode::dreiZiffern(o["--raum"])) return tessora::tools::badArguments("--raum: drei Ziffern");
    if (rahmen.empty()) return tessora::tools::badArguments("--hex: mindestens ein Rahmen");

    // The listener's own address of the room.
    const auto gefunden = tessora::TeilenEmpfaenger::hoerAdresse(o["--basis"], o["--raum"]);
    if (!gefunden) return tessora::tools::badArguments("--basis ist keine Adresse");
    const std::string adresse = *gefunden;

    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so they
    // are locals declared before it.
    int argc = 1;
    char name[] = "teilen-probe";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    tessora::base::MainQueue queue;
    tessora::base::SystemClock uhr;
    auto v = tessora::TeilenVerbindung::erzeuge(
        queue, uhr, false, [adresse] { return std::optional<std::string>(adresse); },
        tessora::QtRelaisSocket::fabrik());
    v->endgueltig = {4429, 1009};
    QTimer ruhe;
    ruhe.setSingleShot(true);
    QObject::connect(&ruhe, &QTimer::timeout, &app, [] { QCoreApplication::quit(); });
    // Each start restarts the running second, so only a full second without an event ends the
    // loop; the timer does not run before the first one.
    auto gesehen = [&] { ruhe.start(1000); };
    // The callbacks refer to this function's locals, which outlive the event loop they are called
    // from.
    v->onVerbunden = [&](bool) {
        std::printf("offen\n");
        for (const auto& r : rahmen) v->sendeDaten(r);
        std::fflush(stdout);
        gesehen();
    };
    v->onEmpfang = [&](const tessora::TeilenVerbindung::Empfang& e) {
        if (const auto* t = std::get_if<tessora::TeilenVerbindung::Text>(&e)) {
            std::printf("text %s\n", t->text.c_str());
        } else {
            std::printf("daten %s\n", alsHex(std::get<tessora::TeilenVerbindung::Daten>(e).bytes).c_str());
        }
        std::fflush(stdout);
        gesehen();
    };
    v->onGeschlossen = [&](int code) {
        std::printf("geschlossen %d\n", code);
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    // A break does not quit here: onAufgegeben or the quiet second does.
    v->onAbriss = [&](std::optional<tessora::RelaisSocket::Fehler> f) {
        std::printf("abriss %s\n", f ? tessora::describe(*f).c_str() : "nil");
        std::fflush(stdout);
        gesehen();
    };
    // Without reconnecting, the relay closing the socket ends the connection: the usual end here.
    v->onAufgegeben = [&] {
        std::printf("zu\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    // Called once the callbacks are in place, so that no event is missed.
    v->verbinden();
    app.exec();
    // After a quiet second the socket may still be open. The result is 0 however the connection
    // ended.
    v->schliessen();
    return 0;
}

}  // namespace teilenprobe
