// The calendar selection as the application runs it at every refresh: 500 events in .ics files
// (every tenth a daily rule, five attendees each) read, expanded, filtered and named. Timed in
// milliseconds, since the files are read again each time.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "base/Log.h"
#include "NorvKamera/terms/IcsKalender.h"

namespace {

using namespace tessora;
namespace fs = std::filesystem;

// 2026-03-02T10:45:00Z.
constexpr double jetzt = 1772448300;

std::string zweistellig(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Five files of 100 events spread over the week around `jetzt`.
fs::path kalenderOrdner() {
    const fs::path ordner =
        fs::temp_directory_path() / ("tessora-kalender-bench-" + std::to_string(::getpid()));
    fs::create_directories(ordner);
    for (int datei = 0; datei < 5; ++datei) {
        std::ofstream aus(ordner / ("k" + std::to_string(datei) + ".ics"), std::ios::binary);
        aus << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tessora//Bench//DE\r\n";
        for (int i = 0; i < 100; ++i) {
            const int n = datei * 100 + i;
            const int tag = 1 + n % 4;  // March 1 to 4
            const int stunde = 6 + n % 12;
            aus << "BEGIN:VEVENT\r\nUID:e" << n << "@bench\r\nDTSTAMP:20260101T000000Z\r\n"
                << "DTSTART:202603" << zweistellig(tag) << "T" << zweistellig(stunde)
                << "0000Z\r\nDTEND:202603" << zweistellig(tag) << "T" << zweistellig(stunde + 1)
                << "0000Z\r\n";
            if (n % 10 == 0) aus << "RRULE:FREQ=DAILY\r\n";
            for (int t = 0; t < 5; ++t) {
                aus << "ATTENDEE;CN=Gast " << n << "-" << t << ":mailto:g" << n << "-" << t
                    << "@example.org\r\n";
            }
            aus << "END:VEVENT\r\n";
        }
        aus << "END:VCALENDAR\r\n";
    }
    return ordner;
}

void aktuelleSitzungUeber500Termine(benchmark::State& state) {
    const fs::path ordner = kalenderOrdner();
    IcsKalender::Orte orte;
    orte.eigene = ordner;
    IcsKalender kalender(orte);
    // The selection logs one line per call; keep it off the journal.
    base::LogCapture capture;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KalenderAuswahl::aktuelleSitzung(kalender, jetzt));
        state.PauseTiming();
        capture.clear();
        state.ResumeTiming();
    }
    fs::remove_all(ordner);
}
BENCHMARK(aktuelleSitzungUeber500Termine)->Unit(benchmark::kMillisecond);

}  // namespace
