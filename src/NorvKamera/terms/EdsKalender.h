#pragma once
// The calendars the desktop's calendar store keeps (its local calendars, online accounts,
// CalDAV), reached through its source registry on the session bus with libecal. Opens the enabled
// calendars once; one that fails to open is skipped and logged once. The user is whoever the
// enabled mail identities of the registry name.
// Thread: main; calls are synchronous, libecal's main context is the Qt (GLib) event loop's.

#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/terms/KalenderQuelle.h"

namespace tessora {

class EdsKalender final : public KalenderQuelle {
public:
    // None when the registry does not answer on the session bus.
    static std::unique_ptr<EdsKalender> oeffne();
    ~EdsKalender() override;
    EdsKalender(const EdsKalender&) = delete;
    EdsKalender& operator=(const EdsKalender&) = delete;

    std::string_view name() const override { return "eds"; }
    KalenderTeilnehmer::Zugriff zugriff() override;
    std::vector<KalenderAuswahl::Termin> termine(double von, double bis) override;

    // The user's addresses, case-folded.
    std::vector<std::string> eigeneAdressen() const;

    // For test setups: the events (and their zones) of a calendar text into the built-in
    // local calendar; false with `fehler` set when that fails.
    bool eintragen(const std::string& ics, std::string& fehler);
    // For test setups: a new enabled mail identity with this address; false with `fehler` set.
    bool ichEintragen(const std::string& adresse, std::string& fehler);

private:
    struct Zustand;
    explicit EdsKalender(std::unique_ptr<Zustand> zustand);
    std::unique_ptr<Zustand> m_zustand;
};

}  // namespace tessora
