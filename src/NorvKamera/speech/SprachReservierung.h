#pragma once
// Keeps the recognition languages of the system recognisers reserved while an interpreter or
// transcript needs them, within the few a program may hold: benoetigt works out the set from a
// configuration, abgleichen releases what is no longer needed (raeumeAuf, one reconciliation after
// the other), and a starting recogniser secures its locale (sichere). The reservations live in an
// inventory (SprachVorrat; PocketsphinxVorrat keeps decoders loaded); without one nothing happens.
// Thread: abgleichen, raeumeAuf, sichere and letzteAufgabe on the main thread (an instance without
// an inventory only records, from any thread); the operations run on the serial queue
// "software.ombrelon.tessora.sprachreservierung" and end back on the main thread. Only sichere fails.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <qcoro/qcorofwd.h>

#include "NorvKamera/interpreter/SprachRichtung.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"

namespace tessora {

namespace base {
class SerialQueue;
}

// An inventory's error: its domain and code, the error behind it when there is one, and the text
// the user may see.
struct SprachFehler {
    // The domain of the inventories' own errors.
    static constexpr std::string_view vorrat = "software.ombrelon.tessora.sprachreservierung";
    // Codes in that domain.
    static constexpr std::int64_t nichtInstalliert = 1;
    static constexpr std::int64_t nichtLadbar = 2;
    static constexpr std::int64_t zuViele = 11;  // the program holds as many locales as it may

    std::string domain;
    std::int64_t code = 0;
    std::shared_ptr<const SprachFehler> grund;
    std::string text;

    // The inventory's refusal of one more locale.
    static SprachFehler zuVieleLocales();
};

// Where reservations live. The actor calls every operation on its queue, one at a time per
// operation, and each task must end on the thread it was called on (hop back before co_return):
// a QCoro task resumes its awaiter wherever it ends.
class SprachVorrat {
public:
    virtual ~SprachVorrat() = default;

    // How many locales the program may hold reserved.
    virtual std::int64_t hoechstzahl() const = 0;
    // The reserved locales, in the inventory's order and form.
    virtual QCoro::Task<std::vector<std::string>> reservierte() = 0;
    // Reserves the locale named by `locale`.
    virtual QCoro::Task<base::Expected<void, SprachFehler>> reserviere(std::string locale) = 0;
    // Releases it; true when one was held and is released now.
    virtual QCoro::Task<bool> gibFrei(std::string locale) = 0;
};

class SprachReservierung : public std::enable_shared_from_this<SprachReservierung> {
public:
    // What sichere can fail with: the interpreter's error, or the inventory's passed on.
    using Fehler = std::variant<ZudadavizerFehler, SprachFehler>;

    // Without an inventory: every operation does nothing (abgleichen only records).
    SprachReservierung();
    // With one; the operations run on `queue` (made when none is given). Made by make_shared.
    explicit SprachReservierung(std::shared_ptr<SprachVorrat> vorrat,
                                std::shared_ptr<base::SerialQueue> queue = nullptr);
    ~SprachReservierung();
    SprachReservierung(const SprachReservierung&) = delete;
    SprachReservierung& operator=(const SprachReservierung&) = delete;

    // The program's instance, on the pocketsphinx inventory; made on first use, never freed.
    static std::shared_ptr<SprachReservierung> shared();

    // The reconciliation scheduled last by any instance (empty or ready when there is none to
    // wait for). Main thread only; a recogniser waits for it before it secures its locale.
    static QCoro::Task<void>& letzteAufgabe();

    // The normalised locales that the system recognisers ("apple-diktat", "apple-sprache")
    // among the recognition candidates and comparison engines of those directions need.
    static std::set<std::string> benoetigt(const ZudadavizerKonfig& konfig,
                                           const std::vector<SprachRichtung>& richtungen);
    // The BCP-47 form, so that "de_DE" and "de-DE" compare equal.
    static std::string normalisiert(std::string_view locale);

    // Records the set and schedules raeumeAuf of it behind letzteAufgabe, which it becomes. The
    // empty set releases every reservation.
    void abgleichen(std::set<std::string> locales);
    // Every set given to abgleichen so far, in call order.
    std::vector<std::set<std::string>> abgleichungen() const;
    // The locales needed now (normalised): replaced by raeumeAuf, grown by sichere.
    std::set<std::string> benoetigtMenge() const;

    // Makes `locales` the needed set and releases every reserved locale outside it; answers the
    // locales released, as the inventory names them.
    QCoro::Task<std::vector<std::string>> raeumeAuf(std::set<std::string> locales);
    // Adds `locale` to the needed set and makes sure it is reserved, releasing unneeded locales
    // first when the inventory is full. The refusal is ZudadavizerFehler::baustein with the
    // reserved list; another failure of the inventory comes back unchanged.
    QCoro::Task<base::Expected<void, Fehler>> sichere(std::string locale);

    // The text a user sees for an error.
    static std::string meldung(const Fehler& fehler);
    // Whether the error is the refusal of one more locale (by domain and code, by the error
    // behind it, or by its text).
    static bool istZuViele(const Fehler& fehler);

    // The refusal's fixed text; it names 5 whatever the inventory allows.
    static constexpr std::string_view zuVieleText =
        "Das System erlaubt höchstens 5 Erkennungssprachen je Programm (Fehler 11)";

private:
    QCoro::Task<base::Expected<void, Fehler>> verweigere(std::string id);
    void setzeBenoetigt(std::set<std::string> menge);
    bool wirdBenoetigt(const std::string& id) const;

    const std::shared_ptr<SprachVorrat> m_vorrat;
    const std::shared_ptr<base::SerialQueue> m_queue;

    mutable std::mutex sperre;  // guards the two below
    std::set<std::string> m_benoetigtMenge;
    std::vector<std::set<std::string>> m_abgleichungen;
};

}  // namespace tessora
