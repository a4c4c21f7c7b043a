#pragma once
// aurello's options, read once from the command line at start and constant afterwards.
// Thread: main (read), then shared read-only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aurello/Erkennungspaket.h"

namespace aurello {

struct Optionen {
    std::string sprache = "de";      // echoed exactly as passed
    std::filesystem::path modelle;   // a leading "~" already expanded
    double schritt = 0.5;            // decode step, seconds of received audio
    double pause = 0.5;              // silence that ends a segment
    double maxSeg = 25;              // segment length that forces a cut
    RechenEinheiten einheiten = RechenEinheiten::cpuUndNeural;
};

// The loose "--name value" pairs; values that do not parse give their defaults.
Optionen leseOptionen(int argc, const char* const* argv);

// A whole text that is one finite decimal number; nothing for "", " 1", "1x", "nan", "inf".
std::optional<double> leseSekunden(std::string_view text);

// "gpu" and "cpu" exactly; anything else asks for the CPU and the neural engine.
RechenEinheiten leseEinheiten(std::string_view text);

// One of the 28 codes the recogniser knows, compared exactly; German otherwise.
std::string sprachHinweis(const std::string& sprache);

// "~" alone or before "/" stands for the home folder.
std::filesystem::path erweitereTilde(const std::string& pfad);

// $XDG_DATA_HOME (or ~/.local/share)/software.ombrelon.tessora/modelle/parakeet-tdt-0.6b-v3
std::filesystem::path standardModelle();

// The last component of a folder path, trailing slashes ignored: "/a/b/" gives "b".
std::string letzteKomponente(const std::filesystem::path& ordner);

}  // namespace aurello
