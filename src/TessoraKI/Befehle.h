#pragma once
// The three verbs of the image helper after main has read its arguments: status, laden and
// erzeugen, each ending in its last status line and an exit code (0, or 1 after `failed`).
// Thread: the helper's main flow.

#include <functional>
#include <string>
#include <vector>

#include "TessoraKI/BildPaket.h"
#include "TessoraKI/ModelLoading.h"

namespace tessora::ki {

struct Umgebung {
    BildPaket& paket;
    // All of standard input, read only by `erzeugen` once its arguments passed.
    std::function<std::string()> leseEingabe;
    std::function<DownloadServices(const std::string& hub)> downloads;
};

// `arguments` without the executable: verb, <ordner>, …
int fuehreAus(const std::vector<std::string>& arguments, Umgebung& umgebung);

// The prompt: the bytes as UTF-8 (invalid sequences as U+FFFD), Unicode white space and line
// breaks removed from both ends.
std::string promptAus(const std::string& bytes);

}  // namespace tessora::ki
