#pragma once
// What the transcript tests share: a temporary folder, file reading, the writer on a manual
// clock in UTC at 2026-03-01 14:05:00, and a fake channel's two callbacks.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unicode/timezone.h>

#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/HostClock.h"
#include "support/ui/UiProbe.h"

namespace tessora::transkript_test {

namespace fs = std::filesystem;

// 2026-03-01 14:05:00 UTC.
inline constexpr double t0 = 1772373900.0;

// Every time in these tests is read in UTC, whatever the machine's zone.
inline const bool inUtc = [] {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    return true;
}();

// The Qt application of these tests: the view tests' host, so the consent dialog's QML and the
// badge's font work in the same process as the controller's timers.
inline void qtApp() { test::UiProbe::host(); }

// As the first member of a fixture, so the host exists before members that make Qt objects.
struct QtZuerst {
    QtZuerst() { qtApp(); }
};

class TempOrdner {
public:
    TempOrdner() {
        std::string muster = (fs::temp_directory_path() / "transkript-XXXXXX").string();
        m_pfad = ::mkdtemp(muster.data());
    }
    ~TempOrdner() {
        std::error_code ignoriert;
        fs::remove_all(m_pfad, ignoriert);
    }
    TempOrdner(const TempOrdner&) = delete;
    TempOrdner& operator=(const TempOrdner&) = delete;
    const fs::path& pfad() const { return m_pfad; }

private:
    fs::path m_pfad;
};

inline std::string lies(const fs::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    std::stringstream inhalt;
    inhalt << ein.rdbuf();
    return inhalt.str();
}

inline void schreibe(const fs::path& datei, const std::string& text) {
    std::ofstream(datei, std::ios::binary) << text;
}

// A writer in de_DE on a manual clock at t0, writing into its own folder.
struct Schreiber {
    TempOrdner ordner;
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>(
        base::ManualClock::Start{.monotonic = 100, .boot = 100, .wall = t0});
    std::shared_ptr<TranskriptVerteiler> verteiler = std::make_shared<TranskriptVerteiler>(
        TranskriptVerteiler::Umgebung{.uhr = uhr, .locale = "de_DE", .ordner = ordner.pfad()});
    fs::path datei;

    // Opens with a short fixed header, so tests read only what follows it.
    fs::path oeffne(const std::string& ich = "de", const std::string& andere = "en") {
        auto offen = verteiler->oeffne(ordner.pfad(), uhr->wallTime(), "KOPF\n", ich, andere);
        datei = offen ? *offen : fs::path();
        return datei;
    }
    // What follows the header, once the queue has done everything posted.
    std::string text() {
        verteiler->synchronisiere();
        const std::string inhalt = lies(datei);
        return inhalt.rfind("KOPF\n", 0) == 0 ? inhalt.substr(5) : inhalt;
    }
    // A sentence that began `vorS` seconds ago, host time as channels report it.
    static void satz(const TranskriptVerteiler::Rueckrufe& kanal, std::int64_t nummer,
                     const std::string& text, const base::Clock& uhr, double vorS = 0) {
        kanal.onSatz(nummer, uhr.monotonicSeconds() - vorS, text);
    }
};

}  // namespace tessora::transkript_test
