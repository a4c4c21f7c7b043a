/*
 * Narrows a calendar query down to the names and the latest end of the meetings that matter at one
 * moment. aktuelleSitzung asks the source for events around that moment, passes them through
 * laufende, which filters and sorts by time, and then through namen, which picks the usable
 * display names. It returns a value only when at least one name is left.
 */
#include "NorvKamera/terms/KalenderAuswahl.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <unicode/unistr.h>

#include "base/Log.h"
#include "NorvKamera/terms/Begriff.h"
#include "NorvKamera/terms/KalenderQuelle.h"
#include "NorvKamera/terms/KalenderTeilnehmer.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "begriffe"};
constexpr std::size_t laengsterName = 120;

}  // namespace

std::vector<KalenderAuswahl::Termin> KalenderAuswahl::laufende(std::vector<Termin> termine,
                                                               double jetzt) {
    // Both ends are meant exactly: a meeting starting at jetzt + 900 is kept, one ending at
    // `jetzt` is already over.
    std::erase_if(termine, [jetzt](const Termin& termin) {
        return termin.ganztags || termin.beginn > jetzt + nachher || termin.ende <= jetzt;
    });
    // Order matters beyond tidiness, as namen keeps the first spelling it meets and so prefers the
    // earlier meeting.
    std::stable_sort(termine.begin(), termine.end(),
                     [](const Termin& a, const Termin& b) { return a.beginn < b.beginn; });
    return termine;
}

std::vector<std::string> KalenderAuswahl::namen(const std::vector<Termin>& laufende) {
    std::vector<std::string> namen;
    std::unordered_set<std::string> gesehen;
    for (const Termin& termin : laufende) {
        for (const Teilnehmer& teilnehmer : termin.teilnehmer) {
            if (teilnehmer.ichSelbst || !teilnehmer.name) continue;
            std::string name =
                zeichen::utf8(zeichen::zusammengezogen(zeichen::unicode(*teilnehmer.name)));
            if (name.empty() || name.find('@') != std::string::npos ||
                zeichen::laengerAls(name, laengsterName))
                continue;
            // Checked last, so only names that passed the filters occupy a comparison form.
            if (!gesehen.insert(Begriff::vergleichsform(name)).second) continue;
            namen.push_back(std::move(name));
        }
    }
    return namen;
}

std::optional<KalenderSitzung> KalenderAuswahl::aktuelleSitzung(KalenderQuelle& quelle,
                                                                double jetzt) {
    if (quelle.zugriff() != KalenderTeilnehmer::Zugriff::erlaubt) return std::nullopt;
    std::vector<Termin> termine = quelle.termine(jetzt - vorher, jetzt + nachher);
    // Counted before the list is moved away in the next line.
    const auto abgefragt = static_cast<long>(termine.size());
    const std::vector<Termin> jetztLaufend = laufende(std::move(termine), jetzt);
    std::optional<KalenderSitzung> sitzung;
    std::vector<std::string> gefunden = namen(jetztLaufend);
    if (!gefunden.empty()) {
        double bis = jetztLaufend.front().ende;
        // Takes the latest end of all running meetings, also of those that gave no name: with ends
        // at 10:30 and 11:00 the names apply until 11:00.
        for (const Termin& termin : jetztLaufend) bis = std::max(bis, termin.ende);
        sitzung = KalenderSitzung{std::move(gefunden), bis};
    }
    // Logs counts only, so no participant's name reaches the log.
    log.notice("Kalender: %ld Termine, %ld Namen", abgefragt,
               sitzung ? static_cast<long>(sitzung->namen.size()) : 0L);
    return sitzung;
}

std::optional<KalenderSitzung> KalenderAuswahl::aktuelleSitzung(double jetzt) {
    return aktuelleSitzung(KalenderTeilnehmer::speicher(), jetzt);
}

}  // namespace tessora
