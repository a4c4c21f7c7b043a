// A stand-in helper that plays a script of steps given as one JSON array argument, so tests can
// drive the application's side of the line protocol without models. Steps advance on input,
// never on time. It opens nothing itself: tests check its descriptors.
//
//   {"aus": {...}}          write the object as a protocol line on stdout
//   {"roh": "text"}         write the text as it stands plus LF ({"lf": false} leaves the LF off)
//   {"hex": "ff0a"}         write these bytes as they stand
//   {"err": "text"}         write a line on stderr
//   {"pid": true}           write {"typ":"pid","pid":<own pid>}
//   {"warte": "typ"}        read input lines until one has this typ (end of input: exit 4)
//   {"antworte": {...}}     write the object with the "id" of the last line waited for
//   {"ton": {"samples": n, "hz": r}}   answer with a "ton" carrying n samples of a 440 Hz sine
//   {"echo": true}          answer every input line with {"typ":"echo","id":…} until input ends
//   {"lies": n}             read n bytes, then write {"typ":"gelesen","bytes":n}
//   {"schlafe": true}       stop reading and wait for a signal
//   {"ende": code}          exit with this code
// After the last step it reads its input to the end and exits 0.

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "helper-line/HelperLine.h"

namespace {

using nlohmann::json;
namespace hl = tessora::helperline;

// Reads fd 0 itself, so no byte is buffered beyond what a step asked for.
class Eingabe {
public:
    std::optional<std::string> zeile() {
        std::string text;
        char c;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return text.empty() ? std::nullopt : std::optional(text);
            if (c == '\n') return text;
            text += c;
        }
    }

    bool bytes(std::int64_t anzahl) {
        char puffer[4096];
        while (anzahl > 0) {
            const auto stueck = static_cast<std::size_t>(std::min<std::int64_t>(anzahl, 4096));
            const ssize_t n = ::read(STDIN_FILENO, puffer, stueck);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            anzahl -= n;
        }
        return true;
    }
};

void zeile(const json& objekt) { hl::schreibeZeile(objekt); }

json mitId(json objekt, const json& letzte) {
    if (letzte.is_object() && letzte.contains("id")) objekt["id"] = letzte["id"];
    return objekt;
}

std::string sinus(std::int64_t anzahl, double hz) {
    std::string bytes(static_cast<std::size_t>(anzahl) * 4, '\0');
    for (std::int64_t i = 0; i < anzahl; ++i) {
        const float wert = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / hz));
        std::memcpy(bytes.data() + 4 * i, &wert, 4);
    }
    return tessora::base::encodeBase64(tessora::base::asBytes(bytes));
}

json leseJson(const std::string& text) {
    return json::parse(text, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
    hl::richteAusgabeEin();
    if (argc != 2) {
        hl::meldeDiagnose("fake-helfer", "erwartet ein Skript (JSON-Liste) als Argument");
        return 2;
    }
    const json skript = json::parse(argv[1], nullptr, false);
    if (!skript.is_array()) {
        hl::meldeDiagnose("fake-helfer", "Skript ist keine JSON-Liste");
        return 2;
    }
    Eingabe eingabe;
    json letzte;
    for (const json& schritt : skript) {
        if (!schritt.is_object() || schritt.empty()) return 2;
        const std::string art = schritt.begin().key();
        const json& wert = schritt.begin().value();
        if (art == "aus") {
            zeile(wert);
        } else if (art == "roh") {
            std::string text = wert.get<std::string>();
            if (schritt.value("lf", true)) text += '\n';
            hl::schreibeGanz(STDOUT_FILENO, text);
        } else if (art == "hex") {
            const std::string hex = wert.get<std::string>();
            std::string bytes;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            hl::schreibeGanz(STDOUT_FILENO, bytes);
        } else if (art == "err") {
            hl::schreibeGanz(STDERR_FILENO, wert.get<std::string>() + "\n");
        } else if (art == "pid") {
            zeile({{"typ", "pid"}, {"pid", static_cast<std::int64_t>(::getpid())}});
        } else if (art == "warte") {
            for (;;) {
                const auto text = eingabe.zeile();
                if (!text) return 4;
                const json gelesen = leseJson(*text);
                if (gelesen.is_object() && gelesen.value("typ", "") == wert.get<std::string>()) {
                    letzte = gelesen;
                    break;
                }
            }
        } else if (art == "antworte") {
            zeile(mitId(wert, letzte));
        } else if (art == "ton") {
            const std::int64_t anzahl = wert.value("samples", 0);
            const double hz = wert.value("hz", 24000.0);
            zeile(mitId({{"typ", "ton"}, {"hz", hz}, {"pcm", sinus(anzahl, hz)}}, letzte));
        } else if (art == "echo") {
            while (const auto text = eingabe.zeile())
                zeile(mitId({{"typ", "echo"}}, leseJson(*text)));
        } else if (art == "lies") {
            const std::int64_t anzahl = wert.get<std::int64_t>();
            if (!eingabe.bytes(anzahl)) return 4;
            zeile({{"typ", "gelesen"}, {"bytes", anzahl}});
        } else if (art == "schlafe") {
            for (;;) ::pause();
        } else if (art == "ende") {
            return wert.get<int>();
        } else {
            hl::meldeDiagnose("fake-helfer", "unbekannter Schritt " + art);
            return 2;
        }
    }
    while (eingabe.zeile()) {}
    return 0;
}
