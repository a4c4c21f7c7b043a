#pragma once
// The language-pack catalogue as far as the interpreter reads it: its version text, the
// interpreter object the configuration is built from, the language pairs and their packs.
// Least layer until the language-packs subsystem brings the catalogue with its decoder.
// Thread: any; a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/packs/JSONWert.h"

namespace tessora {

struct Paketverzeichnis {
    struct Paket {
        std::string id;
        std::int64_t version = 0;
        // The stage the pack serves; voices are "vorlesen".
        std::string art;

        bool operator==(const Paket&) const = default;
    };

    struct Paar {
        std::string fremd;
        std::string eigen;
        std::vector<std::string> pakete;
        // The oldest application build the pair works with.
        std::int64_t appBuild = 0;

        bool operator==(const Paar&) const = default;
    };

    std::string stand;
    // The interpreter object; anything but an object makes the configuration unbuildable.
    JSONWert zudadavizer;
    std::vector<Paar> paare;
    std::vector<Paket> pakete;

    // The catalogue's record of that pack, if it lists one.
    const Paket* paket(std::string_view id) const;

    bool operator==(const Paketverzeichnis&) const = default;
};

}  // namespace tessora
