#pragma once
// How the application turns the pack catalogue's interpreter object and the user's choice into
// the configuration of one run: placeholders expanded to the helpers folder and the pack
// folders, the choice's languages, levels and programs laid over it, the system voice removed
// and the catalogue voices filled in. The interpreter controller and the transcript call it.
// Thread: any; pure functions over their arguments, apart from the file checks of
// fehlendeHelfer. A failed build returns Fehler or the configuration's decoding error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Expected.h"
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/packs/Paketverzeichnis.h"

namespace tessora {

struct ZudadavizerProdukt {
    ZudadavizerProdukt() = delete;

    // The catalogue's interpreter object is missing or not an object; printed "verzeichnis".
    enum class Fehler { verzeichnis };

    // Why baueKonfig failed: the catalogue, or the decoder of the built object.
    using BauFehler = std::variant<Fehler, ZudadavizerFehler>;

    // Pack id → its folder, or none when it cannot be placed.
    using PaketOrdner = std::function<std::optional<std::filesystem::path>(const std::string&)>;

    // What a pack placeholder becomes when the resolver cannot place the pack: a path that
    // cannot exist, so the engine's own file check reports the missing model.
    static constexpr std::string_view nichtInstalliert = "/nicht-installiert/sprachpaket/";

    // What the system engines take on in a run. The directions named (keys "quelle-ziel") are
    // carried by them because their packs are not complete: each stage of theirs gets the system
    // block after the catalogue's candidates, and their languages an entry where the catalogue
    // has none. The system voice leaves a direction's speech list only where `helferStimme`
    // says a helper voice speaks its target language; without a Systemweg it leaves every list.
    struct Systemweg {
        std::vector<std::string> richtungen;
        std::function<bool(std::string_view sprache)> helferStimme;
    };

    // The blocks the system road adds where a stage has no candidate of that art.
    static constexpr std::string_view systemErkennung = "system-erkennung";
    static constexpr std::string_view systemUebersetzung = "system-uebersetzung";
    static constexpr std::string_view systemStimme = "system-stimme";

    // A level at or below -33 dB mutes (-96 dB); any other is capped at 0 dB.
    static double pegelRegel(double db);

    // "{helfer}" becomes the helpers folder; every "{paket:<id>}" the pack's folder. The search
    // goes on after each inserted path, so a folder that itself holds a placeholder is never
    // expanded again; a "{paket:" without its "}" is left as it stands from there on.
    static std::string ersetzePlatzhalter(std::string_view text,
                                          const std::filesystem::path& helfer,
                                          const PaketOrdner& paketOrdner);

    // The configuration of one run from the catalogue and the effective settings.
    static base::Expected<ZudadavizerKonfig, BauFehler> baueKonfig(
        const Paketverzeichnis& verzeichnis, const ZudadavizerEinstellungen& einstellungen,
        const PaketOrdner& paketOrdner, const std::filesystem::path& helfer,
        const std::string& kennzeichenPfad, const std::optional<Systemweg>& systemweg = {});

    // The printed form: "verzeichnis", or the decoding error's description.
    static std::string gedruckt(const BauFehler& fehler);

    // The pack's folder in the store. Only a valid pack id (kennungGueltig: 1 to 64 of a-z, 0-9
    // and "-") is placed; any other counts as not installed, so a catalogue id such as "../x"
    // can never point outside the store.
    static std::optional<std::filesystem::path> paketOrdnerIn(const std::filesystem::path& ablage,
                                                              std::string_view id);

    // The badge picture <folder of the executable>/../share/tessora/LABEL_AI_black.png, or ""
    // when it is not installed.
    static std::string kennzeichenPfad();

    // The file names of the helper programs that the first candidate of some stage of the
    // configuration's directions needs but this installation lacks (not an executable file),
    // each once, in order of first occurrence.
    static std::vector<std::string> fehlendeHelfer(const ZudadavizerKonfig& konfig);
};

}  // namespace tessora
