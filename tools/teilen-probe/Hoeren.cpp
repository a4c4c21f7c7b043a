// hoeren: one real listener. Every published state is a JSON line on stdout (and in --zeilen);
// the voice goes into --stimme (a ring drained every 10 ms, as a playback would read it) or,
// with --wiedergabe, through the listen-in playback into PipeWire. Ends with "Mithören beendet:
// <grund>" and the dropped-frame counts; exit 0 when the host ended it, 3 otherwise.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "Befehle.h"
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/sharing/TeilenEmpfaenger.h"
#include "NorvKamera/sharing/TeilenTonZiel.h"
#include "NorvKamera/sharing/TeilenWiedergabe.h"
#include "NorvKamera/sharing/TonRing.h"
#include "Wav.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"

namespace teilenprobe {
namespace {

using tessora::TeilenEmpfaenger;

// Set by the signal handler and polled by a timer in hoeren, because stopping the listener is more
// than a signal handler may do.
std::atomic<bool> abbrechen{false};

void signal(int) { abbrechen.store(true); }

// The voice target without a playback: a ring that the drain thread empties.
struct RingZiel final : tessora::TeilenTonZiel {
    // 1 << 23 is 8388608 samples, about 175 s at 48 kHz, against a drain every 10 ms.
    tessora::TonRing r{1 << 23};
    tessora::TonRing& ring() override { return r; }
    // The value is ignored: nothing is played here, and the drain thread reads at its own pace.
    void setzeVorab(double) override {}
};

// ordered_json keeps the keys in the order they are set, so the lines can be compared as text.
// "grund" appears only in the phase beendet.
nlohmann::ordered_json alsJson(const TeilenEmpfaenger::Stand& s) {
    nlohmann::ordered_json j;
    j["phase"] = std::string(tessora::name(s.phase.art));
    if (s.phase.art == TeilenEmpfaenger::Stand::Phase::Art::beendet) {
        j["grund"] = std::string(tessora::name(s.phase.grund));
    }
    j["name"] = s.name;
    j["quelle"] = s.quelle;
    j["ziel"] = s.ziel;
    j["ki"] = s.ki;
    j["zeilen"] = nlohmann::ordered_json::array();
    for (const auto& z : s.zeilen) {
        j["zeilen"].push_back({{"satz", z.satz}, {"text", z.text}, {"endgueltig", z.endgueltig}});
    }
    return j;
}

std::string hex(tessora::base::ByteView bytes) {
    static constexpr char ziffern[] = "0123456789abcdef";
    std::string aus;
    for (const std::uint8_t b : bytes) {
        // High half first: 0x4f becomes "4f".
        aus += ziffern[b >> 4];
        aus += ziffern[b & 15];
    }
    return aus;
}

// For tests only: the re-entry token and secret, one line per arrival, readable by us alone.
void schreibeGeheimnisse(const std::string& pfad, const tessora::base::SecretBytes& kennung,
                         const tessora::base::SecretBytes& geheimnis) {
    // The mode given to open counts only when the file is created; the fchmod after it sets the
    // same rights on a file that already existed. O_APPEND keeps the lines of earlier arrivals.
    const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    // Built whole, so that one write appends token and secret together.
    const std::string zeile = hex(kennung) + " " + hex(geheimnis) + "\n";
    const auto geschrieben = ::write(fd, zeile.data(), zeile.size());
    (void)geschrieben;
    ::close(fd);
}

}  // namespace

// Runs one listener until its state becomes beendet. The main thread serves the event loop, and
// without --wiedergabe a second thread empties the voice ring. All ways to end, a signal included,
// go through that state, which records the reason and quits the loop; then the threads and files
// are closed and the reason decides the exit code.
int hoeren(const tessora::tools::Arguments& arguments) {
    tessora::tools::Arguments rest;
    bool wiedergabe = false;
    // --wiedergabe has no value, so it is taken out before readOptions, which expects pairs.
    for (const auto& a : arguments) {
        if (a == "--wiedergabe") {
            wiedergabe = true;
        } else {
            rest.push_back(a);
        }
    }
    std::map<std::string, std::string> o{{"--basis", ""},  {"--code", ""},       {"--stimme", ""},
                                         {"--zeilen", ""}, {"--geheimnisse", ""}};
    if (int rc = tessora::tools::readOptions("hoeren", rest, o, {"--basis", "--code"})) return rc;
    const auto code = tessora::TeilenCode::ausText(o["--code"]);
    if (!code) return tessora::tools::badArguments("--code ist kein Code aus sechs Ziffern");

    int argc = 1;
    char name[] = "teilen-probe";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    tessora::base::MainQueue haupt;

    std::shared_ptr<tessora::TeilenTonZiel> ziel;
    std::shared_ptr<tessora::TeilenWiedergabe> wiedergabeZiel;
    std::shared_ptr<RingZiel> ringZiel;
    // Exactly one of wiedergabeZiel and ringZiel is set, and the code below tells the two modes
    // apart by that. With playback there is no drain thread, so --stimme receives no samples.
    if (wiedergabe) {
        wiedergabeZiel = std::make_shared<tessora::TeilenWiedergabe>();
        auto gestartet = wiedergabeZiel->start(tessora::ZudadavizerEinstellungen{}.programme);
        if (!gestartet) return tessora::tools::fail(gestartet.error().errorDescription());
        ziel = wiedergabeZiel;
    } else {
        ringZiel = std::make_shared<RingZiel>();
        ziel = ringZiel;
    }

    WavSchreiber wav;
    if (!o["--stimme"].empty() && !wav.oeffne(o["--stimme"])) {
        return tessora::tools::fail("--stimme lässt sich nicht schreiben");
    }
    std::FILE* zeilen = nullptr;
    if (!o["--zeilen"].empty()) {
        zeilen = std::fopen(o["--zeilen"].c_str(), "w");
        if (zeilen == nullptr) return tessora::tools::fail("--zeilen lässt sich nicht schreiben");
    }

    // Drains the ring as a playback would, stamping each read with the clock's now.
    std::atomic<bool> fertig{false};
    std::thread leerer;
    if (ringZiel) {
        leerer = std::thread([&] {
            std::vector<float> puffer(1 << 16);
            auto lies = [&] {
                // Reads up to 65536 samples at a time until the ring has no more. The samples are
                // taken out even without a --stimme file, so the ring does not fill up.
                while (true) {
                    const auto n = ringZiel->r.read(puffer.data(),
                                                    static_cast<std::int64_t>(puffer.size()),
                                                    tessora::base::HostClock::monotonicSeconds());
                    if (n <= 0) break;
                    if (wav.offen()) wav.schreibe({puffer.data(), static_cast<std::size_t>(n)});
                }
            };
            while (!fertig.load()) {
                lies();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // One last pass after fertig, for what arrived during the final sleep.
            lies();
        });
    }

    // Guards grund and verworfen, which the state callback writes and the end of this function
    // reads.
    std::mutex sperre;
    std::optional<TeilenEmpfaenger::Stand::Grund> grund;
    tessora::TeilenVerworfen verworfen;
    const std::string basis = o["--basis"];
    auto m = TeilenEmpfaenger::erzeuge({.basis = [basis] { return basis; }, .ziel = ziel});
    // The callback is stored in the listener itself, so it holds only a weak pointer; a shared one
    // would be a cycle that keeps the listener alive after m.reset().
    m->onStand = [&, w = std::weak_ptr<TeilenEmpfaenger>(m)](const TeilenEmpfaenger::Stand& s) {
        const std::string zeile = alsJson(s).dump();
        std::printf("%s\n", zeile.c_str());
        std::fflush(stdout);
        if (zeilen != nullptr) {
            std::fprintf(zeilen, "%s\n", zeile.c_str());
            std::fflush(zeilen);
        }
        if (s.phase.art == TeilenEmpfaenger::Stand::Phase::Art::beendet) {
            {
                const std::lock_guard lock(sperre);
                grund = s.phase.grund;
                // The counts are taken together with the reason, while the listener still exists.
                if (const auto selbst = w.lock()) verworfen = selbst->verworfen();
            }
            // Posted rather than called here, so the loop is left from the main queue after this
            // callback's work is handed over.
            haupt.post([&app] { app.quit(); });
        }
    };
    // Without --geheimnisse no callback is set, and the token and secret are not written.
    if (!o["--geheimnisse"].empty()) {
        m->onWiederkehr = [pfad = o["--geheimnisse"]](const tessora::base::SecretBytes& k,
                                                      const tessora::base::SecretBytes& g) {
            schreibeGeheimnisse(pfad, k, g);
        };
    }

    std::signal(SIGINT, signal);
    std::signal(SIGTERM, signal);
    QTimer wache;
    QObject::connect(&wache, &QTimer::timeout, [&] {
        // exchange clears the flag, so one signal leads to one stop. The loop goes on until the
        // listener reports beendet.
        if (abbrechen.exchange(false)) m->stop();
    });
    // A signal is noticed after about 50 ms at the latest while the loop is free.
    wache.start(50);

    m->start(*code);
    app.exec();

    if (wiedergabeZiel) wiedergabeZiel->stop();
    // The order matters: fertig lets the drain thread make its last pass, join waits for it, and
    // only then is the WAV file it writes to closed.
    fertig.store(true);
    if (leerer.joinable()) leerer.join();
    wav.schliesse();
    if (zeilen != nullptr) std::fclose(zeilen);

    const std::lock_guard lock(sperre);
    // If the loop ended without a beendet state, the reason counts as selbst, which gives exit
    // code 3.
    const auto g = grund.value_or(TeilenEmpfaenger::Stand::Grund::selbst);
    std::printf("Mithören beendet: %s\n", std::string(tessora::name(g)).c_str());
    std::printf("verworfen kurz=%lld wiederholung=%lld echtheit=%lld unlesbar=%lld zuGross=%lld "
                "fremd=%lld\n",
                static_cast<long long>(verworfen.kurz), static_cast<long long>(verworfen.wiederholung),
                static_cast<long long>(verworfen.echtheit), static_cast<long long>(verworfen.unlesbar),
                static_cast<long long>(verworfen.zuGross), static_cast<long long>(verworfen.fremd));
    std::fflush(stdout);
    m.reset();
    return g == TeilenEmpfaenger::Stand::Grund::anbieter ? 0 : 3;
}

}  // namespace teilenprobe
