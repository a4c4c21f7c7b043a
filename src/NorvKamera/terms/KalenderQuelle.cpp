/*
 * Chooses and opens the calendar source and decides whether an attendee is the user. Opening tries
 * the desktop's store first unless the files were asked for.
 */
#include "NorvKamera/terms/KalenderQuelle.h"

#include <algorithm>

#include "NorvKamera/terms/EdsKalender.h"
#include "NorvKamera/terms/IcsKalender.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {

std::unique_ptr<KalenderQuelle> KalenderQuelle::oeffne(Wahl wahl) {
    if (wahl != Wahl::ics) {
        if (std::unique_ptr<EdsKalender> eds = EdsKalender::oeffne()) return eds;
        // Only an explicit wish for the store can end without a source; the automatic choice goes
        // on to the files, and KalenderTeilnehmer::speicher relies on that.
        if (wahl == Wahl::eds) return nullptr;
    }
    return std::make_unique<IcsKalender>(IcsKalender::Orte::ausUmgebung());
}

std::optional<KalenderQuelle::Wahl> KalenderQuelle::wahl(std::string_view text) {
    if (text == "auto") return Wahl::automatisch;
    if (text == "eds") return Wahl::eds;
    if (text == "ics") return Wahl::ics;
    return std::nullopt;
}

bool KalenderQuelle::istEigene(const std::optional<std::string>& adresse,
                               const std::vector<std::string>& eigene) {
    if (!adresse || eigene.empty()) return false;
    std::string text = zeichen::gefaltet(*adresse);
    // Folding comes first, so "MAILTO:" matches too; the prefix is 7 characters long.
    if (text.starts_with("mailto:")) text.erase(0, 7);
    return !text.empty() && std::find(eigene.begin(), eigene.end(), text) != eigene.end();
}

}  // namespace tessora
