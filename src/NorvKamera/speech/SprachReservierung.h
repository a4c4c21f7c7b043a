#pragma once
// Keeps the recognition languages of the operating system's recognisers reserved while an
// interpreter or transcript needs them: benoetigt works out the set from a configuration, and
// abgleichen reconciles the reservations with it in the background, one call after the other.
// This is the least layer until the platform speech subsystem arrives: Linux has no locale
// reservation, so abgleichen only records the sets it is given (what tests and logs read).
// Thread: any; the record is guarded by sperre. Nothing fails.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/interpreter/SprachRichtung.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora {

class SprachReservierung {
public:
    // The normalised locales that the system recognisers ("apple-diktat", "apple-sprache")
    // among the recognition candidates and comparison engines of those directions need.
    static std::set<std::string> benoetigt(const ZudadavizerKonfig& konfig,
                                           const std::vector<SprachRichtung>& richtungen);
    // The BCP-47 form, so that "de_DE" and "de-DE" compare equal.
    static std::string normalisiert(std::string_view locale);

    // The empty set releases every reservation.
    void abgleichen(std::set<std::string> locales);

    // Every set given so far, in call order.
    std::vector<std::set<std::string>> abgleichungen() const;

private:
    mutable std::mutex sperre;
    std::vector<std::set<std::string>> m_abgleichungen;
};

}  // namespace tessora
