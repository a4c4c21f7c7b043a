#pragma once
// The calendars as .ics files, for desktops without the calendar store: Evolution's local
// calendars ($XDG_DATA_HOME/evolution/calendar/*/calendar.ics) and every .ics file or vdir folder
// of them under <support>/Kalender. The user is whoever the enabled mail identities of
// $XDG_CONFIG_HOME/evolution/sources/*.source name. Files are read again at every query; one that
// is over 16 MiB or does not parse is skipped and logged once.
// Thread: main.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "NorvKamera/terms/KalenderQuelle.h"

namespace tessora {

class IcsKalender final : public KalenderQuelle {
public:
    // Where calendars and identities are read from; an absent place is not read.
    struct Orte {
        std::optional<std::filesystem::path> evolution;  // <data>/evolution/calendar
        std::optional<std::filesystem::path> eigene;     // <support>/Kalender
        std::optional<std::filesystem::path> quellen;    // <config>/evolution/sources
        // From the XDG folders.
        static Orte ausUmgebung();
    };

    // Caps on outside input.
    static constexpr std::uintmax_t groessteDatei = 16u << 20;
    static constexpr int meisteWiederholungen = 1000;

    explicit IcsKalender(Orte orte);

    std::string_view name() const override { return "ics"; }
    KalenderTeilnehmer::Zugriff zugriff() override;
    std::vector<KalenderAuswahl::Termin> termine(double von, double bis) override;

    // The calendar files that are read now.
    std::vector<std::filesystem::path> dateien() const;
    // The user's addresses, case-folded.
    std::vector<std::string> eigeneAdressen() const;
    // The occurrences overlapping [von, bis] of one calendar text, attendees matched against
    // `eigene` (case-folded); none when the text does not parse.
    static std::optional<std::vector<KalenderAuswahl::Termin>> termineAus(
        const std::string& text, double von, double bis, const std::vector<std::string>& eigene);

private:
    Orte m_orte;
    // Files already logged as unreadable, by path, size and change time.
    std::set<std::tuple<std::string, std::uintmax_t, std::int64_t>> m_gemeldet;
};

}  // namespace tessora
