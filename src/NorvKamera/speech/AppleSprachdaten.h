#pragma once
// Whether the system recogniser, translator and voice have their language data on this machine:
// recognition reads the installed pocketsphinx models (PocketsphinxModelle; a complete model is
// `bereit`, a half-installed one `fehlen`), translation the installed Apertium modes (a listed
// mode is `bereit`; nothing can be downloaded here), the voice the espeak-ng voices. Nothing can
// be installed from here either, so `lade` only checks and fails for a half-installed model,
// telling the user to reinstall it.
// Used by the interpreter controller, the transcript settings, the panes and the probe tool.
// Thread: any; the checks are coroutines that never fail and keep no state of their own. The
// folders are read again on each call (the model scan after a lookup that misses or finds an
// incomplete model), so data installed while the program runs is seen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/speech/PocketsphinxModelle.h"
#include "NorvKamera/speech/Sprachanalyse.h"
#include "base/Expected.h"

namespace tessora {

struct AppleSprachdaten {
    AppleSprachdaten() = delete;

    enum class Stand {
        bereit,  // installed, usable now
        fehlen,  // offered but not (fully) installed, or still loading
        nicht,   // not offered, or not determinable on this system
    };

    // The recognition module whose data stands for a locale: the general module on the installed
    // model serving it. Dictation runs on the same model, so the general module always serves.
    struct Modul {
        AnalyseModul art = AnalyseModul::sprache;
        PocketsphinxModelle::Modell modell;
    };

    // Where the checks look. An empty path is the installed data's folder (the model scan's and
    // the Apertium service's defaults).
    struct Orte {
        std::filesystem::path modelle;
        std::filesystem::path modi;
    };
    // Points every check of the process at other folders (tests); `Orte{}` restores the installed
    // ones.
    static void setzeOrte(Orte orte);

    // The case name: "bereit", "fehlen", "nicht".
    static std::string_view name(Stand stand);

    // The module for `locale` (the model through the scan's locale equivalence), or none.
    static QCoro::Task<std::optional<Modul>> modul(std::string locale);
    // `bereit` for a complete model, `fehlen` for an incomplete one, `nicht` without one.
    static QCoro::Task<Stand> erkennung(std::string locale);
    // `bereit` when the pair's Apertium mode is installed, else `nicht`.
    static QCoro::Task<Stand> uebersetzung(std::string quelle, std::string ziel);

    // `bereit` when espeak-ng has a voice for the locale (as given, as a lower-case tag, or for
    // its language alone), else `nicht`: its voices come with the package, nothing to fetch.
    static QCoro::Task<Stand> stimme(std::string locale);

    // `nicht` for an empty list or when any entry is `nicht`, else `fehlen` when any entry is
    // `fehlen`, else `bereit`.
    static Stand gesamt(const std::vector<Stand>& staende);

    // The combined recognition readiness of the distinct locales of the list.
    static QCoro::Task<Stand> erkennungen(std::vector<std::string> locales);

    // Makes the recognition data of each locale usable, in list order: a locale without a model is
    // skipped, a complete model needs nothing; an incomplete one is logged and fails the call with
    // the folder to reinstall, and the locales after it are not looked at.
    static QCoro::Task<base::Expected<void, ZudadavizerFehler>> lade(
        std::vector<std::string> locales);
};

}  // namespace tessora
