/*
 * Turns .ics text into plain occurrences with start, end and attendees, using libical. A query
 * runs from termine through dateien and eigeneAdressen to termineAus, which parses the text of one
 * file, finds out which occurrences have been replaced and hands each event to erweitere, where
 * the rules are expanded inside the asked window. Two helpers convert libical's times to
 * wall-clock seconds and back, so that starts, exclusions and replacements can be compared as
 * plain numbers. The only state that changes between queries is m_gemeldet, the record of files
 * already logged.
 */
#include "NorvKamera/terms/IcsKalender.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <libical/ical.h>

#include "base/Files.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Termin = KalenderAuswahl::Termin;
using Teilnehmer = KalenderAuswahl::Teilnehmer;

constexpr base::Log log{"software.ombrelon.tessora", "begriffe"};
// A vdir folder of calendars holds one folder per collection.
constexpr int tiefsteEbene = 2;

// Frees a component together with its children, so pointers taken from inside a tree end with its
// root.
struct Komponente {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
struct Iterator {
    void operator()(icalrecur_iterator* i) const { icalrecur_iterator_free(i); }
};

// Seconds of a time: in its zone, UTC as such, floating times and dates in the local zone.
double sekunden(icaltimetype zeit) {
    // A date stands for a whole day, so even one with a zone set takes the local way below and
    // becomes local midnight.
    if (icaltime_is_utc(zeit) || (zeit.zone != nullptr && !zeit.is_date))
        return static_cast<double>(icaltime_as_timet_with_zone(zeit, zeit.zone));
    std::tm tm{};
    tm.tm_year = zeit.year - 1900;
    tm.tm_mon = zeit.month - 1;
    tm.tm_mday = zeit.day;
    if (!zeit.is_date) {
        tm.tm_hour = zeit.hour;
        tm.tm_min = zeit.minute;
        tm.tm_sec = zeit.second;
    }
    // With -1 mktime works out itself whether daylight saving holds at that time; a fixed 0 would
    // shift floating summer times by an hour in zones that have it.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// `sekunden` as a time of the same kind as `wie`: in its zone, or floating in the local zone.
icaltimetype zeitIn(double sekunden, const icaltimetype& wie) {
    // Rounding down keeps the result at or before the given moment, also for times before 1970,
    // where a plain cast would round up.
    const auto t = static_cast<time_t>(std::floor(sekunden));
    if (icaltime_is_utc(wie) || (wie.zone != nullptr && !wie.is_date))
        return icaltime_from_timet_with_zone(t, wie.is_date, wie.zone);
    std::tm tm{};
    localtime_r(&t, &tm);
    icaltimetype zeit = icaltime_null_time();
    zeit.year = tm.tm_year + 1900;
    zeit.month = tm.tm_mon + 1;
    zeit.day = tm.tm_mday;
    // The result has to be of the same kind as `wie`: erweitere compares it with DTSTART and
    // starts the rule iterator from it.
    if (wie.is_date) {
        zeit.is_date = 1;
    } else {
        zeit.hour = tm.tm_hour;
        zeit.minute = tm.tm_min;
        zeit.second = tm.tm_sec;
    }
    return zeit;
}

// Copies name and address out of libical's own strings, so the result outlives the parsed tree. An
// attendee without a CN is still listed, with no name; KalenderAuswahl::namen passes over it
// later.
std::vector<Teilnehmer> teilnehmerVon(icalcomponent* termin,
                                      const std::vector<std::string>& eigene) {
    std::vector<Teilnehmer> alle;
    for (icalproperty* p = icalcomponent_get_first_property(termin, ICAL_ATTENDEE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(termin, ICAL_ATTENDEE_PROPERTY)) {
        Teilnehmer teilnehmer;
        if (const char* wert = icalproperty_get_attendee(p); wert != nullptr && *wert != '\0')
            teilnehmer.adresse = wert;
        if (icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) {
            if (const char* name = icalparameter_get_cn(cn); name != nullptr && *name != '\0')
                teilnehmer.name = name;
        }
        teilnehmer.ichSelbst = KalenderQuelle::istEigene(teilnehmer.adresse, eigene);
        alle.push_back(std::move(teilnehmer));
    }
    return alle;
}

// Looks at the root and its direct children, first the root, then one child after another. Only a
// component parse error counts; a property the parser complained about for another reason does not
// cost the whole file.
bool istFehlerhaft(icalcomponent* wurzel) {
    // The parser marks a component it could not close (a file cut short) and keeps going.
    for (icalcomponent* c = wurzel; c != nullptr;) {
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY);
             p != nullptr; p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
            icalparameter* art =
                icalproperty_get_first_parameter(p, ICAL_XLICERRORTYPE_PARAMETER);
            if (art != nullptr && icalparameter_get_xlicerrortype(art) ==
                                      ICAL_XLICERRORTYPE_COMPONENTPARSEERROR)
                return true;
        }
        if (c != wurzel) {
            c = icalcomponent_get_next_component(wurzel, ICAL_ANY_COMPONENT);
        } else {
            c = icalcomponent_get_first_component(wurzel, ICAL_ANY_COMPONENT);
        }
    }
    return false;
}

// One event's occurrences overlapping [von, bis], at most meisteWiederholungen steps of its
// rules; `ersetzt`: the start times that an occurrence of its own (RECURRENCE-ID) replaces.
void erweitere(icalcomponent* termin, double von, double bis, const std::vector<double>& ersetzt,
               const std::vector<std::string>& eigene, std::vector<Termin>& aus) {
    const icaltimetype start = icalcomponent_get_dtstart(termin);
    // Without a DTSTART there is nothing to place in time or to start a rule from, so the event
    // gives no occurrence.
    if (icaltime_is_null_time(start)) return;
    const double beginn = sekunden(start);
    const icaltimetype endeZeit = icalcomponent_get_dtend(termin);
    // An event without an end lasts one day when it is a date and no time at all otherwise. The
    // length is measured once on the first occurrence and then used for every repetition.
    double dauer = icaltime_is_null_time(endeZeit) ? (start.is_date ? 86400.0 : 0.0)
                                                   : sekunden(endeZeit) - beginn;
    // An end before the start is treated as a moment without length, so that no occurrence ends
    // before it begins.
    if (dauer < 0) dauer = 0;

    std::vector<double> anfaenge;
    // Counted across all rules of the event, so several rules together cannot take more steps than
    // the cap.
    int schritte = 0;
    for (icalproperty* p = icalcomponent_get_first_property(termin, ICAL_RRULE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(termin, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype regel = icalproperty_get_rrule(p);
        std::unique_ptr<icalrecur_iterator, Iterator> it(icalrecur_iterator_new(regel, start));
        // A rule libical cannot iterate is left out; the event's other dates still count.
        if (!it) continue;
        if (regel.count == 0) {
            // Jump to the window instead of walking from the first occurrence (a rule with a
            // COUNT has to be walked, and its steps count too).
            const icaltimetype ab = zeitIn(von - dauer, start);
            // The window is widened by the length of the event: with von at 10:00 and a one-hour
            // event the walk starts at 09:00 and still finds an occurrence from 09:30 to 10:30. A
            // jump to before DTSTART is not made, the iterator already begins there.
            if (icaltime_compare(ab, start) > 0) icalrecur_iterator_set_start(it.get(), ab);
        }
        for (; schritte < IcsKalender::meisteWiederholungen; ++schritte) {
            const icaltimetype zeit = icalrecur_iterator_next(it.get());
            if (icaltime_is_null_time(zeit)) break;
            const double s = sekunden(zeit);
            // The iterator gives times in ascending order, so the first one past the window ends
            // this rule. Starts before the window may get in here; the overlap test below drops
            // them.
            if (s > bis) break;
            anfaenge.push_back(s);
        }
    }
    for (icalproperty* p = icalcomponent_get_first_property(termin, ICAL_RDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(termin, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype datum = icalproperty_get_rdate(p);
        if (!icaltime_is_null_time(datum.time)) anfaenge.push_back(sekunden(datum.time));
    }
    // DTSTART is an occurrence whether or not a rule repeats it.
    anfaenge.push_back(beginn);
    // Excluded dates and replaced occurrences have the same effect, so they share one list of
    // start seconds.
    std::vector<double> ausgenommen = ersetzt;
    for (icalproperty* p = icalcomponent_get_first_property(termin, ICAL_EXDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(termin, ICAL_EXDATE_PROPERTY))
        ausgenommen.push_back(sekunden(icalproperty_get_exdate(p)));

    // DTSTART usually comes from the rule as well as from the line above, and an RDATE may repeat
    // a rule's time; sorting and removing equal values leaves each start once.
    std::sort(anfaenge.begin(), anfaenge.end());
    anfaenge.erase(std::unique(anfaenge.begin(), anfaenge.end()), anfaenge.end());
    // Filled at the first occurrence that is kept: an event outside the window never has its
    // attendees read, and one with many occurrences has them read once.
    std::optional<std::vector<Teilnehmer>> teilnehmer;
    for (const double a : anfaenge) {
        const double e = a + dauer;
        // An occurrence that ends exactly at `von` is over and does not count, while one without
        // length exactly at `von` does. With von = 1000, 900 to 1000 is out and 1000 to 1000 is
        // in.
        const bool ueberlappt = a <= bis && (e > von || (dauer == 0 && a >= von));
        if (!ueberlappt) continue;
        if (std::find(ausgenommen.begin(), ausgenommen.end(), a) != ausgenommen.end()) continue;
        if (!teilnehmer) teilnehmer = teilnehmerVon(termin, eigene);
        aus.push_back(Termin{a, e, start.is_date != 0, *teilnehmer});
    }
}

// Gives the folded addresses of one source file, or none when the file cannot be opened or the
// source is switched off.
std::vector<std::string> adressenAus(const fs::path& datei) {
    // A key file: "[Data Source]" may switch the source off, "[Mail Identity]" names the address.
    std::ifstream ein(datei);
    std::string zeile, gruppe;
    std::vector<std::string> adressen;
    // A source without an "Enabled" line counts as on. The switch is applied only at the end,
    // because the address may stand in the file before the line that turns the source off.
    bool an = true;
    while (std::getline(ein, zeile)) {
        if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
        // A header line changes the group for the keys that follow, so an "Address" under any
        // other group is not taken for the user's.
        if (zeile.starts_with('[') && zeile.ends_with(']')) {
            gruppe = zeile.substr(1, zeile.size() - 2);
            continue;
        }
        const auto gleich = zeile.find('=');
        if (gleich == std::string::npos) continue;
        std::string schluessel = zeile.substr(0, gleich);
        while (!schluessel.empty() && schluessel.back() == ' ') schluessel.pop_back();
        std::string wert = zeile.substr(gleich + 1);
        while (!wert.empty() && wert.front() == ' ') wert.erase(0, 1);
        if (gruppe == "Data Source" && schluessel == "Enabled") an = wert != "false";
        if (gruppe == "Mail Identity" && schluessel == "Address" && !wert.empty())
            adressen.push_back(zeichen::gefaltet(wert));
    }
    return an ? adressen : std::vector<std::string>{};
}

}  // namespace

// Each place stays unset when its base folder is not known, and the readers then leave it out.
IcsKalender::Orte IcsKalender::Orte::ausUmgebung() {
    Orte orte;
    if (const auto daten = base::Paths::dataLocation()) orte.evolution = *daten / "evolution" / "calendar";
    if (const auto support = base::Paths::applicationSupport()) orte.eigene = *support / "Kalender";
    if (const auto konfig = base::Paths::configLocation())
        orte.quellen = *konfig / "evolution" / "sources";
    return orte;
}

IcsKalender::IcsKalender(Orte orte) : m_orte(std::move(orte)) {}

std::vector<fs::path> IcsKalender::dateien() const {
    std::vector<fs::path> alle;
    std::error_code fehler;
    if (m_orte.evolution) {
        // A missing folder sets the error at once and the loop never runs. A subfolder without a
        // calendar.ics does not end it, since the increment sets the error code anew.
        for (fs::directory_iterator it(*m_orte.evolution, fehler), ende; !fehler && it != ende;
             it.increment(fehler)) {
            const fs::path datei = it->path() / "calendar.ics";
            if (fs::is_regular_file(datei, fehler)) alle.push_back(datei);
        }
    }
    fehler.clear();
    if (m_orte.eigene) {
        for (fs::recursive_directory_iterator it(
                 *m_orte.eigene, fs::directory_options::skip_permission_denied, fehler),
             ende;
             !fehler && it != ende; it.increment(fehler)) {
            // Entries directly in the folder have depth 0, so folders at depth 0 and 1 are entered
            // and those at depth 2 are not: Kalender/a/b/c.ics is found, Kalender/a/b/c/d.ics is
            // not.
            if (it.depth() >= tiefsteEbene) it.disable_recursion_pending();
            if (it->path().extension() == ".ics" && it->is_regular_file(fehler))
                alle.push_back(it->path());
        }
    }
    // Directory order is arbitrary; sorting gives the same sequence of files, and so of events, at
    // every query.
    std::sort(alle.begin(), alle.end());
    return alle;
}

// Collects over all source files in sorted order. An address named twice stays twice, which does
// no harm because istEigene only searches the list.
std::vector<std::string> IcsKalender::eigeneAdressen() const {
    std::vector<std::string> adressen;
    if (!m_orte.quellen) return adressen;
    std::error_code fehler;
    std::vector<fs::path> quellen;
    for (fs::directory_iterator it(*m_orte.quellen, fehler), ende; !fehler && it != ende;
         it.increment(fehler)) {
        if (it->path().extension() == ".source") quellen.push_back(it->path());
    }
    std::sort(quellen.begin(), quellen.end());
    for (const fs::path& quelle : quellen) {
        for (std::string& adresse : adressenAus(quelle)) adressen.push_back(std::move(adresse));
    }
    return adressen;
}

// The user's own calendar folder counts as a calendar even while it is empty; otherwise at least
// one file has to be found.
KalenderTeilnehmer::Zugriff IcsKalender::zugriff() {
    std::error_code fehler;
    const bool ordner = m_orte.eigene && fs::is_directory(*m_orte.eigene, fehler);
    return ordner || !dateien().empty() ? KalenderTeilnehmer::Zugriff::erlaubt
                                        : KalenderTeilnehmer::Zugriff::abgelehnt;
}

// Tells two cases apart that termine treats differently: no value means the text did not parse, an
// empty list means it parsed and has nothing in the window.
std::optional<std::vector<Termin>> IcsKalender::termineAus(const std::string& text, double von,
                                                           double bis,
                                                           const std::vector<std::string>& eigene) {
    std::unique_ptr<icalcomponent, Komponente> wurzel(icalparser_parse_string(text.c_str()));
    if (!wurzel || istFehlerhaft(wurzel.get())) return std::nullopt;
    // These pointers belong to `wurzel` and are valid only as long as it lives.
    std::vector<icalcomponent*> ereignisse;
    // The text may be a single bare event without a calendar around it.
    if (icalcomponent_isa(wurzel.get()) == ICAL_VEVENT_COMPONENT) {
        ereignisse.push_back(wurzel.get());
    } else {
        for (icalcomponent* c = icalcomponent_get_first_component(wurzel.get(), ICAL_VEVENT_COMPONENT);
             c != nullptr; c = icalcomponent_get_next_component(wurzel.get(), ICAL_VEVENT_COMPONENT))
            ereignisse.push_back(c);
    }
    // Occurrences moved or changed on their own replace the rule's occurrence at that time.
    std::map<std::string, std::vector<double>> ersetzt;
    // A first pass over all events, because a replacement may stand before or after its master. If
    // a weekly 10:00 meeting is moved to 14:00 once, its RECURRENCE-ID is that day's 10:00; the
    // master then leaves out 10:00 and the replacement adds 14:00.
    for (icalcomponent* e : ereignisse) {
        const char* uid = icalcomponent_get_uid(e);
        const icaltimetype id = icalcomponent_get_recurrenceid(e);
        if (uid != nullptr && !icaltime_is_null_time(id)) ersetzt[uid].push_back(sekunden(id));
    }
    static const std::vector<double> keine;
    std::vector<Termin> termine;
    for (icalcomponent* e : ereignisse) {
        const char* uid = icalcomponent_get_uid(e);
        const bool eigenesVorkommen = !icaltime_is_null_time(icalcomponent_get_recurrenceid(e));
        const auto it = uid != nullptr && !eigenesVorkommen ? ersetzt.find(uid) : ersetzt.end();
        if (eigenesVorkommen) {
            // Only this occurrence: its rules, if any, belong to the master.
            std::unique_ptr<icalcomponent, Komponente> einzeln(icalcomponent_new_clone(e));
            // Works on the clone, so the parsed tree stays as it was. Removing a property only
            // detaches it, hence the separate free, and the search starts over from the first one
            // each time.
            for (icalproperty_kind art : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY}) {
                while (icalproperty* p = icalcomponent_get_first_property(einzeln.get(), art)) {
                    icalcomponent_remove_property(einzeln.get(), p);
                    icalproperty_free(p);
                }
            }
            // Gets the empty list on purpose: a replacement that changes only the attendees keeps
            // its start, which equals its own RECURRENCE-ID, and would otherwise remove itself.
            erweitere(einzeln.get(), von, bis, keine, eigene, termine);
        } else {
            erweitere(e, von, bis, it != ersetzt.end() ? it->second : keine, eigene, termine);
        }
    }
    return termine;
}

// The user's addresses are read once per query and used for every file. An event held by two files
// appears twice in the result.
std::vector<Termin> IcsKalender::termine(double von, double bis) {
    const std::vector<std::string> eigene = eigeneAdressen();
    std::vector<Termin> alle;
    for (const fs::path& datei : dateien()) {
        std::error_code fehler;
        const std::uintmax_t groesse = fs::file_size(datei, fehler);
        std::optional<std::vector<Termin>> gelesen;
        // The size is asked first so that a huge file is not read at all; the cap on reading holds
        // again because the file can grow in between.
        if (!fehler && groesse <= groessteDatei) {
            if (auto bytes = base::readFile(datei, groessteDatei)) {
                const std::string text(bytes->begin(), bytes->end());
                gelesen = termineAus(text, von, bis, eigene);
            }
        }
        if (!gelesen) {
            const auto zeit = fs::last_write_time(datei, fehler).time_since_epoch().count();
            // The set takes the key only if it is new, so an unchanged file is logged once, while
            // one that was edited and still fails has a new size or time and is logged again.
            if (m_gemeldet.emplace(datei.string(), groesse, static_cast<std::int64_t>(zeit)).second)
                log.notice("Kalender: %{public}s nicht lesbar", datei.string());
            continue;
        }
        for (Termin& termin : *gelesen) alle.push_back(std::move(termin));
    }
    return alle;
}

}  // namespace tessora
