#pragma once
// The report of one interpreter run: build, machine, language pair, the configured engines with
// those in use, the switch table, every engine switch and every sentence record, with the
// summary and comparison statistics, as one JSON document the user may save and send.
// Thread: any; a value holding copies only. Building never fails; json() fails only on a
// number JSON cannot hold, which the log's records never carry.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/transcript/BerichtStatistik.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "base/Expected.h"

namespace tessora {

struct ZudadavizerBericht {
    using Gruppe = BerichtStatistik::Gruppe;
    using VergleichGruppe = BerichtStatistik::VergleichGruppe;

    std::string format = "tessora-dolmetscher-bericht";
    std::int64_t fassung = 1;
    double erstellt = 0;  // wall seconds
    std::string lauf;
    std::string app;      // "0.1.0 (1)"
    std::string macos;    // the system's name and kernel, under the stored format's key
    std::string rechner;  // the machine model
    std::string paar;
    bool texte = false;
    std::map<std::string, std::string> bausteine;
    std::map<std::string, ZudadavizerKonfig::Weiche> weichen;
    std::vector<SatzProtokoll::Wechsel> wechsel;
    std::vector<SatzProtokoll::Satz> saetze;
    std::vector<Gruppe> zusammenfassung;
    std::vector<VergleichGruppe> vergleiche;

    // `kennungen`: engine name → kennung of the engines in use now; `zeit` in wall seconds.
    ZudadavizerBericht(const SatzProtokoll& protokoll, const ZudadavizerKonfig& konfig,
                       const std::map<std::string, std::string>& kennungen, double zeit);

    // Engine name → its art, with ": " + kennung for the engines in use.
    static std::map<std::string, std::string> bausteinTexte(
        const ZudadavizerKonfig& konfig, const std::map<std::string, std::string>& kennungen);
    // The version and build number, "?" for a part the build does not name.
    static std::string appText();
    // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-27-amd64": PRETTY_NAME of os-release and
    // the kernel release; a missing part is left out.
    static std::string systemText();
    static std::string systemText(std::string_view osRelease, std::string_view kernel);
    // A PRETTY_NAME and a kernel release joined.
    static std::string systemTextOf(const std::string& name, std::string_view kernel);
    // The DMI product name trimmed, else the device tree's model up to its first NUL, else
    // empty; invalid UTF-8 replaced.
    static std::string rechnerModell();
    static std::string rechnerModell(const std::filesystem::path& dmi,
                                     const std::filesystem::path& geraetebaum);

    // UTF-8, keys sorted at every level, indented by two, "/" as it is, whole reals as
    // integers; the text of the failure otherwise.
    base::Expected<std::string, std::string> json() const;
};

}  // namespace tessora
