// vokabular, import, export: the vocabulary's spelling rules on a text, a term-list file read
// into terms, and terms written as CSV, as the terms section does it.

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "BegriffeDatei.h"
#include "Befehle.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/Files.h"
#include "base/JsonWriter.h"

namespace tessora::begriffe {

namespace {

// Larger term lists are no term lists.
constexpr std::size_t groessteListe = 64 * 1024 * 1024;

// Splits at each comma and keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty part. Spaces around a comma stay in the parts.
std::vector<std::string> beiKomma(const std::string& text) {
    std::vector<std::string> teile;
    std::size_t anfang = 0;
    // `<=` lets a comma at the end yield a last empty part: for "a," the second pass starts at 2,
    // which equals the size. After the last part anfang is size + 1 and the loop ends.
    while (anfang <= text.size()) {
        // Without a further comma find returns npos, which min cuts down to the end of the text.
        const std::size_t ende = std::min(text.find(',', anfang), text.size());
        teile.push_back(text.substr(anfang, ende - anfang));
        anfang = ende + 1;
    }
    return teile;
}

// Adds no line break, so callers append one where they want it. The CSV goes out exactly as alsCSV
// built it.
int ausgeben(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace

int vokabular(const tools::Arguments& arguments) {
    // An odd count is needed: pairs of option and value, then TEXT.
    if (arguments.empty() || arguments.size() % 2 == 0) return tools::badArguments("vokabular braucht TEXT");
    const std::string& text = arguments.back();
    std::map<std::string, std::string> options{{"--begriffe", ""}, {"--namen", ""}, {"--sprache", ""}};
    const tools::Arguments paare(arguments.begin(), arguments.end() - 1);
    if (const int fehler = tools::readOptions("vokabular", paare, options, {"--begriffe"})) {
        return fehler;
    }
    const auto begriffe = liesBegriffe(options["--begriffe"]);
    if (!begriffe) return 1;
    // The check for an empty option is needed because beiKomma would turn it into one participant
    // with an empty name.
    const std::vector<std::string> namen =
        options["--namen"].empty() ? std::vector<std::string>{} : beiKomma(options["--namen"]);
    const Vokabular vokabular = Begriff::mitTeilnehmern(*begriffe, namen);
    // A missing --sprache is passed on as no language at all, not as a language with an empty
    // name.
    std::optional<std::string> sprache;
    if (!options["--sprache"].empty()) sprache = options["--sprache"];
    return ausgeben(vokabular.anwenden(text, sprache) + "\n");
}

int importieren(const tools::Arguments& arguments) {
    if (arguments.size() != 1) return tools::badArguments("import braucht genau eine DATEI");
    const std::filesystem::path pfad = arguments.front();
    const auto bytes = base::readFile(pfad, groessteListe);
    if (!bytes) return tools::fail(pfad.string() + ": " + base::describe(bytes.error()));
    const auto text = Begriff::dateiText(*bytes);
    if (!text) return tools::fail("Die Datei lässt sich nicht lesen.");
    // "liste.csv" gives ".csv" and then "csv"; a file without an extension hands an empty ending
    // to the importer.
    std::string endung = pfad.extension().string();
    if (!endung.empty()) endung.erase(0, 1);  // the dot

    nlohmann::ordered_json liste = nlohmann::ordered_json::array();
    // Begriff::importieren does the parsing, with the ending as its second input; the function
    // around it merely shares the name.
    for (const Begriff& begriff : Begriff::importieren(*text, endung)) liste.push_back(encode(begriff));
    const auto json = base::encodeProtocolPretty(liste);
    if (!json) return tools::fail("Begriffe lassen sich nicht als JSON schreiben");
    return ausgeben(*json + "\n");
}

int exportieren(const tools::Arguments& arguments) {
    if (arguments.size() != 1) return tools::badArguments("export braucht genau eine DATEI");
    const auto begriffe = liesBegriffe(arguments.front());
    if (!begriffe) return 1;
    // Each term is cleaned into a new list first, so the CSV holds the result of bereinigt and not
    // the file's own spelling.
    std::vector<Begriff> sauber;
    sauber.reserve(begriffe->size());
    for (const Begriff& begriff : *begriffe) sauber.push_back(begriff.bereinigt());
    return ausgeben(Begriff::alsCSV(sauber));
}

}  // namespace tessora::begriffe
