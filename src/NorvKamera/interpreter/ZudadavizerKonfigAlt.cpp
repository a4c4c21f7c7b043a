// The older configuration format: one fixed set of engines described by flat top-level keys,
// turned into the building blocks and the "standard" switch entry of the current format.

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "NorvKamera/interpreter/KonfigLeser.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora {

using namespace konfig_leser;

namespace {

// Decodes one entry of "modelle". The mark stays unset when the entry has none; altBausteine later
// turns that into an empty text.
KonfigErgebnis<ZudadavizerKonfig::AltModell> altModell(const nlohmann::json& value,
                                                       base::DecodeContext& context) {
    Felder felder(value, context);
    ZudadavizerKonfig::AltModell modell;
    felder.pflicht("modell", text, modell.modell);
    felder.pflicht("tokenizer", text, modell.tokenizer);
    felder.optional("marke", text, modell.marke);
    return felder.ergebnis(std::move(modell));
}

}  // namespace

// Writes a number so that reading it back gives the same double, whatever the locale. A whole
// number still gets a fraction: 0.25 gives "0.25", 3 gives "3.0".
std::string kurzeZahl(double zahl) {
    // Shortest round-trip digits, as the helper programs have always been given them.
    char buffer[64];
    // 64 characters are ample, since the shortest form of a double needs at most 24.
    const auto [ende, error] = std::to_chars(buffer, buffer + sizeof buffer, zahl);
    std::string result(buffer, error == std::errc() ? ende : buffer);
    // "1e+30" already reads as a floating-point number and stays as it is; infinity and NaN have
    // no digits to extend.
    if (std::isfinite(zahl) && result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    return result;
}

// Returns the blocks and the switch entries together because they depend on each other: the names
// in the "standard" lists must be the keys of the block table.
KonfigErgebnis<std::pair<std::map<std::string, ZudadavizerKonfig::Baustein>,
                         std::map<std::string, ZudadavizerKonfig::Weiche>>>
altBausteine(const nlohmann::json& value, base::DecodeContext& context) {
    Felder felder(value, context);
    // The starting values are the defaults of the four optional keys.
    std::string einheiten = "ane";
    std::string strategie = "wait4";
    std::int64_t threads = 4;
    double stabil = 0.25;
    std::map<std::string, ZudadavizerKonfig::AltModell> modelle;
    std::string asrHelfer;
    std::string parakeet;
    std::string python;
    std::string uebersetzer;
    felder.optional("einheiten", text, einheiten);
    felder.optional("strategie", text, strategie);
    felder.optional("threads", ganzeZahl, threads);
    felder.optional("stabil", zahl, stabil);
    felder.pflicht("modelle", tabelleVon(altModell), modelle);
    felder.pflicht("asr_helfer", text, asrHelfer);
    felder.pflicht("parakeet", text, parakeet);
    felder.pflicht("python", text, python);
    felder.pflicht("uebersetzer", text, uebersetzer);

    ZudadavizerKonfig::Baustein erkenner;
    erkenner.stufe = Stufe::erkennen;
    erkenner.art = "helfer";
    erkenner.programm = asrHelfer;
    // "{quelle}" stays a literal placeholder, because this block carries no language or pair
    // limits and so has to work for more than one source language. The unit setting and the model
    // path are fixed here.
    erkenner.argumente = {"--sprache", "{quelle}", "--modelle", parakeet, "--einheiten", einheiten};

    // Serves exactly the pairs of "modelle", each filling in its own model files.
    ZudadavizerKonfig::Baustein uebersetzerBaustein;
    uebersetzerBaustein.stufe = Stufe::uebersetzen;
    uebersetzerBaustein.art = "helfer";
    uebersetzerBaustein.programm = python;
    uebersetzerBaustein.argumente = {"-u", uebersetzer,
                                     "--modell", "{modell}",
                                     "--tokenizer", "{tokenizer}",
                                     "--marke", "{marke}",
                                     "--strategie", strategie,
                                     "--stabil", kurzeZahl(stabil),
                                     "--threads", std::to_string(threads)};
    // Keeps the Hugging Face libraries from going to the network for models and turns off the
    // tokenizer library's own parallelism.
    uebersetzerBaustein.umgebung = {{"HF_HUB_OFFLINE", "1"},
                                    {"TRANSFORMERS_OFFLINE", "1"},
                                    {"TOKENIZERS_PARALLELISM", "false"}};
    // The table is created even when "modelle" is empty. An empty table serves no pair, while an
    // unset one would make Baustein::passt accept every pair.
    auto& richtungen = uebersetzerBaustein.richtungen.emplace();
    for (const auto& [paar, modell] : modelle) {
        // The inner keys have to match the placeholders "{modell}", "{tokenizer}" and "{marke}" in
        // the arguments above. A missing mark becomes an empty text, so the key is there for each
        // pair.
        richtungen[paar] = {{"modell", modell.modell},
                            {"tokenizer", modell.tokenizer},
                            {"marke", modell.marke.value_or("")}};
    }

    ZudadavizerKonfig::Baustein stimme;
    stimme.stufe = Stufe::vorlesen;
    stimme.art = "apple-stimme";

    // One candidate per stage and no comparison entries, so a comparison lookup finds nothing for
    // a configuration built here.
    ZudadavizerKonfig::Weiche standard;
    standard.erkennen = std::vector<std::string>{"parakeet"};
    standard.uebersetzen = std::vector<std::string>{"opus"};
    standard.vorlesen = std::vector<std::string>{"apple-stimme"};

    std::map<std::string, ZudadavizerKonfig::Baustein> bausteine{
        {"parakeet", std::move(erkenner)},
        {"opus", std::move(uebersetzerBaustein)},
        {"apple-stimme", std::move(stimme)},
    };
    std::map<std::string, ZudadavizerKonfig::Weiche> weichen{{"standard", std::move(standard)}};
    return felder.ergebnis(std::make_pair(std::move(bausteine), std::move(weichen)));
}

}  // namespace tessora
