#pragma once
// The report of one interpreter run: build, machine, language pair, the configured engines with
// those in use, the switch table, every engine switch and every sentence record, as one JSON
// document the user may save and send.
// This is the least layer until the sentence-log subsystem arrives: everything but the summary
// and comparison statistics, which stay empty lists.
// Thread: any; a value holding copies only. json() fails on a number JSON cannot hold.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "base/Expected.h"

namespace tessora {

struct ZudadavizerBericht {
    std::string format = "tessora-dolmetscher-bericht";
    std::int64_t fassung = 1;
    double erstellt = 0;  // wall seconds
    std::string lauf;
    std::string app;      // "1.4 (212)"
    std::string macos;    // the system's name and version
    std::string rechner;  // the machine model
    std::string paar;
    bool texte = false;
    std::map<std::string, std::string> bausteine;
    std::map<std::string, ZudadavizerKonfig::Weiche> weichen;
    std::vector<SatzProtokoll::Wechsel> wechsel;
    std::vector<SatzProtokoll::Satz> saetze;

    // `kennungen`: engine name → kennung of the engines in use now; `zeit` in wall seconds.
    ZudadavizerBericht(const SatzProtokoll& protokoll, const ZudadavizerKonfig& konfig,
                       const std::map<std::string, std::string>& kennungen, double zeit);

    // Engine name → its art, with ": " + kennung for the engines in use.
    static std::map<std::string, std::string> bausteinTexte(
        const ZudadavizerKonfig& konfig, const std::map<std::string, std::string>& kennungen);
    static std::string rechnerModell();

    // UTF-8, keys sorted at every level, indented by two, "/" as it is; the text of the
    // failure otherwise.
    base::Expected<std::string, std::string> json() const;
};

}  // namespace tessora
