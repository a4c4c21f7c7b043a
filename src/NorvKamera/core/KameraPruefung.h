#pragma once
// What the camera check decides about a virtual camera that does not show up: the line about
// the invisible extension, the swap relaunch after 3 s, the hang note after 6 s and the approval
// relaunch after 2 s, each over one snapshot of what the model sees. The model (AppModelExtension)
// takes the snapshot and carries out the verdict. Thread: any; pure, nothing fails.

#include <functional>
#include <optional>

#include "NorvKamera/setup/ExtensionInstaller.h"

namespace tessora {

struct KameraPruefung {
    using Zustand = ExtensionInstaller::State::Kind;

    // How long the device may stay invisible before the check acts, in seconds.
    static constexpr double tauschNach = 3.0;
    static constexpr double haengtNach = 6.0;
    static constexpr double freigabeNach = 2.0;

    // What one check run sees.
    struct Lage {
        Zustand zustand = Zustand::unknown;
        bool getauscht = false;   // the extension was replaced in this run
        bool alteWartet = false;  // the replaced one stays loaded until the next reboot
        bool nachTausch = false;  // started with "--nach-tausch"
        bool nachFreigabe = false;
        bool mikrofonBenutzt = false;  // a relaunch would cut off a recording program
        bool sichtbar = false;
        double jetzt = 0;  // boot seconds, so a sleep counts as time the device stayed away
    };

    // What the check remembers between runs.
    struct Gedaechtnis {
        bool missingLogged = false;
        std::optional<double> unsichtbarSeit{};
        std::optional<double> activatedAt{};
        bool awaitedApproval = false;

        friend bool operator==(const Gedaechtnis&, const Gedaechtnis&) = default;
    };

    enum class Neustart { keiner, tausch, freigabe };

    struct Urteil {
        // Log "Erweiterung aktiv, Kamera noch nicht sichtbar" now.
        bool fehltMelden = false;
        Neustart neustart = Neustart::keiner;
        // The new hang note; none when a swap relaunch comes first and the note is not judged.
        std::optional<bool> kameraHaengt;

        friend bool operator==(const Urteil&, const Urteil&) = default;
    };

    // Updates `gedaechtnis` for this run. `zugriff` (camera access granted) is asked only when
    // everything else calls for the approval relaunch, since asking opens the device nodes.
    static Urteil pruefe(const Lage& lage, Gedaechtnis& gedaechtnis,
                         const std::function<bool()>& zugriff);

    // The installer's new state: waiting for approval, then enabled, starts the approval clock.
    static void zustandGesehen(Zustand zustand, double jetzt, Gedaechtnis& gedaechtnis);
};

}  // namespace tessora
