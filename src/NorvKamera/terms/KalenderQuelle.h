#pragma once
// Where the calendar's events come from: the desktop's calendar store (EdsKalender) when it
// answers on the session bus, else the .ics files on disk (IcsKalender). The selection
// (KalenderAuswahl) and the access (KalenderTeilnehmer) only ever see this seam.
// Thread: main; every call is synchronous.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/terms/KalenderAuswahl.h"
#include "NorvKamera/terms/KalenderTeilnehmer.h"

namespace tessora {

class KalenderQuelle {
public:
    // `automatisch`: the store when it answers, else the files.
    enum class Wahl { automatisch, eds, ics };

    virtual ~KalenderQuelle() = default;

    // "eds" or "ics".
    virtual std::string_view name() const = 0;
    // Linux has no calendar permission for desktop programs: `erlaubt` when there is a calendar
    // to read, `abgelehnt` when none; never `offen`.
    virtual KalenderTeilnehmer::Zugriff zugriff() = 0;
    // Every occurrence overlapping [von, bis] (wall-clock seconds), recurrences expanded.
    virtual std::vector<KalenderAuswahl::Termin> termine(double von, double bis) = 0;

    // The source `wahl` asks for; for `eds` none when the store does not answer.
    static std::unique_ptr<KalenderQuelle> oeffne(Wahl wahl);
    // "auto", "eds", "ics"; none for any other text.
    static std::optional<Wahl> wahl(std::string_view text);

    // Whether an attendee's address ("mailto:…" in any case, or the bare address) is one of
    // `eigene` (case-folded addresses).
    static bool istEigene(const std::optional<std::string>& adresse,
                          const std::vector<std::string>& eigene);
};

}  // namespace tessora
