/*
 * Assembles a model from its folder and refuses files it cannot compute faithfully. lade maps
 * model.bin, reads the configuration and vocabularies and hands them to aus, which screens the
 * variable names, builds encoder and decoder, and insists that no name is left over. Only then are
 * the file's variables forgotten and the special tokens resolved to ids. quellIds and zielIds
 * later translate token texts with the vocabularies kept here.
 */
#include "inference/seq2seq/Modell.h"

#include <array>
#include <string_view>

#include "inference/seq2seq/Abbildung.h"

namespace tessora::seq2seq {

namespace {

// ablehnen refuses a name for being there at all, ablehnenWennGesetzt only when its value is not
// 0, and uebergehen marks it as used so that it does not count as unknown.
enum class Regel { ablehnen, ablehnenWennGesetzt, uebergehen };

struct Ankuendigung {
    std::string_view teil;  // a path component, or its start when praefix
    bool praefix;
    Regel regel;
    // The reason quoted in the error; empty where the rule never refuses.
    std::string_view was;
};

// Variables that switch on what this runtime does not compute, and values it may ignore.
constexpr std::array kAnkuendigungen{
    Ankuendigung{"relative_", true, Regel::ablehnen, "relative Positionen"},
    Ankuendigung{"with_relative_position", false, Regel::ablehnenWennGesetzt, "relative Positionen"},
    Ankuendigung{"rotary_", true, Regel::ablehnen, "rotierende Positionen"},
    Ankuendigung{"alibi", false, Regel::ablehnenWennGesetzt, "ALiBi-Positionen"},
    Ankuendigung{"alibi_use_positive_positions", false, Regel::uebergehen, ""},
    Ankuendigung{"scale_alibi", false, Regel::uebergehen, ""},
    Ankuendigung{"linear_0_noact", false, Regel::ablehnen, "GLU"},
    Ankuendigung{"multi_query_attention", false, Regel::ablehnenWennGesetzt, "Multi-Query-Aufmerksamkeit"},
    Ankuendigung{"project_in", false, Regel::ablehnen, "Eingangsprojektion"},
    Ankuendigung{"project_out", false, Regel::ablehnen, "Ausgangsprojektion"},
    Ankuendigung{"parallel_residual", false, Regel::ablehnenWennGesetzt, "parallele Residuen"},
    Ankuendigung{"shared_layer_norm", false, Regel::ablehnenWennGesetzt, "geteilte Normierung"},
    Ankuendigung{"alignment_layer", false, Regel::uebergehen, ""},
    Ankuendigung{"alignment_heads", false, Regel::uebergehen, ""},
    // one source embedding only; a second one is an unknown variable
    Ankuendigung{"embeddings_merge", false, Regel::uebergehen, ""},
};

[[noreturn]] void nichtUnterstuetzt(const std::string& name, std::string_view grund) {
    throw Fehler(FehlerArt::nichtUnterstuetzt,
                 "Modell: Variable „" + name + "“ wird nicht unterstützt (" + std::string(grund) + ")");
}

// Compares each part of the path between slashes, from left to right, and returns the first entry
// that fits. "decoder/layer_0/ffn/linear_0_noact/weight" is found at its fourth part, while a
// plain "linear_0" matches nothing because entries without praefix need the whole part.
const Ankuendigung* ankuendigung(std::string_view name) {
    while (!name.empty()) {
        const auto ende = name.find('/');
        const std::string_view teil = name.substr(0, ende);
        for (const auto& a : kAnkuendigungen) {
            if (a.praefix ? teil.starts_with(a.teil) : teil == a.teil) {
                return &a;
            }
        }
        // The last part has no slash after it, so the name becomes empty and the loop ends.
        name = ende == std::string_view::npos ? std::string_view() : name.substr(ende + 1);
    }
    return nullptr;
}

void pruefeAnkuendigungen(Gewichte& gewichte, const ModellDatei& datei) {
    std::vector<std::string> namen;
    for (const auto& variable : datei.variablen()) namen.push_back(variable.name);
    // Aliases are screened as well, since a feature could be announced under an alias alone.
    for (const auto& alias : datei.aliase()) namen.push_back(alias.first);
    for (const auto& name : namen) {
        const Ankuendigung* a = ankuendigung(name);
        if (a == nullptr) {
            continue;
        }
        switch (a->regel) {
        case Regel::ablehnen:
            // Needs no break, because nichtUnterstuetzt does not return.
            nichtUnterstuetzt(name, a->was);
        case Regel::ablehnenWennGesetzt:
            // skalar also marks the name, so a flag that is present but 0 does not turn up among
            // the unused names.
            if (gewichte.skalar(name).value_or(0) != 0) {
                nichtUnterstuetzt(name, a->was);
            }
            break;
        case Regel::uebergehen:
            gewichte.uebergehe(name);
            break;
        }
    }
}

std::uint32_t brauche(const Vokabular& vokabular, const std::string& text, std::string_view welches) {
    const auto id = vokabular.id(text);
    if (!id) {
        throw Fehler(FehlerArt::format,
                     "Modell: das " + std::string(welches) + " enthält „" + text + "“ nicht");
    }
    return *id;
}

void pruefeGroesse(const Vokabular& vokabular, std::size_t zeilen, std::string_view welches) {
    // The sizes must be equal, not merely large enough: a surplus token would have no row, and a
    // surplus row no token.
    if (vokabular.groesse() != zeilen) {
        throw Fehler(FehlerArt::format, "Modell: das " + std::string(welches) + " hat " +
                                            std::to_string(vokabular.groesse()) +
                                            " Einträge, die Gewichte " + std::to_string(zeilen) +
                                            " Zeilen");
    }
}

std::filesystem::path ersteVorhandene(const std::filesystem::path& ordner, const std::string& name) {
    // The .json file wins when both exist. An empty path means neither was found.
    for (const char* endung : {".json", ".txt"}) {
        const auto pfad = ordner / (name + endung);
        std::error_code fehler;
        if (std::filesystem::exists(pfad, fehler)) {
            return pfad;
        }
    }
    return {};
}

}  // namespace

std::unique_ptr<const Modell> Modell::aus(const ModellDatei& datei, Konfiguration konfiguration,
                                          Vokabular quelle, Vokabular ziel, Rechentyp rechentyp) {
    std::unique_ptr<Modell> modell(new Modell());
    modell->m_konfiguration = std::move(konfiguration);
    modell->m_gewichte = std::make_unique<Gewichte>(datei, rechentyp);
    Gewichte& gewichte = *modell->m_gewichte;
    // Read from the model's member, because the parameter has been moved from.
    const float epsilon = modell->m_konfiguration.layerNormEpsilon;

    // Runs before the layers are built, so an unsupported feature is reported with its reason and
    // not as a missing or unknown variable.
    pruefeAnkuendigungen(gewichte, datei);
    modell->m_encoder.emplace(gewichte, epsilon);
    modell->m_decoder.emplace(gewichte, epsilon);
    // Encoder and decoder have asked for everything they use by now, so what remains would be
    // silently ignored in the calculation. Only the first name in file order is reported.
    if (const auto rest = gewichte.unbenutzt(); !rest.empty()) {
        nichtUnterstuetzt(rest.front(), "unbekannt");
    }
    if (modell->m_encoder->breite() != modell->m_decoder->breite()) {
        throw Fehler(FehlerArt::format, "Modell: Encoder und Decoder haben verschiedene Breiten");
    }
    // The model outlives the file, so the pointers into it are dropped here. m_gewichte itself
    // stays, since layers may point to its converted weights.
    gewichte.loese();

    pruefeGroesse(quelle, modell->m_encoder->vokabular(), "Quellvokabular");
    // The decoder's count is the width of the projection output, so each logit index has a token
    // in the target vocabulary.
    pruefeGroesse(ziel, modell->m_decoder->vokabular(), "Zielvokabular");
    const Konfiguration& k = modell->m_konfiguration;
    modell->m_quellUnk = brauche(quelle, k.unkToken, "Quellvokabular");
    modell->m_zielUnk = brauche(ziel, k.unkToken, "Zielvokabular");
    modell->m_endId = brauche(ziel, k.eosToken, "Zielvokabular");
    modell->m_startId = brauche(ziel, k.startToken(), "Zielvokabular");
    // The source ids for bos and eos are looked up only when asked for; a source vocabulary
    // without them is accepted otherwise.
    if (k.addSourceBos) modell->m_quellBos = brauche(quelle, k.bosToken, "Quellvokabular");
    if (k.addSourceEos) modell->m_quellEos = brauche(quelle, k.eosToken, "Quellvokabular");
    // Moved last, since the checks and lookups above still read both vocabularies.
    modell->m_quelle = std::move(quelle);
    modell->m_ziel = std::move(ziel);
    return modell;
}

std::unique_ptr<const Modell> Modell::lade(const std::filesystem::path& ordner,
                                           Rechentyp rechentyp) {
    // Has to live until aus returns, because the weights are converted from these bytes while the
    // model is being built.
    const Abbildung abbildung(ordner / "model.bin");
    const ModellDatei datei = ModellDatei::lies(abbildung.bytes());
    Konfiguration konfiguration = Konfiguration::lade(ordner / "config.json");

    Vokabular quelle;
    Vokabular ziel;
    // A shared vocabulary takes precedence over a separate pair, and each side then gets its own
    // copy. Without it both files of the pair are required.
    if (const auto geteilt = ersteVorhandene(ordner, "shared_vocabulary"); !geteilt.empty()) {
        quelle = Vokabular::lade(geteilt);
        ziel = quelle;
    } else {
        const auto q = ersteVorhandene(ordner, "source_vocabulary");
        const auto z = ersteVorhandene(ordner, "target_vocabulary");
        if (q.empty() || z.empty()) {
            throw Fehler(FehlerArt::datei,
                         (ordner / "shared_vocabulary.json").string() +
                             " fehlt, ebenso source_vocabulary.json mit target_vocabulary.json");
        }
        quelle = Vokabular::lade(q);
        ziel = Vokabular::lade(z);
    }
    return aus(datei, std::move(konfiguration), std::move(quelle), std::move(ziel), rechentyp);
}

std::vector<std::uint32_t> Modell::quellIds(const std::vector<std::string>& texte) const {
    std::vector<std::uint32_t> ids;
    // Two more than the texts, for bos and eos.
    ids.reserve(texte.size() + 2);
    if (m_quellBos) ids.push_back(*m_quellBos);
    // A text the vocabulary does not know becomes the unknown token, so each text yields exactly
    // one id. Without texts, bos and eos the result is empty, which GierigeSuche does not accept
    // as a source.
    for (const auto& text : texte) ids.push_back(m_quelle.id(text).value_or(m_quellUnk));
    if (m_quellEos) ids.push_back(*m_quellEos);
    return ids;
}

std::vector<std::uint32_t> Modell::zielIds(const std::vector<std::string>& texte) const {
    std::vector<std::uint32_t> ids;
    ids.reserve(texte.size());
    // No bos or eos is added here: GierigeSuche feeds the start id itself, and an end id among the
    // prefix would stop it.
    for (const auto& text : texte) ids.push_back(m_ziel.id(text).value_or(m_zielUnk));
    return ids;
}

}  // namespace tessora::seq2seq
