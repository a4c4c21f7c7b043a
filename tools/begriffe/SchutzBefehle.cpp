// schuetze, wiederher, sprechformen: one direction's term protection on a text, the placeholders
// of a translation put back, and the spoken forms of the terms, as an interpreter direction
// runs them between recognition and speech.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BegriffeDatei.h"
#include "Befehle.h"
#include "NorvKamera/interpreter/WortListe.h"
#include "NorvKamera/terms/BekannteNamen.h"
#include "NorvKamera/terms/Begriffsschutz.h"
#include "NorvKamera/terms/Sprechformen.h"
#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/terms/Woerterbuch.h"
#include "base/Files.h"
#include "base/JsonReading.h"

namespace tessora::begriffe {

namespace {

// Lexicons beyond this are no lexicons (the shipped one is a few hundred kilobytes).
constexpr std::size_t groesstesLexikon = 256 * 1024 * 1024;

// "--name value" pairs, then the text as the last argument. 0, or the usage error's code.
int optionenUndText(std::string_view befehl, const tools::Arguments& arguments,
                    std::map<std::string, std::string>& optionen,
                    std::initializer_list<const char*> noetig, std::string& text) {
    // The options come in pairs and TEXT is one more argument, so a valid count is odd: `--marken
    // {} hallo` is 3. An even count means that TEXT or an option's value is missing, and an empty
    // list is refused first because back() needs an element.
    if (arguments.empty() || arguments.size() % 2 == 0) {
        return tools::badArguments(std::string(befehl) + " braucht TEXT");
    }
    text = arguments.back();
    // The text is cut off before readOptions runs, so a TEXT that itself begins with "--" is not
    // taken for an option.
    const tools::Arguments paare(arguments.begin(), arguments.end() - 1);
    return tools::readOptions(befehl, paare, optionen, noetig);
}

// Writes one line and returns 0, so that a command can end with `return ausgeben(...)`. The length
// is passed along, so the output does not stop at a zero byte inside the line.
int ausgeben(const std::string& zeile) {
    std::fwrite(zeile.data(), 1, zeile.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

std::string_view herkunftText(Begriffsschutz::Herkunft herkunft) {
    return herkunft == Begriffsschutz::Herkunft::eigen ? "eigen" : "oeffentlich";
}

// The known-name entries of the lexicon file for source language `quelle`, in the spelling of
// `ziel`; none (with the reason on stderr) when the file is unreadable.
std::optional<std::map<std::string, Begriffsschutz::Eintrag>> bekannte(
    const std::string& pfad, const std::string& quelle, const std::string& ziel) {
    // An unreadable file and a file that is no lexicon are told apart in the message, but both
    // come back as nullopt. An empty map is therefore a valid result and no error.
    const auto bytes = base::readFile(pfad, groesstesLexikon);
    if (!bytes) {
        tools::fail(pfad + ": " + base::describe(bytes.error()));
        return std::nullopt;
    }
    const auto lexikon = BekannteNamen::aus(*bytes);
    if (!lexikon) {
        tools::fail(pfad + ": kein Namenslexikon (" + lexikon.error().message() + ")");
        return std::nullopt;
    }
    return (*lexikon)->index(quelle)->setzeZiele(ziel);
}

}  // namespace

// Prints three lines: the protected text, the placeholders as JSON, and the hits as a JSON array.
// The second line has the form that wiederher takes as --marken, so a translation of the first
// line can be turned back with it.
int schuetze(const tools::Arguments& arguments) {
    std::map<std::string, std::string> optionen{{"--art", ""},      {"--quelle", ""},
                                                {"--ziel", ""},     {"--begriffe", ""},
                                                {"--lexikon", ""},  {"--woerter", ""}};
    std::string text;
    if (const int fehler = optionenUndText("schuetze", arguments, optionen,
                                           {"--art", "--quelle", "--ziel", "--begriffe"}, text)) {
        return fehler;
    }
    // Checked before any file is opened, so a wrong --art is a usage error even when the files are
    // missing too.
    const auto art = begriffsschutzArtFromText(optionen["--art"]);
    if (!art) return tools::badArguments("--art: schreibung, platzhalter oder aus");
    const std::string& quelle = optionen["--quelle"];
    const auto begriffe = liesBegriffe(optionen["--begriffe"]);
    if (!begriffe) return 1;
    // No participant names go in here, so the vocabulary holds just the terms of the file.
    const Vokabular vokabular = Begriff::mitTeilnehmern(*begriffe, {});

    // Stays empty without --lexikon, and the protection is then built from the vocabulary's own
    // terms alone.
    std::map<std::string, Begriffsschutz::Eintrag> oeffentliche;
    if (!optionen["--lexikon"].empty()) {
        auto eintraege = bekannte(optionen["--lexikon"], quelle, optionen["--ziel"]);
        if (!eintraege) return 1;
        oeffentliche = std::move(*eintraege);
    }
    // Stays null without --woerter. A list that was asked for but cannot be loaded ends the
    // command instead of running on without it.
    std::shared_ptr<const Woerterbuch> woerterbuch;
    if (!optionen["--woerter"].empty()) {
        // The word list is loaded for what basisSprache makes of --quelle, while the terms and the
        // lexicon are looked up with --quelle as given.
        woerterbuch = Woerterbuch::laden(optionen["--woerter"], Vokabular::basisSprache(quelle));
        if (!woerterbuch) return tools::fail(optionen["--woerter"] + ": keine Wortliste");
    }
    const Begriffsschutz schutz = Begriffsschutz::baue(*art, vokabular.eigene(quelle),
                                                       std::move(oeffentliche), woerterbuch);

    // The words as a recogniser would hand them over: one a second.
    std::vector<ErkanntesWort> woerter;
    for (std::string& wort : woerterAus(text)) {
        // The size before the push is the word's index, so it must be read before push_back. The
        // third word gets i = 2 and with it the times 2, 3 and 3.
        const auto i = static_cast<double>(woerter.size());
        woerter.push_back({std::move(wort), i, i + 1, i + 1, {}});
    }
    const Begriffsschutz::Geschuetzt geschuetzt = schutz.schuetze(woerter);

    std::vector<std::string> texte;
    for (const ErkanntesWort& wort : geschuetzt.woerter) texte.push_back(wort.w);
    // ordered_json keeps the fields in the order written below, while plain json, used for the
    // placeholders, sorts its keys. Shell tests that compare whole lines depend on both orders.
    nlohmann::ordered_json treffer = nlohmann::ordered_json::array();
    for (const Begriffsschutz::Treffer& t : geschuetzt.treffer) {
        treffer.push_back({{"von", t.von},
                           {"bis", t.bis},
                           {"schreibung", t.eintrag.schreibung},
                           {"ziel", t.eintrag.ziel},
                           {"herkunft", herkunftText(t.eintrag.herkunft)},
                           {"schuetzen", t.eintrag.schuetzen},
                           {"rang", t.eintrag.rang}});
    }
    ausgeben(verbundeneWoerter(texte));
    ausgeben(nlohmann::json(geschuetzt.marken).dump());
    return ausgeben(treffer.dump());
}

int wiederher(const tools::Arguments& arguments) {
    std::map<std::string, std::string> optionen{{"--marken", ""}};
    std::string text;
    if (const int fehler = optionenUndText("wiederher", arguments, optionen, {"--marken"}, text)) {
        return fehler;
    }
    const auto json = base::parseJson(optionen["--marken"]);
    Begriffsschutz::Marken marken;
    // Text that does not parse and valid JSON of another kind, such as a list, both leave this
    // false and end in the same usage error below.
    const bool objekt = json && json->is_object();
    if (objekt) {
        for (const auto& [marke, wert] : json->items()) {
            // One value that is no text rejects the whole option, rather than leaving its
            // placeholder out of the result.
            if (!wert.is_string()) return tools::badArguments("--marken: Werte müssen Texte sein");
            marken.emplace(marke, wert.get<std::string>());
        }
    }
    if (!objekt) return tools::badArguments("--marken: ein JSON-Objekt wie {\"XQ1\":\"Munich\"}");
    // The text is split by the same woerterAus as in schuetze and joined by the same
    // verbundeneWoerter, so both commands cut words alike.
    return ausgeben(verbundeneWoerter(Begriffsschutz::stelleWiederHer(woerterAus(text), marken)));
}

int sprechformen(const tools::Arguments& arguments) {
    std::map<std::string, std::string> optionen{{"--begriffe", ""}, {"--sprache", ""}};
    std::string text;
    if (const int fehler = optionenUndText("sprechformen", arguments, optionen,
                                           {"--begriffe", "--sprache"}, text)) {
        return fehler;
    }
    const auto begriffe = liesBegriffe(optionen["--begriffe"]);
    if (!begriffe) return 1;
    const Vokabular vokabular = Begriff::mitTeilnehmern(*begriffe, {});
    // Unlike the other two commands, this one hands the text over whole instead of splitting it
    // into words first.
    return ausgeben(Sprechformen::aus(vokabular.aussprachen(optionen["--sprache"])).anwenden(text));
}

}  // namespace tessora::begriffe
