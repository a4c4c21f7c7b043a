/*
 * Reads appointments from the desktop's calendar store over the session bus and writes events and
 * a mail identity back to it. oeffne must succeed first: it connects to the source registry, which
 * the other calls use to find calendars and identities. Calendars are opened on demand and kept
 * for both reading and writing. A read first collects the user's own addresses, then lets the
 * store expand each calendar into occurrences, which a callback filters and turns into Termin
 * values. The calls are blocking, and they change the shared calendar cache without a lock, so
 * they must not overlap.
 */
#include "NorvKamera/terms/EdsKalender.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <libecal/libecal.h>

#include "base/Log.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {
namespace {

using Termin = KalenderAuswahl::Termin;
using Teilnehmer = KalenderAuswahl::Teilnehmer;

constexpr base::Log log{"software.ombrelon.tessora", "begriffe"};
// Seconds a calendar of an online account may take to connect.
constexpr guint32 verbindenSekunden = 5;
// More than any zone's offset from UTC.
constexpr double randSekunden = 86400;

// Owns one GObject reference.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    // Takes over the caller's reference without adding one, so a borrowed pointer must not be
    // passed here.
    explicit Ref(T* q) : p(q) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    // The swap hands the old object to the temporary on the right, which releases it. The
    // component loops in eintragen rely on this when they advance.
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Ref() {
        if (p != nullptr) g_object_unref(p);
    }
    explicit operator bool() const { return p != nullptr; }
};

// Receives the error of one GLib call through &e and frees it. GLib expects e to be null before a
// call, so a second call may share the object only after the first succeeded.
struct Fehler {
    GError* e = nullptr;
    ~Fehler() {
        if (e != nullptr) g_error_free(e);
    }
    std::string text() const { return e != nullptr ? e->message : "unbekannter Fehler"; }
};

// Whether a session bus is there to ask, without letting GLib start one of its own.
bool sitzungsbusDa() {
    // A non-empty address counts as a bus without being tried; a dead one shows up later, when the
    // registry fails to open.
    if (const char* adresse = std::getenv("DBUS_SESSION_BUS_ADDRESS"); adresse && *adresse)
        return true;
    const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
    std::error_code fehler;
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus. A relative value is
    // refused, and the error code keeps a failed lookup from throwing, so it counts as no bus.
    return laufzeit != nullptr && *laufzeit == '/' &&
           std::filesystem::exists(std::filesystem::path(laufzeit) / "bus", fehler);
}

// Seconds since 1970 for a calendar time. UTC times need no zone, times with a zone use their own,
// and floating times are read in lokal.
double sekunden(const ICalTime* zeit, ICalTimezone* lokal) {
    if (i_cal_time_is_utc(zeit))
        return static_cast<double>(i_cal_time_as_timet_with_zone(zeit, nullptr));
    ICalTimezone* zone = i_cal_time_get_timezone(zeit);
    return static_cast<double>(i_cal_time_as_timet_with_zone(zeit, zone ? zone : lokal));
}

// What termine passes through the callback's untyped pointer. The pointers are borrowed and stay
// valid because the generating call returns before their owners go away.
struct Sammler {
    const std::vector<std::string>* eigene;
    ICalTimezone* lokal;
    std::vector<Termin>* termine;
    double von;
    double bis;
};

// Called once per occurrence, so a weekly event yields one Termin for each week in range. It
// returns TRUE even for a dropped occurrence, since FALSE would end the enumeration.
gboolean vorkommen(ICalComponent* icomp, ICalTime* beginn, ICalTime* ende, gpointer daten,
                   GCancellable*, GError**) {
    auto& sammler = *static_cast<Sammler*>(daten);
    Termin termin;
    termin.beginn = sekunden(beginn, sammler.lokal);
    termin.ende = sekunden(ende, sammler.lokal);
    // The end is exclusive unless the event has no length. For von 100 and bis 200, 50–100 is
    // dropped, while 100–100 and 200–260 are kept.
    const bool ueberlappt = termin.beginn <= sammler.bis &&
                            (termin.ende > sammler.von ||
                             (termin.ende == termin.beginn && termin.beginn >= sammler.von));
    if (!ueberlappt) return TRUE;
    if (ICalTime* start = i_cal_component_get_dtstart(icomp)) {
        // A DTSTART that is a date without a time marks an all-day event.
        termin.ganztags = i_cal_time_is_date(start) != 0;
        g_object_unref(start);
    }
    // The component stays the caller's; the wrapper takes a copy.
    Ref<ECalComponent> komponente(e_cal_component_new_from_icalcomponent(i_cal_component_clone(icomp)));
    if (komponente) {
        GSList* liste = e_cal_component_get_attendees(komponente.p);
        for (GSList* l = liste; l != nullptr; l = l->next) {
            const auto* eintrag = static_cast<const ECalComponentAttendee*>(l->data);
            Teilnehmer teilnehmer;
            if (const gchar* cn = e_cal_component_attendee_get_cn(eintrag); cn && *cn)
                teilnehmer.name = cn;
            if (const gchar* wert = e_cal_component_attendee_get_value(eintrag); wert && *wert)
                teilnehmer.adresse = wert;
            // Runs even when the attendee has no address, in which case the empty string is
            // compared.
            teilnehmer.ichSelbst = KalenderQuelle::istEigene(teilnehmer.adresse, *sammler.eigene);
            termin.teilnehmer.push_back(std::move(teilnehmer));
        }
        g_slist_free_full(liste, reinterpret_cast<GDestroyNotify>(e_cal_component_attendee_free));
    }
    sammler.termine->push_back(std::move(termin));
    return TRUE;
}

}  // namespace

struct EdsKalender::Zustand {
    // Declared first so that it is destroyed last, after the opened calendars have been released.
    Ref<ESourceRegistry> registry;
    // Opened calendars by source id; ids that failed to open are not tried again.
    std::map<std::string, Ref<ECalClient>> kalender;
    std::set<std::string> gescheitert;

    // Returns the cached client or opens one, and null on failure. The pointer is borrowed from
    // the map, so callers must not release it. A failed id is remembered for the life of this
    // object, which spares later calls the connection wait.
    ECalClient* verbinde(ESource* quelle) {
        const std::string uid = e_source_get_uid(quelle);
        if (const auto it = kalender.find(uid); it != kalender.end()) return it->second.p;
        if (gescheitert.contains(uid)) return nullptr;
        Fehler fehler;
        EClient* client = e_cal_client_connect_sync(quelle, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                    verbindenSekunden, nullptr, &fehler.e);
        if (client == nullptr) {
            gescheitert.insert(uid);
            log.notice("Kalender: %{public}s lässt sich nicht öffnen (%{public}s)",
                       e_source_get_display_name(quelle), fehler.text());
            return nullptr;
        }
        auto* kal = E_CAL_CLIENT(client);
        // Floating times are the user's local time.
        if (ICalTimezone* lokal = e_cal_util_get_system_timezone())
            e_cal_client_set_default_timezone(kal, lokal);
        return kalender.emplace(uid, Ref<ECalClient>(kal)).first->second.p;
    }
};

EdsKalender::EdsKalender(std::unique_ptr<Zustand> zustand) : m_zustand(std::move(zustand)) {}
// Defined here because deleting Zustand through the unique_ptr needs its complete type.
EdsKalender::~EdsKalender() = default;

// Returns null when there is no session bus or no registry, so callers must check before use.
std::unique_ptr<EdsKalender> EdsKalender::oeffne() {
    if (!sitzungsbusDa()) return nullptr;
    Fehler fehler;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &fehler.e);
    if (registry == nullptr) {
        log.info("Kalender: kein Kalenderdienst (%{public}s)", fehler.text());
        return nullptr;
    }
    auto zustand = std::make_unique<Zustand>();
    zustand->registry = Ref<ESourceRegistry>(registry);
    return std::unique_ptr<EdsKalender>(new EdsKalender(std::move(zustand)));
}

KalenderTeilnehmer::Zugriff EdsKalender::zugriff() { return KalenderTeilnehmer::Zugriff::erlaubt; }

// Read afresh on each call from the enabled mail identities; empty addresses are left out and
// duplicates stay.
std::vector<std::string> EdsKalender::eigeneAdressen() const {
    std::vector<std::string> adressen;
    GList* quellen =
        e_source_registry_list_enabled(m_zustand->registry.p, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* l = quellen; l != nullptr; l = l->next) {
        auto* identitaet = static_cast<ESourceMailIdentity*>(
            e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
        const gchar* adresse = e_source_mail_identity_get_address(identitaet);
        if (adresse != nullptr && *adresse != '\0') adressen.push_back(zeichen::gefaltet(adresse));
    }
    // The list holds a reference to each source, so the elements are released along with it.
    g_list_free_full(quellen, g_object_unref);
    return adressen;
}

// Results come calendar by calendar and are not sorted by time across them.
std::vector<Termin> EdsKalender::termine(double von, double bis) {
    const std::vector<std::string> eigene = eigeneAdressen();
    std::vector<Termin> termine;
    GList* quellen =
        e_source_registry_list_enabled(m_zustand->registry.p, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = quellen; l != nullptr; l = l->next) {
        ECalClient* kalender = m_zustand->verbinde(E_SOURCE(l->data));
        // A calendar that cannot be opened is left out, and the others still deliver their events.
        if (kalender == nullptr) continue;
        Sammler sammler{&eigene, e_cal_client_get_default_timezone(kalender), &termine, von, bis};
        // The store's own range filter can place an event with a TZID of a location name at
        // its wall time in UTC, so it is asked a day wider and the occurrences are cut here.
        e_cal_client_generate_instances_sync(
            kalender, static_cast<time_t>(std::floor(von - randSekunden)),
            static_cast<time_t>(std::ceil(bis + randSekunden)), nullptr, vorkommen, &sammler);
    }
    g_list_free_full(quellen, g_object_unref);
    return termine;
}

// Stores the zones and then the events of an iCalendar text in the built-in calendar. It stops at
// the first failure with fehlerText set; events created before that point remain stored.
bool EdsKalender::eintragen(const std::string& ics, std::string& fehlerText) {
    Ref<ESource> quelle(e_source_registry_ref_builtin_calendar(m_zustand->registry.p));
    // Shares the cache with termine, so a built-in calendar that failed to open there fails here
    // without another try.
    ECalClient* kalender = quelle ? m_zustand->verbinde(quelle.p) : nullptr;
    if (kalender == nullptr) {
        fehlerText = "der eingebaute Kalender lässt sich nicht öffnen";
        return false;
    }
    Ref<ICalComponent> wurzel(i_cal_component_new_from_string(ics.c_str()));
    if (!wurzel) {
        fehlerText = "kein Kalendertext";
        return false;
    }
    // Zones first, so that the events' TZIDs resolve.
    for (Ref<ICalComponent> c(i_cal_component_get_first_component(wurzel.p, I_CAL_VTIMEZONE_COMPONENT));
         c; c = Ref<ICalComponent>(i_cal_component_get_next_component(wurzel.p, I_CAL_VTIMEZONE_COMPONENT))) {
        Ref<ICalTimezone> zone(i_cal_timezone_new());
        // The zone keeps the copy of the component it is given.
        if (!zone || !i_cal_timezone_set_component(zone.p, i_cal_component_clone(c.p))) continue;
        Fehler fehler;
        if (!e_cal_client_add_timezone_sync(kalender, zone.p, nullptr, &fehler.e)) {
            fehlerText = fehler.text();
            return false;
        }
    }
    int anzahl = 0;
    for (Ref<ICalComponent> c(i_cal_component_get_first_component(wurzel.p, I_CAL_VEVENT_COMPONENT));
         c; c = Ref<ICalComponent>(i_cal_component_get_next_component(wurzel.p, I_CAL_VEVENT_COMPONENT))) {
        Fehler fehler;
        gchar* uid = nullptr;
        if (!e_cal_client_create_object_sync(kalender, c.p, E_CAL_OPERATION_FLAG_NONE, &uid,
                                             nullptr, &fehler.e)) {
            fehlerText = fehler.text();
            return false;
        }
        // The store returns the new event's id as an allocated string, which is not needed here.
        g_free(uid);
        ++anzahl;
    }
    // The loops see children of the root, so a bare VEVENT without a surrounding VCALENDAR also
    // ends here.
    if (anzahl == 0) {
        fehlerText = "keine Termine im Kalendertext";
        return false;
    }
    return true;
}

// Registers adresse as a mail identity, the kind of source eigeneAdressen reads. The text is
// stored as given, because folding happens on reading.
bool EdsKalender::ichEintragen(const std::string& adresse, std::string& fehlerText) {
    Fehler fehler;
    Ref<ESource> quelle(e_source_new(nullptr, nullptr, &fehler.e));
    if (!quelle) {
        fehlerText = fehler.text();
        return false;
    }
    e_source_set_display_name(quelle.p, adresse.c_str());
    // Asking for the extension creates it on the new source, and its presence is what makes the
    // source a mail identity.
    auto* identitaet = static_cast<ESourceMailIdentity*>(
        e_source_get_extension(quelle.p, E_SOURCE_EXTENSION_MAIL_IDENTITY));
    e_source_mail_identity_set_address(identitaet, adresse.c_str());
    // Until this commit the source exists only in this process; on failure it is dropped with
    // quelle.
    if (!e_source_registry_commit_source_sync(m_zustand->registry.p, quelle.p, nullptr,
                                              &fehler.e)) {
        fehlerText = fehler.text();
        return false;
    }
    return true;
}

}  // namespace tessora
